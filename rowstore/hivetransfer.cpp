#include "rowstore/hivetransfer.h"

#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "docstore/builtin_tables.h"
#include "docstore/definition_check.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/rows.h"
#include "docstore/search_criteria.h"
#include "foundation/byteorder.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "rowstore/blobnames.h"
#include "rowstore/blobtable.h"
#include "rowstore/connection.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "rowstore/search_sql.h"

namespace {

constexpr int kHive = kRowStoreHiveConnection;
// One row per listed handle BH. COPIED, KEPT and CLASH are set to 0 or 1 by the statements below.
constexpr const char* kBLOBList = "HC__BLOBS";
constexpr const char* kCopiedRows = "HC__COPIED";
constexpr const char* kTransferTable = "HC__BT";
// Holds a random text while the target is checked for being the archive's own database.
constexpr const char* kIdentityTable = "HC__ID";
// The most BLOBs HiveBLOBSOracle takes in one call, and the batch in which
// HiveFindBLOBClashesRowStore compares BLOBs.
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
// The condition on QQQ__BLOBS that selects the container handles ExpandUnlistedContainers expands.
constexpr const char* kContainerTypes = "BLOBType >= 2147483648";

// Logs the failure with the connection's database text and keeps it as the message.
int Fail(std::string& message, int connection, const std::string& text) {
  // The message keeps only the caller's text, while the log also gets the connection's error.
  // Returning -1 lets callers of any return type hand it straight back.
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

// Runs the statement once. ROWDB_COMMIT_ON_SUCCESS commits it; with ROWDB_DEFAULT the callers
// commit or roll back later. The outcome is judged by StatementSucceeded.
int Run(const std::string& sql, int connection, uint32_t mode, std::string& message, const std::string& failure) {
  if (PrepareOn(sql, connection) != ROWDB_SUCCESS) return Fail(message, connection, failure);
  const int status = ExecuteOn(1, mode, connection);
  if (!StatementSucceeded(status)) return Fail(message, connection, failure);
  return 0;
}

// One unsigned number from a single-row query; -1 (reported) on failure.
long long Count(const std::string& sql, int connection, std::string& message, const std::string& failure) {
  // One execution also fetches the single row into value. A NULL result gives 0, and a failure
  // returns -1 through Fail.
  int64_t value = 0;
  int16_t indicator = 0;
  int status = PrepareOn(sql, connection);
  if (status == ROWDB_SUCCESS) status = DefineOn(1, &value, 8, SQLT_INT, &indicator, nullptr, connection);
  if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, connection);
  if (status != ROWDB_SUCCESS) return Fail(message, connection, failure);
  return indicator == ROWDB_NULL_INDICATOR ? 0 : value;
}

// Prepares a statement whose first two placeholders are the first and last row
// identifiers of a range; the layer's status.
int PrepareRangeOn(const std::string& sql, const uint32_t& first, const uint32_t& last, int connection) {
  // Both values are bound by address. In every caller they are variables that live until the
  // statement has run.
  int status = PrepareOn(sql, connection);
  if (status == ROWDB_SUCCESS) status = BindOn(1, &first, 4, SQLT_UIN, nullptr, connection);
  if (status == ROWDB_SUCCESS) status = BindOn(2, &last, 4, SQLT_UIN, nullptr, connection);
  return status;
}

// Example: a document "Mail" has the candidate table "HC_Mail".
std::string CandidateTable(const DocumentDefinition& definition) { return std::string("HC_") + definition.name; }

// The document's columns, named: its fields, then CVN_ROWID (prefixed when given).
std::string ColumnList(const DocumentDefinition& definition, const std::string& prefix = "") {
  // Example: fields A and B with prefix "h." give "h.A, h.B, h." followed by the row identifier
  // column. The identifier comes last, at position fields.size()+1, where the readers define it
  // and InsertTargetRows binds it.
  std::string columns;
  for (const FieldDefinition& field : definition.fields) columns += prefix + field.name + ", ";
  return columns + prefix + kRowIdColumnName;
}

// Whether the main database has the table: 1, 0, or -1 (logged with the operation).
int TableExists(const std::string& table, const std::string& operation) {
  return RowStoreTableExists(table, kMain, operation.c_str());
}

// Whether the document's table is there to be read: 1; 0 for a document whose table
// could not be made, which has no rows and so takes no part; -1 with the failure in
// message.
int HasTable(const DocumentDefinition& definition, const std::string& operation, std::string& message) {
  // Holds the value from DocumentHasRowStoreTable; the message is set only when that value is
  // negative.
  const int exists = DocumentHasRowStoreTable(definition, operation.c_str());
  if (exists < 0) message = operation + ":Unable to look for the table of " + definition.name;
  return exists;
}

// Making an index commits what is pending, so the hive never makes one inside the
// deletion's transaction.
// A handle from another table's column, compared with a BLOBColumn: the unary plus makes
// it a plain value, so the comparison keeps to the expression's own kind and its index
// answers it.
std::string HandleValue(const std::string& column) { return "+" + column; }

// Every BLOB field of every document table indexed, and the container table by the
// BLOBs it holds: what the deletion looks rows up by.
int EnsureBLOBLookupIndexes(std::string& message, const std::string& operation) {
  // The container table must exist before its CB column can be indexed.
  if (EnsureBLOBContainerTableExists() < 0)
    return Fail(message, kMain, operation + ":Unable to make the container table");
  if (EnsureLookupIndex("QQQ__BC", "CB", "CB", message, operation) != 0) return -1;
  for (int d = 0; d < GetNumDocuments(); ++d) {
    const DocumentDefinition* definition = GetDocumentByIndex(d);
    // Skips the same documents DeleteHivedBLOBsOracle skips: those with a name that fails the
    // check and those with no BLOB field.
    if (!IsValidTableName(definition->name) || BLOBFields(*definition).empty()) continue;
    const int hasTable = HasTable(*definition, operation, message);
    if (hasTable < 0) return -1;
    if (hasTable == 0) continue;
    for (const FieldDefinition* field : BLOBFields(*definition))
      if (EnsureBLOBFieldIndex(*definition, field->name, message, operation) != 0) return -1;
  }
  return 0;
}

// A document named by a client or a list that can take part: known, with a name that
// passes the identifier check and a BLOB field.
const DocumentDefinition* HiveDocument(const char* name) {
  const DocumentDefinition* definition = FindDocument(name);
  // Null for an unknown name or one that fails the identifier check. Names returned by
  // HivedDocuments have passed both checks, which is why GetHCRelatedCount and
  // ExpandHCBLOBListOracle dereference the result directly.
  if (definition == nullptr || !IsValidTableName(definition->name)) return nullptr;
  return definition;
}

// The match ignores case. HivedDocuments never takes this document as a related one, though it can
// still be the source.
bool IsLinks(const DocumentDefinition& definition) { return strcasecmp(definition.name, kLinksDocument) == 0; }


std::string DropTable(const char* table) { return RowStoreDialect(kMain).DropTableIfExists(table); }

// A random text that no database holds by chance.
std::string RandomToken() {
  uint8_t bytes[16] = {};
  size_t got = 0;
  // The loop keeps asking until all 16 bytes are filled, so short or failed reads only cause
  // another call.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string token;
  // Gives 32 lowercase hexadecimal characters, well within the VARCHAR(64) column.
  for (uint8_t byte : bytes) token += FormatString("%02x", byte);
  return token;
}

// Whether the target connection reaches the archive's own database, however it is named:
// a random text written into the archive's database is looked for through the target.
// 0 another database, -1 the same one or a failure (message set).
int RefuseOwnDatabase(std::string& message) {
  const std::string token = RandomToken();
  const std::string create =
      std::string("CREATE TABLE ") + kIdentityTable + "(TOKEN " + RowStoreDialect(kMain).VarcharType(64) + ")";
  const std::string failure = "Unable to check the hive database";
  if (Run(DropTable(kIdentityTable), kMain, ROWDB_DEFAULT, message, failure) != 0 ||
      Run(create, kMain, ROWDB_DEFAULT, message, failure) != 0)
    return -1;
  // The token is inserted and committed on the main connection, so the target's separate session
  // can see it if both reach the same database.
  const std::string insert = std::string("INSERT INTO ") + kIdentityTable + "(TOKEN) VALUES(:token)";
  if (PrepareOn(insert, kMain) != ROWDB_SUCCESS ||
      BindOn(1, token.c_str(), static_cast<int32_t>(token.size()), SQLT_CHR, nullptr, kMain) != ROWDB_SUCCESS ||
      ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kMain) != ROWDB_SUCCESS)
    return Fail(message, kMain, failure);
  // The target has no such table unless it is the archive's database.
  int64_t found = 0;
  const std::string look = std::string("SELECT COUNT(*) FROM ") + kIdentityTable + " WHERE TOKEN = :token";
  // Any failure counts as "not the same". For example, a target without HC__ID fails the prepare,
  // same stays false, and the check passes.
  const bool same = PrepareOn(look, kHive) == ROWDB_SUCCESS &&
                    BindOn(1, token.c_str(), static_cast<int32_t>(token.size()), SQLT_CHR, nullptr, kHive) ==
                        ROWDB_SUCCESS &&
                    DefineOn(1, &found, 8, SQLT_INT, nullptr, nullptr, kHive) == ROWDB_SUCCESS &&
                    ExecuteOn(1, ROWDB_DEFAULT, kHive) == ROWDB_SUCCESS && found > 0;
  // A failed look-up may have left the target's transaction waiting for its end.
  RollbackOn(kHive);
  // The cleanup's result is not checked, and the drop is committed.
  Run(DropTable(kIdentityTable), kMain, ROWDB_COMMIT_ON_SUCCESS, message, failure);
  if (same) return Refuse(message, "You cannot hive to the database you are hiving from");
  return 0;
}

