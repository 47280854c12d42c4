// A 20-page 300-dpi Group 4 TIFF split into single-page TIFF files: through the real
// server (request 5000 converts the stored BLOB into pages, then 5001 fetches each page
// into a file of the client's), beside tiffsplit on the same file in the same run. Each
// round times one split of each, alternating; the medians and the server's speed as a
// share of tiffsplit's are printed. The machine should be otherwise idle.
//
//   bench_pages [--rounds R] [--port P] [--login-port P]
//
// --port and --login-port give the ports of the archive server and its login server
// (without them, ports found free at the start). The programs corvane,
// corvane-loginserver and corvane-viewer are taken from the directory of this one,
// tiffsplit from PATH. Everything lies in a fresh temporary
// directory (under $TMPDIR, /tmp when unset).
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/loopback_servers.h"
#include "blobs/blobclient.h"
#include "msglib/client.h"
#include "msglib/report.h"
#include "msglib/state.h"
#include "tools/corvane-client/session_requests.h"

namespace {

using namespace loopback;

constexpr uint32_t kWidth = 2550;   // 8.5 inches at 300 dpi
constexpr uint32_t kHeight = 3300;  // 11 inches
constexpr int kPages = 20;
constexpr const char* kUsers =
    "user a a\nuser Administrator brackenfolder\n"
    "access Administrator Live Corvane Administrator - full access to everything\n";

// Pages that look like typed text: lines of word-sized black blocks.
bool WriteDocument(const std::string& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return false;
    std::vector<uint8_t> row((kWidth + 7) / 8);
    for (int page = 0; page < kPages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kHeight);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page), static_cast<uint16_t>(kPages));
        for (uint32_t y = 0; y < kHeight; ++y) {
            std::fill(row.begin(), row.end(), 0);
            const uint32_t line = y / 50;
            if (y > 150 && y < kHeight - 150 && y % 50 < 30) {
                uint32_t x = 150;
                while (x < kWidth - 200) {
                    const uint32_t word = 40 + (x * 7 + line * 13 + page) % 120;
                    for (uint32_t i = x; i < x + word; ++i) row[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
                    x += word + 25;
                }
            }
            if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0) {
                TIFFClose(tiff);
                return false;
            }
        }
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return true;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The administrator's session: the first logon of a new home.
uint32_t LogOn(uint16_t port)
{
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
    ClientLogonReply reply;
    if (!connection || ClientLogon(*connection, "Administrator", "brackenfolder", reply) != 0) return 0;
    return reply.logonId;
}

std::unique_ptr<ZorbConnection> Connect(uint16_t port, uint32_t logonId)
{
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
    if (connection) connection->logonId = logonId;
    return connection;
}

// One split through the server into the directory: the pages fetched, or -1.
int ServerSplit(uint16_t port, uint32_t logonId, uint32_t handle, const std::string& into)
{
    std::unique_ptr<ZorbConnection> connection = Connect(port, logonId);
    BLOBClientReply converted;
    if (!connection || ClientGetBLOBPage(*connection, handle, 2, 0, converted) != 0 || !converted.Succeeded())
        return -1;
    const int pages = converted.Value();
    for (int page = 1; page <= pages; ++page) {
        char name[32];
        std::snprintf(name, sizeof name, "/page%03d.tif", page);
        BLOBClientReply fetched;
        if (ClientGetConvertedBLOBPage(*connection, handle, page, 2, into + name, fetched) != 0 ||
            !fetched.Succeeded() || fetched.second.length == 0)
            return -1;
    }
    return pages;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 9;
    const Ports ports = TakePorts(argc, argv);
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else {
            std::fprintf(stderr, "usage: bench_pages [--rounds R] %s\n", kPortsUsage);
            return 2;
        }
    }
    TIFFSetWarningHandler(nullptr);
    // The client's progress lines ("Trying to connect") would only be noise here.
    ZorbSetReportSink([](const char*) {});
    const std::string run = MakeRunDirectory();
    if (run.empty()) return 1;
    const std::string binaries = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    const std::string document = run + "/document.tif";
    if (!WriteDocument(document)) {
        std::fprintf(stderr, "bench_pages: cannot write %s\n", document.c_str());
        return 1;
    }
    ArchiveSetup setup;
    setup.users = kUsers;
    setup.settings = "SVIEWDIR=" + binaries + "/..\n";
    setup.ports = ports;
    int status = 1;
    {
        ArchiveServer server(binaries, run, setup);
        ZorbSetClientTimeout(std::chrono::seconds(120));
        const uint32_t logonId = server.Port() ? LogOn(server.Port()) : 0;
        std::unique_ptr<ZorbConnection> connection = logonId ? Connect(server.Port(), logonId) : nullptr;
        BLOBClientReply put;
        if (!connection || ClientPutBLOB(*connection, document, 2, 0, put) != 0 || put.Value() <= 0) {
            std::fprintf(stderr, "bench_pages: the server did not start or did not store the document (see %s)\n",
                         run.c_str());
            return 1;
        }
        const uint32_t handle = static_cast<uint32_t>(put.Value());
        std::vector<double> serverTimes, splitTimes;
        for (int round = 0; round < rounds; ++round) {
            const std::string ours = run + "/server" + std::to_string(round), theirs = run + "/tiffsplit" + std::to_string(round);
            std::filesystem::create_directories(ours);
            std::filesystem::create_directories(theirs);
            Clock::time_point start = Clock::now();
            const pid_t split = Spawn({"/usr/bin/tiffsplit", document, theirs + "/page"}, run + "/tiffsplit.out");
            int splitStatus = -1;
            waitpid(split, &splitStatus, 0);
            splitTimes.push_back(Seconds(start));
            start = Clock::now();
            const int pages = ServerSplit(server.Port(), logonId, handle, ours);
            serverTimes.push_back(Seconds(start));
            if (pages != kPages || !WIFEXITED(splitStatus) || WEXITSTATUS(splitStatus) != 0) {
                std::fprintf(stderr, "bench_pages: round %d failed (server pages %d)\n", round, pages);
                return 1;
            }
            std::filesystem::remove_all(ours);
            std::filesystem::remove_all(theirs);
        }
        const double ourMedian = Median(serverTimes), theirMedian = Median(splitTimes);
        std::printf("%d-page %ux%u Group 4 TIFF (%ju bytes) into single-page files, median of %d rounds\n", kPages,
                    kWidth, kHeight, static_cast<uintmax_t>(std::filesystem::file_size(document)), rounds);
        std::printf("  tiffsplit:              %8.2f ms\n", theirMedian * 1000);
        std::printf("  server 5000 + 20 x 5001: %7.2f ms\n", ourMedian * 1000);
        std::printf("  server speed / tiffsplit speed: %.2f (goal: at least 0.5)\n", theirMedian / ourMedian);
        status = 0;
    }
    std::filesystem::remove_all(run);
    return status;
}
