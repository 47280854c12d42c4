// Condition lists: the one checked reader refuses every list that would make it read past
// the bytes sent or use a field the document does not have; the encoder writes what the
// reader reads; the log text and the reorderer.
#include "docstore/search_criteria.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docstore_fixture.h"
#include "foundation/byteorder.h"
#include "search_conditions.h"

namespace {

DocumentDefinition Notes() {
  return MakeDocument("NOTES", {{"N", FieldTypeInt32, 4},
                                {"F", FieldTypeFloatingPoint, 8},
                                {"S", FieldTypeString, 12, 11},
                                {"U", FieldTypeUTF8, 24, 5},
                                {"D", FieldTypeDate, 4},
                                {"AMOUNT", FieldTypeCurrency, 4}});
}

// Bytes of a list, built word by word.
class ListBytes {
 public:
  // Appends the value as four little-endian bytes, so Word(7) gives 07 00 00 00 and Word(-1) gives
  // ff ff ff ff; returning *this lets a case be built in one chained expression.
  ListBytes& Word(int32_t value) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    PutU32LE(bytes_.data() + at, static_cast<uint32_t>(value));
    return *this;
  }
  // Copies the text's bytes with no terminating zero, so a case can leave a text unended or supply
  // part of a word, as two 0xff bytes give half of a -1 end word.
  ListBytes& Raw(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  // Supplies value bytes whose content does not matter: four for a 4-byte field, eight for a
  // double or for a range's low and high words.
  ListBytes& Zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  const std::vector<uint8_t>& Get() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Each case must fail, give a message holding its reason and leave the output empty. Worked sizes:
// "value cut short" gives F 5 of its 8 bytes, "text without its end" fills all 12 bytes of S with
// no zero, and the second condition, on D, gets 2 of its 4.
TEST(SearchCriteria, HostileListsAreRefusedBeforeAnythingIsUsed) {
  const DocumentDefinition d = Notes();
  std::vector<SearchCondition> many;
  // 257 is one past the 256 the reader accepts; the encoder writes them all, so the refusal
  // checked below comes from the reader.
  for (int i = 0; i < 257; ++i) many.push_back(WordCondition(d, "N", SearchEqual, 1));
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"no bytes at all", {}, "no end"},
      {"end cut short", ListBytes().Raw("\xff\xff").Get(), "no end"},
      // Field 6 of this 6-field document is the row identifier: 7 lies past it.
      {"field past the document", ListBytes().Word(7).Word(0).Zeros(4).Word(-1).Get(), "names field 7"},
      {"row identifier by a text operator", ListBytes().Word(6).Word(SearchBegins).Zeros(4).Word(-1).Get(),
       "compares the row identifier by BEGINS"},
      {"row identifier in a range", ListBytes().Word(6).Word(SearchInRange).Zeros(8).Word(-1).Get(),
       "compares the row identifier by INRANGE"},
      {"row identifier cut short", ListBytes().Word(6).Word(SearchGreater).Zeros(3).Get(),
       "value of condition 1 (the row identifier) is cut short"},
      {"field far past the document", ListBytes().Word(0x7fffffff).Word(0).Word(-1).Get(), "names field 2147483647"},
      {"operator cut short", ListBytes().Word(0).Raw("\x01").Get(), "cut short before its operator"},
      {"unknown operator", ListBytes().Word(0).Word(12).Zeros(4).Word(-1).Get(), "unknown operator 12"},
      {"negative operator", ListBytes().Word(0).Word(-3).Zeros(4).Word(-1).Get(), "unknown operator -3"},
      {"value cut short", ListBytes().Word(1).Word(0).Zeros(5).Get(), "value of condition 1 (field F) is cut short"},
      {"text without its end", ListBytes().Word(2).Word(0).Raw("abcdefghijkl").Word(-1).Get(), "does not end"},
      {"UTF8 text that is not UTF-8", ListBytes().Word(3).Word(0).Raw("\xc3\x28").Zeros(22).Word(-1).Get(),
       "not valid UTF-8"},
      {"second condition cut short", ListBytes().Word(0).Word(0).Zeros(4).Word(4).Word(2).Zeros(2).Get(),
       "condition 2 (field D) is cut short"},
      {"a list without its end", ListBytes().Word(0).Word(0).Zeros(4).Get(), "no end"},
      {"too many conditions", EncodeSearchCriteria(d, many), "more than 256 conditions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Seeded with a condition so that the emptiness check shows the reader clears its output on
    // refusal instead of leaving what was there.
    std::vector<SearchCondition> conditions{WordCondition(d, "N", SearchEqual, 9)};
    std::string error;
    EXPECT_FALSE(ParseSearchCriteria(d, c.bytes, conditions, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_TRUE(conditions.empty());
  }
}

TEST(SearchCriteria, AListReadsBackAsItWasWritten) {
  const DocumentDefinition d = Notes();
  // One condition per field type plus the row identifier, whose value is 10000 (0x2710) as four
  // little-endian bytes; -5 in N checks that a negative word survives the trip.
  const std::vector<SearchCondition> written{
      WordCondition(d, "N", SearchGreaterEqual, static_cast<uint32_t>(-5)),
      DoubleCondition(d, "F", SearchLess, 2.5),
      TextCondition(d, "S", SearchBegins, "ab"),
      TextCondition(d, "U", SearchContains, "\xc3\xa9t\xc3\xa9"),
      WordCondition(d, "D", SearchNotEqual, 86400),
      SearchCondition{RowIdConditionField(d), SearchGreater, {0x10, 0x27, 0, 0}},
  };
  // Worked size: 12 + 16 + 20 + 32 + 12 + 12 + 4 = 108 bytes, so the two-byte text "ab" still
  // takes all 12 bytes of S.
  const std::vector<uint8_t> bytes = EncodeSearchCriteria(d, written);
  // Each entry: field, operator, the field's size (4 for the row identifier); then the end.
  EXPECT_EQ(bytes.size(), (8 + 4) + (8 + 8) + (8 + 12) + (8 + 24) + (8 + 4) + (8 + 4) + 4u);
  std::vector<SearchCondition> read;
  std::string error;
  ASSERT_TRUE(ParseSearchCriteria(d, bytes, read, error)) << error;
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].field, written[i].field);
    EXPECT_EQ(read[i].op, written[i].op);
    EXPECT_EQ(read[i].value, written[i].value);
  }
  // Any field number below 0 ends a list; what follows it is not read.
  std::vector<uint8_t> ended = ListBytes().Word(-7).Raw("anything").Get();
  // read still holds the six conditions from above, so its emptiness shows the reader replaced
  // them with an empty list.
  ASSERT_TRUE(ParseSearchCriteria(d, ended, read, error));
  EXPECT_TRUE(read.empty());
}

