// The search slots: handles, the limit of 10000, the limits per session (searches and
// memory), owners, and creating a condition search through the row store (a stand-in
// here; the row store's own searches are tested with the row store).
#include "docstore/searches.h"

#include <gtest/gtest.h>

#include <vector>

#include "docstore/document_list.h"
#include "docstore/row_hooks.h"
#include "docstore_fixture.h"
#include "search_conditions.h"

namespace {

// A global because the hook is a plain function; a test clears it first to check that the row
// store was never called.
std::vector<SearchCondition> gAsked;  // the conditions the stand-in row store was given

// A row store whose search finds three rows (identifiers 7, 8, 9) and remembers what it
// was asked.
SearchResultsPtr StandInSearch(const DocumentDefinition& document, const std::vector<SearchCondition>& conditions,
                               int) {
  // Records the conditions handed to the row store; the int argument is ignored.
  gAsked = conditions;
  SearchResultsPtr set = CreateSearchResults(document, 100);
  for (uint32_t id = 7; id <= 9; ++id) {
    RowImage row(document);
    // N is ten times the identifier, so rows 7, 8 and 9 hold 70, 80 and 90.
    row.Word("N", id * 10).Id(id);
    AddSearchRow(set.get(), row.data());
  }
  return set;
}

// Each test gets the NOTES document, the hook below as its row store and empty slots; TearDown
// clears the slots, hooks and memory limits so no test sees another's.
class Searches : public DocstoreTest {
 protected:
  void SetUp() override {
    DocstoreTest::SetUp();
    DocumentList list;
    list.present = true;
    list.documents.push_back(MakeDocument("NOTES", {{"N", FieldTypeInt32, 4}, {"S", FieldTypeString, 12, 11}}));
    list.extensions.push_back(MakeExtension(list.documents.back()));
    InstallDocumentList(list);
    RowStoreHooks hooks;
    hooks.createSQLSearch = StandInSearch;
    SetRowStoreHooks(hooks);
    ClearSearchSlots();
  }
  void TearDown() override {
    ClearSearchSlots();
    SetRowStoreHooks({});
    SetSearchMemoryLimits({});
    DocstoreTest::TearDown();
  }
  // Registers a set directly, without CreateSearch or the row store, and returns its slot or -1.
  static int Register(uint32_t owner) {
    SearchResultsPtr set = CreateSearchResults(*FindDocument("NOTES"), 1);
    set->ownerId = owner;
    return RegisterSearch(std::move(set));
  }
};

TEST_F(Searches, TenThousandSlotsAndTheLowestFreeOneIsTakenNext) {
  // Slots fill from 0 upward; the handle of a search is its slot plus one.
  for (int i = 0; i < kSearchSlots; ++i) ASSERT_EQ(Register(0), i);
  EXPECT_EQ(GetRegisteredSearchCount(), kSearchSlots);
  EXPECT_EQ(FindFreeSearchSlot(), -1);
  EXPECT_EQ(Register(0), -1);
  EXPECT_EQ(GetLastMessage(), "Reached maximum number of concurrent searches (10000)");
  int slot = -1;
  EXPECT_EQ(CreateSearch("NOTES", EncodeSearchCriteria(*FindDocument("NOTES"), {}), &slot, 0, 0), nullptr);
  EXPECT_EQ(GetLastMessage(), "Reached maximum number of concurrent searches (10000)");

  // Handle 1235 is slot 1234; once it is deleted, the next registration takes that slot, the
  // lowest free one.
  SearchResults* freed = GetSearchFromHandle(1235);
  ASSERT_NE(freed, nullptr);
  EXPECT_EQ(GetSearchHandle(freed), 1235);
  EXPECT_EQ(DeleteSearch(freed), 0);
  EXPECT_EQ(GetSearchFromHandle(1235), nullptr);
  // Deleting through the null pointer that a stale handle gives is refused with -1.
  EXPECT_EQ(DeleteSearch(GetSearchFromHandle(1235)), -1);
  EXPECT_EQ(Register(0), 1234);
  // Handles outside 1 to 10000, including ones beyond 32 bits, find nothing.
  for (int64_t handle : {int64_t{0}, int64_t{10001}, int64_t{-1}, int64_t{1} << 40}) EXPECT_EQ(GetSearchFromHandle(handle), nullptr) << handle;
  FreeAllSearches();
  EXPECT_EQ(GetRegisteredSearchCount(), 0);
}

// The sessions' counts walk the registered sets only: a set behind thousands of empty slots,
// the last slot among them, is still counted, and freed with its owner's.
TEST_F(Searches, ASessionsSearchesAreCountedInWhicheverSlotsTheyLie) {
  // All 10000 slots go to owner 5, then all are deleted but slots 4999 and 9999, handles 5000 and
  // 10000.
  for (int i = 0; i < kSearchSlots; ++i) ASSERT_EQ(Register(5), i);
  for (int i = 0; i < kSearchSlots; ++i) {
    if (i == 4999 || i == kSearchSlots - 1) continue;
    ASSERT_EQ(DeleteSearch(GetSearchFromHandle(i + 1)), 0);
  }
  EXPECT_EQ(Register(6), 0);
  EXPECT_EQ(CountOwnerSearches(5), 2);
  EXPECT_EQ(CountOwnerSearches(6), 1);
  EXPECT_EQ(OwnerSearchBytes(5), SearchResultsBytes(GetSearchFromHandle(5000)) +
                                     SearchResultsBytes(GetSearchFromHandle(kSearchSlots)));
  FreeOwnerSearches(5);
  EXPECT_EQ(CountOwnerSearches(5), 0);
  EXPECT_EQ(GetRegisteredSearchCount(), 1);
  EXPECT_EQ(GetSearchFromHandle(kSearchSlots), nullptr);
  EXPECT_NE(GetSearchFromHandle(1), nullptr);
  FreeAllSearches();
}

TEST_F(Searches, ASessionKeepsAtMostItsShareOfTheSlots) {
  const std::vector<uint8_t> all = EncodeSearchCriteria(*FindDocument("NOTES"), {});
  // 50 searches, the per-session count the message below names; the slot pointer may be null.
  for (int i = 0; i < kMaxSearchesPerSession; ++i) ASSERT_NE(CreateSearch("NOTES", all, nullptr, 0, 77), nullptr);
  EXPECT_EQ(CreateSearch("NOTES", all, nullptr, 0, 77), nullptr);
  EXPECT_EQ(GetLastMessage(), "Session 77 already has 50 searches open; delete one before making another");
  EXPECT_NE(CreateSearch("NOTES", all, nullptr, 0, 78), nullptr) << "another session";
  // Sixty sets registered directly for owner 0 go past 50 without refusal.
  for (int i = 0; i < 60; ++i) ASSERT_GE(Register(0), 0) << "the server's own searches";
  EXPECT_EQ(CountOwnerSearches(77), kMaxSearchesPerSession);

  FreeOwnerSearches(77);
  EXPECT_EQ(CountOwnerSearches(77), 0);
  EXPECT_EQ(CountOwnerSearches(78), 1);
  EXPECT_EQ(CountOwnerSearches(0), 60);
  EXPECT_NE(CreateSearch("NOTES", all, nullptr, 0, 77), nullptr);
}

// A set of rows rows of NOTES for the owner, made with room for more.
SearchResultsPtr FilledSet(uint32_t owner, int32_t rows) {
  const DocumentDefinition& notes = *FindDocument("NOTES");
  // Made with 500 rows of spare room, which registration trims away, as checked below.
  SearchResultsPtr set = CreateSearchResults(notes, rows + 500);
  if (!set) return set;
  for (int32_t id = 1; id <= rows; ++id) {
    RowImage row(notes);
    row.Id(static_cast<uint32_t>(id));
    if (AddSearchRow(set.get(), row.data()) != 0) return nullptr;
  }
  set->ownerId = owner;
  return set;
}

// A kept search holds its rows and no more; a session's searches hold at most its share
// of memory and the searches of all at most theirs, and memory freed is counted free.
TEST_F(Searches, KeptSearchesHoldAtMostTheirShareOfMemory) {
  const size_t rowSize = static_cast<size_t>(FindDocument("NOTES")->rowSize);
  const size_t before = SearchMemoryInUse();
  // Room for 4000 more rows across all searches and 1500 rows per session.
  SetSearchMemoryLimits({.total = before + 4000 * rowSize, .perSession = 1500 * rowSize});

  const int first = RegisterSearch(FilledSet(77, 1000));
  ASSERT_GE(first, 0);
  // Capacity was 1500 rows; after registration owner 77 holds little more than the 1000 rows
  // themselves.
  EXPECT_LE(OwnerSearchBytes(77), 1000 * rowSize + 256) << "cut to the rows it holds";
  EXPECT_EQ(GetSearchRowCount(GetSearchFromHandle(first + 1)), 1000);
  // A second 1000 rows would bring owner 77 to 2000, past its 1500.
  EXPECT_EQ(RegisterSearch(FilledSet(77, 1000)), -1) << "past the session's share";
  EXPECT_NE(GetLastMessage().find("Session 77's searches would hold more than"), std::string::npos);
  EXPECT_GE(RegisterSearch(FilledSet(78, 1000)), 0) << "another session";
  // With about 2000 rows already held, 3000 more do not fit in the 4000-row total.
  EXPECT_FALSE(FilledSet(79, 3000)) << "past what all searches may hold, while filling";
  EXPECT_LE(SearchMemoryInUse(), GetSearchMemoryLimits().total);

  EXPECT_EQ(DeleteSearch(GetSearchFromHandle(first + 1)), 0);
  EXPECT_GE(RegisterSearch(FilledSet(77, 1000)), 0) << "room again once one is deleted";
  FreeAllSearches();
  EXPECT_EQ(SearchMemoryInUse(), before);
}

TEST_F(Searches, OwnersAndTheRowsTheirSearchesHold) {
  const DocumentDefinition& notes = *FindDocument("NOTES");
  int slot = -1;
  // The lowercase name still finds NOTES; the search is created for owner 41.
  SearchResults* mine = CreateSearch("notes", EncodeSearchCriteria(notes, {WordCondition(notes, "N", SearchGreater, 5)}),
                                     &slot, 1, 41);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetSearchHandle(mine), slot + 1);
  EXPECT_EQ(mine->ownerId, 41u);
  ASSERT_EQ(gAsked.size(), 1u);
  EXPECT_EQ(gAsked[0].op, SearchGreater);

