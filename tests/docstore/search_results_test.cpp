// Result sets: rows in chunks that never move on append, each as large as the rows
// before it within the limits, the deleted-row bitmap,
// compaction, growing and shrinking with the write position kept right, trimming to the
// rows held and memory given back, ranges of rows, duplicates between two sets, and a set
// that outlives its document's definition.
#include "docstore/search_results.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <vector>

#include "docstore/document_list.h"
#include "docstore_fixture.h"
#include "search_conditions.h"

namespace {

DocumentDefinition Small() { return MakeDocument("SMALL", {{"N", FieldTypeInt32, 4}}); }

// Appends rows whose N is first, first + 1, ... and whose identifier is 1000 + N.
void AddRows(SearchResults* set, int first, int count) {
  for (int n = first; n < first + count; ++n) {
    RowImage row(set->document);
    row.Word("N", static_cast<uint32_t>(n)).Id(1000 + static_cast<uint32_t>(n));
    ASSERT_EQ(AddSearchRow(set, row.data()), 0);
  }
}

std::vector<uint32_t> Ns(const SearchResults* set) {
  std::vector<uint32_t> ns;
  for (int32_t row = 0; row < set->rowCount; ++row) ns.push_back(GetU32LE(GetSearchRowPointer(set, row)));
  return ns;
}

std::vector<uint32_t> Sequence(uint32_t first, uint32_t last) {
  std::vector<uint32_t> ns;
  for (uint32_t n = first; n <= last; ++n) ns.push_back(n);
  return ns;
}

TEST(SearchResults, RowsGoIntoChunksOfTheFirstCapacityThenAsManyAsTheSetHolds) {
  SearchResultsPtr set = CreateSearchResults(Small(), 5);
  ASSERT_TRUE(set);
  AddRows(set.get(), 0, 3006);
  ASSERT_EQ(set->chunks.size(), 4u);
  EXPECT_EQ(set->chunks[0].capacity, 5);
  EXPECT_EQ(set->chunks[1].capacity, 1000) << "a thousand at the least";
  EXPECT_EQ(set->chunks[2].capacity, 1005);
  EXPECT_EQ(set->chunks[3].capacity, 2010);
  EXPECT_EQ(GetSearchRowPointer(set.get(), 2010), set->chunks[3].rows.get()) << "row 2010 opens the fourth chunk";
  EXPECT_EQ(Ns(set.get()), Sequence(0, 3005));
  EXPECT_EQ(GetSearchRowCount(set.get()), 3006);
  EXPECT_EQ(GetSearchRowCount(nullptr), -1);
  EXPECT_FALSE(CreateSearchResults(Small(), 0));
}

// Where the limit on all searches leaves less room than the rows a set holds, the set
// grows by what is left, and by a thousand rows when less than that is left: it is
// refused only when a thousand more rows would not fit.
TEST(SearchResults, GrowthStaysWithinWhatTheLimitLeaves) {
  const SearchMemoryLimits limits = GetSearchMemoryLimits();
  SearchResultsPtr set = CreateSearchResults(Small(), 5);
  ASSERT_TRUE(set);
  const size_t rowSize = static_cast<size_t>(set->rowSize);
  SetSearchMemoryLimits({.total = SearchMemoryInUse() + 3500 * rowSize, .perSession = limits.perSession});
  AddRows(set.get(), 0, 3505);
  EXPECT_EQ(set->chunks.back().capacity, 1495) << "5, 1000, 1005, then what was left";
  RowImage row(set->document);
  EXPECT_EQ(AddSearchRow(set.get(), row.Id(1).data()), -2) << "a thousand more would not fit";
  EXPECT_EQ(set->rowCount, 3505);
  EXPECT_LE(SearchMemoryInUse(), GetSearchMemoryLimits().total);
  SetSearchMemoryLimits(limits);
}

// A trimmed set keeps its rows and their marks in room for them alone, and takes rows
// again afterwards.
TEST(SearchResults, TrimmingKeepsTheRowsAndTheirMarksInRoomForThemAlone) {
  SearchResultsPtr set = CreateSearchResults(Small(), 5);
  AddRows(set.get(), 0, 1006);
  MarkSearchRowDeleted(set.get(), 1004);
  TrimSearchResults(set.get());
  EXPECT_EQ(set->capacity, 1006);
  EXPECT_EQ(set->chunks.back().capacity, 1);
  EXPECT_EQ(SearchResultsBytes(set.get()), 1006 * static_cast<size_t>(set->rowSize) + set->deleted.capacity() * 4);
  EXPECT_EQ(Ns(set.get()), Sequence(0, 1005));
  EXPECT_TRUE(IsSearchRowDeleted(set.get(), 1004));
  AddRows(set.get(), 1006, 10);
  EXPECT_EQ(Ns(set.get()), Sequence(0, 1015));

  SearchResultsPtr empty = CreateSearchResults(Small(), 100);
  TrimSearchResults(empty.get());
  EXPECT_EQ(SearchResultsBytes(empty.get()), empty->deleted.capacity() * 4);
  AddRows(empty.get(), 0, 3);
  EXPECT_EQ(Ns(empty.get()), Sequence(0, 2));
}

// The resident memory of this process, in bytes.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A large set's rows lie in pages of their own, which go back to the system when the set
// goes, whatever the heap keeps.
TEST(SearchResults, ALargeSetsMemoryGoesBackWhenItIsReleased) {
  const DocumentDefinition wide = MakeDocument("WIDE", {{"T", FieldTypeString, 1020, 1019}});
  const size_t before = SearchMemoryInUse();
  SearchResultsPtr set = CreateSearchResults(wide, 100);
  ASSERT_TRUE(set);
  std::vector<uint8_t> row(static_cast<size_t>(wide.rowSize), 'r');
  for (int i = 0; i < 64 * 1024; ++i) ASSERT_EQ(AddSearchRow(set.get(), row.data()), 0);
  EXPECT_GE(SearchMemoryInUse() - before, size_t{64} << 20);
  EXPECT_LE(set->chunks.size(), 10u) << "a large set takes few blocks";
  for (const SearchChunk& chunk : set->chunks) EXPECT_LE(chunk.rows.size(), kSearchGrowthMostBytes);
  const size_t held = ResidentBytes();
  set.reset();
  EXPECT_EQ(SearchMemoryInUse(), before);
  EXPECT_LT(ResidentBytes() + (size_t{48} << 20), held) << "at least 48 of the 64 MiB went back";
}

TEST(SearchResults, RangesOfRowsAreClampedAndNeverReachOutsideTheRows) {
  SearchResultsPtr set = CreateSearchResults(Small(), 4);
  AddRows(set.get(), 0, 10);
  auto range = [&](int32_t first, int32_t last) {
    std::vector<uint32_t> ns;
    const std::vector<uint8_t> rows = GetSearchRows(set.get(), first, last);
    for (size_t at = 0; at < rows.size(); at += static_cast<size_t>(set->rowSize)) ns.push_back(GetU32LE(&rows[at]));
    return ns;
  };
  EXPECT_EQ(range(-3, 99), Sequence(0, 9));
  EXPECT_EQ(range(2, 6), Sequence(2, 6)) << "across chunks of 4 and 1000";
  EXPECT_EQ(range(9, 9), Sequence(9, 9));
  EXPECT_TRUE(range(10, 20).empty()) << "a first row at the count is an empty range";
  EXPECT_TRUE(range(5, 3).empty());
  EXPECT_TRUE(range(-9, -2).empty());
  SearchResultsPtr empty = CreateSearchResults(Small(), 1);
  EXPECT_TRUE(GetSearchRows(empty.get(), 0, 0).empty());
  EXPECT_EQ(GetSearchRowPointer(empty.get(), 0), nullptr);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(GetSearchRowPointer(set.get(), 50)), 9u) << "clamped";

