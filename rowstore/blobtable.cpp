#include "rowstore/blobtable.h"

#include <algorithm>
#include <cstring>

#include "foundation/byteorder.h"
#include "foundation/log.h"
#include "rowstore/connection.h"
#include "rowstore/schema.h"

namespace {

constexpr int64_t kHandleMax = 2147483647;
constexpr const char* kBLOBTable = "QQQ__BLOBS";
constexpr const char* kHandleSequence = "BLOBVAL";
// Container children go in with statements of this many rows.
constexpr size_t kContainerRowsPerStatement = 500;
constexpr int kMaxContainersPerRun = 1000;

RowdbConnection* Main() { return GetOracleConnection(kOracleMainConnection).handle.get(); }

}  // namespace

void EncodeBLOBEntry(const BLOBEntry& entry, uint8_t* out) {
  const uint32_t words[8] = {entry.handle,          entry.compression,   entry.location,
                             entry.blobType,        entry.validationLevel, entry.validationKey,
                             entry.encryptionLevel, entry.encryptionKey};
  for (int w = 0; w < 8; ++w) PutU32LE(out + 4 * w, words[w]);
}

BLOBEntry DecodeBLOBEntry(const uint8_t* in) {
  BLOBEntry entry;
  uint32_t* words[8] = {&entry.handle,          &entry.compression,   &entry.location,
                        &entry.blobType,        &entry.validationLevel, &entry.validationKey,
                        &entry.encryptionLevel, &entry.encryptionKey};
  for (int w = 0; w < 8; ++w) *words[w] = GetU32LE(in + 4 * w);
  return entry;
}

int CreateBLOBSQLTable(int connection, int hiveTarget) {
  const RowdbDialect& dialect = OracleDialect(connection);
  const std::string number = dialect.NumberType();
  // Every statement names the columns it uses, so where the bytes go among them is the
  // dialect's choice.
  const std::string bytes = ", dbfile " + dialect.BlobType();
  const std::string ddl = std::string("CREATE TABLE ") + kBLOBTable + "(BLOBHandle " + number +
                          " PRIMARY KEY, compression " + number + ", location " + number + ", BLOBType " + number +
                          ", validationLevel " + number + ", validationKey " + number + ", encryptionLevel " + number +
                          ", encryptionKey " + number + (dialect.lobColumnLast ? "" : bytes) +
                          ", RETENTION_RULE_CODE " + dialect.VarcharType(127) + ", CREATION_DATE " +
                          dialect.DateType() + ", RETENTION_KEY_DATE " + dialect.DateType() + ", DO_NOT_DELETE " +
                          dialect.NumberTypeOf(1) + (dialect.lobColumnLast ? bytes : "") + ")";
  if (RunOracleStatement(dialect.CreateIfMissing(ddl), connection, ROWDB_DEFAULT,
                   "CreateBLOBSQLTable: Error preparing table statement",
                   "CreateBLOBSQLTable: Error executing table statement") != 0)
    return -1;
  // Pieces of a value are read on their own; the database must not have to unpack the
  // value from its start for each of them.
  const std::string asIs = dialect.LobStoredAsIs(kBLOBTable, "dbfile");
  if (!asIs.empty() && RunOracleStatement(asIs, connection, ROWDB_DEFAULT, "CreateBLOBSQLTable: Error preparing storage statement",
                                    "CreateBLOBSQLTable: Error executing storage statement") != 0)
    return -1;
  if (hiveTarget) return 0;
  return RunOracleStatement(dialect.CreateSequenceIfMissing(kHandleSequence, kHandleMax), connection, ROWDB_DEFAULT,
                      "CreateBLOBSQLTable: Error preparing sequence statement",
                      "CreateBLOBSQLTable: Error executing sequence statement");
}