// The text with every piece that could be a secret of the target masked: the password
// given, and one written into the database text (a URI's "user:password@", a
// "password=" setting), whichever the database's text repeats.
std::string WithoutSecrets(std::string text, const char* database, const char* password) {
  std::vector<std::string> secrets{password};
  const std::string target = database;
  const size_t scheme = target.find("://");
  const size_t at = scheme == std::string::npos ? std::string::npos : target.find('@', scheme + 3);
  const size_t colon = at == std::string::npos ? std::string::npos : target.find(':', scheme + 3);
  if (colon != std::string::npos && colon < at) secrets.push_back(target.substr(colon + 1, at - colon - 1));
  const size_t setting = target.find("password=");
  if (setting != std::string::npos) {
    const size_t begin = setting + std::strlen("password=");
    secrets.push_back(target.substr(begin, target.find_first_of(" &", begin) - begin));
  }
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    // The search resumes 4 characters past the match, just after the inserted "****": "xpwypw"
    // with the secret "pw" becomes "x****y****".
    for (size_t found = text.find(secret); found != std::string::npos; found = text.find(secret, found + 4))
      text.replace(found, secret.size(), "****");
  }
  return text;
}

// The common refusals and the logon of both connects; 0 logged on, -1 refused or failed.
// A logon that fails says why as the database did, so the client that named the target
// learns it (a host name that does not resolve, a password refused), without a secret.
int LogOnTarget(const char* database, const char* user, const char* password, std::string& message) {
  if (!database || !user || !password) return Refuse(message, "Missing parameter");
  if (GetRowStoreConnection(kHive).loggedOn) return Refuse(message, "Hive database already connected to");
  // A failed logon has its error text read and masked before the handles are freed. Trailing line
  // feeds and blanks are cut, so the text can follow the fixed message after ": ".
  if (OracleInitHiveHandles(user, password, database) != 0) {
    std::string cause = WithoutSecrets(RowStoreErrorTextOn(kHive), database, password);
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
    OracleFreeHiveHandles();
    Refuse(message, "Failed to connect to database");
    if (!cause.empty()) message += ": " + cause;
    return -1;
  }
  // Runs only on a live logon. A refusal frees the handles just as a failed logon does.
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
  // Paging moves past the last handle of each batch. Without this, a container whose expansion
  // adds no QQQ__BC row would still match NOT IN and be listed again forever.
  uint32_t after = 0;
  for (;;) {
    // ExpandHCBLOBListOracle passes "SELECT BH FROM HC__BLOBS" to expand only listed containers;
    // DeleteHivedTagsOracle passes "" to expand every container.
    const std::string sql = RowStoreDialect(kMain).LimitRows(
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
    // A missing expander, or one that returns 0, stops the walk at that container and names it in
    // 8 hexadecimal digits. Containers expanded before it stay expanded.
    for (uint32_t container : handles)
      if (expand == nullptr || expand(container) == 0)
        return Refuse(message, FormatString("%s:Unable to expand BLOB container %08x", operation, container));
    after = handles.back();
  }
}

// One batch of candidate rows of a document, read from its candidate table.
struct RowBatch {
  // Fetched rows, each rowSize bytes with the row identifier in its last four bytes.
  std::vector<std::vector<uint8_t>> rows;
  // Identifiers of the first and last rows, set only when the batch has rows.
  uint32_t first = 0, last = 0;
};

int ReadCandidateRows(const DocumentDefinition& definition, uint32_t after, RowBatch& batch, std::string& message) {
  // The batch size is 8 MiB divided by rowSize, kept within 1 to 2000. rowSize 10000 gives 838
  // rows; rowSize 1000 gives 8388, which is cut to 2000; rowSize 0 is treated as 1 and also gives
  // 2000.
  const size_t perBatch =
      std::clamp<size_t>(kRowBatchBytes / static_cast<size_t>(std::max(definition.rowSize, 1)), 1, kRowBatch);
  const std::string sql = RowStoreDialect(kMain).LimitRows("SELECT " + ColumnList(definition) + " FROM " +
                                                             CandidateTable(definition) + " WHERE " + kRowIdColumnName +
                                                             " > :after ORDER BY " + kRowIdColumnName,
                                                         static_cast<int64_t>(perBatch));
  const std::string failure = FormatString("HiveTagTableOracle:Unable to read the candidates of %s", definition.name);
  std::vector<uint8_t> row(static_cast<size_t>(definition.rowSize), 0);
  std::vector<int16_t> indicators;
  // The fields are defined into the buffer from position 1. The identifier, at the next position,
  // is defined into the buffer's last four bytes, and GetRowId reads it from there below.
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS || BindOn(1, &after, 4, SQLT_UIN, nullptr, kMain) != ROWDB_SUCCESS ||
      DefineRowFields(definition, row.data(), 1, indicators, "HiveTagTableOracle", kMain) != 0 ||
      DefineOn(static_cast<int>(definition.fields.size()) + 1, row.data() + definition.rowSize - 4, 4, SQLT_UIN,
               nullptr, nullptr, kMain) != ROWDB_SUCCESS)
    return Fail(message, kMain, failure);
  batch.rows.clear();
  int status = ExecuteOn(0, ROWDB_DEFAULT, kMain);
  while (status == ROWDB_SUCCESS) {
    // The buffer is zeroed before each fetch, so nothing from the previous row remains in a field
    // this fetch leaves unset.
    std::fill(row.begin(), row.end(), 0);
    status = FetchOn(kMain);
    if (status != ROWDB_SUCCESS) break;
    FinishFetchedRow(definition, row.data(), indicators, "HiveTagTableOracle");
    batch.rows.push_back(row);
  }
  if (status != ROWDB_NO_DATA) return Fail(message, kMain, failure);
  // An empty batch keeps the old first and last. The caller stops on an empty batch before using
  // them.
  if (!batch.rows.empty()) {
    batch.first = GetRowId(definition, batch.rows.front().data());
    batch.last = GetRowId(definition, batch.rows.back().data());
  }
  return 0;
}

