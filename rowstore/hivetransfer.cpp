#include "rowstore/hivetransfer.h"

#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "docstore/builtin_tables.h"
#include "docstore/definition_check.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/rows.h"
#include "docstore/search_criteria.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "rowstore/blobtable.h"
#include "rowstore/connection.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "rowstore/search_sql.h"

namespace {

constexpr int kHive = kOracleHiveConnection;
constexpr const char* kBLOBList = "HC__BLOBS";
constexpr const char* kCopiedRows = "HC__COPIED";
constexpr const char* kTransferTable = "HC__BT";
// Holds a random text while the target is checked for being the archive's own database.
constexpr const char* kIdentityTable = "HC__ID";
constexpr int kBLOBBatch = 500;
// Rows read, checked and copied together: at most this many, and no more row bytes than
// kRowBatchBytes.
constexpr size_t kRowBatch = 2000;
constexpr size_t kRowBatchBytes = 8u << 20;
// Rows in one INSERT, as long as their values stay below kMaxValuesPerStatement.
constexpr size_t kRowsPerInsert = 100;
constexpr size_t kMaxValuesPerStatement = 30000;
// Within a batch of BLOBs the target commits whenever this many bytes went since its
// last commit, so no transaction grows without bound.
constexpr uint64_t kBLOBCommitBytes = 64u << 20;
// Containers listed for expansion per query.
constexpr int kContainersPerQuery = 1000;
constexpr const char* kContainerTypes = "BLOBType >= 2147483648";

// Logs the failure with the connection's database text and keeps it as the message.
int Fail(std::string& message, int connection, const std::string& text) {
  message = text;
  ReportOracleErrorOn(-1, text.c_str(), connection);
  return -1;
}

// Logs a failure that is no database error.
int Refuse(std::string& message, const std::string& text) {
  message = text;
  LogMessage(0, "%s", text.c_str());
  return -1;
}

int Run(const std::string& sql, int connection, uint32_t mode, std::string& message, const std::string& failure) {
  if (PrepareOn(sql, connection) != ROWDB_SUCCESS) return Fail(message, connection, failure);
  const int status = ExecuteOn(1, mode, connection);
  if (!StatementSucceeded(status)) return Fail(message, connection, failure);
  return 0;
}

// One unsigned number from a single-row query; -1 (reported) on failure.
long long Count(const std::string& sql, int connection, std::string& message, const std::string& failure) {
  int64_t value = 0;
  int16_t indicator = 0;
  int status = PrepareOn(sql, connection);
  if (status == ROWDB_SUCCESS) status = DefineOn(1, &value, 8, SQLT_INT, &indicator, nullptr, connection);
  if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, connection);
  if (status != ROWDB_SUCCESS) return Fail(message, connection, failure);
  return indicator == ROWDB_NULL_INDICATOR ? 0 : value;
}

std::string CandidateTable(const DocumentDefinition& definition) { return std::string("HC_") + definition.name; }

// The document's columns, named: its fields, then CVN_ROWID (prefixed when given).
std::string ColumnList(const DocumentDefinition& definition, const std::string& prefix = "") {
  std::string columns;
  for (const FieldDefinition& field : definition.fields) columns += prefix + field.name + ", ";
  return columns + prefix + kRowIdColumnName;
}

// A document named by a client or a list that can take part: known, with a name that
// passes the identifier check and a BLOB field.
const DocumentDefinition* HiveDocument(const char* name) {
  const DocumentDefinition* definition = FindDocument(name);
  if (definition == nullptr || !IsValidTableName(definition->name)) return nullptr;
  return definition;
}

bool IsLinks(const DocumentDefinition& definition) { return strcasecmp(definition.name, kLinksDocument) == 0; }

// The documents a hive copies: the source and, with related set, every other document
// that takes part except _LINKS, in list order.
std::vector<const DocumentDefinition*> HivedDocuments(const char* sourceName, int related) {
  std::vector<const DocumentDefinition*> documents;
  for (int d = 0; d < GetNumDocuments(); ++d) {
    const DocumentDefinition* definition = GetDocumentByIndex(d);
    if (!TableHasBLOBField(definition) || !IsValidTableName(definition->name)) continue;
    const bool source = strcasecmp(definition->name, sourceName) == 0;
    if (source || (related && !IsLinks(*definition))) documents.push_back(definition);
  }
  return documents;
}

std::string DropTable(const char* table) { return OracleDialect(kMain).DropTableIfExists(table); }

// A random text that no database holds by chance.
std::string RandomToken() {
  uint8_t bytes[16] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string token;
  for (uint8_t byte : bytes) token += FormatString("%02x", byte);
  return token;
}

