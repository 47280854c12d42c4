// Failed entries: deposits that failed to store, kept for an operator to correct and
// resubmit. An entry has a number (its UID, from 1 upwards, one per failed deposit) and
// two forms:
//   - rows of the built-in document _FAILED_ENTRIES, one per failing document, with the
//     error text and what a resubmission needs (the BLOB and full-text handles); rows
//     with FEUID 0 are plain failed-entry messages;
//   - tag files in the failed-entries directory (<home>FailedEntries/):
//       fe.val            the last UID given (u32 little-endian), guarded by fe.lck
//       %08x.txt          the whole tag list of the failed deposit
//       %08x.d.txt        the tags of document d of that list (d counted from 1)
//       %08x.d.s.txt      sub-document s of document d (one document of the forms
//                         tool's output for d)
//       %08x.lck          an operator's lock on the entry, created exclusively
//       %08x.ldt          the lock's details: u32 server port, u32 owner logon id
// A row's (PRE_DEF, POST_DEF) names its tag file: (0, d) "%08x.d.txt", (d, s)
// "%08x.d.s.txt".
//
// A lock belongs to the pair (server port, owner's logon id), so servers sharing a home
// directory on different ports, and sessions of one server, are kept apart. A lock is
// taken only together with its details: a lock whose details cannot be written is not
// taken.
//
// Every operation that serves a request writes its failure text into message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "docstore/definition_records.h"
#include "docstore/search_criteria.h"
#include "docstore/search_results.h"

// What an operator asks of a locked entry (request 3081).
enum FEProcessMode : int32_t {
  FEReplaceTagFile = 1,       // replace the tag file with corrected text
  FEResubmit = 2,             // store the corrected text
  FEResubmitTransformed = 3,  // store it through the forms tool (kind FEAddDocument)
};

// Field numbers of _FAILED_ENTRIES that the failed-entry searches use.
inline constexpr int32_t kFEFieldFEUID = 4;
inline constexpr int32_t kFEFieldPreDef = 8;
inline constexpr int32_t kFEFieldPostDef = 9;

// The number given for a document or sub-document that a search leaves open.
inline constexpr int32_t kFEAnyDocument = -2;

// One tag file of an entry read back: "%08x.txt" reads as (0, -2), "%08x.d.txt" as
// (d, 0), "%08x.d.s.txt" as (d, s).
struct FETagEntry {
  uint32_t uid = 0;
  int32_t document = 0;
  int32_t subDocument = 0;
  std::string text;
};

// The next UID (under fe.lck; fe.val holds the last one given), or 0 (logged).
uint32_t GetNewFEUID();

// The path of an entry's tag file: uid 0 gives none; when d is 0, d takes the value of s
// and s becomes 0; then d = 0 names "%08x.txt", s = 0 "%08x.d.txt", else "%08x.d.s.txt".
std::optional<std::string> GetFETagFileName(uint32_t uid, int32_t document, int32_t subDocument);

// A new entry holding the whole tag list in "%08x.txt": its UID, or 0 (logged) when
// _FAILED_ENTRIES is missing or the entry cannot be made.
uint32_t CreateFailedEntry(std::string_view tagList, uint32_t blobHandle, uint32_t ftsHandle);

// Stores the tag text of (d, s): 0; -1 argument missing (uid 0, no name); -2 no file
// name; -3 the file cannot be written (logged).
int WriteFETagFile(uint32_t uid, const char* documentName, std::string_view text, int32_t document,
                   int32_t subDocument);
// Deletes the tag file of (d, s): 0 (also when it does not exist), -1 no file name, -2 it
// cannot be deleted (logged). s = -1 deletes "%08x.d.s.txt" for s = 1, 2, ... up to the
// first that does not exist.
int DeleteFETagFiles(uint32_t uid, int32_t document, int32_t subDocument);
// Deletes every "%08x*.txt" file of the UID that is a writable plain file.
void DeleteAllFETagFiles(uint32_t uid);

// A _FAILED_ENTRIES row: the date and time, PRE_DEF, POST_DEF, this server's port, the
// full-text handle and BLOB handle when not 0, the request's user when known, the source
// when not empty (its line breaks removed, cut to the field), the UID and the error text
// (cut to the field). AddRow's result, or -1 (logged).
int CreateFERow(uint32_t blobHandle, uint32_t ftsHandle, uint32_t uid, const char* source, int32_t outerDocument,
                int32_t document, const char* errorText);
