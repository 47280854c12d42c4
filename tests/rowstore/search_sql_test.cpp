// Condition searches in the row store, on both drivers: every operator on every field
// type, empty and NULL texts, UTF-8, dates, combined conditions and the filter map give
// the rows that the in-memory matcher gives over the same rows; searches for update;
// what has no SQL form is refused; values never become SQL.
#include "rowstore/search_sql.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "docstore/row_hooks.h"
#include "docstore/search_match.h"
#include "docstore/searches.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "tests/docstore/search_conditions.h"
#include "tests/rowstore/rowstore_fixture.h"

namespace {

// Read by the currentUserName hook each time the filter map is applied. Tests assign a name before
// searching, and the c_str() pointer stays valid until the next assignment.
std::string gServedUser;  // the user of the request being served

const char* const kE = "\xc3\xa9";        // é
const char* const kBigE = "\xc3\x89";     // É
const char* const kNihon = "\xe6\x97\xa5\xe6\x9c\xac";  // 日本

// Runs the base setup, then returns early when the test was skipped. It clears the search slots
// and installs a rights hook that reports gServedUser; TearDown clears the slots and the hooks
// before the base teardown.
class SearchSQLTest : public RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    if (IsSkipped()) return;
    ClearSearchSlots();
    RegisterRowStoreHooks();
    AccessRightsHooks rights;
    rights.currentUserName = [] { return gServedUser.c_str(); };
    SetAccessRightsHooks(rights);
  }
  void TearDown() override {
    ClearSearchSlots();
    SetAccessRightsHooks({});
    SetRowStoreHooks({});
    RowStoreTest::TearDown();
  }
  // Installs the documents and runs the start, so each document has its table before rows are
  // added.
  void Start(std::vector<DocumentDefinition> documents) {
    InstallDocuments(std::move(documents));
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  }
  static const DocumentDefinition& Doc(const char* name) { return *FindDocument(name); }
  // The rows of EVERY: every type with values at its edges, empty texts, UTF-8.
  static void AddEveryRows(std::vector<uint32_t>& ids);
  // Adds one row through the row store and returns the identifier it was given. On failure the
  // expectation is recorded and 0 is returned.
  static uint32_t Add(const char* document, RowImage& row) {
    uint32_t rowId = 0;
    EXPECT_EQ(AddRowToOracle(&Doc(document), row.data(), &rowId), 0) << GetLastMessage();
    return rowId;
  }
  // Row identifiers of a search, in the order it holds them; {0} when it failed.
  static std::vector<uint32_t> Found(const char* document, const std::vector<SearchCondition>& conditions,
                                     int forUpdate = 0) {
    // Collects the identifiers in the order the result holds them, so the comparisons below check
    // the order as well as the set.
    SearchResultsPtr set = CreateSQLSearch(Doc(document), conditions, forUpdate);
    if (!set) return {0};
    std::vector<uint32_t> ids;
    for (int32_t row = 0; row < set->rowCount; ++row) ids.push_back(GetSearchRowId(set.get(), row));
    return ids;
  }
  // What the in-memory matcher finds among every row of the document, as the row store
  // gives them back.
  static std::vector<uint32_t> Matched(const char* document, const std::vector<SearchCondition>& conditions) {
    // Fetches every row without conditions and runs MatchSearchConditions on each row image. A
    // negative result is an error and fails the expectation. The store's order is kept, so this
    // list compares equal to Found only when both the rows and their order agree.
    SearchResultsPtr all = CreateSQLSearch(Doc(document), {}, 0);
    std::vector<uint32_t> ids;
    if (!all) return {0};
    for (int32_t row = 0; row < all->rowCount; ++row) {
      const int match = MatchSearchConditions(Doc(document), conditions, GetSearchRowPointer(all.get(), row));
      EXPECT_GE(match, 0) << SearchCriteriaToText(Doc(document), conditions);
      if (match == 1) ids.push_back(GetSearchRowId(all.get(), row));
    }
    return ids;
  }
};