// Whether the target connection reaches the archive's own database, however it is named:
// a random text written into the archive's database is looked for through the target.
// 0 another database, -1 the same one or a failure (message set).
int RefuseOwnDatabase(std::string& message) {
  const std::string token = RandomToken();
  const std::string create =
      std::string("CREATE TABLE ") + kIdentityTable + "(TOKEN " + OracleDialect(kMain).VarcharType(64) + ")";
  const std::string failure = "Unable to check the hive database";
  if (Run(DropTable(kIdentityTable), kMain, ROWDB_DEFAULT, message, failure) != 0 ||
      Run(create, kMain, ROWDB_DEFAULT, message, failure) != 0)
    return -1;
  const std::string insert = std::string("INSERT INTO ") + kIdentityTable + "(TOKEN) VALUES(:token)";
  if (PrepareOn(insert, kMain) != ROWDB_SUCCESS ||
      BindOn(1, token.c_str(), static_cast<int32_t>(token.size()), SQLT_CHR, nullptr, kMain) != ROWDB_SUCCESS ||
      ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kMain) != ROWDB_SUCCESS)
    return Fail(message, kMain, failure);
  // The target has no such table unless it is the archive's database.
  int64_t found = 0;
  const std::string look = std::string("SELECT COUNT(*) FROM ") + kIdentityTable + " WHERE TOKEN = :token";
  const bool same = PrepareOn(look, kHive) == ROWDB_SUCCESS &&
                    BindOn(1, token.c_str(), static_cast<int32_t>(token.size()), SQLT_CHR, nullptr, kHive) ==
                        ROWDB_SUCCESS &&
                    DefineOn(1, &found, 8, SQLT_INT, nullptr, nullptr, kHive) == ROWDB_SUCCESS &&
                    ExecuteOn(1, ROWDB_DEFAULT, kHive) == ROWDB_SUCCESS && found > 0;
  // A failed look-up may have left the target's transaction waiting for its end.
  RollbackOn(kHive);
  Run(DropTable(kIdentityTable), kMain, ROWDB_COMMIT_ON_SUCCESS, message, failure);
  if (same) return Refuse(message, "You cannot hive to the database you are hiving from");
  return 0;
}

// The common refusals and the logon of both connects; 0 logged on, -1 refused or failed.
int LogOnTarget(const char* database, const char* user, const char* password, std::string& message) {
  if (!database || !user || !password) return Refuse(message, "Missing parameter");
  if (GetOracleConnection(kHive).loggedOn) return Refuse(message, "Hive database already connected to");
  if (OracleInitHiveHandles(user, password, database) != 0) {
    OracleFreeHiveHandles();
    return Refuse(message, "Failed to connect to database");
  }
  if (RefuseOwnDatabase(message) != 0) {
    OracleFreeHiveHandles();
    return -1;
  }
  return 0;
}

// Expands every container that QQQ__BC does not list yet (restricted by the condition on
// BLOBHandle when one is given), in ascending handle order.
int ExpandUnlistedContainers(HiveContainerExpander expand, const std::string& restriction, const char* operation,
                             std::string& message) {
  if (EnsureBLOBContainerTableExists() < 0)
    return Fail(message, kMain, FormatString("%s:Unable to make the container table", operation));
  uint32_t after = 0;
  for (;;) {
    const std::string sql = OracleDialect(kMain).LimitRows(
        std::string("SELECT BLOBHandle FROM QQQ__BLOBS WHERE ") + kContainerTypes +
            " AND BLOBHandle > :after AND BLOBHandle NOT IN (SELECT PB FROM QQQ__BC)" +
            (restriction.empty() ? "" : " AND BLOBHandle IN (" + restriction + ")") + " ORDER BY BLOBHandle",
        kContainersPerQuery);
    std::vector<uint32_t> handles;
    uint32_t handle = 0;
    int status = PrepareOn(sql, kMain);
    if (status == ROWDB_SUCCESS) status = BindOn(1, &after, 4, SQLT_UIN, nullptr, kMain);
    if (status == ROWDB_SUCCESS) status = DefineOn(1, &handle, 4, SQLT_UIN, nullptr, nullptr, kMain);
    if (status == ROWDB_SUCCESS) status = ExecuteOn(0, ROWDB_DEFAULT, kMain);
    while (status == ROWDB_SUCCESS && (status = FetchOn(kMain)) == ROWDB_SUCCESS) handles.push_back(handle);
    if (status != ROWDB_NO_DATA)
      return Fail(message, kMain, FormatString("%s:Unable to list the containers to expand", operation));
    if (handles.empty()) return 0;
    for (uint32_t container : handles)
      if (expand == nullptr || expand(container) == 0)
        return Refuse(message, FormatString("%s:Unable to expand BLOB container %08x", operation, container));
    after = handles.back();
  }
}

// One batch of candidate rows of a document, read from its candidate table.
struct RowBatch {
  std::vector<std::vector<uint8_t>> rows;
  uint32_t first = 0, last = 0;
};

int ReadCandidateRows(const DocumentDefinition& definition, uint32_t after, RowBatch& batch, std::string& message) {
  const size_t perBatch =
      std::clamp<size_t>(kRowBatchBytes / static_cast<size_t>(std::max(definition.rowSize, 1)), 1, kRowBatch);
  const std::string sql = OracleDialect(kMain).LimitRows("SELECT " + ColumnList(definition) + " FROM " +
                                                             CandidateTable(definition) + " WHERE " + kRowIdColumnName +
                                                             " > :after ORDER BY " + kRowIdColumnName,
                                                         static_cast<int64_t>(perBatch));
  const std::string failure = FormatString("HiveTagTableOracle:Unable to read the candidates of %s", definition.name);
  std::vector<uint8_t> row(static_cast<size_t>(definition.rowSize), 0);
  std::vector<int16_t> indicators;
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS || BindOn(1, &after, 4, SQLT_UIN, nullptr, kMain) != ROWDB_SUCCESS ||
      DefineRowFields(definition, row.data(), 1, indicators, "HiveTagTableOracle", kMain) != 0 ||
      DefineOn(static_cast<int>(definition.fields.size()) + 1, row.data() + definition.rowSize - 4, 4, SQLT_UIN,
               nullptr, nullptr, kMain) != ROWDB_SUCCESS)
    return Fail(message, kMain, failure);
  batch.rows.clear();
  int status = ExecuteOn(0, ROWDB_DEFAULT, kMain);
  while (status == ROWDB_SUCCESS) {
    std::fill(row.begin(), row.end(), 0);
    status = FetchOn(kMain);
    if (status != ROWDB_SUCCESS) break;
    FinishFetchedRow(definition, row.data(), indicators, "HiveTagTableOracle");
    batch.rows.push_back(row);
  }
  if (status != ROWDB_NO_DATA) return Fail(message, kMain, failure);
  if (!batch.rows.empty()) {
    batch.first = GetRowId(definition, batch.rows.front().data());
    batch.last = GetRowId(definition, batch.rows.back().data());
  }
  return 0;
}

