// Adding rows the way the archive does (AddRow: the row image through the row store on
// the embedded default, each row committed with its new CVN_ROWID read from the insert)
// beside SQLite's own calls inserting the same rows, each committed and given its
// identifier from a sequence table as the archive's are. The database lives in a fresh
// temporary directory (under $TMPDIR, /tmp when unset).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/invoices.h"
#include "bench/temp_home.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/rows.h"
#include "rowstore/connection.h"
#include "rowstore/schema.h"

namespace {

void RowTexts(int64_t i, char* customer, size_t customerSize, char* note, size_t noteSize) {
  std::snprintf(customer, customerSize, "Customer %lld", static_cast<long long>(i));
  std::snprintf(note, noteSize, "A note of some length for row %lld, as documents carry", static_cast<long long>(i));
}

void BM_AddRow(benchmark::State& state) {
  TempHome home;
  SetArchiveHomeDir(home.Path());
  InstallDocumentList(BenchDocuments());
  if (OracleInitHandles("corvane", "corvane", "") != 0 || EnsureRowStoreSchemaAtStart() != 0) {
    state.SkipWithError("cannot start the row store");
    return;
  }
  const DocumentDefinition* d = FindDocument("INVOICES");
  std::vector<uint8_t> row(static_cast<size_t>(d->rowSize));
  int64_t i = 0;
  for (auto _ : state) {
    std::fill(row.begin(), row.end(), 0);
    char customer[41], note[201];
    RowTexts(i, customer, sizeof customer, note, sizeof note);
    SetFieldInt(d, 0, row.data(), static_cast<int32_t>(i));
    SetFieldInt(d, 1, row.data(), static_cast<int32_t>(1700000000 + i));
    SetFieldDouble(d, 2, row.data(), static_cast<double>(i) * 1.25);
    SetFieldFromString(d, "CUSTOMER", row.data(), customer);
    SetFieldFromString(d, "NOTE", row.data(), note);
    uint32_t rowId = 0;
    if (AddRow("INVOICES", row.data(), &rowId) != 0) {
      state.SkipWithError("AddRow failed");
      break;
    }
    benchmark::DoNotOptimize(rowId);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  OracleFreeHandles();
  ResetDocumentList();
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The same rows with SQLite's own calls: prepared once, one transaction per row that
// draws the identifier from a sequence table and inserts the row, as the archive's
// commits are one per row.
void BM_SQLiteInsert(benchmark::State& state) {
  TempHome home;
  sqlite3* db = nullptr;
  const std::string path = home.Path() + "direct.sqlite";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || !Exec(db, "PRAGMA journal_mode=WAL") ||
      !Exec(db, "PRAGMA synchronous=NORMAL") ||
      !Exec(db, "CREATE TABLE QQQ_INVOICES(NUMBER number, MADE number, AMOUNT number, CUSTOMER varchar(40), "
                "NOTE varchar(200), CVN_ROWID integer)") ||
      !Exec(db, "CREATE TABLE sequences(name TEXT PRIMARY KEY, value INTEGER)") ||
      !Exec(db, "INSERT INTO sequences VALUES('ARCHIVE_ROWID', 0)")) {
    state.SkipWithError("cannot open the database");
    sqlite3_close(db);
    return;
  }
  sqlite3_stmt* next = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "UPDATE sequences SET value = value + 1 WHERE name = 'ARCHIVE_ROWID' RETURNING value", -1,
                     &next, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO QQQ_INVOICES(NUMBER, MADE, AMOUNT, CUSTOMER, NOTE, CVN_ROWID) "
                     "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                     -1, &insert, nullptr);
  int64_t i = 0;
  for (auto _ : state) {
    char customer[41], note[201];
    RowTexts(i, customer, sizeof customer, note, sizeof note);
    Exec(db, "BEGIN IMMEDIATE");
    sqlite3_step(next);
    const int64_t rowId = sqlite3_column_int64(next, 0);
    sqlite3_reset(next);
    sqlite3_bind_int(insert, 1, static_cast<int>(i));
    sqlite3_bind_int64(insert, 2, 1700000000 + i);
    sqlite3_bind_double(insert, 3, static_cast<double>(i) * 1.25);
    sqlite3_bind_text(insert, 4, customer, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 5, note, -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 6, rowId);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    sqlite3_reset(insert);
    Exec(db, "COMMIT");
    benchmark::DoNotOptimize(rowId);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(next);
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

BENCHMARK(BM_AddRow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteInsert)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
