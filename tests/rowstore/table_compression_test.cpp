// Moving table data files into the row store: a 10,000-row file moves whole on both
// drivers; a run that died after its commit is finished without storing (or counting) a
// row twice;
// and 20 runs over 10,000 rows killed at random moments, each run again, leave every
// live row stored exactly once and no file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "docstore/table_compression.h"
#include "docstore/table_data_file.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "rowstore/moved_data_files.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "tests/rowstore/rowstore_fixture.h"

namespace {

constexpr int kLiveRows = 10000;
// Files of the cases that need not be large.
constexpr int kSmall = 1000;

// A data file of the document holding rows N = first .. first + count - 1 (NAME "row N"),
// with a deleted and a marked row after every hundredth.
std::string DataFileBytes(const DocumentDefinition& d, uint32_t first, uint32_t count) {
  std::vector<uint8_t> bytes = EncodeTableDataHeader(d);
  std::vector<uint8_t> record(static_cast<size_t>(d.rowSize));
  const auto add = [&](uint32_t status, uint32_t n) {
    std::fill(record.begin(), record.end(), 0);
    PutU32LE(record.data(), status);
    if (status != kRowStatusDeleted) {
      PutU32LE(record.data() + 4, n);
      std::snprintf(reinterpret_cast<char*>(record.data() + 8), 16, "row %u", n);
    }
    bytes.insert(bytes.end(), record.begin(), record.end());
  };
  for (uint32_t n = first; n < first + count; ++n) {
    add(0, n);
    if (n % 100 == 0) {
      add(kRowStatusDeleted, 0);
      add(kRowStatusMarked, 1000000 + n);
    }
  }
  return std::string(bytes.begin(), bytes.end());
}

class CompressTablesTest : public RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    if (IsSkipped()) return;
    InstallDocuments({MakeDocument("LEDGER", {{"N", FieldTypeInt32}, {"NAME", FieldTypeString, 15}}),
                      MakeDocument("EMPTY", {{"N", FieldTypeInt32}})});
    for (const char* name : {"LEDGER", "EMPTY"}) {
      DocumentDefinition* d = FindDocument(name);
      std::snprintf(d->dataFile, sizeof d->dataFile, "%s%s.dat", db_->Home().c_str(), name);
    }
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
    RegisterRowStoreHooks();
    ledger_ = FindDocument("LEDGER");
  }
  void TearDown() override {
    SetRowStoreHooks({});
    RowStoreTest::TearDown();
  }
  std::string DataFile(int rows = kLiveRows) { return DataFileBytes(*ledger_, 0, static_cast<uint32_t>(rows)); }
  void PutDataFile(const std::string& bytes) {
    unlink(ledger_->dataFile);
    ASSERT_EQ(WriteBufferToFile(ledger_->dataFile, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
  }
  // Every live row stored once: the count, the distinct values and their sum agree.
  void ExpectEveryRowOnce(const std::string& when, long long rows = kLiveRows) {
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_LEDGER"), rows) << when;
    EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT N) FROM QQQ_LEDGER"), rows) << when;
    EXPECT_EQ(Scalar("SELECT SUM(N) FROM QQQ_LEDGER"), rows * (rows - 1) / 2) << when;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_LEDGER WHERE NAME = 'row " + std::to_string(rows / 2) + "'"), 1) << when;
    EXPECT_FALSE(FileExists(ledger_->dataFile)) << when;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__MOVED_DATA_FILES"), 0) << when;
  }
  DocumentDefinition* ledger_ = nullptr;
};

TEST_P(CompressTablesTest, EveryLiveRowOfADataFileMovesOnce) {
  PutDataFile(DataFile());
  WriteBufferToFile(db_->Home() + "LEDGER.fts", "w", 1);
  WriteBufferToFile(db_->Home() + "LEDGER.chn", "c", 1);
  ASSERT_EQ(CompressTables(), 0) << GetLastMessage();
  ExpectEveryRowOnce("after the run");
  EXPECT_FALSE(FileExists(db_->Home() + "EMPTY.dat")) << "a missing file is not made";
  EXPECT_TRUE(FileExists(db_->Home() + "LEDGER.fts")) << "full-text files stay";
  EXPECT_TRUE(FileExists(db_->Home() + "LEDGER.chn"));
  ASSERT_EQ(CompressTables(), 0) << "nothing left to move";
  ExpectEveryRowOnce("after a second run");
}

