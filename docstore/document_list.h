// The process-wide document list: the definitions and their row extensions at the same
// list positions, found by name without regard to case, and the archive's home
// directory in which the document store keeps its files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docstore/definition_records.h"

struct DocumentList {
  bool present = false;  // false until a list has been read, parsed or built
  std::vector<DocumentDefinition> documents;
  std::vector<DocumentExtension> extensions;  // one per document, same position
};

// The list itself, for the operations that change definitions. Pointers into it stay
// valid until the list is replaced or an entry is added or removed.
DocumentList& GetDocumentList();

// Replaces the whole list (the old one is freed).
void InstallDocumentList(DocumentList list);

// Empties the list and forgets the definitions stamp (exit clean-up and tests).
void ResetDocumentList();

// The archive's home directory, kept ending in '/'.
void SetArchiveHomeDir(const std::string& directory);
const std::string& GetArchiveHomeDir();
// The two directories other subsystems keep their files in: the import/export directory
// ("ImportExport/") and the failed-entries directory ("FailedEntries/") of the home
// directory.
std::string GetImportExportDir();
std::string GetFailedEntriesDir();

// The longest name of a file in the import/export directory, in bytes.
inline constexpr size_t kMaxImportExportName = 255;
// The path of the file a client names in the import/export directory: the name must be a
// plain file name (IsPlainFileName: not empty, without '/', '\', ".." or a control
// character; not "."), whole (no NUL inside it) and at most kMaxImportExportName bytes, so
// it can never name anything outside that directory, and not a name of a file being
// written (IsReplacementFileName). nullopt for any other name.
std::optional<std::string> ImportExportFilePath(std::string_view name);

// Look-ups; names are matched without regard to case.
int GetNumDocuments();
DocumentDefinition* GetDocumentByIndex(int position);
DocumentDefinition* FindDocument(const char* name);
int FindDocumentIndex(const char* name);
int GetDocumentAlDocNo(const char* name);

// The extension at the position of a definition that lies inside the list (a copy of
// a definition has none); nullptr when the list is empty.
DocumentExtension* GetDocumentExtension(const DocumentDefinition* definition);

// For a parent document: the child-name prefix of its first field flagged Child (the
// start of its child documents' names). "" for any other document, or when it has no
// extension or no such field.
std::string GetChildTableName(const DocumentDefinition* definition);

// The definition's data file path; nullptr for nullptr.
const char* GetDocumentDataFile(const DocumentDefinition* definition);

// Copies the name at a position into the buffer: the name's length; length + 1 with
// nothing copied when the buffer is too small; -1 for a bad position or buffer.
int GetDocumentName(int position, char* buffer, int bufferLength);
