#include "docstore/tables_ini.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "docstore/definition_check.h"
#include "docstore/definition_records.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "foundation/ini.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/strings.h"

namespace {

constexpr const char* kFieldTypeNames[] = {
    "Unknown", "Integer", "Int32",  "Int16", "Int8", "Byte",     "Word",  "DWord",
    "Floating_Point", "String", "Date", "Time", "BLOB", "Currency", "ASCII", "UTF8"};
static_assert(std::size(kFieldTypeNames) == kLastFieldType + 1);

// The document flags by their ini keys, in the order the writer gives them.
constexpr DocumentFlagKey kDocumentFlagKeys[] = {
    {"Hidden", DocFlagHidden},
    {"System", DocFlagSystem},
    {"VerifyWithDef", DocFlagVerifyWithDef},
    {"NoMuxleyOnAdd", DocFlagNoMuxleyOnAdd},
    {"AuditAdd", DocFlagAuditAdd},
    {"AuditDelete", DocFlagAuditDelete},
    {"AuditUpdate", DocFlagAuditUpdate},
    {"Parent", DocFlagParent},
    {"Child", DocFlagChild},  // followed by ParentID
    {"AutoCreateChild", DocFlagAutoCreateChild},
};

// A value as a strict decimal (a non-number reads as 0); fallback when missing.
int GetNumber(const IniIndex& ini, const std::string& section, const std::string& key, int fallback) {
  const std::string* value = ini.Get(section, key);
  return value ? ParseDecimal(value->c_str()) : fallback;
}

template <size_t N>
void CopyText(char (&target)[N], const std::string& text, size_t maxCharacters) {
  std::memset(target, 0, N);
  CopyStringBounded(target, text.c_str(), std::min(N, maxCharacters + 1));
}

// One [TABLE<t>] section into a definition and its extension; 0 or -1 (logged).
int ParseTableSection(const IniIndex& ini, int t, DocumentDefinition& d, DocumentExtension& e) {
  std::string section = FormatString("TABLE%d", t);
  if (!ini.HasSection(section)) {
    LogMessage(0, "Unable to find table %d", t);
    return -1;
  }
  int numFields = GetNumber(ini, section, "NumFields", 0);
  if (numFields <= 0) {
    LogMessage(0, "NumFields value in %s is not present or invalid", section.c_str());
    return -1;
  }
  const std::string* name = ini.Get(section, "Name");
  if (name == nullptr) {
    LogMessage(0, "Unable to get the name of table %d", t);
    return -1;
  }
  CopyText(d.name, *name, kDocumentNameSize - 1);
  if (const std::string* displayName = ini.Get(section, "DisplayName")) {
    CopyText(d.displayName, *displayName, kDocumentDisplayNameMax);
  }
  for (const auto& flag : kDocumentFlagKeys) {
    if (GetNumber(ini, section, flag.key, 0) != 0) d.flags |= flag.bit;
  }
  int parent = GetNumber(ini, section, "ParentID", 0);
  if (parent != 0) d.flags = WithParentTableIndex(d.flags, parent & 255);
  d.alDocNo = GetNumber(ini, section, "alDocNo", t);
  std::string dataFile = GetArchiveHomeDir() + d.name + ".dat";
  CopyText(d.dataFile, dataFile, kDataFileSize - 1);

  d.numFields = numFields;
  int32_t offset = 0;
  for (int n = 1; n <= numFields; ++n) {
    auto key = [n](const char* what) { return FormatString("Field%d%s", n, what); };
    auto required = [&](const char* what) -> const std::string* {
      const std::string* value = ini.Get(section, key(what));
      if (value == nullptr) {
        LogMessage(0, "Cannot find %s in %s", key(what).c_str(), section.c_str());
      }
      return value;
    };
    FieldDefinition f;
    FieldExtension x;
    const std::string* fieldName = required("Name");
    if (fieldName == nullptr) return -1;
    CopyText(f.name, *fieldName, kFieldNameSize - 1);
    if (const std::string* text = ini.Get(section, key("DisplayName"))) {
      CopyText(f.displayName, *text, kFieldDisplayNameSize - 1);
    }
    if (const std::string* text = ini.Get(section, key("Comment"))) {
      CopyText(f.comment, *text, kFieldCommentSize - 1);
    }
    const std::string* type = required("Type");
    if (type == nullptr) return -1;
    f.type = FieldTypeFromWord(type->c_str());
    if (f.type == FieldTypeUnknown) {
      LogMessage(0, "Unable to get field type for field %d in %s", n, section.c_str());
      return -1;
    }
    f.maxLen = GetNumber(ini, section, key("MaxLen"), 0);
    int rating = std::clamp(GetNumber(ini, section, key("SearchRating"), 0), 0, 15);
    f.flags |= static_cast<uint32_t>(rating) << kFieldFlagSearchRatingShift;
    static constexpr struct {
      const char* key;
      uint32_t bit;
    } kFieldFlagKeys[] = {
        {"Hidden", FieldFlagHidden}, {"System", FieldFlagSystem}, {"Required", FieldFlagRequired},
        {"Child", FieldFlagChild},   {"UseMinMax", FieldFlagUseMinMax},
    };
    for (const auto& flag : kFieldFlagKeys) {
      if (GetNumber(ini, section, key(flag.key), 0) != 0) f.flags |= flag.bit;
    }
    if (const std::string* prefix = ini.Get(section, key("Prefix"))) {
      CopyText(x.prefix, *prefix, 15);
    }
    if (f.flags & FieldFlagUseMinMax) {
      const std::string* low = required("Min");
      if (low == nullptr) return -1;
      const std::string* high = required("Max");
      if (high == nullptr) return -1;
      if (f.type == FieldTypeFloatingPoint) {
        x.minDouble = std::strtod(low->c_str(), nullptr);
        x.maxDouble = std::strtod(high->c_str(), nullptr);
      } else {
        x.minInt = ParseDecimal(low->c_str());
        x.maxInt = ParseDecimal(high->c_str());
      }
    }
    f.indexed = GetNumber(ini, section, key("Indexed"), 0);
    const std::string* size = required("Size");
    if (size == nullptr) return -1;
    f.size = ParseDecimal(size->c_str());
    if (f.size < 4 || f.size % 2 != 0) {
      LogMessage(0, "Size of field %d is %d, it must be a multiple of 2", n, f.size);
      return -1;
    }
    // No ini key gives the index key length: the whole field is the key.
    f.indexKeyLen = f.size;
    if (f.maxLen == 0 || f.maxLen >= f.size) {
      f.maxLen = f.type == FieldTypeUTF8 ? f.size / 4 - 1 : f.size - 1;
    }
    if (f.size > INT32_MAX - 4 - offset) {
      LogMessage(0, "Fields of %s are too large for a row", section.c_str());
      return -1;
    }
    f.offset = offset;
    offset += f.size;
    d.fields.push_back(f);
    e.fields.push_back(x);
  }
  d.rowSize = offset + 4;
  return 0;
}

// Line breaks in a free text would end its ini line early; they become blanks.
std::string OneLine(const char* text) {
  std::string line(text);
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return line;
}

class IniText {
 public:
  __attribute__((format(printf, 2, 3))) void Line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Append(format, args);
    va_end(args);
    text_ += "\r\n";
  }
  // Text without a line end.
  __attribute__((format(printf, 2, 3))) void Unended(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Append(format, args);
    va_end(args);
  }
  const std::string& Text() const { return text_; }

