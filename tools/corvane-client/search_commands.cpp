// Commands for searches and rows: a search of a document by conditions written as text,
// its rows printed as a table or as CSV, paging through a kept search, and deleting and
// updating rows through it.
//
// A condition is FIELD OP VALUE: OP one of = != < <= > >= (blanks around it optional) or
// BEGINS, NOT BEGINS, CONTAINS, NOT CONTAINS (between blanks); the value is read as the
// field's type reads text (numbers, dates as dd/mm/yyyy, amounts with two decimals).
// Texts on the command line are UTF-8; String and ASCII fields hold Latin-1, so they are
// converted both ways.
#include "commands.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "docstore/definition_records.h"
#include "docstore/document_descriptor.h"
#include "docstore/field_values.h"
#include "docstore/search_criteria.h"
#include "foundation/byteorder.h"
#include "foundation/utf8.h"
#include "search_requests.h"

namespace {

// Rows fetched per request while printing a search.
constexpr int32_t kPageRows = 1000;
// Largest descriptor block of the document list the client takes.
constexpr uint32_t kMaxDocumentList = 64u << 20;

bool ParseInt(const std::string& text, int32_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool IsEightBitText(int32_t type) { return type == FieldTypeString || type == FieldTypeASCII; }

// The definition of the named document from the document list (3001 with -1), with its
// fields; false (said why) when it cannot be had.
bool FetchDocument(ZorbConnection& server, const std::string& name, DocumentDefinition& document) {
  SearchReply reply;
  if (search_requests_detail::Exchange(server, 3001, 0xFFFFFFFFu, {}, reply) != 0) return false;
  const uint32_t length = reply.second.length;
  if (!reply.Succeeded() || length % kDocumentDescriptorSize != 0 || length > kMaxDocumentList) {
    ZorbDisconnect(server);
    std::fprintf(stderr, "the document list was refused: reply %u %u\n", reply.second.MessageID, length);
    return false;
  }
  std::vector<uint8_t> descriptors(length);
  int32_t blockSize = 0;
  if (ZorbRecvBuffer(server, descriptors.data(), descriptors.size()) != 0 || ZorbRecvInt(server, blockSize) != 0 ||
      blockSize < 0 || static_cast<uint32_t>(blockSize) > kMaxDocumentList)
    return false;
  std::vector<uint8_t> block(static_cast<size_t>(blockSize));
  if (ZorbRecvBuffer(server, block.data(), block.size()) != 0) return false;
  ZorbDisconnect(server);
  for (size_t at = 0; at < descriptors.size(); at += kDocumentDescriptorSize) {
    ConstDocumentDescriptorBytes descriptor(descriptors.data() + at, kDocumentDescriptorSize);
    DocumentDefinition found;
    DocumentFromWire(descriptor, found);
    if (strcasecmp(found.name, name.c_str()) != 0) continue;
    const int32_t fieldsOffset = static_cast<int32_t>(GetU32LE(descriptor.data() + 136));
    const int64_t count = found.numFields;
    if (fieldsOffset < 0 || count < 1 ||
        static_cast<uint64_t>(fieldsOffset) + static_cast<uint64_t>(count) * kFieldDefinitionSize > block.size()) {
      std::fprintf(stderr, "the fields of %s did not come whole\n", name.c_str());
      return false;
    }
    found.fields.resize(static_cast<size_t>(count));
    for (size_t f = 0; f < found.fields.size(); ++f)
      DecodeFieldDefinition(std::span<const uint8_t, kFieldDefinitionSize>(
                                block.data() + fieldsOffset + f * kFieldDefinitionSize, kFieldDefinitionSize),
                            found.fields[f]);
    document = std::move(found);
    return true;
  }
  std::fprintf(stderr, "no document %s that this logon may read\n", name.c_str());
  return false;
}

// Sets a field of a row from command-line text; false (said why) when it does not read.
bool SetFieldText(const DocumentDefinition& document, int field, uint8_t* row, const std::string& text) {
  const FieldDefinition& definition = document.fields[static_cast<size_t>(field)];
  std::string value = text;
  if (IsEightBitText(definition.type) && !UTF8ToLatin1(text, &value)) value = text;
  if (definition.type == FieldTypeTime) {
    // Times have no text form: seconds since 1970.
    uint32_t seconds = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc() || end != value.data() + value.size()) {
      std::fprintf(stderr, "%s takes a time as seconds since 1970, not '%s'\n", definition.name, text.c_str());
      return false;
    }
    PutU32LE(row + definition.offset, seconds);
    return true;
  }
  if (SetFieldFromString(&document, definition.name, row, value.c_str()) != 0) {
    std::fprintf(stderr, "'%s' is no value for %s\n", text.c_str(), definition.name);
    return false;
  }
  return true;
}

// "FIELD OP VALUE" as a condition; false (said why) when it does not read.
bool ParseCondition(const DocumentDefinition& document, const std::string& text, SearchCondition& condition) {
  size_t at = 0;
  while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_')) ++at;
  const std::string name = text.substr(0, at);
  const int field = GetFieldIndex(&document, name.c_str());
  if (field < 0) {
    std::fprintf(stderr, "%s has no field '%s' (in '%s')\n", document.name, name.c_str(), text.c_str());
    return false;
  }
  while (at < text.size() && text[at] == ' ') ++at;
  static constexpr struct {
    const char* text;
    int32_t op;
    bool word;
  } kOperators[] = {{"!=", SearchNotEqual, false},     {"<=", SearchLessEqual, false},
                    {">=", SearchGreaterEqual, false}, {"=", SearchEqual, false},
                    {"<", SearchLess, false},          {">", SearchGreater, false},
                    {"NOT BEGINS", SearchNotBegins, true}, {"NOT CONTAINS", SearchNotContains, true},
                    {"BEGINS", SearchBegins, true},    {"CONTAINS", SearchContains, true}};
  const std::string_view rest = std::string_view(text).substr(at);
  for (const auto& candidate : kOperators) {
    const size_t length = std::strlen(candidate.text);
    if (rest.size() < length || strncasecmp(rest.data(), candidate.text, length) != 0) continue;
    if (candidate.word && (at == name.size() || (rest.size() > length && rest[length] != ' '))) continue;
    std::string value(rest.substr(length));
    value.erase(0, std::min(value.find_first_not_of(' '), value.size()));
    std::vector<uint8_t> row(static_cast<size_t>(document.rowSize), 0);
    if (!SetFieldText(document, field, row.data(), value)) return false;
    const FieldDefinition& definition = document.fields[static_cast<size_t>(field)];
    condition.field = field;
    condition.op = candidate.op;
    condition.value.assign(row.begin() + definition.offset, row.begin() + definition.offset + definition.size);
    return true;
  }
  std::fprintf(stderr, "no operator in '%s' (= != < <= > >= BEGINS, NOT BEGINS, CONTAINS, NOT CONTAINS)\n",
               text.c_str());
  return false;
}

// A field of a row as text for a person (UTF-8).
std::string FieldText(const DocumentDefinition& document, int field, const uint8_t* row, bool csv) {
  char buffer[1024] = {};
  const int got = csv ? GetFieldAsStringForCSV(&document, field, row, buffer, sizeof buffer)
                      : GetFieldAsString(&document, field, row, buffer, sizeof buffer);
  if (got < 0) return "?";
  const FieldDefinition& definition = document.fields[static_cast<size_t>(field)];
  return IsEightBitText(definition.type) ? Latin1ToUTF8(buffer) : std::string(buffer);
}

std::string CSVText(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Prints rows (result rows first, first + 1, ...) as an aligned table or as CSV lines.
void PrintRows(const DocumentDefinition& document, const std::vector<uint8_t>& rows, int32_t first, bool csv,
               bool header) {
  const size_t rowSize = static_cast<size_t>(document.rowSize);
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> names{"#", "ROWID"};
  for (const FieldDefinition& field : document.fields) names.push_back(field.name);
  if (header) lines.push_back(names);
  for (size_t at = 0; at + rowSize <= rows.size(); at += rowSize, ++first) {
    const uint8_t* row = rows.data() + at;
    std::vector<std::string> line{std::to_string(first), std::to_string(GetU32LE(row + rowSize - 4))};
    for (size_t f = 0; f < document.fields.size(); ++f) {
      std::string text = FieldText(document, static_cast<int>(f), row, csv);
      if (csv && IsTextFieldType(document.fields[f].type)) text = CSVText(text);
      line.push_back(text);
    }
    lines.push_back(std::move(line));
  }
  if (csv) {
    for (size_t l = 0; l < lines.size(); ++l) {
      std::string out;
      for (size_t c = 1; c < lines[l].size(); ++c) {
        if (c > 1) out += ',';
        out += header && l == 0 ? CSVText(lines[l][c]) : lines[l][c];
      }
      std::printf("%s\n", out.c_str());
    }
    return;
  }
  std::vector<size_t> widths(names.size(), 0);
  auto width = [](const std::string& text) {  // characters, not bytes
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  for (const auto& line : lines)
    for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], width(line[c]));
  for (const auto& line : lines) {
    std::string out;
    for (size_t c = 0; c < line.size(); ++c) {
      if (c) out += " | ";
      out += line[c] + std::string(c + 1 < line.size() ? widths[c] - width(line[c]) : 0, ' ');
    }
    std::printf("%s\n", out.c_str());
  }
}

// Prints rows first..last of a search, a page at a time. False when a page failed.
bool PrintSearchRows(ZorbConnection& server, const DocumentDefinition& document, int32_t handle, int32_t first,
                     int32_t last, bool csv) {
  bool header = true;
  for (int32_t page = first; page <= last; page += kPageRows) {
    SearchReply reply;
    const int32_t pageLast = std::min(last, page + kPageRows - 1);
    if (ClientGetSearchRows(server, handle, page, pageLast, reply) != 0 || !reply.Succeeded()) {
      std::fprintf(stderr, "rows %d to %d: reply %u %d\n", page, pageLast, reply.second.MessageID, reply.Value());
      return false;
    }
    PrintRows(document, reply.rows, page, csv, header);
    header = false;
  }
  return true;
}

bool ParseRange(const std::string& text, int32_t& first, int32_t& last) {
  const size_t colon = text.find(':');
  return colon != std::string::npos && ParseInt(text.substr(0, colon), first) &&
         ParseInt(text.substr(colon + 1), last);
}

int PrintResult(const char* what, const SearchReply& reply) {
  std::printf("%s: reply %u, result %d\n", what, reply.second.MessageID, reply.Value());
  return reply.Succeeded() && reply.Value() >= 0 ? ClientExitOk : ClientExitFailed;
}

int ParseHandle(const std::string& text, int32_t& handle) { return ParseInt(text, handle) && handle > 0; }

}  // namespace

