/*
 * Holds the rows a search found in a list of chunks, each a SearchRowBlock of fixed capacity, so
 * growing adds a chunk and never moves stored rows. A row number is turned into a chunk by adding
 * up chunk capacities (LocateRow). currentChunk and currentChunkFirst cache where the next
 * appended row goes, and they are synced again after any change to the chunks or the row count.
 * Deleting a row only sets its bit; CompactSearchResults later slides the kept rows down and
 * releases the chunks left empty. Each row's last 4 bytes are a little-endian identifier, and
 * rowIdsAscending and lastRowId are kept up to date so FindSearchRowId can use binary search.
 */
#include "docstore/search_results.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "docstore/document_list.h"
#include "docstore/row_hooks.h"
#include "foundation/byteorder.h"
#include "foundation/log.h"

namespace {

// Words of the deleted-row bitmap for a capacity: one bit per row and one word to spare.
size_t BitmapWords(int32_t capacity) { return static_cast<size_t>(capacity) / 32 + 1; }

// The multiplication is done in size_t, so a large count of wide rows does not overflow int32. A
// refused allocation comes back as an empty block.
SearchRowBlock AllocateRows(int32_t rows, int32_t rowSize) {
  return SearchRowBlock::Allocate(static_cast<size_t>(rows) * static_cast<size_t>(rowSize));
}

size_t RowBytes(const SearchResults& set) { return static_cast<size_t>(set.rowSize); }

// The chunk holding row r and the number of its first row; false past the chunks.
bool LocateRow(const SearchResults& set, int32_t row, size_t& chunk, int32_t& first) {
  // Example: with chunks of 1000 and 2000 rows, row 1500 gives chunk 1 and first 1000. Row 3000
  // runs past both chunks and returns false.
  first = 0;
  for (chunk = 0; chunk < set.chunks.size(); ++chunk) {
    if (row < first + set.chunks[chunk].capacity) return true;
    first += set.chunks[chunk].capacity;
  }
  return false;
}

// Points the write position at the room for row rowCount: the chunk holding it, or the
// last chunk when the set is full.
void SyncWritePosition(SearchResults& set) {
  size_t chunk = 0;
  int32_t first = 0;
  if (!LocateRow(set, set.rowCount, chunk, first)) {
    // A full set has no room for row rowCount, so the position rests on the last chunk, with first
    // set to capacity minus that chunk's capacity. AddSearchRow grows the set before writing, so
    // nothing is written here.
    chunk = set.chunks.empty() ? 0 : set.chunks.size() - 1;
    first = set.capacity - (set.chunks.empty() ? 0 : set.chunks.back().capacity);
  }
  set.currentChunk = chunk;
  set.currentChunkFirst = first;
}

// The rows a full set grows by: as many as it holds, at most kSearchGrowthMostBytes and
// what the total limit leaves, and at least kSearchGrowthRows. A set is refused only
// when kSearchGrowthRows more rows would not fit, as with the least growth.
int32_t GrowthRows(const SearchResults& set) {
  const size_t rowBytes = std::max<size_t>(RowBytes(set), 1);
  // Example: a set of 500000 rows of 100 bytes, with the limit leaving room, grows by 33554432/100
  // = 335544 rows, while a set of 1000 rows grows by 1000. With nothing left, most is 0 and the
  // growth is still kSearchGrowthRows, which Allocate then refuses.
  const size_t most = std::min(kSearchGrowthMostBytes, SearchMemoryLeft()) / rowBytes;
  const int32_t rows = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(set.capacity), most));
  // The last bound keeps capacity + growth within int32. At capacity INT32_MAX the growth is 0,
  // and AddSearchRow returns -2.
  return std::min(std::max(rows, kSearchGrowthRows), INT32_MAX - set.capacity);
}

// resize keeps the marks already set and zeroes only the new words.
void ResizeBitmap(SearchResults& set) { set.deleted.resize(BitmapWords(set.capacity), 0); }

// Appends a chunk of n rows at the end of the list; false (logged) without memory.
bool AddChunk(SearchResults& set, int32_t n) {
  SearchChunk chunk;
  chunk.capacity = n;
  // The chunk is pushed only once its block exists, so a failed allocation leaves the chunks, the
  // capacity and the bitmap as they were.
  chunk.rows = AllocateRows(n, set.rowSize);
  if (!chunk.rows) {
    LogMessage(0, "Unable to allocated %zu bytes for search buffer", static_cast<size_t>(n) * RowBytes(set));
    return false;
  }
  set.chunks.push_back(std::move(chunk));
  set.capacity += n;
  ResizeBitmap(set);
  return true;
}