// The target's rows of the document with identifiers from first to last, by identifier.
int ReadTargetRows(const DocumentDefinition& definition, uint32_t first, uint32_t last,
                   std::multimap<uint32_t, std::vector<uint8_t>>& rows, std::string& message) {
  const std::string sql = "SELECT " + ColumnList(definition) + " FROM " + OracleTableName(&definition) + " WHERE " +
                          kRowIdColumnName + " >= :first AND " + kRowIdColumnName + " <= :last";
  const std::string failure =
      FormatString("HiveTagTableOracle:Unable to read the hive's rows of %s", definition.name);
  std::vector<uint8_t> row(static_cast<size_t>(definition.rowSize), 0);
  std::vector<int16_t> indicators;
  if (PrepareOn(sql, kHive) != ROWDB_SUCCESS || BindOn(1, &first, 4, SQLT_UIN, nullptr, kHive) != ROWDB_SUCCESS ||
      BindOn(2, &last, 4, SQLT_UIN, nullptr, kHive) != ROWDB_SUCCESS ||
      DefineRowFields(definition, row.data(), 1, indicators, "HiveTagTableOracle", kHive) != 0 ||
      DefineOn(static_cast<int>(definition.fields.size()) + 1, row.data() + definition.rowSize - 4, 4, SQLT_UIN,
               nullptr, nullptr, kHive) != ROWDB_SUCCESS)
    return Fail(message, kHive, failure);
  rows.clear();
  int status = ExecuteOn(0, ROWDB_DEFAULT, kHive);
  while (status == ROWDB_SUCCESS) {
    std::fill(row.begin(), row.end(), 0);
    status = FetchOn(kHive);
    if (status != ROWDB_SUCCESS) break;
    FinishFetchedRow(definition, row.data(), indicators, "HiveTagTableOracle");
    rows.emplace(GetRowId(definition, row.data()), row);
  }
  if (status != ROWDB_NO_DATA) return Fail(message, kHive, failure);
  return 0;
}

// Inserts the rows into the target's table, several per statement, in its pending work.
int InsertTargetRows(const DocumentDefinition& definition, const std::vector<const std::vector<uint8_t>*>& rows,
                     std::string& message) {
  const size_t values = definition.fields.size() + 1;
  const size_t perStatement = std::clamp<size_t>(kMaxValuesPerStatement / values, 1, kRowsPerInsert);
  std::string tuple = "(";
  for (size_t v = 0; v < values; ++v) tuple += v ? ", :v" : ":v";
  tuple += ")";
  const std::string head = "INSERT INTO " + std::string(OracleTableName(&definition)) + "(" + ColumnList(definition) +
                           ") VALUES ";
  std::vector<std::vector<int16_t>> indicators(perStatement);
  for (size_t first = 0; first < rows.size(); first += perStatement) {
    const size_t count = std::min(perStatement, rows.size() - first);
    std::string sql = head;
    for (size_t r = 0; r < count; ++r) sql += (r ? ", " : "") + tuple;
    int status = PrepareOn(sql, kHive);
    for (size_t r = 0; r < count && status == ROWDB_SUCCESS; ++r) {
      const uint8_t* row = rows[first + r]->data();
      const int position = static_cast<int>(r * values) + 1;
      status = BindRowFields(definition, row, position, indicators[r], kHive) == 0 ? ROWDB_SUCCESS : ROWDB_ERROR;
      if (status == ROWDB_SUCCESS)
        status = BindOn(position + static_cast<int>(values) - 1, row + definition.rowSize - 4, 4, SQLT_UIN, nullptr,
                        kHive);
    }
    if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, kHive);
    if (!StatementSucceeded(status))
      return Fail(message, kHive,
                  FormatString("HiveTagTableOracle:Error executing insert rows statement on %s", definition.name));
  }
  return 0;
}

// Runs a statement on the main connection once for each value of its one placeholder,
// then commits all of it; the layer's status.
int RunForEachAndCommit(const std::string& sql, const std::vector<uint32_t>& values) {
  int status = ROWDB_SUCCESS;
  for (size_t v = 0; v < values.size() && StatementSucceeded(status); ++v) {
    status = PrepareOn(sql, kMain);
    if (status == ROWDB_SUCCESS) status = BindOn(1, &values[v], 4, SQLT_UIN, nullptr, kMain);
    if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, kMain);
  }
  return StatementSucceeded(status) ? CommitOn(kMain) : status;
}