 private:
  void Append(const char* format, va_list args) { text_ += FormatStringV(format, args); }
  std::string text_;
};

std::string TablesIniText(const std::vector<StoredDocument>& stored) {
  IniText ini;
  ini.Line("[TABLES]");
  // This line gets its line end from the blank line that opens the first table.
  ini.Unended("NumTables=%zu", stored.size());
  for (size_t t = 0; t < stored.size(); ++t) {
    const DocumentDefinition& d = *stored[t].definition;
    const DocumentExtension& e = *stored[t].extension;
    uint32_t flags = stored[t].flags;
    ini.Line("%s", "");
    ini.Line("[TABLE%zu]", t + 1);
    ini.Line("name=\"%s\"", d.name);
    if (d.displayName[0] != '\0') ini.Line("displayName=\"%s\"", OneLine(d.displayName).c_str());
    ini.Line("alDocNo=%d", d.alDocNo);
    for (const auto& flag : kDocumentFlagKeys) {
      if ((flags & flag.bit) == 0) continue;
      ini.Line("%s=1", flag.key);
      if (flag.bit == DocFlagChild) ini.Line("ParentID=%d", GetParentTableIndex(flags));
    }
    ini.Line("NumFields=%d", d.numFields);
    for (size_t i = 0; i < d.fields.size(); ++i) {
      const FieldDefinition& f = d.fields[i];
      const FieldExtension& x = e.fields[i];
      size_t n = i + 1;
      ini.Line("Field%zuName=\"%s\"", n, f.name);
      if (f.displayName[0] != '\0') {
        ini.Line("Field%zuDisplayName=\"%s\"", n, OneLine(f.displayName).c_str());
      }
      ini.Line("Field%zuType=\"%s\"", n, FieldTypeName(f.type));
      if (IsTextFieldType(f.type)) ini.Line("Field%zuMaxLen=%d", n, f.maxLen);
      ini.Line("Field%zuSize=%d", n, f.size);
      ini.Line("Field%zuIndexed=%d", n, f.indexed);
      if (f.flags & FieldFlagHidden) ini.Line("Field%zuHidden=1", n);
      if (f.flags & FieldFlagSystem) ini.Line("Field%zuSystem=1", n);
      if (f.flags & FieldFlagRequired) ini.Line("Field%zuRequired=1", n);
      if (f.flags & FieldFlagChild) {
        ini.Line("Field%zuChild=1", n);
        ini.Line("Field%zuPrefix=\"%s\"", n, OneLine(x.prefix).c_str());
      }
      uint32_t rating = (f.flags & FieldFlagSearchRatingMask) >> kFieldFlagSearchRatingShift;
      if (rating != 0) ini.Line("Field%zuSearchRating=%u", n, rating);
      if (f.flags & FieldFlagUseMinMax) {
        ini.Line("Field%zuUseMinMax=1", n);
        if (f.type == FieldTypeFloatingPoint) {
          ini.Line("Field%zuMin=\"%.12G\"", n, x.minDouble);
          ini.Line("Field%zuMax=\"%.12G\"", n, x.maxDouble);
        } else {
          ini.Line("Field%zuMin=%d", n, x.minInt);
          ini.Line("Field%zuMax=%d", n, x.maxInt);
        }
      }
    }
    ini.Line("%s", "");
  }
  return ini.Text();
}

}  // namespace

