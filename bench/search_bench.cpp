// A condition search with its count over 1,000,000 rows on the embedded default: the
// request (3065) through the server's archive request path (the request table's checks,
// reading the name and the condition list, the checked parser, the search in the row
// store, the result set, the reply) over a socket pair, beside the same SELECT run
// directly on SQLite with its own calls, every column of every matching row read. The
// argument is the share of the rows the condition matches, in percent. Each side runs once
// untimed before it is timed. A result set's rows lie in memory of their own that goes
// back to the system when the search is deleted, so every search pays for the memory its
// result set touches.
//
// Run build/bin/bench_search (an optimised build). The rows are put in once, into a fresh
// temporary directory (under $TMPDIR, /tmp when unset).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/invoices.h"
#include "bench/temp_home.h"
#include "docstore/document_list.h"
#include "docstore/search_criteria.h"
#include "docstore/search_memory.h"
#include "docstore/searches.h"
#include "foundation/byteorder.h"
#include "msglib/wire.h"
#include "rowstore/connection.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "rowstore/search_sql.h"
#include "server/archiverequests.h"
#include "server/archivestart.h"
#include "server/servermain.h"
#include "users/accesslevels.h"
#include "users/userfiles.h"

namespace {

constexpr int64_t kRows = 1000000;

DocumentDefinition Invoices() { return BenchDocuments().documents[0]; }

// The home with its million rows, made once for every benchmark of the run.
class Archive {
 public:
  static Archive& Get() {
    static Archive archive;
    return archive;
  }
  bool Ready() const { return ready_; }
  const std::string& DatabasePath() const { return database_; }

 private:
  Archive() {
    // As the server runs, with room for a million rows in one kept search (more than the
    // defaults of SEARCHMEMORY and SEARCHMEMORYPERSESSION allow).
    KeepHeapMemory();
    SetSearchMemoryLimits({.total = size_t{4} << 30, .perSession = size_t{4} << 30});
    SetArchiveHomeDir(home_.Path());
    InstallDocumentList(BenchDocuments());
    if (OracleInitHandles("corvane", "corvane", "") != 0 || EnsureRowStoreSchemaAtStart() != 0) return;
    RegisterRowStoreHooks();
    RegisterAccessRightsHooks();
    SetUsersHomeDirectory(home_.Path());
    SetDefaultAccessLevels();
    if (WriteAccessLevelsToDisk(home_.Path(), AccessLevelTable().data(), 50) != 0) return;
    database_ = home_.Path() + "corvane.sqlite";
    ready_ = FillInvoices(database_, kRows);
  }

  TempHome home_;
  std::string database_;
  bool ready_ = false;
};

// NUMBER >= the value that leaves the share of the rows.
int32_t Threshold(int64_t percent) { return static_cast<int32_t>(kRows - kRows * percent / 100); }

// The 3065 request after the logon id and the header: name, list length, list.
std::string RequestPayload(int32_t threshold) {
  const DocumentDefinition d = Invoices();
  SearchCondition condition{0, SearchGreaterEqual, std::vector<uint8_t>(4)};
  PutU32LE(condition.value.data(), static_cast<uint32_t>(threshold));
  const std::vector<uint8_t> list = EncodeSearchCriteria(d, {condition});
  std::string payload = "INVOICES";
  payload += '\0';
  char count[4];
  PutU32LE(reinterpret_cast<uint8_t*>(count), static_cast<uint32_t>(list.size()));
  payload.append(count, 4);
  payload.append(list.begin(), list.end());
  return payload;
}

// One search through the request path, deleted again: the rows it counted, or -1 with
// the reason.
int32_t SearchOnce(const std::string& payload, const char** error) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
    *error = "socketpair";
    return -1;
  }
  if (write(ends[0], payload.data(), payload.size()) != static_cast<ssize_t>(payload.size())) {
    *error = "write";
    close(ends[0]);
    close(ends[1]);
    return -1;
  }
  ZorbConnection listener, connection;
  connection.socket = ends[1];
  connection.logonId = 1;
  ZorbMsgHeader header{3065, 9};
  RequestCall call{listener, connection, header, 0, 1};
  ProcessArchiveRequest(call);
  uint8_t reply[12];
  const bool answered = read(ends[0], reply, sizeof reply) == static_cast<ssize_t>(sizeof reply) && GetU32LE(reply) == 2;
  close(ends[0]);
  if (!answered) {
    *error = "no search";
    return -1;
  }
  DeleteSearch(GetSearchFromHandle(GetU32LE(reply + 4)));
  return static_cast<int32_t>(GetU32LE(reply + 8));
}