// Records the batch's rows as copied, leaving out those the target holds in another
// form; committed.
int RecordCopiedRows(const DocumentDefinition& definition, const RowBatch& batch,
                     const std::vector<uint32_t>& conflicts, std::string& message) {
  const std::string failure = FormatString("HiveTagTableOracle:Unable to record the rows of %s copied", definition.name);
  const std::string insert = std::string("INSERT INTO ") + kCopiedRows + "(" + kRowIdColumnName + ") SELECT " +
                             kRowIdColumnName + " FROM " + CandidateTable(definition) + " WHERE " + kRowIdColumnName +
                             " >= :first AND " + kRowIdColumnName + " <= :last";
  int status = PrepareOn(insert, kMain);
  if (status == ROWDB_SUCCESS) status = BindOn(1, &batch.first, 4, SQLT_UIN, nullptr, kMain);
  if (status == ROWDB_SUCCESS) status = BindOn(2, &batch.last, 4, SQLT_UIN, nullptr, kMain);
  if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, kMain);
  if (StatementSucceeded(status))
    status = RunForEachAndCommit(std::string("DELETE FROM ") + kCopiedRows + " WHERE " + kRowIdColumnName + " = :rowid",
                                 conflicts);
  if (!StatementSucceeded(status)) {
    Fail(message, kMain, failure);
    RollbackOn(kMain);
    return -1;
  }
  return 0;
}

// The BLOB handles of HC__BLOBS above after, at most count of them, in order.
int ReadBLOBBatch(uint32_t after, int count, std::vector<uint32_t>& handles, std::string& message) {
  const std::string sql = OracleDialect(kMain).LimitRows(
      std::string("SELECT BH FROM ") + kBLOBList + " WHERE BH > :after ORDER BY BH", count);
  uint32_t handle = 0;
  int status = PrepareOn(sql, kMain);
  if (status == ROWDB_SUCCESS) status = BindOn(1, &after, 4, SQLT_UIN, nullptr, kMain);
  if (status == ROWDB_SUCCESS) status = DefineOn(1, &handle, 4, SQLT_UIN, nullptr, nullptr, kMain);
  if (status == ROWDB_SUCCESS) status = ExecuteOn(0, ROWDB_DEFAULT, kMain);
  handles.clear();
  while (status == ROWDB_SUCCESS && (status = FetchOn(kMain)) == ROWDB_SUCCESS) handles.push_back(handle);
  if (status != ROWDB_NO_DATA) return Fail(message, kMain, "HiveBLOBSOracle:Error during execute of get max BLOB");
  return 0;
}

}  // namespace

bool TableHasBLOBField(const DocumentDefinition* definition) {
  const FieldDefinition* field = definition ? GetFieldDefinition(definition, "BLOB") : nullptr;
  return field != nullptr && field->type == FieldTypeBLOB;
}

int ClearHiveCandidateTables(std::string& message) {
  std::vector<std::string> tables{kBLOBList, kCopiedRows};
  for (int d = 0; d < GetNumDocuments(); ++d) {
    const DocumentDefinition* definition = GetDocumentByIndex(d);
    if (IsValidTableName(definition->name)) tables.push_back(CandidateTable(*definition));
  }
  for (const std::string& table : tables) {
    if (PrepareOn(DropTable(table.c_str()), kMain) != ROWDB_SUCCESS)
      return Fail(message, kMain, FormatString("ClearHiveCandidateTables:Prepare failed on %s", table.c_str()));
    if (!StatementSucceeded(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kMain)))
      return Fail(message, kMain, FormatString("ClearHiveCandidateTables:Error executing statement on %s", table.c_str()));
  }
  return 0;
}

int ClearBLOBTransferTable(std::string& message) {
  if (PrepareOn(DropTable(kTransferTable), kMain) != ROWDB_SUCCESS)
    return Fail(message, kMain, "ClearBLOBTransferTable:Prepare failed");
  if (!StatementSucceeded(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kMain)))
    return Fail(message, kMain, "ClearBLOBTransferTable:Error executing statement");
  return 0;
}

int CreateHCTable(const DocumentDefinition& definition) {
  if (!IsValidTableName(definition.name)) {
    LogMessage(0, "CreateHCTable: Invalid document name %s", definition.name);
    return -1;
  }
  const std::string table = CandidateTable(definition);
  std::string ddl = "CREATE TABLE " + table + "(";
  for (const FieldDefinition& field : definition.fields)
    ddl += std::string(field.name) + " " + OracleColumnType(field, kMain) + ", ";
  ddl += std::string(kRowIdColumnName) + " integer PRIMARY KEY)";
  if (RunOracleStatement(DropTable(table.c_str()), kMain, ROWDB_DEFAULT, "CreateHCTable: Error preparing statement",
                         "CreateHCTable: Error executing statement") != 0)
    return -1;
  return RunOracleStatement(ddl, kMain, ROWDB_DEFAULT, "CreateHCTable: Error preparing statement",
                            "CreateHCTable: Error executing statement");
}

std::string CreateHCSQLSearchString(const DocumentDefinition& definition, const std::string& conditions,
                                    const std::string& sourceTable) {
  const std::string columns = ColumnList(definition);
  std::string sql = "INSERT INTO " + CandidateTable(definition) + "(" + columns + ") SELECT " + columns + " FROM " +
                    sourceTable;
  if (!conditions.empty()) sql += " WHERE " + conditions;
  return sql;
}

