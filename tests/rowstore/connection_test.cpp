// The connections, their error reports, and the small helpers every row operation uses.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "rowstore/connection.h"
#include "rowstore/rows.h"
#include "tests/rowstore/rowstore_fixture.h"

namespace {

using RowStoreConnectionTest = RowStoreTest;

TEST_P(RowStoreConnectionTest, CreateIfMissingRunsTwiceAndReportsCarryTheDatabaseText) {
  const std::string ddl = MakeCreateIfMissingSQL("CREATE TABLE QQQ__TWICE(v " + Dialect().NumberType() + ")");
  EXPECT_EQ(ExecuteOracleCMD(ddl.c_str(), kRowStoreMainConnection), 0);
  // The second run finds the table already there and must still return 0, which is what the text
  // from MakeCreateIfMissingSQL is checked for.
  EXPECT_EQ(ExecuteOracleCMDMain(ddl.c_str()), 0) << GetLastMessage();

  EXPECT_EQ(ExecuteOracleCMDMain("INSERT INTO QQQ__MISSING(v) VALUES(1)"), -1);
  const std::string message = GetLastMessage();
  // rfind from position 0 can only match at the start, so this checks the prefix; the size check
  // below proves the database's own text follows it.
  EXPECT_EQ(message.rfind("ExecuteOracleCMD:Error executing statement : ", 0), 0u) << message;
  EXPECT_GT(message.size(), std::strlen("ExecuteOracleCMD:Error executing statement : "));
  // The failed statement left the connection usable.
  EXPECT_EQ(ExecuteOracleCMDMain("INSERT INTO QQQ__TWICE(v) VALUES(1)"), 0) << GetLastMessage();
}

TEST_P(RowStoreConnectionTest, ReportLeavesOutWhatDoesNotFit) {
  // The failed DROP leaves a database error on the main connection, so the reports below have
  // database text to append after " : ".
  EXPECT_EQ(ExecuteOracleCMDMain("DROP TABLE QQQ__NOT_THERE"), -1);
  // 1021 bytes plus the 3 of " : " make 1024, so the separator is left out as well as the database
  // text.
  const std::string longMessage(1021, 'm'); // " : " would reach 1024 bytes
  ReportOracleErrorOn(-1, longMessage.c_str(), kRowStoreMainConnection);
  EXPECT_EQ(GetLastMessage(), longMessage);
  // 1015 plus 3 is 1018: the separator still fits, but the database text after it does not, so it
  // is dropped whole rather than cut.
  const std::string shorter(1015, 'm'); // " : " fits, the database text does not
  ReportOracleErrorOn(-1, shorter.c_str(), kRowStoreMainConnection);
  EXPECT_EQ(GetLastMessage(), shorter + " : ");
  // ReportOracleError formats like printf; the database text after " : " varies, so only the
  // formatted start is checked.
  ReportOracleError(-1, "Report %d:%s", 7, "x");
  EXPECT_EQ(GetLastMessage().rfind("Report 7:x : ", 0), 0u);
}

TEST_P(RowStoreConnectionTest, EndingASessionCommitsPendingWork) {
  ASSERT_EQ(Run("CREATE TABLE QQQ__KEPT(v integer)"), ROWDB_SUCCESS);
  // Run with ROWDB_DEFAULT leaves this insert pending, so only ending the session below can make
  // it stick.
  ASSERT_EQ(Run("INSERT INTO QQQ__KEPT(v) VALUES(1)", ROWDB_DEFAULT), ROWDB_SUCCESS);
  EXPECT_EQ(OracleFreeHandles(), 0);
  EXPECT_FALSE(GetRowStoreConnection(kRowStoreMainConnection).handle);
  // The username and password need only be present; the database text is the fixture database's
  // own.
  ASSERT_EQ(OracleInitHandles("postgres", "unused", db_->Database().c_str()), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__KEPT"), 1);
  // A logon on the live connection ends its session the same way.
  ASSERT_EQ(Run("INSERT INTO QQQ__KEPT(v) VALUES(2)", ROWDB_DEFAULT), ROWDB_SUCCESS);
  // A second logon on a logged-on connection; the count of 2 shows the pending second insert was
  // committed when the old session ended.
  ASSERT_EQ(OracleInitHandles("postgres", "unused", db_->Database().c_str()), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__KEPT"), 2);
}

TEST_P(RowStoreConnectionTest, HiveConnectionIsItsOwn) {
  // A second private database of the same driver, so the hive connection has somewhere apart from
  // the main one.
  TestDatabase target(GetParam());
  ASSERT_TRUE(target.Available());
  // AbsoluteDatabase names the target whatever home directory the logon uses; for SQLite,
  // Database() is empty and would mean the default file.
  ASSERT_EQ(OracleInitHiveHandles("postgres", "unused", target.AbsoluteDatabase().c_str()), 0) << GetLastMessage();
  ASSERT_EQ(PrepareOn("CREATE TABLE QQQ__HIVE(v integer)", kRowStoreHiveConnection), ROWDB_SUCCESS);
  ASSERT_EQ(ExecuteOn(1, ROWDB_DEFAULT, kRowStoreHiveConnection), ROWDB_SUCCESS);
  // The hive sees its table while the main connection's TableCount of 0 shows the table went only
  // to the target.
  EXPECT_EQ(Scalar(RowStoreDialect(kRowStoreHiveConnection).TableCountQuery("QQQ__HIVE"), kRowStoreHiveConnection), 1);
  EXPECT_EQ(TableCount("QQQ__HIVE"), 0);
  // A link the hive made is dropped with the connection.
  const std::string link = RowStoreDialect(kRowStoreHiveConnection).CreateLink("corvane_src", RowdbDatabaseName(
                                                                                              GetRowStoreConnection(kRowStoreMainConnection).handle.get()));
  // An empty link text means this dialect makes no link; the flag check below then holds trivially
  // at 0.
  if (!link.empty()) {
    ASSERT_EQ(ExecuteOracleCMD(link.c_str(), kRowStoreHiveConnection), 0) << GetLastMessage();
    SetSourceDBLinkCreated(1);
  }
  EXPECT_EQ(OracleFreeHiveHandles(), 0);
  // Freeing the hive handles clears the flag SetSourceDBLinkCreated raised.
  EXPECT_EQ(GetSourceDBLinkCreated(), 0);
  EXPECT_FALSE(GetRowStoreConnection(kRowStoreHiveConnection).loggedOn);
}

// The SQLite connections opened while it is set, to ask them what their page caches hold.
std::vector<sqlite3*> gOpened;
// An SQLite auto-extension entry point: it runs for every connection opened while registered and
// returns SQLITE_OK so the open goes on.
int RememberOpened(sqlite3* db, const char**, const sqlite3_api_routines*) {
  gOpened.push_back(db);
  return SQLITE_OK;
}
// Sums the current page-cache bytes of each remembered connection; a connection whose status call
// fails adds nothing, and with none remembered (PostgreSQL) the sum is 0.
long long CachedBytes() {
  long long bytes = 0;
  for (sqlite3* db : gOpened) {
    int used = 0, highest = 0;
    if (sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) == SQLITE_OK) bytes += used;
  }
  return bytes;
}

// The pages a large search read go back at the server's next idle moment, not as the
// search is released, so a search close behind it still finds them in memory.
TEST_P(RowStoreConnectionTest, MemoryAskedBackGoesAtTheNextIdleMoment) {
  // The vector is global, so entries from an earlier driver's run are dropped first.
  gOpened.clear();
  // Registered only around the logon, so gOpened holds just the connections that logon opens.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(RememberOpened));
  ASSERT_EQ(OracleInitHandles("postgres", "unused", db_->Database().c_str()), 0) << GetLastMessage();
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(RememberOpened));
  // Clears any idle work the logon left due, so the flag starts false.
  RunRowStoreIdleWork();
  EXPECT_FALSE(RowStoreIdleWorkDue()) << "nothing left to do";
  if (GetParam() == TestDriver::SQLite) {
    ASSERT_FALSE(gOpened.empty());
    // 4000 rows of 1000-byte blobs, about 4 MB of pages, more than the 4 << 20 (4194304) bytes
    // expected below.
    ASSERT_EQ(Run("CREATE TABLE QQQ__PAGES AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                  "WHERE i < 4000) SELECT i, randomblob(1000) AS b FROM n"),
              ROWDB_SUCCESS);
    // Idle work runs before the scan, so the pages the COUNT reads are the ones still held when
    // the give-back is asked below.
    RunRowStoreIdleWork();
    ASSERT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__PAGES WHERE length(b) = 1000"), 4000);
  }
  // On PostgreSQL nothing is remembered, so held is 0 and only the idle flag checks mean anything.
  const long long held = CachedBytes();
  GiveBackRowStoreMemoryWhenIdle();
  EXPECT_TRUE(RowStoreIdleWorkDue());
  EXPECT_EQ(CachedBytes(), held) << "kept until the server is idle";
  RunRowStoreIdleWork();
  EXPECT_FALSE(RowStoreIdleWorkDue()) << "given back once";
  if (GetParam() == TestDriver::SQLite) {
    EXPECT_GT(held, 4 << 20);
    // 1 << 20 is 1048576 bytes, a quarter of what the scan filled.
    EXPECT_LT(CachedBytes(), 1 << 20) << "the 4 MB read went back";
  }
  gOpened.clear();
}

// The heap a large search's update array grew through goes back in the idle work too,
// never on the road of the request that frees the array; a small one asks for nothing.
TEST(RowStoreIdleWork, ALargeUpdateArrayFreedLeavesItsHeapToTheIdleWork) {
  // Runs any give-back an earlier test left due, so each case starts with the flag false.
  RunRowStoreIdleWork();
  const struct {
    int32_t rowIds;
    bool asked;
  } cases[] = {{1000, false}, {100000, true}};
  for (const auto& c : cases) {
    OracleUpdateArray* updates = CreateOracleUpdateArray(c.rowIds);
    ASSERT_NE(updates, nullptr);
    FreeOracleUpdateArray(updates);
    EXPECT_EQ(RowStoreMemoryToGiveBack(), c.asked) << c.rowIds;
    // The flag is cleared by the idle work in both cases, asked or not.
    RunRowStoreIdleWork();
    EXPECT_FALSE(RowStoreMemoryToGiveBack()) << c.rowIds;
  }
}

ORACLE_BOTH_DRIVERS(RowStoreConnectionTest);

TEST(RowStoreLogon, MissingCredentialsAndFailedLogons) {
  // A plain TEST has no fixture, so any handles left by earlier tests are freed first.
  OracleFreeHandles();
  EXPECT_EQ(OracleInitHandles("someone", nullptr, ""), -1);
  EXPECT_EQ(GetLastMessage(), "OracleInitHandles: Missing username or password");
  // A missing password fails before a handle is made.
  EXPECT_FALSE(GetRowStoreConnection(kRowStoreMainConnection).handle);
  // The hive logon shares the main logon's check and message, prefix included.
  EXPECT_EQ(OracleInitHiveHandles(nullptr, "secret", ""), -1);
  EXPECT_EQ(GetLastMessage(), "OracleInitHandles: Missing username or password");

  // A SQLite file in a directory that does not exist cannot be opened.
  EXPECT_EQ(OracleInitHandles("someone", "secret", "/no/such/directory/archive.sqlite"), -1);
  const std::string message = GetLastMessage();
  EXPECT_EQ(message.rfind("OracleInitHandles: Failed to logon as someone : ", 0), 0u) << message;
  EXPECT_NE(message.find("/no/such/directory/archive.sqlite"), std::string::npos);
  // The message carries the username and database text but never the password.
  EXPECT_EQ(message.find("secret"), std::string::npos);
  EXPECT_FALSE(GetRowStoreConnection(kRowStoreMainConnection).loggedOn);
  // Freeing after a failed logon still returns 0.
  EXPECT_EQ(OracleFreeHandles(), 0);

  if (const char* uri = TestPostgresURI()) {
    EXPECT_EQ(OracleInitHandles("no_such_role_here", "secret", uri), -1);
    const std::string text = GetLastMessage();
    EXPECT_EQ(text.rfind("OracleInitHandles: Failed to logon as no_such_role_here : ", 0), 0u) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(OracleFreeHandles(), 0);
  }
  // Clears the messages this test left for whatever runs next.
  ResetLogState();
}

TEST(RowStoreHelpers, TableNameTypesAndSizes) {
  // A null document gives a null name.
  EXPECT_EQ(OracleTableName(nullptr), nullptr);
  DocumentDefinition invoices = MakeDocument("Invoices", {});
  DocumentDefinition links = MakeDocument("_LINKS", {});
  const char* first = OracleTableName(&invoices);
  EXPECT_STREQ(first, "QQQ_Invoices");
  OracleTableName(&links);
  // Each call rewrites one static buffer, so the first pointer now reads the second name; the
  // prefix QQQ_ turns _LINKS into QQQ__LINKS.
  EXPECT_STREQ(first, "QQQ__LINKS"); // one static buffer

  // The value size ignores the row-image size for numbers (Integer 8 gives 4, Int16 6 gives 4,
  // DWord 12 gives 4, float 16 gives 8) and keeps it for text (22, 10, 202); type 99 falls back to
  // SQLT_UIN and 4.
  const struct {
    int32_t type;
    uint16_t external;
    int32_t size; // of the field in a row image
    int32_t valueSize;
  } cases[] = {
      {FieldTypeInteger, SQLT_INT, 8, 4},  {FieldTypeInt32, SQLT_INT, 4, 4},   {FieldTypeInt16, SQLT_INT, 6, 4},
      {FieldTypeInt8, SQLT_INT, 4, 4},     {FieldTypeCurrency, SQLT_INT, 4, 4}, {FieldTypeFloatingPoint, SQLT_FLT, 16, 8},
      {FieldTypeString, SQLT_CHR, 22, 22}, {FieldTypeASCII, SQLT_CHR, 10, 10}, {FieldTypeUTF8, SQLT_UTF8, 202, 202},
      {FieldTypeByte, SQLT_UIN, 4, 4},     {FieldTypeWord, SQLT_UIN, 4, 4},    {FieldTypeDWord, SQLT_UIN, 12, 4},
      {FieldTypeDate, SQLT_UIN, 4, 4},     {FieldTypeTime, SQLT_UIN, 4, 4},    {FieldTypeBLOB, SQLT_UIN, 4, 4},
      {FieldTypeUnknown, SQLT_UIN, 4, 4},  {99, SQLT_UIN, 4, 4},
  };
  for (const auto& c : cases) {
    FieldDefinition field;
    field.type = c.type;
    field.size = c.size;
    EXPECT_EQ(OracleTypeOfField(c.type), c.external) << c.type;
    EXPECT_EQ(RowStoreValueSizeOfField(field), c.valueSize) << c.type;
  }
}

TEST(RowStoreHelpers, TrimOracleTextStaysInsideTheField) {
  const struct {
    const char* text;
    int width;
    int size;
    const char* expected;
  } cases[] = {
      {"ABC   ", 10, 12, "ABC"},
      {"ABCDEFGH", 4, 12, "ABCD"},
      {"AB  CD  ", 5, 12, "AB  C"},
      {"ABCDEFGHIJK", 40, 8, "ABCDEFG"}, // a width past the field: cut at its last byte
      {"", 10, 12, ""},
  };
  for (const auto& c : cases) {
    char buffer[16];
    // The 'Z' fill marks bytes past the terminator, so any write beyond the field shows in the
    // memcmp below.
    std::memset(buffer, 'Z', sizeof buffer);
    // The longest text, 11 bytes plus its terminator, fits the 16-byte buffer.
    std::memcpy(buffer, c.text, std::strlen(c.text) + 1);
    char before[16];
    std::memcpy(before, buffer, sizeof buffer);
    TrimOracleText(buffer, c.width, c.size);
    EXPECT_STREQ(buffer, c.expected) << c.text;
    // Bytes from the field size to the end of the buffer must be exactly as before the trim.
    EXPECT_EQ(std::memcmp(buffer + c.size, before + c.size, sizeof buffer - static_cast<size_t>(c.size)), 0) << c.text;
  }
  // A null buffer is accepted and the call returns.
  TrimOracleText(nullptr, 10, 12);
}

} // namespace
