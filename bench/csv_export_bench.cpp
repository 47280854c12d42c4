// Exporting a 1,000,000-row document to CSV the archive's way (ExportOracleTableToCSV on
// the embedded default: every row fetched into its row image and written in the CSV form)
// beside the sqlite3 shell's -csv output of the same table in the same run, both into a
// file. The rows are put in once, into a fresh temporary directory (under $TMPDIR, /tmp
// when unset).
//
// Run build/bin/bench_csv_export (an optimised build; the sqlite3 shell from Debian's
// sqlite3 package, which scripts/setup installs).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/invoices.h"
#include "bench/temp_home.h"
#include "docstore/document_list.h"
#include "foundation/files.h"
#include "platform/process/outsideprogram.h"
#include "rowstore/connection.h"
#include "rowstore/rows.h"
#include "rowstore/csv_export.h"
#include "rowstore/schema.h"

namespace {

constexpr int64_t kRows = 1000000;

// The home with its million rows, made once for both benchmarks of the run.
class Archive {
 public:
  static Archive& Get() {
    static Archive archive;
    return archive;
  }
  bool Ready() const { return ready_; }
  const std::string& DatabasePath() const { return database_; }
  std::string File(const char* name) const { return home_.Path() + name; }

 private:
  Archive() {
    SetArchiveHomeDir(home_.Path());
    InstallDocumentList(BenchDocuments());
    if (OracleInitHandles("corvane", "corvane", "") != 0 || EnsureRowStoreSchemaAtStart() != 0) return;
    RegisterRowStoreHooks();
    database_ = home_.Path() + "corvane.sqlite";
    ready_ = FillInvoices(database_, kRows);
  }

  TempHome home_;
  std::string database_;
  bool ready_ = false;
};

void SetBytes(benchmark::State& state, const std::string& file) {
  state.counters["MB"] = static_cast<double>(FileSize(file)) / 1e6;
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ExportRowStoreTableToCSV(benchmark::State& state) {
  Archive& archive = Archive::Get();
  if (!archive.Ready()) {
    state.SkipWithError("cannot fill the row store");
    return;
  }
  const DocumentDefinition* d = FindDocument("INVOICES");
  const std::string out = archive.File("export.csv");
  for (auto _ : state) {
    if (ExportOracleTableToCSV(d, out.c_str(), 1) != 0) {
      state.SkipWithError("the export failed");
      return;
    }
  }
  SetBytes(state, out);
}

void BM_SQLite3ShellCSV(benchmark::State& state) {
  Archive& archive = Archive::Get();
  if (!archive.Ready()) {
    state.SkipWithError("cannot fill the row store");
    return;
  }
  OutsideProgram shell;
  shell.arguments = {"sqlite3", "-csv", "-header", archive.DatabasePath(),
                     "SELECT NUMBER, MADE, AMOUNT, CUSTOMER, NOTE FROM QQQ_INVOICES"};
  shell.outputFile = archive.File("shell.csv");
  shell.timeout = std::chrono::minutes(10);
  for (auto _ : state) {
    const ProgramResult result = RunOutsideProgram(shell);
    if (!result.Succeeded()) {
      state.SkipWithError(("sqlite3 failed: " + DescribeProgramResult(result, shell)).c_str());
      return;
    }
  }
  SetBytes(state, shell.outputFile);
}

// Wall time: the shell's work is in another process.
BENCHMARK(BM_ExportRowStoreTableToCSV)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SQLite3ShellCSV)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
