// The requests a user repeats, each timed through the real server binary over loopback
// beside 10,000 and beside 1,000,000 rows of the document (and BLOBs in the BLOB table)
// they touch: the two times of each must stay within 1.5 times of each other, as no
// request may cost more as the archive grows unless its answer does.
//
//   deposit                  3006, one row of ITEMS
//   single-row read          3066, the row with a given CVN_ROWID (its rows come inline)
//   update by identifier     3038, a row named by its CVN_ROWID (its search kept untimed)
//   delete by identifier     3037, a row named by its CVN_ROWID
//   condition search         3066, ITEMS rows with one NUMBER (an indexed field)
//   full-text search         3063, a word one row of ITEMS holds
//   BLOB get                 4001, a BLOB of 64 bytes among the others
//   page fetch               5001, page 1 of a converted one-page TIFF (5000 before it)
//
// The archive's files are read once first (a running server finds them in the system's
// page cache), and each server then reads rows and BLOBs at random, untimed, as a server
// that has run a while has: its row store's page cache holds what it can (at 1M rows the
// tables outgrow it). Until then each page it reads goes into memory the process takes
// from the system, a page fault per page that on a virtual machine can cost more than the
// request itself. Each request runs once untimed, then in rounds on rows and BLOBs drawn
// at random (never one the bench deleted); the median time of each is printed, and the
// ratio of the two archives. Most of these requests take a fifth of a millisecond, where a
// shared machine moves the median of a few hundred rounds by half: hence 2001 rounds by
// default, about a minute in all. Then the server's memory: resident once it had started,
// once warmed, after the requests, with a search of every row for update kept, and once
// that is deleted (and the server idle a moment).
//
//   bench_scaling [--rounds R] [--port P] [--login-port P] [SMALL LARGE]
//
// --port and --login-port give the ports of the two archives' servers: P and its login
// server L for the small one, P + 1 and L + 1 for the large one (without them, ports found
// free at each start). The programs corvane, corvane-loginserver and corvane-viewer are
// taken from the directory of this one. Each archive is made by the server and filled straight into its
// SQLite file (bench/many_rows.h); its full-text files are written by the indexer's own
// writer. Everything lies in fresh temporary directories (under $TMPDIR, /tmp when
// unset). The machine should be otherwise idle.
#include <sqlite3.h>
#include <tiffio.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/loopback_servers.h"
#include "bench/many_rows.h"
#include "blobs/blobclient.h"
#include "foundation/byteorder.h"
#include "fulltext/ftswrite.h"
#include "msglib/report.h"
#include "tools/corvane-client/deposit_requests.h"
#include "tools/corvane-client/fulltext_requests.h"
#include "tools/corvane-client/search_requests.h"

