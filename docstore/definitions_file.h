// The binary definitions file _TABLES.DAT: the authoritative copy of the document list,
// read at start-up and again whenever another process replaced it, and written after
// every change of a definition together with its ini copy, a notice to the tag server
// and the row-store schema match.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "docstore/document_list.h"

inline constexpr const char* kDefinitionsFileName = "_TABLES.DAT";
inline constexpr int32_t kDefinitionsFileVersion = 3;

// Replaces the document list from _TABLES.DAT in the home directory: 0, or -1 (logged)
// with the list left as it was. Versions 1, 2 and 3 are read; every definition must
// pass the definition check.
int ReadDocumentFormatsFromDisk();

// 0 when the file is the one last read or written (same inode, size and modification
// time to the nanosecond); otherwise ReadDocumentFormatsFromDisk's result. A schema match
// that failed is run again here (its failure is logged; the result stays the reload's).
int ReloadDocumentFormatsIfChanged();

// Forgets the stamp, so the next reload reads the file whatever it holds.
void ForgetDefinitionsStamp();

// Writes the documents that have fields to _TABLES.DAT in the directory (a new file
// renamed over the old one), _tables.ini in the home directory, then tells the tag
// server and makes the row-store tables match. 0 (also when the match left documents
// without a table: each is named in the log, and the change of any other document
// stands); -1 when nothing was written (no list, a list that fails the definition check,
// a new file that cannot be put in place); kDefinitionsWrittenFollowerFailed when the new
// file is in place but a follower failed (a failed schema match is then run again by the
// next reload and at the next start).
int WriteDocumentFormatsToDisk(const std::string& directory);
inline constexpr int kDefinitionsWrittenFollowerFailed = -3;

// Whether a write result says _TABLES.DAT now holds the list: 0, or written with a
// follower failed. What the caller keeps beside the definitions (the rights of
// _PERMS.DAT) must then follow them.
bool DefinitionsFileReplaced(int writeResult);

// Writes the definitions after a change of the list in memory (WriteDocumentFormatsToDisk
// with the home directory). When _TABLES.DAT was not replaced the list goes back to
// `before`, the list as it was before the change, so the change is all or nothing and
// memory never parts from the file. The write's result.
int WriteDefinitionChange(DocumentList before);

// -2 without a document list, else WriteDocumentFormatsToDisk(directory).
int WriteDocumentFormatsToDir(const std::string& directory);

// The start-time load: _TABLES.DAT from the home directory when it exists (a file that
// cannot be read fails the start and is never replaced from the ini), otherwise the
// ini file at tablesIniPath (ParseTablesFile). 0 or -1.
int LoadDocumentFormatsAtStart(const std::string& tablesIniPath);

// A document as the definitions files store it. Documents without fields are not
// stored, so the ones after them move up; `flags` carries the parent position of a
// child renumbered to match (a child whose parent is not stored loses the link, which
// is logged when `report` is set).
struct StoredDocument {
  const DocumentDefinition* definition;
  const DocumentExtension* extension;
  uint32_t flags;
};
std::vector<StoredDocument> StoredDocuments(const DocumentList& list, bool report);

// Followers of every definitions write, registered at start by the subsystems that
// own them. Each returns 0 on success and non-zero after logging its failure; an
// unregistered follower is skipped. The tag-server notice runs first; the schema match
// runs even when the notice failed, so the file and the row-store tables never drift.
// The schema match may also answer kDocumentTablesNotMade: every table matches its
// definition but for documents whose tables the row store would not make, each named in
// the log. Such a document has no table and no rows, which is no failure of the row
// store: it is not retried at every reload, and the definitions of the others go on
// changing. Setting the schema match forgets whether one is pending.
using DefinitionsWriteFollower = int (*)();
void SetTagServerNoticeHook(DefinitionsWriteFollower notice);
void SetSchemaMatchHook(DefinitionsWriteFollower match);
DefinitionsWriteFollower GetTagServerNoticeHook();
DefinitionsWriteFollower GetSchemaMatchHook();

// Runs the schema match now (the archive start's check): 0 when it succeeded or none
// is registered; kDocumentTablesNotMade when it left only documents without a table;
// otherwise its result, and the match stays pending.
int MatchRowStoreToDefinitions();
inline constexpr int kDocumentTablesNotMade = -2;
// True while the last schema match failed: the row-store tables may lag the definitions.
bool SchemaMatchPending();