// The target's rows of the document with identifiers from first to last, by identifier.
int ReadTargetRows(const DocumentDefinition& definition, uint32_t first, uint32_t last,
                   std::multimap<uint32_t, std::vector<uint8_t>>& rows, std::string& message) {
  // Both ends are inclusive and there is no limit. Every target row in the range is read,
  // candidate or not, so HiveTagTableOracle's count check includes rows that were already there.
  const std::string sql = "SELECT " + ColumnList(definition) + " FROM " + OracleTableName(&definition) + " WHERE " +
                          kRowIdColumnName + " >= :first AND " + kRowIdColumnName + " <= :last";
  const std::string failure =
      FormatString("HiveTagTableOracle:Unable to read the hive's rows of %s", definition.name);
  std::vector<uint8_t> row(static_cast<size_t>(definition.rowSize), 0);
  std::vector<int16_t> indicators;
  if (PrepareRangeOn(sql, first, last, kHive) != ROWDB_SUCCESS ||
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
    // A multimap keeps every row the target holds under one identifier, should it hold more than
    // one.
    rows.emplace(GetRowId(definition, row.data()), row);
  }
  if (status != ROWDB_NO_DATA) return Fail(message, kHive, failure);
  return 0;
}

// Inserts the rows into the target's table, several per statement, in its pending work.
int InsertTargetRows(const DocumentDefinition& definition, const std::vector<const std::vector<uint8_t>*>& rows,
                     std::string& message) {
  const size_t values = definition.fields.size() + 1;
  // Example: 400 fields give 401 values per row, and 30000/401 = 74 rows per statement; 20 fields
  // give 21 values, 1428 rows, which is cut to 100.
  const size_t perStatement = std::clamp<size_t>(kMaxValuesPerStatement / values, 1, kRowsPerInsert);
  std::string tuple = "(";
  for (size_t v = 0; v < values; ++v) tuple += v ? ", :v" : ":v";
  tuple += ")";
  const std::string head = "INSERT INTO " + std::string(OracleTableName(&definition)) + "(" + ColumnList(definition) +
                           ") VALUES ";
  // Each row of a statement gets its own indicator vector, so binding the next row does not
  // overwrite the indicators of the rows before it.
  std::vector<std::vector<int16_t>> indicators(perStatement);
  for (size_t first = 0; first < rows.size(); first += perStatement) {
    const size_t count = std::min(perStatement, rows.size() - first);
    std::string sql = head;
    // The identical ":v" placeholders are bound by position; for two rows the text is "(...),
    // (...)".
    for (size_t r = 0; r < count; ++r) sql += (r ? ", " : "") + tuple;
    int status = PrepareOn(sql, kHive);
    for (size_t r = 0; r < count && status == ROWDB_SUCCESS; ++r) {
      const uint8_t* row = rows[first + r]->data();
      // Example: with 3 values per row, row r = 2 starts at position 7. Its fields take 7 and 8,
      // and its identifier takes 9.
      const int position = static_cast<int>(r * values) + 1;
      status = BindRowFields(definition, row, position, indicators[r], kHive) == 0 ? ROWDB_SUCCESS : ROWDB_ERROR;
      if (status == ROWDB_SUCCESS)
        status = BindOn(position + static_cast<int>(values) - 1, row + definition.rowSize - 4, 4, SQLT_UIN, nullptr,
                        kHive);
    }
    // Left pending on the target; HiveTagTableOracle commits it or rolls it back.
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
  // Stops at the first failing status and commits only if every execution succeeded. An empty list
  // just commits.
  int status = ROWDB_SUCCESS;
  for (size_t v = 0; v < values.size() && StatementSucceeded(status); ++v) {
    status = PrepareOn(sql, kMain);
    if (status == ROWDB_SUCCESS) status = BindOn(1, &values[v], 4, SQLT_UIN, nullptr, kMain);
    if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, kMain);
  }
  return StatementSucceeded(status) ? CommitOn(kMain) : status;
}

// HC__COPIED, made when the first copy begins: each copied row's document and identifier.
int EnsureCopyRecord(std::string& message) {
  // Made only when missing, so the records of earlier batches and runs survive. The key allows one
  // record per row of a document.
  const std::string ddl = std::string("CREATE TABLE ") + kCopiedRows + "(DOCUMENT " +
                          RowStoreDialect(kMain).VarcharType(static_cast<int>(kDocumentNameSize)) + ", " +
                          kRowIdColumnName + " integer, PRIMARY KEY(DOCUMENT, " + kRowIdColumnName + "))";
  return Run(MakeCreateIfMissingSQL(ddl, kMain), kMain, ROWDB_DEFAULT, message,
             "HiveTagTableOracle:Unable to make the record of the rows copied");
}

// Records the batch's rows as copied, leaving out those that stay in the archive (the
// target holds them in another form, or a BLOB they name was not copied); committed.
int RecordCopiedRows(const DocumentDefinition& definition, const RowBatch& batch,
                     const std::vector<uint32_t>& staying, std::string& message) {
  const std::string failure = FormatString("HiveTagTableOracle:Unable to record the rows of %s copied", definition.name);
  // The four placeholders are bound by position, so the document name is bound twice. NOT EXISTS
  // leaves out rows already recorded, so recording a batch again adds no duplicate key.
  const std::string insert = std::string("INSERT INTO ") + kCopiedRows + "(DOCUMENT, " + kRowIdColumnName +
                             ") SELECT :document, h." + kRowIdColumnName + " FROM " + CandidateTable(definition) +
                             " h WHERE h." + kRowIdColumnName + " >= :first AND h." + kRowIdColumnName +
                             " <= :last AND NOT EXISTS (SELECT 1 FROM " + kCopiedRows + " c WHERE c.DOCUMENT = :document"
                             " AND c." + kRowIdColumnName + " = h." + kRowIdColumnName + ")";
  const std::string remove = std::string("DELETE FROM ") + kCopiedRows + " WHERE DOCUMENT = :document AND " +
                             kRowIdColumnName + " = :rowid";
  const int32_t nameLength = static_cast<int32_t>(std::strlen(definition.name));
  int status = PrepareOn(insert, kMain);
  if (status == ROWDB_SUCCESS) status = BindOn(1, definition.name, nameLength, SQLT_CHR, nullptr, kMain);
  if (status == ROWDB_SUCCESS) status = BindOn(2, &batch.first, 4, SQLT_UIN, nullptr, kMain);
  if (status == ROWDB_SUCCESS) status = BindOn(3, &batch.last, 4, SQLT_UIN, nullptr, kMain);
  if (status == ROWDB_SUCCESS) status = BindOn(4, definition.name, nameLength, SQLT_CHR, nullptr, kMain);
  if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, kMain);
  // Everything in the range is inserted first, then the rows that stay are removed. Example: batch
  // 1 to 10 with staying {4, 7} leaves 8 records.
  for (size_t r = 0; r < staying.size() && StatementSucceeded(status); ++r) {
    status = PrepareOn(remove, kMain);
    if (status == ROWDB_SUCCESS) status = BindOn(1, definition.name, nameLength, SQLT_CHR, nullptr, kMain);
    if (status == ROWDB_SUCCESS) status = BindOn(2, &staying[r], 4, SQLT_UIN, nullptr, kMain);
    if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, kMain);
  }
  if (StatementSucceeded(status)) status = CommitOn(kMain);
  if (!StatementSucceeded(status)) {
    Fail(message, kMain, failure);
    RollbackOn(kMain);
    return -1;
  }
  return 0;
}

