// Matching a row against a condition in memory, type by type, and filtering a set.
#include "docstore/search_match.h"

#include <gtest/gtest.h>

#include "docstore_fixture.h"
#include "search_conditions.h"

namespace {

// Fields are numbered 0 to 7 in the order listed, so X, of no known type, is field 7 and the row
// identifier is 8.
DocumentDefinition Every() {
  return MakeDocument("EVERY", {{"I", FieldTypeInteger, 4},
                                {"DW", FieldTypeDWord, 4},
                                {"F", FieldTypeFloatingPoint, 8},
                                {"S", FieldTypeString, 12, 11},
                                {"U", FieldTypeUTF8, 24, 5},
                                {"D", FieldTypeDate, 4},
                                {"C", FieldTypeCurrency, 4},
                                {"X", FieldTypeUnknown, 4}});
}

// Returns 1 when the row matches, 0 when it does not, and -1 when the condition cannot be judged,
// as the expected values below show.
int Match(const DocumentDefinition& d, RowImage& row, const SearchCondition& c) {
  return MatchFieldCondition(d, c.field, row.data(), c.op, c.value);
}

TEST(SearchMatch, NumbersCompareSignedOrUnsignedByType) {
  const DocumentDefinition d = Every();
  RowImage row(d);
  row.Word("I", static_cast<uint32_t>(-5)).Word("DW", 0xFFFFFFF0u).Word("D", 86400).Word("C", static_cast<uint32_t>(-150));
  const struct {
    SearchCondition condition;
    int expected;
  } cases[] = {
      {WordCondition(d, "I", SearchLess, 0), 1},
      {WordCondition(d, "I", SearchEqual, static_cast<uint32_t>(-5)), 1},
      {WordCondition(d, "I", SearchGreaterEqual, static_cast<uint32_t>(-4)), 0},
      {WordCondition(d, "DW", SearchGreater, 5), 1},  // unsigned: far above 5
      {WordCondition(d, "DW", SearchLessEqual, 0xFFFFFFF0u), 1},
      {WordCondition(d, "D", SearchNotEqual, 86400), 0},
      {WordCondition(d, "C", SearchLess, static_cast<uint32_t>(-149)), 1},
      {WordCondition(d, "I", SearchBegins, 1), 0},        // text operators match no number
      {WordCondition(d, "DW", SearchNotContains, 1), 0},
      {RangeCondition(WordCondition(d, "I", 0, static_cast<uint32_t>(-9)), WordCondition(d, "I", 0, 0)), 1},
      {RangeCondition(WordCondition(d, "D", 0, 86401), WordCondition(d, "D", 0, 90000)), 0},
      {RangeCondition(WordCondition(d, "I", 0, static_cast<uint32_t>(-9)), WordCondition(d, "I", 0, 0),
                      SearchNotInRange),
       0},  // NOT INRANGE on a number matches no row
      {WordCondition(d, "I", SearchInRange, 0), -1},  // no high value
      {WordCondition(d, "X", SearchEqual, 0), -1},    // an unknown type
  };
  // Worked ranges: -5 lies in -9..0, so 1; 86400 lies below 86401..90000, so 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(SearchCriteriaToText(d, {c.condition}));
    EXPECT_EQ(Match(d, row, c.condition), c.expected);
  }
  // Field 8 of this 8-field document is the row identifier (below); 9 is none.
  EXPECT_EQ(MatchFieldCondition(d, 9, row.data(), SearchEqual, WordCondition(d, "I", 0, 0).value), -1);
  // -1 names no field either, and gives -1 too.
  EXPECT_EQ(MatchFieldCondition(d, -1, row.data(), SearchEqual, WordCondition(d, "I", 0, 0).value), -1);
}