uint8_t* RowAddress(const SearchResults& set, int32_t row) {
  size_t chunk = 0;
  int32_t first = 0;
  if (row < 0 || !LocateRow(set, row, chunk, first)) return nullptr;
  return set.chunks[chunk].rows.get() + static_cast<size_t>(row - first) * RowBytes(set);
}

// Visits every row in order with its number and address, chunk by chunk.
template <typename Visit>
void ForEachRow(const SearchResults& set, Visit visit) {
  int32_t row = 0;
  for (const SearchChunk& chunk : set.chunks) {
    uint8_t* image = chunk.rows.get();
    // Stops at rowCount, so room past the last row is never visited.
    for (int32_t i = 0; i < chunk.capacity && row < set.rowCount; ++i, ++row, image += RowBytes(set)) visit(row, image);
    if (row >= set.rowCount) return;
  }
}

// The room of row 0, 1, 2 ... in turn.
class RowCursor {
 public:
  explicit RowCursor(const SearchResults& set) : set_(set) {}
  uint8_t* Next() {
    // Skips used-up chunks. The caller asks for no more rooms than there are stored rows, so a
    // next chunk exists whenever this one is used up.
    while (used_ == set_.chunks[chunk_].capacity) {
      ++chunk_;
      used_ = 0;
    }
    return set_.chunks[chunk_].rows.get() + static_cast<size_t>(used_++) * RowBytes(set_);
  }

 private:
  const SearchResults& set_;
  size_t chunk_ = 0;
  int32_t used_ = 0;
};

// Compares without regard to case and reads at most size bytes (the name array's size).
bool SameName(const char* a, const char* b, size_t size) { return strncasecmp(a, b, size) == 0; }

// Rows read with one definition can be read with the other only when the row size, the field count
// and each field's type, size, offset and name all agree.
bool SameLayout(const DocumentDefinition& a, const DocumentDefinition& b) {
  if (a.rowSize != b.rowSize || a.fields.size() != b.fields.size()) return false;
  for (size_t i = 0; i < a.fields.size(); ++i) {
    const FieldDefinition& x = a.fields[i];
    const FieldDefinition& y = b.fields[i];
    if (x.type != y.type || x.size != y.size || x.offset != y.offset || !SameName(x.name, y.name, sizeof x.name))
      return false;
  }
  return true;
}

}  // namespace

SearchResults::~SearchResults() {
  const RowStoreHooks& store = GetRowStoreHooks();
  if (updateArray != nullptr && store.freeUpdateArray) store.freeUpdateArray(updateArray);
  // The bytes are totalled before the blocks are released by clear(), so releaseMemory runs after
  // the set's own memory is given back, and only for sets of kLargeSearchBytes or more.
  size_t bytes = 0;
  for (const SearchChunk& chunk : chunks) bytes += chunk.rows.size();
  chunks.clear();
  if (bytes >= kLargeSearchBytes && store.releaseMemory) store.releaseMemory();
}

SearchResultsPtr CreateSearchResults(const DocumentDefinition& document, int32_t capacity) {
  // A row needs at least 4 bytes, because its last 4 hold the identifier.
  if (capacity < 1 || document.rowSize < 4) return nullptr;
  SearchResultsPtr set(new (std::nothrow) SearchResults);
  if (!set) {
    errno = ENOMEM;
    LogMessage(1, "Unable to allocate memory for search results structure");
    return nullptr;
  }
  set->document = document;
  set->rowSize = document.rowSize;
  SearchChunk chunk;
  chunk.capacity = capacity;
  chunk.rows = AllocateRows(capacity, set->rowSize);
  if (!chunk.rows) {
    LogMessage(0, "Unable to allocate memory for search results buffer (%d)", capacity);
    // Returning drops set, and its unique_ptr frees the struct.
    return nullptr;
  }
  set->chunks.push_back(std::move(chunk));
  set->capacity = capacity;
  ResizeBitmap(*set);
  return set;
}

