#include "rowstore/rows.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "docstore/definition_check.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "foundation/byteorder.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "rowstore/connection.h"
#include "rowstore/moved_data_files.h"
#include "rowstore/schema.h"
#include "rowstore/search_sql.h"

namespace {

constexpr const char* kEventTable = "Q9_ArchiveUpdate";

// Set while a batch of rows is stored as one: inserts stay in the pending transaction.
bool gRowBatch = false;
// A statement inserting many rows binds at most this many values (both databases take
// more), and holds at most this many rows.
constexpr size_t kMostValuesPerStatement = 30000;
constexpr size_t kMostRowsPerInsert = 50;
// An update array of this many row identities or more is a large search's.
constexpr int32_t kLargeUpdateArray = 100000;

struct UpdateArrays {
  OracleUpdateArray slots[kRowStoreUpdateArraySlots];
};

// Never destroyed, as the connections are not: the exit clean-up frees them.
UpdateArrays& Arrays() {
  static UpdateArrays* arrays = new UpdateArrays;
  return *arrays;
}

std::string TableOf(const DocumentDefinition& definition) { return OracleTableName(&definition); }

// Bytes of a text field that go to the row store: up to the first NUL, never past the
// field nor past the widest text its column holds.
int32_t TextBindSize(const FieldDefinition& field) {
  const int width = RowStoreTextWidthOfField(field);
  return width > 0 ? std::min(field.size, static_cast<int32_t>(width)) : field.size;
}

// The first field named DocGUID as text, or "" (none).
std::string DocGUIDText(const DocumentDefinition& definition, const uint8_t* row) {
  const FieldDefinition* field = GetFieldDefinition(&definition, "DocGUID");
  if (field == nullptr || !IsTextFieldType(field->type)) return "";
  const char* text = reinterpret_cast<const char*>(row + field->offset);
  return std::string(text, strnlen(text, static_cast<size_t>(field->size)));
}

// Reads the matching rows into the image; the number of rows read, or -1 reported with
// the operation's name.
int ReadRows(const DocumentDefinition* definition, uint32_t value, uint8_t* row, const char* condition,
             const char* operation, const char* bindMessage) {
  const std::string sql = CreateSQLRowSelectString(*definition, TableOf(*definition), condition);
  if (GetDebugFlags() & kDebugStatements) LogMessage(0, "%s:%s", operation, sql.c_str());
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "%s:Unable to prepare select statement", operation);
    return -1;
  }
  std::vector<int16_t> indicators;
  if (DefineRowFields(*definition, row, 1, indicators, operation) != 0) return -1;
  if (BindOn(1, &value, 4, SQLT_UIN, nullptr, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "%s:%s", operation, bindMessage);
    return -1;
  }
  RowdbSetPrefetch(GetRowStoreConnection(kMain).handle.get(), 1);
  int status = ExecuteOn(0, ROWDB_DEFAULT, kMain);
  int rows = 0;
  while (status == ROWDB_SUCCESS) {
    status = FetchOn(kMain);
    if (status != ROWDB_SUCCESS) break;
    ++rows;
    FinishFetchedRow(*definition, row, indicators, operation);
  }
  if (status != ROWDB_NO_DATA) {
    ReportOracleError(status, "%s:Error during execution of search", operation);
    return -1;
  }
  return rows;
}

// Runs one row-changing statement with a single 4-byte value and, when asked, reads
// whether it touched a row (the statement returns one column then). 1 touched, 0 not,
// -1 reported.
int ChangeByValue(const std::string& sql, uint32_t value, uint32_t mode, bool returnsRow, const char* prepareMessage,
                  const char* bindMessage, const char* executeMessage) {
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "%s", prepareMessage);
    return -1;
  }
  uint32_t returned = 0;
  if (BindOn(1, &value, 4, SQLT_UIN, nullptr, kMain) != ROWDB_SUCCESS ||
      (returnsRow && DefineOn(1, &returned, 4, SQLT_UIN, nullptr, nullptr, kMain) != ROWDB_SUCCESS)) {
    ReportOracleError(-1, "%s", bindMessage);
    return -1;
  }
  const int status = ExecuteOn(1, mode, kMain);
  if (!StatementSucceeded(status)) {
    ReportOracleError(status, "%s", executeMessage);
    return -1;
  }
  return returnsRow ? (status == ROWDB_SUCCESS ? 1 : 0) : 1;
}

// An event row for a change already made in the pending transaction, committed with it.
int WriteEventAndCommit(const std::string& table, int eventType, uint32_t rowId, const char* operation) {
  const RowdbDialect& dialect = RowStoreDialect(kMain);
  const std::string sql = "INSERT INTO " + std::string(kEventTable) +
                          "(EventID, EventType, Cvn_TableName, Cvn_RowID) VALUES(" + dialect.NextValue(kEventSequence) +
                          ", :type, :tablename, :rowid)";
  const uint32_t type = static_cast<uint32_t>(eventType);
  int status = PrepareOn(sql, kMain);
  if (status == ROWDB_SUCCESS) status = BindOn(1, &type, 4, SQLT_UIN, nullptr, kMain);
  if (status == ROWDB_SUCCESS)
    status = BindOn(2, table.c_str(), static_cast<int32_t>(table.size()), SQLT_CHR, nullptr, kMain);
  if (status == ROWDB_SUCCESS) status = BindOn(3, &rowId, 4, SQLT_UIN, nullptr, kMain);
  if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kMain);
  if (!StatementSucceeded(status)) {
    ReportOracleError(status, "%s:Error writing the event row", operation);
    RollbackOn(kMain);
    return -1;
  }
  return 0;
}

}  // namespace