TEST(SearchMatch, TheRowIdentifierComparesUnsigned) {
  const DocumentDefinition d = Every();
  RowImage row(d);
  // The row identifier is the row's last four bytes. 0x80000001 is negative as a signed word, so
  // "> 7" giving 1 shows it compares unsigned.
  PutU32LE(row.data() + d.rowSize - 4, 0x80000001u);
  auto id = [](uint32_t value) {
    std::vector<uint8_t> bytes(4);
    PutU32LE(bytes.data(), value);
    return bytes;
  };
  const int32_t field = RowIdConditionField(d);
  const struct {
    int32_t op;
    uint32_t value;
    int expected;
  } cases[] = {
      {SearchEqual, 0x80000001u, 1}, {SearchNotEqual, 0x80000001u, 0}, {SearchGreater, 7, 1},
      {SearchGreaterEqual, 0x80000002u, 0}, {SearchLess, 0xFFFFFFFFu, 1}, {SearchLessEqual, 0x80000000u, 0},
      {SearchBegins, 8, -1}, {SearchInRange, 0, -1},  // the row identifier takes "=" to ">=" only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(SearchOperatorName(c.op)) + " " + std::to_string(c.value));
    EXPECT_EQ(MatchFieldCondition(d, field, row.data(), c.op, id(c.value)), c.expected);
  }
  // A value of three bytes is not the four a row identifier needs, so the condition cannot be
  // judged.
  EXPECT_EQ(MatchFieldCondition(d, field, row.data(), SearchEqual, std::vector<uint8_t>(3)), -1);
}

TEST(SearchMatch, FloatingPointIsEqualWithinTheTolerance) {
  const DocumentDefinition d = Every();
  RowImage row(d);
  // 1.0000005 differs from 1.0 by 5e-7, which counts as equal, while 1.00001 does not, so the
  // tolerance lies between 5e-7 and about 9.5e-6. Being equal, the value is neither less nor
  // greater than 1.0.
  row.Double("F", 1.0000005);
  const struct {
    int op;
    double value;
    int expected;
  } cases[] = {
      {SearchEqual, 1.0, 1},        {SearchNotEqual, 1.0, 0},     {SearchLess, 1.0, 0},
      {SearchLessEqual, 1.0, 1},    {SearchGreater, 1.0, 0},      {SearchGreaterEqual, 1.0, 1},
      {SearchLess, 1.1, 1},         {SearchGreater, 0.9, 1},      {SearchEqual, 1.00001, 0},
      {SearchGreaterEqual, 1.1, 0}, {SearchContains, 1.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + " " + std::to_string(c.value));
    EXPECT_EQ(Match(d, row, DoubleCondition(d, "F", c.op, c.value)), c.expected);
  }
  // The low end 1.0 counts as reached because it is equal within the tolerance; a low end of 1.1
  // puts the value outside.
  EXPECT_EQ(Match(d, row, RangeCondition(DoubleCondition(d, "F", 0, 1.0), DoubleCondition(d, "F", 0, 2.0))), 1);
  EXPECT_EQ(Match(d, row, RangeCondition(DoubleCondition(d, "F", 0, 1.1), DoubleCondition(d, "F", 0, 2.0))), 0);
}