int RunSearch(ZorbConnection& server, const std::vector<std::string>& arguments) {
  bool csv = false, keep = false, forUpdate = false, ranged = false;
  int32_t first = 0, last = -1;
  std::vector<std::string> words;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--csv") {
      csv = true;
    } else if (argument == "--keep") {
      keep = true;
    } else if (argument == "--update") {
      forUpdate = keep = true;
    } else if (argument == "--range") {
      if (++i == arguments.size() || !ParseRange(arguments[i], first, last)) return ClientExitUsage;
      ranged = true;
    } else {
      words.push_back(argument);
    }
  }
  if (words.empty()) return ClientExitUsage;
  DocumentDefinition document;
  if (!FetchDocument(server, words[0], document)) return ClientExitFailed;
  std::vector<SearchCondition> conditions;
  for (size_t i = 1; i < words.size(); ++i) {
    SearchCondition condition;
    if (!ParseCondition(document, words[i], condition)) return ClientExitUsage;
    conditions.push_back(std::move(condition));
  }
  SearchReply made;
  const std::vector<uint8_t> criteria = EncodeSearchCriteria(document, conditions);
  if (ClientCreateSearch(server, forUpdate ? 3064 : 3065, document.name, criteria, document.rowSize, made) != 0)
    return ClientExitFailed;
  if (!made.Succeeded() || made.Value() == 0) {
    std::printf("search refused: reply %u %d\n", made.second.MessageID, made.Value());
    return ClientExitFailed;
  }
  const int32_t handle = made.Value();
  int32_t count = made.count;
  if (forUpdate) {
    SearchReply counted;
    if (ClientSearchRequest(server, 3004, handle, counted) != 0 || !counted.Succeeded()) return ClientExitFailed;
    count = counted.Value();
  }
  if (keep)
    std::printf("search handle %d, %d rows\n", handle, count);
  else if (!csv)
    std::printf("%d rows\n", count);
  if (!ranged) last = count - 1;
  const bool printed = count == 0 || PrintSearchRows(server, document, handle, std::max(first, 0),
                                                     std::min(last, count - 1), csv);
  if (!keep) {
    SearchReply ended;
    ClientSearchRequest(server, 3003, handle, ended);
  }
  return printed ? ClientExitOk : ClientExitFailed;
}