int BindRowFields(const DocumentDefinition& definition, const uint8_t* row, int first, std::vector<int16_t>& indicators,
                  int connection) {
  indicators.assign(definition.fields.size(), 0);
  for (size_t i = 0; i < definition.fields.size(); ++i) {
    const FieldDefinition& field = definition.fields[i];
    const uint8_t* value = row + field.offset;
    const uint16_t type = OracleTypeOfField(field.type);
    int status;
    if (IsTextFieldType(field.type)) {
      indicators[i] = value[0] == 0 ? ROWDB_NULL_INDICATOR : 0;
      status = BindOn(first + static_cast<int>(i), value, TextBindSize(field), type, &indicators[i], connection);
    } else {
      status = BindOn(first + static_cast<int>(i), value, RowStoreValueSizeOfField(field), type, nullptr, connection);
    }
    if (status != ROWDB_SUCCESS) return -1;
  }
  return 0;
}

int DefineRowFields(const DocumentDefinition& definition, uint8_t* row, int firstPosition,
                    std::vector<int16_t>& indicators, const char* operation, int connection) {
  indicators.assign(definition.fields.size(), 0);
  for (size_t i = 0; i < definition.fields.size(); ++i) {
    const FieldDefinition& field = definition.fields[i];
    const uint16_t type = OracleTypeOfField(field.type);
    const int32_t size = IsTextFieldType(field.type) ? field.size : RowStoreValueSizeOfField(field);
    if (DefineOn(firstPosition + static_cast<int>(i), row + field.offset, size, type, &indicators[i], nullptr,
                 connection) != ROWDB_SUCCESS) {
      ReportOracleErrorOn(-1, FormatString("%s:Error during define %d", operation, static_cast<int>(i)).c_str(),
                          connection);
      return -1;
    }
  }
  return 0;
}

void FinishFetchedRow(const DocumentDefinition& definition, uint8_t* row, const std::vector<int16_t>& indicators,
                      const char* operation) {
  for (size_t i = 0; i < definition.fields.size(); ++i) {
    const FieldDefinition& field = definition.fields[i];
    uint8_t* bytes = row + field.offset;
    if (indicators[i] == ROWDB_NULL_INDICATOR) {
      // NULL is the empty value of every type: the whole field, not its first byte.
      std::memset(bytes, 0, static_cast<size_t>(field.size));
      continue;
    }
    if (indicators[i] != 0) LogMessage(0, "%s:Indicator for %s is %d", operation, field.name, indicators[i]);
    const int width = RowStoreTextWidthOfField(field);
    if (width > 0) TrimOracleText(reinterpret_cast<char*>(bytes), width, field.size);
  }
}

std::string CreateSQLRowSelectString(const DocumentDefinition& definition, const std::string& table,
                                     const char* condition) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < definition.fields.size(); ++i) {
    if (i) sql += ", ";
    sql += definition.fields[i].name;
  }
  return sql + " FROM " + table + " WHERE " + (condition ? condition : "");
}

std::string CreateSQLUpdateString(const DocumentDefinition* definition, const char* condition) {
  if (definition == nullptr) return "";
  const std::string where = condition ? condition : "CVN_ROWID = :myrowid";
  std::string set;
  for (size_t i = 0; i < definition->fields.size(); ++i) {
    if (i) set += ", ";
    set += std::string(definition->fields[i].name) + " = :S_" + definition->fields[i].name;
  }
  const std::string table = TableOf(*definition);
  if (!GetFillArchiveUpdate()) return "UPDATE " + table + " SET " + set + " WHERE " + where;
  return RowStoreDialect(kMain).UpdateWithEvent(table, set, where, kEventTable, kEventSequence, kArchiveEventUpdate,
                                              kRowIdColumnName);
}

