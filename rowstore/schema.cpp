#include "rowstore/schema.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "docstore/builtin_tables.h"
#include "docstore/definition_check.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "docstore/row_hooks.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "rowstore/connection.h"
#include "docstore/search_match.h"
#include "rowstore/filterlist.h"
#include "rowstore/moved_data_files.h"
#include "rowstore/search_sql.h"

namespace {

// A name from a definition or from the database goes into SQL only when it is a plain
// identifier, so it can be written unquoted.
bool IsPlainIdentifier(const char* name) {
  if (!name || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (const char* c = name; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') return false;
  return true;
}

bool IsCheckedTableName(const char* table) {
  return table && (std::strncmp(table, "QQQ_", 4) == 0 ? IsValidTableName(table + 4) != 0 : IsPlainIdentifier(table));
}

std::string TableOf(const char* documentName) { return std::string("QQQ_") + documentName; }

const FieldDefinition* FindField(const DocumentDefinition& definition, const RowdbColumnInfo& column, int connection) {
  for (const FieldDefinition& field : definition.fields)
    if (RowdbSameName(GetRowStoreConnection(connection).handle.get(), column.name, field.name)) return &field;
  return nullptr;
}

// Whether an existing column still has the shape its field asks for.
bool ColumnFitsField(const RowdbColumnInfo& column, const FieldDefinition& field) {
  const int width = RowStoreTextWidthOfField(field);
  if (width > 0) return column.dataType == SQLT_CHR && column.charSize == width;
  return column.dataType == SQLT_NUM;
}

// Drops the index by a field, when there is one, before its column goes (a database keeps
// no column that an index still reads). 0 or -1 reported.
int DropFieldIndex(int connection, const char* table, const char* column) {
  return RunRowStoreStatement(RowStoreDialect(connection).DropIndexIfExists(RowStoreIndexName(table, column)), connection,
                            ROWDB_DEFAULT, "DeleteFieldFromTable:Prepare failed",
                            "DeleteFieldFromTable: Error executing statement");
}

// Makes one existing table match its definition; 0 or -1.
int MatchTable(const DocumentDefinition& definition, const char* table, const std::vector<RowdbColumnInfo>& columns,
               int connection) {
  RowdbConnection* handle = GetRowStoreConnection(connection).handle.get();
  for (const RowdbColumnInfo& column : columns) {
    if (RowdbSameName(handle, column.name, kRowIdColumnName) || FindField(definition, column, connection)) continue;
    if (!IsPlainIdentifier(column.name.c_str())) {
      LogMessage(0, "EnsureOracleTablesMatchArchive:Column %s of %s is not a plain name and stays", column.name.c_str(),
                 table);
      continue;
    }
    if (DropFieldIndex(connection, table, column.name.c_str()) != 0 ||
        DeleteFieldFromTable(connection, table, column.name.c_str()) != 0)
      return -1;
  }
  int empty = -1; // asked once, only when a column needs rebuilding
  for (const FieldDefinition& field : definition.fields) {
    const RowdbColumnInfo* existing = nullptr;
    for (const RowdbColumnInfo& column : columns)
      if (RowdbSameName(handle, column.name, field.name)) existing = &column;
    if (!existing) {
      if (AddFieldToTable(connection, table, &field) != 0) return -1;
      continue;
    }
    if (ColumnFitsField(*existing, field)) continue;
    if (empty < 0) empty = IsSQLTableEmpty(connection, table);
    if (!empty) {
      LogMessage(0, "EnsureOracleTablesMatchArchive:Column %s of %s keeps its old type or length as the table has rows",
                 field.name, table);
      continue;
    }
    if (DropFieldIndex(connection, table, existing->name.c_str()) != 0 ||
        DeleteFieldFromTable(connection, table, existing->name.c_str()) != 0 ||
        AddFieldToTable(connection, table, &field) != 0)
      return -1;
  }
  // A table from before CVN_ROWID gets the column, and then its indexes, at the start.
  for (const RowdbColumnInfo& column : columns)
    if (RowdbSameName(handle, column.name, kRowIdColumnName))
      return EnsureDocumentTableIndexes(definition, connection, true, "EnsureOracleTablesMatchArchive");
  return 0;
}

// The built-in documents whose rows are looked up by a field of theirs.
struct LookupField {
  const char* document;
  const char* field;
};
constexpr LookupField kLookupFields[] = {{kFailedEntriesDocument, "FEUID"}, {kAnnotationsDocument, "BLOB"}};

int InsertStructureRows(const DocumentDefinition& definition) {
  static const char kInsert[] =
      "INSERT INTO ARCHIVE_STRUCTURE(ArchiveTableName, SQLTableName, TableDisplayName, FieldName, FieldDisplayName, "
      "FieldType, FieldLength) VALUES(:1, :2, :3, :4, :5, :6, :7)";
  if (PrepareOn(kInsert, kRowStoreMainConnection) != ROWDB_SUCCESS) {
    RollbackOn(kRowStoreMainConnection);
    ReportOracleError(-1, "UpdateArchiveStructureOracle: Error preparing statement to store table structure");
    return -1;
  }
  const std::string tableName = OracleTableName(&definition);
  for (const FieldDefinition& field : definition.fields) {
    const uint32_t type = static_cast<uint32_t>(field.type);
    const uint32_t length = RowStoreTextWidthOfField(field) > 0 ? static_cast<uint32_t>(field.maxLen) : 0;
    const char* texts[5] = {definition.name, tableName.c_str(), definition.displayName, field.name, field.displayName};
    const size_t limits[5] = {sizeof definition.name, tableName.size(), sizeof definition.displayName,
                              sizeof field.name, sizeof field.displayName};
    int status = ROWDB_SUCCESS;
    for (int t = 0; t < 5 && status == ROWDB_SUCCESS; ++t)
      status = BindOn(t + 1, texts[t], static_cast<int32_t>(strnlen(texts[t], limits[t])), SQLT_CHR, nullptr,
                      kRowStoreMainConnection);
    if (status == ROWDB_SUCCESS) status = BindOn(6, &type, 4, SQLT_UIN, nullptr, kRowStoreMainConnection);
    if (status == ROWDB_SUCCESS) status = BindOn(7, &length, 4, SQLT_UIN, nullptr, kRowStoreMainConnection);
    if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, kRowStoreMainConnection);
    if (!StatementSucceeded(status)) {
      // The report first, while the connection still holds the failure's text.
      ReportOracleError(status, "UpdateArchiveStructureOracle: Error table structure");
      RollbackOn(kRowStoreMainConnection);
      return -1;
    }
  }
  return 0;
}

} // namespace

bool IsLookupField(const DocumentDefinition& definition, const FieldDefinition& field) {
  const SearchComparison kind = ComparisonOfFieldType(field.type);
  // A field the definition marks indexed, when its conditions have a form an index holds.
  if (field.indexed != 0 && kind != SearchComparison::Float && kind != SearchComparison::None) return true;
  if (kind != SearchComparison::Unsigned) return false;
  for (const LookupField& lookup : kLookupFields)
    if (strcasecmp(definition.name, lookup.document) == 0 && strcasecmp(field.name, lookup.field) == 0) return true;
  return false;
}

std::string RowStoreIndexName(const std::string& table, const char* suffix) { return "IX_" + table + "_" + suffix; }

int EnsureRowStoreIndex(int connection, const std::string& index, const std::string& table, const std::string& key,
                      bool unique, const char* operation, const char* announce) {
  const RowdbDialect& dialect = RowStoreDialect(connection);
  const std::string failure = FormatString("%s:Unable to make index %s", operation, index.c_str());
  const long long present =
      CountRowStoreStatement(dialect.IndexCountQuery(index), connection, failure.c_str(), failure.c_str(), failure.c_str());
  if (present < 0) return -1;
  if (present > 0) return 0;
  // Said before the index is made, which takes a while on a table of many rows.
  if (announce != nullptr) LogMessage(0, "%s:Indexing %s by %s", operation, table.c_str(), announce);
  if (RunRowStoreStatement(dialect.CreateIndexIfMissing(index, table, key, unique), connection, ROWDB_DEFAULT,
                         failure.c_str(), failure.c_str()) != 0)
    return -1;
  return 1;
}

int EnsureDocumentTableIndexes(const DocumentDefinition& definition, int connection, bool announce,
                               const char* operation) {
  const std::string table = TableOf(definition.name);
  std::vector<std::pair<std::string, std::string>> keys{{kRowIdColumnName, kRowIdColumnName}};
  if (connection == kRowStoreMainConnection) {
    for (const FieldDefinition& field : definition.fields) {
      if (!IsLookupField(definition, field)) continue;
      keys.emplace_back(IsTextFieldType(field.type) ? TextConditionColumn(field.name, RowStoreDialect(connection))
                                                    : NumberConditionColumn(field.name),
                        field.name);
    }
  }
  for (const auto& [key, name] : keys) {
    const std::string index = RowStoreIndexName(table, name.c_str());
    const char* said = announce ? name.c_str() : nullptr;
    const bool unique = key == kRowIdColumnName && connection == kRowStoreMainConnection;
    if (unique) {
      // A table keyed by CVN_ROWID finds its rows by it without an index.
      const std::string failure = FormatString("%s:Unable to read the key of %s", operation, table.c_str());
      const long long keyed = CountRowStoreStatement(RowStoreDialect(connection).RowKeyCountQuery(table, key), connection,
                                                   failure.c_str(), failure.c_str(), failure.c_str());
      if (keyed < 0) return -1;
      if (keyed > 0) continue;
    }
    int made = EnsureRowStoreIndex(connection, index, table, key, unique, operation, said);
    if (made < 0 && unique) {
      LogMessage(0, "%s:Rows of %s share a row identifier, so its index by CVN_ROWID is not unique", operation,
                 table.c_str());
      made = EnsureRowStoreIndex(connection, index, table, key, false, operation, nullptr);
    }
    if (made < 0) return -1;
  }
  return 0;
}

int CheckRowStoreHoldsDefinition(const DocumentDefinition& definition, int connection, std::string& reason) {
  const RowStoreKind kind =
      RowStoreDialect(connection).driver == RowdbDriver::PostgreSQL ? RowStoreKind::PostgreSQL : RowStoreKind::SQLite;
  return CheckDefinitionFitsRowStore(definition, kind, reason);
}

std::string OracleColumnType(const FieldDefinition& field, int connection) {
  const RowdbDialect& dialect = RowStoreDialect(connection);
  if (field.type < FieldTypeInteger || field.type > kLastFieldType) return "error";
  const int width = RowStoreTextWidthOfField(field);
  return width > 0 ? dialect.VarcharType(width) : dialect.NumberType();
}

int CreateSQLTableFromRFS(const DocumentDefinition* definition, int connection) {
  if (!definition) return -1;
  if (!IsValidTableName(definition->name)) {
    LogMessage(0, "CreateSQLTableFromRFS: Invalid document name %s", definition->name);
    return -1;
  }
  std::string sql = std::string("CREATE TABLE QQQ_") + definition->name + " (";
  for (const FieldDefinition& field : definition->fields) {
    if (!IsValidFieldName(field.name)) {
      LogMessage(0, "CreateSQLTableFromRFS: Invalid field name %s in %s", field.name, definition->name);
      return -1;
    }
    // SQLite would take "error" as a type name; no database may get such a column.
    if (field.type < FieldTypeInteger || field.type > kLastFieldType) {
      LogMessage(0, "CreateSQLTableFromRFS: Field %s of %s has no column type", field.name, definition->name);
      return -1;
    }
    sql += std::string(field.name) + " " + OracleColumnType(field, connection) + ", ";
  }
  sql += std::string(kRowIdColumnName) + " " +
         (connection == kRowStoreMainConnection ? RowStoreDialect(connection).RowKeyType() : std::string("integer")) + ")";
  const int created = RunRowStoreStatement(sql, connection, ROWDB_DEFAULT, "CreateSQLTableFromRFS: Error preparing statement",
                                         "CreateSQLTableFromRFS: Error executing statement");
  if (created != 0) return created;
  return EnsureDocumentTableIndexes(*definition, connection, false, "CreateSQLTableFromRFS");
}

int DeleteFieldFromTable(int connection, const char* table, const char* column) {
  if (!IsCheckedTableName(table) || !IsPlainIdentifier(column)) {
    LogMessage(0, "DeleteFieldFromTable:Invalid table or column name");
    return -1;
  }
  return RunRowStoreStatement(RowStoreDialect(connection).DropColumn(table, column), connection, ROWDB_DEFAULT,
                      "DeleteFieldFromTable:Prepare failed", "DeleteFieldFromTable: Error executing statement");
}

int AddFieldToTable(int connection, const char* table, const FieldDefinition* field) {
  if (!field || !IsCheckedTableName(table) || !IsValidFieldName(field->name)) {
    LogMessage(0, "AddFieldToTable:Invalid table or field name");
    return -1;
  }
  const RowdbDialect& dialect = RowStoreDialect(connection);
  const int width = RowStoreTextWidthOfField(*field);
  const std::string type = width > 0 ? dialect.VarcharType(width) : dialect.NumberType();
  return RunRowStoreStatement(dialect.AddColumns(table, {{field->name, type}}), connection, ROWDB_DEFAULT,
                      "AddFieldToTable:Prepare failed", "AddFieldToTable:Error executing statement");
}

int DropSQLTable(int connection, const char* table) {
  if (!IsCheckedTableName(table)) {
    LogMessage(0, "DropSQLTable:Invalid table name");
    return -1;
  }
  return RunRowStoreStatement(std::string("DROP TABLE ") + table, connection, ROWDB_DEFAULT, "DropSQLTable:Prepare failed",
                      "DropSQLTable:Error executing statement");
}

long long GetSQLTableRowCount(int connection, const char* table) {
  if (!IsCheckedTableName(table)) {
    LogMessage(0, "GetSQLTableRowCount:Invalid table name");
    return -1;
  }
  return CountRowStoreStatement(std::string("SELECT COUNT(*) FROM ") + table, connection, "GetSQLTableRowCount:Prepare failed",
                        "GetSQLTableRowCount:Error during define of row count",
                        "GetSQLTableRowCount: Error executing select statement");
}

int IsSQLTableEmpty(int connection, const char* table) { return GetSQLTableRowCount(connection, table) == 0 ? 1 : 0; }

long long GetLinksRowCountOracle() { return GetSQLTableRowCount(kRowStoreMainConnection, "QQQ__LINKS"); }

int RowStoreTableExists(const std::string& table, int connection, const char* operation) {
  const std::string failure = std::string(operation) + ":Unable to look for table " + table;
  const long long tables = CountRowStoreStatement(RowStoreDialect(connection).TableCountQuery(table), connection,
                                                failure.c_str(), failure.c_str(), failure.c_str());
  return tables < 0 ? -1 : tables > 0 ? 1 : 0;
}

int DocumentHasRowStoreTable(const DocumentDefinition& definition, const char* operation) {
  return RowStoreTableExists(TableOf(definition.name), kRowStoreMainConnection, operation);
}

int IsOracleTableEmpty(const char* documentName) {
  if (!documentName || !IsValidTableName(documentName)) return 0;
  const std::string table = TableOf(documentName);
  const int exists = RowStoreTableExists(table, kRowStoreMainConnection, "IsOracleTableEmpty");
  if (exists == 0) return 1;
  return exists > 0 ? IsSQLTableEmpty(kRowStoreMainConnection, table.c_str()) : 0;
}

int DropOracleTable(const char* documentName) {
  if (!documentName) return -1;
  if (!IsValidTableName(documentName)) return -2;
  return RunRowStoreStatement(RowStoreDialect(kRowStoreMainConnection).DropTableIfExists(TableOf(documentName)),
                            kRowStoreMainConnection, ROWDB_DEFAULT, "DropSQLTable:Prepare failed",
                            "DropSQLTable:Error executing statement") == 0
             ? 0
             : -2;
}

int EmptyOracleTable(const DocumentDefinition* definition) {
  if (!definition || !IsValidTableName(definition->name)) return -1;
  if (RunRowStoreStatement(std::string("DELETE FROM ") + OracleTableName(definition), kRowStoreMainConnection,
                   ROWDB_COMMIT_ON_SUCCESS, "EmptyOracleTable:Prepare failed",
                   "EmptyOracleTable:Error executing statement") != 0)
    return -1;
  HookSendAuditServerMessage(9, "EmptyTable", definition->name, nullptr);
  return 0;
}

int EnsureOracleTablesMatchArchive(int connection) {
  RowdbConnection* handle = GetRowStoreConnection(connection).handle.get();
  if (!handle) {
    ReportOracleErrorOn(-1, "FAILED: OCIDescriptorAlloc()\n", connection);
    return -1;
  }
  bool failed = false, notMade = false;
  for (int d = 0; d < GetNumDocuments(); ++d) {
    const DocumentDefinition& definition = *GetDocumentByIndex(d);
    const std::string table = TableOf(definition.name);
    std::vector<RowdbColumnInfo> columns;
    if (RowdbDescribeTable(handle, table, &columns) == ROWDB_SUCCESS) {
      failed = MatchTable(definition, table.c_str(), columns, connection) != 0 || failed;
      continue;
    }
    // A definition written before the row store's limits were checked: the other
    // documents still get their tables, and this one is named with what to do.
    std::string reason;
    if (CheckRowStoreHoldsDefinition(definition, connection, reason) != 0) {
      LogMessage(0, "EnsureOracleTablesMatchArchive:Document %s has no table: %s; it holds no rows until it is "
                    "deleted or given fewer or smaller fields", definition.name, reason.c_str());
      continue;
    }
    if (CreateSQLTableFromRFS(&definition, connection) == 0) continue;
    // The database's own reason is logged above. Asked again, a database that still
    // answers and holds no such table would not make this one (another object holds its
    // name, say); one that cannot answer, or holds the table without its indexes, failed.
    if (RowStoreTableExists(table, connection, "EnsureOracleTablesMatchArchive") != 0) {
      failed = true;
      continue;
    }
    LogMessage(0, "EnsureOracleTablesMatchArchive:Document %s has no table: the row store would not make %s; it "
                  "holds no rows until it is deleted or the name is free",
               definition.name, table.c_str());
    notMade = true;
  }
  if (failed) {
    ReportOracleErrorOn(-1, "EnsureOracleTablesMatchArchive:Error making Oracle tables match", connection);
    return -1;
  }
  if (notMade) {
    LogMessage(0, "EnsureOracleTablesMatchArchive:The other tables match their definitions");
    return kDocumentTablesNotMade;
  }
  LogMessage(0, "EnsureOracleTablesMatchArchive:Succeeded in making Oracle tables match");
  return 0;
}

int UpdateOracleTablesFromArchive() {
  if (UpdateArchiveStructureOracle() != 0) {
    LogMessage(0, "EnsureOracleTablesMatchArchive:Failed to update table structure");
    return -1;
  }
  return EnsureOracleTablesMatchArchive(kRowStoreMainConnection);
}

long long DoesArchiveStructureExistOracle() {
  return CountRowStoreStatement(RowStoreDialect(kRowStoreMainConnection).TableCountQuery("ARCHIVE_STRUCTURE"), kRowStoreMainConnection,
                        "DoesArchiveStructureExistOracle:Prepare failed",
                        "DoesArchiveStructureExistOracle:Error during define of row count",
                        "DoesArchiveStructureExistOracle: Error executing select statement");
}

int EnsureArchiveStructureExistsOracle() {
  const RowdbDialect& dialect = RowStoreDialect(kRowStoreMainConnection);
  const std::string text = dialect.VarcharType(127), wide = dialect.VarcharType(1023);
  const std::string ddl = "CREATE TABLE ARCHIVE_STRUCTURE(ArchiveTableName " + text + ", SQLTableName " +
                          dialect.VarcharType(140) + ", TableDisplayName " + wide + ", FieldName " + text +
                          ", FieldDisplayName " + wide + ", FieldType integer, FieldLength integer)";
  return RunRowStoreStatement(MakeCreateIfMissingSQL(ddl), kRowStoreMainConnection, ROWDB_COMMIT_ON_SUCCESS,
                      "EnsureArchiveStructureExistsOracle:Prepare failed",
                      "EnsureArchiveStructureExistsOracle:Error executing statement");
}

int EmptyArchiveStructureOracle() {
  return RunRowStoreStatement("DELETE FROM ARCHIVE_STRUCTURE", kRowStoreMainConnection, ROWDB_DEFAULT,
                      "EmptyArchiveStructureOracle:Prepare failed",
                      "EmptyArchiveStructureOracle:Error executing statement");
}

int UpdateArchiveStructureOracle() {
  if (EnsureArchiveStructureExistsOracle() != 0 || EmptyArchiveStructureOracle() != 0) return -1;
  for (int d = 0; d < GetNumDocuments(); ++d)
    if (InsertStructureRows(*GetDocumentByIndex(d)) != 0) return -1;
  if (CommitOn(kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "UpdateArchiveStructureOracle: Error table structure");
    RollbackOn(kRowStoreMainConnection);
    return -1;
  }
  return 0;
}

long long DoesTableHaveColumn(const char* table, const char* column, int connection) {
  if (!table || !column) return -1;
  return CountRowStoreStatement(RowStoreDialect(connection).ColumnCountQuery(table, column), connection,
                        "DoesTableHaveColumn:Prepare failed", "DoesTableHaveColumn:Error during define of row count",
                        "DoesTableHaveColumn: Error executing select statement");
}

int EnsureArchiveUpdateTableExistsOracle() {
  if (!GetFillArchiveUpdate()) return 0;
  const RowdbDialect& dialect = RowStoreDialect(kRowStoreMainConnection);
  const std::string ddl = "CREATE TABLE Q9_ArchiveUpdate(EventID integer primary key, EventType integer, Cvn_TableName " +
                          dialect.VarcharType(150) + ", Cvn_RowID integer)";
  if (RunRowStoreStatement(MakeCreateIfMissingSQL(ddl), kRowStoreMainConnection, ROWDB_COMMIT_ON_SUCCESS,
                   "EnsureArchiveUpdateTableExistsOracle:Prepare failed",
                   "EnsureArchiveUpdateTableExistsOracle:Error executing statement") != 0)
    return -1;
  return RunRowStoreStatement(dialect.CreateSequenceIfMissing(kEventSequence, kSequenceMax), kRowStoreMainConnection,
                      ROWDB_COMMIT_ON_SUCCESS, "EnsureArchiveUpdateTableExistsOracle:Prepare failed for sequence",
                      "EnsureArchiveUpdateTableExistsOracle:Error executing statement for sequence");
}

int EnsureFilterMapExistsOracle() {
  const RowdbDialect& dialect = RowStoreDialect(kRowStoreMainConnection);
  const std::string ddl =
      "CREATE TABLE QQQ__FILTER_MAP(UNAME " + dialect.VarcharType(255) + ", KEYVALUE " + dialect.VarcharType(1024) + ")";
  if (RunRowStoreStatement(MakeCreateIfMissingSQL(ddl), kRowStoreMainConnection, ROWDB_COMMIT_ON_SUCCESS,
                   "EnsureFilterMapExistsOracle:Prepare failed",
                   "EnsureFilterMapExistsOracle:Error executing statement") != 0 ||
      EnsureRowStoreIndex(kRowStoreMainConnection, RowStoreIndexName("QQQ__FILTER_MAP", "UNAME"), "QQQ__FILTER_MAP",
                        FilterMapUserKey(dialect), false, "EnsureFilterMapExistsOracle", nullptr) < 0)
    return -1;
  return 1;
}

int EnsureArchiveRowIDSequenceExists() {
  return RunRowStoreStatement(RowStoreDialect(kRowStoreMainConnection).CreateSequenceIfMissing(kRowIdSequence, kSequenceMax),
                      kRowStoreMainConnection, ROWDB_COMMIT_ON_SUCCESS,
                      "EnsureArchiveRowIDSequenceExists:Prepare failed for sequence",
                      "EnsureArchiveRowIDSequenceExists:Error executing statement for sequence");
}

int AddCVN_ROWIDToTable(const char* table) {
  if (!IsCheckedTableName(table)) return -1;
  const long long present = DoesTableHaveColumn(table, kRowIdColumnName, kRowStoreMainConnection);
  if (present > 0) return 0;
  if (present < 0) return static_cast<int>(present);
  LogMessage(0, "%s missing CVN_ROWID field, adding it", table);
  const RowdbDialect& dialect = RowStoreDialect(kRowStoreMainConnection);
  if (RunRowStoreStatement(dialect.AddColumns(table, {{kRowIdColumnName, "integer"}}), kRowStoreMainConnection, ROWDB_DEFAULT,
                   "AddCVN_ROWIDToTable:Prepare failed for update",
                   "AddCVN_ROWIDToTable: Error executing update statement") != 0)
    return -1;
  LogMessage(0, "About to fill CVN_ROWID field for table %s", table);
  return RunRowStoreStatement(std::string("update ") + table + " SET CVN_ROWID = " + dialect.NextValue(kRowIdSequence),
                      kRowStoreMainConnection, ROWDB_COMMIT_ON_SUCCESS,
                      "AddCVN_ROWIDToTable:Prepare failed for filling rowid",
                      "AddCVN_ROWIDToTable: Error executing filling rowid statement");
}

int EnsureArchiveRowIDsExist() {
  if (EnsureArchiveRowIDSequenceExists() != 0) return -1;
  RowdbConnection* handle = GetRowStoreConnection(kRowStoreMainConnection).handle.get();
  for (int d = 0; d < GetNumDocuments(); ++d) {
    const DocumentDefinition* definition = GetDocumentByIndex(d);
    const std::string table = TableOf(definition->name);
    // A database that has no table for a defined document (a new database beside an
    // existing definitions file) gets it now rather than failing the start.
    std::vector<RowdbColumnInfo> columns;
    if (RowdbDescribeTable(handle, table, &columns) != ROWDB_SUCCESS) {
      // The schema match named a document whose table cannot be made: it stays without.
      std::string reason;
      if (CheckRowStoreHoldsDefinition(*definition, kRowStoreMainConnection, reason) != 0) continue;
      LogMessage(0, "EnsureArchiveRowIDsExist:Creating missing table %s", table.c_str());
      if (CreateSQLTableFromRFS(definition, kRowStoreMainConnection) != 0)
        LogMessage(0, "EnsureArchiveRowIDsExist:Document %s stays without a table", definition->name);
      continue;
    }
    if (AddCVN_ROWIDToTable(table.c_str()) != 0 ||
        EnsureDocumentTableIndexes(*definition, kRowStoreMainConnection, true, "EnsureArchiveRowIDsExist") != 0)
      return -1;
  }
  return 0;
}

int EnsureRetentionRuleTableExists() {
  const RowdbDialect& dialect = RowStoreDialect(kRowStoreMainConnection);
  const std::string ddl = "CREATE TABLE QQQ__RETENTION_DEFAULT_RULE(RDR_TABLE_NAME " + dialect.VarcharType(127) +
                          " not null primary key, RDR_RRULE_CODE " + dialect.VarcharType(127) + " not null)";
  if (ExecuteOracleCMD(MakeCreateIfMissingSQL(ddl).c_str(), kRowStoreMainConnection) != 0) return -1;
  const char* table = "QQQ__RETENTION_DEFAULT_RULE";
  return EnsureRowStoreIndex(kRowStoreMainConnection, RowStoreIndexName(table, "RDR_TABLE_NAME"), table, kRetentionRuleKey,
                           false, "EnsureRetentionRuleTableExists", nullptr) < 0
             ? -1
             : 0;
}

int EnsureRowStoreSchemaAtStart(int (*blobTableStep)()) {
  if (EnsureFilterMapExistsOracle() < 0) return -1;
  // The structure table and every document table follow the definitions on disk, not
  // only when the structure table is missing: a definitions write whose match failed,
  // or a server stopped between replacing the file and matching, left them behind.
  if (const int matched = MatchRowStoreToDefinitions(); matched == kDocumentTablesNotMade)
    LogMessage(0, "EnsureRowStoreSchemaAtStart:Documents named above have no table; the archive starts without them");
  else if (matched != 0)
    return -1;
  if (EnsureArchiveUpdateTableExistsOracle() != 0) return -1;
  if (blobTableStep != nullptr && blobTableStep() != 0) return -1;
  if (EnsureArchiveRowIDsExist() != 0) return -1;
  if (EnsureRetentionRuleTableExists() != 0) return -1;
  if (EnsureMovedDataFilesTableExists() != 0) return -1;
  return 0;
}