int RunSearchRows(ZorbConnection& server, const std::vector<std::string>& arguments) {
  int32_t handle = 0, first = 0, last = 0;
  const bool csv = arguments.size() == 5 && arguments[4] == "--csv";
  if (arguments.size() < 4 || (arguments.size() == 5 && !csv) || !ParseHandle(arguments[1], handle) ||
      !ParseInt(arguments[2], first) || !ParseInt(arguments[3], last))
    return ClientExitUsage;
  DocumentDefinition document;
  if (!FetchDocument(server, arguments[0], document)) return ClientExitFailed;
  SearchReply reply;
  if (ClientGetSearchRows(server, handle, first, last, reply) != 0 || !reply.Succeeded()) {
    std::printf("rows refused: reply %u %d\n", reply.second.MessageID, reply.Value());
    return ClientExitFailed;
  }
  PrintRows(document, reply.rows, std::max(first, 0), csv, true);
  return ClientExitOk;
}

int RunSearchCount(ZorbConnection& server, const std::vector<std::string>& arguments) {
  int32_t handle = 0;
  if (arguments.size() != 1 || !ParseHandle(arguments[0], handle)) return ClientExitUsage;
  SearchReply reply;
  if (ClientSearchRequest(server, 3004, handle, reply) != 0) return ClientExitFailed;
  return PrintResult("count", reply);
}