  // Owner 41 may use its search; another session may only with the administrator flag; session 0
  // without the flag is refused too, and a null search is refused even for an administrator.
  EXPECT_TRUE(MayUseSearch(mine, 41, false));
  EXPECT_FALSE(MayUseSearch(mine, 42, false));
  EXPECT_TRUE(MayUseSearch(mine, 42, true)) << "an administrator";
  EXPECT_FALSE(MayUseSearch(mine, 0, false));
  EXPECT_FALSE(MayUseSearch(nullptr, 41, true));

  EXPECT_EQ(FindSearchByOwner(&notes, 41), mine);
  EXPECT_EQ(FindSearchByOwner(&notes, 42), nullptr);
  // The set holds identifiers 7, 8 and 9, so 8 is found and 10 is not, and only for owner 41.
  EXPECT_EQ(FindSearchHoldingRow(&notes, 41, 8), mine);
  EXPECT_EQ(FindSearchHoldingRow(&notes, 41, 10), nullptr);
  EXPECT_EQ(FindSearchHoldingRow(&notes, 42, 8), nullptr);
  SearchResults* second = CreateSearch("NOTES", EncodeSearchCriteria(notes, {}), nullptr, 0, 41);
  // Row 1 holds identifier 8; once it is marked deleted in the first set, it is found in the
  // second, which holds the same three rows.
  MarkSearchRowDeleted(mine, 1);
  EXPECT_EQ(FindSearchHoldingRow(&notes, 41, 8), second) << "the row deleted through the first search";
}