// The candidate rows of the batch that name, in any BLOB field, a BLOB that was not
// copied as the archive holds it (the target holds another under its handle, or inside
// it): they stay in the archive.
int ReadRowsStaying(const DocumentDefinition& definition, const RowBatch& batch, std::set<uint32_t>& staying,
                    std::string& message) {
  staying.clear();
  std::string named;
  for (const FieldDefinition* field : BLOBFields(definition)) {
    const std::string column = std::string("h.") + field->name;
    // One test per BLOB field: the handle is nonzero (NULL counts as 0) and the list has no row
    // for it that is both copied and free of clashes.
    named += std::string(named.empty() ? "" : " OR ") + "(COALESCE(" + column + ", 0) <> 0 AND NOT EXISTS (SELECT 1 FROM " +
             kBLOBList + " b WHERE b.BH = " + column + " AND b.COPIED = 1 AND b.CLASH = 0))";
  }
  // A document without BLOB fields holds no row back.
  if (named.empty()) return 0;
  const std::string sql = std::string("SELECT h.") + kRowIdColumnName + " FROM " + CandidateTable(definition) +
                          " h WHERE h." + kRowIdColumnName + " >= :first AND h." + kRowIdColumnName + " <= :last AND (" +
                          named + ")";
  uint32_t rowId = 0;
  int status = PrepareRangeOn(sql, batch.first, batch.last, kMain);
  if (status == ROWDB_SUCCESS) status = DefineOn(1, &rowId, 4, SQLT_UIN, nullptr, nullptr, kMain);
  if (status == ROWDB_SUCCESS) status = ExecuteOn(0, ROWDB_DEFAULT, kMain);
  while (status == ROWDB_SUCCESS && (status = FetchOn(kMain)) == ROWDB_SUCCESS) staying.insert(rowId);
  if (status != ROWDB_NO_DATA)
    return Fail(message, kMain,
                FormatString("HiveTagTableOracle:Unable to find the rows of %s whose BLOBs stay", definition.name));
  return 0;
}

// The BLOB handles a row names, as text for the log.
std::string NamedBLOBs(const DocumentDefinition& definition, const uint8_t* row) {
  std::string text;
  for (const FieldDefinition* field : BLOBFields(definition)) {
    // Each handle is read little-endian at the field's offset; zero handles are left out.
    const uint32_t handle = GetU32LE(row + field->offset);
    if (handle != 0) text += FormatString("%s%08x", text.empty() ? "" : ", ", handle);
  }
  return text;
}

// The handles of HC__BLOBS above after that meet the condition, at most count of them,
// in order.
int ReadBLOBBatch(uint32_t after, int count, const char* condition, std::vector<uint32_t>& handles,
                  std::string& message) {
  // At most count handles above after, in ascending order, so the last one is where the next batch
  // starts.
  const std::string sql = RowStoreDialect(kMain).LimitRows(
      std::string("SELECT BH FROM ") + kBLOBList + " WHERE BH > :after AND " + condition + " ORDER BY BH", count);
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

// What becomes of a listed BLOB, from the records of the archive's and the target's
// BLOB tables.
enum class BLOBStanding {
  Copy,   // the archive holds it and the target does not: it is copied
  Held,   // the target holds it as the archive does: copied before
  None,   // neither holds it: a row naming it pairs with nothing
  Clash,  // the target holds another (or one the archive lacks): it stays
};
using BLOBRecords = std::map<uint32_t, const BLOBRowInfo*>;
// Example: the archive holds handle 5 and the target does not, so it is Copy. Both hold it with
// the same entry and length, so it is Held. The target holds it with another entry or length, or
// holds one the archive lacks, so it is Clash and logged.
BLOBStanding Standing(uint32_t handle, const BLOBRecords& source, const BLOBRecords& target) {
  const auto own = source.find(handle), held = target.find(handle);
  if (held == target.end()) return own == source.end() ? BLOBStanding::None : BLOBStanding::Copy;
  if (own != source.end() && held->second->entry == own->second->entry && held->second->length == own->second->length)
    return BLOBStanding::Held;
  LogMessage(0, "HiveBLOBSOracle:The hive holds another BLOB %08x; the archive's stays, and so do the rows naming it",
             handle);
  return BLOBStanding::Clash;
}

// The records of the BLOBs from first to last in the archive and the target.
struct BLOBBatchRecords {
  std::vector<BLOBRowInfo> source, target;
  BLOBRecords sourceRows, targetRows;
};
int ReadBLOBRecords(uint32_t first, uint32_t last, BLOBBatchRecords& records) {
  if (ListBLOBRows(kMain, first, last, &records.source, "HiveBLOBSOracle") != 0 ||
      ListBLOBRows(kHive, first, last, &records.target, "HiveBLOBSOracle") != 0)
    return -1;
  records.sourceRows.clear();
  records.targetRows.clear();
  // The maps point into the vectors of this same object. They are rebuilt after each refill and
  // are valid only while those vectors stay unchanged.
  for (const BLOBRowInfo& row : records.source) records.sourceRows[row.entry.handle] = &row;
  for (const BLOBRowInfo& row : records.target) records.targetRows[row.entry.handle] = &row;
  return 0;
}

// Marks the BLOBs as clashing and, at any depth, every container of the list that holds
// a clashing BLOB; committed. The number of clashing BLOBs, or -1.
long long MarkClashes(const std::vector<uint32_t>& handles, std::string& message) {
  const std::string failure = "HiveBLOBSOracle:Unable to record the BLOBs that stay";
  // The given handles are flagged and committed. An empty list only commits.
  if (!StatementSucceeded(RunForEachAndCommit(std::string("UPDATE ") + kBLOBList + " SET CLASH = 1 WHERE BH = :handle",
                                     handles))) {
    Fail(message, kMain, failure);
    RollbackOn(kMain);
    return -1;
  }
  const std::string clashing = std::string("SELECT BH FROM ") + kBLOBList + " WHERE CLASH = 1";
  const std::string counted = std::string("SELECT COUNT(*) FROM ") + kBLOBList + " WHERE CLASH = 1";
  long long count = Count(counted, kMain, message, failure);
  // Each pass flags every listed container that holds a flagged BLOB, and the loop stops when the
  // count stops growing. Example: Y clashes, X holds Y and W holds X; the count goes 1, 2, 3, 3.
  while (count > 0) {
    if (Run(std::string("UPDATE ") + kBLOBList + " SET CLASH = 1 WHERE CLASH = 0 AND BH IN (SELECT PB FROM QQQ__BC "
                "WHERE CB IN (" + clashing + "))",
            kMain, ROWDB_COMMIT_ON_SUCCESS, message, failure) != 0)
      return -1;
    const long long before = count;
    count = Count(counted, kMain, message, failure);
    if (count == before) break;
  }
  // The number of flagged rows in the whole list, including flags set by earlier calls and
  // containers flagged here; -1 if a count failed.
  return count;
}

}  // namespace

bool TableHasBLOBField(const DocumentDefinition* definition) {
  // Only a field named "BLOB" of BLOB type qualifies here. BLOBFields, used elsewhere, covers
  // every BLOB field. A null definition gives false.
  const FieldDefinition* field = definition ? GetFieldDefinition(definition, "BLOB") : nullptr;
  return field != nullptr && field->type == FieldTypeBLOB;
}

