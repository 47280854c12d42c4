// Full-text searches through the real server and the wire beside SQLite's FTS5 joined to
// a table of the same rows, in the same run, on the same texts, with the same results:
//
//   ours  a client finds the server (the handshake) and asks it for the search (3063,
//         "TEXTS <words>"), then for every row it found (3005, rows 0 to the last), each
//         request on a connection of its own, as corvane-client does for a command; the
//         rows come over loopback TCP. The search is deleted afterwards (3003), timed
//         apart.
//   FTS5  SELECT of every column of the rows table joined to a contentless FTS5 table
//         (content='') WHERE MATCH the same words, every column of every row read into a
//         row image, with SQLite's own calls in this process.
//
// The document TEXTS has a title, a number, an image BLOB and a full-text BLOB; its rows
// are numbered 1.. and each has a text of `words` words drawn from a vocabulary of 20,000
// with a Zipf spread (bench/zipf_texts.h). The queries are 1,000 one-word searches and
// 1,000 two-word AND searches drawn the same way. Each side runs every query set once
// untimed (the files come into the page cache, as in a running server), then both are
// timed in alternating rounds (default 3) and the medians printed; the row identifiers
// found are compared for every query.
//
// The data set is made once and kept under the build tree (bench-data/ beside bin/): the
// server's home with the rows put into its table with SQLite's own calls in one
// transaction and the word and chain files written by the indexer's writer, and the FTS5
// file. Later runs of the same size start from it.
//
//   bench_fulltext_search [--port P] [--login-port P] [rows [words [queries [rounds]]]]
//                                                              (defaults 50000 50 1000 3)
//
// --port and --login-port give the ports of the archive server and its login server, the
// same for the server that makes the data set (without them, ports found free at each
// start). The programs corvane and corvane-loginserver are taken from the directory of
// this one.
// Run it in an optimised build on an otherwise idle machine, pinned to one core
// (taskset -c N): the server, its client and FTS5 then run on the same processor, and on
// a shared host the figures no longer depend on which cores the processes land on.
#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/archive_session.h"
#include "bench/fulltext_archive.h"
#include "bench/loopback_servers.h"
#include "bench/zipf_texts.h"
#include "foundation/byteorder.h"
#include "fulltext/ftswrite.h"
#include "msglib/report.h"
#include "tools/corvane-client/fulltext_requests.h"
#include "tools/corvane-client/search_requests.h"