long long CreateHiveSearchOracle(const char* documentName, std::span<const uint8_t> criteria, std::string& message) {
  if (documentName == nullptr) return Refuse(message, "Missing parameter");
  if (ClearHiveCandidateTables(message) != 0) return -1;
  const DocumentDefinition* definition = HiveDocument(documentName);
  if (definition == nullptr) {
    message = FormatString("Unable to find table %s", documentName);
    LogMessage(0, "CreateHiveSearchOracle:%s", message.c_str());
    return -1;
  }
  if (!TableHasBLOBField(definition))
    return Refuse(message, FormatString("CreateHiveSearchOracle:%s does not have a valid BLOB field", definition->name));
  std::vector<SearchCondition> conditions;
  std::string reason;
  if (!ParseSearchCriteria(*definition, criteria, conditions, reason))
    return Refuse(message, "CreateHiveSearchOracle:" + reason);
  if (GetDebugFlags() & kDebugStatements)
    LogMessage(0, "Create Search (Pre-optimised) on %s", SearchCriteriaToText(*definition, conditions).c_str());

  // CreateInitialHiveCandidate: the candidate table, then the rows of the search.
  if (CreateHCTable(*definition) != 0) return Refuse(message, "Unable to create hive candidate table");
  const std::string copied =
      std::string("CREATE TABLE ") + kCopiedRows + "(" + kRowIdColumnName + " integer)";
  if (Run(copied, kMain, ROWDB_DEFAULT, message, "Unable to create hive candidate table") != 0) return -1;
  // A hive run again records a row again: the index is not unique.
  if (EnsureOracleIndex(kMain, OracleIndexName(kCopiedRows, kRowIdColumnName), kCopiedRows, kRowIdColumnName, false,
                        "CreateHiveSearchOracle", nullptr) < 0) {
    message = "Unable to create hive candidate table";
    return -1;
  }
  SQLSearchConditions where;
  if (!BuildSQLSearchConditions(*definition, conditions, OracleDialect(kMain), where, reason))
    return Refuse(message, "CreateInitialHiveCandidate:" + reason);
  const std::string sql = CreateHCSQLSearchString(*definition, where.text, OracleTableName(definition));
  if (GetDebugFlags() & kDebugStatements) LogMessage(0, "CreateInitialHiveCandidate:%s", sql.c_str());
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS)
    return Fail(message, kMain, "CreateInitialHiveCandidate:Unable to prepare select statement");
  if (BindSQLSearchConditions(where, 1, kMain) != ROWDB_SUCCESS)
    return Fail(message, kMain, "CreateInitialHiveCandidate:Error during binding of search params");
  if (!StatementSucceeded(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kMain)))
    return Fail(message, kMain, "CreateInitialHiveCandidate:Error during execution of search");
  const long long rows = GetSQLTableRowCount(kMain, CandidateTable(*definition).c_str());
  if (rows < 0)
    return Refuse(message, FormatString("Error getting number of rows in hive candidate table %s", definition->name));
  return rows;
}

int HiveFindRelatedOracle(const char* otherName, const char* sourceName, std::string& message) {
  if (otherName == nullptr || sourceName == nullptr) return Refuse(message, "HiveFindRelatedOracle:Missing parameter");
  if (strcasecmp(otherName, sourceName) == 0)
    return Refuse(message, "HiveFindRelatedOracle:Cannot hive related on the original table");
  const DocumentDefinition* other = HiveDocument(otherName);
  const DocumentDefinition* source = HiveDocument(sourceName);
  if (!TableHasBLOBField(other))
    return Refuse(message, FormatString("HiveFindRelatedOracle:%s does not have a valid BLOB field", otherName));
  if (!TableHasBLOBField(source))
    return Refuse(message, FormatString("HiveFindRelatedOracle:%s does not have a valid BLOB field", sourceName));
  if (CreateHCTable(*other) != 0) return Refuse(message, "HiveFindRelatedOracle:Prepare failed");
  // A BLOB of 0 names no BLOB: rows without one are not related to each other.
  const std::string sql = CreateHCSQLSearchString(*other, "BLOB IN (SELECT BLOB FROM " + CandidateTable(*source) +
                                                              " WHERE BLOB <> 0)",
                                                  OracleTableName(other));
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS) return Fail(message, kMain, "HiveFindRelatedOracle:Prepare failed");
  if (!StatementSucceeded(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kMain)))
    return Fail(message, kMain, FormatString("HiveFindRelatedOracle:Error executing statement for %s", other->name));
  return 0;
}

long long GetHCRelatedCount(const char* sourceName, std::string& message) {
  if (sourceName == nullptr) return Refuse(message, "Missing parameter");
  std::string sql = "SELECT 0";
  for (const DocumentDefinition* definition : HivedDocuments(sourceName, 1))
    if (strcasecmp(definition->name, sourceName) != 0)
      sql += " + (SELECT COUNT(*) FROM " + CandidateTable(*definition) + ")";
  sql += OracleDialect(kMain).FromNoTable();
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS) return Fail(message, kMain, "GetHCRelatedCount:Prepare failed");
  int64_t total = 0;
  if (DefineOn(1, &total, 8, SQLT_INT, nullptr, nullptr, kMain) != ROWDB_SUCCESS)
    return Fail(message, kMain, "GetHCRelatedCount:Error during define of row count");
  if (ExecuteOn(1, ROWDB_DEFAULT, kMain) != ROWDB_SUCCESS)
    return Fail(message, kMain, "GetHCRelatedCount: Error executing select statement");
  return total;
}