int HivedDocuments(const char* sourceName, int related, std::vector<std::string>& names, std::string& message) {
  names.clear();
  for (int d = 0; d < GetNumDocuments(); ++d) {
    const DocumentDefinition* definition = GetDocumentByIndex(d);
    if (!TableHasBLOBField(definition) || !IsValidTableName(definition->name)) continue;
    // The source is matched ignoring case. Other documents are taken only when related is nonzero,
    // and never the links document.
    const bool source = strcasecmp(definition->name, sourceName) == 0;
    if (!source && (!related || IsLinks(*definition))) continue;
    const int hasTable = HasTable(*definition, "HivedDocuments", message);
    if (hasTable < 0) return -1;
    if (hasTable == 1) names.emplace_back(definition->name);
  }
  return 0;
}

int ClearHiveCandidateTables(std::string& message) {
  // HC__COPIED is dropped as well, so DeleteHivedTagsOracle refuses until the next copy is
  // recorded.
  std::vector<std::string> tables{kBLOBList, kCopiedRows};
  for (int d = 0; d < GetNumDocuments(); ++d) {
    const DocumentDefinition* definition = GetDocumentByIndex(d);
    if (IsValidTableName(definition->name)) tables.push_back(CandidateTable(*definition));
  }
  for (const std::string& table : tables) {
    // Each drop is committed on its own. A failure leaves the tables before it already dropped.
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
  // The table is dropped and made again with the document's column types, plus the row identifier
  // as primary key, so each identifier appears once among the candidates.
  const std::string table = CandidateTable(definition);
  std::string ddl = "CREATE TABLE " + table + "(";
  for (const FieldDefinition& field : definition.fields)
    ddl += std::string(field.name) + " " + OracleColumnType(field, kMain) + ", ";
  ddl += std::string(kRowIdColumnName) + " integer PRIMARY KEY)";
  if (RunRowStoreStatement(DropTable(table.c_str()), kMain, ROWDB_DEFAULT, "CreateHCTable: Error preparing statement",
                         "CreateHCTable: Error executing statement") != 0)
    return -1;
  return RunRowStoreStatement(ddl, kMain, ROWDB_DEFAULT, "CreateHCTable: Error preparing statement",
                            "CreateHCTable: Error executing statement");
}

std::string CreateHCSQLSearchString(const DocumentDefinition& definition, const std::string& conditions,
                                    const std::string& sourceTable) {
  const std::string columns = ColumnList(definition);
  // Example: "INSERT INTO HC_D(A, B, <id>) SELECT A, B, <id> FROM T WHERE …". With no conditions
  // it takes every row.
  std::string sql = "INSERT INTO " + CandidateTable(definition) + "(" + columns + ") SELECT " + columns + " FROM " +
                    sourceTable;
  if (!conditions.empty()) sql += " WHERE " + conditions;
  return sql;
}

long long CreateHiveSearchOracle(const char* documentName, std::span<const uint8_t> criteria, std::string& message) {
  if (documentName == nullptr) return Refuse(message, "Missing parameter");
  // Clearing comes first, so a new search discards the previous BLOB list and copy record even if
  // the search itself then fails.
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
  SQLSearchConditions where;
  // The conditions become SQL text whose values are bound from position 1 below.
  if (!BuildSQLSearchConditions(*definition, conditions, RowStoreDialect(kMain), where, reason))
    return Refuse(message, "CreateInitialHiveCandidate:" + reason);
  const std::string sql = CreateHCSQLSearchString(*definition, where.text, OracleTableName(definition));
  if (GetDebugFlags() & kDebugStatements) LogMessage(0, "CreateInitialHiveCandidate:%s", sql.c_str());
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS)
    return Fail(message, kMain, "CreateInitialHiveCandidate:Unable to prepare select statement");
  if (BindSQLSearchConditions(where, 1, kMain) != ROWDB_SUCCESS)
    return Fail(message, kMain, "CreateInitialHiveCandidate:Error during binding of search params");
  if (!StatementSucceeded(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kMain)))
    return Fail(message, kMain, "CreateInitialHiveCandidate:Error during execution of search");
  // The search's result is the number of rows now in the candidate table.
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
  // The other document's candidate table is made afresh and its BLOB field indexed before it is
  // filled with the rows whose BLOB is a nonzero BLOB of the source's candidates.
  if (CreateHCTable(*other) != 0 ||
      EnsureBLOBFieldIndex(*other, "BLOB", message, "HiveFindRelatedOracle") != 0)
    return Refuse(message, "HiveFindRelatedOracle:Prepare failed");
  // A BLOB of 0 names no BLOB: rows without one are not related to each other.
  const std::string sql = CreateHCSQLSearchString(
      *other,
      BLOBColumn("BLOB") + " IN (SELECT " + HandleValue("BLOB") + " FROM " + CandidateTable(*source) + " WHERE BLOB <> 0)",
      OracleTableName(other));
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS) return Fail(message, kMain, "HiveFindRelatedOracle:Prepare failed");
  if (!StatementSucceeded(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kMain)))
    return Fail(message, kMain, FormatString("HiveFindRelatedOracle:Error executing statement for %s", other->name));
  return 0;
}

long long GetHCRelatedCount(const char* sourceName, std::string& message) {
  if (sourceName == nullptr) return Refuse(message, "Missing parameter");
  std::vector<std::string> documents;
  if (HivedDocuments(sourceName, 1, documents, message) != 0) return -1;
  // Example: related candidate tables of 3 and 5 rows give "SELECT 0 + (…) + (…)", which is 8.
  // With none, the result is 0.
  std::string sql = "SELECT 0";
  for (const std::string& name : documents)
    if (strcasecmp(name.c_str(), sourceName) != 0)
      sql += " + (SELECT COUNT(*) FROM " + CandidateTable(*HiveDocument(name.c_str())) + ")";
  // Adds whatever the dialect needs for a select without a table.
  sql += RowStoreDialect(kMain).FromNoTable();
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
  std::vector<std::string> documents;
  if (HivedDocuments(sourceName, related, documents, message) != 0) return -1;
  if (documents.empty())
    return Refuse(message, FormatString("ExpandHCBLOBListOracle:%s does not have a valid BLOB field", sourceName));
  // Handles are unsigned 32-bit values.
  const std::string number = RowStoreDialect(kMain).NumberType();
  if (Run(DropTable(kBLOBList), kMain, ROWDB_DEFAULT, message, "ExpandHCBLOBListOracle:Prepare on create table failed") !=
          0 ||
      Run(std::string("CREATE TABLE ") + kBLOBList + "(BH " + number + " PRIMARY KEY, COPIED " + number + ", KEPT " +
              number + ", CLASH " + number + ")",
          kMain, ROWDB_COMMIT_ON_SUCCESS, message, "ExpandHCBLOBListOracle:Error executing CREATE TABLE") != 0)
    return -1;
  // Every BLOB a candidate names travels with it, whichever field names it.
  std::string blobs;
  // Example: a document D with BLOB fields BLOB and ATT adds "SELECT BLOB AS BH FROM HC_D UNION
  // SELECT ATT AS BH FROM HC_D". DISTINCT and the nonzero test, which also drops NULL, leave one
  // row per handle.
  for (const std::string& name : documents) {
    const DocumentDefinition& definition = *HiveDocument(name.c_str());
    for (const FieldDefinition* field : BLOBFields(definition))
      blobs += std::string(blobs.empty() ? "" : " UNION ") + "SELECT " + field->name + " AS BH FROM " +
               CandidateTable(definition);
  }
  if (Run(std::string("INSERT INTO ") + kBLOBList + "(BH, COPIED, KEPT, CLASH) SELECT DISTINCT BH, 0, 0, 0 FROM (" +
              blobs + ") candidates WHERE BH <> 0",
          kMain, ROWDB_COMMIT_ON_SUCCESS, message, "ExpandHCBLOBListOracle:Error executing INSERT statement") != 0)
    return -1;
  // Every container inside the list, at any depth, brings its children.
  const std::string listed = std::string("SELECT BH FROM ") + kBLOBList;
  const std::string counted = std::string("SELECT COUNT(*) FROM ") + kBLOBList;
  long long count = Count(counted, kMain, message, "ExpandHCBLOBListOracle:Error getting number of rows in HC__BLOBS");
  // Each pass expands the listed containers not yet expanded and adds their children that are not
  // yet listed, until the count stops growing. Example: 10 listed, one container holds 3 more, one
  // of which holds 2: 13, then 15, then 15 ends the loop.
  for (;;) {
    if (count < 0 || ExpandUnlistedContainers(expand, listed, "ExpandHCBLOBListOracle", message) != 0) return -1;
    if (Run(std::string("INSERT INTO ") + kBLOBList +
                "(BH, COPIED, KEPT, CLASH) SELECT DISTINCT CB, 0, 0, 0 FROM QQQ__BC WHERE CB <> 0 AND PB IN (" + listed +
                ") AND CB NOT IN (" + listed + ")",
            kMain, ROWDB_COMMIT_ON_SUCCESS, message, "ExpandHCBLOBListOracle:Error executing INSERT statement") != 0)
      return -1;
    const long long before = count;
    count = Count(counted, kMain, message, "ExpandHCBLOBListOracle:Error getting number of rows in HC__BLOBS");
    if (count == before) break;
  }
  // Containers holding a BLOB are looked up by it when a BLOB clashes.
  if (EnsureLookupIndex("QQQ__BC", "CB", "CB", message, "ExpandHCBLOBListOracle") != 0) return -1;
  const long long bytes = SumBLOBLengths(listed, "ExpandHCBLOBListOracle");
  if (bytes < 0) return Refuse(message, "ExpandHCBLOBListOracle:Error executing get total blob size statement");
  // Megabytes are decimal and truncated: 2,500,000 bytes reads as 2MB.
  message = FormatString("Got %lld BLOBs taking up %lluMB", count, static_cast<unsigned long long>(bytes) / 1000 / 1000);
  return 0;
}

