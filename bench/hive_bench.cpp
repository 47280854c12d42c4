// A database hive of 100,000 rows sharing 10,000 BLOBs of 100 KB from the embedded row
// store into another SQLite file, the hive's own way (the candidates, the BLOB list, the
// target's tables made to match, then the rows and the BLOBs copied in batches each
// committed in the target, as requests 3094, 3097 and 3099 in mode 1 do), beside
// INSERT INTO target SELECT ... FROM source of the same two tables across the two files
// attached to one connection, in the same run. The source is built once and read through
// before either side is timed; each side writes a fresh target file. Everything lives in
// a fresh temporary directory (under $TMPDIR, /tmp when unset): about 3 GB at the most.
//
// Run build/bin/bench_hive; bytes_per_second (the BLOBs' bytes) is the figure to compare.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/invoices.h"
#include "bench/temp_home.h"
#include "docstore/document_list.h"
#include "docstore/search_criteria.h"
#include "rowstore/blobtable.h"
#include "rowstore/connection.h"
#include "rowstore/hivetransfer.h"
#include "rowstore/schema.h"

namespace {

constexpr int kRows = 100000;
constexpr int kBLOBs = 10000;
constexpr size_t kBLOBSize = 100 * 1024;
constexpr const char* kRowColumns = "NUMBER, MADE, AMOUNT, CUSTOMER, NOTE, BLOB, CVN_ROWID";
constexpr const char* kBLOBColumns =
    "BLOBHandle, compression, location, BLOBType, validationLevel, validationKey, encryptionLevel, encryptionKey, "
    "dbfile, RETENTION_RULE_CODE, CREATION_DATE, RETENTION_KEY_DATE, DO_NOT_DELETE";

// The benchmarks' INVOICES with a BLOB field.
DocumentList HiveDocuments() {
  DocumentList list = BenchDocuments();
  DocumentDefinition& d = list.documents.front();
  FieldDefinition blob;
  std::snprintf(blob.name, sizeof blob.name, "BLOB");
  blob.type = FieldTypeBLOB;
  blob.size = 4;
  blob.indexKeyLen = 4;
  blob.offset = d.rowSize - 4;
  d.fields.push_back(blob);
  d.numFields = static_cast<int32_t>(d.fields.size());
  d.rowSize += 4;
  list.extensions.back().fields.resize(d.fields.size());
  return list;
}

// A BLOB's bytes, different for each handle.
struct PatternReader {
  uint32_t handle;
  size_t at = 0;
  static int64_t Read(void* context, uint8_t* buffer, size_t size) {
    auto* reader = static_cast<PatternReader*>(context);
    for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<uint8_t>((reader->at + i) * 31 + reader->handle);
    reader->at += size;
    return static_cast<int64_t>(size);
  }
};

int Run(const std::string& sql, uint32_t mode = ROWDB_DEFAULT) {
  return RunRowStoreStatement(sql, kRowStoreMainConnection, mode, "bench:prepare", "bench:execute");
}

// The archive to hive: built on the first use, kept for the whole run.
struct SourceArchive {
  TempHome home;
  bool ready = false;

  SourceArchive() {
    SetArchiveHomeDir(home.Path());
    InstallDocumentList(HiveDocuments());
    if (OracleInitHandles("corvane", "corvane", "") != 0 || EnsureRowStoreSchemaAtStart(EnsureBLOBSQLTableExists) != 0)
      return;
    for (uint32_t handle = 1; handle <= kBLOBs; ++handle) {
      BLOBEntry entry;
      entry.handle = handle;
      entry.location = 1;
      entry.blobType = 3;
      entry.validationLevel = 1;
      entry.validationKey = handle * 2654435761u;
      PatternReader reader{handle};
      if (InsertBLOBRow(entry, "", kBLOBSize, PatternReader::Read, &reader) != 0) return;
    }
    const std::string insert = std::string("INSERT INTO QQQ_INVOICES(") + kRowColumns + ") VALUES(:n, :m, :a, :c, :t, :b, :r)";
    for (int32_t i = 1; i <= kRows; ++i) {
      char customer[41], note[201];
      std::snprintf(customer, sizeof customer, "Customer %d", i);
      std::snprintf(note, sizeof note, "A note of some length for row %d, as documents carry", i);
      const int32_t made = 1700000000 + i;
      const double amount = i * 1.25;
      const uint32_t blob = static_cast<uint32_t>(i % kBLOBs) + 1;
      int status = PrepareOn(insert, kRowStoreMainConnection);
      const void* values[7] = {&i, &made, &amount, customer, note, &blob, &i};
      const int32_t sizes[7] = {4, 4, 8, static_cast<int32_t>(std::strlen(customer)),
                                static_cast<int32_t>(std::strlen(note)), 4, 4};
      const uint16_t types[7] = {SQLT_INT, SQLT_INT, SQLT_FLT, SQLT_CHR, SQLT_CHR, SQLT_UIN, SQLT_INT};
      for (int v = 0; v < 7 && status == ROWDB_SUCCESS; ++v)
        status = BindOn(v + 1, values[v], sizes[v], types[v], nullptr, kRowStoreMainConnection);
      if (status != ROWDB_SUCCESS || ExecuteOn(1, ROWDB_DEFAULT, kRowStoreMainConnection) != ROWDB_SUCCESS) return;
    }
    if (CommitOn(kRowStoreMainConnection) != ROWDB_SUCCESS) return;
    // Read through once, so neither side finds the source colder than the other.
    ready = SumBLOBLengths("SELECT BLOBHandle FROM QQQ__BLOBS", "bench") == static_cast<long long>(kBLOBs * kBLOBSize);
  }
};

SourceArchive& Source() {
  static SourceArchive* source = new SourceArchive;
  return *source;
}

std::string FreshTarget(const char* name) {
  const std::string path = Source().home.Path() + name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  return path;
}

long long CountOn(int connection, const std::string& sql) {
  return CountRowStoreStatement(sql, connection, "bench:prepare", "bench:define", "bench:execute");
}

void Report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBLOBs * static_cast<int64_t>(kBLOBSize));
  state.counters["rows"] = kRows;
  state.counters["blobs"] = kBLOBs;
}