// One field of each type, including texts in 8-bit, ASCII and UTF-8, so every operator can be
// tried on every type.
DocumentDefinition Every() {
  return MakeDocument("EVERY", {{"I", FieldTypeInteger}, {"I16", FieldTypeInt16}, {"B", FieldTypeByte},
                                {"W", FieldTypeWord}, {"DW", FieldTypeDWord}, {"F", FieldTypeFloatingPoint},
                                {"S", FieldTypeString, 20}, {"D", FieldTypeDate}, {"T", FieldTypeTime},
                                {"BLOB", FieldTypeBLOB}, {"C", FieldTypeCurrency}, {"A", FieldTypeASCII, 12},
                                {"U", FieldTypeUTF8, 5}});
}


// Adds ten rows in order: row 0 is all zero or empty, and the others hold extreme values, wildcard
// and quote characters, case variants and multi-byte UTF-8. ids[k] is the identifier of row k.
void SearchSQLTest::AddEveryRows(std::vector<uint32_t>& ids) {
  const DocumentDefinition& d = *FindDocument("EVERY");
  const std::string ete = std::string(kE) + "t" + kE;
  struct Values {
    int32_t i, i16;
    uint32_t b, w, dw;
    double f;
    std::string s;
    uint32_t date, time, blob;
    int32_t c;
    std::string a, u;
  } rows[] = {
      {0, 0, 0, 0, 0, 0.0, "", 0, 0, 0, 0, "", ""},
      {-5, 3, 7, 0xFFFF, 0xFFFFFFF0u, 1.0000005, "abc", 86400u * 365, 12345, 77, -150, "Hello", ete},
      {5, -3, 255, 1, 1, 1.0, "ABC", 86400, 1, 1, 150, "hello", std::string(kBigE) + "T" + kBigE},
      {2147483647, 32767, 0, 0, 0xFFFFFFFFu, -2.5, "abd", 4102444800u, 0, 0, 2147483647, "help!", "et" + std::string(kE) + " x"},
      {-2147483647 - 1, -32768, 1, 2, 3, 1e10, "Zebra", 1, 2, 3, -2147483647 - 1, "ZEBRA", "z" + std::string(kE) + "bre"},
      {1, 1, 1, 1, 1, 0.9999995, "a", 2, 2, 2, 1, "a", kNihon},
      {2, 2, 2, 2, 2, 1.0000015, "b%_x'", 3, 3, 3, 2, "A'B", "a"},
      {3, 3, 3, 3, 3, -0.0000005, "ab c", 4, 4, 4, 3, "AB C", std::string(kE)},
      {4, 4, 4, 4, 4, 2.5, "abcdefghijklmnopqrst", 5, 5, 5, 4, "abcdefghijkl", std::string(kE) + kE + kE + kE + kE},
      {6, 6, 6, 6, 6, 3.0, "caf\xe9", 6, 6, 6, 5, "CAF\xc9", "caf" + std::string(kE)},
  };
  for (const Values& v : rows) {
    RowImage row(d);
    // Signed values are stored as their 32-bit pattern, so I16 = -3 is written as 0xFFFFFFFD.
    row.Word("I", static_cast<uint32_t>(v.i)).Word("I16", static_cast<uint32_t>(v.i16)).Word("B", v.b).Word("W", v.w);
    row.Word("DW", v.dw).Double("F", v.f).Text("S", v.s).Word("D", v.date).Word("T", v.time).Word("BLOB", v.blob);
    row.Word("C", static_cast<uint32_t>(v.c)).Text("A", v.a).Text("U", v.u);
    ids.push_back(Add("EVERY", row));
  }
}