std::span<const DocumentFlagKey> DocumentFlagKeys() { return kDocumentFlagKeys; }

const char* FieldTypeName(int32_t type) {
  if (type < 0 || type > kLastFieldType) return kFieldTypeNames[FieldTypeUnknown];
  return kFieldTypeNames[type];
}

int32_t FieldTypeFromWord(const char* word) {
  if (word == nullptr) return FieldTypeUnknown;
  // "INTEGER" is read as Int32: both store a full 32-bit value.
  if (strcasecmp(word, "INTEGER") == 0) return FieldTypeInt32;
  for (int32_t type = FieldTypeInt32; type <= kLastFieldType; ++type) {
    if (strcasecmp(word, kFieldTypeNames[type]) == 0) return type;
  }
  return FieldTypeUnknown;
}

int ParseTablesFile(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    LogMessage(0, "No filename passed to ParseTablesFile");
    return -1;
  }
  IniIndex ini;
  if (LoadIniFile(path, ini) != 0) {
    InstallDocumentList(DocumentList{});
    return 0;
  }
  int numTables = GetNumber(ini, "TABLES", "NumTables", 0);
  if (numTables <= 0) {
    InstallDocumentList(DocumentList{});
    return 0;
  }
  DocumentList list;
  for (int t = 1; t <= numTables; ++t) {
    DocumentDefinition d;
    DocumentExtension e;
    if (ParseTableSection(ini, t, d, e) != 0) return -1;
    list.documents.push_back(std::move(d));
    list.extensions.push_back(std::move(e));
  }
  std::string reason;
  if (CheckDocumentList(list, reason) != 0) {
    LogMessage(0, "Document definitions in %s refused: %s", path, reason.c_str());
    return -1;
  }
  list.present = true;
  InstallDocumentList(std::move(list));
  WriteDocumentFormatsToDisk(GetArchiveHomeDir());
  return 0;
}

int WriteTablesIni() {
  const DocumentList& list = GetDocumentList();
  if (!list.present) return -1;
  std::string path = GetArchiveHomeDir() + kTablesIniCopyName;
  if (!ReplaceFileContents(path, TablesIniText(StoredDocuments(list, false)))) {
    LogMessage(1, "Unable to create document definitions ini file %s", path.c_str());
    return -1;
  }
  return 0;
}