  std::vector<uint8_t> row(static_cast<size_t>(set->rowSize));
  EXPECT_FALSE(GetSearchRow(set.get(), 10, row.data()));
  EXPECT_FALSE(GetSearchRow(set.get(), -1, row.data()));
  for (uint32_t n = 0; n < 10; ++n) {
    ASSERT_TRUE(GetNextSearchRow(set.get(), row.data()));
    EXPECT_EQ(GetU32LE(row.data()), n);
  }
  EXPECT_FALSE(GetNextSearchRow(set.get(), row.data()));
}

TEST(SearchResults, DeletedRowsAreMarkedOnceAndCompactionKeepsTheOrder) {
  SearchResultsPtr set = CreateSearchResults(Small(), 3);
  AddRows(set.get(), 0, 10);
  EXPECT_EQ(MarkSearchRowDeleted(set.get(), 3), 0);
  EXPECT_EQ(MarkSearchRowDeleted(set.get(), 3), 0);
  EXPECT_EQ(MarkSearchRowDeleted(set.get(), 7), 0);
  EXPECT_EQ(MarkSearchRowDeleted(set.get(), 10), -1);
  EXPECT_EQ(set->deletedCount, 2);
  EXPECT_EQ(GetSearchRows(set.get(), 0, 9).size(), 10u * 8) << "marked rows are still fetched";
  EXPECT_EQ(CompactSearchResults(set.get()), 2);
  EXPECT_EQ(Ns(set.get()), (std::vector<uint32_t>{0, 1, 2, 4, 5, 6, 8, 9}));
  EXPECT_EQ(set->deletedCount, 0);
  EXPECT_EQ(CompactSearchResults(set.get()), 0);
  // The next rows follow the kept ones.
  AddRows(set.get(), 20, 3);
  EXPECT_EQ(Ns(set.get()), (std::vector<uint32_t>{0, 1, 2, 4, 5, 6, 8, 9, 20, 21, 22}));

  // Compaction releases the chunks it emptied.
  SearchResultsPtr big = CreateSearchResults(Small(), 2);
  AddRows(big.get(), 0, 1500);
  for (int32_t row = 1; row < 1500; ++row) MarkSearchRowDeleted(big.get(), row);
  EXPECT_EQ(CompactSearchResults(big.get()), 1499);
  EXPECT_EQ(big->chunks.size(), 1u);
  EXPECT_EQ(big->capacity, 2);
  AddRows(big.get(), 7, 3);
  EXPECT_EQ(Ns(big.get()), (std::vector<uint32_t>{0, 7, 8, 9}));
}