TEST_P(SearchSQLTest, EveryOperatorOnEveryTypeFindsWhatTheMatcherFinds) {
  Start({Every()});
  std::vector<uint32_t> ids;
  AddEveryRows(ids);
  // A row whose columns are all NULL, as a field added to a document with rows has.
  ASSERT_EQ(Run("INSERT INTO QQQ_EVERY(CVN_ROWID) VALUES(900000)"), 0) << GetLastMessage();
  const DocumentDefinition& d = Doc("EVERY");

  std::vector<SearchCondition> conditions;
  // Operators 0 to 9 plus SearchNotInRange. Crossed with the values this gives 3×6×11 + 6×7×11 +
  // 6×11 + 10×10×2 + 8×10 = 1006 single conditions.
  const int numberOps[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, SearchNotInRange};
  for (const char* field : {"I", "I16", "C"})
    for (int32_t value : {-5, 0, 5, 2147483647, -2147483647 - 1, 150})
      for (int op : numberOps) conditions.push_back(WordCondition(d, field, op, static_cast<uint32_t>(value)));
  for (const char* field : {"B", "W", "DW", "D", "T", "BLOB"})
    for (uint32_t value : {0u, 1u, 7u, 0xFFFFu, 0xFFFFFFF0u, 4102444800u, 86400u * 365})
      for (int op : numberOps) conditions.push_back(WordCondition(d, field, op, value));
  for (double value : {1.0, -2.5, 0.0, 1e10, 1.0000005, 2.4999995})
    for (int op : numberOps) conditions.push_back(DoubleCondition(d, "F", op, value));
  const std::string ete = std::string(kE) + "t" + kE;
  for (const std::string& value : {std::string(""), std::string("abc"), std::string("AB"), std::string("b"),
                                   std::string("ZEBRA"), std::string("caf\xe9"), std::string("%"),
                                   std::string("'"), std::string("abcdefghijklmnopqrst"), std::string("A'B")}) {
    for (int op = 0; op <= 9; ++op) {
      conditions.push_back(TextCondition(d, "S", op, value));
      conditions.push_back(TextCondition(d, "A", op, value));
    }
  }
  for (const std::string& value : {std::string(""), ete, std::string(kBigE) + "T", std::string(kE), std::string("e"),
                                   std::string("\xe6\x97\xa5"), std::string("X"), std::string("z")}) {
    for (int op = 0; op <= 9; ++op) conditions.push_back(TextCondition(d, "U", op, value));
  }
  for (const SearchCondition& condition : conditions) {
    SCOPED_TRACE(SearchCriteriaToText(d, {condition}));
    EXPECT_EQ(Found("EVERY", {condition}), Matched("EVERY", {condition}));
  }
  // Spot checks that the table means what it should.
  EXPECT_EQ(Found("EVERY", {TextCondition(d, "S", SearchNotEqual, "")}).size(), 9u) << "every text that is not empty";
  EXPECT_EQ(Found("EVERY", {TextCondition(d, "S", SearchEqual, "")}), (std::vector<uint32_t>{ids[0], 900000}));
  // Rows 1, 7 and 8 begin with é. Row 2 begins with É, and row 3 with a plain e, and neither
  // matches, so the é is not folded to another case.
  EXPECT_EQ(Found("EVERY", {TextCondition(d, "U", SearchBegins, kE)}), (std::vector<uint32_t>{ids[1], ids[7], ids[8]}))
      << "BEGINS counts characters";
  // 1.0000005 (row 1) and 0.9999995 (row 5) equal 1.0, but 1.0000015 (row 6) does not: equality
  // allows a small tolerance.
  EXPECT_EQ(Found("EVERY", {DoubleCondition(d, "F", SearchEqual, 1.0)}),
            (std::vector<uint32_t>{ids[1], ids[2], ids[5]}));
  // COALESCE(I, 0) makes the NULL row equal 0, alongside row 0.
  EXPECT_EQ(Found("EVERY", {WordCondition(d, "I", SearchEqual, 0)}), (std::vector<uint32_t>{ids[0], 900000}));
}