int AddSearchRow(SearchResults* set, const uint8_t* row) {
  if (set == nullptr || row == nullptr) return -1;
  if (set->rowCount == set->capacity) {
    const int32_t growth = GrowthRows(*set);
    if (growth <= 0 || ResizeSearchResults(set, set->capacity + growth) != 0) return -2;
  }
  // Example: with chunks of 1000 and 1000 rows and rowCount 1000, the position moves to chunk 1
  // with first 1000.
  if (set->rowCount >= set->currentChunkFirst + set->chunks[set->currentChunk].capacity) SyncWritePosition(*set);
  SearchChunk& chunk = set->chunks[set->currentChunk];
  const size_t at = static_cast<size_t>(set->rowCount - set->currentChunkFirst) * RowBytes(*set);
  // Pages up to the end of this row are filled in before the copy; a heap block counts as prepared
  // in full.
  chunk.rows.Prepare(at + RowBytes(*set));
  std::memcpy(chunk.rows.get() + at, row, RowBytes(*set));
  const uint32_t rowId = GetU32LE(row + set->rowSize - 4);
  // A repeated or lower identifier clears rowIdsAscending. Only CompactSearchResults sets it
  // again.
  if (set->rowCount > 0 && rowId <= set->lastRowId) set->rowIdsAscending = false;
  set->lastRowId = rowId;
  ++set->rowCount;
  return 0;
}

int ResizeSearchResults(SearchResults* set, int32_t n) {
  if (set == nullptr || n < 0) return -1;
  if (n == set->capacity) return 0;
  if (n > set->capacity) {
    // Growth adds one chunk for the whole difference.
    if (!AddChunk(*set, n - set->capacity)) return -1;
    SyncWritePosition(*set);
    return 0;
  }
  // Shrinking: the chunk holding row n - 1 becomes the last, cut to end with that row.
  size_t keep = 0;
  int32_t first = 0;
  if (n == 0) {
    set->chunks.clear();
  } else {
    // Example: with chunks of 1000 and 2000 rows and n = 1500, row 1499 lies in chunk 1 (first
    // 1000), which is cut to 500 rows and becomes the last chunk.
    LocateRow(*set, n - 1, keep, first);
    SearchChunk& last = set->chunks[keep];
    const int32_t rows = n - first;
    if (rows < last.capacity) {
      // A failed Shrink happens before anything changes, so the set stays as it was.
      if (!last.rows.Shrink(static_cast<size_t>(rows) * RowBytes(*set))) {
        LogMessage(0, "Unable to resize buffer");
        return -1;
      }
      last.capacity = rows;
    }
    set->chunks.resize(keep + 1);
  }
  set->capacity = n;
  set->rowCount = std::min(set->rowCount, n);
  set->readCursor = std::min(set->readCursor, set->rowCount);
  // Marks of dropped rows go with them.
  set->deleted.assign(BitmapWords(n), 0);
  set->deletedCount = 0;
  // With no rows left, the row number is -1, and GetSearchRowId gives 0.
  set->lastRowId = GetSearchRowId(set, set->rowCount - 1);
  SyncWritePosition(*set);
  return 0;
}

void TrimSearchResults(SearchResults* set) {
  if (set == nullptr || set->rowCount == set->capacity) return;
  size_t last = 0;
  int32_t first = 0;
  if (set->rowCount == 0) {
    set->chunks.clear();
  } else {
    LocateRow(*set, set->rowCount - 1, last, first);
    SearchChunk& chunk = set->chunks[last];
    const int32_t rows = set->rowCount - first;
    // If Shrink fails, the chunk keeps its full capacity. The total below is summed from the
    // chunks, so it still matches them.
    if (rows < chunk.capacity && chunk.rows.Shrink(static_cast<size_t>(rows) * RowBytes(*set))) chunk.capacity = rows;
    set->chunks.resize(last + 1);
  }
  set->capacity = 0;
  for (const SearchChunk& chunk : set->chunks) set->capacity += chunk.capacity;
  // Here the marks of rows that stay are kept.
  set->deleted.resize(BitmapWords(set->capacity));
  set->deleted.shrink_to_fit();
  set->chunks.shrink_to_fit();
  SyncWritePosition(*set);
}

size_t SearchResultsBytes(const SearchResults* set) {
  if (set == nullptr) return 0;
  // Counts the bitmap's allocated words and each chunk's whole block, used or not.
  size_t bytes = set->deleted.capacity() * sizeof(uint32_t);
  for (const SearchChunk& chunk : set->chunks) bytes += chunk.rows.size();
  return bytes;
}