int HiveBLOBListExists() {
  const long long tables = CountRowStoreStatement(RowStoreDialect(kMain).TableCountQuery(kBLOBList), kMain,
                                                "HiveBLOBListExists:Prepare failed",
                                                "HiveBLOBListExists:Error during define of table count",
                                                "HiveBLOBListExists:Error executing select statement");
  // -1 when the count query fails; otherwise 1 if the table exists.
  return tables < 0 ? -1 : tables > 0 ? 1 : 0;
}

int HiveTestConnectOracle(const char* database, const char* user, const char* password, std::string& message) {
  // A test leaves the target as it found it: the files of an embedded database that the
  // logon made (the transfer would make them) are removed again. A name already taken,
  // even by a link that leads nowhere, is left alone.
  std::vector<std::string> made;
  if (database != nullptr) {
    // Only the files missing before the logon, that is lstat failing with ENOENT, are removed
    // afterwards.
    for (const std::string& file : RowdbDatabaseFiles(database, GetArchiveHomeDir())) {
      struct stat st;
      if (lstat(file.c_str(), &st) != 0 && errno == ENOENT) made.push_back(file);
    }
  }
  const int result = LogOnTarget(database, user, password, message);
  // A successful test logs off at once; a failed logon has already freed the handles.
  if (result == 0) OracleFreeHiveHandles();
  for (const std::string& file : made) unlink(file.c_str());
  return result == 0 ? 0 : -1;
}

int HiveConnectOracle(const char* database, const char* user, const char* password, std::string& message) {
  if (LogOnTarget(database, user, password, message) != 0) return -1;
  // The target keeps the archive's handles: its BLOB table has no sequence.
  if (CreateBLOBSQLTable(kHive, 1) != 0 || EnsureBLOBRetentionFieldsExist(kHive) != 0) {
    // The order is: BLOB table, retention fields, then the document tables matched to the archive.
    // Any failure logs off again.
    OracleFreeHiveHandles();
    return Refuse(message, "Failed to create hive BLOB table");
  }
  if (EnsureOracleTablesMatchArchive(kHive) != 0) {
    OracleFreeHiveHandles();
    return Refuse(message, "Failed to make hive table structure match archive");
  }
  return 0;
}

long long HiveFindBLOBClashesRowStore(std::string& message) {
  if (!GetRowStoreConnection(kHive).loggedOn)
    return Refuse(message, "HiveFindBLOBClashesRowStore:No hive database connected");
  std::vector<uint32_t> clashes, handles;
  BLOBBatchRecords records;
  // A batch that returns no handles ends the scan before handles.back() is read.
  for (uint32_t after = 0;; after = handles.back()) {
    if (ReadBLOBBatch(after, kBLOBBatch, "COPIED = 0 AND CLASH = 0", handles, message) != 0) return -1;
    if (handles.empty()) break;
    if (ReadBLOBRecords(handles.front(), handles.back(), records) != 0)
      return Refuse(message, "HiveFindBLOBClashesRowStore:Unable to compare the BLOBs with the hive's");
    for (uint32_t handle : handles)
      if (Standing(handle, records.sourceRows, records.targetRows) == BLOBStanding::Clash) clashes.push_back(handle);
  }
  // Runs even with no new clashes, so the result is the list's total of flagged BLOBs.
  return MarkClashes(clashes, message);
}

