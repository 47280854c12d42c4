/*
 * Builds the XML text that describes a change to an audited row and writes it to a new temporary
 * file whose path goes back to the caller. The three public builders all pass through
 * WriteAuditInfoFile. It checks that the document is audited and takes the local time. It then
 * adds the ACTION, TABLE and TIME elements, an OLD part and, when there is a new row, a NEW part,
 * each made of one AuditFieldLine per field, and gives the text to WriteAuditTempFile.
 * CreateSearchRowAuditInfoFile first finds the search's document and, when no old row is given,
 * fetches the result row into a local buffer. The field lines, time text, BLOB lookup and
 * temporary-file writer are also used by the audit records to build their own texts.
 */
#include "deposit/auditinfofile.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "deposit/auditrecords.h"
#include "deposit/auditxml.h"
#include "docstore/builtin_tables.h"
#include "docstore/field_values.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/tempfile.h"

namespace {

// Buffer size for the text of non-text fields. A value whose text needs this many bytes or more is
// left out, so its element is written empty.
constexpr size_t kFieldTextSize = 1024;

// Reads a text field in place. The view stops at the first NUL or after field.size bytes,
// whichever comes first, so a field filled to its last byte is still bounded. For example, size 8
// holding "ABC\0" gives "ABC".
std::string_view FieldText(const FieldDefinition& field, const uint8_t* row) {
  const char* text = reinterpret_cast<const char*>(row + field.offset);
  return std::string_view(text, strnlen(text, static_cast<size_t>(field.size)));
}

// Wraps one row's field lines in an opening and closing element, each on its own line, for example
// "<OLD>\n...</OLD>\n".
void AppendRowPart(std::string& out, const std::string& name, const DocumentDefinition& definition,
                   const uint8_t* row) {
  out += "<" + name + ">\n";
  AppendAuditFieldLines(out, definition, row);
  out += "</" + name + ">\n";
}

// writer only names the caller in log lines. A missing definition, a missing old row or an
// unaudited document returns none without a log line. The blob is set only after the file is
// written, so a failed write leaves *blob unchanged; the new row is read when given, otherwise the
// old row.
std::optional<std::string> WriteAuditInfoFile(const char* writer, int action, const DocumentDefinition* definition,
                                              const uint8_t* oldRow, const uint8_t* newRow, uint32_t* blob) {
  if (definition == nullptr || oldRow == nullptr || !DocumentIsAudited(*definition)) return std::nullopt;
  const std::optional<std::string> time = AuditTimeText();
  if (!time) {
    LogMessage(1, "%s:Error getting time", writer);
    return std::nullopt;
  }
  std::string text = "<AUDIT>\n<ACTION>";
  text += GetAuditActionName(action);
  text += "</ACTION>\n";
  AppendAuditXMLElement(text, "TABLE", definition->name, AuditMarkup::Numeric);
  text += '\n';
  AppendAuditXMLElement(text, "TIME", *time, AuditMarkup::Numeric);
  text += '\n';
  AppendRowPart(text, "OLD", *definition, oldRow);
  if (newRow != nullptr) AppendRowPart(text, "NEW", *definition, newRow);
  text += "</AUDIT>\n";
  std::optional<std::string> path = WriteAuditTempFile(writer, text);
  if (path && blob != nullptr) *blob = AuditRowBLOB(*definition, newRow != nullptr ? newRow : oldRow);
  return path;
}

}  // namespace

// At least one of the three audit flags must be set, and the name must differ from the audit
// document's. The comparison ignores case and stops at the size of the name array, so it never
// reads past it.
bool DocumentIsAudited(const DocumentDefinition& definition) {
  return (definition.flags & (DocFlagAuditAdd | DocFlagAuditDelete | DocFlagAuditUpdate)) != 0 &&
         strncasecmp(definition.name, kAuditDocument, sizeof definition.name) != 0;
}

std::optional<std::string> CreateAuditInfoFile(int action, const DocumentDefinition* definition,
                                               const uint8_t* oldRow, const uint8_t* newRow, uint32_t* blob) {
  return WriteAuditInfoFile("CreateAuditInfoFile", action, definition, oldRow, newRow, blob);
}

std::optional<std::string> ICreateAuditInfoFile(int action, const DocumentDefinition* definition,
                                                const uint8_t* oldRow, const uint8_t* newRow, uint32_t* blob) {
  return WriteAuditInfoFile("ICreateAuditInfoFile", action, definition, oldRow, newRow, blob);
}