TEST_P(CompressTablesTest, ARunThatDiedAfterItsCommitOnlyRemovesTheFileAndAFailedOneStoresNothing) {
  PutDataFile(DataFile(kSmall));
  // What a run leaves when it dies between its commit and the removal of the file.
  TableDataFile file;
  ASSERT_EQ(OpenTableDataFile(ledger_, nullptr, TableDataMode::Read, file), 0);
  std::string stamp;
  ASSERT_EQ(FindMovedDataFileRowStore("LEDGER", &stamp), 0);
  ASSERT_EQ(BeginRowBatch(), 0);
  std::vector<uint8_t> row(static_cast<size_t>(ledger_->rowSize));
  PendingRows pending(*ledger_);
  for (int got; (got = GetBufferedNextRowFromFile(file, row.data())) != -1;) {
    if (got > 0) {
      ASSERT_EQ(pending.Add(row.data()), 0);
    }
  }
  ASSERT_EQ(pending.Flush(), 0);
  ASSERT_EQ(RecordMovedDataFileRowStore("LEDGER", TableDataFileStamp(file)), 0);
  ASSERT_EQ(EndRowBatch(true), 0);
  file.fd.Reset();
  // Until the rerun removes the file, its rows count once: in the row store.
  int64_t live = 0, other = 0;
  ASSERT_EQ(CountDocumentRows("LEDGER", live, other), 0) << GetLastMessage();
  EXPECT_EQ(live, kSmall);
  EXPECT_EQ(other, 0);

  ASSERT_EQ(CompressTables(), 0) << GetLastMessage();
  ExpectEveryRowOnce("after the rerun", kSmall);

  // A record left behind by a run that died after the removal names no file: dropped.
  ASSERT_EQ(BeginRowBatch(), 0);
  ASSERT_EQ(RecordMovedDataFileRowStore("LEDGER", "1:2:3:4.000000000"), 0);
  ASSERT_EQ(EndRowBatch(true), 0);
  ASSERT_EQ(CompressTables(), 0);
  ExpectEveryRowOnce("after a record without a file", kSmall);

  // A record of another file of the same name does not stop a new file from moving.
  ASSERT_EQ(Run("DELETE FROM QQQ_LEDGER"), ROWDB_SUCCESS);
  ASSERT_EQ(BeginRowBatch(), 0);
  ASSERT_EQ(RecordMovedDataFileRowStore("LEDGER", "1:2:3:4.000000000"), 0);
  ASSERT_EQ(EndRowBatch(true), 0);
  PutDataFile(DataFile(kSmall));
  ASSERT_EQ(CompressTables(), 0);
  ExpectEveryRowOnce("after a stale record", kSmall);

  // A file that cannot be moved stays, with nothing of it stored.
  ASSERT_EQ(Run("DELETE FROM QQQ_LEDGER"), ROWDB_SUCCESS);
  std::string bytes = DataFile(kSmall);
  bytes.resize(bytes.size() - 5);  // the last row cut short
  PutDataFile(bytes);
  EXPECT_EQ(CompressTables(), -5);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_LEDGER"), 0);
  EXPECT_TRUE(FileExists(ledger_->dataFile));

  PutDataFile(DataFile(kSmall));
  ASSERT_EQ(Run("DROP TABLE QQQ_LEDGER"), ROWDB_SUCCESS);
  EXPECT_EQ(CompressTables(), -8) << "the row store refused the rows";
  EXPECT_TRUE(FileExists(ledger_->dataFile));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__MOVED_DATA_FILES"), 0);
}

ORACLE_BOTH_DRIVERS(CompressTablesTest);

// Ten documents of 1,000 live rows each, for runs that are killed: each document's file
// moves in a transaction of its own, so a run killed part way leaves some moved.
constexpr int kParts = 10;
constexpr int kRowsPerPart = kLiveRows / kParts;

