/*
 * Exports every row of a document's table as CSV by selecting all of its defined fields on the
 * main connection and fetching rows one at a time into a single row buffer. Each row is turned
 * into a CSV record and appended to an in-memory string, which is written to a replacement file
 * whenever it reaches kWriteChunk bytes. The file is closed and committed only after the last row,
 * and the audit event follows. Every failure logs and returns -1.
 */
#include "rowstore/csv_export.h"

#include <vector>

#include "docstore/csv_form.h"
#include "docstore/row_hooks.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "rowstore/connection.h"
#include "rowstore/rows.h"

namespace {

constexpr int kExportAuditAction = 9;
// Records gather in memory up to this many bytes before they are written.
constexpr size_t kWriteChunk = 1 << 20;
constexpr const char* kOperation = "ExportOracleTableToCSV";

}  // namespace

// Field names are joined in definition order, unquoted: fields A and B of table T give "SELECT A,
// B FROM T". A null table leaves the statement ending in "FROM ".
std::string CreateSQLExportString(const DocumentDefinition& definition, const char* table) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < definition.fields.size(); ++i) {
    if (i) sql += ", ";
    sql += definition.fields[i].name;
  }
  return sql + " FROM " + (table ? table : "");
}

int ExportOracleTableToCSV(const DocumentDefinition* definition, const char* path, int headerFlag) {
  if (definition == nullptr || path == nullptr || definition->fields.empty()) {
    LogMessage(0, "ExportOracleTableToCSV:Missing document or file name");
    return -1;
  }
  // One buffer of rowSize bytes takes every fetched row. DefineRowFields binds the columns to it
  // from position 1, so each fetch overwrites the previous row.
  std::vector<uint8_t> row(static_cast<size_t>(definition->rowSize), 0);
  std::vector<int16_t> indicators;
  if (PrepareOn(CreateSQLExportString(*definition, OracleTableName(definition)), kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "ExportOracleTableToCSV:Unable to prepare select statement");
    return -1;
  }
  if (DefineRowFields(*definition, row.data(), 1, indicators, kOperation) != 0) return -1;
  int status = ExecuteOn(0, ROWDB_DEFAULT, kMain);
  if (status != ROWDB_SUCCESS) {
    ReportOracleError(status, "ExportOracleTableToCSV:Error during execution of search");
    return -1;
  }
  ReplacementFile file(path);
  if (!file.Create()) {
    LogMessage(1, "Cannot export document %s as cannot open csv file %s", definition->name, path);
    EndRowsOn(kMain);
    return -1;
  }
  std::string out;
  // Room for a full chunk plus one record's limit, so the record that carries the buffer past the
  // threshold still fits.
  out.reserve(kWriteChunk + CSVRecordLimit(*definition));
  if (headerFlag == 1) AppendCSVHeader(*definition, out);
  while ((status = FetchOn(kMain)) == ROWDB_SUCCESS) {
    FinishFetchedRow(*definition, row.data(), indicators, kOperation);
    int failedField = 0;
    // On failure, failedField is the index of the field that could not be converted. Its display
    // name is logged unless it is empty, in which case the field name is logged.
    if (!AppendCSVRecord(*definition, row.data(), out, &failedField)) {
      const FieldDefinition& field = definition->fields[static_cast<size_t>(failedField)];
      LogMessage(0, "Unable to export document %s as couldnt convert field %s", definition->name,
                 field.displayName[0] ? field.displayName : field.name);
      EndRowsOn(kMain);
      return -1;
    }
    // Flushing at the threshold keeps memory near one chunk plus one record, whatever the table's
    // size; the remainder goes out after the loop.
    if (out.size() >= kWriteChunk) {
      if (!file.Write(out.data(), out.size())) {
        LogMessage(1, "Cannot export document %s as cannot write csv file %s", definition->name, path);
        EndRowsOn(kMain);
        return -1;
      }
      out.clear();
    }
  }
  // The fetch loop ends normally only on ROWDB_NO_DATA; any other status means the rows could not
  // be read to the end.
  if (status != ROWDB_NO_DATA) {
    ReportOracleError(status, "ExportOracleTableToCSV:Error during execution of search");
    return -1;
  }
  // The last write can be empty, for example with no rows and no header. Commit is reached only
  // after the write and the close succeed, so the path is replaced only when all three succeed.
  if (!file.Write(out.data(), out.size()) || !file.Close() || !file.Commit()) {
    LogMessage(1, "Cannot export document %s as cannot write csv file %s", definition->name, path);
    return -1;
  }
  HookSendAuditServerMessage(kExportAuditAction, "ExportTable", definition->name, nullptr);
  return 0;
}