int CompactSearchResults(SearchResults* set) {
  if (set == nullptr) return -1;
  if (set->deletedCount == 0) return 0;
  // Kept rows move down over the deleted ones, chunk by chunk, in order.
  RowCursor to(*set);
  int32_t kept = 0;
  // The write cursor never passes the row being read, so each row only moves down. memmove covers
  // source and target lying in the same chunk.
  ForEachRow(*set, [&](int32_t row, uint8_t* image) {
    if (IsSearchRowDeleted(set, row)) return;
    uint8_t* target = to.Next();
    if (target != image) std::memmove(target, image, RowBytes(*set));
    ++kept;
  });
  const int32_t removed = set->rowCount - kept;
  // The chunks after the one that received the last kept row are released.
  size_t last = 0;
  int32_t first = 0;
  // With no rows kept, last stays 0, so the first chunk remains as empty room. Example: with
  // chunks of 1000 and 2000 rows and 900 kept, chunk 1 is released and capacity becomes 1000.
  if (kept > 0) LocateRow(*set, kept - 1, last, first);
  for (size_t chunk = last + 1; chunk < set->chunks.size(); ++chunk) set->capacity -= set->chunks[chunk].capacity;
  set->chunks.resize(std::min(set->chunks.size(), last + 1));
  set->rowCount = kept;
  set->readCursor = std::min(set->readCursor, kept);
  set->deleted.assign(BitmapWords(set->capacity), 0);
  set->deletedCount = 0;
  set->rowIdsAscending = true;
  uint32_t previous = 0;
  // Removing rows can restore a rising order, so it is worked out again from the rows that remain.
  ForEachRow(*set, [&](int32_t row, uint8_t* image) {
    const uint32_t id = GetU32LE(image + set->rowSize - 4);
    if (row > 0 && id <= previous) set->rowIdsAscending = false;
    previous = id;
  });
  set->lastRowId = previous;
  SyncWritePosition(*set);
  return removed;
}

int MarkSearchRowDeleted(SearchResults* set, int32_t row) {
  if (set == nullptr || row < 0 || row >= set->rowCount) return -1;
  // Row 37 sets bit 5 of word 1. A row already marked is not counted twice.
  uint32_t& word = set->deleted[static_cast<size_t>(row) / 32];
  const uint32_t bit = 1u << (row % 32);
  if (!(word & bit)) {
    word |= bit;
    ++set->deletedCount;
  }
  return 0;
}

bool IsSearchRowDeleted(const SearchResults* set, int32_t row) {
  if (set == nullptr || row < 0 || row >= set->rowCount) return false;
  return (set->deleted[static_cast<size_t>(row) / 32] >> (row % 32)) & 1u;
}

int32_t GetSearchRowCount(const SearchResults* set) { return set ? set->rowCount : -1; }

const uint8_t* GetSearchRowPointer(const SearchResults* set, int32_t row) {
  if (set == nullptr || set->rowCount == 0) return nullptr;
  // Example: row -5 gives row 0, and row 99 in a set of 10 rows gives row 9.
  return RowAddress(*set, std::clamp(row, 0, set->rowCount - 1));
}

bool GetSearchRow(const SearchResults* set, int32_t row, uint8_t* buffer) {
  if (set == nullptr || buffer == nullptr || row < 0 || row >= set->rowCount) return false;
  std::memcpy(buffer, RowAddress(*set, row), RowBytes(*set));
  return true;
}

bool GetNextSearchRow(SearchResults* set, uint8_t* buffer) {
  // The cursor moves only on success, so it stops at rowCount.
  if (set == nullptr || !GetSearchRow(set, set->readCursor, buffer)) return false;
  ++set->readCursor;
  return true;
}

int32_t ForEachSearchRowRun(const SearchResults* set, int32_t first, int32_t last,
                            const std::function<void(std::span<const uint8_t>)>& visit) {
  if (set == nullptr) return 0;
  first = std::max(first, 0);
  last = std::min(last, set->rowCount - 1);
  if (first >= set->rowCount || last < first) return 0;
  size_t chunk = 0;
  int32_t chunkFirst = 0;
  // Example: with chunks of 1000 and 2000 rows, first 900 and last 1100, visit gets rows 900..999
  // and then 1000..1100, and the result is 201.
  LocateRow(*set, first, chunk, chunkFirst);
  int32_t row = first;
  while (row <= last) {
    const SearchChunk& c = set->chunks[chunk];
    const int32_t end = std::min(last + 1, chunkFirst + c.capacity);
    const uint8_t* start = c.rows.get() + static_cast<size_t>(row - chunkFirst) * RowBytes(*set);
    visit(std::span<const uint8_t>(start, static_cast<size_t>(end - row) * RowBytes(*set)));
    row = end;
    chunkFirst += c.capacity;
    ++chunk;
  }
  return last - first + 1;
}