// BEGINS is a LIKE: the value's wildcards and escape character are only characters, case
// is ignored for ASCII letters only, and an empty or NULL text is the empty text.
TEST_P(SearchSQLTest, BeginsTakesWildcardsAsCharactersAndFoldsOnlyASCII) {
  // S and A hold the same 8-bit bytes, and U holds the UTF-8 form, so each BEGINS value is tried
  // against both storage forms.
  Start({MakeDocument("PREFIXES", {{"S", FieldTypeString, 20}, {"A", FieldTypeASCII, 20}, {"U", FieldTypeUTF8, 20}})});
  const std::string e = kE, bigE = kBigE;
  // S and A hold each text as 8-bit bytes (Latin-1 letters), U as UTF-8.
  const struct {
    std::string s, u;
  } texts[] = {
      {"100%", "100%"},          {"100x", "100x"},      {"a_b", "a_b"},       {"axb", "axb"},
      {"a\\b", "a\\b"},      {"a\\\\b", "a\\\\b"}, {"\\", "\\"},  {"%", "%"},
      {"_", "_"},                {"", ""},              {"caf\xe9", "caf" + e}, {"CAF\xc9", "CAF" + bigE},
      {"caf\xe8", "cafe"},      {"\xe9t\xe9", e + "t" + e}, {"\xc9T\xc9", bigE + "T" + bigE},
      {"Oak 1", "Oak 1"},        {"oak 2", "oak 2"},    {"OAKS", "OAKS"},     {"\xe9\x80", e + "x"},
  };
  // Keyed by the 8-bit text; all 19 texts differ, so each has its own entry.
  std::map<std::string, uint32_t> ids;
  for (const auto& t : texts) {
    RowImage row(Doc("PREFIXES"));
    row.Text("S", t.s).Text("A", t.s).Text("U", t.u);
    ids[t.s] = Add("PREFIXES", row);
  }
  // A NULL row, not in ids, which BEGINS "" and NOT BEGINS must still handle.
  ASSERT_EQ(Run("INSERT INTO QQQ_PREFIXES(CVN_ROWID) VALUES(900000)"), 0) << GetLastMessage();
  const DocumentDefinition& d = Doc("PREFIXES");
  const std::string eightBit[] = {"%",   "_",     "\\",  "100%",  "a_",        "a\\",     "a\\b",    "a\\\\",
                                  "",    "oak",   "OAK",   "Oak 1", "caf\xe9",  "CAF\xe9",  "caf\xc9",  "\xe9",
                                  "\xc9", "\xe9t", "\xe9\x80", "x%",   "_a"};
  const std::string utf8[] = {"%", "_", "\\", "a\\", "", "oak", "caf" + e, "CAF" + e, "caf" + bigE, e, bigE, e + "t"};
  std::vector<SearchCondition> conditions;
  for (int op : {SearchBegins, SearchNotBegins}) {
    for (const std::string& value : eightBit) {
      conditions.push_back(TextCondition(d, "S", op, value));
      conditions.push_back(TextCondition(d, "A", op, value));
    }
    for (const std::string& value : utf8) conditions.push_back(TextCondition(d, "U", op, value));
  }
  for (const SearchCondition& condition : conditions) {
    SCOPED_TRACE(SearchCriteriaToText(d, {condition}));
    EXPECT_EQ(Found("PREFIXES", {condition}), Matched("PREFIXES", {condition}));
  }
  // Spot checks that the table means what it should.
  const struct {
    const char* field;
    std::string value;
    std::vector<uint32_t> rows;
  } spots[] = {
      {"S", "%", {ids["%"]}},
      {"S", "100%", {ids["100%"]}},
      {"S", "a_", {ids["a_b"]}},
      {"S", "a\\", {ids["a\\b"], ids["a\\\\b"]}},
      {"A", "\\", {ids["\\"]}},
      {"S", "oak", {ids["Oak 1"], ids["oak 2"], ids["OAKS"]}},
      {"S", "caf\xe9", {ids["caf\xe9"]}},
      {"S", "\xe9", {ids["\xe9t\xe9"], ids["\xe9\x80"]}},
      {"U", "caf" + e, {ids["caf\xe9"]}},
      {"U", bigE, {ids["\xc9T\xc9"]}},
  };
  for (const auto& spot : spots) {
    SCOPED_TRACE(std::string(spot.field) + " BEGINS " + spot.value);
    EXPECT_EQ(Found("PREFIXES", {TextCondition(d, spot.field, SearchBegins, spot.value)}), spot.rows);
  }
  // 19 texts plus the NULL row: 20 rows.
  EXPECT_EQ(Found("PREFIXES", {TextCondition(d, "S", SearchBegins, "")}).size(), std::size(texts) + 1)
      << "the empty value begins every text, the empty and NULL ones too";
  EXPECT_TRUE(Found("PREFIXES", {TextCondition(d, "U", SearchNotBegins, "")}).empty());
  // Four texts begin with a lowercase a (a_b, axb, a\b, a\\b), so 20 − 4 = 16, counting the empty
  // and NULL rows.
  EXPECT_EQ(Found("PREFIXES", {TextCondition(d, "S", SearchNotBegins, "a")}).size(), std::size(texts) + 1 - 4)
      << "NOT BEGINS finds the empty and NULL texts";
  // On SQLite an ASCII value is a LIKE on the bare column, as a user would write it.
  SetDebugFlags(kDebugStatements);
  Found("PREFIXES", {TextCondition(d, "S", SearchBegins, "oak")});
  SetDebugFlags(0);
  if (GetParam() == TestDriver::SQLite) {
    EXPECT_NE(GetLastMessage().find("WHERE (S LIKE :S_S ESCAPE '\\')"), std::string::npos) << GetLastMessage();
  }
}

