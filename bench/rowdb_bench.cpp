// The cost of the row-store layer on SQLite: rows inserted and fetched the way the
// archive's row code does it (a document table, every field bound or defined by
// position), beside the same work done with SQLite's own calls, so the difference is
// what the layer adds. The database lives in a fresh temporary directory (under
// $TMPDIR, /tmp when unset), since commits cost what its file system makes them cost.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/temp_home.h"
#include "platform/rowdb/dialect.h"
#include "platform/rowdb/rowdb.h"

namespace {

// One row image of the benchmark's document: three numbers and two texts.
struct Row {
  int32_t number = 0;
  uint32_t made = 0;
  double amount = 0;
  char name[41] = {};
  char note[201] = {};
};

constexpr const char* kInsert =
    "INSERT INTO QQQ_Bench(Number, Made, Amount, Name, Note, CVN_ROWID) VALUES(:Number, :Made, :Amount, :Name, :Note, "
    ":CVN_ROWID)";
constexpr const char* kSelect = "SELECT Number, Made, Amount, Name, Note, CVN_ROWID FROM QQQ_Bench ORDER BY CVN_ROWID";

void FillRow(Row* row, int64_t i) {
  row->number = static_cast<int32_t>(i);
  row->made = static_cast<uint32_t>(1700000000 + i);
  row->amount = static_cast<double>(i) * 1.25;
  std::snprintf(row->name, sizeof row->name, "Customer %lld", static_cast<long long>(i));
  std::snprintf(row->note, sizeof row->note, "A note of some length for row %lld, as documents carry",
                static_cast<long long>(i));
}

// A layer connection on a fresh database holding the document table.
struct LayerDatabase {
  TempHome home;
  RowdbConnectionPtr connection = RowdbCreateConnection();

  bool Open(benchmark::State& state) {
    if (home.Path().empty() || RowdbLogon(connection.get(), "", "", "", home.Path()) != ROWDB_SUCCESS) {
      state.SkipWithError("cannot open the database");
      return false;
    }
    const RowdbDialect& dialect = RowdbDialectOf(connection.get());
    const std::string create = "CREATE TABLE QQQ_Bench(Number " + dialect.NumberType() + ", Made " +
                               dialect.NumberType() + ", Amount " + dialect.NumberType() + ", Name " +
                               dialect.VarcharType(40) + ", Note " + dialect.VarcharType(200) + ", CVN_ROWID integer)";
    if (RowdbPrepare(connection.get(), create) != ROWDB_SUCCESS ||
        RowdbExecute(connection.get(), 1, ROWDB_COMMIT_ON_SUCCESS) != ROWDB_SUCCESS) {
      state.SkipWithError(RowdbLastError(connection.get()).c_str());
      return false;
    }
    return true;
  }

  // One row as the archive inserts it: prepared, bound field by field, executed.
  bool Insert(const Row& row, uint32_t rowId, uint32_t mode) {
    RowdbConnection* c = connection.get();
    return RowdbPrepare(c, kInsert) == ROWDB_SUCCESS &&
           RowdbBindByPos(c, 1, &row.number, 4, SQLT_INT, nullptr) == ROWDB_SUCCESS &&
           RowdbBindByPos(c, 2, &row.made, 4, SQLT_UIN, nullptr) == ROWDB_SUCCESS &&
           RowdbBindByPos(c, 3, &row.amount, 8, SQLT_FLT, nullptr) == ROWDB_SUCCESS &&
           RowdbBindByPos(c, 4, row.name, static_cast<int32_t>(std::strlen(row.name) + 1), SQLT_STR, nullptr) ==
               ROWDB_SUCCESS &&
           RowdbBindByPos(c, 5, row.note, static_cast<int32_t>(std::strlen(row.note) + 1), SQLT_STR, nullptr) ==
               ROWDB_SUCCESS &&
           RowdbBindByPos(c, 6, &rowId, 4, SQLT_UIN, nullptr) == ROWDB_SUCCESS &&
           RowdbExecute(c, 1, mode) == ROWDB_SUCCESS;
  }

