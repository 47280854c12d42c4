// The four documents every archive has, created by the server itself: _LINKS (links
// between fields of documents), _ANNOTATIONS (marks drawn on BLOB pages),
// _FAILED_ENTRIES (deposits that failed) and _AUDIT (audit rows, when AUDIT is on); and
// the link operations on _LINKS.
#pragma once

#include <cstdint>

inline constexpr const char* kLinksDocument = "_LINKS";
inline constexpr const char* kAnnotationsDocument = "_ANNOTATIONS";
inline constexpr const char* kFailedEntriesDocument = "_FAILED_ENTRIES";
inline constexpr const char* kAuditDocument = "_AUDIT";

// Row sizes of the built-in documents (the row identifier included).
inline constexpr int32_t kLinksRowSize = 396;
inline constexpr int32_t kAnnotationsRowSize = 648;
inline constexpr int32_t kFailedEntriesRowSize = 584;
inline constexpr int32_t kAuditRowSize = 160;

// (Re)creates the built-in document: an existing one is emptied and deleted first, so
// its rows are gone. Unless forced, the archive must be locked and the level an
// administrator level (_LINKS is never forced). _LINKS goes to list position 0. 0 or a
// negative code.
int CreateLinksTable(int32_t level);
int CreateAnnotationsTable(int32_t level, int force);
int CreateFailedEntriesTable(int32_t level, int force);
int CreateAuditTable(int32_t level, int force);

// Adds a link row to _LINKS: AddRow's result, or -1 for a missing text, a negative
// field number, texts that do not fit, or no _LINKS.
int CreateLink(const char* sourceDocument, int32_t sourceField, const char* destinationDocument,
               int32_t destinationField, const char* description);

// Rows of _LINKS, or -1 when it is missing, does not have its expected layout, or
// cannot be counted.
long long GetNumLinks();