int ExpandHCBLOBListOracle(const char* sourceName, int related, HiveContainerExpander expand, std::string& message) {
  if (sourceName == nullptr) return Refuse(message, "Missing parameter");
  const std::vector<const DocumentDefinition*> documents = HivedDocuments(sourceName, related);
  if (documents.empty())
    return Refuse(message, FormatString("ExpandHCBLOBListOracle:%s does not have a valid BLOB field", sourceName));
  // Handles are unsigned 32-bit values.
  const std::string number = OracleDialect(kMain).NumberType();
  if (Run(DropTable(kBLOBList), kMain, ROWDB_DEFAULT, message, "ExpandHCBLOBListOracle:Prepare on create table failed") !=
          0 ||
      Run(std::string("CREATE TABLE ") + kBLOBList + "(BH " + number + " PRIMARY KEY, COPIED " + number + ", KEPT " +
              number + ")",
          kMain, ROWDB_COMMIT_ON_SUCCESS, message, "ExpandHCBLOBListOracle:Error executing CREATE TABLE") != 0)
    return -1;
  std::string blobs;
  for (const DocumentDefinition* definition : documents)
    blobs += (blobs.empty() ? "SELECT BLOB AS BH FROM " : " UNION SELECT BLOB AS BH FROM ") + CandidateTable(*definition);
  if (Run(std::string("INSERT INTO ") + kBLOBList + "(BH, COPIED, KEPT) SELECT DISTINCT BH, 0, 0 FROM (" + blobs +
              ") candidates WHERE BH <> 0",
          kMain, ROWDB_COMMIT_ON_SUCCESS, message, "ExpandHCBLOBListOracle:Error executing INSERT statement") != 0)
    return -1;
  // Every container inside the list, at any depth, brings its children.
  const std::string listed = std::string("SELECT BH FROM ") + kBLOBList;
  const std::string counted = std::string("SELECT COUNT(*) FROM ") + kBLOBList;
  long long count = Count(counted, kMain, message, "ExpandHCBLOBListOracle:Error getting number of rows in HC__BLOBS");
  for (;;) {
    if (count < 0 || ExpandUnlistedContainers(expand, listed, "ExpandHCBLOBListOracle", message) != 0) return -1;
    if (Run(std::string("INSERT INTO ") + kBLOBList +
                "(BH, COPIED, KEPT) SELECT DISTINCT CB, 0, 0 FROM QQQ__BC WHERE CB <> 0 AND PB IN (" + listed +
                ") AND CB NOT IN (" + listed + ")",
            kMain, ROWDB_COMMIT_ON_SUCCESS, message, "ExpandHCBLOBListOracle:Error executing INSERT statement") != 0)
      return -1;
    const long long before = count;
    count = Count(counted, kMain, message, "ExpandHCBLOBListOracle:Error getting number of rows in HC__BLOBS");
    if (count == before) break;
  }
  const long long bytes = SumBLOBLengths(listed, "ExpandHCBLOBListOracle");
  if (bytes < 0) return Refuse(message, "ExpandHCBLOBListOracle:Error executing get total blob size statement");
  message = FormatString("Got %lld BLOBs taking up %lluMB", count, static_cast<unsigned long long>(bytes) / 1000 / 1000);
  return 0;
}

int HiveBLOBListExists() {
  const long long tables = CountOracleStatement(OracleDialect(kMain).TableCountQuery(kBLOBList), kMain,
                                                "HiveBLOBListExists:Prepare failed",
                                                "HiveBLOBListExists:Error during define of table count",
                                                "HiveBLOBListExists:Error executing select statement");
  return tables < 0 ? -1 : tables > 0 ? 1 : 0;
}

int HiveTestConnectOracle(const char* database, const char* user, const char* password, std::string& message) {
  // A test leaves the target as it found it: the files of an embedded database that the
  // logon made (the transfer would make them) are removed again. A name already taken,
  // even by a link that leads nowhere, is left alone.
  std::vector<std::string> made;
  if (database != nullptr) {
    for (const std::string& file : RowdbDatabaseFiles(database, GetArchiveHomeDir())) {
      struct stat st;
      if (lstat(file.c_str(), &st) != 0 && errno == ENOENT) made.push_back(file);
    }
  }
  const int result = LogOnTarget(database, user, password, message);
  if (result == 0) OracleFreeHiveHandles();
  for (const std::string& file : made) unlink(file.c_str());
  return result == 0 ? 0 : -1;
}

int HiveConnectOracle(const char* database, const char* user, const char* password, std::string& message) {
  if (LogOnTarget(database, user, password, message) != 0) return -1;
  // The target keeps the archive's handles: its BLOB table has no sequence.
  if (CreateBLOBSQLTable(kHive, 1) != 0 || EnsureBLOBRetentionFieldsExist(kHive) != 0) {
    OracleFreeHiveHandles();
    return Refuse(message, "Failed to create hive BLOB table");
  }
  if (EnsureOracleTablesMatchArchive(kHive) != 0) {
    OracleFreeHiveHandles();
    return Refuse(message, "Failed to make hive table structure match archive");
  }
  return 0;
}

