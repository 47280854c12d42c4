#include "docstore/csv_import.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "docstore/csv_form.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "docstore/tag_validation.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/strings.h"

namespace {

constexpr int kImportAuditAction = 9;

// Checks a value against its field as a deposit would, then sets it. Dates and times may
// carry a time of day, which validation (of dates alone) does not know.
bool TakeValue(const DocumentDefinition* d, const DocumentExtension* extension, int i, std::string_view value,
               uint8_t* row) {
  const FieldDefinition& f = d->fields[static_cast<size_t>(i)];
  const bool dated = f.type == FieldTypeDate || f.type == FieldTypeTime;
  const std::string_view checked = dated ? value.substr(0, value.find(' ')) : value;
  std::string report;
  int failed = 0;
  bool valid;
  if (f.type == FieldTypeTime)
    valid = !checked.empty() || (f.flags & FieldFlagRequired) == 0;
  else
    valid = CheckFieldValue(d, extension, i, checked, ValidateBlanksFail, report, failed) == 1;
  return valid && (value.empty() || SetFieldFromCSVString(d, i, row, value) == 0);
}

void AuditImport(const std::string& text) {
  HookSendAuditServerMessage(kImportAuditAction, "ImportTable", text.c_str(), nullptr);
}

}  // namespace

int ImportDocumentFromCSV(const char* name, const char* path, int headerFlag) {
  if (name == nullptr || path == nullptr || path[0] == '\0') {
    LogMessage(0, "Missing document name or filename in Import Document From CSV");
    return -1;
  }
  const DocumentDefinition* d = FindDocument(name);
  const DocumentExtension* extension = GetDocumentExtension(d);
  if (d == nullptr || extension == nullptr) {
    LogMessage(0, "Unable to find document %s to import data into", name);
    return -1;
  }
  // A FIFO or device in the import directory would hold the server; only files are read.
  UniqueFileStream file = OpenRegularFileForReading(path);
  if (!file) {
    LogMessage(1, "Unable to open csv file %s for import", path);
    return -1;
  }
  std::vector<uint8_t> row(static_cast<size_t>(d->rowSize > 0 ? d->rowSize : 0));
  if (row.size() < 4 || d->fields.empty()) {
    LogMessage(0, "Cannot allocate space for row buffer in ExportDocumentToCSV");
    return -1;
  }
  if (BeginRowBatch() != 0) return -1;

  CSVRecordReader reader(file.get(), CSVRecordLimit(*d));
  PendingRows pending(*d);
  std::vector<std::string> values;
  bool headerSkipped = headerFlag == 0;
  int stored = 0;
  int lastLine = 0;  // of the last record taken
  for (;;) {
    const CSVRecordReader::Result result = reader.Next(values);
    if (result == CSVRecordReader::Result::End) break;
    const int line = reader.RecordLine();
    if (result == CSVRecordReader::Result::ReadError) {
      EndRowBatch(false);
      LogMessage(1, "Error during reading of csv file %s at line %d for import into %s", path, line, name);
      return -1;
    }
    if (result != CSVRecordReader::Result::Record) {
      EndRowBatch(false);
      LogMessage(0, "Error during getting of CSV value in file %s at line %d for import into %s%s", path, line, name,
                 result == CSVRecordReader::Result::TooLong ? " (the record is too long)" : "");
      return -1;
    }
    if (!headerSkipped) {
      headerSkipped = true;
      continue;
    }
    // A value without a field would be lost.
    if (values.size() > d->fields.size()) {
      EndRowBatch(false);
      LogMessage(0, "Line %d of csv file %s holds %zu values, but document %s has %zu fields", line, path,
                 values.size(), name, d->fields.size());
      return -1;
    }
    std::fill(row.begin(), row.end(), 0);
    for (size_t i = 0; i < values.size(); ++i) {
      // Every document imported can be exported: no text longer than an export writes.
      if (IsTextFieldType(d->fields[i].type) && values[i].size() > kMaxCSVFieldText) {
        EndRowBatch(false);
        LogMessage(0, "Unable to import field %s at line %d of csv file %s: its text of %zu bytes is longer than the "
                   "%zu a CSV export writes", d->fields[i].name, line, path, values[i].size(), kMaxCSVFieldText);
        return -1;
      }
      if (!TakeValue(d, extension, static_cast<int>(i), values[i], row.data())) {
        EndRowBatch(false);
        LogMessage(0, "Unable to set field %s to value %s in import document at line %d of csv file %s",
                   d->fields[i].name, values[i].c_str(), line, path);
        return -1;
      }
    }
    // Rows are stored many at a time: a row the row store refuses fails the record that
    // completed its group.
    if (pending.Add(row.data()) != 0) {
      EndRowBatch(false);
      LogMessage(0, "Unable to set values in document %s from line %d of %s", name, line, path);
      AuditImport(FormatString("Error during import into table %s from %s at line %d", name, path, line));
      return -1;
    }
    ++stored;
    lastLine = line;
  }
  if (pending.Flush() != 0 || EndRowBatch(true) != 0) {
    EndRowBatch(false);
    LogMessage(0, "Unable to set values in document %s from line %d of %s", name, lastLine, path);
    AuditImport(FormatString("Error during import into table %s from %s at line %d", name, path, lastLine));
    return -1;
  }
  AuditImport(FormatString("Imported into table %s from %s, %d line(s)", name, path, stored));
  return 0;
}