// The found buffer is sized to the search's row size and lives until WriteAuditInfoFile returns,
// so the old row pointer stays valid for the whole write.
std::optional<std::string> CreateSearchRowAuditInfoFile(int action, const SearchResults* search, int32_t index,
                                                        const uint8_t* oldRow, const uint8_t* newRow, uint32_t* blob) {
  if (search == nullptr) return std::nullopt;
  const DocumentDefinition* definition = SearchDocument(search, "CreateAuditInfoFile");
  if (definition == nullptr) return std::nullopt;
  std::vector<uint8_t> found;
  if (oldRow == nullptr) {
    found.resize(static_cast<size_t>(search->rowSize));
    if (!GetSearchRow(search, index, found.data())) return std::nullopt;
    oldRow = found.data();
  }
  return WriteAuditInfoFile("CreateAuditInfoFile", action, definition, oldRow, newRow, blob);
}

// Text fields are read straight from the row. UTF8 fields are passed on as UTF-8 and other text
// types as 8-bit bytes. Every other type is turned into text by GetFieldAsString in a fixed
// buffer. For example, a text field NAME holding "A&B" gives "<NAME>A&B</NAME>\n" with the &
// escaped.
std::string AuditFieldLine(const DocumentDefinition& definition, size_t index, const uint8_t* row) {
  const FieldDefinition& field = definition.fields[index];
  std::string line = "<";
  line += field.name;
  line += '>';
  if (IsTextFieldType(field.type)) {
    // Written whole, however long, from the row itself; only UTF8 fields hold UTF-8.
    const AuditTextBytes bytes = field.type == FieldTypeUTF8 ? AuditTextBytes::UTF8 : AuditTextBytes::EightBit;
    AppendAuditXMLText(line, FieldText(field, row), AuditMarkup::Numeric, bytes);
  } else {
    char value[kFieldTextSize];
    const int length = GetFieldAsString(&definition, static_cast<int>(index), row, value, sizeof value);
    // A negative length, or one that fills the whole buffer, counts as no value: the opening and
    // closing tags are still written, with nothing between them.
    if (length >= 0 && static_cast<size_t>(length) < sizeof value)
      AppendAuditXMLText(line, value, AuditMarkup::Numeric);
  }
  line += "</";
  line += field.name;
  line += ">\n";
  return line;
}

void AppendAuditFieldLines(std::string& out, const DocumentDefinition& definition, const uint8_t* row) {
  for (size_t i = 0; i < definition.fields.size(); ++i) out += AuditFieldLine(definition, i, row);
}

// The first field that has type BLOB, at least 4 bytes and the name BLOB in any case wins, and its
// first 4 bytes are read little-endian. A result of 0 therefore also covers a document without
// such a field.
uint32_t AuditRowBLOB(const DocumentDefinition& definition, const uint8_t* row) {
  for (const FieldDefinition& field : definition.fields)
    if (field.type == FieldTypeBLOB && field.size >= 4 && strcasecmp(field.name, "BLOB") == 0)
      return GetU32LE(row + field.offset);
  return 0;
}

// localtime_r fills the local struct rather than a shared static one. If either localtime_r or
// strftime fails, the result is none; the 19 characters of the format fit easily in 64 bytes.
std::optional<std::string> AuditTimeText() {
  const time_t now = time(nullptr);
  std::tm local{};
  char text[64];
  if (localtime_r(&now, &local) == nullptr || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0)
    return std::nullopt;
  return std::string(text);
}

// The file is opened without O_CREAT, so it must already exist at the name MakeTempFileName
// returned. O_NOFOLLOW refuses a symbolic link at that name, and O_TRUNC empties whatever the file
// held.
std::optional<std::string> WriteAuditTempFile(const char* writer, const std::string& text) {
  std::optional<std::string> path = MakeTempFileName();
  if (!path) {
    LogMessage(1, "%s:Unable to get temporary file name", writer);
    return std::nullopt;
  }
  UniqueFd file(open(path->c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (!file.Valid() || !WriteAllToFd(file.Get(), text.data(), text.size())) {
    // errno is saved across unlink so that the log line reports the open or write error, not the
    // result of the unlink.
    const int error = errno;
    unlink(path->c_str());
    errno = error;
    LogMessage(1, "%s:Unable to open temporary file", writer);
    return std::nullopt;
  }
  return path;
}