int HiveTagTableOracle(const char* documentName, std::string& message) {
  const DocumentDefinition* definition = documentName ? HiveDocument(documentName) : nullptr;
  if (!TableHasBLOBField(definition))
    return Refuse(message, FormatString("HiveTagTableOracle:%s does not have a valid BLOB field",
                                        documentName ? documentName : ""));
  if (!GetOracleConnection(kHive).loggedOn) return Refuse(message, "HiveTagTableOracle:No hive database connected");
  const std::string targetTable = OracleTableName(definition);
  const std::string rangeCount = "SELECT COUNT(*) FROM " + targetTable + " WHERE " + kRowIdColumnName +
                                 " >= :first AND " + kRowIdColumnName + " <= :last";
  RowBatch batch;
  uint32_t after = 0;
  for (;;) {
    if (ReadCandidateRows(*definition, after, batch, message) != 0) return -1;
    if (batch.rows.empty()) return 0;
    std::multimap<uint32_t, std::vector<uint8_t>> present;
    if (ReadTargetRows(*definition, batch.first, batch.last, present, message) != 0) return -1;
    std::vector<const std::vector<uint8_t>*> missing;
    std::vector<uint32_t> conflicts;
    for (const std::vector<uint8_t>& row : batch.rows) {
      const uint32_t rowId = GetRowId(*definition, row.data());
      const auto [begin, end] = present.equal_range(rowId);
      if (begin == end) {
        missing.push_back(&row);
      } else if (std::none_of(begin, end, [&](const auto& held) { return held.second == row; })) {
        LogMessage(0, "HiveTagTableOracle:The hive holds another row %u of %s; the archive's stays", rowId,
                   definition->name);
        conflicts.push_back(rowId);
      }
    }
    if (InsertTargetRows(*definition, missing, message) != 0 || CommitOn(kHive) != ROWDB_SUCCESS) {
      if (message.empty()) Fail(message, kHive, "HiveTagTableOracle:Error committing rows");
      RollbackOn(kHive);
      return -1;
    }
    // Counted as copied only when the target holds what it held and the batch besides.
    int64_t held = 0;
    int status = PrepareOn(rangeCount, kHive);
    if (status == ROWDB_SUCCESS) status = BindOn(1, &batch.first, 4, SQLT_UIN, nullptr, kHive);
    if (status == ROWDB_SUCCESS) status = BindOn(2, &batch.last, 4, SQLT_UIN, nullptr, kHive);
    if (status == ROWDB_SUCCESS) status = DefineOn(1, &held, 8, SQLT_INT, nullptr, nullptr, kHive);
    if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, kHive);
    if (status != ROWDB_SUCCESS) return Fail(message, kHive, "HiveTagTableOracle:Unable to count the rows copied");
    if (held != static_cast<int64_t>(present.size() + missing.size()))
      return Refuse(message, FormatString("HiveTagTableOracle:The hive holds %lld rows of %s from %u to %u, not %zu",
                                          static_cast<long long>(held), definition->name, batch.first, batch.last,
                                          present.size() + missing.size()));
    if (RecordCopiedRows(*definition, batch, conflicts, message) != 0) return -1;
    after = batch.last;
  }
}

int HiveBLOBSOracle(int batchSize, uint32_t* lastHandle, std::string& message) {
  if (lastHandle == nullptr) return Refuse(message, "Missing parameter");
  if (!GetOracleConnection(kHive).loggedOn) return Refuse(message, "HiveBLOBSOracle:No hive database connected");
  const int count = batchSize >= 1 && batchSize < kBLOBBatch ? batchSize : kBLOBBatch;
  std::vector<uint32_t> handles;
  if (ReadBLOBBatch(*lastHandle, count, handles, message) != 0) return -1;
  if (handles.empty()) {
    *lastHandle = 0;
    return 0;
  }
  const uint32_t first = handles.front(), last = handles.back();
  std::vector<BLOBRowInfo> source, target;
  if (ListBLOBRows(kMain, first, last, &source, "HiveBLOBSOracle") != 0 ||
      ListBLOBRows(kHive, first, last, &target, "HiveBLOBSOracle") != 0)
    return Refuse(message, "HiveBLOBSOracle:Error executing insert rows statement");
  std::map<uint32_t, const BLOBRowInfo*> sourceRows, targetRows;
  for (const BLOBRowInfo& row : source) sourceRows[row.entry.handle] = &row;
  for (const BLOBRowInfo& row : target) targetRows[row.entry.handle] = &row;
  std::vector<uint32_t> copied;  // handles whose copies the target holds once committed
  size_t inserted = 0;
  uint64_t pending = 0;
  for (uint32_t handle : handles) {
    const auto own = sourceRows.find(handle);
    if (own == sourceRows.end()) continue;  // named by a row, but no such BLOB
    const auto held = targetRows.find(handle);
    if (held != targetRows.end()) {
      if (held->second->entry == own->second->entry && held->second->length == own->second->length) {
        copied.push_back(handle);
      } else {
        LogMessage(0, "HiveBLOBSOracle:The hive holds another BLOB %08x; the archive's stays", handle);
      }
      continue;
    }
    uint64_t length = 0;
    if (CopyBLOBRow(handle, kHive, &length) != 0) {
      RollbackOn(kHive);
      return Refuse(message, "HiveBLOBSOracle:Error executing insert rows statement");
    }
    copied.push_back(handle);
    ++inserted;
    pending += length;
    if (pending >= kBLOBCommitBytes) {
      if (CommitOn(kHive) != ROWDB_SUCCESS) return Fail(message, kHive, "HiveBLOBSOracle:Error committing BLOBs");
      pending = 0;
    }
  }
  if (CommitOn(kHive) != ROWDB_SUCCESS) {
    Fail(message, kHive, "HiveBLOBSOracle:Error committing BLOBs");
    RollbackOn(kHive);
    return -1;
  }
  std::vector<BLOBRowInfo> after;
  if (ListBLOBRows(kHive, first, last, &after, "HiveBLOBSOracle") != 0)
    return Refuse(message, "HiveBLOBSOracle:Unable to count the BLOBs copied");
  if (after.size() != target.size() + inserted)
    return Refuse(message, FormatString("HiveBLOBSOracle:The hive holds %zu BLOBs from %08x to %08x, not %zu",
                                        after.size(), first, last, target.size() + inserted));
  if (!StatementSucceeded(RunForEachAndCommit(std::string("UPDATE ") + kBLOBList + " SET COPIED = 1 WHERE BH = :handle",
                                     copied))) {
    Fail(message, kMain, "HiveBLOBSOracle:Unable to record the BLOBs copied");
    RollbackOn(kMain);
    return -1;
  }
  *lastHandle = last;
  return 0;
}