namespace {

using namespace loopback;

constexpr uint32_t kBLOBBytes = 64;
// Rounds of random reads (a row and a BLOB) that warm each server before the timed rounds:
// enough to fill the row store's page cache of a million-row archive.
constexpr int kWarmingRounds = 20000;

// ITEMS' row image: NUMBER 4, CUSTOMER 42, MADE 4, AMOUNT 4, NOTE 122, BLOB 4, CVN_ROWID.
constexpr int32_t kItemsRowSize = 4 + 42 + 4 + 4 + 122 + 4 + 4;

std::vector<uint8_t> Word(uint32_t value)
{
    std::vector<uint8_t> bytes(4);
    PutU32LE(bytes.data(), value);
    return bytes;
}

// A condition list of one condition on a 4-byte field (or the row identifier, field 6).
std::vector<uint8_t> OneCondition(int32_t field, uint32_t value)
{
    std::vector<uint8_t> list = Word(static_cast<uint32_t>(field));
    for (uint32_t word : {0u, value, 0xFFFFFFFFu}) {
        const std::vector<uint8_t> bytes = Word(word);
        list.insert(list.end(), bytes.begin(), bytes.end());
    }
    return list;
}
constexpr int32_t kRowIdField = 6;

// Puts `count` BLOBs of kBLOBBytes into the BLOB table (handles 1..count, kept in the
// rows, no validation, scrambling or compression) and moves the handle sequence past
// them. False (printed) when it fails.
bool FillBLOBs(const std::string& database, int64_t count)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) return false;
    sqlite3_stmt* insert = nullptr;
    std::vector<uint8_t> bytes(kBLOBBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db,
                                 "INSERT INTO QQQ__BLOBS(BLOBHandle, compression, location, BLOBType, validationLevel, "
                                 "validationKey, encryptionLevel, encryptionKey, CREATION_DATE, dbfile) "
                                 "VALUES(?1, 0, 1, 3, 0, 0, 0, 0, datetime('now'), ?2)",
                                 -1, &insert, nullptr) == SQLITE_OK;
    for (int64_t handle = 1; ok && handle <= count; ++handle) {
        sqlite3_bind_int64(insert, 1, handle);
        sqlite3_bind_blob(insert, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const std::string sequence =
        "UPDATE rowdb_sequences SET value = " + std::to_string(count) + " WHERE name = 'BLOBVAL'";
    ok = ok && sqlite3_exec(db, sequence.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) std::fprintf(stderr, "filling the BLOBs of %s: %s\n", database.c_str(), sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok;
}

// ITEMS' full-text files: row i holds its tree and the word "itemI".
bool WriteFullText(const std::string& home, int64_t rows)
{
    FTSPairImage pair;
    if (LoadFTSPairForWriting(home + "ITEMS", pair) != 0) return false;
    const NoiseWords none;
    for (int64_t i = 0; i < rows; ++i) {
        const std::string text = std::string(many_rows::kTrees[i % many_rows::kTreeCount]) + " item" + std::to_string(i);
        if (AddTextToFTSIndex(pair, text, static_cast<uint32_t>(i + 1), none) != 0) return false;
    }
    return SaveFTSPair(pair) == 0;
}

// A one-page bilevel TIFF.
bool WritePage(const std::string& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return false;
    constexpr uint32_t kWidth = 1728, kHeight = 2200;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kHeight);
    std::vector<uint8_t> row((kWidth + 7) / 8);
    bool ok = true;
    for (uint32_t y = 0; y < kHeight && ok; ++y) {
        for (size_t x = 0; x < row.size(); ++x) row[x] = (y / 20 + x / 8) % 3 == 0 ? 0xFF : 0;
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
    }
    TIFFClose(tiff);
    return ok;
}

// Reads every file of the home once, so the requests find them in the system's page
// cache, as they would in a server that has been running: what is measured is what a
// request costs, not how fast the disk is.
void WarmFiles(const std::string& home)
{
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (!entry.is_regular_file()) continue;
        std::FILE* file = std::fopen(entry.path().c_str(), "rb");
        if (file == nullptr) continue;
        while (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size()) {
        }
        std::fclose(file);
    }
}