int AddRowToOracle(const DocumentDefinition* definition, const uint8_t* row, uint32_t* rowId) {
  if (definition == nullptr || row == nullptr || rowId == nullptr) {
    LogMessage(0, "AddRowToOracle:Missing rfs or buffer");
    return -1;
  }
  const RowdbDialect& dialect = RowStoreDialect(kMain);
  const std::string table = TableOf(*definition);
  std::string columns, values;
  for (const FieldDefinition& field : definition->fields) {
    columns += std::string(field.name) + ", ";
    values += ":" + std::string(field.name) + ", ";
  }
  columns += kRowIdColumnName;
  values += dialect.NextValue(kRowIdSequence);
  // The new identifier comes back from the insert itself; with events, the event row
  // (which carries it) is what the statement returns, and both commit together.
  const std::string sql =
      GetFillArchiveUpdate()
          ? dialect.InsertWithEvent(table, columns, values, kEventTable, kEventSequence, kArchiveEventInsert,
                                    kRowIdColumnName) +
                " RETURNING Cvn_RowID"
          : "INSERT INTO " + table + "(" + columns + ") VALUES(" + values + ") RETURNING " + kRowIdColumnName;
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "AddRowToOracle:Unable to prepare insert statement");
    return -1;
  }
  std::vector<int16_t> indicators;
  if (BindRowFields(*definition, row, 1, indicators, kMain) != 0) {
    ReportOracleError(-1, "AddRowToOracle:Error during binding of values");
    return -1;
  }
  uint32_t newRowId = 0;
  if (DefineOn(1, &newRowId, 4, SQLT_UIN, nullptr, nullptr, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "AddRowToOracle:Error during define of BLOBHandle");
    return -1;
  }
  const int status = ExecuteOn(1, gRowBatch ? ROWDB_DEFAULT : ROWDB_COMMIT_ON_SUCCESS, kMain);
  if (status != ROWDB_SUCCESS) {
    if (status == ROWDB_NO_DATA)
      LogMessage(0, "AddRowToOracle:The insert into %s gave no row identifier", table.c_str());
    else
      LogMessage(0, "Oracle error message is >%s", RowdbLastError(GetRowStoreConnection(kMain).handle.get()).c_str());
    return -1;
  }
  *rowId = newRowId;
  return 0;
}

int OracleGetRowDetails(const DocumentDefinition* definition, uint32_t value, uint8_t* row, const char* condition) {
  if (definition == nullptr || row == nullptr || condition == nullptr) return -1;
  return ReadRows(definition, value, row, condition, "OracleGetRowDetails", "Error binding rowid") < 0 ? -1 : 0;
}

long long GetHighestRowIdRowStore(const DocumentDefinition* definition) {
  if (definition == nullptr) return -1;
  return CountRowStoreStatement("SELECT COALESCE(MAX(CVN_ROWID), 0) FROM " + TableOf(*definition), kMain,
                              "GetHighestRowIdRowStore:Prepare failed",
                              "GetHighestRowIdRowStore:Error during define of row identifier",
                              "GetHighestRowIdRowStore:Error executing select statement");
}

int RowStoreReadRow(const DocumentDefinition* definition, uint32_t rowId, uint8_t* row) {
  if (definition == nullptr || row == nullptr) return -1;
  const int rows = ReadRows(definition, rowId, row, "CVN_ROWID = :1", "RowStoreReadRow", "Error binding rowid");
  if (rows < 0) return -1;
  if (rows == 0) return 0;
  SetRowId(*definition, row, rowId);
  return 1;
}

int UpdateOracleSearchRow(const DocumentDefinition* definition, const uint8_t* row, uint32_t rowId, int noPartners,
                          const char* condition, const uint8_t* storedRow) {
  if (definition == nullptr || row == nullptr) return -1;
  if (noPartners == 0) {
    // Partner handling may add a child document and move the list: find this one again.
    const std::string name = definition->name;
    if (OracleUpdatePC(definition, row) != 0) return -1;
    definition = FindDocument(name.c_str());
    if (definition == nullptr) return -1;
  }
  const std::string sql = CreateSQLUpdateString(definition, condition);
  LogMessage(0, "UpdateOracleSearchRow:%s", sql.c_str());
  std::vector<int16_t> indicators;
  const int last = static_cast<int>(definition->fields.size()) + 1;
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS || BindRowFields(*definition, row, 1, indicators, kMain) != 0 ||
      BindOn(last, &rowId, 4, SQLT_UIN, nullptr, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "UpdateOracleSearchRow:Error updating row");
    return -1;
  }
  const int status = ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kMain);
  if (!StatementSucceeded(status)) {
    ReportOracleError(status, "UpdateOracleSearchRow:Error executing statement");
    return -1;
  }
  const std::string guid = DocGUIDText(*definition, row);
  HookSendAuditServerMessage(7, "ModifyTags", definition->name, guid.empty() ? nullptr : guid.c_str());
  if (condition == nullptr) FollowUpdatedRow(*definition, storedRow, row, rowId);
  return 0;
}

int UpdateOracleRow(const DocumentDefinition* definition, const uint8_t* row) {
  if (definition == nullptr || row == nullptr) return -1;
  const uint32_t rowId = GetRowId(*definition, row);
  if (rowId == 0) {
    LogMessage(0, "UpdateOracleSearchRow:No row position in buffer, cannot update");
    return -1;
  }
  std::vector<uint8_t> stored(static_cast<size_t>(definition->rowSize));
  const int found = RowStoreReadRow(definition, rowId, stored.data());
  if (found < 0) return -1;
  if (found == 0) {
    LogMessage(0, "UpdateOracleRow:Row %u is not a row of %s, nothing updated", rowId, definition->name);
    return -1;
  }
  return UpdateOracleSearchRow(definition, row, rowId, 0, nullptr, stored.data());
}

