// What a client sees of the server binary while others stall, drip and read slowly, beside
// what it sees with the server to itself, in the same run:
//
//   - from 127.0.1.1 to 127.0.1.100, an upload each (4000) that has its go-ahead,
//     announces 100 MB and sends nothing more;
//   - from 127.0.2.1 to 127.0.2.100, an upload each that drips a byte a second;
//   - from 127.0.3.1, a reader of a 60 MB BLOB (4001) that takes 100 KB a second;
//   - from 127.0.3.2, a reader of a fetch of 6,000 rows of 4 KB (3005, 24 MB) that takes
//     100 KB a second.
//
// From 127.0.0.4 a client makes handshakes one after another (their median and longest
// answer) and one-row deposits (their rate), first alone, then under the load above.
//
//   bench_waiting_aside [--seconds S] [--port P] [--login-port P]
//
// --port and --login-port give the ports of the archive server and its login server
// (without them, ports found free at the start). The programs corvane and
// corvane-loginserver are taken from the directory of this one;
// the server's home lies in a fresh temporary directory (under $TMPDIR, /tmp when unset).
// Run it in an optimised build.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/deposits.h"
#include "bench/loopback_servers.h"
#include "msglib/report.h"
#include "tests/e2e/letters_ini.h"
#include "tools/corvane-client/search_requests.h"

namespace {

using namespace loopback;
using namespace deposits;

constexpr uint32_t kAttackers = 100;
constexpr uint32_t kBLOBSize = 60u << 20;
constexpr size_t kReaderBytesPerSecond = 100 * 1024;
constexpr uint32_t kLetters = 6000;

// NOTES, and LETTERS for the large fetch.
const std::string kLettersTablesIni = [] {
    std::string ini = kTablesIni;
    ini.replace(ini.find("NumTables=4"), 11, "NumTables=5");
    return ini + LettersTableIni(5);
}();

// A connection from 127.0.net.host to the port; -1 on failure.
int ConnectFromHost(uint32_t net, uint32_t host, uint16_t port) { return ConnectFromAddress(net << 8 | host, port); }

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t word : words) Append(bytes, word);
    return bytes;
}