int EnsureBLOBRetentionFieldsExist(int connection) {
  const long long present = DoesTableHaveColumn(kBLOBTable, "RETENTION_RULE_CODE", connection);
  if (present > 0) return 0;
  if (present < 0) return static_cast<int>(present);
  LogMessage(0, "Adding retention fields to QQQ__BLOBS");
  const RowdbDialect& dialect = OracleDialect(connection);
  const std::string sql = dialect.AddColumns(kBLOBTable, {{"RETENTION_RULE_CODE", dialect.VarcharType(127)},
                                                          {"CREATION_DATE", dialect.DateType()},
                                                          {"RETENTION_KEY_DATE", dialect.DateType()},
                                                          {"DO_NOT_DELETE", dialect.NumberTypeOf(1)}});
  return ExecuteOracleCMD(sql.c_str(), connection) == 0 ? 0 : -1;
}

int EnsureBLOBSQLTableExists() {
  if (CreateBLOBSQLTable(kOracleMainConnection, 0) != 0) return -1;
  return EnsureBLOBRetentionFieldsExist(kOracleMainConnection);
}

const char* GetRetentionRuleCode(const char* documentName, char* out, int size) {
  if (!documentName || !out || size < 0) return nullptr;
  if (size == 0) return out;
  out[0] = '\0';
  static const char kSelect[] =
      "SELECT RDR_RRULE_CODE FROM QQQ__RETENTION_DEFAULT_RULE WHERE UPPER(RDR_TABLE_NAME) = UPPER(:S1)";
  if (PrepareOn(kSelect, kOracleMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "GetRetentionRuleCode:Unable to prepare select statement");
    return nullptr;
  }
  int16_t indicator = 0;
  if (DefineOn(1, out, size, SQLT_STR, &indicator, nullptr, kOracleMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "GetRetentionRuleCode:Error during define of value");
    return nullptr;
  }
  if (BindOn(1, documentName, static_cast<int32_t>(std::strlen(documentName)), SQLT_CHR, nullptr,
             kOracleMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "GetRetentionRuleCode:Error during bind of value");
    return nullptr;
  }
  const int status = ExecuteOn(1, ROWDB_DEFAULT, kOracleMainConnection);
  if (status == ROWDB_ERROR) ReportOracleError(status, "GetRetentionRuleCode:Error during execution of search");
  if (status != ROWDB_SUCCESS || indicator == ROWDB_NULL_INDICATOR) {
    out[0] = '\0';
    return out;
  }
  int length = static_cast<int>(strnlen(out, static_cast<size_t>(size)));
  if (length > size - 1) length = size - 1;
  out[length] = '\0';
  while (length > 0 && out[length - 1] == ' ') out[--length] = '\0';
  return out;
}

uint32_t DrawBLOBHandle() {
  const RowdbDialect& dialect = OracleDialect(kOracleMainConnection);
  const std::string sql = "SELECT " + dialect.NextValue(kHandleSequence) + dialect.FromNoTable();
  if (PrepareOn(sql, kOracleMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "AddBLOBToSQLBLOBTable: Error preparing sequence statement");
    return 0;
  }
  uint32_t handle = 0;
  if (DefineOn(1, &handle, 4, SQLT_UIN, nullptr, nullptr, kOracleMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "AddBLOBToSQLBLOBTable:Error during define of BLOBHandle");
    return 0;
  }
  const int status = ExecuteOn(1, ROWDB_DEFAULT, kOracleMainConnection);
  if (status != ROWDB_SUCCESS) {
    ReportOracleError(status, "AddBLOBToSQLBLOBTable: Error executing sequence statement");
    return 0;
  }
  return handle;
}

int BLOBRowExists(uint32_t handle) {
  static const char kSelect[] = "SELECT COUNT(*) FROM QQQ__BLOBS WHERE BLOBHandle = :BLOBhandle";
  uint32_t count = 0;
  if (PrepareOn(kSelect, kOracleMainConnection) != ROWDB_SUCCESS ||
      BindOn(1, &handle, 4, SQLT_UIN, nullptr, kOracleMainConnection) != ROWDB_SUCCESS ||
      DefineOn(1, &count, 4, SQLT_UIN, nullptr, nullptr, kOracleMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "BLOBRowExists:Unable to prepare the count of BLOB %08x", handle);
    return -1;
  }
  const int status = ExecuteOn(1, ROWDB_DEFAULT, kOracleMainConnection);
  if (status != ROWDB_SUCCESS) {
    ReportOracleError(status, "BLOBRowExists:Unable to count BLOB %08x", handle);
    return -1;
  }
  return count > 0 ? 1 : 0;
}