TEST_P(SearchSQLTest, CombinedConditionsAndAnEmptyList) {
  Start({Every()});
  std::vector<uint32_t> ids;
  AddEveryRows(ids);
  const DocumentDefinition& d = Doc("EVERY");
  // Each list is compared with the matcher, so the store and the matcher must combine conditions
  // the same way, including contradictory pairs such as C < 0 with C > 0.
  const std::vector<std::vector<SearchCondition>> lists{
      {},
      {WordCondition(d, "I", SearchGreaterEqual, 0), TextCondition(d, "S", SearchBegins, "a")},
      {DoubleCondition(d, "F", SearchGreater, 0.5), DoubleCondition(d, "F", SearchLessEqual, 1.0),
       TextCondition(d, "A", SearchContains, "L")},
      {WordCondition(d, "D", SearchGreaterEqual, 86400), WordCondition(d, "D", SearchLess, 86400u * 366),
       TextCondition(d, "U", SearchNotContains, "x")},
      {TextCondition(d, "S", SearchNotEqual, "abc"), TextCondition(d, "S", SearchNotEqual, "")},
      {WordCondition(d, "C", SearchLess, 0), WordCondition(d, "C", SearchGreater, 0)},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(SearchCriteriaToText(d, list));
    EXPECT_EQ(Found("EVERY", list), Matched("EVERY", list));
  }
  // No NULL row was added here, so an empty list gives exactly the ten ids in insertion order.
  EXPECT_EQ(Found("EVERY", {}), ids) << "an empty list finds every row, in row identifier order";
}

TEST_P(SearchSQLTest, RowsAreFoundByTheirIdentifiers) {
  Start({Every()});
  std::vector<uint32_t> ids;
  AddEveryRows(ids);
  const DocumentDefinition& d = Doc("EVERY");
  auto id = [&](int32_t op, uint32_t value) {
    // The row identifier is addressed through the field index from RowIdConditionField, with its
    // value stored as four little-endian bytes.
    SearchCondition condition{RowIdConditionField(d), op, std::vector<uint8_t>(4)};
    PutU32LE(condition.value.data(), value);
    return condition;
  };
  // The values include 0, one past the last identifier and 0xFFFFFFFF, which test the edges of
  // every comparison.
  for (int32_t op = SearchEqual; op <= SearchGreaterEqual; ++op) {
    for (uint32_t value : {0u, ids[0], ids[4], ids.back(), ids.back() + 1, 0xFFFFFFFFu}) {
      SCOPED_TRACE(SearchCriteriaToText(d, {id(op, value)}));
      EXPECT_EQ(Found("EVERY", {id(op, value)}), Matched("EVERY", {id(op, value)}));
    }
  }
  EXPECT_EQ(Found("EVERY", {id(SearchEqual, ids[4])}), (std::vector<uint32_t>{ids[4]}));
  EXPECT_EQ(Found("EVERY", {id(SearchGreater, ids[7])}), (std::vector<uint32_t>{ids[8], ids[9]}));
  // Beside conditions on fields, and in a search opened for update.
  EXPECT_EQ(Found("EVERY", {id(SearchGreaterEqual, ids[1]), WordCondition(d, "I", SearchLess, 3)}, 1),
            (std::vector<uint32_t>{ids[1], ids[4], ids[5], ids[6]}));
  // The highest identifier, from the index; 0 for a document without rows.
  EXPECT_EQ(GetHighestRowIdRowStore(&d), ids.back());
  ASSERT_EQ(DeleteRowStoreRowById(&d, ids.back()), 0);
  EXPECT_EQ(GetHighestRowIdRowStore(&d), ids[ids.size() - 2]);
  ASSERT_EQ(EmptyOracleTable(&d), 0);
  EXPECT_EQ(GetHighestRowIdRowStore(&d), 0);
  // A text operator on the row identifier has no SQL form.
  EXPECT_EQ(Found("EVERY", {id(SearchBegins, 1)}), (std::vector<uint32_t>{0}));
}

