#include "docstore/csv_import.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

// The result of a failed line n: the lines done before it.
int LinesDone(int n) { return n < 2 ? -1 : n - 1; }

// Reads one line of any length without its line end (and a CR before it). False at the
// end of the file with nothing read, or on a read error (then `failed` is set).
bool ReadLine(FILE* file, std::string& line, bool& failed) {
  line.clear();
  char* buffer = nullptr;
  size_t capacity = 0;
  errno = 0;
  const ssize_t length = getline(&buffer, &capacity, file);
  std::unique_ptr<char, decltype(&std::free)> owned(buffer, &std::free);
  if (length < 0) {
    failed = std::ferror(file) != 0;
    return false;
  }
  line.assign(buffer, static_cast<size_t>(length));
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

bool SplitCSVLine(std::string_view line, std::vector<std::string>& values) {
  values.clear();
  std::string value;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        value += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      values.push_back(std::move(value));
      value.clear();
    } else {
      value += c;
    }
  }
  values.push_back(std::move(value));
  return !quoted;
}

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
  if (row.size() < 4) {
    LogMessage(0, "Cannot allocate space for row buffer in ExportDocumentToCSV");
    return -1;
  }

  std::string line;
  std::vector<std::string> values;
  bool readFailed = false;
  bool headerSkipped = headerFlag == 0;
  int n = 0;
  while (ReadLine(file.get(), line, readFailed)) {
    ++n;
    if (line.empty()) continue;
    if (!headerSkipped) {
      headerSkipped = true;
      continue;
    }
    std::fill(row.begin(), row.end(), 0);
    if (!SplitCSVLine(line, values)) {
      LogMessage(0, "Error during getting of CSV value in file %s at line %d for import into %s", path, n, name);
      return LinesDone(n);
    }
    const size_t taken = std::min(values.size(), d->fields.size());
    for (size_t i = 0; i < taken; ++i) {
      const FieldDefinition& f = d->fields[i];
      const char* value = values[i].c_str();
      std::string report;
      int failed = 0;
      const bool valid = CheckFieldValue(d, extension, static_cast<int>(i), value, ValidateBlanksFail, report,
                                         failed) == 1;
      if (!valid || (value[0] != '\0' && SetFieldFromString(d, f.name, row.data(), value) != 0)) {
        LogMessage(0, "Unable to set field %s to value %s in import document at line %d of csv file %s", f.name,
                   value, n, path);
        return LinesDone(n);
      }
    }
    const int stored = StoreDocumentRow(d, row.data(), nullptr);
    if (stored < 0) {
      // The line that failed is named by its own number.
      LogMessage(0, "Unable to set values in document %s from line %d of %s", name, n, path);
      const std::string text = FormatString("Error during import into table %s from %s at line %d", name, path, n);
      HookSendAuditServerMessage(kImportAuditAction, "ImportTable", text.c_str(), nullptr);
      return stored == -2 ? -2 : LinesDone(n);
    }
  }
  if (readFailed) {
    LogMessage(1, "Error during reading of csv file %s at line %d for import into %s", path, n + 1, name);
    return n == 0 ? -1 : n;
  }
  const std::string text = FormatString("Imported into table %s from %s, %d line(s)", name, path, n - 1);
  HookSendAuditServerMessage(kImportAuditAction, "ImportTable", text.c_str(), nullptr);
  return 0;
}
