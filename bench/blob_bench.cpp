// A 100 MB BLOB put (4000) and got (4001) through the requests of the real server binary
// on the embedded row store, beside a plain copy of the same file on the same disk (read
// and written in 1 MB pieces, as cp does without reflinks), and the same copy flushed to
// the disk before the clock stops (fdatasync), as a put is before its answer. The server,
// the stand-in login server and the files live in a fresh temporary directory (under
// $TMPDIR, /tmp when unset). CORVANE_BENCH_ENCRYPTBLOBS=1 stores the BLOBs scrambled
// instead of plain.
//
// Run build/bin/bench_blobs; bytes_per_second is the figure to compare: a put against
// PlainCopyFlushed (the same durability) and PlainCopy, a get against PlainCopy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/temp_home.h"
#include "blobs/blobclient.h"
#include "foundation/files.h"
#include "msglib/client.h"
#include "msglib/report.h"
#include "msglib/state.h"
#include "tools/corvane-client/session_requests.h"

extern char** environ;

namespace {

constexpr size_t kBLOBSize = 100u << 20;
constexpr size_t kPiece = 1 << 20;

std::string ProgramDirectory() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& output) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 300 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return std::filesystem::exists(path);
}

// The server and its login server for the whole run, with a 100 MB file to store.
struct BenchServer {
  TempHome dir;
  pid_t login = -1, server = -1;
  uint16_t port = 0;
  uint32_t logonId = 0;
  std::string file, copy, fetched;
  bool ready = false;

  BenchServer() {
    const std::string bin = ProgramDirectory();
    const std::string base = dir.Path();
    std::filesystem::create_directories(base + "home");
    login = Spawn({bin + "corvane-loginserver", "--port", "0", "--port-file", base + "login.port", "--log",
                   base + "login.log", std::string(CORVANE_SOURCE_DIR) + "/tools/loginserver/sample-users.txt"},
                  base + "login.out");
    if (!WaitForFile(base + "login.port")) return;
    const char* level = std::getenv("CORVANE_BENCH_ENCRYPTBLOBS");
    std::ofstream ini(base + "corvane.ini");
    ini << "[SETTINGS]\nHOMEDIR=" << base << "home\nPASTORELSERVERNAME=127.0.0.1\nPASTORELSERVERPORT="
        << std::ifstream(base + "login.port").rdbuf() << "\nORACLEUSERNAME=bench\nORACLEPASSWORD=bench\n"
        << "ENCRYPTBLOBS=" << (level ? level : "0") << "\n";
    ini.close();
    port = static_cast<uint16_t>(30000 + getpid() % 20000);
    // The client's progress lines ("Trying to connect") would only be noise here.
    ZorbSetReportSink([](const char*) {});
    server = Spawn({bin + "corvane", "-debug", std::to_string(port), base + "corvane.ini"}, base + "server.out");
    ZorbSetClientTimeout(std::chrono::seconds(120));
    for (int i = 0; i < 300 && logonId == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
      ClientLogonReply reply;
      if (connection && ClientLogon(*connection, "Administrator", "brackenfolder", reply) == 0) logonId = reply.logonId;
    }
    file = base + "blob.bin";
    copy = base + "copy.bin";
    fetched = base + "fetched.bin";
    std::vector<uint8_t> bytes(kBLOBSize);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    WriteBufferToFile(file, bytes.data(), bytes.size());
    ready = logonId != 0;
  }
  ~BenchServer() {
    Stop(server);
    Stop(login);
  }

  std::unique_ptr<ZorbConnection> Connect() const {
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
    if (connection) connection->logonId = logonId;
    return connection;
  }
};

BenchServer& Server() {
  static BenchServer server;
  return server;
}

// The file copied as cp copies it; flushed to the disk before the clock stops when asked.
void Copy(benchmark::State& state, bool flush) {
  BenchServer& s = Server();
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
  BenchServer& s = Server();
  if (!s.ready) {
    state.SkipWithError("the server did not start");
    return;
  }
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
  BenchServer& s = Server();
  if (!s.ready) {
    state.SkipWithError("the server did not start");
    return;
  }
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

}  // namespace

BENCHMARK_MAIN();
