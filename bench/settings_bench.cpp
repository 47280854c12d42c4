// Loading the settings from a large corvane.ini: the file is read once into an index, so
// the start costs what reading the file costs, not a rescan of it for every key. The file
// holds the usual keys after a mebibyte of comments and keys of other sections.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/eventlog.h"
#include "server/settings.h"
#include "temp_home.h"

namespace {

void BM_ReadSettingsOfOneMebibyte(benchmark::State& state) {
  TempHome dir;
  if (dir.Path().empty()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  std::filesystem::create_directory(dir.Path() + "home");
  const std::string ini = dir.Path() + "corvane.ini";
  {
    std::ofstream out(ini);
    out << "[OTHER]\n";
    for (size_t written = 0, i = 0; written < (1u << 20); ++i) {
      std::string line = i % 2 ? "; " + std::string(60, 'c') + "\n" : "Key" + std::to_string(i) + "=value\n";
      out << line;
      written += line.size();
    }
    out << "[SETTINGS]\nHOMEDIR=" << dir.Path() << "home\nPASTORELSERVERNAME=127.0.0.1\nLOGSLOTS=64\n[RC5]\nENABLE=0\n";
  }
  for (auto _ : state) {
    ResetServerSettings();
    benchmark::DoNotOptimize(ReadSettings(ini.c_str(), 31417));
  }
  ResetEventLogState();
}
BENCHMARK(BM_ReadSettingsOfOneMebibyte)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