TEST(SearchCriteria, TextOfAListForTheLog) {
  const DocumentDefinition d = Notes();
  // Worked values: -3 prints signed; D prints as eight hex digits; AMOUNT -1250 prints as -12.50,
  // with two decimal places; the row identifier 0x2710 prints as 10000 under the name CVN_ROWID.
  EXPECT_EQ(SearchCriteriaToText(d, {WordCondition(d, "N", SearchEqual, static_cast<uint32_t>(-3)),
                                     DoubleCondition(d, "F", SearchGreater, 1.5),
                                     TextCondition(d, "S", SearchNotBegins, "Ab"),
                                     WordCondition(d, "D", SearchLess, 0x1a2b),
                                     WordCondition(d, "AMOUNT", SearchLessEqual, static_cast<uint32_t>(-1250)),
                                     SearchCondition{RowIdConditionField(d), SearchGreater, {0x10, 0x27, 0, 0}}}),
            "TABLE=NOTES,N = -3,F > 1.5,S NOT BEGINS Ab,D < 00001a2b,AMOUNT <= -12.50,CVN_ROWID > 10000");
  // The text stays below 900 characters: pieces that do not fit are left out.
  std::vector<SearchCondition> many(45, TextCondition(d, "S", SearchContains, "abcdefghijk"));
  // Each piece ",S CONTAINS abcdefghijk" is 23 characters, so 45 of them after TABLE=NOTES come to
  // 1046, past the limit.
  const std::string text = SearchCriteriaToText(d, many);
  EXPECT_LT(text.size(), 900u);
  // The last piece found ends exactly at the end of the text, so pieces are dropped whole, never
  // cut part-way.
  EXPECT_EQ(text.rfind(",S CONTAINS abcdefghijk"), text.size() - 23);
  EXPECT_STREQ(SearchOperatorName(11), "NOT INRANGE");
  EXPECT_STREQ(SearchOperatorName(12), "?");
}

TEST(SearchCriteria, OptimiseSearchPutsTheMostSelectiveConditionsFirst) {
  DocumentDefinition d = Notes();
  d.fields[0].indexed = 1;                                     // N
  d.fields[4].flags |= 2u << kFieldFlagSearchRatingShift;      // D, rating 2
  std::vector<SearchCondition> conditions{
      TextCondition(d, "S", SearchContains, "x"),          // 20 - 10 = 10
      WordCondition(d, "D", SearchEqual, 1),               // (20 + 20 + 10) x 3 = 150
      WordCondition(d, "N", SearchEqual, 1),               // 20 + 120 + 10 = 150
      DoubleCondition(d, "F", SearchLess, 1),              // 20 + 5 = 25
      TextCondition(d, "S", SearchEqual, "y"),             // 40
      SearchCondition{RowIdConditionField(d), SearchGreater, {1, 0, 0, 0}},  // indexed: 20 + 100 + 10
  };
  // Expected order by descending score: 150, 150, 130, 40, 25, 10; D and N tie at 150 and keep the
  // order they were written in.
  OptimiseSearch(d, conditions);
  std::vector<std::pair<int, int>> order;
  for (const SearchCondition& c : conditions) order.emplace_back(c.field, c.op);
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{4, SearchEqual}, {0, SearchEqual}, {6, SearchGreater},
                                                       {2, SearchEqual}, {1, SearchLess}, {2, SearchContains}}));
  // A list of 100 conditions or more stays as it is.
  std::vector<SearchCondition> long_(99, TextCondition(d, "S", SearchContains, "x"));
  // This condition would score 150 and move to the front of a list that is reordered; its staying
  // last shows the 100-long list was left alone.
  long_.push_back(WordCondition(d, "N", SearchEqual, 1));
  OptimiseSearch(d, long_);
  EXPECT_EQ(long_.back().field, 0);
}

}  // namespace