int InsertBLOBRow(const BLOBEntry& entry, const char* retentionCode, uint64_t length, RowdbLobReader reader,
                  void* readerContext) {
  const RowdbDialect& dialect = OracleDialect(kOracleMainConnection);
  const char* names[8] = {"BLOBHandle",      "compression",   "location",        "BLOBType",
                          "validationLevel", "validationKey", "encryptionLevel", "encryptionKey"};
  const uint32_t* words[8] = {&entry.handle,          &entry.compression,   &entry.location,
                              &entry.blobType,        &entry.validationLevel, &entry.validationKey,
                              &entry.encryptionLevel, &entry.encryptionKey};
  std::vector<RowdbColumnValue> columns(10);
  for (int w = 0; w < 8; ++w) {
    columns[w].column = names[w];
    columns[w].value = words[w];
    columns[w].size = 4;
    columns[w].type = SQLT_UIN;
  }
  const char* code = retentionCode ? retentionCode : "";
  columns[8].column = "RETENTION_RULE_CODE";
  columns[8].value = code;
  columns[8].size = static_cast<int32_t>(std::strlen(code));  // empty text is NULL
  columns[8].type = SQLT_CHR;
  columns[9].column = "CREATION_DATE";
  columns[9].expression = dialect.CurrentDate();
  if (RowdbInsertWithLob(Main(), kBLOBTable, columns, "dbfile", length, reader, readerContext,
                         ROWDB_COMMIT_ON_SUCCESS) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "AddBLOBToSQLBLOBTable: Error in adding BLOB");
    return -1;
  }
  return 0;
}

int OpenBLOBRow(uint32_t handle, BLOBEntry* entry, RowdbLob* lob) {
  static const char kSelect[] =
      "SELECT compression, location, BLOBType, validationLevel, validationKey, encryptionLevel, encryptionKey FROM "
      "QQQ__BLOBS WHERE BLOBHandle = :BLOBhandle";
  static const char* const kDefineMessages[7] = {
      "SQLRetrieveBLOBEntry:Error during define of compression",
      "SQLRetrieveBLOBEntry:Error during define of location",
      "SQLRetrieveBLOBEntry:Error during define of BLOBType",
      "SQLRetrieveBLOBEntry:Error during define of validationLevel",
      "SQLRetrieveBLOBEntry:Error during define of validationKey",
      "SQLRetrieveBLOBEntry:Error during define of encryptionLevel",
      "SQLRetrieveBLOBEntry:Error during define of encryptionKey"};
  BLOBEntry record;
  record.handle = handle;
  uint32_t* words[7] = {&record.compression,   &record.location,        &record.blobType,     &record.validationLevel,
                        &record.validationKey, &record.encryptionLevel, &record.encryptionKey};
  if (PrepareOn(kSelect, kOracleMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "SQLRetrieveBLOBEntry:Error during statement prepare");
    return -1;
  }
  if (BindOn(1, &handle, 4, SQLT_UIN, nullptr, kOracleMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "SQLRetrieveBLOBEntry:Error during statement prepare");
    return -1;
  }
  int16_t indicators[7] = {};
  for (int w = 0; w < 7; ++w) {
    if (DefineOn(w + 1, words[w], 4, SQLT_UIN, &indicators[w], nullptr, kOracleMainConnection) != ROWDB_SUCCESS) {
      ReportOracleError(-1, "%s", kDefineMessages[w]);
      return -1;
    }
  }
  const int status = ExecuteOn(1, ROWDB_DEFAULT, kOracleMainConnection);
  if (status == ROWDB_NO_DATA) {
    LogMessage(0, "SQLRetrieveBLOBEntry: Error getting length of BLOB : no BLOB %08x", handle);
    return -1;
  }
  if (status != ROWDB_SUCCESS) {
    ReportOracleError(status, "SQLRetrieveBLOBEntry: Error executing SELECT statement");
    return -1;
  }
  if (RowdbLobOpen(Main(), kBLOBTable, "dbfile", "BLOBHandle", handle, lob) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "SQLRetrieveBLOBEntry: Error getting length of BLOB");
    return -1;
  }
  *entry = record;
  return 0;
}