TEST(SearchResults, ResizingKeepsTheWritePositionRight) {
  // Growing a set that is not full: the rows run on into the new chunk.
  SearchResultsPtr set = CreateSearchResults(Small(), 5);
  AddRows(set.get(), 0, 3);
  ASSERT_EQ(ResizeSearchResults(set.get(), 20), 0);
  EXPECT_EQ(set->capacity, 20);
  AddRows(set.get(), 3, 30);
  EXPECT_EQ(Ns(set.get()), Sequence(0, 32));

  // Shrinking to the rows held, in the middle of a chunk: the next row grows the set.
  ASSERT_EQ(ResizeSearchResults(set.get(), 10), 0);
  EXPECT_EQ(set->rowCount, 10);
  EXPECT_EQ(set->capacity, 10);
  AddRows(set.get(), 100, 2);
  EXPECT_EQ(set->capacity, 1010);
  std::vector<uint32_t> expected = Sequence(0, 9);
  expected.push_back(100);
  expected.push_back(101);
  EXPECT_EQ(Ns(set.get()), expected);

  // Shrinking the room above the rows held keeps every row.
  SearchResultsPtr room = CreateSearchResults(Small(), 100);
  AddRows(room.get(), 0, 10);
  ASSERT_EQ(ResizeSearchResults(room.get(), 50), 0);
  AddRows(room.get(), 10, 60);
  EXPECT_EQ(Ns(room.get()), Sequence(0, 69));

  // Down to nothing, and up again.
  ASSERT_EQ(ResizeSearchResults(room.get(), 0), 0);
  EXPECT_EQ(room->rowCount, 0);
  AddRows(room.get(), 5, 2);
  EXPECT_EQ(Ns(room.get()), Sequence(5, 6));
  EXPECT_EQ(ResizeSearchResults(room.get(), -1), -1);
}