// An upload (4000) of size bytes that has had its go-ahead and announced its size: the
// socket, or -1.
int UploadAfterGoAhead(uint16_t port, uint32_t logonId, uint32_t net, uint32_t host, uint32_t size)
{
    const int fd = ConnectFromHost(net, host, port);
    if (fd < 0) return -1;
    std::vector<uint8_t> start = Words({logonId, 4000, 5});
    for (char c : std::string("name", 5)) start.push_back(static_cast<uint8_t>(c));
    Append(start, 0);
    uint8_t goAhead[16];
    const std::vector<uint8_t> announce = Words({0, 2, size});
    if (!SendAllBytes(fd, start.data(), start.size()) || !RecvAllBytes(fd, goAhead, sizeof goAhead) ||
        !SendAllBytes(fd, announce.data(), announce.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// Stores a BLOB of size bytes; its handle, 0 on failure.
uint32_t StoreBLOB(uint16_t port, uint32_t logonId, uint32_t size)
{
    const int fd = UploadAfterGoAhead(port, logonId, 0, 4, size);
    if (fd < 0) return 0;
    const std::vector<uint8_t> bytes(1 << 20, 'b');
    bool sent = true;
    for (uint32_t left = size; sent && left > 0;) {
        const uint32_t piece = std::min<uint32_t>(left, static_cast<uint32_t>(bytes.size()));
        sent = SendAllBytes(fd, bytes.data(), piece);
        left -= piece;
    }
    uint8_t reply[16];
    const bool stored = sent && RecvAllBytes(fd, reply, sizeof reply);
    close(fd);
    return stored ? GetU32LE(reply + 12) : 0;
}

// Deposits kLetters letters and makes a search of them all: its handle, 0 on failure.
int32_t SearchOfLetters(uint16_t port, uint32_t logonId)
{
    const std::string body(3990, 'l');
    for (uint32_t n = 0; n < kLetters; ++n) {
        if (!DepositOne(port, 4, MakeTagDeposit(logonId, "LETTERS\nNUMBER:" + std::to_string(n) + "\nBODY:" + body + "\n")))
            return 0;
    }
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
    if (!connection) return 0;
    connection->logonId = logonId;
    SearchReply reply;
    return ClientCreateSearch(*connection, 3002, "LETTERS", {}, 0, reply) == 0 && reply.Succeeded() ? reply.Value() : 0;
}

// A reader of the reply to the request that takes 100 KB a second until stop: the bytes
// it took go to read.
void ReadSlowly(uint16_t port, uint32_t host, const std::vector<uint8_t>& request, const std::atomic<bool>& stop,
                std::atomic<uint64_t>& read)
{
    const int fd = ConnectFromHost(3, host, port);
    if (fd < 0 || !SendAllBytes(fd, request.data(), request.size())) return;
    std::vector<uint8_t> piece(kReaderBytesPerSecond / 10);
    while (!stop) {
        const ssize_t got = recv(fd, piece.data(), piece.size(), 0);
        if (got <= 0) break;
        read += static_cast<uint64_t>(got);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(fd);
}

// Seconds each of count handshakes took, one after another.
std::vector<double> Handshakes(uint16_t port, int count)
{
    std::vector<double> took;
    const std::vector<uint8_t> start = Words({0, 1, 0});
    for (int i = 0; i < count; ++i) {
        const Clock::time_point asked = Clock::now();
        const int fd = ConnectFromHost(0, 4, port);
        uint8_t reply[kReplySize];
        const bool answered =
            fd >= 0 && SendAllBytes(fd, start.data(), start.size()) && RecvAllBytes(fd, reply, sizeof reply);
        if (fd >= 0) close(fd);
        took.push_back(answered ? std::chrono::duration<double>(Clock::now() - asked).count() : 1e9);
    }
    return took;
}

// One-row deposits per second from one client in the time.
double DepositRate(uint16_t port, uint32_t logonId, double seconds, uint32_t& number)
{
    const Clock::time_point began = Clock::now();
    const Clock::time_point end = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    uint64_t done = 0;
    while (Clock::now() < end) done += DepositOne(port, 2, MakeDeposit(logonId, number++)) ? 1 : 0;
    return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - began).count();
}

void Report(const char* when, std::vector<double> handshakes, double deposits)
{
    std::sort(handshakes.begin(), handshakes.end());
    std::printf("%s: handshakes answered in a median %.4f s, at most %.4f s; %.0f one-row deposits a second\n", when,
                Median(handshakes), handshakes.back(), deposits);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 5;
    const Ports ports = TakePorts(argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: bench_waiting_aside [--seconds S] %s\n", kPortsUsage);
            return 2;
        }
    }
    ZorbSetReportSink([](const char*) {});
    const std::string binaries = std::filesystem::path(argv[0]).parent_path().string();
    const std::string dir = MakeRunDirectory();
    if (dir.empty()) return 1;
    {
        ArchiveSetup setup;
        setup.users = kUsers;
        setup.homeFiles["tables.ini"] = kLettersTablesIni;
        setup.ports = ports;
        ArchiveServer server(binaries, dir, setup);
        const uint16_t port = server.Port();
        const uint32_t logonId = port ? SetUpSession(port) : 0;
        const uint32_t blob = logonId ? StoreBLOB(port, logonId, kBLOBSize) : 0;
        const int32_t search = blob ? SearchOfLetters(port, logonId) : 0;
        if (search <= 0) {
            std::fprintf(stderr,
                         "the archive server did not start, take a logon, store the BLOB or the letters; see %s/server.out\n",
                         dir.c_str());
            return 1;
        }
        uint32_t number = 1;
        DepositRate(port, logonId, 0.5, number);  // warm up
        Report("alone", Handshakes(port, 200), DepositRate(port, logonId, seconds, number));

        std::vector<int> held;
        std::vector<int> drippers;
        for (uint32_t host = 1; host <= kAttackers; ++host) {
            held.push_back(UploadAfterGoAhead(port, logonId, 1, host, 100u << 20));
            drippers.push_back(UploadAfterGoAhead(port, logonId, 2, host, 100u << 20));
        }
        std::atomic<bool> stop{false};
        std::thread drip([&] {
            while (!stop) {
                for (int fd : drippers)
                    if (fd >= 0) send(fd, "d", 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        });
        std::atomic<uint64_t> read{0};
        std::atomic<uint64_t> fetched{0};
        std::thread reader(ReadSlowly, port, 1, Words({logonId, 4001, 4, blob}), std::cref(stop), std::ref(read));
        std::thread fetcher(ReadSlowly, port, 2, Words({logonId, 3005, static_cast<uint32_t>(search), 0, kLetters - 1}),
                            std::cref(stop), std::ref(fetched));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        Report("under load", Handshakes(port, 200), DepositRate(port, logonId, seconds, number));
        stop = true;
        drip.join();
        reader.join();
        fetcher.join();
        size_t open = 0;
        for (int fd : held) {
            uint8_t byte;
            if (fd >= 0 && recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) ++open;
        }
        std::printf("meanwhile the slow readers took %.1f MB of the BLOB and %.1f MB of the rows; %zu of the %u "
                    "stalled uploads were still open\n",
                    static_cast<double>(read) / 1e6, static_cast<double>(fetched) / 1e6, open, kAttackers);
        for (int fd : held) close(fd);
        for (int fd : drippers) close(fd);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
