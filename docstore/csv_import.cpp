/*
 * Imports a CSV file into a document within one row batch, so that either every record is stored
 * or none is. ImportDocumentFromCSV opens the file and reads records with CSVRecordReader.
 * TakeValue checks each value and sets it into a zeroed row image, and PendingRows stores the rows
 * in groups. Any failure ends the batch with EndRowBatch(false), logs the line, and leaves a
 * message for the importer in the reason. Failures of the row store and a finished import are also
 * sent as audit messages.
 */
#include "docstore/csv_import.h"

#include <algorithm>
#include <cerrno>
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

// The message of the first failure a validation report lists ("" when it lists none).
std::string ValidationMessage(const std::string& report) {
  // Skips the report's first line and returns what follows the first colon on its second line. For
  // example, "head\r\nAGE: below 0\r\n" gives " below 0", leading space kept. With no colon before
  // the next CR LF, the result is "".
  const size_t line = report.find("\r\n");
  if (line == std::string::npos) return "";
  const size_t colon = report.find(':', line + 2);
  const size_t end = report.find("\r\n", line + 2);
  if (colon == std::string::npos || colon > end) return "";
  return report.substr(colon + 1, end - colon - 1);
}

// Checks a value against its field as a deposit would, then sets it. Dates and times may
// carry a time of day, which validation (of dates alone) does not know. A value refused
// leaves what validation said of it in why ("" when only setting it failed).
bool TakeValue(const DocumentDefinition* d, const DocumentExtension* extension, int i, std::string_view value,
               uint8_t* row, std::string& why) {
  const FieldDefinition& f = d->fields[static_cast<size_t>(i)];
  const bool dated = f.type == FieldTypeDate || f.type == FieldTypeTime;
  // For a date or time, only the part before the first space is checked. The whole value, time of
  // day included, is what gets set.
  const std::string_view checked = dated ? value.substr(0, value.find(' ')) : value;
  std::string report;
  int failed = 0;
  bool valid;
  // A time field is only checked to be non-empty, and only when the field is required.
  if (f.type == FieldTypeTime)
    valid = !checked.empty() || (f.flags & FieldFlagRequired) == 0;
  else
    valid = CheckFieldValue(d, extension, i, checked, ValidateBlanksFail, report, failed) == 1;
  why = ValidationMessage(report);
  // An empty value that passed the check is not set, so the field keeps its zero bytes.
  return valid && (value.empty() || SetFieldFromCSVString(d, i, row, value) == 0);
}

void AuditImport(const std::string& text) {
  HookSendAuditServerMessage(kImportAuditAction, "ImportTable", text.c_str(), nullptr);
}

}  // namespace