int DeleteHivedTagsOracle(const char* sourceName, int related, HiveContainerExpander expand, std::string& message) {
  if (sourceName == nullptr) return Refuse(message, "Missing parameter");
  // What containers hold must be known before anything is deleted; the expansion commits
  // on its own.
  if (HiveBLOBListExists() == 1 && ExpandUnlistedContainers(expand, "", "DeleteHivedTagsOracle", message) != 0)
    return -1;
  for (const DocumentDefinition* definition : HivedDocuments(sourceName, related)) {
    const std::string table = OracleTableName(definition);
    // Still the row that was copied: every column as the candidate table holds it.
    std::string same;
    for (const FieldDefinition& field : definition->fields) {
      const std::string ours = table + "." + field.name, copy = std::string("h.") + field.name;
      same += " AND (" + copy + " = " + ours + " OR (" + copy + " IS NULL AND " + ours + " IS NULL))";
    }
    const std::string sql = "DELETE FROM " + table + " WHERE COALESCE(BLOB, 0) <> 0 AND " + kRowIdColumnName +
                            " IN (SELECT " + kRowIdColumnName + " FROM " + kCopiedRows + ") AND EXISTS (SELECT 1 FROM " +
                            CandidateTable(*definition) + " h WHERE h." + kRowIdColumnName + " = " + table + "." +
                            kRowIdColumnName + same + ")";
    if (Run(sql, kMain, ROWDB_DEFAULT, message,
            FormatString("DeleteHivedTagsOracle:Error executing delete statement for %s", definition->name)) != 0) {
      RollbackOn(kMain);
      return -1;
    }
  }
  return 0;
}

int DeleteHivedBLOBsOracle(std::string& message) {
  // Without a list no BLOB was copied: the rows' deletion is all there is.
  const int listed = HiveBLOBListExists();
  if (listed < 0) {
    RollbackOn(kMain);
    return Refuse(message, "DeleteHivedBLOBsOracle:Prepare failed");
  }
  if (listed == 0) {
    if (CommitOn(kMain) == ROWDB_SUCCESS) return 0;
    Fail(message, kMain, "DeleteHivedBLOBsOracle:Error executing delete statement");
    RollbackOn(kMain);
    return -1;
  }
  const std::string keep = std::string("UPDATE ") + kBLOBList + " SET KEPT = 1 WHERE KEPT = 0 AND BH IN ";
  std::vector<std::string> statements{std::string("UPDATE ") + kBLOBList + " SET KEPT = 0"};
  // A row left in the archive keeps its BLOB.
  for (int d = 0; d < GetNumDocuments(); ++d) {
    const DocumentDefinition* definition = GetDocumentByIndex(d);
    if (TableHasBLOBField(definition) && IsValidTableName(definition->name))
      statements.push_back(keep + "(SELECT BLOB FROM " + OracleTableName(definition) + ")");
  }
  const std::string failure = "DeleteHivedBLOBsOracle:Error executing delete statement";
  for (const std::string& sql : statements)
    if (Run(sql, kMain, ROWDB_DEFAULT, message, failure) != 0) {
      RollbackOn(kMain);
      return -1;
    }
  // A container left in the archive keeps what it holds, at any depth.
  const std::string leaving = std::string("SELECT BH FROM ") + kBLOBList + " WHERE COPIED = 1 AND KEPT = 0";
  const std::string kept = std::string("SELECT COUNT(*) FROM ") + kBLOBList + " WHERE KEPT = 1";
  long long count = Count(kept, kMain, message, failure);
  for (;;) {
    if (count < 0 || Run(keep + "(SELECT CB FROM QQQ__BC WHERE PB NOT IN (" + leaving + "))", kMain, ROWDB_DEFAULT,
                         message, failure) != 0) {
      RollbackOn(kMain);
      return -1;
    }
    const long long before = count;
    count = Count(kept, kMain, message, failure);
    if (count == before) break;
  }
  if (DeleteBLOBRows(leaving, ROWDB_COMMIT_ON_SUCCESS, "DeleteHivedBLOBsOracle:Prepare failed", failure.c_str()) != 0) {
    message = failure;
    RollbackOn(kMain);
    return -1;
  }
  return 0;
}
