// A 100 MB BLOB put (4000) and got (4001) through the requests of the real server binary
// on the embedded row store, beside a plain copy of the same file on the same disk (read
// and written in 1 MB pieces, as cp does without reflinks), and the same copy flushed to
// the disk before the clock stops (fdatasync), as a put is before its answer. The server,
// the stand-in login server and the files live in a fresh temporary directory (under
// $TMPDIR, /tmp when unset). CORVANE_BENCH_ENCRYPTBLOBS=1 stores the BLOBs scrambled
// instead of plain.
//
//   bench_blobs [--port P] [--login-port P] [Google Benchmark's options]
//
// --port and --login-port give the ports of the archive server and its login server
// (without them, ports found free at the start). bytes_per_second is the figure to
// compare: a put against PlainCopyFlushed (the same durability) and PlainCopy, a get
// against PlainCopy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/archive_session.h"
#include "bench/loopback_servers.h"
#include "bench/temp_home.h"
#include "blobs/blobclient.h"
#include "foundation/files.h"
#include "msglib/client.h"
#include "msglib/report.h"
#include "msglib/state.h"
#include "tools/corvane-client/session_requests.h"

namespace {

constexpr size_t kBLOBSize = 100u << 20;
constexpr size_t kPiece = 1 << 20;

loopback::ArchiveSetup Setup(const loopback::Ports& ports)
{
  const char* level = std::getenv("CORVANE_BENCH_ENCRYPTBLOBS");
  loopback::ArchiveSetup setup;
  setup.users = archive_session::kUsers;
  setup.settings = std::string("ENCRYPTBLOBS=") + (level ? level : "0") + "\n";
  setup.ports = ports;
  return setup;
}

// The server and its login server for the whole run, with a 100 MB file to store.
struct BenchServer {
  TempHome dir;
  loopback::ArchiveServer server;
  uint32_t logonId = 0;
  std::string file, copy, fetched;

  explicit BenchServer(const loopback::Ports& ports)
      : server(std::filesystem::read_symlink("/proc/self/exe").parent_path().string(), dir.Path(), Setup(ports)) {
    if (server.Port() == 0) return;
    logonId = archive_session::LogonAdministrator(server.Port());
    file = dir.Path() + "blob.bin";
    copy = dir.Path() + "copy.bin";
    fetched = dir.Path() + "fetched.bin";
    std::vector<uint8_t> bytes(kBLOBSize);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    WriteBufferToFile(file, bytes.data(), bytes.size());
  }

  std::unique_ptr<ZorbConnection> Connect() const {
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", server.Port());
    if (connection) connection->logonId = logonId;
    return connection;
  }
};

// Made in main, before any benchmark runs.
std::unique_ptr<BenchServer> running;

// The file copied as cp copies it; flushed to the disk before the clock stops when asked.
void Copy(benchmark::State& state, bool flush) {
  const BenchServer& s = *running;
  std::vector<uint8_t> piece(kPiece);
  for (auto _ : state) {
    UniqueFd in(open(s.file.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(open(s.copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ssize_t n;
    while ((n = read(in.Get(), piece.data(), piece.size())) > 0) WriteAllToFd(out.Get(), piece.data(), static_cast<size_t>(n));
    if (flush && fdatasync(out.Get()) != 0) {
      state.SkipWithError("the copy could not be flushed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBLOBSize));
}

void PlainCopy(benchmark::State& state) { Copy(state, false); }
void PlainCopyFlushed(benchmark::State& state) { Copy(state, true); }

void PutBLOB(benchmark::State& state) {
  const BenchServer& s = *running;
  for (auto _ : state) {
    std::unique_ptr<ZorbConnection> connection = s.Connect();
    BLOBClientReply reply;
    if (!connection || ClientPutBLOB(*connection, s.file, 2, 0, reply) != 0 || reply.Value() == 0) {
      state.SkipWithError("the put failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBLOBSize));
}

void GetBLOB(benchmark::State& state) {
  const BenchServer& s = *running;
  std::unique_ptr<ZorbConnection> connection = s.Connect();
  BLOBClientReply put;
  if (!connection || ClientPutBLOB(*connection, s.file, 2, 0, put) != 0 || put.Value() == 0) {
    state.SkipWithError("the put failed");
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<ZorbConnection> again = s.Connect();
    BLOBClientReply reply;
    if (!again || ClientGetBLOB(*again, static_cast<uint32_t>(put.Value()), s.fetched, reply) != 0 || !reply.Succeeded()) {
      state.SkipWithError("the get failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBLOBSize));
}

BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(PlainCopyFlushed)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(PutBLOB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(GetBLOB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void Help() {
  benchmark::PrintDefaultHelp();
  std::printf("          %s\n          (the ports of the archive server and its login server)\n",
              loopback::kPortsUsage);
}

}  // namespace

int main(int argc, char** argv) {
  const loopback::Ports ports = loopback::TakePorts(argc, argv);
  benchmark::Initialize(&argc, argv, Help);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The client's progress lines ("Trying to connect") would only be noise here.
  ZorbSetReportSink([](const char*) {});
  ZorbSetClientTimeout(std::chrono::seconds(120));
  running = std::make_unique<BenchServer>(ports);
  if (running->logonId == 0) {
    std::fprintf(stderr, "the archive server did not start or take a logon; see %sserver.out\n",
                 running->dir.Path().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  running.reset();
  return 0;
}