void BM_DatabaseHive(benchmark::State& state) {
  if (!Source().ready) {
    state.SkipWithError("cannot build the source archive");
    return;
  }
  const std::vector<uint8_t> everything = EncodeSearchCriteria(*FindDocument("INVOICES"), {});
  for (auto _ : state) {
    const std::string target = FreshTarget("hive.sqlite");
    std::string message;
    bool done = CreateHiveSearchOracle("INVOICES", everything, message) == kRows &&
                ExpandHCBLOBListOracle("INVOICES", 0, nullptr, message) == 0 &&
                HiveConnectOracle(target.c_str(), "corvane", "corvane", message) == 0 &&
                HiveFindBLOBClashesRowStore(message) == 0;
    for (uint32_t upTo = 0; done;) {
      done = HiveBLOBSOracle(1000, &upTo, message) == 0;
      if (upTo == 0) break;
    }
    done = done && HiveTagTableOracle("INVOICES", message) == 0;
    state.PauseTiming();
    done = done && CountOn(kRowStoreHiveConnection, "SELECT COUNT(*) FROM QQQ_INVOICES") == kRows &&
           CountOn(kRowStoreHiveConnection, "SELECT COUNT(*) FROM QQQ__BLOBS") == kBLOBs;
    OracleFreeHiveHandles();
    ClearHiveCandidateTables(message);
    state.ResumeTiming();
    if (!done) {
      state.SkipWithError(("the hive failed: " + message).c_str());
      break;
    }
  }
  Report(state);
}

void BM_AttachedInsertSelect(benchmark::State& state) {
  if (!Source().ready) {
    state.SkipWithError("cannot build the source archive");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // The target's tables as the hive makes them.
    const std::string target = FreshTarget("copy.sqlite");
    bool done = OracleInitHiveHandles("corvane", "corvane", target.c_str()) == 0 &&
                CreateBLOBSQLTable(kRowStoreHiveConnection, 1) == 0 &&
                EnsureOracleTablesMatchArchive(kRowStoreHiveConnection) == 0;
    OracleFreeHiveHandles();
    const std::string link = RowStoreDialect(kRowStoreMainConnection).CreateLink("target", target);
    state.ResumeTiming();
    done = done && Run(link) == 0 &&
           Run(std::string("INSERT INTO target.QQQ_INVOICES(") + kRowColumns + ") SELECT " + kRowColumns +
               " FROM QQQ_INVOICES") == 0 &&
           Run(std::string("INSERT INTO target.QQQ__BLOBS(") + kBLOBColumns + ") SELECT " + kBLOBColumns +
               " FROM QQQ__BLOBS") == 0 &&
           CommitOn(kRowStoreMainConnection) == ROWDB_SUCCESS;
    state.PauseTiming();
    done = done && CountOn(kRowStoreMainConnection, "SELECT COUNT(*) FROM target.QQQ__BLOBS") == kBLOBs;
    Run(RowStoreDialect(kRowStoreMainConnection).DropLink("target"));
    state.ResumeTiming();
    if (!done) {
      state.SkipWithError("the copy failed");
      break;
    }
  }
  Report(state);
}

BENCHMARK(BM_AttachedInsertSelect)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DatabaseHive)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