std::vector<uint8_t> GetSearchRows(const SearchResults* set, int32_t first, int32_t last) {
  std::vector<uint8_t> rows;
  ForEachSearchRowRun(set, first, last,
                      [&](std::span<const uint8_t> run) { rows.insert(rows.end(), run.begin(), run.end()); });
  return rows;
}

uint32_t GetSearchRowId(const SearchResults* set, int32_t row) {
  // A row outside the set and a row whose identifier is 0 both give 0.
  const uint8_t* image = set && row >= 0 && row < set->rowCount ? RowAddress(*set, row) : nullptr;
  return image ? GetU32LE(image + set->rowSize - 4) : 0;
}

bool SearchHoldsRowId(const SearchResults* set, uint32_t rowId) { return FindSearchRowId(set, rowId) >= 0; }

bool ReplaceSearchRow(SearchResults* set, int32_t row, const uint8_t* image) {
  if (set == nullptr || image == nullptr || row < 0 || row >= set->rowCount || RowBytes(*set) < 4) return false;
  uint8_t* target = RowAddress(*set, row);
  const size_t idOffset = RowBytes(*set) - 4;
  // The identifier stays, so the order the rows are looked up by does too.
  if (GetU32LE(image + idOffset) != GetU32LE(target + idOffset)) return false;
  std::memcpy(target, image, RowBytes(*set));
  return true;
}

int32_t FindSearchRowId(const SearchResults* set, uint32_t rowId) {
  if (set == nullptr) return -1;
  int32_t found = -1;
  // Identifiers that strictly rise occur once each, so binary search finds the only match.
  // Otherwise a scan keeps the first row that carries the identifier.
  if (set->rowIdsAscending) {
    int32_t low = 0, high = set->rowCount - 1;
    while (low <= high && found < 0) {
      const int32_t middle = low + (high - low) / 2;
      const uint32_t id = GetSearchRowId(set, middle);
      if (id == rowId)
        found = middle;
      else if (id < rowId)
        low = middle + 1;
      else
        high = middle - 1;
    }
  } else {
    ForEachRow(*set, [&](int32_t row, const uint8_t* image) {
      if (found < 0 && GetU32LE(image + set->rowSize - 4) == rowId) found = row;
    });
  }
  // A match marked deleted gives -1.
  return found >= 0 && !IsSearchRowDeleted(set, found) ? found : -1;
}

int RemoveDuplicateSearchRows(SearchResults* first, SearchResults* second) {
  if (first == nullptr || second == nullptr ||
      !SameName(first->document.name, second->document.name, sizeof first->document.name))
    return -1;
  if (first->rowCount == 0 || second->rowCount == 0) return 0;
  // Compacting first removes rows already marked, so those rows neither count as duplicates nor
  // stay.
  CompactSearchResults(first);
  CompactSearchResults(second);
  std::vector<uint32_t> ids;
  ids.reserve(static_cast<size_t>(first->rowCount));
  ForEachRow(*first, [&](int32_t, const uint8_t* image) { ids.push_back(GetU32LE(image + first->rowSize - 4)); });
  // Once the identifiers are sorted, each row of the second set is checked by binary search.
  std::sort(ids.begin(), ids.end());
  ForEachRow(*second, [&](int32_t row, const uint8_t* image) {
    if (std::binary_search(ids.begin(), ids.end(), GetU32LE(image + second->rowSize - 4)))
      MarkSearchRowDeleted(second, row);
  });
  // This removes the rows just marked, so the second set's row numbers shift down.
  CompactSearchResults(second);
  return 0;
}

DocumentDefinition* SearchDocument(const SearchResults* set, const char* operation) {
  if (set == nullptr) return nullptr;
  DocumentDefinition* document = FindDocument(set->document.name);
  if (document == nullptr) {
    LogMessage(0, "%s:Document %s of the search no longer exists", operation, set->document.name);
    return nullptr;
  }
  // Compared with the copy of the definition taken when the search ran.
  if (!SameLayout(*document, set->document)) {
    LogMessage(0, "%s:Document %s was redefined since the search ran", operation, set->document.name);
    return nullptr;
  }
  return document;
}