// The resident memory of a process, in kB.
long ResidentKB(pid_t pid)
{
    const std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

const char* const kRequests[] = {"deposit",  "single-row read",  "update by identifier", "delete by identifier",
                                 "condition search", "full-text search", "BLOB get", "page fetch"};

// One archive with its server, ready for the requests.
class Bench {
public:
    Bench(const std::string& binaries, int64_t rows, const Ports& ports)
        : rows_(rows), dir_(MakeRunDirectory()),
          archive_(binaries, dir_, rows, ports, "SEARCHMEMORY=4096\nSEARCHMEMORYPERSESSION=4096\n"),
          random_(static_cast<uint32_t>(rows))
    {
        if (archive_.LogonId() == 0) Fail("the archive server did not start");
        // More than the server was started with: its BLOBs and full-text files.
        if (!FillBLOBs(archive_.Database(), rows) || !WriteFullText(dir_ + "/home/", rows) ||
            !WritePage(dir_ + "/page.tif"))
            Fail("could not fill the BLOBs or the full-text files");
        WarmFiles(dir_ + "/home");
        std::unique_ptr<ZorbConnection> connection = Connect();
        BLOBClientReply put;
        if (!connection || ClientPutBLOB(*connection, dir_ + "/page.tif", 2, 0, put) != 0 || !put.Succeeded())
            Fail("could not store the page");
        page_ = static_cast<uint32_t>(put.Value());
        started_ = ResidentKB(archive_.Pid());
    }
    ~Bench()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Request r once: false when it failed; took is the time of the request itself.
    bool Run(size_t r, Clock::duration& took)
    {
        switch (r) {
        case 0: return Deposit(took);
        case 1: return Search(3066, kRowIdField, AnyRow(), took);
        case 2: return Update(took);
        case 3: return Delete(took);
        case 4: return Search(3066, 0, AnyRow() - 1, took);
        case 5: return FullText(took);
        case 6: return GetBLOB(took);
        default: return FetchPage(took);
        }
    }
    // Reads rows and BLOBs at random, untimed, as the requests of a running server do.
    void Warm(int reads)
    {
        Clock::duration ignored{};
        for (int i = 0; i < reads; ++i)
            if (!Search(3066, kRowIdField, AnyRow(), ignored) || !GetBLOB(ignored)) Fail("a read to warm the server");
        warmed_ = ResidentKB(archive_.Pid());
    }
    // The server's resident memory when it had started, once warmed, after the timed
    // requests, with a search of every row kept, and once it is deleted (kB).
    void Memory(long& started, long& warmed, long& rest, long& held, long& released)
    {
        started = started_;
        warmed = warmed_;
        rest = ResidentKB(archive_.Pid());
        std::unique_ptr<ZorbConnection> connection = Connect();
        SearchReply every;
        if (!connection ||
            ClientCreateSearch(*connection, 3064, "ITEMS", Word(0xFFFFFFFFu), kItemsRowSize, every) != 0 ||
            !every.Succeeded())
            Fail("could not search every row");
        held = ResidentKB(archive_.Pid());
        End(every.Value());
        // The server gives the pages the search read back once it has been idle a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = ResidentKB(archive_.Pid());
    }
    [[noreturn]] void Fail(const char* what) const
    {
        std::fprintf(stderr, "%s at %lld rows; see %s/server.out\n", what, static_cast<long long>(rows_), dir_.c_str());
        std::exit(1);
    }

private:
    std::unique_ptr<ZorbConnection> Connect() const
    {
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", archive_.Port());
        if (connection) connection->logonId = archive_.LogonId();
        return connection;
    }
    // A row the bench has not deleted: the requests after the deletions find what they look
    // for at either size, however many rounds deleted rows of the small archive.
    uint32_t AnyRow()
    {
        std::uniform_int_distribution<uint32_t> draw(1, static_cast<uint32_t>(rows_));
        uint32_t row = draw(random_);
        while (deleted_.count(row) != 0) row = draw(random_);
        return row;
    }
    void End(int32_t handle) const
    {
        std::unique_ptr<ZorbConnection> connection = Connect();
        SearchReply ended;
        if (connection) ClientSearchRequest(*connection, 3003, handle, ended);
    }

    bool Deposit(Clock::duration& took)
    {
        const std::string tags = "ITEMS\nNUMBER:" + std::to_string(rows_ + ++deposited_) + "\nCUSTOMER:oak\n";
        std::unique_ptr<ZorbConnection> connection = Connect();
        ClientArchiveReply answer;
        const Clock::time_point began = Clock::now();
        const bool done = connection && ClientAddDocument(*connection, "", tags, 0, answer) == 0 &&
                          answer.reply.MessageID == ZorbReplySuccess;
        took = Clock::now() - began;
        return done;
    }
    // A compact search of one condition whose answer is at most a row.
    bool Search(uint32_t id, int32_t field, uint32_t value, Clock::duration& took)
    {
        std::unique_ptr<ZorbConnection> connection = Connect();
        SearchReply reply;
        const Clock::time_point began = Clock::now();
        const bool done = connection &&
                          ClientCreateSearch(*connection, id, "ITEMS", OneCondition(field, value), kItemsRowSize,
                                             reply) == 0 &&
                          reply.Succeeded() && reply.count <= 1;
        took = Clock::now() - began;
        return done;
    }
    // The update goes through the caller's search of the row, made first (untimed).
    bool Update(Clock::duration& took)
    {
        const uint32_t rowId = AnyRow();
        std::unique_ptr<ZorbConnection> connection = Connect();
        SearchReply kept;
        if (!connection ||
            ClientCreateSearch(*connection, 3064, "ITEMS", OneCondition(kRowIdField, rowId), kItemsRowSize, kept) !=
                0 ||
            !kept.Succeeded())
            return false;
        std::vector<uint8_t> row(kItemsRowSize, 0);
        PutU32LE(row.data(), rowId - 1);  // its own NUMBER: row i has NUMBER i and CVN_ROWID i + 1
        std::memcpy(row.data() + 4, "updated", 7);
        PutU32LE(row.data() + kItemsRowSize - 4, rowId);
        connection = Connect();
        SearchReply updated;
        const Clock::time_point began = Clock::now();
        const bool done = connection && ClientUpdateRow(*connection, "ITEMS", row, updated) == 0 && updated.Succeeded();
        took = Clock::now() - began;
        End(kept.Value());
        return done;
    }
    bool Delete(Clock::duration& took)
    {
        std::unique_ptr<ZorbConnection> connection = Connect();
        SearchReply reply;
        const uint32_t rowId = AnyRow();
        deleted_.insert(rowId);
        const Clock::time_point began = Clock::now();
        const bool done = connection &&
                          ClientDeleteRow(*connection, "ITEMS", static_cast<int32_t>(rowId), reply) == 0 &&
                          reply.Succeeded();
        took = Clock::now() - began;
        return done;
    }
    bool FullText(Clock::duration& took)
    {
        std::unique_ptr<ZorbConnection> connection = Connect();
        FullTextReply reply;
        const std::string word = "item" + std::to_string(AnyRow() - 1);
        const Clock::time_point began = Clock::now();
        const bool done = connection && ClientCreateFTSSearch(*connection, "ITEMS", word, reply) == 0 &&
                          reply.Succeeded() && reply.Value() > 0;
        took = Clock::now() - began;
        if (done) End(reply.Value());
        return done;
    }
    bool GetBLOB(Clock::duration& took)
    {
        std::unique_ptr<ZorbConnection> connection = Connect();
        BLOBClientReply reply;
        const Clock::time_point began = Clock::now();
        const bool done = connection && ClientGetBLOB(*connection, AnyRow(), dir_ + "/got.bin", reply) == 0 &&
                          reply.Succeeded();
        took = Clock::now() - began;
        return done;
    }
    // The page is converted first (5000, untimed), then fetched.
    bool FetchPage(Clock::duration& took)
    {
        std::unique_ptr<ZorbConnection> connection = Connect();
        BLOBClientReply converted;
        if (!connection || ClientGetBLOBPage(*connection, page_, 2, 0, converted) != 0 || !converted.Succeeded())
            return false;
        connection = Connect();
        BLOBClientReply fetched;
        const Clock::time_point began = Clock::now();
        const bool done = connection &&
                          ClientGetConvertedBLOBPage(*connection, page_, 1, 2, dir_ + "/page1.tif", fetched) == 0 &&
                          fetched.Succeeded();
        took = Clock::now() - began;
        return done;
    }

    int64_t rows_;
    std::string dir_;
    many_rows::Archive archive_;
    std::mt19937 random_;
    uint32_t page_ = 0;
    uint32_t deposited_ = 0;
    std::unordered_set<uint32_t> deleted_;
    long started_ = 0;
    long warmed_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 2001;
    std::vector<int64_t> sizes;
    const Ports ports = TakePorts(argc, argv, 2);
    const std::string usage = "bench_scaling [--rounds R] " + std::string(kPortsUsage) + " [SMALL LARGE]";
    if (!many_rows::ReadRoundsAndSizes(argc, argv, rounds, sizes, usage.c_str())) return 2;
    if (sizes.size() != 2) sizes = {10000, 1000000};
    ZorbSetReportSink([](const char*) {});
    const std::string binaries = std::filesystem::path(argv[0]).parent_path().string();
    // Both archives serve at once, and each round goes to one and then the other, so
    // what else the machine does weighs on both alike.
    Bench small(binaries, sizes[0], NthPorts(ports, 0));
    Bench large(binaries, sizes[1], NthPorts(ports, 1));
    small.Warm(kWarmingRounds);
    large.Warm(kWarmingRounds);
    std::printf("%-22s %14lld %14lld %7s\n", "request (ms, median)", static_cast<long long>(sizes[0]),
                static_cast<long long>(sizes[1]), "ratio");
    for (size_t r = 0; r < std::size(kRequests); ++r) {
        std::vector<double> a, b;
        for (int round = -1; round < rounds; ++round) {  // round -1: once untimed
            Clock::duration tookA{}, tookB{};
            if (!small.Run(r, tookA)) small.Fail(kRequests[r]);
            if (!large.Run(r, tookB)) large.Fail(kRequests[r]);
            if (round < 0) continue;
            a.push_back(std::chrono::duration<double>(tookA).count() * 1e3);
            b.push_back(std::chrono::duration<double>(tookB).count() * 1e3);
        }
        std::printf("%-22s %14.2f %14.2f %7.2f\n", kRequests[r], Median(a), Median(b), Median(b) / Median(a));
        std::fflush(stdout);
    }
    long started[2], warmed[2], rest[2], held[2], released[2];
    small.Memory(started[0], warmed[0], rest[0], held[0], released[0]);
    large.Memory(started[1], warmed[1], rest[1], held[1], released[1]);
    std::printf("server resident (MB)\n");
    const char* const kMoments[] = {"started", "warmed", "after the requests", "every row kept",
                                    "that search deleted"};
    const long* const values[] = {started, warmed, rest, held, released};
    for (size_t m = 0; m < std::size(kMoments); ++m)
        std::printf("  %-20s %14.1f %14.1f\n", kMoments[m], values[m][0] / 1024.0, values[m][1] / 1024.0);
    return 0;
}