namespace {

// The row identifier of the partner's copy of a parent's or child's stored row: the
// partner row holding every value the copy was given (a DocGUID aside, as each row gets
// its own when it is stored), so rows sharing a BLOB, or without one, are never taken
// for one another. Copies that are alike in every value are alike in every way: the
// first of them is the copy. 1 found, 0 none, -1 logged.
int FindPartnerRow(const DocumentDefinition& definition, const uint8_t* stored, const DocumentDefinition& partner,
                   uint32_t& partnerRowId) {
  std::vector<uint8_t> copy;
  std::vector<bool> copied;
  std::string errorText;
  if (!MakePartnerRow(definition, stored, partner, copy, &copied, errorText)) {
    LogMessage(0, "OracleUpdatePC:%s", errorText.c_str());
    return -1;
  }
  std::string where;
  std::vector<const FieldDefinition*> bound;
  for (size_t i = 0; i < partner.fields.size(); ++i) {
    const FieldDefinition& field = partner.fields[i];
    if (!copied[i] || strcasecmp(field.name, "DocGUID") == 0) continue;
    if (!where.empty()) where += " AND ";
    // An empty text is stored as NULL.
    if (IsTextFieldType(field.type) && copy[static_cast<size_t>(field.offset)] == 0) {
      where += std::string(field.name) + " IS NULL";
    } else {
      where += std::string(field.name) + " = :" + field.name;
      bound.push_back(&field);
    }
  }
  if (where.empty()) {
    LogMessage(0, "OracleUpdatePC:%s and %s share no field, so no row of %s is a copy", definition.name, partner.name,
               partner.name);
    return 0;
  }
  const std::string sql = "SELECT " + std::string(kRowIdColumnName) + " FROM " + TableOf(partner) + " WHERE " + where +
                          " ORDER BY " + kRowIdColumnName;
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "OracleUpdatePC:Unable to prepare select statement");
    return -1;
  }
  std::vector<int16_t> indicators(bound.size(), 0);
  for (size_t b = 0; b < bound.size(); ++b) {
    const FieldDefinition& field = *bound[b];
    const bool text = IsTextFieldType(field.type);
    if (BindOn(static_cast<int>(b) + 1, copy.data() + field.offset,
               text ? TextBindSize(field) : RowStoreValueSizeOfField(field), OracleTypeOfField(field.type),
               text ? &indicators[b] : nullptr, kMain) != ROWDB_SUCCESS) {
      ReportOracleError(-1, "OracleUpdatePC:Error binding %s", field.name);
      return -1;
    }
  }
  uint32_t rowId = 0;
  if (DefineOn(1, &rowId, 4, SQLT_UIN, nullptr, nullptr, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "OracleUpdatePC:Error during define 0");
    return -1;
  }
  int status = ExecuteOn(0, ROWDB_DEFAULT, kMain);
  int rows = 0;
  while (status == ROWDB_SUCCESS && (status = FetchOn(kMain)) == ROWDB_SUCCESS)
    if (rows++ == 0) partnerRowId = rowId;
  if (status != ROWDB_NO_DATA) {
    ReportOracleError(status, "OracleUpdatePC:Error during execution of search");
    return -1;
  }
  return rows > 0 ? 1 : 0;
}

// Deletes the copy a parent row left in a child it moved away from, with the child's
// audit record of the delete.
int DeleteCopyRow(const DocumentDefinition& child, uint32_t rowId) {
  const AuditRowHooks& audit = GetAuditRowHooks();
  std::vector<uint8_t> before;
  if ((child.flags & DocFlagAuditDelete) && audit.auditRowChange) {
    before.assign(static_cast<size_t>(child.rowSize), 0);
    if (RowStoreReadRow(&child, rowId, before.data()) != 1) {
      LogMessage(0, "SQLChangeChildTable:Error getting current row details");
      return -1;
    }
  }
  // A copy gone already needs no deleting.
  const int deleted = DeleteRowStoreRowById(&child, rowId);
  if (deleted == kNoSuchRow) return 0;
  if (deleted != 0) return -1;
  if (!before.empty()) audit.auditRowChange(child, kAuditActionDelete, before.data(), nullptr);
  return 0;
}

}  // namespace