int ImportDocumentFromCSV(const char* name, const char* path, int headerFlag, std::string* reason) {
  // The reason names the file as the importer named it, never the server's directories.
  std::string ignored;
  // why refers either to the caller's string or to a local one, so the code below can always
  // assign it.
  std::string& why = reason != nullptr ? *reason : ignored;
  why.clear();
  if (name == nullptr || path == nullptr || path[0] == '\0') {
    LogMessage(0, "Missing document name or filename in Import Document From CSV");
    why = "no document or no file was named";
    return -1;
  }
  // With no '/' in the path, rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept.
  const std::string fileName = std::string(path).substr(std::string(path).rfind('/') + 1);
  const DocumentDefinition* d = FindDocument(name);
  const DocumentExtension* extension = GetDocumentExtension(d);
  if (d == nullptr || extension == nullptr) {
    LogMessage(0, "Unable to find document %s to import data into", name);
    why = FormatString("no document %s", name);
    return -1;
  }
  // A FIFO or device in the import directory would hold the server; only files are read.
  UniqueFileStream file = OpenRegularFileForReading(path);
  if (!file) {
    const int error = errno;
    LogMessage(1, "Unable to open csv file %s for import", path);
    why = error == ENOENT ? FormatString("no file %s in the import/export directory", fileName.c_str())
          : error == EINVAL ? FormatString("%s is not a plain file", fileName.c_str())
                            : FormatString("%s cannot be opened: %s", fileName.c_str(), std::strerror(error));
    return -1;
  }
  // A rowSize of zero or less gives an empty buffer, which the check below refuses.
  std::vector<uint8_t> row(static_cast<size_t>(d->rowSize > 0 ? d->rowSize : 0));
  if (row.size() < 4 || d->fields.empty()) {
    LogMessage(0, "Cannot allocate space for row buffer in ExportDocumentToCSV");
    why = FormatString("document %s has no fields to take values", d->name);
    return -1;
  }
  // From here on, every return first ends the batch, passing false so the rows taken are
  // discarded.
  if (BeginRowBatch() != 0) {
    why = "the row store could not take rows";
    return -1;
  }

  CSVRecordReader reader(file.get(), CSVRecordLimit(*d));
  PendingRows pending(*d);
  std::vector<std::string> values;
  // Without a header, headerSkipped starts true, so the first record is imported.
  bool headerSkipped = headerFlag == 0;
  int stored = 0;
  int lastLine = 0;  // of the last record taken
  for (;;) {
    const CSVRecordReader::Result result = reader.Next(values);
    if (result == CSVRecordReader::Result::End) break;
    // Read after Next, so it names the line where the record just read began.
    const int line = reader.RecordLine();
    if (result == CSVRecordReader::Result::ReadError) {
      EndRowBatch(false);
      LogMessage(1, "Error during reading of csv file %s at line %d for import into %s", path, line, name);
      why = FormatString("line %d of %s cannot be read", line, fileName.c_str());
      return -1;
    }
    if (result != CSVRecordReader::Result::Record) {
      const bool tooLong = result == CSVRecordReader::Result::TooLong;
      EndRowBatch(false);
      LogMessage(0, "Error during getting of CSV value in file %s at line %d for import into %s%s", path, line, name,
                 tooLong ? " (the record is too long)" : "");
      why = FormatString("line %d: %s", line,
                         tooLong ? "the record is longer than a record of this document can be"
                                 : "a quote opened there is never closed");
      return -1;
    }
    // The header record is checked only by the reader (quotes, length); its values are dropped.
    if (!headerSkipped) {
      headerSkipped = true;
      continue;
    }
    // A value without a field would be lost.
    if (values.size() > d->fields.size()) {
      EndRowBatch(false);
      LogMessage(0, "Line %d of csv file %s holds %zu values, but document %s has %zu fields", line, path,
                 values.size(), name, d->fields.size());
      why = FormatString("line %d: %zu values, but document %s has %zu fields", line, values.size(), d->name,
                         d->fields.size());
      return -1;
    }
    // Zeroing the row first means a line with fewer values than fields is accepted: the fields
    // past the last value stay zero.
    std::fill(row.begin(), row.end(), 0);
    for (size_t i = 0; i < values.size(); ++i) {
      // Every document imported can be exported: no text longer than an export writes.
      if (IsTextFieldType(d->fields[i].type) && values[i].size() > kMaxCSVFieldText) {
        EndRowBatch(false);
        LogMessage(0, "Unable to import field %s at line %d of csv file %s: its text of %zu bytes is longer than the "
                   "%zu a CSV export writes", d->fields[i].name, line, path, values[i].size(), kMaxCSVFieldText);
        why = FormatString("line %d: the text of field %s (%zu bytes) is longer than the %zu a CSV export writes",
                           line, d->fields[i].name, values[i].size(), kMaxCSVFieldText);
        return -1;
      }
      std::string refusal;
      if (!TakeValue(d, extension, static_cast<int>(i), values[i], row.data(), refusal)) {
        EndRowBatch(false);
        LogMessage(0, "Unable to set field %s to value %s in import document at line %d of csv file %s",
                   d->fields[i].name, values[i].c_str(), line, path);
        why = FormatString("line %d: Unable to set field %s to value %s%s%s", line, d->fields[i].name,
                           values[i].c_str(), refusal.empty() ? "" : ": ", refusal.c_str());
        return -1;
      }
    }
    // Rows are stored many at a time: a row the row store refuses fails the record that
    // completed its group.
    if (pending.Add(row.data()) != 0) {
      EndRowBatch(false);
      LogMessage(0, "Unable to set values in document %s from line %d of %s", name, line, path);
      // The line named is that of the record that completed the group, which may not be the row
      // the store refused.
      why = FormatString("the row store refused the rows up to line %d", line);
      AuditImport(FormatString("Error during import into table %s from %s at line %d", name, path, line));
      return -1;
    }
    ++stored;
    lastLine = line;
  }
  // Stores the rows still pending and commits the batch. If either step fails, the batch is
  // discarded, and lastLine (0 when no record was taken) names the last record.
  if (pending.Flush() != 0 || EndRowBatch(true) != 0) {
    EndRowBatch(false);
    LogMessage(0, "Unable to set values in document %s from line %d of %s", name, lastLine, path);
    why = FormatString("the row store refused the rows up to line %d", lastLine);
    AuditImport(FormatString("Error during import into table %s from %s at line %d", name, path, lastLine));
    return -1;
  }
  // stored counts the records added, not the header.
  AuditImport(FormatString("Imported into table %s from %s, %d line(s)", name, path, stored));
  return 0;
}