TEST(SearchMatch, TextComparesWithoutRegardToCase) {
  const DocumentDefinition d = Every();
  RowImage row(d);
  row.Text("S", "abc").Text("U", "\xc3\xa9t\xc3\xa9 x");  // été x
  const struct {
    SearchCondition condition;
    int expected;
  } cases[] = {
      {TextCondition(d, "S", SearchEqual, "ABC"), 1},
      {TextCondition(d, "S", SearchBegins, "AB"), 1},
      {TextCondition(d, "S", SearchNotBegins, "b"), 1},
      {TextCondition(d, "S", SearchContains, "Bc"), 1},
      {TextCondition(d, "S", SearchNotContains, "bc"), 0},
      {TextCondition(d, "S", SearchLess, "abd"), 1},
      {TextCondition(d, "S", SearchGreater, "ab"), 1},
      {TextCondition(d, "S", SearchNotEqual, ""), 1},   // a text that is not empty
      {TextCondition(d, "S", SearchEqual, ""), 0},
      {TextCondition(d, "S", SearchBegins, ""), 1},
      {TextCondition(d, "S", SearchContains, ""), 1},
      {TextCondition(d, "S", SearchInRange, "a"), -1},  // no range of texts
      {TextCondition(d, "S", SearchNotInRange, "a"), -1},
      // UTF-8: only ASCII letters fold; other characters compare as they are.
      {TextCondition(d, "U", SearchBegins, "\xc3\xa9T"), 1},
      {TextCondition(d, "U", SearchBegins, "\xc3\x89T"), 0},  // É is not é
      {TextCondition(d, "U", SearchContains, " X"), 1},
      {TextCondition(d, "U", SearchGreater, "z"), 1},  // bytes above the ASCII letters
  };
  // Worked: an empty value matches BEGINS and CONTAINS on any text and NOT EQUAL on any non-empty
  // one; "z" is 0x7a, below U's first byte 0xc3, so GREATER gives 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(SearchCriteriaToText(d, {c.condition}));
    EXPECT_EQ(Match(d, row, c.condition), c.expected);
  }
  // A fresh row reads S as an empty text, which equals "" and sorts before "a".
  RowImage empty(d);
  EXPECT_EQ(Match(d, empty, TextCondition(d, "S", SearchEqual, "")), 1);
  EXPECT_EQ(Match(d, empty, TextCondition(d, "S", SearchLessEqual, "")), 1);
  EXPECT_EQ(Match(d, empty, TextCondition(d, "S", SearchLess, "a")), 1);
  EXPECT_EQ(Match(d, empty, TextCondition(d, "S", SearchNotEqual, "")), 0);
  // A row's text that fills its field without an end is read within the field.
  RowImage full(d);
  // Writes 'z' into all 12 bytes of S, at its offset, with no zero: the 11-letter uppercase prefix
  // still matches, so the text is read within the field and its case folded.
  for (int i = 0; i < 12; ++i) full.data()[d.fields[3].offset + i] = 'z';
  EXPECT_EQ(Match(d, full, TextCondition(d, "S", SearchBegins, "ZZZZZZZZZZZ")), 1);
}

TEST(SearchMatch, FilteringMarksTheRowsThatDoNotMatch) {
  const DocumentDefinition d = Every();
  SearchResultsPtr set = CreateSearchResults(d, 2);
  for (uint32_t n = 0; n < 6; ++n) {
    RowImage row(d);
    row.Word("I", n).Text("S", n % 2 ? "odd" : "even").Id(n + 1);
    ASSERT_EQ(AddSearchRow(set.get(), row.data()), 0);
  }
  // Filters mark rows instead of removing them and return 0 on success. I >= 2 marks rows 0 and 1;
  // S = ODD marks rows 2 and 4 and row 0 again, which is still counted once, giving 4.
  EXPECT_EQ(FilterSearchRows(set.get(), WordCondition(d, "I", SearchGreaterEqual, 2)), 0);
  EXPECT_EQ(FilterSearchRows(set.get(), TextCondition(d, "S", SearchEqual, "ODD")), 0);
  EXPECT_EQ(set->deletedCount, 4);
  CompactSearchResults(set.get());
  ASSERT_EQ(set->rowCount, 2);
  // The kept rows have I 3 and 5, identifiers 4 and 6, in their original order.
  EXPECT_EQ(GetSearchRowId(set.get(), 0), 4u);
  EXPECT_EQ(GetSearchRowId(set.get(), 1), 6u);
  // A condition that cannot be judged makes the filter return -1.
  EXPECT_EQ(FilterSearchRows(set.get(), TextCondition(d, "S", SearchInRange, "a")), -1);
  // Row 0 after compaction has I 3 and S odd, so both conditions hold.
  EXPECT_EQ(MatchSearchConditions(d, {WordCondition(d, "I", SearchEqual, 3), TextCondition(d, "S", SearchEqual, "odd")},
                                  GetSearchRowPointer(set.get(), 0)),
            1);
}

}  // namespace
