// How statement text becomes each driver's SQL.
#include <gtest/gtest.h>

#include "platform/rowdb/sql_text.h"

namespace {

struct TextCase {
  std::string_view text;
  RowdbDriver driver;
  std::vector<std::string> sql;
  std::vector<std::vector<int>> positions;
  int positionCount;
  RowdbStatementKind kind;
};

TEST(RowdbSqlText, PlaceholdersQuotesAndBlocks) {
  const TextCase cases[] = {
      // Every occurrence is a position in a statement, repeated names included.
      {"SELECT a FROM t WHERE x = :S_X OR x = :S_X", RowdbDriver::SQLite,
       {"SELECT a FROM t WHERE x = ?1 OR x = ?2"}, {{1, 2}}, 2, RowdbStatementKind::Query},
      {"UPDATE t SET a = :1 WHERE b = :2", RowdbDriver::PostgreSQL, {"UPDATE t SET a = $1 WHERE b = $2"}, {{1, 2}}, 2,
       RowdbStatementKind::Write},
      // Quoted text, casts and a counted terminator are left alone.
      {std::string_view("SELECT ':x', \"a:b\", c::text FROM t WHERE d = :d\0", 48), RowdbDriver::PostgreSQL,
       {"SELECT ':x', \"a:b\", c::text FROM t WHERE d = $1"}, {{1}}, 1, RowdbStatementKind::Query},
      // A block: one position per distinct name, in order of first appearance.
      {"UPDATE t SET a = :A WHERE r = :R; INSERT INTO e SELECT r FROM t WHERE r = :R;", RowdbDriver::SQLite,
       {"UPDATE t SET a = ?1 WHERE r = ?2", " INSERT INTO e SELECT r FROM t WHERE r = ?1"}, {{1, 2}, {2}}, 2,
       RowdbStatementKind::Write},
      {"  create table x(a integer)", RowdbDriver::SQLite, {"  create table x(a integer)"}, {{}}, 0,
       RowdbStatementKind::Definition},
  };
  for (const TextCase& c : cases) {
    RowdbStatementText out;
    std::string error;
    ASSERT_TRUE(ParseRowdbStatement(c.text, c.driver, &out, &error)) << c.text << ": " << error;
    ASSERT_EQ(out.parts.size(), c.sql.size()) << c.text;
    for (size_t p = 0; p < out.parts.size(); ++p) {
      EXPECT_EQ(out.parts[p].sql, c.sql[p]) << c.text;
      EXPECT_EQ(out.parts[p].positions, c.positions[p]) << c.text;
    }
    EXPECT_EQ(out.positionCount, c.positionCount) << c.text;
    EXPECT_EQ(out.kind, c.kind) << c.text;
  }
  RowdbStatementText out;
  std::string error;
  EXPECT_FALSE(ParseRowdbStatement("SELECT 'open", RowdbDriver::SQLite, &out, &error));
  EXPECT_FALSE(ParseRowdbStatement(" ; ", RowdbDriver::SQLite, &out, &error));
}

TEST(RowdbSqlText, LongPostgresNamesAreMappedApart) {
  const std::string common(60, 'A');
  const std::string a = PostgresIdentifier(common + "_ONE"), b = PostgresIdentifier(common + "_TWO");
  EXPECT_EQ(a.size(), 63u);
  EXPECT_NE(a, b);
  EXPECT_EQ(PostgresIdentifier(common + "_one"), a); // unquoted names are case-blind
  EXPECT_EQ(PostgresIdentifier("QQQ_Short"), "QQQ_Short");
  RowdbStatementText out;
  std::string error;
  ASSERT_TRUE(ParseRowdbStatement("SELECT v FROM " + common + "_ONE WHERE n = '" + common + "_ONE'",
                                  RowdbDriver::PostgreSQL, &out, &error));
  EXPECT_EQ(out.parts[0].sql, "SELECT v FROM " + a + " WHERE n = '" + common + "_ONE'");
}

} // namespace
