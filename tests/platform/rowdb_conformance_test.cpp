// One table of cases, run against both drivers: what the archive's row-store code relies
// on from the layer must hold on SQLite and PostgreSQL alike.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/rowdb/connection.h"
#include "platform/rowdb/dialect.h"
#include "platform/rowdb/rowdb.h"
#include "tests/platform/test_databases.h"

namespace {

// Everything one conformance case needs. c is borrowed from the RowdbConnectionPtr that Holds
// owns, so it must not be kept past the case. d supplies the SQL that differs between the two
// drivers. db opens further connections, or a second database, on the same driver.
struct Rows {
  RowdbConnection* c;
  const RowdbDialect& d;
  const TestDatabase& db;
};

// The first failing status wins: a failed prepare is returned without executing, so RUN_OK can
// report RowdbLastError for whichever step failed. With the default mode the statement's work
// stays pending until a commit.
int Run(RowdbConnection* c, const std::string& sql, uint32_t mode = ROWDB_DEFAULT) {
  int status = RowdbPrepare(c, sql);
  if (status != ROWDB_SUCCESS) return status;
  return RowdbExecute(c, 1, mode);
}

// This is an ASSERT, so a failure returns from the enclosing function. It can therefore be used
// only inside functions that return void, which is what every case here is.
#define RUN_OK(c, ...) ASSERT_EQ(Run(c, __VA_ARGS__), ROWDB_SUCCESS) << RowdbLastError(c)

// One unsigned count or value from a single-row query.
int64_t Scalar(RowdbConnection* c, const std::string& sql) {
  // The negative results tell failures apart and cannot clash with counts, which are never
  // negative: -2 for a failed prepare or define, -3 for no row, -4 for a failed execute and -5 for
  // a NULL value. For example, SequencesHonourMaxValue expects -4 when a draw passes MAXVALUE.
  int64_t value = -1;
  // Giving the define an indicator lets a NULL value come back as -5 instead of failing the fetch,
  // which is what happens without one (see the end of NullByIndicatorAndEmptyText).
  int16_t indicator = 0;
  if (RowdbPrepare(c, sql) != ROWDB_SUCCESS || RowdbDefineByPos(c, 1, &value, 8, SQLT_INT, &indicator, nullptr) != ROWDB_SUCCESS)
    return -2;
  // An execute with one iteration also fetches the first row into value, so no separate fetch is
  // needed.
  int status = RowdbExecute(c, 1, ROWDB_DEFAULT);
  if (status == ROWDB_NO_DATA) return -3;
  if (status != ROWDB_SUCCESS) return -4;
  return indicator == ROWDB_NULL_INDICATOR ? -5 : value;
}

// v is the by-value parameter, and its address stays valid through the execute. A failed ASSERT
// here returns only from this helper, so the calling case goes on and may report further failures.
void InsertInt(RowdbConnection* c, const std::string& table, int32_t v, uint32_t mode = ROWDB_DEFAULT) {
  ASSERT_EQ(RowdbPrepare(c, "INSERT INTO " + table + "(v) VALUES(:v)"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(c, 1, &v, 4, SQLT_INT, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(c, 1, mode), ROWDB_SUCCESS) << RowdbLastError(c);
}

// Three rows go in through one prepared statement, with positions rebound between executes. In row
// 1 both values are NULL through indicator -1, although the buffers hold data. In row 2, text of
// length 0 with a present indicator becomes NULL, and b is 5. In row 3, text made of only a
// terminator becomes NULL, and b keeps row 2's binding. The expected counts are therefore 3 NULLs
// in a and 1 in b.
void NullByIndicatorAndEmptyText(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE tn(a " + r.d.VarcharType(20) + ", b " + r.d.NumberType() + ")");
  const char text[] = "xyz";
  int32_t number = 5;
  int16_t null = ROWDB_NULL_INDICATOR, present = 0;
  ASSERT_EQ(RowdbPrepare(r.c, "INSERT INTO tn(a, b) VALUES(:a, :b)"), ROWDB_SUCCESS);
  // Both positions share the same indicator, and its -1 overrides the data in text and number.
  ASSERT_EQ(RowdbBindByPos(r.c, 1, text, 3, SQLT_CHR, &null), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(r.c, 2, &number, 4, SQLT_INT, &null), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_SUCCESS) << RowdbLastError(r.c);
  // Empty text is NULL whichever text type carries it.
  ASSERT_EQ(RowdbBindByPos(r.c, 1, text, 0, SQLT_CHR, &present), ROWDB_SUCCESS);
  // Position 2 is rebound without an indicator, so it now carries the value 5.
  ASSERT_EQ(RowdbBindByPos(r.c, 2, &number, 4, SQLT_INT, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_SUCCESS) << RowdbLastError(r.c);
  // For SQLT_STR the size counts the terminator, so a size of 1 is the empty string. Position 2 is
  // not rebound and keeps 5 from row 2.
  ASSERT_EQ(RowdbBindByPos(r.c, 1, "", 1, SQLT_STR, nullptr), ROWDB_SUCCESS);
  // The commit mode commits all three rows at once, including the two still pending.
  ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS) << RowdbLastError(r.c);
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM tn WHERE a IS NULL"), 3);
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM tn WHERE b IS NULL"), 1);

  // A NULL column sets the indicator to -1; without an indicator the fetch fails.
  char out[8] = "old";
  int16_t indicator = 0;
  ASSERT_EQ(RowdbPrepare(r.c, "SELECT a FROM tn"), ROWDB_SUCCESS);
  // out starts as "old", but only the indicator is checked. Every row has a NULL, so whichever row
  // comes first sets the indicator to -1.
  ASSERT_EQ(RowdbDefineByPos(r.c, 1, out, sizeof out, SQLT_STR, &indicator, nullptr), ROWDB_SUCCESS);
  EXPECT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_SUCCESS);
  EXPECT_EQ(indicator, ROWDB_NULL_INDICATOR);
  ASSERT_EQ(RowdbPrepare(r.c, "SELECT a FROM tn"), ROWDB_SUCCESS);
  // The same query with no indicator gives the layer no way to report the NULL, so the execute
  // fails and its error text names NULL.
  ASSERT_EQ(RowdbDefineByPos(r.c, 1, out, sizeof out, SQLT_STR, nullptr, nullptr), ROWDB_SUCCESS);
  EXPECT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_ERROR);
  EXPECT_NE(RowdbLastError(r.c).find("NULL"), std::string::npos);
}

// 'abcdefghij' is 10 characters read into 4-byte buffers. SQLT_CHR fills all 4 bytes without a
// terminator and reports length 4. SQLT_STR keeps one byte for the terminator, so it holds "abc".
// Both indicators carry the full length, 10, which signals the truncation.
void TruncationIndicator(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE tt(a " + r.d.VarcharType(20) + ")");
  RUN_OK(r.c, "INSERT INTO tt(a) VALUES('abcdefghij')", ROWDB_COMMIT_ON_SUCCESS);
  char chr[4];
  char str[4];
  int16_t chrIndicator = 0, strIndicator = 0;
  uint16_t chrLength = 0;
  ASSERT_EQ(RowdbPrepare(r.c, "SELECT a, a FROM tt"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(r.c, 1, chr, sizeof chr, SQLT_CHR, &chrIndicator, &chrLength), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(r.c, 2, str, sizeof str, SQLT_STR, &strIndicator, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_SUCCESS) << RowdbLastError(r.c);
  // The string is built with an explicit length of 4 because SQLT_CHR wrote no terminator.
  EXPECT_EQ(std::string(chr, 4), "abcd");
  EXPECT_EQ(chrIndicator, 10);
  EXPECT_EQ(chrLength, 4);
  EXPECT_STREQ(str, "abc");
  EXPECT_EQ(strIndicator, 10);
}

void SingleRowExecuteAndFetchToEnd(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE tf(v integer)");
  // The rows go in as 3, 1, 2, so only the ORDER BY can make 1 the first row fetched.
  for (int v : {3, 1, 2}) InsertInt(r.c, "tf", v);
  int32_t v = 0;
  ASSERT_EQ(RowdbPrepare(r.c, "SELECT v FROM tf ORDER BY v"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(r.c, 1, &v, 4, SQLT_INT, nullptr, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_SUCCESS);
  EXPECT_EQ(v, 1); // the execute fetched the first row
  // ... and ended the rows: a query run once is read by that row alone.
  EXPECT_EQ(RowdbFetch(r.c, 1), ROWDB_ERROR);
  EXPECT_NE(RowdbLastError(r.c).find("out of sequence"), std::string::npos) << RowdbLastError(r.c);
  EXPECT_EQ(v, 1);

  // Zero iterations opens the rows; every one comes from a fetch.
  ASSERT_EQ(RowdbExecute(r.c, 0, ROWDB_DEFAULT), ROWDB_SUCCESS);
  std::vector<int32_t> seen;
  int status;
  while ((status = RowdbFetch(r.c, 1)) == ROWDB_SUCCESS) seen.push_back(v);
  EXPECT_EQ(status, ROWDB_NO_DATA);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));

  ASSERT_EQ(RowdbPrepare(r.c, "SELECT v FROM tf WHERE v > 10"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(r.c, 1, &v, 4, SQLT_INT, nullptr, nullptr), ROWDB_SUCCESS);
  // A query run once that finds no row returns NO_DATA from the execute itself, not success.
  EXPECT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_NO_DATA);
}

// A query's rows are open only while a loop reads them: from an execute with 0 iterations
// until they are read to their end, ended, or a fetch fails. A query run once, and a
// statement that is no query, leave none open.
void RowsAreOpenOnlyWhileALoopReadsThem(Rows& r) {
  // The rows are committed so that the commit after each case, and the UPDATE case, cannot undo
  // them.
  RUN_OK(r.c, "CREATE TABLE to3(v integer)");
  for (int v : {3, 1, 2}) InsertInt(r.c, "to3", v, ROWDB_COMMIT_ON_SUCCESS);
  const char* const all = "SELECT v FROM to3 ORDER BY v";
  // Each case prepares, optionally defines, executes, fetches, and optionally ends the rows. It
  // then checks the last status and whether rows are still open, and commits.
  struct Case {
    const char* what;
    const char* sql;
    uint32_t iterations;
    uint32_t mode;
    int fetches;        // fetches of one row after the execute
    bool ended;         // then a fetch of 0 rows
    int definePosition; // 2: beyond the select list, so every fetch fails
    int status;         // of the execute, or else of the last fetch
    bool open;
  };
  // For "a loop at its last row", 3 fetches after a 0-iteration execute all succeed, yet the rows
  // stay open. They close only when a fourth fetch sees NO_DATA, which is the "read to its end"
  // case.
  const Case cases[] = {
      {"a query run once", all, 1, ROWDB_DEFAULT, 0, false, 1, ROWDB_SUCCESS, false},
      {"a query run once and committed", all, 1, ROWDB_COMMIT_ON_SUCCESS, 0, false, 1, ROWDB_SUCCESS, false},
      {"a query run once that finds no row", "SELECT v FROM to3 WHERE v > 9", 1, ROWDB_DEFAULT, 0, false, 1,
       ROWDB_NO_DATA, false},
      {"a query run once whose row fails", all, 1, ROWDB_DEFAULT, 0, false, 2, ROWDB_ERROR, false},
      {"rows opened for a loop", all, 0, ROWDB_DEFAULT, 0, false, 1, ROWDB_SUCCESS, true},
      {"a loop at its first row", all, 0, ROWDB_DEFAULT, 1, false, 1, ROWDB_SUCCESS, true},
      {"a loop at its last row", all, 0, ROWDB_DEFAULT, 3, false, 1, ROWDB_SUCCESS, true},
      {"a loop read to its end", all, 0, ROWDB_DEFAULT, 4, false, 1, ROWDB_NO_DATA, false},
      {"a loop ended early", all, 0, ROWDB_DEFAULT, 1, true, 1, ROWDB_SUCCESS, false},
      {"a loop whose row fails", all, 0, ROWDB_DEFAULT, 1, false, 2, ROWDB_ERROR, false},
      {"a statement that is no query", "UPDATE to3 SET v = v", 1, ROWDB_COMMIT_ON_SUCCESS, 0, false, 0,
       ROWDB_SUCCESS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t v = 0;
    ASSERT_EQ(RowdbPrepare(r.c, c.sql), ROWDB_SUCCESS) << RowdbLastError(r.c);
    // The UPDATE case has definePosition 0 because there is no select list to define.
    if (c.definePosition > 0) {
      ASSERT_EQ(RowdbDefineByPos(r.c, c.definePosition, &v, 4, SQLT_INT, nullptr, nullptr), ROWDB_SUCCESS);
    }
    EXPECT_FALSE(RowdbFetching(r.c)) << "prepared";
    // status first holds the execute's result, and each fetch overwrites it, so c.status is always
    // compared with the last call made.
    int status = RowdbExecute(r.c, c.iterations, c.mode);
    for (int f = 0; f < c.fetches; ++f) {
      // Rows must be open before every fetch. For a failing loop this is checked before its single
      // fetch, and the failure then closes them.
      EXPECT_TRUE(RowdbFetching(r.c)) << "before fetch " << f;
      status = RowdbFetch(r.c, 1);
    }
    if (c.ended) {
      // A fetch of 0 rows ends the loop early. It does not change status, so the last single-row
      // fetch is still the one compared.
      ASSERT_EQ(RowdbFetch(r.c, 0), ROWDB_SUCCESS);
    }
    EXPECT_EQ(status, c.status) << RowdbLastError(r.c);
    EXPECT_EQ(RowdbFetching(r.c), c.open);
    // A run-once case holds row 1. After n fetches a loop holds n, because the ordered rows are 1,
    // 2, 3. For "rows opened for a loop", 0 fetches expects 0: nothing was fetched and v keeps its
    // initial 0.
    if (c.status == ROWDB_SUCCESS && c.definePosition == 1) {
      EXPECT_EQ(v, c.iterations == 1 ? 1 : c.fetches) << "the row fetched last";
    }
    // Once rows are closed, a further fetch fails, and it does not reopen them.
    if (!c.open) {
      EXPECT_EQ(RowdbFetch(r.c, 1), ROWDB_ERROR) << "no rows to fetch";
      EXPECT_FALSE(RowdbFetching(r.c));
    }
    // The commit ends each case in the same state, and it also closes rows left open by the loop
    // cases.
    ASSERT_EQ(RowdbCommit(r.c), ROWDB_SUCCESS) << RowdbLastError(r.c);
    EXPECT_FALSE(RowdbFetching(r.c)) << "committed";
  }
}

void RepeatedPlaceholdersByPosition(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE tp(v integer)");
  // The table holds 1, 2 and 3, so binding 1 and 3 to the two positions of :x matches 2 rows. If
  // the repeated name were one position, only 1 would match.
  for (int v : {1, 2, 3}) InsertInt(r.c, "tp", v);
  // The same name twice is two positions in a statement.
  uint32_t first = 1, second = 3, count = 0;
  ASSERT_EQ(RowdbPrepare(r.c, "SELECT COUNT(*) FROM tp WHERE v = :x OR v = :x"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(r.c, 1, &first, 4, SQLT_UIN, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(r.c, 2, &second, 4, SQLT_UIN, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(r.c, 1, &count, 4, SQLT_UIN, nullptr, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_SUCCESS) << RowdbLastError(r.c);
  EXPECT_EQ(count, 2u);
  // A position left unbound fails the execute.
  ASSERT_EQ(RowdbPrepare(r.c, "SELECT COUNT(*) FROM tp WHERE v = :1 OR v = :2"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(r.c, 1, &first, 4, SQLT_UIN, nullptr), ROWDB_SUCCESS);
  // Position 3 does not exist in a two-placeholder statement, so the bind fails at once. Position
  // 2 stays unbound, and that fails the execute.
  EXPECT_EQ(RowdbBindByPos(r.c, 3, &first, 4, SQLT_UIN, nullptr), ROWDB_ERROR);
  EXPECT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_ERROR);
}

void CommitModeCommitsPendingWork(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE tc(v integer)");
  // This is a separate connection to the same database. It sees only committed rows, so its counts
  // show what has been committed.
  RowdbConnectionPtr other = r.db.Connect();
  InsertInt(r.c, "tc", 1);
  EXPECT_EQ(Scalar(other.get(), "SELECT COUNT(*) FROM tc"), 0);
  // The commit mode commits the earlier pending row 1 together with row 2, so the other connection
  // sees 2.
  InsertInt(r.c, "tc", 2, ROWDB_COMMIT_ON_SUCCESS);
  EXPECT_EQ(Scalar(other.get(), "SELECT COUNT(*) FROM tc"), 2);
}

// The commands (BEGIN, COMMIT, SAVEPOINT ...) a connection sends, counted by a copy of
// its driver's table put in front of it for as long as the counter lives.
class CommandCounter {
 public:
  // The constructor copies the driver's ops table into counting_ and keeps the original command
  // function in inner_. It then replaces command with a lambda that counts and forwards, and
  // points the connection at the copy. The lambda must convert to a plain function pointer, so it
  // captures nothing and reaches inner_ and count_ as statics. Each construction resets the count
  // to 0.
  explicit CommandCounter(RowdbConnection* c) : c_(c), original_(c->ops), counting_(*c->ops) {
    inner_ = original_->command;
    count_ = 0;
    counting_.command = [](RowdbConnection* connection, const char* sql) {
      ++count_;
      return inner_(connection, sql);
    };
    c_->ops = &counting_;
  }
  // The destructor puts the original table back. counting_ dies with the counter, so the counter
  // must not outlive its use on c.
  ~CommandCounter() { c_->ops = original_; }
  int Count() const { return count_; }

 private:
  // These are shared by every CommandCounter because the lambda cannot capture. Only one counter
  // may therefore be live at a time.
  static inline int (*inner_)(RowdbConnection*, const char*) = nullptr;
  static inline int count_ = 0;
  RowdbConnection* c_;
  const RowdbDriverOps* original_;
  RowdbDriverOps counting_;
};

// A statement committed at once is a transaction of its own: on a database server it
// goes alone, one round trip instead of BEGIN, the statement and COMMIT; either way it
// is committed whole, a failed one leaves nothing, and pending work still commits with it.
void AStatementCommittedAtOnceIsATransactionOfItsOwn(Rows& r) {
  // The primary key makes the second insert of 1 fail.
  RUN_OK(r.c, "CREATE TABLE ta(v integer primary key)");
  RowdbConnectionPtr other = r.db.Connect();
  // On PostgreSQL a statement committed at once sends no separate commands. On SQLite the counter
  // expects two: the commands that open and close its transaction.
  const int alone = r.c->driver == RowdbDriver::PostgreSQL ? 0 : 2;
  {
    // The block scope destroys the counter, which restores the ops table, before the other
    // connection reads.
    CommandCounter commands(r.c);
    InsertInt(r.c, "ta", 1, ROWDB_COMMIT_ON_SUCCESS);
    EXPECT_EQ(commands.Count(), alone);
  }
  EXPECT_EQ(Scalar(other.get(), "SELECT COUNT(*) FROM ta"), 1);
  {
    CommandCounter commands(r.c);
    int32_t duplicate = 1;
    ASSERT_EQ(RowdbPrepare(r.c, "INSERT INTO ta(v) VALUES(:v)"), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbBindByPos(r.c, 1, &duplicate, 4, SQLT_INT, nullptr), ROWDB_SUCCESS);
    // The duplicate key fails the statement, and it takes the same number of commands as a
    // successful one.
    EXPECT_EQ(RowdbExecute(r.c, 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_ERROR);
    EXPECT_FALSE(RowdbLastError(r.c).empty());
    EXPECT_EQ(commands.Count(), alone);
  }
  InsertInt(r.c, "ta", 2);
  // Row 2 is pending when row 3 is inserted in commit mode, so both are committed. The rollback
  // that follows has nothing left to undo, which gives a count of 3.
  InsertInt(r.c, "ta", 3, ROWDB_COMMIT_ON_SUCCESS);
  ASSERT_EQ(RowdbRollback(r.c), ROWDB_SUCCESS);
  EXPECT_EQ(Scalar(other.get(), "SELECT COUNT(*) FROM ta"), 3) << "the pending row went with the last";
}

void RollbackUndoesPendingWork(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE tr(v integer)");
  // Row 1 is committed and row 2 stays pending. The same connection sees its own pending row, so
  // the count is 2; after the rollback it is 1.
  InsertInt(r.c, "tr", 1, ROWDB_COMMIT_ON_SUCCESS);
  InsertInt(r.c, "tr", 2);
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM tr"), 2);
  ASSERT_EQ(RowdbRollback(r.c), ROWDB_SUCCESS);
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM tr"), 1);
}

void DefinitionCommits(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE td(v integer)");
  InsertInt(r.c, "td", 1);
  // Creating a table while row 1 is pending commits that row. The rollback that follows therefore
  // undoes nothing, and the other connection sees both the row and td2.
  RUN_OK(r.c, "CREATE TABLE td2(v integer)");
  ASSERT_EQ(RowdbRollback(r.c), ROWDB_SUCCESS);
  RowdbConnectionPtr other = r.db.Connect();
  EXPECT_EQ(Scalar(other.get(), "SELECT COUNT(*) FROM td"), 1);
  // The table was created in lower case and is looked up here as "TD2"; the dialect's count query
  // still finds it.
  EXPECT_EQ(Scalar(other.get(), r.d.TableCountQuery("TD2")), 1);
}

void FailedStatementKeepsTransaction(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE tk(v integer primary key)");
  InsertInt(r.c, "tk", 1);
  int32_t duplicate = 1;
  ASSERT_EQ(RowdbPrepare(r.c, "INSERT INTO tk(v) VALUES(:v)"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(r.c, 1, &duplicate, 4, SQLT_INT, nullptr), ROWDB_SUCCESS);
  // The duplicate key and the query on a missing table both fail. Pending row 1 survives them and
  // commits together with row 2, for a count of 2.
  EXPECT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_ERROR);
  EXPECT_FALSE(RowdbLastError(r.c).empty());
  EXPECT_EQ(Run(r.c, "SELECT v FROM no_such_table"), ROWDB_ERROR);
  InsertInt(r.c, "tk", 2, ROWDB_COMMIT_ON_SUCCESS);
  RowdbConnectionPtr other = r.db.Connect();
  EXPECT_EQ(Scalar(other.get(), "SELECT COUNT(*) FROM tk"), 2);
}

void CreateIfMissingTwice(Rows& r) {
  // The second pass must succeed without changing anything. Afterwards there is one table, and the
  // sequence has not restarted or been made twice, so its first draw is 1. The second argument of
  // CreateSequenceIfMissing is the highest value, as SequencesHonourMaxValue shows.
  for (int pass = 0; pass < 2; ++pass) {
    RUN_OK(r.c, r.d.CreateIfMissing("CREATE TABLE tm(v " + r.d.NumberType() + ")"), ROWDB_COMMIT_ON_SUCCESS);
    RUN_OK(r.c, r.d.CreateSequenceIfMissing("SQ_TWICE", 10), ROWDB_COMMIT_ON_SUCCESS);
  }
  EXPECT_EQ(Scalar(r.c, r.d.TableCountQuery("tm")), 1);
  EXPECT_EQ(Scalar(r.c, "SELECT " + r.d.NextValue("SQ_TWICE") + r.d.FromNoTable()), 1);
}

// Trace: the select draws 1 and the insert draws 2, so the current value is 2. The next draw gives
// 3, and the one after fails with -4, being past the maximum of 3. The current value stays 3, and
// ts holds 2. The other connection has drawn nothing, so asking it for a current value fails the
// execute (-4).
void SequencesHonourMaxValue(Rows& r) {
  RUN_OK(r.c, r.d.CreateSequenceIfMissing("SQ_MAX", 3), ROWDB_COMMIT_ON_SUCCESS);
  RUN_OK(r.c, "CREATE TABLE ts(v integer)");
  const std::string next = "SELECT " + r.d.NextValue("SQ_MAX") + r.d.FromNoTable();
  EXPECT_EQ(Scalar(r.c, next), 1);
  RUN_OK(r.c, "INSERT INTO ts(v) VALUES(" + r.d.NextValue("SQ_MAX") + ")", ROWDB_COMMIT_ON_SUCCESS);
  EXPECT_EQ(Scalar(r.c, "SELECT " + r.d.CurrentValue("SQ_MAX") + r.d.FromNoTable()), 2);
  EXPECT_EQ(Scalar(r.c, next), 3);
  EXPECT_EQ(Scalar(r.c, next), -4); // past MAXVALUE
  EXPECT_FALSE(RowdbLastError(r.c).empty());
  EXPECT_EQ(Scalar(r.c, "SELECT " + r.d.CurrentValue("SQ_MAX") + r.d.FromNoTable()), 3);
  EXPECT_EQ(Scalar(r.c, "SELECT v FROM ts"), 2);
  // Another connection has drawn nothing yet: no current value.
  RowdbConnectionPtr other = r.db.Connect();
  EXPECT_EQ(Scalar(other.get(), "SELECT " + r.d.CurrentValue("SQ_MAX") + r.d.FromNoTable()), -4);
}

void SequenceValuesAreNeverDrawnTwice(Rows& r) {
  // 2147483647 is the int32 maximum, which in effect sets no limit for this case.
  RUN_OK(r.c, r.d.CreateSequenceIfMissing("SQ_ONCE", 2147483647), ROWDB_COMMIT_ON_SUCCESS);
  RUN_OK(r.c, "CREATE TABLE tq(v integer primary key, w integer not null)");
  const std::string next = r.d.NextValue("SQ_ONCE");
  const std::string current = "SELECT " + r.d.CurrentValue("SQ_ONCE") + r.d.FromNoTable();
  // Drawn in a transaction that is rolled back.
  RUN_OK(r.c, "INSERT INTO tq(v, w) VALUES(" + next + ", 0)");
  EXPECT_EQ(Scalar(r.c, current), 1);
  ASSERT_EQ(RowdbRollback(r.c), ROWDB_SUCCESS);
  RUN_OK(r.c, "INSERT INTO tq(v, w) VALUES(" + next + ", 0)");
  EXPECT_EQ(Scalar(r.c, current), 2);
  // Drawn by a statement that fails: its value is gone too.
  EXPECT_EQ(Run(r.c, "INSERT INTO tq(v, w) VALUES(" + next + ", NULL)"), ROWDB_ERROR);
  EXPECT_EQ(Scalar(r.c, current), 3);
  ASSERT_EQ(RowdbCommit(r.c), ROWDB_SUCCESS);
  // Another connection draws after all of that, and after a session that ended with its
  // draw pending.
  RowdbConnectionPtr other = r.db.Connect();
  EXPECT_EQ(Scalar(other.get(), "SELECT " + next + r.d.FromNoTable()), 4);
  RUN_OK(r.c, "INSERT INTO tq(v, w) VALUES(" + next + ", 0)");
  EXPECT_EQ(Scalar(r.c, current), 5);
  // r.c is not used again in this case. Logging off ends its session with the insert holding 5
  // still pending.
  RowdbLogoff(r.c);
  EXPECT_EQ(Scalar(other.get(), "SELECT " + next + r.d.FromNoTable()), 6);
  EXPECT_EQ(Scalar(other.get(), "SELECT COUNT(*) FROM tq"), 1);
}

// The sequence values go 1, 2, 3 across both connections, while the other connection commits two
// inserts in between. Each of those inserts is an ASSERT inside InsertInt, so a write lock held by
// r.c would fail them.
void DrawingHoldsNoWriteLock(Rows& r) {
  RUN_OK(r.c, r.d.CreateSequenceIfMissing("SQ_FREE", 2147483647), ROWDB_COMMIT_ON_SUCCESS);
  RUN_OK(r.c, "CREATE TABLE tw(v integer)");
  RowdbConnectionPtr other = r.db.Connect();
  // A plain draw, its row still open, and a draw after it: another connection writes and
  // commits at once (with the lock held it would wait out its busy time and fail).
  int64_t value = 0;
  ASSERT_EQ(RowdbPrepare(r.c, "SELECT " + r.d.NextValue("SQ_FREE") + r.d.FromNoTable()), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(r.c, 1, &value, 8, SQLT_INT, nullptr, nullptr), ROWDB_SUCCESS);
  // The draw is run once and reads value 1, and the other connection writes right after it.
  ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_SUCCESS) << RowdbLastError(r.c);
  EXPECT_EQ(value, 1);
  InsertInt(other.get(), "tw", 7, ROWDB_COMMIT_ON_SUCCESS);
  EXPECT_EQ(Scalar(r.c, "SELECT " + r.d.NextValue("SQ_FREE") + r.d.FromNoTable()), 2);
  InsertInt(other.get(), "tw", 8, ROWDB_COMMIT_ON_SUCCESS);
  EXPECT_EQ(Scalar(other.get(), "SELECT " + r.d.NextValue("SQ_FREE") + r.d.FromNoTable()), 3);
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM tw"), 2);
}

// The columns are created in mixed case and described through an upper-case table name. Varchar,
// number, BLOB, date and integer map to SQLT_CHR, SQLT_NUM, SQLT_BLOB, SQLT_DAT and SQLT_NUM.
// charSize comes from VarcharType(200).
void DescribeTable(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE tdesc(Name " + r.d.VarcharType(200) + ", Amount " + r.d.NumberType() + ", Data " +
                  r.d.BlobType() + ", Made " + r.d.DateType() + ", CVN_ROWID integer)");
  std::vector<RowdbColumnInfo> columns;
  ASSERT_EQ(RowdbDescribeTable(r.c, "TDESC", &columns), ROWDB_SUCCESS) << RowdbLastError(r.c);
  ASSERT_EQ(columns.size(), 5u);
  const char* names[] = {"NAME", "AMOUNT", "DATA", "MADE", "CVN_ROWID"};
  const uint16_t types[] = {SQLT_CHR, SQLT_NUM, SQLT_BLOB, SQLT_DAT, SQLT_NUM};
  for (size_t i = 0; i < columns.size(); ++i) {
    // Names are compared without regard to case, so either driver's folding of unquoted names
    // passes.
    EXPECT_EQ(strcasecmp(columns[i].name.c_str(), names[i]), 0) << columns[i].name;
    EXPECT_EQ(columns[i].dataType, types[i]) << names[i];
  }
  EXPECT_EQ(columns[0].charSize, 200);
  EXPECT_EQ(RowdbDescribeTable(r.c, "no_such_table", &columns), ROWDB_ERROR);
  // Table and column are given in lower case here and in upper case at the end, and both forms are
  // found.
  EXPECT_EQ(Scalar(r.c, r.d.ColumnCountQuery("tdesc", "amount")), 1);
  EXPECT_EQ(Scalar(r.c, r.d.ColumnCountQuery("tdesc", "missing")), 0);
  // Adding and dropping columns.
  RUN_OK(r.c, r.d.AddColumns("tdesc", {{"Extra1", r.d.NumberType()}, {"Extra2", r.d.VarcharType(10)}}));
  RUN_OK(r.c, r.d.DropColumn("tdesc", "Amount"));
  ASSERT_EQ(RowdbDescribeTable(r.c, "tdesc", &columns), ROWDB_SUCCESS);
  // 5 columns plus 2 added, minus 1 dropped, leaves 6.
  EXPECT_EQ(columns.size(), 6u);
  EXPECT_EQ(Scalar(r.c, r.d.ColumnCountQuery("tdesc", "AMOUNT")), 0);
  EXPECT_EQ(Scalar(r.c, r.d.ColumnCountQuery("TDESC", "EXTRA2")), 1);
}

void BlobBytesReadInPieces(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE tb(id integer, data " + r.d.BlobType() + ")");
  // The sizes are empty, one byte, and three full pieces plus 12345 bytes.
  const size_t sizes[] = {0, 1, 3 * ROWDB_LOB_PIECE + 12345};
  for (size_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> bytes(sizes[i]);
    // The pattern depends on i as well, so the bytes of different rows differ.
    for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<uint8_t>((b * 131 + i) & 0xff);
    int32_t id = static_cast<int32_t>(i);
    ASSERT_EQ(RowdbPrepare(r.c, "INSERT INTO tb(id, data) VALUES(:id, :data)"), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbBindByPos(r.c, 1, &id, 4, SQLT_INT, nullptr), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbBindByPos(r.c, 2, bytes.data(), static_cast<int32_t>(bytes.size()), SQLT_BIN, nullptr), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS) << RowdbLastError(r.c);

    RowdbLob lob;
    ASSERT_EQ(RowdbPrepare(r.c, "SELECT data FROM tb WHERE id = :id"), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbBindByPos(r.c, 1, &id, 4, SQLT_INT, nullptr), ROWDB_SUCCESS);
    // The size is 0 because the define fills a RowdbLob locator rather than a buffer.
    ASSERT_EQ(RowdbDefineByPos(r.c, 1, &lob, 0, SQLT_BLOB, nullptr, nullptr), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_SUCCESS) << RowdbLastError(r.c);
    // A fetch of 0 rows succeeds even after the run-once execute, and the locator still holds the
    // value afterwards.
    ASSERT_EQ(RowdbFetch(r.c, 0), ROWDB_SUCCESS);
    // length starts at 99 so that a call which left it unset would show.
    uint32_t length = 99;
    ASSERT_EQ(RowdbLobGetLength(r.c, &lob, &length), ROWDB_SUCCESS);
    ASSERT_EQ(length, sizes[i]);
    std::vector<uint8_t> read(length);
    uint32_t offset = 1, amount = 0;
    int status, pieces = 0;
    do {
      // offset is 1-based, so each read writes at offset - 1 and offers the whole rest of the
      // buffer. Even so, a read returns at most ROWDB_LOB_PIECE bytes and reports NEED_DATA while
      // more remain.
      status = RowdbLobRead(r.c, &lob, &amount, offset, read.data() + offset - 1, length - (offset - 1));
      ASSERT_TRUE(status == ROWDB_SUCCESS || status == ROWDB_NEED_DATA) << RowdbLastError(r.c);
      offset += amount;
      ++pieces;
    } while (status == ROWDB_NEED_DATA);
    // offset ends one past the last byte, so offset - 1 is the number of bytes read.
    EXPECT_EQ(offset - 1, length);
    EXPECT_EQ(read, bytes);
    // The largest value needs four reads: three full pieces and then 12345 bytes. The empty and
    // one-byte values need one read each.
    EXPECT_EQ(pieces, i == 2 ? 4 : 1);
  }
  // No row: the locator holds nothing and its length fails.
  RowdbLob lob;
  int32_t id = 77;
  ASSERT_EQ(RowdbPrepare(r.c, "SELECT data FROM tb WHERE id = :id"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(r.c, 1, &id, 4, SQLT_INT, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(r.c, 1, &lob, 0, SQLT_BLOB, nullptr, nullptr), ROWDB_SUCCESS);
  // The query finds no row, so the locator is never filled, and asking for its length fails.
  EXPECT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_NO_DATA);
  uint32_t length = 0;
  EXPECT_EQ(RowdbLobGetLength(r.c, &lob, &length), ROWDB_ERROR);
}

// A reader over a pattern of bytes that can be told to fail or end early at an offset.
struct PatternReader {
  // length is how many bytes the reader will give in all.
  uint64_t length = 0;
  // given counts the bytes handed out so far, which is also the 0-based offset of the next byte.
  uint64_t given = 0;
  // failAt is the offset from which every call stops giving. At its default of UINT64_MAX that
  // never happens.
  uint64_t failAt = UINT64_MAX;
  // shortEnd chooses how the reader stops at failAt: returning 0 ends the data early, returning -1
  // reports a failure.
  bool shortEnd = false;
  // largestPiece records the biggest size asked for, including calls that then fail.
  size_t largestPiece = 0;
  // The byte depends on its position alone, so any piece can be checked wherever it lands. For
  // example, Byte(1) is 7, and Byte(512) is (3584 + 1) & 0xff, which is 1.
  static uint8_t Byte(uint64_t b) { return static_cast<uint8_t>((b * 7 + (b >> 9)) & 0xff); }
  // The reader returns the number of bytes given, 0 once length is reached or on a short end, and
  // -1 on a failure. With length PIECE + 10 and failAt PIECE, a first call asking for PIECE bytes
  // gets them all, and the next call stops.
  static int64_t Read(void* context, uint8_t* buffer, size_t size) {
    auto* self = static_cast<PatternReader*>(context);
    self->largestPiece = std::max(self->largestPiece, size);
    if (self->given >= self->failAt) return self->shortEnd ? 0 : -1;
    // The size is capped at what remains, so the last call gives the tail of the data and any
    // later call gives 0.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, self->length - self->given));
    for (size_t b = 0; b < n; ++b) buffer[b] = Byte(self->given + b);
    self->given += n;
    return static_cast<int64_t>(n);
  }
};

// The row has an id taken from a bound value and a date column filled by the dialect's CurrentDate
// expression, while the data column is streamed from the reader with reader.length declared up
// front. &id points at this parameter, so it stays valid only for the duration of the call.
int InsertStreamed(Rows& r, int32_t id, PatternReader& reader, uint32_t mode = ROWDB_COMMIT_ON_SUCCESS) {
  std::vector<RowdbColumnValue> columns(2);
  columns[0].column = "id";
  columns[0].value = &id;
  columns[0].size = 4;
  columns[0].type = SQLT_INT;
  columns[1].column = "made";
  columns[1].expression = r.d.CurrentDate();
  return RowdbInsertWithLob(r.c, "ts", columns, "data", reader.length, PatternReader::Read, &reader, mode);
}

void StreamedBlobValuesInPieces(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE ts(id integer, made " + r.d.DateType() + ", data " + r.d.BlobType() + ")");
  // An empty text means the driver needs no extra statement for this column.
  if (!r.d.LobStoredAsIs("ts", "data").empty()) {
    RUN_OK(r.c, r.d.LobStoredAsIs("ts", "data"));
  }
  // The sizes are empty, one byte, and two full pieces plus 777 bytes.
  const uint64_t sizes[] = {0, 1, 2 * ROWDB_LOB_PIECE + 777};
  for (int32_t i = 0; i < 3; ++i) {
    PatternReader reader;
    reader.length = sizes[i];
    ASSERT_EQ(InsertStreamed(r, i, reader), ROWDB_SUCCESS) << RowdbLastError(r.c);
    EXPECT_EQ(reader.given, sizes[i]);
    // The insert never asks the reader for more than one piece at a time.
    EXPECT_LE(reader.largestPiece, ROWDB_LOB_PIECE);
    EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM ts WHERE id = " + std::to_string(i) + " AND made IS NOT NULL"), 1);

    RowdbLob lob;
    // RowdbLobOpen finds the value by table, column, key column and key value, instead of through
    // a query.
    ASSERT_EQ(RowdbLobOpen(r.c, "ts", "data", "id", i, &lob), ROWDB_SUCCESS) << RowdbLastError(r.c);
    uint32_t length = 99;
    ASSERT_EQ(RowdbLobGetLength(r.c, &lob, &length), ROWDB_SUCCESS);
    ASSERT_EQ(length, sizes[i]);
    // The buffer holds half a piece plus 3 bytes, so reads end mid-piece, and each byte is checked
    // against its position in the pattern.
    std::vector<uint8_t> piece(ROWDB_LOB_PIECE / 2 + 3);
    uint32_t offset = 1, amount = 0;
    int status;
    do {
      status = RowdbLobRead(r.c, &lob, &amount, offset, piece.data(), static_cast<uint32_t>(piece.size()));
      ASSERT_TRUE(status == ROWDB_SUCCESS || status == ROWDB_NEED_DATA) << RowdbLastError(r.c);
      for (uint32_t b = 0; b < amount; ++b) ASSERT_EQ(piece[b], PatternReader::Byte(offset - 1 + b)) << offset + b;
      offset += amount;
    } while (status == ROWDB_NEED_DATA);
    EXPECT_EQ(offset - 1, length);
  }
  // A reader that fails or ends early leaves no row, and the connection's work goes on.
  for (bool shortEnd : {false, true}) {
    PatternReader broken;
    // failAt is one piece, so the first piece is given and the next call stops, either ending
    // early or failing.
    broken.length = ROWDB_LOB_PIECE + 10;
    broken.failAt = ROWDB_LOB_PIECE;
    broken.shortEnd = shortEnd;
    EXPECT_EQ(InsertStreamed(r, 9, broken), ROWDB_ERROR);
    EXPECT_FALSE(RowdbLastError(r.c).empty());
    EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM ts WHERE id = 9"), 0);
  }
  // Inside pending work a failed insert undoes only itself.
  RUN_OK(r.c, "INSERT INTO ts(id) VALUES(50)");
  PatternReader broken;
  broken.length = 5;
  broken.failAt = 0;
  EXPECT_EQ(InsertStreamed(r, 9, broken, ROWDB_DEFAULT), ROWDB_ERROR);
  ASSERT_EQ(RowdbCommit(r.c), ROWDB_SUCCESS) << RowdbLastError(r.c);
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM ts"), 4);
  // A missing row, a NULL value and names that are not plain names are refused.
  RowdbLob lob;
  EXPECT_EQ(RowdbLobOpen(r.c, "ts", "data", "id", 77, &lob), ROWDB_ERROR);
  EXPECT_EQ(RowdbLobOpen(r.c, "ts", "data", "v", 0, &lob), ROWDB_ERROR);
  // A table text holding a semicolon and more words is not a plain name, so it is refused before
  // any SQL runs.
  EXPECT_EQ(RowdbLobOpen(r.c, "ts; DROP TABLE ts", "data", "id", 0, &lob), ROWDB_ERROR);
  // After these refusals the locator holds nothing, so its length fails.
  EXPECT_FALSE(lob.present);
  uint32_t length = 0;
  EXPECT_EQ(RowdbLobGetLength(r.c, &lob, &length), ROWDB_ERROR);
  // Too long for the database: refused before anything is read.
  PatternReader huge;
  huge.length = ROWDB_LOB_MAX + 1;
  EXPECT_EQ(InsertStreamed(r, 10, huge), ROWDB_ERROR);
  // given stays 0, which shows the size was refused before the reader was ever called.
  EXPECT_EQ(huge.given, 0u);
}

void UnsignedAndDoubleRoundTrip(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE tu(u " + r.d.NumberType() + ", f " + r.d.NumberType() + ")");
  // 0x80000000 and 0xffffffff would read as negative in an int32, and they must come back exactly.
  const uint32_t values[] = {0, 1, 0x7fffffffu, 0x80000000u, 0xffffffffu};
  const double doubles[] = {0.1, -2.5e300, 1.0 / 3, 0, 123456789.125};
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_EQ(RowdbPrepare(r.c, "INSERT INTO tu(u, f) VALUES(:u, :f)"), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbBindByPos(r.c, 1, &values[i], 4, SQLT_UIN, nullptr), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbBindByPos(r.c, 2, &doubles[i], 8, SQLT_FLT, nullptr), ROWDB_SUCCESS);
    // The rows stay pending, and the same connection reads them back before any commit.
    ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_SUCCESS) << RowdbLastError(r.c);
  }
  for (size_t i = 0; i < 5; ++i) {
    uint32_t u = 0;
    double f = -1;
    ASSERT_EQ(RowdbPrepare(r.c, "SELECT u, f FROM tu WHERE u = :u"), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbBindByPos(r.c, 1, &values[i], 4, SQLT_UIN, nullptr), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbDefineByPos(r.c, 1, &u, 4, SQLT_UIN, nullptr, nullptr), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbDefineByPos(r.c, 2, &f, 8, SQLT_FLT, nullptr, nullptr), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_SUCCESS) << RowdbLastError(r.c);
    EXPECT_EQ(u, values[i]);
    // The doubles are compared exactly, so both drivers must store them without rounding.
    EXPECT_EQ(f, doubles[i]);
  }
  // Signed values of every size keep their sign.
  const int8_t i8 = -5;
  const int16_t i16 = -300;
  const int32_t i32 = -70000;
  const int64_t i64 = -5000000000;
  const struct {
    const void* value;
    int32_t size;
    int64_t expected;
  } signedCases[] = {{&i8, 1, -5}, {&i16, 2, -300}, {&i32, 4, -70000}, {&i64, 8, -5000000000}};
  for (const auto& c : signedCases) {
    int64_t back = 0;
    // FromNoTable adds whatever FROM clause the driver needs for a select that reads no table.
    ASSERT_EQ(RowdbPrepare(r.c, "SELECT :v" + r.d.FromNoTable()), ROWDB_SUCCESS);
    // SQLT_INT with size 1, 2, 4 or 8 reads that many bytes as a signed value, and all of them are
    // widened into the int64 define.
    ASSERT_EQ(RowdbBindByPos(r.c, 1, c.value, c.size, SQLT_INT, nullptr), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbDefineByPos(r.c, 1, &back, 8, SQLT_INT, nullptr, nullptr), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_SUCCESS) << RowdbLastError(r.c);
    EXPECT_EQ(back, c.expected) << c.size;
  }
  // A value that does not fit the defined size fails rather than wrap.
  int16_t small = 0;
  ASSERT_EQ(RowdbPrepare(r.c, "SELECT u FROM tu WHERE u = :u"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(r.c, 1, &values[4], 4, SQLT_UIN, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(r.c, 1, &small, 2, SQLT_INT, nullptr, nullptr), ROWDB_SUCCESS);
  // 0xffffffff does not fit a 2-byte signed define, so the execute fails.
  EXPECT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_ERROR);
}

void LongNamesStayApart(Rows& r) {
  // Both table names begin with the same 63 characters, "T" followed by 62 L's, which is
  // PostgreSQL's default identifier length. The column names share even more. Names cut to that
  // length would meet, and the counts show that they stay apart.
  const std::string common(62, 'L');
  const std::string first = "T" + common + "_FIRST", second = "T" + common + "_SECOND";
  RUN_OK(r.c, "CREATE TABLE " + first + "(v integer)");
  RUN_OK(r.c, "CREATE TABLE " + second + "(v integer, " + common + "_COLUMN_A integer, " + common + "_COLUMN_B integer)");
  InsertInt(r.c, first, 7, ROWDB_COMMIT_ON_SUCCESS);
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM " + first), 1);
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM " + second), 0);
  EXPECT_EQ(Scalar(r.c, r.d.TableCountQuery(second)), 1);
  // A lower-case suffix still finds the column created in upper case.
  EXPECT_EQ(Scalar(r.c, r.d.ColumnCountQuery(second, common + "_column_b")), 1);
  std::vector<RowdbColumnInfo> columns;
  ASSERT_EQ(RowdbDescribeTable(r.c, second, &columns), ROWDB_SUCCESS) << RowdbLastError(r.c);
  EXPECT_EQ(columns.size(), 3u);
}

void EventRowForms(Rows& r) {
  // Every event case runs against these two tables and their two sequences.
  RUN_OK(r.c, "CREATE TABLE QQQ_Ev(Name " + r.d.VarcharType(20) + ", CVN_ROWID integer)");
  RUN_OK(r.c, "CREATE TABLE Q9_Ev(EventID integer primary key, EventType integer, Cvn_TableName varchar(150), Cvn_RowID integer)");
  RUN_OK(r.c, r.d.CreateSequenceIfMissing("EV_ROWID", 2147483647), ROWDB_COMMIT_ON_SUCCESS);
  RUN_OK(r.c, r.d.CreateSequenceIfMissing("EV_SEQ", 2147483647), ROWDB_COMMIT_ON_SUCCESS);
  const char name[] = "alpha";
  // InsertWithEvent builds one statement that inserts the row and an event row into Q9_Ev, taking
  // the event id from EV_SEQ with event type 2. Only :Name is a placeholder, at position 1. The
  // row gets EV_ROWID 1, and the event records that 1 in Cvn_RowID.
  ASSERT_EQ(RowdbPrepare(r.c, r.d.InsertWithEvent("QQQ_Ev", "Name, CVN_ROWID", ":Name, " + r.d.NextValue("EV_ROWID"), "Q9_Ev",
                                                  "EV_SEQ", 2, "CVN_ROWID")),
            ROWDB_SUCCESS)
      << RowdbLastError(r.c);
  ASSERT_EQ(RowdbBindByPos(r.c, 1, name, 5, SQLT_CHR, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS) << RowdbLastError(r.c);
  EXPECT_EQ(Scalar(r.c, "SELECT " + r.d.CurrentValue("EV_ROWID") + r.d.FromNoTable()), 1);
  EXPECT_EQ(Scalar(r.c, "SELECT Cvn_RowID FROM Q9_Ev WHERE EventType = 2 AND Cvn_TableName = 'QQQ_Ev'"), 1);

  // The row's placeholder appears twice in the SQLite form: still one position.
  const char renamed[] = "beta";
  uint32_t rowid = 1;
  // :S_Name is position 1 and :myrowid is position 2, so position 3 does not exist.
  ASSERT_EQ(RowdbPrepare(r.c, r.d.UpdateWithEvent("QQQ_Ev", "Name = :S_Name", "CVN_ROWID = :myrowid", "Q9_Ev", "EV_SEQ", 3,
                                                  "CVN_ROWID")),
            ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(r.c, 1, renamed, 4, SQLT_CHR, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(r.c, 2, &rowid, 4, SQLT_UIN, nullptr), ROWDB_SUCCESS);
  EXPECT_EQ(RowdbBindByPos(r.c, 3, &rowid, 4, SQLT_UIN, nullptr), ROWDB_ERROR);
  ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS) << RowdbLastError(r.c);
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM QQQ_Ev WHERE Name = 'beta'"), 1);
  EXPECT_EQ(Scalar(r.c, "SELECT Cvn_RowID FROM Q9_Ev WHERE EventType = 3"), 1);
  // The insert and the update each added one event.
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM Q9_Ev"), 2);

  // InsertRows inserts two rows from value texts. LimitRows keeps the first row of the descending
  // order, which is 101. Instr gives the 1-based position of 'y' in 'y', which is 1.
  RUN_OK(r.c, r.d.InsertRows("Q9_Ev", {"100, 7, 'x', 5", "101, 7, 'y', 6"}), ROWDB_COMMIT_ON_SUCCESS);
  EXPECT_EQ(Scalar(r.c, r.d.LimitRows("SELECT EventID FROM Q9_Ev WHERE EventType = 7 ORDER BY EventID DESC", 1)), 101);
  EXPECT_EQ(Scalar(r.c, "SELECT " + r.d.Instr("Cvn_TableName", "'y'") + " FROM Q9_Ev WHERE EventID = 101"), 1);
}

void RowIdentityOfFetchedRows(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE ti(v integer)");
  InsertInt(r.c, "ti", 1);
  InsertInt(r.c, "ti", 2, ROWDB_COMMIT_ON_SUCCESS);
  int32_t v = 0;
  // RowIdColumn adds what the driver needs to report row ids, and ForUpdate adds its locking
  // clause. Only v is defined, at position 1.
  ASSERT_EQ(RowdbPrepare(r.c, "SELECT v" + r.d.RowIdColumn() + " FROM ti ORDER BY v" + r.d.ForUpdate()), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(r.c, 1, &v, 4, SQLT_INT, nullptr, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(r.c, 0, ROWDB_DEFAULT), ROWDB_SUCCESS) << RowdbLastError(r.c);
  RowdbRowId first, second;
  ASSERT_EQ(RowdbFetch(r.c, 1), ROWDB_SUCCESS);
  // Each row id is read right after its fetch, while the loop's rows are open, and the two texts
  // must differ.
  ASSERT_EQ(RowdbGetRowId(r.c, &first), ROWDB_SUCCESS) << RowdbLastError(r.c);
  ASSERT_EQ(RowdbFetch(r.c, 1), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbGetRowId(r.c, &second), ROWDB_SUCCESS);
  EXPECT_FALSE(first.text.empty());
  EXPECT_NE(first.text, second.text);
  // Prefetch can be changed while rows are open. The commit that follows ends the loop and
  // releases its locks.
  ASSERT_EQ(RowdbSetPrefetch(r.c, 1000), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbCommit(r.c), ROWDB_SUCCESS);
}

void CopyRowsToAnotherDatabase(Rows& r) {
  // This is a second database of the same driver, and it must be available for the case to run.
  TestDatabase target(r.db.Driver());
  ASSERT_TRUE(target.Available());
  RowdbConnectionPtr to = target.Connect();
  RUN_OK(r.c, "CREATE TABLE tx(v integer, n " + r.d.VarcharType(10) + ", b " + r.d.BlobType() + ")");
  RUN_OK(r.c, "INSERT INTO tx(v, n) VALUES(1, 'one')");
  RUN_OK(r.c, "INSERT INTO tx(v, n) VALUES(2, NULL)", ROWDB_COMMIT_ON_SUCCESS);
  RUN_OK(to.get(), "CREATE TABLE tx(v integer, n " + r.d.VarcharType(10) + ", b " + r.d.BlobType() + ")");
  // RowdbCopyRows returns how many rows it copied, here 2, including the NULL text and the NULL
  // BLOBs.
  EXPECT_EQ(RowdbCopyRows(r.c, "SELECT v, n, b FROM tx WHERE v > 0", to.get(), "tx"), 2) << RowdbLastError(r.c)
                                                                                         << RowdbLastError(to.get());
  // The copied rows are pending on the target until this commit.
  ASSERT_EQ(RowdbCommit(to.get()), ROWDB_SUCCESS);
  EXPECT_EQ(Scalar(to.get(), "SELECT COUNT(*) FROM tx WHERE n IS NULL"), 1);
  EXPECT_EQ(Scalar(to.get(), "SELECT v FROM tx WHERE n = 'one'"), 1);
  // On SQLite the other database can also be reached through a link.
  const std::string link = r.d.CreateLink("corvane_src", RowdbDatabaseName(r.c));
  if (!link.empty()) {
    RUN_OK(r.c, "CREATE TABLE tsourceonly(v integer)");
    RUN_OK(to.get(), link);
    EXPECT_EQ(Scalar(to.get(), "SELECT COUNT(*) FROM " + r.d.LinkedTable("corvane_src", "tx")), 2);
    // Look-ups of a table's own database do not see the linked one.
    std::vector<RowdbColumnInfo> columns;
    EXPECT_EQ(RowdbDescribeTable(to.get(), "tsourceonly", &columns), ROWDB_ERROR);
    EXPECT_EQ(Scalar(to.get(), r.d.ColumnCountQuery("tsourceonly", "v")), 0);
    EXPECT_EQ(Scalar(to.get(), r.d.TableCountQuery("tsourceonly")), 0);
    RUN_OK(to.get(), r.d.DropLink("corvane_src"));
  }
}

void DropIfExistsLobLengthAndDate(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE tl(b " + r.d.BlobType() + ", made " + r.d.DateType() + ")");
  // The zero bytes inside the value must count, so LobLength gives 5.
  const uint8_t bytes[5] = {0, 1, 2, 0, 4};
  ASSERT_EQ(RowdbPrepare(r.c, "INSERT INTO tl(b, made) VALUES(:b, " + r.d.CurrentDate() + ")"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(r.c, 1, bytes, 5, SQLT_BIN, nullptr), ROWDB_SUCCESS);
  // The database reads the precise clock; time() reads the coarse one, which may still
  // show the second before for a few milliseconds after the precise clock moved on.
  const auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  // before and after bracket the execute, so the stored time must lie between them.
  const time_t before = now();
  ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS) << RowdbLastError(r.c);
  const time_t after = now();
  EXPECT_EQ(Scalar(r.c, "SELECT " + r.d.LobLength("b") + " FROM tl"), 5);
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM tl WHERE made IS NOT NULL"), 1);
  char made[40] = {};
  ASSERT_EQ(RowdbPrepare(r.c, "SELECT made FROM tl"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(r.c, 1, made, sizeof made, SQLT_STR, nullptr, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_SUCCESS);
  // Date and time to the second, in UTC whatever the session's time zone (the test
  // databases run PostgreSQL sessions at UTC+14).
  struct tm parts = {};
  ASSERT_NE(strptime(made, "%Y-%m-%d %H:%M:%S", &parts), nullptr) << made;
  // 19 is the length of a "YYYY-MM-DD HH:MM:SS" text, so nothing follows the seconds.
  EXPECT_EQ(std::strlen(made), 19u) << made;
  // timegm reads parts as UTC, matching the UTC that the text must be in.
  const time_t stored = timegm(&parts);
  EXPECT_GE(stored, before) << made;
  EXPECT_LE(stored, after) << made;
  // The second drop finds no table and must still succeed.
  for (int pass = 0; pass < 2; ++pass) RUN_OK(r.c, r.d.DropTableIfExists("tl"));
  EXPECT_EQ(Scalar(r.c, r.d.TableCountQuery("tl")), 0);
}

// The text of one single-row query into a define of the given type; "" on failure.
std::string FetchText(RowdbConnection* c, const std::string& sql, uint16_t type, int32_t size = 600) {
  // The buffer is one byte larger than the size, and the result is taken by the returned length
  // rather than a terminator. A failure and a successful empty value both give "".
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '#');
  uint16_t length = 0;
  int16_t indicator = 0;
  if (RowdbPrepare(c, sql) != ROWDB_SUCCESS ||
      RowdbDefineByPos(c, 1, buffer.data(), size, type, &indicator, &length) != ROWDB_SUCCESS ||
      RowdbExecute(c, 1, ROWDB_DEFAULT) != ROWDB_SUCCESS)
    return "";
  return std::string(buffer.data(), length);
}

void EightBitAndUTF8Text(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE tx8(id integer, a " + r.d.VarcharType(255) + ", u " + r.d.VarcharType(40) + ")");
  std::string every;
  // The text holds every byte value from 1 to 255; 0 is left out. That makes 255 bytes for a
  // VarcharType(255) column.
  for (int b = 1; b < 256; ++b) every.push_back(static_cast<char>(b));
  const std::string utf8 = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC";  // "été €"
  int32_t id = 1;
  ASSERT_EQ(RowdbPrepare(r.c, "INSERT INTO tx8(id, a, u) VALUES(:id, :a, :u)"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(r.c, 1, &id, 4, SQLT_INT, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(r.c, 2, every.data(), static_cast<int32_t>(every.size()), SQLT_CHR, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(r.c, 3, utf8.data(), static_cast<int32_t>(utf8.size()), SQLT_UTF8, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS) << RowdbLastError(r.c);

  // Every byte comes back, through either 8-bit type; the database holds 255 characters.
  EXPECT_EQ(FetchText(r.c, "SELECT a FROM tx8", SQLT_CHR), every);
  EXPECT_EQ(FetchText(r.c, "SELECT a FROM tx8", SQLT_STR), every);
  // length is counted in characters, so 255 shows that each byte was stored as one character.
  EXPECT_EQ(Scalar(r.c, "SELECT length(a) FROM tx8"), 255);
  // A bound 8-bit value finds the row.
  const char latin1[] = "\xE9t\xE9";
  ASSERT_EQ(RowdbPrepare(r.c, "INSERT INTO tx8(id, a) VALUES(2, :a)"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbBindByPos(r.c, 1, latin1, 3, SQLT_CHR, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS) << RowdbLastError(r.c);
  uint32_t found = 0;
  ASSERT_EQ(RowdbPrepare(r.c, "SELECT COUNT(*) FROM tx8 WHERE a = :a"), ROWDB_SUCCESS);
  // As SQLT_STR the size 4 includes the terminator, and the value matches the 3 bytes inserted as
  // SQLT_CHR.
  ASSERT_EQ(RowdbBindByPos(r.c, 1, latin1, 4, SQLT_STR, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(r.c, 1, &found, 4, SQLT_UIN, nullptr, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_SUCCESS) << RowdbLastError(r.c);
  EXPECT_EQ(found, 1u);

  // UTF-8 comes back as it went in; through an 8-bit define it is Latin-1 where it can be.
  EXPECT_EQ(FetchText(r.c, "SELECT u FROM tx8 WHERE id = 1", SQLT_UTF8), utf8);
  // 9 bytes hold 5 characters: three characters of 2, 1 and 2 bytes, a space, and a 3-byte
  // character.
  EXPECT_EQ(Scalar(r.c, "SELECT length(u) FROM tx8 WHERE id = 1"), 5);
  EXPECT_EQ(FetchText(r.c, "SELECT u FROM tx8 WHERE id = 1", SQLT_CHR), "\xE9t\xE9 ?");
  // A UTF-8 define cut to its buffer never splits a character.
  EXPECT_EQ(FetchText(r.c, "SELECT u FROM tx8 WHERE id = 1", SQLT_UTF8, 8), "\xC3\xA9t\xC3\xA9 ");
  EXPECT_EQ(FetchText(r.c, "SELECT u FROM tx8 WHERE id = 1", SQLT_UTF8, 2), "\xC3\xA9");
  EXPECT_EQ(FetchText(r.c, "SELECT u FROM tx8 WHERE id = 1", SQLT_UTF8, 1), "");

  // Text that is not UTF-8 is refused as UTF-8, on both drivers alike, and nothing is written.
  for (const char* bad : {"caf\xE9", "\xC0\xAF", "\xED\xA0\x80"}) {
    ASSERT_EQ(RowdbPrepare(r.c, "INSERT INTO tx8(id, u) VALUES(3, :u)"), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbBindByPos(r.c, 1, bad, static_cast<int32_t>(std::strlen(bad)), SQLT_UTF8, nullptr), ROWDB_SUCCESS);
    EXPECT_EQ(RowdbExecute(r.c, 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_ERROR) << bad;
    EXPECT_EQ(RowdbLastError(r.c), "text at position 1 is not valid UTF-8");
  }
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM tx8 WHERE id = 3"), 0);
}

// Each fetched row shows its own values: nothing of the row before it shows through, in
// texts, BLOBs, numbers or NULLs.
void ValuesChangeFromRowToRow(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE tr(id " + r.d.NumberType() + ", t " + r.d.VarcharType(80) + ", b " + r.d.BlobType() +
                  ", n " + r.d.NumberType() + ")");
  // Each row points at its own id, so rows 1 and 3 have numbers 1 and 3. A nullptr stands for
  // NULL.
  const struct {
    int32_t id;
    const char* text;  // nullptr: NULL
    const char* blob;
    const int32_t* number;
  } rows[] = {{1, "a text longer than the room a short string has inside it", nullptr, &rows[0].id},
              {2, nullptr, "xy", nullptr},
              {3, "caf\xe9", nullptr, &rows[2].id}};
  const int16_t null = ROWDB_NULL_INDICATOR;
  for (const auto& row : rows) {
    ASSERT_EQ(RowdbPrepare(r.c, "INSERT INTO tr(id, t, b, n) VALUES(:id, :t, :b, :n)"), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbBindByPos(r.c, 1, &row.id, 4, SQLT_INT, nullptr), ROWDB_SUCCESS);
    // A NULL is bound through the indicator with size 0 and no data, so the value pointer is never
    // read.
    ASSERT_EQ(RowdbBindByPos(r.c, 2, row.text, row.text ? static_cast<int32_t>(std::strlen(row.text)) : 0, SQLT_CHR,
                             row.text ? nullptr : &null),
              ROWDB_SUCCESS);
    ASSERT_EQ(RowdbBindByPos(r.c, 3, row.blob, row.blob ? 2 : 0, SQLT_BIN, row.blob ? nullptr : &null), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbBindByPos(r.c, 4, row.number, 4, SQLT_INT, row.number ? nullptr : &null), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS) << RowdbLastError(r.c);
  }
  char text[81] = {};
  RowdbLob lob;
  int32_t number = 0;
  int16_t textIndicator = 0, numberIndicator = 0;
  ASSERT_EQ(RowdbPrepare(r.c, "SELECT t, b, n FROM tr ORDER BY id"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(r.c, 1, text, sizeof text, SQLT_STR, &textIndicator, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(r.c, 2, &lob, 0, SQLT_BLOB, nullptr, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(r.c, 3, &number, 4, SQLT_INT, &numberIndicator, nullptr), ROWDB_SUCCESS);
  // The rows are opened for a loop, and each fetch below reuses the same buffers and locator.
  ASSERT_EQ(RowdbExecute(r.c, 0, ROWDB_DEFAULT), ROWDB_SUCCESS);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    ASSERT_EQ(RowdbFetch(r.c, 1), ROWDB_SUCCESS) << RowdbLastError(r.c);
    EXPECT_EQ(textIndicator, row.text ? 0 : ROWDB_NULL_INDICATOR);
    if (row.text) {
      EXPECT_STREQ(text, row.text);
    }
    // Row 2's "xy" must not show through in row 3, and rows 1 and 3 must report no BLOB at all.
    EXPECT_EQ(lob.present, row.blob != nullptr);
    EXPECT_EQ(std::string(lob.bytes.begin(), lob.bytes.end()), row.blob ? row.blob : "");
    EXPECT_EQ(numberIndicator, row.number ? 0 : ROWDB_NULL_INDICATOR);
    if (row.number) {
      EXPECT_EQ(number, *row.number);
    }
  }
  // After three rows the end of the data is reported.
  EXPECT_EQ(RowdbFetch(r.c, 1), ROWDB_NO_DATA);
}

// A list of integers bound as one text selects the rows whose column holds one of them,
// however long the list.
void IntegerListCondition(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE til(v integer)");
  // til holds 1 to 10, and they are inserted pending.
  for (int v = 1; v <= 10; ++v) InsertInt(r.c, "til", v);
  // A query run in commit mode commits the ten pending inserts.
  RUN_OK(r.c, "SELECT COUNT(*) FROM til", ROWDB_COMMIT_ON_SUCCESS);
  std::string thousands = "[";
  // The list holds the 5000 even numbers from 2 to 10000. Of these, only 2, 4, 6, 8 and 10 lie in
  // til, so the count is 5.
  for (int v = 1; v <= 5000; ++v) thousands += (v > 1 ? "," : "") + std::to_string(v * 2);
  thousands += "]";
  const struct {
    std::string list;
    int64_t count;
  } cases[] = {{"[3,5,99]", 2}, {"[]", 0}, {"[7]", 1}, {thousands, 5}};
  for (const auto& c : cases) {
    int32_t count = -1;
    ASSERT_EQ(RowdbPrepare(r.c, "SELECT COUNT(*) FROM til WHERE " + r.d.InIntegerList("v", ":list")), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbBindByPos(r.c, 1, c.list.c_str(), static_cast<int32_t>(c.list.size()), SQLT_CHR, nullptr),
              ROWDB_SUCCESS);
    ASSERT_EQ(RowdbDefineByPos(r.c, 1, &count, 4, SQLT_INT, nullptr, nullptr), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbExecute(r.c, 1, ROWDB_DEFAULT), ROWDB_SUCCESS) << RowdbLastError(r.c);
    EXPECT_EQ(count, c.count) << c.list.substr(0, 20);
  }
  // Blanks are allowed as JSON allows them; anything else that is not a list of integers
  // fails the statement rather than selecting some rows.
  auto listed = [&r](const std::string& list) -> int64_t {
    int32_t count = -1;
    if (RowdbPrepare(r.c, "SELECT COUNT(*) FROM til WHERE " + r.d.InIntegerList("v", ":list")) != ROWDB_SUCCESS ||
        RowdbBindByPos(r.c, 1, list.c_str(), static_cast<int32_t>(list.size()), SQLT_CHR, nullptr) != ROWDB_SUCCESS ||
        RowdbDefineByPos(r.c, 1, &count, 4, SQLT_INT, nullptr, nullptr) != ROWDB_SUCCESS)
      return -2;
    return RowdbExecute(r.c, 1, ROWDB_DEFAULT) == ROWDB_SUCCESS ? count : -1;
  };
  // The blanks are ignored. -1 is a valid integer that matches no row, so only 7 counts.
  EXPECT_EQ(listed(" [ 3 , 5 ]\n"), 2);
  EXPECT_EQ(listed("[\t-1,7 ]"), 1);
  // Each text breaks the list's form. The last is a number too large for an integer, and it must
  // fail rather than wrap or be cut.
  for (const char* list : {"[1,,2]", "[1,2", "1,2", "[1.5]", "[1] x", "[a]", "[99999999999999999999]"})
    EXPECT_EQ(listed(list), -1) << list;
  // The same rows read as a FROM item, and in the list's order where the driver says so.
  const std::string list = "[9,2,12,5,4]";
  // The list here is the FROM item itself. When rowsInListOrder is false the list's order is not
  // kept, so the query sorts.
  const std::string sql = "SELECT v FROM " + r.d.RowsInIntegerList("til", "v", ":list") +
                          (r.d.rowsInListOrder ? "" : " ORDER BY v");
  ASSERT_EQ(RowdbPrepare(r.c, sql), ROWDB_SUCCESS) << RowdbLastError(r.c);
  ASSERT_EQ(RowdbBindByPos(r.c, 1, list.c_str(), static_cast<int32_t>(list.size()), SQLT_CHR, nullptr), ROWDB_SUCCESS);
  int32_t v = 0;
  ASSERT_EQ(RowdbDefineByPos(r.c, 1, &v, 4, SQLT_INT, nullptr, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(r.c, 0, ROWDB_DEFAULT), ROWDB_SUCCESS) << RowdbLastError(r.c);
  std::vector<int32_t> rows;
  while (RowdbFetch(r.c, 1) == ROWDB_SUCCESS) rows.push_back(v);
  // 12 is not in til, so four of the five values come back.
  const std::vector<int32_t> inListOrder{9, 2, 5, 4}, ascending{2, 4, 5, 9};
  EXPECT_EQ(rows, r.d.rowsInListOrder ? inListOrder : ascending);
}

// Reads inside a read transaction work as outside one; a write, or a commit, ends it,
// and the write is committed as any other.
void ReadTransactionEndsBeforeAWrite(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE trt(v integer)");
  InsertInt(r.c, "trt", 1, ROWDB_COMMIT_ON_SUCCESS);
  // Ending a read transaction when none is open succeeds.
  EXPECT_EQ(RowdbEndRead(r.c), ROWDB_SUCCESS) << "none open";
  ASSERT_EQ(RowdbBeginRead(r.c), ROWDB_SUCCESS) << RowdbLastError(r.c);
  ASSERT_EQ(RowdbBeginRead(r.c), ROWDB_SUCCESS) << "one open already";
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM trt"), 1);
  // The write commits and ends the read transaction, so the other connection sees 2 rows.
  InsertInt(r.c, "trt", 2, ROWDB_COMMIT_ON_SUCCESS);
  RowdbConnectionPtr other = r.db.Connect();
  EXPECT_EQ(Scalar(other.get(), "SELECT COUNT(*) FROM trt"), 2);
  ASSERT_EQ(RowdbBeginRead(r.c), ROWDB_SUCCESS);
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM trt"), 2);
  // The commit also ends the read transaction, so the next read sees the other connection's row 3.
  ASSERT_EQ(RowdbCommit(r.c), ROWDB_SUCCESS);
  InsertInt(other.get(), "trt", 3, ROWDB_COMMIT_ON_SUCCESS);
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM trt"), 3);
  ASSERT_EQ(RowdbBeginRead(r.c), ROWDB_SUCCESS);
  EXPECT_EQ(Scalar(r.c, "SELECT COUNT(*) FROM trt"), 3);
  // This ends the read transaction opened just before, and the other connection's insert right
  // after must not wait.
  EXPECT_EQ(RowdbEndRead(r.c), ROWDB_SUCCESS);
  // Nothing is left open: the other connection writes at once.
  InsertInt(other.get(), "trt", 4, ROWDB_COMMIT_ON_SUCCESS);
}

// A connection that keeps few pages, or gives back those it kept, reads and writes as
// before, in a read transaction too, and goes back to keeping as many as usual.
void KeepingFewPagesChangesNoAnswer(Rows& r) {
  RUN_OK(r.c, "CREATE TABLE tfew(v integer)");
  for (int v = 1; v <= 3; ++v) InsertInt(r.c, "tfew", v, ROWDB_COMMIT_ON_SUCCESS);
  // Both reads give 6 with few pages kept, inside a read transaction and after memory is released.
  // After the insert of 4 and with the usual page count back, the sum is 10.
  ASSERT_EQ(RowdbKeepFewPages(r.c, true), ROWDB_SUCCESS) << RowdbLastError(r.c);
  ASSERT_EQ(RowdbBeginRead(r.c), ROWDB_SUCCESS);
  EXPECT_EQ(Scalar(r.c, "SELECT SUM(v) FROM tfew"), 6);
  RowdbReleaseMemory(r.c);
  EXPECT_EQ(Scalar(r.c, "SELECT SUM(v) FROM tfew"), 6);
  EXPECT_EQ(RowdbEndRead(r.c), ROWDB_SUCCESS);
  RowdbReleaseMemory(r.c);
  InsertInt(r.c, "tfew", 4, ROWDB_COMMIT_ON_SUCCESS);
  ASSERT_EQ(RowdbKeepFewPages(r.c, false), ROWDB_SUCCESS) << RowdbLastError(r.c);
  EXPECT_EQ(Scalar(r.c, "SELECT SUM(v) FROM tfew"), 10);
}

// name serves both as the test name's suffix and for printing. run receives the connection the
// test set up.
struct ConformanceCase {
  const char* name;
  void (*run)(Rows&);
};

// Google Test uses PrintTo to print the parameter, so failure messages show the case's name.
void PrintTo(const ConformanceCase& c, std::ostream* out) { *out << c.name; }

const ConformanceCase kCases[] = {
    {"NullByIndicatorAndEmptyText", NullByIndicatorAndEmptyText},
    {"TruncationIndicator", TruncationIndicator},
    {"SingleRowExecuteAndFetchToEnd", SingleRowExecuteAndFetchToEnd},
    {"RowsAreOpenOnlyWhileALoopReadsThem", RowsAreOpenOnlyWhileALoopReadsThem},
    {"RepeatedPlaceholdersByPosition", RepeatedPlaceholdersByPosition},
    {"CommitModeCommitsPendingWork", CommitModeCommitsPendingWork},
    {"AStatementCommittedAtOnceIsATransactionOfItsOwn", AStatementCommittedAtOnceIsATransactionOfItsOwn},
    {"RollbackUndoesPendingWork", RollbackUndoesPendingWork},
    {"DefinitionCommits", DefinitionCommits},
    {"FailedStatementKeepsTransaction", FailedStatementKeepsTransaction},
    {"CreateIfMissingTwice", CreateIfMissingTwice},
    {"SequencesHonourMaxValue", SequencesHonourMaxValue},
    {"SequenceValuesAreNeverDrawnTwice", SequenceValuesAreNeverDrawnTwice},
    {"DrawingHoldsNoWriteLock", DrawingHoldsNoWriteLock},
    {"DescribeTable", DescribeTable},
    {"KeepingFewPagesChangesNoAnswer", KeepingFewPagesChangesNoAnswer},
    {"BlobBytesReadInPieces", BlobBytesReadInPieces},
    {"StreamedBlobValuesInPieces", StreamedBlobValuesInPieces},
    {"UnsignedAndDoubleRoundTrip", UnsignedAndDoubleRoundTrip},
    {"LongNamesStayApart", LongNamesStayApart},
    {"EventRowForms", EventRowForms},
    {"RowIdentityOfFetchedRows", RowIdentityOfFetchedRows},
    {"CopyRowsToAnotherDatabase", CopyRowsToAnotherDatabase},
    {"DropIfExistsLobLengthAndDate", DropIfExistsLobLengthAndDate},
    {"EightBitAndUTF8Text", EightBitAndUTF8Text},
    {"ValuesChangeFromRowToRow", ValuesChangeFromRowToRow},
    {"IntegerListCondition", IntegerListCondition},
    {"ReadTransactionEndsBeforeAWrite", ReadTransactionEndsBeforeAWrite},
};

// Each parameter pairs a driver with one case from kCases.
class RowdbConformance : public ::testing::TestWithParam<std::tuple<TestDriver, ConformanceCase>> {};

// Each test builds its own TestDatabase and skips if that driver's database is unavailable. The
// dialect is taken from the logged-on connection, and connection owns what Rows borrows.
TEST_P(RowdbConformance, Holds) {
  TestDatabase db(std::get<0>(GetParam()));
  SKIP_WITHOUT_DATABASE(db);
  RowdbConnectionPtr connection = db.Connect();
  ASSERT_TRUE(RowdbIsLoggedOn(connection.get()));
  Rows rows{connection.get(), RowdbDialectOf(connection.get()), db};
  std::get<1>(GetParam()).run(rows);
}

// Combine runs every case on both drivers: 2 times 28 cases makes 56 tests. Each is named after
// the driver and the case, which keeps the names unique.
INSTANTIATE_TEST_SUITE_P(BothDrivers, RowdbConformance,
                         ::testing::Combine(::testing::Values(TestDriver::SQLite, TestDriver::PostgreSQL),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return TestDriverName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// On the embedded store a read transaction reads one snapshot: what another connection
// commits meanwhile shows once it ends.
TEST(RowdbReadTransaction, TheEmbeddedStoreReadsOneSnapshot) {
  // This test covers only SQLite and has no skip.
  TestDatabase db(TestDriver::SQLite);
  RowdbConnectionPtr reader = db.Connect();
  RowdbConnectionPtr writer = db.Connect();
  // The table is created in the default mode, and it is committed together with the row that
  // InsertInt inserts next in commit mode.
  ASSERT_EQ(RowdbPrepare(writer.get(), "CREATE TABLE tsnap(v integer)"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(writer.get(), 1, ROWDB_DEFAULT), ROWDB_SUCCESS) << RowdbLastError(writer.get());
  InsertInt(writer.get(), "tsnap", 1, ROWDB_COMMIT_ON_SUCCESS);
  ASSERT_EQ(RowdbBeginRead(reader.get()), ROWDB_SUCCESS);
  EXPECT_EQ(Scalar(reader.get(), "SELECT COUNT(*) FROM tsnap"), 1);
  // The writer commits while the reader's read transaction is open, and the reader keeps counting
  // 1 until it ends.
  InsertInt(writer.get(), "tsnap", 2, ROWDB_COMMIT_ON_SUCCESS);
  EXPECT_EQ(Scalar(reader.get(), "SELECT COUNT(*) FROM tsnap"), 1) << "the snapshot holds";
  ASSERT_EQ(RowdbEndRead(reader.get()), ROWDB_SUCCESS);
  EXPECT_EQ(Scalar(reader.get(), "SELECT COUNT(*) FROM tsnap"), 2);
}

TEST(RowdbLogon, FailuresKeepTheDatabaseText) {
  RowdbConnectionPtr connection = RowdbCreateConnection();
  // The directory does not exist, so the logon fails, and the error keeps the database text.
  EXPECT_EQ(RowdbLogon(connection.get(), "", "", "/no/such/dir/x.sqlite", "/tmp/"), ROWDB_ERROR);
  EXPECT_FALSE(RowdbIsLoggedOn(connection.get()));
  EXPECT_NE(RowdbLastError(connection.get()).find("/no/such/dir/x.sqlite"), std::string::npos);
  char text[8];
  int32_t code = 0;
  // An 8-byte buffer takes 7 characters and the terminator, however long the message.
  EXPECT_EQ(RowdbErrorGet(connection.get(), &code, text, sizeof text), ROWDB_SUCCESS);
  EXPECT_EQ(std::strlen(text), 7u); // cut to the buffer
  // A connection that is not logged on refuses to prepare.
  EXPECT_EQ(RowdbPrepare(connection.get(), "SELECT 1"), ROWDB_ERROR);

  // The PostgreSQL part runs only when a test server is configured.
  if (const char* uri = TestPostgresURI()) {
    RowdbConnectionPtr postgres = RowdbCreateConnection();
    EXPECT_EQ(RowdbLogon(postgres.get(), "no_such_role_here", "secret", uri, "/tmp/"), ROWDB_ERROR);
    EXPECT_NE(RowdbLastError(postgres.get()).find("no_such_role_here"), std::string::npos);
  }
}

// A FIFO in place of the database file was left to fail as an input/output error.
TEST(RowdbLogon, ADatabaseFileThatIsNoFileIsRefusedByName) {
  TestDatabase db(TestDriver::SQLite);
  // mkfifo puts a named pipe where the database file would be. Home() ends with a separator, so
  // the relative name joins it directly.
  ASSERT_EQ(mkfifo((db.Home() + "fifo.sqlite").c_str(), 0600), 0);
  RowdbConnectionPtr connection = RowdbCreateConnection();
  EXPECT_EQ(RowdbLogon(connection.get(), "", "", "fifo.sqlite", db.Home()), ROWDB_ERROR);
  EXPECT_FALSE(RowdbIsLoggedOn(connection.get()));
  EXPECT_EQ(RowdbLastError(connection.get()), "the database " + db.Home() + "fifo.sqlite is not a regular file");
}

TEST(RowdbLogon, DriverFollowsTheDatabaseText) {
  // Empty texts and file names, absolute or relative, choose SQLite. A URI or a key=value text
  // chooses PostgreSQL.
  EXPECT_EQ(RowdbDriverFor(""), RowdbDriver::SQLite);
  EXPECT_EQ(RowdbDriverFor("archive.sqlite"), RowdbDriver::SQLite);
  EXPECT_EQ(RowdbDriverFor("/var/lib/corvane/a.db"), RowdbDriver::SQLite);
  EXPECT_EQ(RowdbDriverFor("postgresql://u@h/db"), RowdbDriver::PostgreSQL);
  EXPECT_EQ(RowdbDriverFor("host=h dbname=archive"), RowdbDriver::PostgreSQL);
}

// What a database text leads to, for the start's log line and the logon's user: never
// its password.
TEST(RowdbLogon, TheTargetNamesTheDatabaseAndItsUserWithoutThePassword) {
  // An empty database text falls back to the default file in the home directory; the home is given
  // here without a trailing separator. In every case the password is absent from where, and the
  // user is taken from either form of connection text.
  const struct {
    const char* database;
    RowdbDriver driver;
    const char* where;
    const char* user;
  } cases[] = {
      {"", RowdbDriver::SQLite, "the SQLite file /srv/home/corvane.sqlite", ""},
      {"rows.db", RowdbDriver::SQLite, "the SQLite file /srv/home/rows.db", ""},
      {"/var/rows.db", RowdbDriver::SQLite, "the SQLite file /var/rows.db", ""},
      {"postgresql://clerk:pw@db.example:5433/arch", RowdbDriver::PostgreSQL,
       "the PostgreSQL database arch on db.example:5433", "clerk"},
      {"postgresql://db.example/arch", RowdbDriver::PostgreSQL, "the PostgreSQL database arch on db.example", ""},
      {"host=10.0.0.7 port=6000 dbname=arch user=clerk password=pw", RowdbDriver::PostgreSQL,
       "the PostgreSQL database arch on 10.0.0.7:6000", "clerk"},
      {"dbname=arch", RowdbDriver::PostgreSQL, "the PostgreSQL database arch on the local socket", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    const RowdbTarget target = RowdbDescribeTarget(c.database, "/srv/home");
    EXPECT_EQ(target.driver, c.driver);
    EXPECT_EQ(target.where, c.where);
    EXPECT_EQ(target.user, c.user);
  }
  // rfind at position 0 checks that where begins with the given text.
  EXPECT_EQ(RowdbDescribeTarget("host='unclosed", "/srv/home").where.rfind("a PostgreSQL connection text that does not read: ", 0),
            0u);
}

TEST(RowdbLogon, RelativeSQLiteFileLiesInTheHomeDirectory) {
  TestDatabase db(TestDriver::SQLite);
  RowdbConnectionPtr connection = RowdbCreateConnection();
  // A relative name is joined to the home directory. An empty name gives the default file in it.
  ASSERT_EQ(RowdbLogon(connection.get(), "", "", "sub.sqlite", db.Home()), ROWDB_SUCCESS);
  EXPECT_EQ(RowdbDatabaseName(connection.get()), db.Home() + "sub.sqlite");
  RowdbConnectionPtr fallback = RowdbCreateConnection();
  ASSERT_EQ(RowdbLogon(fallback.get(), "", "", "", db.Home()), ROWDB_SUCCESS);
  EXPECT_EQ(RowdbDatabaseName(fallback.get()), db.Home() + "corvane.sqlite");
}

// Commits stay in the embedded store's log, out of the way of the request that made them,
// until the checkpoint the server makes when idle copies them into the file; never one
// inside a transaction.
TEST(RowdbCheckpoint, CommittedWorkReachesTheFileWhenAsked) {
  TestDatabase db(TestDriver::SQLite);
  RowdbConnectionPtr connection = db.Connect();
  ASSERT_EQ(RowdbPrepare(connection.get(), "CREATE TABLE t(x INTEGER)"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(connection.get(), 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS);
  // Committing the new table makes a checkpoint due, and running one clears it.
  ASSERT_TRUE(RowdbCheckpointDue(connection.get()));
  RowdbCheckpoint(connection.get());
  EXPECT_FALSE(RowdbCheckpointDue(connection.get()));

  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(RowdbPrepare(connection.get(), "INSERT INTO t VALUES (1)"), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbExecute(connection.get(), 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS);
  }
  const std::string copy = db.Home() + "copy.sqlite";
  // The three commits are not yet in the file itself, so counting on it gives 0, and a checkpoint
  // is due.
  EXPECT_EQ(CountInTheFileAlone(db.AbsoluteDatabase(), copy, "SELECT count(*) FROM t"), 0);
  EXPECT_TRUE(RowdbCheckpointDue(connection.get()));

  ASSERT_EQ(RowdbPrepare(connection.get(), "INSERT INTO t VALUES (2)"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(connection.get(), 1, ROWDB_DEFAULT), ROWDB_SUCCESS);
  // While the insert is pending no checkpoint is due, and running one anyway leaves the file as it
  // was.
  EXPECT_FALSE(RowdbCheckpointDue(connection.get())) << "not inside a transaction";
  RowdbCheckpoint(connection.get());
  EXPECT_EQ(CountInTheFileAlone(db.AbsoluteDatabase(), copy, "SELECT count(*) FROM t"), 0);
  ASSERT_EQ(RowdbCommit(connection.get()), ROWDB_SUCCESS);

  RowdbCheckpoint(connection.get());
  EXPECT_FALSE(RowdbCheckpointDue(connection.get()));
  // After the commit, the checkpoint copies all four rows into the file: three 1s and one 2.
  EXPECT_EQ(CountInTheFileAlone(db.AbsoluteDatabase(), copy, "SELECT count(*) FROM t"), 4);

  if (TestPostgresURI()) {
    TestDatabase postgres(TestDriver::PostgreSQL);
    ASSERT_TRUE(postgres.Available());
    RowdbConnectionPtr other = postgres.Connect();
    ASSERT_EQ(RowdbPrepare(other.get(), "CREATE TABLE t(x INTEGER)"), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbExecute(other.get(), 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS);
    // A PostgreSQL connection never reports a checkpoint as due.
    EXPECT_FALSE(RowdbCheckpointDue(other.get())) << "the database server keeps its own log";
  }
}

} // namespace