int OracleUpdatePC(const DocumentDefinition* definition, const uint8_t* newRow) {
  if (definition == nullptr || newRow == nullptr) return -1;
  if (!(definition->flags & (DocFlagParent | DocFlagChild))) return 0;
  const uint32_t rowId = GetRowId(*definition, newRow);
  std::vector<uint8_t> stored(static_cast<size_t>(definition->rowSize));
  if (RowStoreReadRow(definition, rowId, stored.data()) != 1) {
    LogMessage(0, "OracleUpdatePC:Unable to get existing row details for table %s", definition->name);
    return -1;
  }
  const DocumentDefinition* partner = nullptr;
  std::string errorText;
  if (definition->flags & DocFlagParent) {
    int keyField = -1;
    for (size_t i = 0; i < definition->fields.size() && keyField < 0; ++i)
      if (definition->fields[i].flags & FieldFlagChild) keyField = static_cast<int>(i);
    if (keyField < 0) {
      LogMessage(0, "OracleUpdatePC:Cannot find the child identifier field of table %s", definition->name);
      return -1;
    }
    char newValue[kDocumentNameSize], oldValue[kDocumentNameSize];
    if (GetFieldAsString(definition, keyField, newRow, newValue, sizeof newValue) < 0 ||
        GetFieldAsString(definition, keyField, stored.data(), oldValue, sizeof oldValue) < 0) {
      LogMessage(0, "OracleUpdatePC:Cannot get value of child identifier field of table %s", definition->name);
      return -1;
    }
    if (strcasecmp(newValue, oldValue) != 0) return SQLChangeChildTable(definition, newRow, keyField, stored.data());
    // An empty child-name value names no child: the row has no partner.
    if (newValue[0] == '\0') return 0;
    std::string childName;
    if (!ChildTableNameOfRow(definition, newRow, childName, errorText)) {
      LogMessage(0, "OracleUpdatePC:%s", errorText.c_str());
      return -1;
    }
    partner = FindChildOf(definition, childName.c_str(), errorText);
    if (partner == nullptr) {
      if (errorText.empty()) errorText = FormatString("Unable to find child table %s", childName.c_str());
      LogMessage(0, "OracleUpdatePC:%s", errorText.c_str());
      return -1;
    }
  } else {
    partner = FindParentOf(definition, errorText);
    if (partner == nullptr) {
      LogMessage(0, "OracleUpdatePC:%s", errorText.c_str());
      return -1;
    }
  }
  uint32_t partnerRowId = 0;
  const int found = FindPartnerRow(*definition, stored.data(), *partner, partnerRowId);
  if (found < 0) return -1;
  if (found == 0) {
    LogMessage(0, "OracleUpdatePC:No row of %s holds the copy of row %u of %s; only that row is updated",
               partner->name, rowId, definition->name);
    return 0;
  }
  std::vector<uint8_t> before(static_cast<size_t>(partner->rowSize));
  if (RowStoreReadRow(partner, partnerRowId, before.data()) != 1) {
    LogMessage(0, "OracleUpdatePC:Unable to get existing row details for table %s", partner->name);
    return -1;
  }
  std::vector<uint8_t> after = before;
  for (const FieldDefinition& field : definition->fields) {
    for (const FieldDefinition& target : partner->fields) {
      if (target.type == field.type && target.size == field.size && strcasecmp(target.name, field.name) == 0) {
        std::memcpy(after.data() + target.offset, newRow + field.offset, static_cast<size_t>(field.size));
        break;
      }
    }
  }
  // The copy is updated by its own row identifier: it alone changes, and the condition
  // still names it when the update changes its BLOB.
  const int result = UpdateOracleSearchRow(partner, after.data(), partnerRowId, 1, nullptr, before.data());
  const AuditRowHooks& audit = GetAuditRowHooks();
  if (result == 0 && (partner->flags & DocFlagAuditUpdate) && audit.auditRowChange)
    audit.auditRowChange(*partner, kAuditActionUpdate, before.data(), after.data());
  return result;
}

int SQLChangeChildTable(const DocumentDefinition* definition, const uint8_t* newRow, int keyField,
                        const uint8_t* oldRow) {
  if (definition == nullptr || newRow == nullptr || oldRow == nullptr) return -1;
  char newValue[kDocumentNameSize];
  if (GetFieldAsString(definition, keyField, newRow, newValue, sizeof newValue) < 0) return -1;
  // A row whose child-name field became empty names no child: nothing moves.
  if (newValue[0] == '\0') return 0;
  // The copy in the old child is found before anything changes.
  std::string oldChild, errorText;
  uint32_t oldCopy = 0;
  if (ChildTableNameOfRow(definition, oldRow, oldChild, errorText)) {
    const DocumentDefinition* child = FindChildOf(definition, oldChild.c_str(), errorText);
    if (child != nullptr && FindPartnerRow(*definition, oldRow, *child, oldCopy) < 0) return -1;
    if (child != nullptr && oldCopy == 0)
      LogMessage(0, "SQLChangeChildTable:No row of %s holds the copy of row %u of %s", oldChild.c_str(),
                 GetRowId(*definition, oldRow), definition->name);
  }
  errorText.clear();
  if (AddParentChildTable(definition, newRow, errorText) < 0) {
    LogMessage(0, "SQLChangeChildTable:AddParentChild table failed with %s", errorText.c_str());
    return -1;
  }
  if (oldCopy == 0) return 0;
  // Adding may have created the new child and rebuilt the list: the old one by name.
  const DocumentDefinition* child = FindDocument(oldChild.c_str());
  if (child == nullptr || DeleteCopyRow(*child, oldCopy) != 0) {
    LogMessage(0, "SQLChangeChildTable:Unable to delete row %u from table %s", oldCopy, oldChild.c_str());
    return -1;
  }
  return 0;
}

OracleUpdateArray* CreateOracleUpdateArray(int32_t n) {
  if (n <= 0) return nullptr;
  for (OracleUpdateArray& slot : Arrays().slots) {
    if (slot.inUse) continue;
    slot.rowIds.clear();
    slot.rowIds.resize(static_cast<size_t>(n));
    slot.limit = n;
    slot.count = 0;
    slot.inUse = true;
    return &slot;
  }
  LogMessage(0, "Tried to add an update search, but limit reached");
  return nullptr;
}

RowdbRowId* AddTempRowid(OracleUpdateArray* updates) {
  if (updates == nullptr || !updates->inUse) return nullptr;
  if (updates->count == updates->limit) {
    updates->limit += 1000;
    updates->rowIds.resize(static_cast<size_t>(updates->limit));
  }
  if ((updates->count + 1) % 100 == 0) LogMessage(0, "Allocating descriptor %d", updates->count + 1);
  RowdbRowId& entry = updates->rowIds[static_cast<size_t>(updates->count)];
  entry = RowdbRowId{};
  ++updates->count;
  return &entry;
}

