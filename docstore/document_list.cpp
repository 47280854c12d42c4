/*
 * Holds the process-wide document list and the archive home directory, and answers look-ups by
 * position, by name without regard to case, and by a definition's address. Definitions and
 * extensions sit in two vectors indexed alike, so a definition's extension is found from its
 * position in the documents vector. Every directory path is built from the home directory, which
 * SetArchiveHomeDir keeps ending in '/'.
 */
#include "docstore/document_list.h"

#include <strings.h>

#include <cstring>
#include <utility>

#include "docstore/definitions_file.h"
#include "foundation/files.h"
#include "foundation/replacefile.h"

namespace {

DocumentList gDocumentList;
std::string gHomeDir;

}  // namespace

DocumentList& GetDocumentList() { return gDocumentList; }

void InstallDocumentList(DocumentList list) { gDocumentList = std::move(list); }

void ResetDocumentList() {
  gDocumentList = DocumentList{};
  ForgetDefinitionsStamp();
}

void SetArchiveHomeDir(const std::string& directory) {
  gHomeDir = directory;
  // An empty directory stays empty, so derived paths such as "ImportExport/" are then relative to
  // the working directory.
  if (!gHomeDir.empty() && gHomeDir.back() != '/') gHomeDir += '/';
}

const std::string& GetArchiveHomeDir() { return gHomeDir; }

std::string GetImportExportDir() { return gHomeDir + "ImportExport/"; }

std::string GetFailedEntriesDir() { return gHomeDir + "FailedEntries/"; }

std::optional<std::string> ImportExportFilePath(std::string_view name) {
  // text.size() differs from strlen when the name holds a NUL: "a\0b" has size 3 but strlen 1, so
  // it is refused and cannot pass as "a".
  const std::string text(name);
  // The names of files being written are the server's own: no client file can be taken
  // for one left half-written, nor a half-written one be read.
  if (name.size() > kMaxImportExportName || text.size() != std::strlen(text.c_str()) || text == "." ||
      !IsPlainFileName(text.c_str()) || IsReplacementFileName(text))
    return std::nullopt;
  return GetImportExportDir() + text;
}

int GetNumDocuments() { return static_cast<int>(gDocumentList.documents.size()); }

DocumentDefinition* GetDocumentByIndex(int position) {
  if (position < 0 || position >= GetNumDocuments()) return nullptr;
  return &gDocumentList.documents[static_cast<size_t>(position)];
}

int FindDocumentIndex(const char* name) {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < gDocumentList.documents.size(); ++i) {
    // The first match wins. CreateDocument refuses a name that FindDocument already matches
    // without regard to case, so a list built through it holds at most one match.
    if (strcasecmp(gDocumentList.documents[i].name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

DocumentDefinition* FindDocument(const char* name) {
  return GetDocumentByIndex(FindDocumentIndex(name));
}

int GetDocumentAlDocNo(const char* name) {
  const DocumentDefinition* definition = FindDocument(name);
  return definition ? definition->alDocNo : -1;
}

DocumentExtension* GetDocumentExtension(const DocumentDefinition* definition) {
  auto& documents = gDocumentList.documents;
  if (definition == nullptr || documents.empty()) return nullptr;
  // Identity, not equality: compare addresses as integers so that a definition from
  // elsewhere is never mistaken for a list entry.
  auto at = reinterpret_cast<uintptr_t>(definition);
  auto first = reinterpret_cast<uintptr_t>(documents.data());
  auto end = reinterpret_cast<uintptr_t>(documents.data() + documents.size());
  // The remainder check refuses an address that falls inside the vector but not at the start of an
  // entry.
  if (at < first || at >= end || (at - first) % sizeof(DocumentDefinition) != 0) return nullptr;
  size_t position = (at - first) / sizeof(DocumentDefinition);
  if (position >= gDocumentList.extensions.size()) return nullptr;
  return &gDocumentList.extensions[position];
}

const char* GetDocumentDataFile(const DocumentDefinition* definition) {
  return definition ? definition->dataFile : nullptr;
}

int GetDocumentName(int position, char* buffer, int bufferLength) {
  const DocumentDefinition* definition = GetDocumentByIndex(position);
  if (definition == nullptr || buffer == nullptr || bufferLength < 1) return -1;
  size_t length = strnlen(definition->name, sizeof(definition->name));
  // Example: the name "Orders" (6 bytes) with bufferLength 6 returns 7 and leaves the buffer
  // empty; with bufferLength 7 it copies the name and returns 6.
  if (length >= static_cast<size_t>(bufferLength)) {
    buffer[0] = '\0';
    return static_cast<int>(length) + 1;
  }
  std::memcpy(buffer, definition->name, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

std::string GetChildTableName(const DocumentDefinition* definition) {
  if (definition == nullptr || !(definition->flags & DocFlagParent)) return "";
  const DocumentExtension* extension = GetDocumentExtension(definition);
  if (extension == nullptr) return "";
  // The loop stops at the shorter of the two field arrays, and only the first field flagged Child
  // is used.
  for (size_t i = 0; i < definition->fields.size() && i < extension->fields.size(); ++i) {
    if (definition->fields[i].flags & FieldFlagChild) {
      const char* prefix = extension->fields[i].prefix;
      // strnlen bounds the prefix to its array, so a prefix that fills the array without a NUL
      // still gives a bounded string.
      return std::string(prefix, strnlen(prefix, sizeof extension->fields[i].prefix));
    }
  }
  return "";
}
