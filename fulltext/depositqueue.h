// The full-text deposit queue: the server hands the outside indexer its work as small
// entry files in the queue directory (FULLTEXTDEPOSITDIR):
//
//   deposit.val          the last entry id handed out (i32), guarded by "deposit.lck"
//   <id>.lck             exists while the entry of that id is being written
//   <document>.<id>.dep  a row to index (fulltext/ftsrecords.h)
//   <document>.<id>.adw  a word added to or removed from a row's entry
//
// An entry whose lock file exists is not complete yet. The indexer takes complete
// entries in id order and deletes each once its words are in the index. Row positions
// are the rows' CVN_ROWID values.
//
// A full-text document has a field named exactly "FTS" (byte for byte) of type BLOB: the
// handle of the row's full-text file, a BLOB of text. Its field "BLOB" (found without
// regard to case) holds the row's image BLOB.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docstore/definition_records.h"
#include "docstore/field_values.h"
#include "fulltext/ftsrecords.h"

// The row's FTS and BLOB values (0 when the document lacks the field).
uint32_t GetRowFTSHandle(const DocumentDefinition& definition, const uint8_t* row);
uint32_t GetRowBLOBHandle(const DocumentDefinition& definition, const uint8_t* row);

// The path of a document's word and chain files without their endings.
std::string FullTextIndexBase(const DocumentDefinition& definition);

// The queue directory: FULLTEXTDEPOSITDIR, ending in '/'.
std::string FTSQueueDirectory();
// Entry file names in the queue directory.
std::string FTSRowEntryName(const std::string& document, uint32_t id);
std::string FTSWordEntryName(const std::string& document, uint32_t id);
std::string FTSEntryLockName(uint32_t id);
// An entry file name read back: its id, document and kind (a row entry, ".dep", or a
// word entry, ".adw"); false for any other name.
struct FTSEntryName {
  uint32_t id = 0;
  std::string document;
  bool row = false;
};
bool ParseFTSEntryName(const std::string& name, FTSEntryName& entry);
// The id of an entry lock name; 0 for any other name.
uint32_t ParseFTSEntryLockName(const std::string& name);

// The next entry id (1 for a queue without "deposit.val"), under the lock
// "deposit.lck"; 0 (logged) on failure. A counter cut short (its writer was killed
// while making it) counts on from the highest id queued.
uint32_t GetNextFTSEntryID(const std::string& queueDirectory);

// Queues a row for indexing: 0 queued (nothing is queued, 0, for a missing document or
// row or a row position of 0); -1 for a row with neither an FTS nor a BLOB value, or no
// entry id; -2 when the entry lock cannot be made; -3 when the entry cannot be written
// (nothing is left behind but the id used up). Each failure is logged.
int FullTextIndex(const DocumentDefinition* definition, const uint8_t* row, uint32_t rowPosition);
// Queues the row entry of a row with these values (both 0: the row leaves the index):
// 0; -1 (no entry id), -2 or -3 as FullTextIndex.
int QueueFTSRowEntry(const DocumentDefinition& definition, uint32_t rowPosition, uint32_t fts, uint32_t blob);
// The same entry under an id already drawn (GetNextFTSEntryID): 0, -2 or -3.
int WriteFTSRowEntry(const DocumentDefinition& definition, uint32_t id, uint32_t rowPosition, uint32_t fts,
                     uint32_t blob);
// Queues a changed row again when its text changed: its FTS or BLOB handle differs from
// the stored row's (every change when storedRow is nullptr), so the words an
// administrator added to or removed from it stay through other changes. A row left with
// neither handle is queued with both 0: the indexer takes it out of the index. 0 queued
// or nothing to do; -1, -2 or -3 as FullTextIndex.
int FullTextIndexChangedRow(const DocumentDefinition* definition, const uint8_t* storedRow, const uint8_t* row,
                            uint32_t rowPosition);

// Queues a word to add to (kFTSAddWord) or remove from (kFTSDeleteWord) a row's entry, as
// given (no case change): 0; -1 for an empty word, a word holding a NUL, a word of more
// than 127 characters, a row position of 0 or no entry id; -2 and -3 as FullTextIndex.
// message gets the reason of a failure.
int QueueFTSWordEntry(int32_t kind, std::string_view word, const char* documentName, uint32_t rowPosition,
                      std::string& message);
int AddFTSWord(std::string_view word, const char* documentName, uint32_t rowPosition, std::string& message);
int DeleteFTSWord(std::string_view word, const char* documentName, uint32_t rowPosition, std::string& message);

// Queues every row of a full-text document that has an image BLOB but no full-text file.
// 0 (also for a document that is no full-text document); -1 when its rows cannot be
// read; -2 when a row could not be queued (the others are). Logged; the last-message
// buffer is cleared first.
int BuildMissingFTSEntries(const DocumentDefinition* definition);
// The row positions of the document's rows that no chain of its chain file holds
// (ascending), with their FTS and BLOB values; false (logged) when the rows or the chain
// file cannot be read.
struct UnindexedFTSRow {
  uint32_t rowPosition = 0;
  uint32_t fts = 0;
  uint32_t blob = 0;
};
bool GetUnindexedFTSRows(const DocumentDefinition* definition, std::vector<UnindexedFTSRow>& rows);
// Queues every row that GetUnindexedFTSRows lists and that has an FTS or a BLOB value.
// 0 (also for a document that is no full-text document); -1 when the list cannot be
// had; -2 when a row could not be queued. The last-message buffer is cleared first.
int FixUnindexedFTSEntries(const DocumentDefinition* definition);

// The word-count file "<home><document>.wc" of a full-text document: -1 without a
// definition, 0 for a document that is no full-text document, else ExportFTSWordCounts'
// result. The last-message buffer is cleared first.
int WriteFTSWordCounts(const DocumentDefinition* definition);
// The defrag list "defrag" in the queue directory, naming every full-text document, one
// a line, for the indexer to rebuild their chain files; written under its lock file
// "defrag.lck". 0 (nothing written when no document has a full-text field or a list is
// waiting already); -1 (logged) when it cannot be written.
int WriteDefragList();

// Fills the document store's full-text hooks: which documents take part, the queuing of
// added and changed rows, and the word search behind full-text searches.
void RegisterFullTextQueue();
