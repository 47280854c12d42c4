// Handshake rate of the server binary beside a bare accept-read-reply-close server,
// measured in the same run. The bare server reads the 12-byte start and answers the
// 8-byte reply, nothing else; the archive server does the same work through its request
// path: the poll set of waiting connections, the request's deadline, the request line on
// the console and in the circular event log. Both are driven by the same client threads
// in alternating rounds, and the median rates and their ratio are printed. The machine
// should be otherwise idle: other load makes the rounds differ widely.
//
//   bench_handshake [--seconds S] [--rounds R] [--clients K] [--port P] [--login-port P]
//
// --port and --login-port give the ports of the archive server and its login server
// (without them, ports found free at the start). The programs corvane and
// corvane-loginserver are taken from the directory of this one.
// The server's home directory, event log and console output lie in a fresh temporary
// directory (under $TMPDIR, /tmp when unset).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_servers.h"

namespace {

using namespace loopback;

// Handshakes per second that `clients` threads complete against the port in `seconds`,
// and the server's processor time for each.
Round MeasureRound(uint16_t port, pid_t server, int clients, double seconds);

double MeasureRate(uint16_t port, int clients, double seconds, uint64_t* completed = nullptr)
{
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> failed{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const uint8_t start[kStartSize] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
            uint32_t source = static_cast<uint32_t>(c);
            while (!go) std::this_thread::yield();
            uint64_t mine = 0;
            while (!stop) {
                const int fd = ConnectFromSource(source, port);
                source += static_cast<uint32_t>(clients);
                uint8_t reply[kReplySize];
                if (fd >= 0 && SendAllBytes(fd, start, sizeof start) && RecvAllBytes(fd, reply, sizeof reply)) {
                    ++mine;
                } else {
                    ++failed;
                }
                if (fd >= 0) close(fd);
            }
            done += mine;
        });
    }
    go = true;
    Clock::time_point began = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& thread : threads) thread.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    if (failed > 0) std::fprintf(stderr, "  (%llu handshakes failed)\n", static_cast<unsigned long long>(failed.load()));
    if (completed != nullptr) *completed = done;
    return static_cast<double>(done) / elapsed;
}

Round MeasureRound(uint16_t port, pid_t server, int clients, double seconds)
{
    uint64_t completed = 0;
    const double before = ProcessorSeconds(server);
    const double rate = MeasureRate(port, clients, seconds, &completed);
    return Round{rate, MicrosecondsEach(ProcessorSeconds(server) - before, completed)};
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 2;
    int rounds = 5;
    int clients = 8;  // enough to keep either server busy
    const Ports ports = TakePorts(argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (option == "--clients") clients = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: bench_handshake [--seconds S] [--rounds R] [--clients K] %s\n", kPortsUsage);
            return 2;
        }
    }
    const std::string binaries = std::filesystem::path(argv[0]).parent_path().string();
    const std::string pattern = MakeRunDirectory();
    if (pattern.empty()) return 1;
    std::vector<double> bare;
    std::vector<double> archive;
    std::vector<double> bareCost;
    std::vector<double> archiveCost;
    {
        BareServer bareServer;
        ArchiveSetup setup;
        setup.ports = ports;
        ArchiveServer archiveServer(binaries, pattern, setup);
        if (archiveServer.Port() == 0) {
            std::fprintf(stderr, "the archive server did not start; see %s/server.out\n", pattern.c_str());
            return 1;
        }
        MeasureRate(bareServer.Port(), clients, 0.5);  // warm up both
        MeasureRate(archiveServer.Port(), clients, 0.5);
        for (int round = 0; round < rounds; ++round) {
            Round b = MeasureRound(bareServer.Port(), bareServer.Pid(), clients, seconds);
            Round a = MeasureRound(archiveServer.Port(), archiveServer.Pid(), clients, seconds);
            bare.push_back(b.rate);
            archive.push_back(a.rate);
            bareCost.push_back(b.microseconds);
            archiveCost.push_back(a.microseconds);
            std::printf("round %d: bare %.0f/s (%.1f us each), archive server %.0f/s (%.1f us each), ratio %.2f\n",
                        round + 1, b.rate, b.microseconds, a.rate, a.microseconds, a.rate / b.rate);
            std::fflush(stdout);
        }
    }
    std::filesystem::remove_all(pattern);
    const double bareRate = Median(bare);
    const double archiveRate = Median(archive);
    std::printf("median handshakes per second: bare %.0f, archive server %.0f, ratio %.2f\n", bareRate, archiveRate,
                archiveRate / bareRate);
    std::printf("median server processor time per handshake: bare %.1f us, archive server %.1f us, ratio %.2f\n",
                Median(bareCost), Median(archiveCost), Median(bareCost) / Median(archiveCost));
    return 0;
}