namespace {

using zipf_texts::Clock;
using zipf_texts::Seconds;
using fulltext_archive::Exec;

// The document searched, beside the built-in ones.
using fulltext_archive::kRowSize;
using fulltext_archive::kTitleSize;
using fulltext_archive::Title;

// Room for the largest result in one session's kept search.
constexpr const char* kSettings = "SEARCHMEMORY=4096\nSEARCHMEMORYPERSESSION=4096\n";



// The rows 1..rows into the server's table, in one transaction.
bool FillRows(const std::string& database, int64_t rows)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    bool ok = sqlite3_open(database.c_str(), &db) == SQLITE_OK && Exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db, "INSERT INTO QQQ_TEXTS(TITLE, NUMBER, BLOB, FTS, CVN_ROWID) VALUES(?, ?, 0, ?, ?)",
                                 -1, &insert, nullptr) == SQLITE_OK;
    for (int64_t r = 1; ok && r <= rows; ++r) {
        const std::string title = Title(r);
        sqlite3_bind_text(insert, 1, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, r);
        sqlite3_bind_int64(insert, 3, r);
        sqlite3_bind_int64(insert, 4, r);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && Exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// The word and chain files of the rows' texts, as the indexer writes them.
bool WriteIndex(const std::string& base, int64_t rows, int words)
{
    zipf_texts::Words texts;
    FTSPairImage pair;
    if (LoadFTSPairForWriting(base, pair) != 0) return false;
    const NoiseWords noise;
    for (int64_t r = 1; r <= rows; ++r)
        if (AddTextToFTSIndex(pair, texts.Text(words), static_cast<uint32_t>(r), noise) != 0) return false;
    return SaveFTSPair(pair) == 0;
}

// The same rows and texts for FTS5: the texts in a contentless FTS5 table, the rows in a
// table of their own keyed by their number.
bool WriteFTS5(const std::string& path, int64_t rows, int words)
{
    zipf_texts::Words texts;
    sqlite3* db = nullptr;
    sqlite3_stmt* text = nullptr;
    sqlite3_stmt* row = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              Exec(db, "CREATE VIRTUAL TABLE texts USING fts5(body, content='')") &&
              Exec(db, "CREATE TABLE rows(id INTEGER PRIMARY KEY, TITLE TEXT, NUMBER INTEGER, BLOB INTEGER, "
                       "FTS INTEGER)") &&
              Exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db, "INSERT INTO texts(rowid, body) VALUES(?, ?)", -1, &text, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "INSERT INTO rows(id, TITLE, NUMBER, BLOB, FTS) VALUES(?, ?, ?, 0, ?)", -1, &row,
                                 nullptr) == SQLITE_OK;
    for (int64_t r = 1; ok && r <= rows; ++r) {
        const std::string body = texts.Text(words);
        const std::string title = Title(r);
        sqlite3_bind_int64(text, 1, r);
        sqlite3_bind_text(text, 2, body.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(row, 1, r);
        sqlite3_bind_text(row, 2, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(row, 3, r);
        sqlite3_bind_int64(row, 4, r);
        ok = sqlite3_step(text) == SQLITE_DONE && sqlite3_step(row) == SQLITE_DONE;
        sqlite3_reset(text);
        sqlite3_reset(row);
    }
    sqlite3_finalize(text);
    sqlite3_finalize(row);
    ok = ok && Exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// Makes the data set in dir unless a run before made it: the rows, the word and chain
// files, and FTS5's file.
bool MakeDataSet(const std::string& binaries, const std::string& dir, int64_t rows, int words,
                 const loopback::Ports& ports)
{
    return fulltext_archive::MakeDataSetOnce(binaries, dir, kSettings, ports, [&](const std::string& at) {
        const Clock::time_point began = Clock::now();
        if (!FillRows(at + "/home/corvane.sqlite", rows)) return false;
        const double filled = Seconds(began);
        Clock::time_point step = Clock::now();
        if (!WriteIndex(at + "/home/TEXTS", rows, words)) return false;
        const double indexed = Seconds(step);
        step = Clock::now();
        if (!WriteFTS5(at + "/fts5.sqlite", rows, words)) return false;
        std::printf("made in %.1f s: rows %.1f s, word and chain files %.1f s, FTS5 with its rows %.1f s\n",
                    Seconds(began), filled, indexed, Seconds(step));
        return true;
    });
}

// One query's words, and the row identifiers it found.
struct Query {
    std::string words;
    std::vector<uint32_t> found;
};

struct Timing {
    double searching = 0;  // 3063 and 3005, or the FTS5 SELECT
    double deleting = 0;   // 3003
    double processor = 0;  // processor time of every process at work (ours: the server's too)
    uint64_t rows = 0;
    bool failed = false;
};

// Processor time this process has used so far, in seconds.
double OwnProcessorSeconds()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// The search and its rows through the wire.
Timing RunOurs(uint16_t port, pid_t server, uint32_t logonId, std::vector<Query>& queries)
{
    Timing timing;
    const double processorBefore = OwnProcessorSeconds() + loopback::ProcessorSeconds(server);
    // One reply for every search, as a client that reads row after row keeps its buffer.
    SearchReply rows;
    for (Query& query : queries) {
        const Clock::time_point began = Clock::now();
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
        FullTextReply made;
        if (!connection) {
            timing.failed = true;
            return timing;
        }
        connection->logonId = logonId;
        if (ClientCreateFTSSearch(*connection, "TEXTS", query.words, made) != 0 || !made.Succeeded() ||
            made.Value() <= 0) {
            timing.failed = true;
            return timing;
        }
        // A search without rows has none to send: it answers {4, 0}.
        if (ClientGetSearchRows(*connection, made.Value(), 0, INT_MAX, rows) != 0) {
            timing.failed = true;
            return timing;
        }
        timing.searching += Seconds(began);
        query.found.clear();
        for (size_t at = 0; at + kRowSize <= rows.rows.size(); at += kRowSize)
            query.found.push_back(GetU32LE(rows.rows.data() + at + kRowSize - 4));
        timing.rows += query.found.size();
        const Clock::time_point deleting = Clock::now();
        SearchReply ended;
        if (ClientSearchRequest(*connection, 3003, made.Value(), ended) != 0 || !ended.Succeeded()) {
            timing.failed = true;
            return timing;
        }
        timing.deleting += Seconds(deleting);
    }
    timing.processor = OwnProcessorSeconds() + loopback::ProcessorSeconds(server) - processorBefore;
    return timing;
}

// The same searches on FTS5 joined to the rows, every column read into a row image.
Timing RunFTS5(sqlite3_stmt* select, std::vector<Query>& queries)
{
    Timing timing;
    const double processorBefore = OwnProcessorSeconds();
    std::vector<uint8_t> row(kRowSize);
    for (Query& query : queries) {
        const Clock::time_point began = Clock::now();
        query.found.clear();
        sqlite3_bind_text(select, 1, query.words.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(select) == SQLITE_ROW) {
            const uint32_t id = static_cast<uint32_t>(sqlite3_column_int64(select, 0));
            const int bytes = std::min(sqlite3_column_bytes(select, 1), static_cast<int>(kTitleSize) - 1);
            std::memcpy(row.data(), sqlite3_column_text(select, 1), static_cast<size_t>(bytes));
            row[static_cast<size_t>(bytes)] = 0;
            PutU32LE(row.data() + kTitleSize, static_cast<uint32_t>(sqlite3_column_int64(select, 2)));
            PutU32LE(row.data() + kTitleSize + 4, static_cast<uint32_t>(sqlite3_column_int64(select, 3)));
            PutU32LE(row.data() + kTitleSize + 8, static_cast<uint32_t>(sqlite3_column_int64(select, 4)));
            PutU32LE(row.data() + kRowSize - 4, id);
            query.found.push_back(id);
        }
        sqlite3_reset(select);
        timing.searching += Seconds(began);
        timing.rows += query.found.size();
    }
    timing.processor = OwnProcessorSeconds() - processorBefore;
    return timing;
}

// Runs both sides on the queries, once untimed and then in alternating timed rounds, and
// prints the medians of the rounds; false when a side failed or the results differ.
bool Compare(const char* what, uint16_t port, pid_t server, uint32_t logonId, sqlite3_stmt* select,
             const std::vector<Query>& asked, int rounds)
{
    std::vector<Query> ours = asked, theirs = asked;
    if (RunOurs(port, server, logonId, ours).failed) return false;
    RunFTS5(select, theirs);
    std::vector<double> oursTimes, theirTimes, deleteTimes, ratios, processorRatios;
    uint64_t found = 0;
    for (int round = 0; round < rounds; ++round) {
        const Timing o = RunOurs(port, server, logonId, ours);
        const Timing f = RunFTS5(select, theirs);
        if (o.failed) {
            std::fprintf(stderr, "a search through the server failed\n");
            return false;
        }
        oursTimes.push_back(o.searching);
        theirTimes.push_back(f.searching);
        deleteTimes.push_back(o.deleting);
        ratios.push_back(o.searching / f.searching);
        processorRatios.push_back(o.processor / f.processor);
        found = f.rows;
    }
    size_t differ = 0;
    for (size_t q = 0; q < asked.size(); ++q)
        if (ours[q].found != theirs[q].found) ++differ;
    const double n = static_cast<double>(asked.size());
    std::printf("%s: %zu searches, %.0f rows found per search, results that differ: %zu\n", what, asked.size(),
                static_cast<double>(found) / n, differ);
    std::printf("  median of %d rounds: ours (3063 + 3005) %9.3f ms per search  FTS5 joined %9.3f ms  ours takes "
                "%.2f times FTS5's time  (3003 afterwards %.3f ms)\n",
                rounds, loopback::Median(oursTimes) * 1e3 / n, loopback::Median(theirTimes) * 1e3 / n,
                loopback::Median(ratios), loopback::Median(deleteTimes) * 1e3 / n);
    std::printf("  processor time (ours: the server's and the client's, 3003 included) %.2f times FTS5's\n",
                loopback::Median(processorRatios));
    std::fflush(stdout);
    return differ == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const loopback::Ports ports = loopback::TakePorts(argc, argv);
    const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 50000;
    const int words = argc > 2 ? std::atoi(argv[2]) : 50;
    const int queries = argc > 3 ? std::atoi(argv[3]) : 1000;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    if (rows < 1 || words < 1 || queries < 1 || rounds < 1 || argc > 5) {
        std::fprintf(stderr, "usage: bench_fulltext_search %s [rows [words [queries [rounds]]]]\n",
                     loopback::kPortsUsage);
        return 2;
    }
    ZorbSetReportSink([](const char*) {});
    const std::filesystem::path binaries = std::filesystem::absolute(std::filesystem::path(argv[0])).parent_path();
    const std::string dir = (binaries.parent_path() / "bench-data" /
                             ("fulltext-search-" + std::to_string(rows) + "x" + std::to_string(words)))
                                .string();
    if (!MakeDataSet(binaries.string(), dir, rows, words, ports)) return 1;

    zipf_texts::Words drawn(zipf_texts::kSeed + 1);
    std::vector<Query> one, two;
    for (int q = 0; q < queries; ++q) one.push_back(Query{drawn.Draw(), {}});
    for (int q = 0; q < queries; ++q) {
        const std::string first = drawn.Draw();
        two.push_back(Query{first + " " + drawn.Draw(), {}});
    }

    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_open_v2((dir + "/fts5.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "SELECT rows.id, rows.TITLE, rows.NUMBER, rows.BLOB, rows.FTS FROM texts "
                           "JOIN rows ON rows.id = texts.rowid WHERE texts MATCH ?1 ORDER BY texts.rowid",
                           -1, &select, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "bench_fulltext_search: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    std::printf("%lld rows of %d words\n", static_cast<long long>(rows), words);
    bool same = false;
    {
        fulltext_archive::Server server(binaries.string(), dir, kSettings, ports);
        const uint32_t logonId = server.Port() ? archive_session::LogonAdministrator(server.Port()) : 0;
        if (logonId == 0) {
            std::fprintf(stderr, "the archive server did not start or take a logon; see %s/server.out\n", dir.c_str());
            return 1;
        }
        same = Compare("one word", server.Port(), server.Pid(), logonId, select, one, rounds) &&
               Compare("two words", server.Port(), server.Pid(), logonId, select, two, rounds);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return same ? 0 : 1;
}
