// A private database per test on either driver: SQLite in a fresh temporary home
// directory, PostgreSQL in a fresh schema of the test cluster (CORVANE_TEST_PGURI, set
// by scripts/test), so tests may run side by side.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>

#include "platform/rowdb/rowdb.h"

enum class TestDriver { SQLite, PostgreSQL };

inline std::string TestDriverName(TestDriver driver) { return driver == TestDriver::SQLite ? "SQLite" : "PostgreSQL"; }
inline void PrintTo(TestDriver driver, std::ostream* out) { *out << TestDriverName(driver); }

inline const char* TestPostgresURI() {
  const char* uri = std::getenv("CORVANE_TEST_PGURI");
  return uri && *uri ? uri : nullptr;
}

class TestDatabase {
 public:
  // Check Available() first: false (and a reason) when PostgreSQL is not configured.
  explicit TestDatabase(TestDriver driver) : driver_(driver) {
    char pattern[] = "/tmp/corvane-rowdb-XXXXXX";
    if (mkdtemp(pattern)) home_ = pattern;
    if (driver == TestDriver::SQLite) {
      available_ = !home_.empty();
      return;
    }
    const char* uri = TestPostgresURI();
    if (!uri) return;
    std::random_device random;
    static std::atomic<int> counter{0};
    schema_ = "cvt_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(random() % 100000);
    RowdbConnectionPtr admin = RowdbCreateConnection();
    if (RowdbLogon(admin.get(), "", "", uri, home_) != ROWDB_SUCCESS) {
      reason_ = RowdbLastError(admin.get());
      return;
    }
    if (RowdbPrepare(admin.get(), "CREATE SCHEMA " + schema_) != ROWDB_SUCCESS ||
        RowdbExecute(admin.get(), 1, ROWDB_COMMIT_ON_SUCCESS) != ROWDB_SUCCESS) {
      reason_ = RowdbLastError(admin.get());
      return;
    }
    std::string base = uri;
    // A session time zone far from UTC, so nothing may depend on the zone being UTC.
    database_ = base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_ +
                "%20-cTimeZone%3DPacific%2FKiritimati";
    available_ = true;
  }
  ~TestDatabase() {
    if (!schema_.empty() && available_) {
      RowdbConnectionPtr admin = RowdbCreateConnection();
      if (RowdbLogon(admin.get(), "", "", TestPostgresURI(), home_) == ROWDB_SUCCESS &&
          RowdbPrepare(admin.get(), "DROP SCHEMA " + schema_ + " CASCADE") == ROWDB_SUCCESS)
        RowdbExecute(admin.get(), 1, ROWDB_COMMIT_ON_SUCCESS);
    }
    if (!home_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(home_, ignored);
    }
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  bool Available() const { return available_; }
  bool Configured() const { return driver_ == TestDriver::SQLite || TestPostgresURI() != nullptr; }
  std::string SkipReason() const {
    return reason_.empty() ? "CORVANE_TEST_PGURI is not set" : "PostgreSQL test database: " + reason_;
  }
  TestDriver Driver() const { return driver_; }
  // The database text for a logon ("" for SQLite: the default file in Home()).
  const std::string& Database() const { return database_; }
  // The database text that names this database from any home directory.
  std::string AbsoluteDatabase() const { return driver_ == TestDriver::SQLite ? Home() + "corvane.sqlite" : database_; }
  // Home directory, ending in '/'.
  std::string Home() const { return home_ + "/"; }

  RowdbConnectionPtr Connect() const {
    RowdbConnectionPtr connection = RowdbCreateConnection();
    EXPECT_EQ(RowdbLogon(connection.get(), "", "", database_, Home()), ROWDB_SUCCESS) << RowdbLastError(connection.get());
    return connection;
  }

 private:
  TestDriver driver_;
  bool available_ = false;
  std::string home_, schema_, database_, reason_;
};

// The count a query gives on a copy of an embedded store's database file alone, its log
// left behind as a power cut that took the log would leave it; -1 when the copy cannot
// answer it.
inline long long CountInTheFileAlone(const std::string& database, const std::string& copy, const char* query) {
  std::filesystem::copy_file(database, copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(copy + "-wal");
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  long long count = -1;
  if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
    count = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return count;
}

// Skips the current test when PostgreSQL is not configured; fails it when the configured
// database cannot be reached.
#define SKIP_WITHOUT_DATABASE(db)                          \
  do {                                                     \
    if (!(db).Configured()) GTEST_SKIP() << (db).SkipReason(); \
    if (!(db).Available()) FAIL() << (db).SkipReason();    \
  } while (0)
