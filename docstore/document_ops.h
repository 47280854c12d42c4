// The operations by which the set of documents and their definitions change: create,
// delete, empty and the emptiness test, update (plain and with extensions), lock and
// unlock a document, display names, comments, flag words, parent/child settings,
// reordering, moving a document in the list and renumbering the access-level document
// numbers. Every structural change needs the archive lock. Every change that is written
// is all or nothing: when the definitions file cannot be replaced the list stays as it
// was, in memory and on disk. Names are found without regard to case; field numbers
// count from 0.
#pragma once

#include <cstdint>
#include <string>

#include "docstore/definition_records.h"

// Appends a document without fields (it is written to the definitions files once it
// has fields). Refused (-1, logged) for a missing, over-long or invalid name, while the
// archive is not locked, when the access-level numbers are used up, or when the name
// exists. The new document's alDocNo is one more than the highest in use (0 for the
// first), so a number in use never passes to it; every access level's rights for that
// number go back to a new archive's (refused when they cannot be stored), so no rights
// of a deleted document pass to it either.
int CreateDocument(const char* name);

// Removes an empty document, its row-store table and its definition, and writes the
// definitions: the write's result (0; -1 when the file could not be replaced, the
// document then kept; kDefinitionsWrittenFollowerFailed); -1 (logged) for a missing
// name, an unknown document, a parent with a child, an unlocked archive or a document
// with rows; or the emptiness test's negative result.
int DeleteDocument(const char* name);
// Deletes the document's full-text index, "<directory><name>.fts" and ".chn" (directory:
// the home directory when empty; a file that cannot be deleted is logged); 0.
int DeleteDocumentFTSFiles(const char* name, const std::string& directory = "");

// 1 empty (a document without fields always is), 0 not empty, -1 unknown or unknowable.
int IsDocumentEmpty(const char* name);

// Deletes every row of the document (archive locked): the row store's result, or -1.
int EmptyDocument(const char* name);

// Replaces a document's definition with one a client sent (named as the document,
// without regard to case), under the archive lock. The document keeps its name,
// alDocNo and data file; offsets and rowSize are laid out from the field sizes, and the
// result must pass the definition check. A document with rows (or whose emptiness
// cannot be told) is refused. UpdateDocument gives
// every field a zeroed extension; UpdateDocumentEx takes the client's extensions. 0, or
// -1 (logged) with the list and files as they were; kDefinitionsWrittenFollowerFailed
// when the definitions were written but did not all reach the row store (a follower
// failed, or the row store would not make this document's table, logged), the document
// then defined as sent. The client's record is taken over (moved from) once the
// definitions were written.
int UpdateDocument(const char* name, DocumentDefinition& newDefinition);
int UpdateDocumentEx(const char* name, DocumentDefinitionEx& newDefinition);

// The per-document lock word (in memory; independent of the archive lock). Lock: 0, or
// -1 for no name, an unknown or an already locked document. Unlock: 0, -1 for no name,
// an unknown or an unlocked document; a locked document without fields is deleted
// instead (DeleteDocument's result).
int LockDocument(const char* name);
int UnlockDocument(const char* name);
// The lock word, -1 for an unknown document.
int IsDocumentLocked(const char* name);

// Texts of a document and its fields, cut to 1023 (document display name), 127 (field
// display name) or 255 (field comment) characters, and flag words, each written to the
// definitions files: the write's result, or -1 (logged) for missing arguments, an
// unknown document or a field number outside the document.
int SetDocumentDisplayName(const char* name, const char* text);
int SetFieldDisplayName(const char* name, int field, const char* text);
int SetFieldComment(const char* name, int field, const char* text);
int SetDocumentFlags(const char* name, uint32_t flags);
int SetFieldFlags(const char* name, int field, uint32_t flags);

// Results of SetPCDirect.
enum SetPCDirectResult : int {
  SetPCDone = 0,
  SetPCUnknownDocument = 1,
  SetPCNoExtension = 2,
  SetPCWriteFailed = 3,
  SetPCBadField = 4,  // the Parent bit names a field the document does not have
};
// Sets the document's flags word and its child column: every field loses the Child
// bit; with the Parent bit in flags, field `field` gets it and its prefix (cut to 63
// characters). Written to the definitions files.
int SetPCDirect(const char* name, const char* prefix, int field, uint32_t flags);

// Results of ReorderDocuments besides the write's.
enum ReorderResult : int {
  ReorderNotLocked = -1,
  ReorderUnknownDocument = -2,
  ReorderAssignedTwice = -3,
  ReorderChildWithoutParent = -5,
};
// Puts the documents in a new order: _LINKS first, then the other documents whose names
// begin with '_' (in list order), then the names of the text (one per line, LF with an
// optional CR before it, ending at the first empty line), then the rest in list order.
// Children follow their parents' new positions; alDocNo values stay. The write's result
// or a ReorderResult; on any failure the list and both definitions files are as they were.
int ReorderDocuments(const std::string& text);

// Moves the document at position `from` to position `to` (both inside the list), the
// others keeping their order; every child's parent position follows its parent. 0 or -1.
int MoveDocument(int from, int to);

// Sets every document's alDocNo to its list position and writes the definitions; the
// rights stored under the old numbers stay where they were. -1 without documents, else
// the write's result.
int RenumberDocumentALDocNos();

// Highest alDocNo a document may take; a new one needs the highest in use below it.
inline constexpr int32_t kMaxALDocNo = 199;