TEST(SearchResults, RowIdentifiersAreFoundInTheSet) {
  SearchResultsPtr set = CreateSearchResults(Small(), 2);
  AddRows(set.get(), 0, 50);  // identifiers 1000..1049, ascending
  EXPECT_TRUE(set->rowIdsAscending);
  EXPECT_TRUE(SearchHoldsRowId(set.get(), 1000));
  EXPECT_TRUE(SearchHoldsRowId(set.get(), 1049));
  EXPECT_FALSE(SearchHoldsRowId(set.get(), 1050));
  EXPECT_FALSE(SearchHoldsRowId(set.get(), 0));
  MarkSearchRowDeleted(set.get(), 7);
  EXPECT_FALSE(SearchHoldsRowId(set.get(), 1007)) << "a row deleted through the search";
  AddRows(set.get(), 3, 1);  // 1003 again: no longer ascending
  EXPECT_FALSE(set->rowIdsAscending);
  EXPECT_TRUE(SearchHoldsRowId(set.get(), 1049));
  EXPECT_EQ(GetSearchRowId(set.get(), 50), 1003u);
}

TEST(SearchResults, DuplicatesOfTheFirstSetLeaveTheSecond) {
  SearchResultsPtr first = CreateSearchResults(Small(), 10);
  SearchResultsPtr second = CreateSearchResults(Small(), 10);
  AddRows(first.get(), 0, 5);     // 1000..1004
  AddRows(second.get(), 10, 5);   // 1010..1014: all above the first's
  EXPECT_EQ(RemoveDuplicateSearchRows(first.get(), second.get()), 0);
  EXPECT_EQ(second->rowCount, 5);
  AddRows(second.get(), 2, 2);    // 1002, 1003 are in both
  AddRows(second.get(), 4, 1);
  EXPECT_EQ(RemoveDuplicateSearchRows(first.get(), second.get()), 0);
  EXPECT_EQ(Ns(second.get()), Sequence(10, 14));
  SearchResultsPtr other = CreateSearchResults(MakeDocument("OTHER", {{"N", FieldTypeInt32, 4}}), 1);
  EXPECT_EQ(RemoveDuplicateSearchRows(first.get(), other.get()), -1);
  EXPECT_EQ(RemoveDuplicateSearchRows(nullptr, second.get()), -1);
}

class SearchDocumentTest : public DocstoreTest {};

TEST_F(SearchDocumentTest, ASetOutlivesItsDocumentWithoutReachingIt) {
  DocumentList list;
  list.present = true;
  list.documents.push_back(Small());
  list.extensions.push_back(MakeExtension(list.documents.back()));
  InstallDocumentList(list);
  SearchResultsPtr set = CreateSearchResults(*FindDocument("SMALL"), 1);
  AddRows(set.get(), 0, 3);
  EXPECT_EQ(SearchDocument(set.get(), "Test"), FindDocument("small"));

  // The list read again, the same document: found anew.
  InstallDocumentList(list);
  EXPECT_EQ(SearchDocument(set.get(), "Test"), FindDocument("SMALL"));

  // Redefined: the set's rows no longer have its layout.
  DocumentList redefined = list;
  redefined.documents[0].fields[0].type = FieldTypeString;
  InstallDocumentList(redefined);
  EXPECT_EQ(SearchDocument(set.get(), "Test"), nullptr);
  EXPECT_EQ(GetLastMessage(), "Test:Document SMALL was redefined since the search ran");

  // Deleted: the set still serves its own rows.
  ResetDocumentList();
  EXPECT_EQ(SearchDocument(set.get(), "Test"), nullptr);
  EXPECT_EQ(GetLastMessage(), "Test:Document SMALL of the search no longer exists");
  EXPECT_EQ(Ns(set.get()), Sequence(0, 2));
  EXPECT_STREQ(set->document.name, "SMALL");
}

}  // namespace