class CompressTablesKilled : public RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    if (IsSkipped()) return;
    std::vector<DocumentDefinition> parts;
    for (int p = 0; p < kParts; ++p)
      parts.push_back(
          MakeDocument(("PART" + std::to_string(p)).c_str(), {{"N", FieldTypeInt32}, {"NAME", FieldTypeString, 15}}));
    InstallDocuments(std::move(parts));
    for (int p = 0; p < kParts; ++p) {
      DocumentDefinition* d = Part(p);
      std::snprintf(d->dataFile, sizeof d->dataFile, "%sPART%d.dat", db_->Home().c_str(), p);
      files_.push_back(DataFileBytes(*d, static_cast<uint32_t>(p * kRowsPerPart), kRowsPerPart));
    }
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
    RegisterRowStoreHooks();
    database_ = db_->Database();
    // The checks and resets go through a connection of their own; the runs are children.
    observer_ = Other();
    OracleFreeHandles();
  }
  void TearDown() override {
    observer_.reset();
    SetRowStoreHooks({});
    RowStoreTest::TearDown();
  }
  static DocumentDefinition* Part(int p) { return FindDocument(("PART" + std::to_string(p)).c_str()); }
  long long Count(const std::string& sql) {
    int64_t value = -1;
    int16_t indicator = 0;
    RowdbConnection* c = observer_.get();
    if (RowdbPrepare(c, sql) != ROWDB_SUCCESS ||
        RowdbDefineByPos(c, 1, &value, 8, SQLT_INT, &indicator, nullptr) != ROWDB_SUCCESS ||
        RowdbExecute(c, 1, ROWDB_DEFAULT) != ROWDB_SUCCESS)
      return -1;
    return indicator == 0 ? value : 0;
  }
  void Change(const std::string& sql) {
    ASSERT_EQ(RowdbPrepare(observer_.get(), sql), ROWDB_SUCCESS);
    ASSERT_EQ(RowdbExecute(observer_.get(), 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS) << sql;
  }
  // Every part back in its file, no row stored.
  void Reset() {
    for (int p = 0; p < kParts; ++p) {
      Change("DELETE FROM QQQ_PART" + std::to_string(p));
      const std::string& bytes = files_[static_cast<size_t>(p)];
      unlink(Part(p)->dataFile);
      ASSERT_EQ(WriteBufferToFile(Part(p)->dataFile, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
    }
    Change("DELETE FROM QQQ__MOVED_DATA_FILES");
  }
  // What holds at any moment: every part's live rows are in its file or in its table,
  // never in neither and never twice. The number of parts moved and their files gone.
  int ExpectNoRowLostOrDoubled(const std::string& when) {
    int moved = 0;
    for (int p = 0; p < kParts; ++p) {
      SCOPED_TRACE(when + ", PART" + std::to_string(p));
      const std::string table = "QQQ_PART" + std::to_string(p);
      const long long rows = Count("SELECT COUNT(*) FROM " + table);
      EXPECT_EQ(Count("SELECT COUNT(DISTINCT N) FROM " + table), rows) << "a row stored twice";
      if (!FileExists(Part(p)->dataFile)) {
        EXPECT_EQ(rows, kRowsPerPart) << "the file went before its rows were stored";
        ++moved;
      } else if (rows != 0) {
        // Stored, the file not yet removed: the record names it, so a rerun only removes it.
        EXPECT_EQ(rows, kRowsPerPart);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__MOVED_DATA_FILES WHERE DOCNAME = 'PART" + std::to_string(p) + "'"), 1);
      }
    }
    return moved;
  }
  void ExpectEveryRowOnce(const std::string& when) {
    EXPECT_EQ(ExpectNoRowLostOrDoubled(when), kParts) << when;
    long long total = 0;
    for (int p = 0; p < kParts; ++p) total += Count("SELECT SUM(N) FROM QQQ_PART" + std::to_string(p));
    EXPECT_EQ(total, static_cast<long long>(kLiveRows) * (kLiveRows - 1) / 2) << when;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__MOVED_DATA_FILES"), 0) << when;
  }
  // Runs CompressTables in a child process on its own connection; its pid, once the
  // child has logged on and is about to begin.
  pid_t StartCompressing() {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      const bool logged = OracleInitHandles("postgres", "unused", database_.c_str()) == 0;
      const bool told = write(ready[1], "r", 1) == 1;
      _exit(logged && told && CompressTables() == 0 ? 0 : 1);
    }
    close(ready[1]);
    char byte = 0;
    const bool began = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return began ? pid : -1;
  }
  bool RunToEnd() {
    const pid_t child = StartCompressing();
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::vector<std::string> files_;
  std::string database_;
  RowdbConnectionPtr observer_;
};

// Twenty runs are killed at random moments of their work, each followed by a rerun (the
// next run, which may be killed in its turn). After every kill no row is lost or stored
// twice; after every run that ends, every live row is stored once and no file is left.
TEST_P(CompressTablesKilled, RunsKilledAtRandomMomentsAndRunAgainStoreEveryRowOnce) {
  Reset();
  const pid_t whole = StartCompressing();
  ASSERT_GT(whole, 0);
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  ASSERT_EQ(waitpid(whole, &status, 0), whole);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  ExpectEveryRowOnce("a run never killed");

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // A rerun goes on from the part where the killed run was, so kills within the time of
  // moving two parts fall, kill after kill, on every part and every step of moving one.
  std::uniform_int_distribution<long long> moment(0, 2 * runTime.count() / kParts);
  Reset();
  for (int kill = 1; kill <= 20; ++kill) {
    const pid_t child = StartCompressing();
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string when = "after kill " + std::to_string(kill);
    if (ExpectNoRowLostOrDoubled(when) == kParts) {
      // Every file moved before the kill came: the rerun has at most a record to drop.
      ASSERT_TRUE(RunToEnd());
      ExpectEveryRowOnce(when + " and its rerun");
      Reset();
    }
    if (HasFailure()) return;
  }
  ASSERT_TRUE(RunToEnd());
  ExpectEveryRowOnce("after the last rerun");
}

INSTANTIATE_TEST_SUITE_P(Embedded, CompressTablesKilled, ::testing::Values(TestDriver::SQLite),
                         [](const auto& info) { return TestDriverName(info.param); });

}  // namespace