void FreeOracleUpdateArray(OracleUpdateArray* updates) {
  if (updates == nullptr || !updates->inUse) return;
  const bool large = updates->limit >= kLargeUpdateArray;
  updates->rowIds.clear();
  updates->rowIds.shrink_to_fit();
  updates->limit = 0;
  updates->count = 0;
  updates->inUse = false;
  // The array grew through blocks that the heap keeps for later requests once freed;
  // after a large search they go back to the system in the server's idle work, not on
  // the road of the request that freed them.
  if (large) GiveBackRowStoreMemoryWhenIdle();
}

void FreeAllRowStoreUpdateArrays() {
  for (OracleUpdateArray& slot : Arrays().slots) FreeOracleUpdateArray(&slot);
}

int DeleteOracleRow(const OracleUpdateArray* updates, const DocumentDefinition* definition, uint32_t rowId) {
  if (updates == nullptr || !updates->inUse) return -1;
  return DeleteRowStoreRowById(definition, rowId);
}

int DeleteRowStoreRowById(const DocumentDefinition* definition, uint32_t rowId) {
  return DeleteRowStoreRowIfTaken(definition, rowId, nullptr);
}

int DeleteRowStoreRowIfTaken(const DocumentDefinition* definition, uint32_t rowId, const std::function<int()>& take) {
  if (definition == nullptr) return -1;
  const std::string table = TableOf(*definition);
  const bool events = GetFillArchiveUpdate() != 0;
  // The deletion waits for its event row, or for the peer that takes it.
  const bool pending = events || take;
  int touched = 0;  // no row has the identifier 0 or one past the sequence
  if (rowId != 0 && rowId <= kSequenceMax) {
    touched = ChangeByValue("DELETE FROM " + table + " WHERE CVN_ROWID = :1 RETURNING CVN_ROWID", rowId,
                            pending ? ROWDB_DEFAULT : ROWDB_COMMIT_ON_SUCCESS, true,
                            "DeleteOracleSearchRow:Prepare failed", "DeleteOracleSearchRow:Error binding CVN_ROWID",
                            "DeleteOracleSearchRow:Error executing statement");
    if (touched < 0) {
      if (pending) RollbackOn(kMain);
      return -1;
    }
  }
  // A row deleted already, or another document's identifier: no deletion happened, so
  // nobody is asked to take one or told of one.
  if (touched == 0) {
    if (pending && CommitOn(kMain) != ROWDB_SUCCESS) return -1;
    LogMessage(0, "DeleteOracleSearchRow:%s has no row %u; nothing was deleted", definition->name, rowId);
    return kNoSuchRow;
  }
  if (take) {
    const int taken = take();
    if (taken != 0) {
      RollbackOn(kMain);
      LogMessage(0, "DeleteOracleSearchRow:The tag server did not take the deletion of row %u of %s (%d); the row "
                 "stays", rowId, definition->name, taken);
      return taken;
    }
  }
  int stored = 0;
  if (events)
    stored = WriteEventAndCommit(table, kArchiveEventDelete, rowId, "DeleteOracleSearchRow");
  else if (take && CommitOn(kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "DeleteOracleSearchRow:Error committing the deletion");
    RollbackOn(kMain);
    stored = -1;
  }
  if (stored != 0) {
    if (take)
      LogMessage(0, "DeleteOracleSearchRow:The tag server took the deletion of row %u of %s, but the row store "
                 "could not delete it: the two differ", rowId, definition->name);
    return -1;
  }
  const TagServerRowHooks& tagServer = GetTagServerRowHooks();
  if (!take && tagServer.announceDeletedRow) tagServer.announceDeletedRow(*definition, rowId);
  return 0;
}

int DeleteOracleFEMessage(const DocumentDefinition* definition, const uint8_t* row) {
  if (definition == nullptr || row == nullptr || strcasecmp(definition->name, "_FAILED_ENTRIES") != 0) return -1;
  if (GetFieldIndex(definition, "FEUID") < 0) return -1;
  // The row the client was given, by its identifier, and only while it is a message (an
  // entry's rows go with the entry): matching by time, source and error would also take
  // every other row that happens to share them.
  const int touched =
      ChangeByValue("DELETE FROM " + TableOf(*definition) + " WHERE CVN_ROWID = :1 AND FEUID = 0 RETURNING CVN_ROWID",
                    GetRowId(*definition, row), ROWDB_COMMIT_ON_SUCCESS, true, "DeleteOracleFEMessage:Prepare failed",
                    "DeleteOracleFEMessage:Error binding row id", "DeleteOracleFEMessage:Error executing statement");
  return touched == 1 ? 0 : -1;
}