// Fills a _FAILED_ENTRIES row from a tag string list (NUL-terminated NAME:value strings
// ended by an empty one), its BLOB field from the handle when not 0 and its ERROR field
// from the error text when given, and adds it. AddRow's result, or -1 with the reason in
// message (and the log).
int AddFERow(std::string_view tagStrings, uint32_t blobHandle, const char* errorText, std::string& message);
// A failed-entry message (a row with FEUID 0): as CreateFERow; -1 without an error text.
int LogFEMessage(const char* source, const char* errorText);

// 1 when the entry's lock exists and its details name this server's port and the owner.
int IsFailedEntryLockedByOwner(uint32_t uid, uint32_t owner);
// 1 when the entry's lock exists.
int IsFailedEntryLocked(uint32_t uid);
// Locks the entry for the owner: 0; -1 error (no UID, no entry, the lock or its details
// cannot be made); -2 already locked.
int LockFailedEntry(uint32_t uid, uint32_t owner, std::string& message);
// Unlocks the entry: 0 ("OK"); -1 error; -2 the lock belongs to another session or
// server (and force is 0); -3 the lock file cannot be deleted. A lock without details
// (left by a failure between its two files) belongs to nobody and any caller unlocks it.
int UnlockFailedEntry(uint32_t uid, uint32_t owner, int force, std::string& message);

// What an operator does with a tag file of an entry locked by the owner: replace it
// (FEReplaceTagFile) or resubmit it (FEResubmit, FEResubmitTransformed) with the caller's
// access level. 0 or negative.
int ProcessFailedEntry(uint32_t uid, uint32_t owner, int32_t mode, int32_t document, int32_t subDocument,
                       int32_t accessLevel, std::string_view tags, std::string& message);
// Rewrites the tag file of (d, s) with the text: 0 or -1.
int UpdateFETagFile(uint32_t uid, int32_t document, int32_t subDocument, std::string_view text,
                    std::string& message);
// Deletes the entry's rows of (d, s); when they were all of the entry's rows, every tag
// file of the entry, else only the tag file of (d, s), unless it is the whole list's
// ("%08x.txt", which the entry is locked by) or another row of the entry names it. -1
// ("Could not find any rows...") when the entry has no row of (d, s): nothing goes.
// 0 or negative.
int DeleteFailedEntry(uint32_t uid, int32_t document, int32_t subDocument, std::string& message);

// Every tag file of the entry, in name order (an empty file reads as an empty text);
// nullopt with the reason when there is none or one cannot be read.
std::optional<std::vector<FETagEntry>> GetFETagsForFEUID(uint32_t uid, std::string& message);
// The whole file (empty for an empty file); nullopt (logged) when it cannot be read.
std::optional<std::string> ReadFEFileToBuffer(const std::string& path);
// The value of the text's leading decimal digits (0 when there are none).
int32_t ParseDecimalPrefix(const char* text);

// A condition list built by the server on a document, in the form a client sends one (no
// length word: the list's bytes are the conditions, ended by -1), so it is read back by
// the one checked reader of condition lists. At most capacity bytes.
struct SearchCriteriaBuffer {
  explicit SearchCriteriaBuffer(size_t capacity) : capacity(capacity) {}
  size_t capacity;
  std::vector<uint8_t> bytes;
};
inline constexpr size_t kFESearchCriteriaSize = 128;
// Adds {field, operator, value} with the value in the field's Size bytes (value bytes
// beyond them are refused, fewer are zero-filled): 0; -1 bad argument; -2 full (the
// entry and the end marker must fit).
int AddSearchCriterion(const DocumentDefinition* definition, SearchCriteriaBuffer& criteria, int32_t field,
                       int32_t op, const void* value, int32_t length);
// Writes the end marker -1 after the conditions; the list as it travels.
std::span<const uint8_t> EndSearchCriteria(SearchCriteriaBuffer& criteria);
// The conditions of an entry's rows: FEUID = uid and, unless the numbers are
// kFEAnyDocument, PRE_DEF = d and POST_DEF = s. nullopt with the reason in message.
std::optional<SearchCriteriaBuffer> BuildFESearchCriteria(uint32_t uid, int32_t document, int32_t subDocument,
                                                          std::string& message);
// A search for update on _FAILED_ENTRIES of the entry's rows, registered for the server
// (the caller deletes it); nullptr with the reason in message.
SearchResults* CreateFESearch(uint32_t uid, int32_t document, int32_t subDocument, std::string& message);

// Puts the failed-entry store into the deposit road (its recording modes).
void RegisterFailedEntries();
