// The document operations that the archive start, the built-in documents and child
// documents need: create, delete, empty and the emptiness test, moving a document in the
// list, and renumbering the access-level document numbers. Every structural change
// needs the archive lock.
#pragma once

#include <cstdint>
#include <string>

// Appends a document without fields (it is written to the definitions files once it
// has fields). Refused (-1, logged) for a missing, over-long or invalid name, while the
// archive is not locked, when the access-level numbers are used up, or when the name
// exists. The new document's alDocNo is one more than the highest in use (0 for the
// first), so a number in use never passes to it.
int CreateDocument(const char* name);

// Removes an empty document, its row-store table and its definition, and writes the
// definitions: 0; -1 (logged) for a missing name, an unknown document, a parent with a
// child, an unlocked archive, a document with rows or a failed write; or the emptiness
// test's negative result.
int DeleteDocument(const char* name);

// 1 empty (a document without fields always is), 0 not empty, -1 unknown or unknowable.
int IsDocumentEmpty(const char* name);

// Deletes every row of the document (archive locked): the row store's result, or -1.
int EmptyDocument(const char* name);

// Moves the document at position `from` to position `to` (both inside the list), the
// others keeping their order; every child's parent position follows its parent. 0 or -1.
int MoveDocument(int from, int to);

// Sets every document's alDocNo to its list position and writes the definitions; the
// rights stored under the old numbers stay where they were. -1 without documents, else
// the write's result.
int RenumberDocumentALDocNos();

// Highest alDocNo a document may take; a new one needs the highest in use below it.
inline constexpr int32_t kMaxALDocNo = 199;