int UpdateOracleFTS(const char* documentName, uint32_t rowId, uint32_t ftsBlob) {
  const DocumentDefinition* definition = FindDocument(documentName);
  if (definition == nullptr) return -1;
  const std::string table = TableOf(*definition);
  const std::string sql = GetFillArchiveUpdate()
                              ? RowStoreDialect(kMain).UpdateWithEvent(table, "FTS=:fts", "CVN_ROWID=:rowid", kEventTable,
                                                                     kEventSequence, kArchiveEventUpdate,
                                                                     kRowIdColumnName)
                              : "UPDATE " + table + " SET FTS=:fts WHERE CVN_ROWID=:rowid";
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "UpdateOracleFTS:Unable to prepare insert statement");
    return -1;
  }
  if (BindOn(1, &ftsBlob, 4, SQLT_UIN, nullptr, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "UpdateOracleFTS:Unable to bind FTS blob id");
    return -1;
  }
  if (BindOn(2, &rowId, 4, SQLT_UIN, nullptr, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "UpdateOracleFTS:Unable to bind row id");
    return -1;
  }
  const int status = ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kMain);
  if (status != ROWDB_SUCCESS) {
    ReportOracleError(status, "UpdateOracleFTS:Error executing statement");
    return -1;
  }
  return 0;
}

int AddRowsToRowStore(const DocumentDefinition* definition, const uint8_t* rows, size_t count) {
  if (definition == nullptr || rows == nullptr || definition->fields.empty()) {
    LogMessage(0, "AddRowsToRowStore:Missing rfs or buffer");
    return -1;
  }
  const size_t rowSize = static_cast<size_t>(definition->rowSize);
  // Each row needs its own event row, which only the single-row insert writes.
  if (GetFillArchiveUpdate()) {
    for (size_t r = 0; r < count; ++r) {
      uint32_t rowId = 0;
      if (AddRowToOracle(definition, rows + r * rowSize, &rowId) != 0) return -1;
    }
    return 0;
  }
  const RowdbDialect& dialect = RowStoreDialect(kMain);
  const size_t fields = definition->fields.size();
  std::string columns;
  std::string values = "(";
  for (const FieldDefinition& field : definition->fields) {
    columns += std::string(field.name) + ", ";
    values += ":" + std::string(field.name) + ", ";
  }
  columns += kRowIdColumnName;
  values += dialect.NextValue(kRowIdSequence) + ")";
  const size_t perStatement = std::clamp<size_t>(kMostValuesPerStatement / fields, 1, kMostRowsPerInsert);
  std::vector<std::vector<int16_t>> indicators(perStatement);
  for (size_t first = 0; first < count; first += perStatement) {
    const size_t n = std::min(perStatement, count - first);
    std::string sql = "INSERT INTO " + TableOf(*definition) + "(" + columns + ") VALUES " + values;
    for (size_t r = 1; r < n; ++r) sql += ", " + values;
    if (PrepareOn(sql, kMain) != ROWDB_SUCCESS) {
      ReportOracleError(-1, "AddRowsToRowStore:Unable to prepare insert statement");
      return -1;
    }
    for (size_t r = 0; r < n; ++r) {
      if (BindRowFields(*definition, rows + (first + r) * rowSize, 1 + static_cast<int>(r * fields), indicators[r],
                        kMain) != 0) {
        ReportOracleError(-1, "AddRowsToRowStore:Error during binding of values");
        return -1;
      }
    }
    const int status = ExecuteOn(1, gRowBatch ? ROWDB_DEFAULT : ROWDB_COMMIT_ON_SUCCESS, kMain);
    if (!StatementSucceeded(status)) {
      ReportOracleError(status, "AddRowsToRowStore:Error during insert into %s", TableOf(*definition).c_str());
      return -1;
    }
  }
  return 0;
}

int BeginRowStoreRowBatch() {
  if (gRowBatch) {
    LogMessage(0, "BeginRowStoreRowBatch:A batch of rows is already open");
    return -1;
  }
  // The batch starts from nothing pending, so undoing it undoes only its rows.
  if (RowStoreCommitPendingWork() != 0) return -1;
  gRowBatch = true;
  return 0;
}

int EndRowStoreRowBatch(int commit) {
  if (!gRowBatch) return -1;
  gRowBatch = false;
  if (!commit) {
    if (RollbackOn(kMain) != ROWDB_SUCCESS) {
      ReportOracleError(-1, "EndRowStoreRowBatch:Unable to undo the rows of the batch");
      return -1;
    }
    return 0;
  }
  if (CommitOn(kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "EndRowStoreRowBatch:Unable to commit the rows of the batch");
    RollbackOn(kMain);
    return -1;
  }
  return 0;
}

int ListRowStoreFTSRowHandles(const DocumentDefinition* definition, std::vector<RowStoreFTSRowHandles>& rows) {
  rows.clear();
  if (definition == nullptr) return -1;
  auto column = [&](const char* name) {
    const FieldDefinition* field = GetFieldDefinition(definition, name);
    return field != nullptr && RowStoreValueSizeOfField(*field) == 4 ? std::string(field->name) : std::string("0");
  };
  const std::string sql = "SELECT CVN_ROWID, " + column("FTS") + ", " + column("BLOB") + " FROM " + TableOf(*definition) +
                          " ORDER BY CVN_ROWID";
  RowStoreFTSRowHandles row;
  int16_t indicators[3] = {};
  uint32_t* words[3] = {&row.rowId, &row.fts, &row.blob};
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "ListRowStoreFTSRowHandles:Unable to prepare select statement");
    return -1;
  }
  for (int i = 0; i < 3; ++i) {
    if (DefineOn(i + 1, words[i], 4, SQLT_UIN, &indicators[i], nullptr, kMain) != ROWDB_SUCCESS) {
      ReportOracleError(-1, "ListRowStoreFTSRowHandles:Error during define %d", i);
      return -1;
    }
  }
  RowdbSetPrefetch(GetRowStoreConnection(kMain).handle.get(), 1000);
  int status = ExecuteOn(0, ROWDB_DEFAULT, kMain);
  while (status == ROWDB_SUCCESS) {
    status = FetchOn(kMain);
    if (status != ROWDB_SUCCESS) break;
    for (int i = 0; i < 3; ++i)
      if (indicators[i] == ROWDB_NULL_INDICATOR) *words[i] = 0;
    rows.push_back(row);
  }
  if (status != ROWDB_NO_DATA) {
    ReportOracleError(status, "ListRowStoreFTSRowHandles:Error during execution of select");
    rows.clear();
    return -1;
  }
  return 0;
}