void BM_SearchThroughTheRequestPath(benchmark::State& state) {
  Archive& archive = Archive::Get();
  if (!archive.Ready()) {
    state.SkipWithError("cannot make the archive");
    return;
  }
  const std::string payload = RequestPayload(Threshold(state.range(0)));
  const char* error = nullptr;
  // Once untimed, as a running server has searched before.
  int32_t count = SearchOnce(payload, &error);
  for (auto _ : state) {
    if (count >= 0) count = SearchOnce(payload, &error);
    if (count < 0) {
      state.SkipWithError(error);
      break;
    }
  }
  state.counters["rows"] = count;
  state.SetItemsProcessed(state.iterations() * count);
}

// The same SELECT with SQLite's own calls, once: every column of every matching row read
// into a row image, and counted.
int64_t SelectOnce(sqlite3_stmt* select, const DocumentDefinition& d, int32_t threshold, std::vector<uint8_t>& row) {
  sqlite3_bind_int(select, 1, threshold);
  int64_t count = 0;
  while (sqlite3_step(select) == SQLITE_ROW) {
    PutU32LE(row.data() + d.rowSize - 4, static_cast<uint32_t>(sqlite3_column_int64(select, 0)));
    for (int f = 0; f < 5; ++f) {
      const FieldDefinition& field = d.fields[static_cast<size_t>(f)];
      if (field.type == FieldTypeString) {
        const int bytes = std::min(sqlite3_column_bytes(select, f + 1), field.size - 1);
        std::memcpy(row.data() + field.offset, sqlite3_column_text(select, f + 1), static_cast<size_t>(bytes));
        row[static_cast<size_t>(field.offset + bytes)] = 0;
      } else if (field.type == FieldTypeFloatingPoint) {
        PutF64LE(row.data() + field.offset, sqlite3_column_double(select, f + 1));
      } else {
        PutU32LE(row.data() + field.offset, static_cast<uint32_t>(sqlite3_column_int64(select, f + 1)));
      }
    }
    benchmark::DoNotOptimize(row.data());
    ++count;
  }
  sqlite3_reset(select);
  return count;
}

void BM_SameSelectOnSQLite(benchmark::State& state) {
  Archive& archive = Archive::Get();
  if (!archive.Ready()) {
    state.SkipWithError("cannot make the archive");
    return;
  }
  const DocumentDefinition d = Invoices();
  SQLSearchConditions where;
  std::string error;
  SearchCondition condition{0, SearchGreaterEqual, std::vector<uint8_t>(4)};
  BuildSQLSearchConditions(d, {condition}, RowdbDialectFor(RowdbDriver::SQLite), where, error);
  std::string sql = CreateSQLSearchString(d, where.text, false, 0, RowdbDialectFor(RowdbDriver::SQLite));
  sql.replace(sql.find(":S_NUMBER"), 9, "?1");
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  if (sqlite3_open(archive.DatabasePath().c_str(), &db) != SQLITE_OK ||
      sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    return;
  }
  std::vector<uint8_t> row(static_cast<size_t>(d.rowSize));
  const int32_t threshold = Threshold(state.range(0));
  // Once untimed, as the other side.
  int64_t count = SelectOnce(select, d, threshold, row);
  for (auto _ : state) count = SelectOnce(select, d, threshold, row);
  state.counters["rows"] = static_cast<double>(count);
  state.SetItemsProcessed(state.iterations() * count);
  sqlite3_finalize(select);
  sqlite3_close(db);
}

BENCHMARK(BM_SearchThroughTheRequestPath)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameSelectOnSQLite)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