// A document with a field named CVN_FILTER_FIELD, in any case, shows a user only the rows whose
// value is one of that user's KEYVALUE entries. TableHasFilterField gives 1 when the field is
// present and −1 when it is absent or the document is null.
TEST_P(SearchSQLTest, TheFilterMapShowsAUserOnlyTheRowsListedForThem) {
  Start({MakeDocument("CASES", {{"CVN_FILTER_FIELD", FieldTypeString, 20}, {"N", FieldTypeInt32}}),
         MakeDocument("NUMBERED", {{"N", FieldTypeInt32}, {"cvn_filter_field", FieldTypeInt32}})});
  ASSERT_EQ(TableHasFilterField(&Doc("NUMBERED")), 1);
  const DocumentDefinition every = Every();
  ASSERT_EQ(TableHasFilterField(&every), -1);
  ASSERT_EQ(TableHasFilterField(nullptr), -1);
  std::map<std::string, uint32_t> cases;
  for (const char* value : {"A", "B", "C", "a", ""}) {
    RowImage row(Doc("CASES"));
    // N is the number of rows added so far: A=0, B=1, C=2, a=3, empty=4.
    row.Text("CVN_FILTER_FIELD", value).Word("N", static_cast<uint32_t>(cases.size()));
    cases[value] = Add("CASES", row);
  }
  std::vector<uint32_t> numbered;
  for (uint32_t value : {5u, 6u, 5u}) {
    RowImage row(Doc("NUMBERED"));
    row.Word("cvn_filter_field", value);
    numbered.push_back(Add("NUMBERED", row));
  }
  ASSERT_EQ(Run("INSERT INTO QQQ__FILTER_MAP(UNAME, KEYVALUE) VALUES('alice', 'A')"), 0) << GetLastMessage();
  ASSERT_EQ(Run("INSERT INTO QQQ__FILTER_MAP(UNAME, KEYVALUE) VALUES('ALICE', 'C')"), 0);
  ASSERT_EQ(Run("INSERT INTO QQQ__FILTER_MAP(UNAME, KEYVALUE) VALUES('bob', 'B')"), 0);
  ASSERT_EQ(Run("INSERT INTO QQQ__FILTER_MAP(UNAME, KEYVALUE) VALUES('carol', '5')"), 0);

  const DocumentDefinition& d = Doc("CASES");
  gServedUser = "Alice";
  // Both the alice and ALICE entries apply, but the row holding a lowercase a is not shown, so
  // keys are compared as written.
  EXPECT_EQ(Found("CASES", {}), (std::vector<uint32_t>{cases["A"], cases["C"]})) << "the name without regard to case";
  // Of A (N=0) and C (N=2), only C has N > 0.
  EXPECT_EQ(Found("CASES", {WordCondition(d, "N", SearchGreater, 0)}), (std::vector<uint32_t>{cases["C"]}));
  gServedUser = "bob";
  EXPECT_EQ(Found("CASES", {}), (std::vector<uint32_t>{cases["B"]}));
  gServedUser = "nobody";
  EXPECT_TRUE(Found("CASES", {}).empty()) << "a user without entries sees no rows";
  gServedUser = "";
  EXPECT_TRUE(Found("CASES", {}).empty());
  gServedUser = "carol";
  // The key '5' selects the two rows whose integer field is 5.
  EXPECT_EQ(Found("NUMBERED", {}), (std::vector<uint32_t>{numbered[0], numbered[2]})) << "a number as filter value";
  gServedUser.clear();
}