int EnsureBLOBContainerTableExists() {
  const std::string number = OracleDialect(kOracleMainConnection).NumberType();
  const std::string ddl = "CREATE TABLE QQQ__BC(PB " + number + ", CB " + number + ", POS " + number + ")";
  return ExecuteOracleCMD(MakeCreateIfMissingSQL(ddl).c_str(), kOracleMainConnection) == 0 ? 1 : -1;
}

long long GetMaxExpandedBLOB() {
  return CountOracleStatement("SELECT COALESCE(max(PB), 0) FROM QQQ__BC", kOracleMainConnection,
                              "GetMaxExpandedBLOB:Prepare failed", "GetMaxExpandedBLOB:Error during define of BLOBHandle",
                              "GetMaxExpandedBLOB: Error executing select statement");
}

int ListBLOBContainersToExpand(int maximum, uint32_t start, std::vector<uint32_t>* handles) {
  handles->clear();
  const int limit = std::clamp(maximum, 0, kMaxContainersPerRun);
  const RowdbDialect& dialect = OracleDialect(kOracleMainConnection);
  // The order first and the limit after it, so each run takes the lowest handles above
  // the start and a later run continues exactly where this one stopped.
  const std::string sql = dialect.LimitRows(
      "SELECT BLOBHandle FROM QQQ__BLOBS WHERE blobtype >= 2000000000 AND BLOBHandle > :start ORDER BY BLOBHandle",
      limit);
  if (PrepareOn(sql, kOracleMainConnection) != ROWDB_SUCCESS ||
      BindOn(1, &start, 4, SQLT_UIN, nullptr, kOracleMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "ExpandBLOBContainersOracle:Prepare failed");
    return -1;
  }
  uint32_t handle = 0;
  if (DefineOn(1, &handle, 4, SQLT_UIN, nullptr, nullptr, kOracleMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "ExpandBLOBContainersOracle:Error during define of BLOBHandle");
    return -2;
  }
  int status = ExecuteOn(1, ROWDB_DEFAULT, kOracleMainConnection);
  if (status == ROWDB_NO_DATA) return 0;
  if (status != ROWDB_SUCCESS) {
    ReportOracleError(status, "ExpandBLOBContainersOracle: Error executing select statement");
    return -3;
  }
  while (status == ROWDB_SUCCESS) {
    handles->push_back(handle);
    status = FetchOn(kOracleMainConnection);
  }
  if (status != ROWDB_NO_DATA) {
    ReportOracleError(status, "ExpandBLOBContainersOracle:Error during execution of search");
    handles->clear();
    return -4;
  }
  return 0;
}

int InsertBLOBContainerRows(uint32_t container, const std::vector<uint32_t>& children) {
  std::vector<std::string> rows;
  if (children.empty()) {
    rows.push_back(std::to_string(container) + ", 0, 0");
  } else {
    for (size_t i = 0; i < children.size(); ++i)
      rows.push_back(std::to_string(container) + ", " + std::to_string(children[i]) + ", " + std::to_string(i + 1));
  }
  const RowdbDialect& dialect = OracleDialect(kOracleMainConnection);
  for (size_t first = 0; first < rows.size(); first += kContainerRowsPerStatement) {
    const size_t end = std::min(rows.size(), first + kContainerRowsPerStatement);
    const std::vector<std::string> part(rows.begin() + static_cast<long>(first), rows.begin() + static_cast<long>(end));
    const uint32_t mode = end == rows.size() ? ROWDB_COMMIT_ON_SUCCESS : ROWDB_DEFAULT;
    if (RunOracleStatement(dialect.InsertRows("QQQ__BC", part), kOracleMainConnection, mode,
                     "ExpandBLOBContainerOracle:Prepare failed", "ExpandBLOBContainerOracle:Error executing statement") !=
        0) {
      RollbackOn(kOracleMainConnection);
      return 0;
    }
  }
  return 1;
}