TEST_F(Searches, ASearchIsMadeOnlyFromAListTheDocumentAccepts) {
  const DocumentDefinition& notes = *FindDocument("NOTES");
  std::vector<uint8_t> cut = EncodeSearchCriteria(notes, {WordCondition(notes, "N", SearchEqual, 1)});
  // Encoded as field, operator, 4-byte value and 4-byte end, 16 bytes; dropping 6 leaves 2 bytes
  // of the value.
  cut.resize(cut.size() - 6);
  gAsked.clear();
  EXPECT_EQ(CreateSearch("NOTES", cut, nullptr, 0, 5), nullptr);
  // The reader's message is carried in the refusal, after the document's name.
  EXPECT_EQ(GetLastMessage(), "CreateSearch:Conditions for NOTES refused: the value of condition 1 (field N) is cut short");
  EXPECT_EQ(CreateSearch("NOSUCH", cut, nullptr, 0, 5), nullptr);
  // An unknown name is reported, even with a list that would be refused too.
  EXPECT_EQ(GetLastMessage(), "Unable to find table NOSUCH");
  EXPECT_EQ(GetRegisteredSearchCount(), 0);
  EXPECT_TRUE(gAsked.empty()) << "the row store was never asked";

  // With this flag, creation logs the list in the form SearchCriteriaToText gives.
  SetDebugFlags(kDebugStatements);
  ASSERT_NE(CreateSearch("NOTES", EncodeSearchCriteria(notes, {TextCondition(notes, "S", SearchBegins, "ab")}), nullptr,
                         0, 5),
            nullptr);
  EXPECT_EQ(GetLastMessage(), "Create Search (Pre-optimised) on TABLE=NOTES,S BEGINS ab");

  SetRowStoreHooks({});
  // With no hook set there is no row store, and creation fails.
  EXPECT_EQ(CreateSearch("NOTES", EncodeSearchCriteria(notes, {}), nullptr, 0, 5), nullptr);
  EXPECT_EQ(GetLastMessage(), "CreateSearch:No row store to search NOTES in");
}

}  // namespace
