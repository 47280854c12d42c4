#include "rowstore/moved_data_files.h"

#include <cstring>

#include "foundation/log.h"
#include "rowstore/connection.h"
#include "rowstore/schema.h"

namespace {

constexpr size_t kStampSize = 128;
constexpr const char* kTable = "QQQ__MOVED_DATA_FILES";
// The document name as every look-up compares it; the table is indexed by it.
constexpr const char* kDocumentKey = "UPPER(DOCNAME)";

// Runs a statement whose placeholders are the document name and, when given, the stamp.
int RunWithName(const char* sql, const char* documentName, const std::string* stamp, uint32_t mode,
                const char* operation);

}  // namespace

int EnsureMovedDataFilesTableExists() {
  const RowdbDialect& dialect = RowStoreDialect(kMain);
  const std::string ddl = "CREATE TABLE QQQ__MOVED_DATA_FILES(DOCNAME " + dialect.VarcharType(128) + ", STAMP " +
                          dialect.VarcharType(kStampSize) + ")";
  if (RunRowStoreStatement(MakeCreateIfMissingSQL(ddl), kMain, ROWDB_COMMIT_ON_SUCCESS,
                         "EnsureMovedDataFilesTableExists:Prepare failed",
                         "EnsureMovedDataFilesTableExists:Error executing statement") != 0)
    return -1;
  return EnsureRowStoreIndex(kMain, RowStoreIndexName(kTable, "DOCNAME"), kTable, kDocumentKey, false,
                           "EnsureMovedDataFilesTableExists", nullptr) < 0
             ? -1
             : 0;
}

namespace {

int RunWithName(const char* sql, const char* documentName, const std::string* stamp, uint32_t mode,
                const char* operation) {
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "%s:Prepare failed", operation);
    return -1;
  }
  int position = 1;
  if (stamp != nullptr &&
      BindOn(position++, stamp->c_str(), static_cast<int32_t>(stamp->size()), SQLT_CHR, nullptr, kMain) !=
          ROWDB_SUCCESS) {
    ReportOracleError(-1, "%s:Error during bind of stamp", operation);
    return -1;
  }
  if (BindOn(position, documentName, static_cast<int32_t>(std::strlen(documentName)), SQLT_CHR, nullptr, kMain) !=
      ROWDB_SUCCESS) {
    ReportOracleError(-1, "%s:Error during bind of document name", operation);
    return -1;
  }
  const int status = ExecuteOn(1, mode, kMain);
  if (status != ROWDB_SUCCESS && status != ROWDB_NO_DATA) {
    ReportOracleError(status, "%s:Error executing statement", operation);
    return -1;
  }
  return 0;
}

}  // namespace

int FindMovedDataFileRowStore(const char* documentName, std::string* stamp) {
  if (documentName == nullptr || stamp == nullptr) return -1;
  if (PrepareOn(std::string("SELECT STAMP FROM ") + kTable + " WHERE " + kDocumentKey + " = UPPER(:1)", kMain) !=
      ROWDB_SUCCESS) {
    ReportOracleError(-1, "FindMovedDataFileRowStore:Prepare failed");
    return -1;
  }
  char value[kStampSize + 1] = {};
  int16_t indicator = 0;
  if (DefineOn(1, value, sizeof value, SQLT_STR, &indicator, nullptr, kMain) != ROWDB_SUCCESS ||
      BindOn(1, documentName, static_cast<int32_t>(std::strlen(documentName)), SQLT_CHR, nullptr, kMain) !=
          ROWDB_SUCCESS) {
    ReportOracleError(-1, "FindMovedDataFileRowStore:Error during define or bind");
    return -1;
  }
  const int status = ExecuteOn(1, ROWDB_DEFAULT, kMain);
  if (status == ROWDB_NO_DATA) return 0;
  if (status != ROWDB_SUCCESS) {
    ReportOracleError(status, "FindMovedDataFileRowStore:Error executing statement");
    return -1;
  }
  *stamp = indicator == ROWDB_NULL_INDICATOR ? "" : value;
  return 1;
}

int RecordMovedDataFileRowStore(const char* documentName, const std::string& stamp) {
  if (documentName == nullptr || stamp.empty() || stamp.size() > kStampSize) return -1;
  return RunWithName("INSERT INTO QQQ__MOVED_DATA_FILES(STAMP, DOCNAME) VALUES(:1, :2)", documentName, &stamp,
                     ROWDB_DEFAULT, "RecordMovedDataFileRowStore");
}

int ForgetMovedDataFileRowStore(const char* documentName) {
  if (documentName == nullptr) return -1;
  const std::string sql = std::string("DELETE FROM ") + kTable + " WHERE " + kDocumentKey + " = UPPER(:1)";
  return RunWithName(sql.c_str(), documentName, nullptr, ROWDB_COMMIT_ON_SUCCESS, "ForgetMovedDataFileRowStore");
}