TEST_P(SearchSQLTest, ASearchForUpdateKeepsItsRowsAndAnUpdateArray) {
  Start({Every()});
  std::vector<uint32_t> ids;
  AddEveryRows(ids);
  const DocumentDefinition& d = Doc("EVERY");
  // Of the ten rows, seven have I > 0: rows 2, 3, 5, 6, 7, 8 and 9.
  SearchResultsPtr set = CreateSQLSearch(d, {WordCondition(d, "I", SearchGreater, 0)}, 1);
  ASSERT_TRUE(set) << GetLastMessage();
  ASSERT_NE(set->updateArray, nullptr);
  EXPECT_EQ(set->updateArray->count, set->rowCount);
  EXPECT_EQ(set->rowCount, 7);
  // A delete through the update array removes the row from the table, so the same search then
  // finds six.
  ASSERT_EQ(DeleteOracleRow(set->updateArray, &d, GetSearchRowId(set.get(), 0)), 0);
  EXPECT_EQ(Found("EVERY", {WordCondition(d, "I", SearchGreater, 0)}).size(), 6u);
  SearchResultsPtr plain = CreateSQLSearch(d, {}, 0);
  EXPECT_EQ(plain->updateArray, nullptr);
  // A plain search has no update array, so a delete through it returns −1.
  EXPECT_EQ(DeleteOracleRow(plain->updateArray, &d, GetSearchRowId(plain.get(), 0)), -1);

  // The update arrays are shared: the 101st search opened for update while 100 are open
  // fails.
  set.reset();
  std::vector<SearchResultsPtr> open;
  for (int i = 0; i < kRowStoreUpdateArraySlots; ++i) open.push_back(CreateSQLSearch(d, {}, 1));
  ASSERT_TRUE(open.back());
  EXPECT_FALSE(CreateSQLSearch(d, {}, 1));
  EXPECT_EQ(GetLastMessage(), "Tried to add an update search, but limit reached");
  open.pop_back();
  EXPECT_TRUE(CreateSQLSearch(d, {}, 1)) << "a freed set gives its update array back";
}

// Operators without an SQL form fail the search with a message that names the document, operator
// and field. Texts that look like SQL find nothing and change nothing.
TEST_P(SearchSQLTest, WhatHasNoSQLFormIsRefusedAndValuesNeverBecomeSQL) {
  Start({Every()});
  std::vector<uint32_t> ids;
  AddEveryRows(ids);
  const DocumentDefinition& d = Doc("EVERY");
  const struct {
    SearchCondition condition;
    const char* message;
  } refused[] = {
      {RangeCondition(WordCondition(d, "I", 0, 1), WordCondition(d, "I", 0, 9)),
       "CreateSQLSearch:Cannot search EVERY: operator INRANGE on field I has no SQL form"},
      {TextCondition(d, "S", SearchNotInRange, "a"),
       "CreateSQLSearch:Cannot search EVERY: operator NOT INRANGE on field S has no SQL form"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(CreateSQLSearch(d, {r.condition}, 0));
    EXPECT_EQ(GetLastMessage(), r.message);
  }
  const DocumentDefinition odd = MakeDocument("ODD", {{"X", FieldTypeUnknown}});
  // Field 0 of ODD has type 0, so no condition on it can build.
  EXPECT_FALSE(CreateSQLSearch(odd, {SearchCondition{0, SearchEqual, {0, 0, 0, 0}}}, 0));
  EXPECT_EQ(GetLastMessage(), "CreateSQLSearch:Cannot search ODD: field X has type 0, which no condition can test");

  // Texts that would be SQL if pasted are only values.
  for (const char* hostile : {"'; DELETE FROM QQQ_EVERY; --", "x' OR '1'='1", ":S_I", "\\"}) {
    for (int op : {SearchEqual, SearchBegins, SearchContains}) {
      SCOPED_TRACE(hostile);
      EXPECT_TRUE(Found("EVERY", {TextCondition(d, "S", op, hostile)}).empty());
    }
  }
  EXPECT_EQ(Found("EVERY", {}).size(), ids.size());

  // The statement selects CVN_ROWID and then each field in definition order. It wraps the column
  // in COALESCE so that NULL compares as 0, binds the value as :S_I and orders by CVN_ROWID.
  SetDebugFlags(kDebugStatements);
  Found("EVERY", {WordCondition(d, "I", SearchEqual, 5)});
  EXPECT_EQ(GetLastMessage(),
            "CreateSQLSearch:SELECT CVN_ROWID, I, I16, B, W, DW, F, S, D, T, BLOB, C, A, U FROM QQQ_EVERY "
            "WHERE (COALESCE(I, 0) = :S_I ) ORDER BY CVN_ROWID");
}

ORACLE_BOTH_DRIVERS(SearchSQLTest);

}  // namespace