int HiveBLOBSOracle(int batchSize, uint32_t* lastHandle, std::string& message) {
  if (lastHandle == nullptr) return Refuse(message, "Missing parameter");
  if (!GetRowStoreConnection(kHive).loggedOn) return Refuse(message, "HiveBLOBSOracle:No hive database connected");
  // A batchSize from 1 to 499 is used as given; anything else, such as 0 or 800, becomes 500.
  const int count = batchSize >= 1 && batchSize < kBLOBBatch ? batchSize : kBLOBBatch;
  std::vector<uint32_t> handles;
  if (ReadBLOBBatch(*lastHandle, count, "CLASH = 0", handles, message) != 0) return -1;
  // lastHandle returns to 0 to tell the caller nothing is left. Otherwise the caller passes back
  // the lastHandle returned to get the next batch.
  if (handles.empty()) {
    *lastHandle = 0;
    return 0;
  }
  const uint32_t first = handles.front(), last = handles.back();
  BLOBBatchRecords records;
  if (ReadBLOBRecords(first, last, records) != 0)
    return Refuse(message, "HiveBLOBSOracle:Error executing insert rows statement");
  std::vector<uint32_t> copied;  // handles whose copies the target holds once committed
  std::vector<uint32_t> clashes;
  size_t inserted = 0;
  uint64_t pending = 0;
  for (uint32_t handle : handles) {
    switch (Standing(handle, records.sourceRows, records.targetRows)) {
      case BLOBStanding::Held:
      // A BLOB neither side holds is marked copied as well, so ReadRowsStaying does not hold back
      // the rows that name it.
      case BLOBStanding::None:
        copied.push_back(handle);
        continue;
      case BLOBStanding::Clash:
        clashes.push_back(handle);
        continue;
      case BLOBStanding::Copy:
        break;
    }
    uint64_t length = 0;
    if (CopyBLOBRow(handle, kHive, &length) != 0) {
      RollbackOn(kHive);
      return Refuse(message, "HiveBLOBSOracle:Error executing insert rows statement");
    }
    copied.push_back(handle);
    ++inserted;
    pending += length;
    // Example: BLOBs of 40 MiB and 30 MiB reach 70 MiB, so the target commits after the second
    // one.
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
  // Example: the target held 3 BLOBs in the range and 5 were inserted, so it must now list exactly
  // 8.
  if (after.size() != records.target.size() + inserted)
    return Refuse(message, FormatString("HiveBLOBSOracle:The hive holds %zu BLOBs from %08x to %08x, not %zu",
                                        after.size(), first, last, records.target.size() + inserted));
  // COPIED is set only after the target's commit and count check. Held BLOBs are marked again
  // without harm.
  if (!StatementSucceeded(RunForEachAndCommit(std::string("UPDATE ") + kBLOBList + " SET COPIED = 1 WHERE BH = :handle",
                                     copied))) {
    Fail(message, kMain, "HiveBLOBSOracle:Unable to record the BLOBs copied");
    RollbackOn(kMain);
    return -1;
  }
  // lastHandle moves on only once everything succeeded, so a failed call repeats the same batch
  // next time.
  if (!clashes.empty() && MarkClashes(clashes, message) < 0) return -1;
  *lastHandle = last;
  return 0;
}

int HiveTagTableOracle(const char* documentName, std::string& message) {
  const DocumentDefinition* definition = documentName ? HiveDocument(documentName) : nullptr;
  if (!TableHasBLOBField(definition))
    return Refuse(message, FormatString("HiveTagTableOracle:%s does not have a valid BLOB field",
                                        documentName ? documentName : ""));
  if (!GetRowStoreConnection(kHive).loggedOn) return Refuse(message, "HiveTagTableOracle:No hive database connected");
  // A row goes only after the BLOBs it names: their list says which were copied.
  const int listed = HiveBLOBListExists();
  if (listed <= 0)
    return Refuse(message, listed < 0 ? "HiveTagTableOracle:Unable to find the BLOB list"
                                      : "HiveTagTableOracle:The BLOBs of the candidates go first, and none were listed");
  // The copy record is made before the first batch, so each committed batch can be recorded.
  if (EnsureCopyRecord(message) != 0) return -1;
  const std::string targetTable = OracleTableName(definition);
  const std::string rangeCount = "SELECT COUNT(*) FROM " + targetTable + " WHERE " + kRowIdColumnName +
                                 " >= :first AND " + kRowIdColumnName + " <= :last";
  RowBatch batch;
  long long otherRows = 0, otherBLOBs = 0;
  uint32_t after = 0;
  for (;;) {
    if (ReadCandidateRows(*definition, after, batch, message) != 0) return -1;
    if (batch.rows.empty()) break;
    std::set<uint32_t> blocked;
    if (ReadRowsStaying(*definition, batch, blocked, message) != 0) return -1;
    std::multimap<uint32_t, std::vector<uint8_t>> present;
    if (ReadTargetRows(*definition, batch.first, batch.last, present, message) != 0) return -1;
    std::vector<const std::vector<uint8_t>*> missing;
    std::vector<uint32_t> staying;
    // A row whose identical copy the target already holds matches none of the three branches. It
    // is neither inserted nor kept, so it is recorded as copied.
    for (const std::vector<uint8_t>& row : batch.rows) {
      const uint32_t rowId = GetRowId(*definition, row.data());
      const auto [begin, end] = present.equal_range(rowId);
      if (blocked.count(rowId)) {
        LogMessage(0, "HiveTagTableOracle:Row %u of %s stays in the archive: the hive holds other bytes under a BLOB "
                      "handle it names (%s)",
                   rowId, definition->name, NamedBLOBs(*definition, row.data()).c_str());
        ++otherBLOBs;
        staying.push_back(rowId);
      } else if (begin == end) {
        missing.push_back(&row);
      } else if (std::none_of(begin, end, [&](const auto& held) { return held.second == row; })) {
        LogMessage(0, "HiveTagTableOracle:The hive holds another row %u of %s; the archive's stays", rowId,
                   definition->name);
        ++otherRows;
        staying.push_back(rowId);
      }
    }
    // Rows are inserted and committed before anything is recorded, so a row is recorded only once
    // the target holds it.
    if (InsertTargetRows(*definition, missing, message) != 0 || CommitOn(kHive) != ROWDB_SUCCESS) {
      if (message.empty()) Fail(message, kHive, "HiveTagTableOracle:Error committing rows");
      RollbackOn(kHive);
      return -1;
    }
    // Counted as copied only when the target holds what it held and the batch besides.
    int64_t held = 0;
    // The count covers the same inclusive range ReadTargetRows read.
    int status = PrepareRangeOn(rangeCount, batch.first, batch.last, kHive);
    if (status == ROWDB_SUCCESS) status = DefineOn(1, &held, 8, SQLT_INT, nullptr, nullptr, kHive);
    if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, kHive);
    if (status != ROWDB_SUCCESS) return Fail(message, kHive, "HiveTagTableOracle:Unable to count the rows copied");
    // Example: the range held 3 target rows and 5 were inserted, so the count must be 8. Otherwise
    // the batch is not recorded and the call fails.
    if (held != static_cast<int64_t>(present.size() + missing.size()))
      return Refuse(message, FormatString("HiveTagTableOracle:The hive holds %lld rows of %s from %u to %u, not %zu",
                                          static_cast<long long>(held), definition->name, batch.first, batch.last,
                                          present.size() + missing.size()));
    // Records the batch; after then moves past its last identifier.
    if (RecordCopiedRows(*definition, batch, staying, message) != 0) return -1;
    after = batch.last;
  }
  // After a run with no rows held back, the message is empty.
  message.clear();
  if (otherBLOBs > 0)
    message = FormatString("%lld rows of %s stay in the archive: the hive holds other bytes under BLOB handles they "
                           "name (the server's log names each)",
                           otherBLOBs, definition->name);
  if (otherRows > 0)
    message += FormatString("%s%lld rows of %s stay in the archive: the hive holds other rows under their identifiers "
                            "(the server's log names each)",
                            message.empty() ? "" : "; ", otherRows, definition->name);
  return 0;
}