int RunEndSearch(ZorbConnection& server, const std::vector<std::string>& arguments) {
  int32_t handle = 0;
  if (arguments.size() != 1 || !ParseHandle(arguments[0], handle)) return ClientExitUsage;
  SearchReply reply;
  if (ClientSearchRequest(server, 3003, handle, reply) != 0) return ClientExitFailed;
  return PrintResult("endsearch", reply);
}

int RunDeleteSearchRow(ZorbConnection& server, const std::vector<std::string>& arguments) {
  int32_t handle = 0, index = 0;
  if (arguments.size() != 2 || !ParseHandle(arguments[0], handle) || !ParseInt(arguments[1], index))
    return ClientExitUsage;
  SearchReply reply;
  if (ClientDeleteSearchRow(server, handle, index, reply) != 0) return ClientExitFailed;
  return PrintResult("deleterow", reply);
}

int RunRemoveRow(ZorbConnection& server, const std::vector<std::string>& arguments) {
  int32_t position = 0;
  if (arguments.size() != 2 || !ParseInt(arguments[1], position)) return ClientExitUsage;
  SearchReply reply;
  if (ClientDeleteRow(server, arguments[0], position, reply) != 0) return ClientExitFailed;
  return PrintResult("removerow", reply);
}

int RunUpdateRow(ZorbConnection& server, const std::vector<std::string>& arguments) {
  int32_t handle = 0, index = 0;
  if (arguments.size() < 4 || !ParseHandle(arguments[1], handle) || !ParseInt(arguments[2], index))
    return ClientExitUsage;
  DocumentDefinition document;
  if (!FetchDocument(server, arguments[0], document)) return ClientExitFailed;
  SearchReply fetched;
  if (ClientGetSearchRows(server, handle, index, index, fetched) != 0 || !fetched.Succeeded() ||
      fetched.rows.size() != static_cast<size_t>(document.rowSize)) {
    std::printf("row %d of search %d not found: reply %u %d\n", index, handle, fetched.second.MessageID,
                fetched.Value());
    return ClientExitFailed;
  }
  std::vector<uint8_t> row = fetched.rows;
  for (size_t i = 3; i < arguments.size(); ++i) {
    const size_t equals = arguments[i].find('=');
    const int field = equals == std::string::npos ? -1 : GetFieldIndex(&document, arguments[i].substr(0, equals).c_str());
    if (field < 0) {
      std::fprintf(stderr, "'%s' is not FIELD=VALUE of %s\n", arguments[i].c_str(), document.name);
      return ClientExitUsage;
    }
    const FieldDefinition& definition = document.fields[static_cast<size_t>(field)];
    std::fill_n(row.begin() + definition.offset, definition.size, 0);
    if (!SetFieldText(document, field, row.data(), arguments[i].substr(equals + 1))) return ClientExitUsage;
  }
  SearchReply reply;
  if (ClientUpdateRow(server, document.name, row, reply) != 0) return ClientExitFailed;
  return PrintResult("updaterow", reply);
}
