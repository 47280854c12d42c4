// Result sets of searches: the rows a search found, held in memory in chunks (appending
// never moves a row already stored), a deleted-row bitmap (deleting marks a row; only a
// compaction moves rows), a read cursor, the owner's logon id and, for a search opened for
// update, the row store's update array.
//
// A set keeps its own copy of the searched document's definition, so it never refers to
// a definition that was deleted or reloaded since: what touches the document's rows again
// finds the document by name (SearchDocument) and fails cleanly when it is gone or no
// longer has the layout of the set's rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "docstore/definition_records.h"
#include "docstore/search_criteria.h"
#include "docstore/search_memory.h"

// The row store's record of a search opened for update (released with the set).
struct OracleUpdateArray;

// Rows a set grows by when it is full, at the least: a set grows by as many rows as it
// holds, up to kSearchGrowthMostBytes at a time, where the total limit leaves room for
// that, so a large result takes few blocks.
inline constexpr int32_t kSearchGrowthRows = 1000;
inline constexpr size_t kSearchGrowthMostBytes = size_t{32} << 20;
// A set of this many bytes of rows or more is a large search's: the row store read a
// great many pages to make it, which go back to the system once the set is released and
// the server is idle.
inline constexpr size_t kLargeSearchBytes = size_t{16} << 20;

struct SearchChunk {
  int32_t capacity = 0;  // rows it holds
  SearchRowBlock rows;   // capacity x rowSize bytes
};

struct SearchResults {
  SearchResults() = default;
  SearchResults(const SearchResults&) = delete;
  SearchResults& operator=(const SearchResults&) = delete;
  // Releases the update array through the row store, and after a large set the memory
  // the row store kept from reading it.
  ~SearchResults();

  DocumentDefinition document;  // the searched document as it was when the search ran
  int32_t rowSize = 0;          // bytes of each row image
  int32_t rowCount = 0;
  int32_t capacity = 0;         // rows the chunks hold
  std::vector<uint32_t> deleted;  // bit r%32 of word r/32 marks row r
  int32_t deletedCount = 0;
  int32_t readCursor = 0;       // next row for GetNextSearchRow
  std::vector<SearchChunk> chunks;  // in row order
  size_t currentChunk = 0;      // the chunk the next appended row goes to
  int32_t currentChunkFirst = 0;  // number of the current chunk's first row
  OracleUpdateArray* updateArray = nullptr;  // set for a search opened for update
  uint32_t ownerId = 0;         // logon id of the session that made it (0: the server)
  int32_t slot = -1;            // its search slot once registered
  bool rowIdsAscending = true;  // every row's identifier above the one before it
  uint32_t lastRowId = 0;       // identifier of the last row
  // The conditions a condition search selected its rows by (none for other searches), so
  // the rows can be selected again from another store (the directory hive's data files).
  std::optional<std::vector<SearchCondition>> conditions;
};
using SearchResultsPtr = std::unique_ptr<SearchResults>;

// A new set of the document with room for capacity rows; nullptr (logged) for a
// capacity below 1 or when memory is short.
SearchResultsPtr CreateSearchResults(const DocumentDefinition& document, int32_t capacity);

// Appends a copy of a row image (rowSize bytes): 0, -1 for missing arguments, -2 when
// the set could not grow (it grows by kSearchGrowthRows when full).
int AddSearchRow(SearchResults* set, const uint8_t* row);
// Grows or shrinks the room to n rows; rows beyond n are dropped. 0, or -1 (logged).
int ResizeSearchResults(SearchResults* set, int32_t n);
// Gives back the room that holds no row (a filled set keeps what it holds and no more);
// the rows and their marks stay.
void TrimSearchResults(SearchResults* set);
// Bytes the set holds: its rows' room and its deleted-row bitmap.
size_t SearchResultsBytes(const SearchResults* set);
// Removes the rows marked deleted, keeping the others in order: the number removed, or
// -1 for nullptr.
int CompactSearchResults(SearchResults* set);
// Marks a row deleted (once); 0, or -1 for a row outside 0..rowCount-1.
int MarkSearchRowDeleted(SearchResults* set, int32_t row);
bool IsSearchRowDeleted(const SearchResults* set, int32_t row);

int32_t GetSearchRowCount(const SearchResults* set);  // -1 for nullptr
// The row inside its chunk (the row clamped to 0..rowCount-1); nullptr for an empty set.
const uint8_t* GetSearchRowPointer(const SearchResults* set, int32_t row);
// Copies row r into the buffer (rowSize bytes); false for a row outside 0..rowCount-1.
bool GetSearchRow(const SearchResults* set, int32_t row, uint8_t* buffer);
// GetSearchRow at the read cursor, advancing it on success.
bool GetNextSearchRow(SearchResults* set, uint8_t* buffer);
// The rows first..last: first below 0 becomes 0, last at or beyond rowCount becomes
// rowCount-1; a first at or past the count, or a last below first, gives no rows. Rows
// marked deleted are fetched like the others. Calls visit with each run of rows that lie
// together in one chunk, in order; the number of rows visited.
int32_t ForEachSearchRowRun(const SearchResults* set, int32_t first, int32_t last,
                            const std::function<void(std::span<const uint8_t>)>& visit);
// The same rows copied into one buffer.
std::vector<uint8_t> GetSearchRows(const SearchResults* set, int32_t first, int32_t last);

// The row identifier (last 4 bytes) of row r.
uint32_t GetSearchRowId(const SearchResults* set, int32_t row);
// Whether a row of the set (not marked deleted) has that identifier.
bool SearchHoldsRowId(const SearchResults* set, uint32_t rowId);
// The number of the row (not marked deleted) with that identifier, -1 when none.
int32_t FindSearchRowId(const SearchResults* set, uint32_t rowId);
// Puts the row image (rowSize bytes) in place of row r, whose identifier it must carry:
// false, and nothing changes, for a row outside 0..rowCount-1 or another identifier.
bool ReplaceSearchRow(SearchResults* set, int32_t row, const uint8_t* image);

// Deletes from the second set every row whose identifier is also in the first; both
// must hold rows of documents of the same name. Both sets are compacted. 0, or -1.
int RemoveDuplicateSearchRows(SearchResults* first, SearchResults* second);

// The live definition of the set's document: found by name, and only when it still has
// the fields the set's rows were read with; nullptr (logged with the operation's name)
// when the document was deleted or redefined since the search ran.
DocumentDefinition* SearchDocument(const SearchResults* set, const char* operation);