int DeleteHivedTagsOracle(HiveContainerExpander expand, std::string& message) {
  const int recorded = TableExists(kCopiedRows, "DeleteHivedTagsOracle");
  if (recorded < 0) return Refuse(message, "DeleteHivedTagsOracle:Unable to find the record of the rows copied");
  if (recorded == 0)
    return Refuse(message, "Nothing to delete: no copy of the hive's candidates is recorded (hive-search and "
                           "hive-clear forget it). Run hive-todb copy, or move, first");
  std::vector<std::string> documents;
  {
    // One more byte than a document name, for the terminator of the SQLT_STR define.
    char name[kDocumentNameSize + 1] = {};
    int status = PrepareOn(std::string("SELECT DISTINCT DOCUMENT FROM ") + kCopiedRows, kMain);
    if (status == ROWDB_SUCCESS) status = DefineOn(1, name, sizeof name, SQLT_STR, nullptr, nullptr, kMain);
    if (status == ROWDB_SUCCESS) status = ExecuteOn(0, ROWDB_DEFAULT, kMain);
    while (status == ROWDB_SUCCESS && (status = FetchOn(kMain)) == ROWDB_SUCCESS) documents.emplace_back(name);
    if (status != ROWDB_NO_DATA)
      return Fail(message, kMain, "DeleteHivedTagsOracle:Unable to read the record of the rows copied");
  }
  // What rows are found by and what containers hold must be known before anything is
  // deleted; making an index and expanding containers commit on their own.
  if (EnsureBLOBLookupIndexes(message, "DeleteHivedTagsOracle") != 0) return -1;
  // Containers are expanded only when a BLOB list exists, since only DeleteHivedBLOBsOracle reads
  // what they hold.
  if (HiveBLOBListExists() == 1 && ExpandUnlistedContainers(expand, "", "DeleteHivedTagsOracle", message) != 0)
    return -1;
  std::string left;
  for (const std::string& name : documents) {
    const DocumentDefinition* definition = HiveDocument(name.c_str());
    if (!TableHasBLOBField(definition)) {
      LogMessage(0, "DeleteHivedTagsOracle:%s takes no part in hives any more; its copied rows stay", name.c_str());
      continue;
    }
    const std::string table = OracleTableName(definition);
    // Still the row that was copied: every column as the candidate table holds it.
    std::string same;
    for (const FieldDefinition& field : definition->fields) {
      const std::string ours = table + "." + field.name, copy = std::string("h.") + field.name;
      // Example, field A: " AND (h.A = T.A OR (h.A IS NULL AND T.A IS NULL))". Two NULLs count as
      // equal.
      same += " AND (" + copy + " = " + ours + " OR (" + copy + " IS NULL AND " + ours + " IS NULL))";
    }
    const std::string copiedRows = std::string("SELECT ") + kRowIdColumnName + " FROM " + kCopiedRows +
                                   " WHERE DOCUMENT = :document";
    // A row is deleted only if its BLOB is nonzero, it is recorded as copied, and it is still
    // identical to its candidate copy. Run with ROWDB_DEFAULT, the deletion stays pending for
    // DeleteHivedBLOBsOracle to commit or roll back.
    const std::string sql = "DELETE FROM " + table + " WHERE COALESCE(BLOB, 0) <> 0 AND " + kRowIdColumnName + " IN (" +
                            copiedRows + ") AND EXISTS (SELECT 1 FROM " + CandidateTable(*definition) + " h WHERE h." +
                            kRowIdColumnName + " = " + table + "." + kRowIdColumnName + same + ")";
    // Counts the recorded rows that still exist within the same pending transaction, that is,
    // those the deletion left.
    const std::string stayed = std::string("SELECT COUNT(*) FROM ") + kCopiedRows + " c WHERE c.DOCUMENT = :document " +
                               "AND EXISTS (SELECT 1 FROM " + table + " q WHERE q." + kRowIdColumnName + " = c." +
                               kRowIdColumnName + ")";
    const int32_t nameLength = static_cast<int32_t>(std::strlen(definition->name));
    int64_t stayedCount = 0;
    int status = PrepareOn(sql, kMain);
    if (status == ROWDB_SUCCESS) status = BindOn(1, definition->name, nameLength, SQLT_CHR, nullptr, kMain);
    if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, kMain);
    if (StatementSucceeded(status)) status = PrepareOn(stayed, kMain);
    if (status == ROWDB_SUCCESS) status = BindOn(1, definition->name, nameLength, SQLT_CHR, nullptr, kMain);
    if (status == ROWDB_SUCCESS) status = DefineOn(1, &stayedCount, 8, SQLT_INT, nullptr, nullptr, kMain);
    if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, kMain);
    // The rollback undoes this document's deletion and those of the documents before it, since
    // none were committed.
    if (!StatementSucceeded(status)) {
      Fail(message, kMain, FormatString("DeleteHivedTagsOracle:Error executing delete statement for %s", definition->name));
      RollbackOn(kMain);
      return -1;
    }
    if (stayedCount > 0)
      left += FormatString("%s%lld of %s", left.empty() ? "" : ", ", static_cast<long long>(stayedCount),
                           definition->name);
  }
  message.clear();
  if (!left.empty())
    message = "Rows the hive holds that stay in the archive, as they changed since the copy or name no BLOB: " + left;
  return 0;
}

// Must follow DeleteHivedTagsOracle in the same transaction: the rows it deleted no longer keep
// BLOBs, and every exit here commits or rolls back its deletion too.
int DeleteHivedBLOBsOracle(std::string& message) {
  // Without a list no BLOB was copied: the rows' deletion is all there is.
  const int listed = HiveBLOBListExists();
  if (listed < 0) {
    RollbackOn(kMain);
    return Refuse(message, "DeleteHivedBLOBsOracle:Prepare failed");
  }
  if (listed == 0) {
    // With no list, only the pending row deletions are committed.
    if (CommitOn(kMain) == ROWDB_SUCCESS) return 0;
    Fail(message, kMain, "DeleteHivedBLOBsOracle:Error executing delete statement");
    RollbackOn(kMain);
    return -1;
  }
  // Only a BLOB whose copy is committed as the archive holds it may leave.
  const std::string leaving =
      std::string("SELECT BH FROM ") + kBLOBList + " WHERE COPIED = 1 AND CLASH = 0 AND KEPT = 0";
  const std::string keep =
      std::string("UPDATE ") + kBLOBList + " SET KEPT = 1 WHERE KEPT = 0 AND COPIED = 1 AND CLASH = 0 AND EXISTS ";
  // KEPT is first reset to 0 everywhere, so flags from an earlier run do not carry over.
  std::vector<std::string> statements{std::string("UPDATE ") + kBLOBList + " SET KEPT = 0"};
  // A row left in the archive keeps every BLOB it names, whichever field names it.
  for (int d = 0; d < GetNumDocuments(); ++d) {
    const DocumentDefinition* definition = GetDocumentByIndex(d);
    if (!IsValidTableName(definition->name) || BLOBFields(*definition).empty()) continue;
    // A document without a table has no row to keep a BLOB.
    if (const int hasTable = HasTable(*definition, "DeleteHivedBLOBsOracle", message); hasTable <= 0) {
      if (hasTable == 0) continue;
      RollbackOn(kMain);
      return -1;
    }
    const std::string table = OracleTableName(definition);
    // One statement per BLOB field: a copied, unclashed BLOB that a remaining row names is kept.
    // Rows deleted in this transaction no longer count.
    for (const FieldDefinition* field : BLOBFields(*definition))
      statements.push_back(keep + "(SELECT 1 FROM " + table + " q WHERE " + BLOBColumn(field->name, "q.") + " = " +
                           HandleValue(std::string(kBLOBList) + ".BH") + ")");
  }
  const std::string failure = "DeleteHivedBLOBsOracle:Error executing delete statement";
  for (const std::string& sql : statements)
    if (Run(sql, kMain, ROWDB_DEFAULT, message, failure) != 0) {
      RollbackOn(kMain);
      return -1;
    }
  // A container left in the archive keeps what it holds, at any depth.
  const std::string kept = std::string("SELECT COUNT(*) FROM ") + kBLOBList + " WHERE KEPT = 1";
  // Each pass keeps the BLOBs held by a container that is not leaving, and the leaving query
  // shrinks as KEPT grows. Example: a remaining row names container X, which holds Y; X is kept by
  // that row, then Y because X no longer leaves. The loop stops when the count is unchanged.
  long long count = Count(kept, kMain, message, failure);
  for (;;) {
    if (count < 0 || Run(keep + "(SELECT 1 FROM QQQ__BC c WHERE c.CB = " + kBLOBList + ".BH AND c.PB NOT IN (" +
                             leaving + "))",
                         kMain, ROWDB_DEFAULT, message, failure) != 0) {
      RollbackOn(kMain);
      return -1;
    }
    const long long before = count;
    count = Count(kept, kMain, message, failure);
    if (count == before) break;
  }
  // Deletes the BLOBs still leaving and commits, together with the pending row deletions.
  if (DeleteBLOBRows(leaving, ROWDB_COMMIT_ON_SUCCESS, "DeleteHivedBLOBsOracle:Prepare failed", failure.c_str()) != 0) {
    message = failure;
    RollbackOn(kMain);
    return -1;
  }
  return 0;
}
