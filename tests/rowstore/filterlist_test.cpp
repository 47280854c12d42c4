// The filter list of a user from the user filter map, on both drivers.
#include <string>

#include "rowstore/filterlist.h"
#include "rowstore/schema.h"
#include "rowstore_fixture.h"

namespace {

// When the driver's database is unavailable, SetUp returns before creating the filter map.
class FilterListTest : public RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_GE(EnsureFilterMapExistsOracle(), 0) << GetLastMessage();
  }
  void Map(const std::string& user, const std::string& value) {
    // The text "NULL" is passed unquoted, giving an SQL NULL value; any other value is quoted.
    const std::string keyValue = value == "NULL" ? value : "'" + value + "'";
    ASSERT_EQ(Run("INSERT INTO QQQ__FILTER_MAP(UNAME, KEYVALUE) VALUES('" + user + "', " + keyValue + ")"),
              ROWDB_SUCCESS);
  }
};

TEST_P(FilterListTest, TheUsersValuesJoinedByLineFeeds) {
  // Trailing spaces are dropped from "North  ", and the user names Alice and ALICE both match
  // "alice".
  Map("Alice", "North  ");
  Map("bob", "East");
  Map("ALICE", "South");
  EXPECT_EQ(GetFilterListOracle("alice"), std::optional<std::string>("North\nSouth")) << "case does not count";
  EXPECT_EQ(GetFilterListOracle("carol"), std::optional<std::string>("")) << "no rows: an empty list";
  // An empty or null user name gives nullopt, unlike an unknown user, who gets an empty list.
  EXPECT_EQ(GetFilterListOracle(""), std::nullopt);
  EXPECT_EQ(GetFilterListOracle(nullptr), std::nullopt);
  EXPECT_EQ(GetFilterListOracle("x' OR '1'='1"), std::optional<std::string>("")) << "the name is bound";

  // An empty value is an entry of its own, the first one too.
  Map("dave", "NULL");
  Map("dave", "West");
  Map("dave", "NULL");
  EXPECT_EQ(GetFilterListOracle("dave"), std::optional<std::string>("\nWest\n"));
}

TEST_P(FilterListTest, AListPastTheLimitIsRefused) {
  const std::string value(1000, 'v');
  // 99 values of 1000 characters with 98 line feeds come to 98,999 characters, which is within the
  // 99,999 limit.
  for (int i = 0; i < 99; ++i) Map("many", value);  // 99 values and their separators fit
  const std::optional<std::string> list = GetFilterListOracle("many");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 99u * 1001u - 1u);
  // A 100th value brings the total to 100,099 characters, which passes the limit, so the whole
  // list is refused.
  Map("many", value);
  EXPECT_EQ(GetFilterListOracle("many"), std::nullopt);
  EXPECT_EQ(GetLastMessage(), "GetFilterListOracle:Value list exceeds limit of 99999 chars");
  EXPECT_FALSE(RowStoreFetchingRows()) << "the rows given up are ended";
}

ORACLE_BOTH_DRIVERS(FilterListTest);

}  // namespace