std::string RowIdListText(std::span<const uint32_t> rowIds) {
  // At most 10 digits and a comma each; written in place, as lists run to a million.
  std::string text(2 + rowIds.size() * 11, '\0');
  char* at = text.data();
  *at++ = '[';
  for (size_t i = 0; i < rowIds.size(); ++i) {
    if (i) *at++ = ',';
    at = std::to_chars(at, text.data() + text.size(), rowIds[i]).ptr;
  }
  *at++ = ']';
  text.resize(static_cast<size_t>(at - text.data()));
  return text;
}

int ListExistingRowIds(const std::string& documentName, std::span<const uint32_t> rowIds,
                       std::vector<uint32_t>& existing) {
  existing.clear();
  if (!IsValidTableName(documentName.c_str())) {
    LogMessage(0, "ListExistingRowIds:%s is no document name", documentName.c_str());
    return -1;
  }
  const std::string table = "QQQ_" + documentName;
  const RowdbDialect& dialect = RowStoreDialect(kMain);
  const int exists = RowStoreTableExists(table, kMain, "ListExistingRowIds");
  if (exists <= 0) return exists < 0 ? -1 : 1;
  if (rowIds.empty()) return 0;
  const std::string list = RowIdListText(rowIds);
  const std::string sql =
      "SELECT CVN_ROWID FROM " + table + " WHERE " + dialect.InIntegerList(kRowIdColumnName, ":ids");
  uint32_t rowId = 0;
  int16_t indicator = 0;
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS ||
      BindOn(1, list.c_str(), static_cast<int32_t>(list.size()), SQLT_CHR, nullptr, kMain) != ROWDB_SUCCESS ||
      DefineOn(1, &rowId, 4, SQLT_UIN, &indicator, nullptr, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "ListExistingRowIds:Unable to prepare the rows of %s", table.c_str());
    return -1;
  }
  int status = ExecuteOn(0, ROWDB_DEFAULT, kMain);
  while (status == ROWDB_SUCCESS && (status = FetchOn(kMain)) == ROWDB_SUCCESS)
    if (indicator != ROWDB_NULL_INDICATOR) existing.push_back(rowId);
  if (status != ROWDB_NO_DATA) {
    ReportOracleError(status, "ListExistingRowIds:Unable to read the rows of %s", table.c_str());
    existing.clear();
    return -1;
  }
  std::ranges::sort(existing);
  existing.erase(std::unique(existing.begin(), existing.end()), existing.end());
  return 0;
}

void RegisterRowStoreHooks() {
  RowStoreHooks hooks;
  hooks.addRow = AddRowToOracle;
  hooks.addRows = AddRowsToRowStore;
  hooks.readRow = RowStoreReadRow;
  hooks.isTableEmpty = IsOracleTableEmpty;
  hooks.checkTableFits = [](const DocumentDefinition& definition, std::string& reason) {
    return CheckRowStoreHoldsDefinition(definition, kMain, reason);
  };
  hooks.hasTable = [](const DocumentDefinition& definition) {
    return DocumentHasRowStoreTable(definition, "Update Document");
  };
  hooks.dropTable = DropOracleTable;
  hooks.emptyTable = EmptyOracleTable;
  hooks.linksRowCount = GetLinksRowCountOracle;
  hooks.deleteRow = DeleteRowStoreRowById;
  hooks.deleteRowIfTaken = DeleteRowStoreRowIfTaken;
  hooks.createSQLSearch = CreateSQLSearch;
  hooks.createRowIdSearch = CreateSQLRowIdSearch;
  hooks.freeUpdateArray = FreeOracleUpdateArray;
  hooks.releaseMemory = GiveBackRowStoreMemoryWhenIdle;
  hooks.countRows = [](const DocumentDefinition* definition) {
    return definition ? GetSQLTableRowCount(kMain, TableOf(*definition).c_str()) : -1LL;
  };
  hooks.beginRowBatch = BeginRowStoreRowBatch;
  hooks.endRowBatch = EndRowStoreRowBatch;
  hooks.findMovedDataFile = FindMovedDataFileRowStore;
  hooks.recordMovedDataFile = RecordMovedDataFileRowStore;
  hooks.forgetMovedDataFile = ForgetMovedDataFileRowStore;
  SetRowStoreHooks(hooks);
  SetSchemaMatchHook(UpdateOracleTablesFromArchive);
}
