// The four documents every archive has, created by the server itself: _LINKS (links
// between fields of documents), _ANNOTATIONS (marks drawn on BLOB pages),
// _FAILED_ENTRIES (deposits that failed) and _AUDIT (audit rows, when AUDIT is on); and
// the link operations on _LINKS.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct SearchResults;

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

// Makes the home's "FailedEntries" directory where failed deposits and their counter
// live, unless it is there (a failure is logged, not returned).
void MakeFailedEntriesDirectory();

// Adds a link row to _LINKS: AddRow's result, or -1 for a missing text, a negative
// field number, texts that do not fit, or no _LINKS.
int CreateLink(const char* sourceDocument, int32_t sourceField, const char* destinationDocument,
               int32_t destinationField, const char* description);

// Rows of _LINKS, or -1 when it is missing, does not have its expected layout, or
// cannot be counted.
long long GetNumLinks();

// Link n, 0 the first in the order of their row identifiers: the _LINKS row image (its
// row identifier last); none for n < 0, no link n, or no _LINKS of the expected layout.
std::optional<std::vector<uint8_t>> GetLink(int32_t n);
// Deletes link n (numbered as GetLink numbers them) from the row store: 0, or -1 (logged)
// for no _LINKS, no link n, or a delete that failed.
int DeleteLink(int32_t n);

// A search on a built-in document by one condition on one of its integer-like fields,
// made by the server and read like any client's condition list: the registered set, or
// nullptr as CreateSearch gives it (logged).
SearchResults* SearchBuiltInDocument(const char* document, const char* field, int32_t op, int32_t value, int forUpdate,
                                     uint32_t owner);