  // A row in a request of its own: the insert commits, as AddRowToOracle's does.
  bool InsertCommitted(const Row& row, uint32_t rowId) { return Insert(row, rowId, ROWDB_COMMIT_ON_SUCCESS); }

  // Many rows in one transaction.
  bool Fill(int64_t rows) {
    Row row;
    for (int64_t i = 0; i < rows; ++i) {
      FillRow(&row, i);
      if (!Insert(row, static_cast<uint32_t>(i + 1), ROWDB_DEFAULT)) return false;
    }
    return RowdbCommit(connection.get()) == ROWDB_SUCCESS;
  }

  const char* Error() const { return RowdbLastError(connection.get()).c_str(); }
};

// The same database opened with SQLite's own calls, set up as the layer sets it up.
struct RawDatabase {
  TempHome home;
  sqlite3* db = nullptr;

  ~RawDatabase() { sqlite3_close_v2(db); }

  bool Open(benchmark::State& state) {
    if (home.Path().empty() || sqlite3_open_v2((home.Path() + "raw.sqlite").c_str(), &db,
                                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE QQQ_Bench(Number number, "
                     "Made number, Amount number, Name varchar(40), Note varchar(200), CVN_ROWID integer)",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError("cannot open the database");
      return false;
    }
    return true;
  }

  bool Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  // Outside a transaction every statement commits by itself.
  bool InsertCommitted(const Row& row, uint32_t rowId) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO QQQ_Bench(Number, Made, Amount, Name, Note, CVN_ROWID) "
                               "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                           -1, &statement, nullptr) != SQLITE_OK)
      return false;
    sqlite3_bind_int(statement, 1, row.number);
    sqlite3_bind_int64(statement, 2, row.made);
    sqlite3_bind_double(statement, 3, row.amount);
    sqlite3_bind_text(statement, 4, row.name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 5, row.note, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 6, rowId);
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    return done;
  }

  bool Fill(int64_t rows) {
    Row row;
    if (!Exec("BEGIN IMMEDIATE")) return false;
    for (int64_t i = 0; i < rows; ++i) {
      FillRow(&row, i);
      if (!InsertCommitted(row, static_cast<uint32_t>(i + 1))) return false;
    }
    return Exec("COMMIT");
  }

  const char* Error() const { return sqlite3_errmsg(db); }
};

// One row per request: each insert commits.
template <class Database>
void BM_InsertCommitEach(benchmark::State& state) {
  Database database;
  if (!database.Open(state)) return;
  Row row;
  uint32_t rowId = 0;
  for (auto _ : state) {
    FillRow(&row, rowId);
    if (!database.InsertCommitted(row, ++rowId)) {
      state.SkipWithError(database.Error());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_InsertCommitEach, LayerDatabase);
BENCHMARK_TEMPLATE(BM_InsertCommitEach, RawDatabase);

// Many rows in one transaction: the layer's share of the cost without the commits.
template <class Database>
void BM_InsertOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming(); // a fresh database, made and removed outside the measurement
    auto database = std::make_unique<Database>();
    const bool open = database->Open(state);
    state.ResumeTiming();
    if (!open) break;
    if (!database->Fill(state.range(0))) {
      state.SkipWithError(database->Error());
      break;
    }
    state.PauseTiming();
    database.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_InsertOneTransaction, LayerDatabase)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_InsertOneTransaction, RawDatabase)->Arg(10000)->Unit(benchmark::kMillisecond);

// Every row of the table fetched into a row image, as a search reads its result.
void BM_LayerFetchAll(benchmark::State& state) {
  LayerDatabase database;
  if (!database.Open(state) || !database.Fill(state.range(0))) {
    state.SkipWithError("cannot fill the table");
    return;
  }
  RowdbConnection* c = database.connection.get();
  Row row;
  uint32_t rowId = 0;
  int16_t indicators[6] = {};
  for (auto _ : state) {
    int status = RowdbPrepare(c, kSelect);
    if (status == ROWDB_SUCCESS) status = RowdbDefineByPos(c, 1, &row.number, 4, SQLT_INT, &indicators[0], nullptr);
    if (status == ROWDB_SUCCESS) status = RowdbDefineByPos(c, 2, &row.made, 4, SQLT_UIN, &indicators[1], nullptr);
    if (status == ROWDB_SUCCESS) status = RowdbDefineByPos(c, 3, &row.amount, 8, SQLT_FLT, &indicators[2], nullptr);
    if (status == ROWDB_SUCCESS)
      status = RowdbDefineByPos(c, 4, row.name, sizeof row.name, SQLT_STR, &indicators[3], nullptr);
    if (status == ROWDB_SUCCESS)
      status = RowdbDefineByPos(c, 5, row.note, sizeof row.note, SQLT_STR, &indicators[4], nullptr);
    if (status == ROWDB_SUCCESS) status = RowdbDefineByPos(c, 6, &rowId, 4, SQLT_UIN, &indicators[5], nullptr);
    if (status == ROWDB_SUCCESS) status = RowdbExecute(c, 0, ROWDB_DEFAULT);
    int64_t rows = 0;
    while (status == ROWDB_SUCCESS && (status = RowdbFetch(c, 1)) == ROWDB_SUCCESS) ++rows;
    if (status != ROWDB_NO_DATA || rows != state.range(0)) {
      state.SkipWithError(RowdbLastError(c).c_str());
      break;
    }
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LayerFetchAll)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RawFetchAll(benchmark::State& state) {
  RawDatabase database;
  if (!database.Open(state) || !database.Fill(state.range(0))) {
    state.SkipWithError("cannot fill the table");
    return;
  }
  Row row;
  uint32_t rowId = 0;
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database.db, kSelect, -1, &statement, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(database.db));
      break;
    }
    int64_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      row.number = sqlite3_column_int(statement, 0);
      row.made = static_cast<uint32_t>(sqlite3_column_int64(statement, 1));
      row.amount = sqlite3_column_double(statement, 2);
      std::snprintf(row.name, sizeof row.name, "%s", reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
      std::snprintf(row.note, sizeof row.note, "%s", reinterpret_cast<const char*>(sqlite3_column_text(statement, 4)));
      rowId = static_cast<uint32_t>(sqlite3_column_int64(statement, 5));
      ++rows;
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE || rows != state.range(0)) {
      state.SkipWithError("fetch failed");
      break;
    }
    benchmark::DoNotOptimize(row);
    benchmark::DoNotOptimize(rowId);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawFetchAll)->Arg(10000)->Unit(benchmark::kMillisecond);

// A value drawn from a sequence, which SQLite keeps in a table of the layer's own.
void BM_LayerNextValue(benchmark::State& state) {
  LayerDatabase database;
  if (!database.Open(state)) return;
  RowdbConnection* c = database.connection.get();
  const RowdbDialect& dialect = RowdbDialectOf(c);
  if (RowdbPrepare(c, dialect.CreateSequenceIfMissing("BENCH_SEQ", 2147483647)) != ROWDB_SUCCESS ||
      RowdbExecute(c, 1, ROWDB_COMMIT_ON_SUCCESS) != ROWDB_SUCCESS) {
    state.SkipWithError(RowdbLastError(c).c_str());
    return;
  }
  const std::string next = "SELECT " + dialect.NextValue("BENCH_SEQ") + dialect.FromNoTable();
  uint32_t value = 0;
  for (auto _ : state) {
    if (RowdbPrepare(c, next) != ROWDB_SUCCESS || RowdbDefineByPos(c, 1, &value, 4, SQLT_UIN, nullptr, nullptr) != ROWDB_SUCCESS ||
        RowdbExecute(c, 1, ROWDB_COMMIT_ON_SUCCESS) != ROWDB_SUCCESS) {
      state.SkipWithError(RowdbLastError(c).c_str());
      break;
    }
  }
  benchmark::DoNotOptimize(value);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayerNextValue);

} // namespace

BENCHMARK_MAIN();
