// Full-text and compound searches over stand-ins for the index and the row store: the
// words of a words text, what the index answers (rows, no row, a failure) and what the
// row store is asked for.
#include "docstore/fulltext_searches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docstore/document_list.h"
#include "docstore/row_hooks.h"
#include "docstore/searches.h"
#include "docstore_fixture.h"
#include "search_conditions.h"

namespace {

// A positive count names that many rows from id 10 upward. 0 stands for an index that cannot be
// read, and a negative count for no matching row.
int32_t gIndexAnswer = 0;                 // the stand-in index's count
std::vector<std::string> gWordsAsked;     // what it was asked
std::vector<uint32_t> gRowIdsAsked;       // what the stand-in row store was asked
std::vector<SearchCondition> gConditionsAsked;

// Answers with gIndexAnswer ids 10, 11 and so on. A count of 0 or less leaves rowIds empty.
int32_t StandInWords(const DocumentDefinition&, std::vector<std::string>& words, std::vector<uint32_t>& rowIds) {
  gWordsAsked = words;
  rowIds.clear();
  for (int32_t i = 0; i < gIndexAnswer; ++i) rowIds.push_back(static_cast<uint32_t>(10 + i));
  return gIndexAnswer;
}

// The rows the index named, the last of them gone from the row store.
SearchResultsPtr StandInRows(const DocumentDefinition& document, std::span<const uint32_t> rowIds,
                             const std::vector<SearchCondition>& conditions) {
  // Records the ids and conditions, then adds a row for each id except the last, with the id
  // written into the row image.
  gRowIdsAsked.assign(rowIds.begin(), rowIds.end());
  gConditionsAsked = conditions;
  SearchResultsPtr set = CreateSearchResults(document, 10);
  // i + 1 stops one short, and with an empty span the loop adds nothing and does not underflow.
  for (size_t i = 0; i + 1 < rowIds.size(); ++i) {
    RowImage row(document);
    row.Id(rowIds[i]);
    AddSearchRow(set.get(), row.data());
  }
  return set;
}

class FullTextSearches : public DocstoreTest {
 protected:
  void SetUp() override {
    DocstoreTest::SetUp();
    DocumentList list;
    list.present = true;
    list.documents.push_back(MakeDocument("NOTES", {{"N", FieldTypeInt32, 4}, {"FTS", FieldTypeBLOB, 4}}));
    list.extensions.push_back(MakeExtension(list.documents.back()));
    InstallDocumentList(list);
    RowStoreHooks store;
    store.createRowIdSearch = StandInRows;
    SetRowStoreHooks(store);
    FullTextRowHooks fullText;
    fullText.searchWords = StandInWords;
    SetFullTextRowHooks(fullText);
    ClearSearchSlots();
  }
  void TearDown() override {
    ClearSearchSlots();
    SetRowStoreHooks({});
    SetFullTextRowHooks({});
    DocstoreTest::TearDown();
  }
};

// At most 100 words are taken, and a 101st refuses the whole text with a message. Runs of blanks,
// and blanks at either end, add no word.
TEST(FullTextSearchWords, EachBlankEndsAWordAndEmptyWordsAreSkipped) {
  std::string hundred, hundredAndOne;
  for (int i = 0; i < 100; ++i) hundred += (i ? " w" : "w") + std::to_string(i);
  hundredAndOne = hundred + " last";
  const struct {
    std::string text;
    bool split;
    size_t words;
  } cases[] = {
      {"apple pear", true, 2},   {"apple  pear", true, 2}, {" apple ", true, 1},
      {"", true, 0},             {"   ", true, 0},          {hundred, true, 100},
      {hundredAndOne, false, 0}, {hundred + "   ", true, 100},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words;
    EXPECT_EQ(SplitFTSSearchWords(c.text, words), c.split) << c.text;
    if (c.split) {
      EXPECT_EQ(words.size(), c.words) << c.text;
    }
  }
  std::vector<std::string> words;
  ASSERT_TRUE(SplitFTSSearchWords("a  b", words));
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b"}));
  ASSERT_FALSE(SplitFTSSearchWords(hundredAndOne, words));
  EXPECT_EQ(GetLastMessage(), "CreateFTSSearch:Maximum of 100 words to search on exceeded");
}

// The document name matches regardless of case, and the handle is the slot plus one. A count of -1
// still registers an empty search without asking the row store. A count of 0, blank words or an
// unknown document give null, so two searches stay registered.
TEST_F(FullTextSearches, TheIndexsAnswerBecomesARegisteredSearch) {
  int slot = -1;
  gIndexAnswer = 3;
  SearchResults* found = CreateFTSSearch("notes", "apple  pear", &slot, 77);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(gWordsAsked, (std::vector<std::string>{"apple", "pear"}));
  EXPECT_EQ(gRowIdsAsked, (std::vector<uint32_t>{10, 11, 12}));
  EXPECT_EQ(found->rowCount, 2) << "a row gone from the row store is left out";
  EXPECT_EQ(found->ownerId, 77u);
  EXPECT_EQ(GetSearchFromHandle(slot + 1), found);

  gIndexAnswer = -1;
  gRowIdsAsked.clear();
  SearchResults* none = CreateFTSSearch("NOTES", "nowhere", &slot, 77);
  ASSERT_NE(none, nullptr) << "no row holds the words: a registered search without rows";
  EXPECT_EQ(none->rowCount, 0);
  EXPECT_TRUE(gRowIdsAsked.empty());

  gIndexAnswer = 0;
  EXPECT_EQ(CreateFTSSearch("NOTES", "apple", &slot, 77), nullptr) << "an index that cannot be read";
  EXPECT_EQ(CreateFTSSearch("NOTES", "  ", &slot, 77), nullptr) << "no words";
  EXPECT_EQ(CreateFTSSearch("NOPE", "apple", &slot, 77), nullptr);
  EXPECT_EQ(GetLastMessage(), "CreateFTSSearch:Unable to find table NOPE");
  EXPECT_EQ(GetRegisteredSearchCount(), 2);
}

// The encoded criteria are decoded and passed to the row-store hook with their field and operator.
TEST_F(FullTextSearches, ACompoundSearchHandsItsConditionsToTheRowStore) {
  const DocumentDefinition& notes = *FindDocument("NOTES");
  gIndexAnswer = 2;
  int slot = -1;
  const std::vector<SearchCondition> conditions = {WordCondition(notes, "N", SearchGreaterEqual, 5)};
  SearchResults* found = CreateCompoundSearch("NOTES", "apple", EncodeSearchCriteria(notes, conditions), &slot, 9);
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(gConditionsAsked.size(), 1u);
  EXPECT_EQ(gConditionsAsked[0].op, SearchGreaterEqual);
  // A list that does not read is refused before the index is asked.
  gWordsAsked.clear();
  const std::vector<uint8_t> bad = {99, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  // The criteria fail to decode, so the call returns null before the word hook runs, as the empty
  // gWordsAsked shows.
  EXPECT_EQ(CreateCompoundSearch("NOTES", "apple", bad, &slot, 9), nullptr);
  EXPECT_TRUE(gWordsAsked.empty());
}

}  // namespace
