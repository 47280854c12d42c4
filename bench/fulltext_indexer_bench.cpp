// The indexer through the full-text queue beside SQLite's FTS5 indexing the same texts,
// in the same run:
//
//   ours  corvane-indexer --once on a queue of one row entry per row, as deposits with a
//         full-text file (3062) leave it: each row's text is a BLOB of type text in the
//         row store, and the entry names the row and its full-text BLOB. The indexer
//         reads every entry and text, writes the word and chain files and empties the
//         queue. Timed from its start to its end.
//   FTS5  the same texts, held in memory, into a contentless FTS5 table (content=''),
//         one INSERT per row in one transaction, committed.
//
// The texts have `words` words each, drawn from a vocabulary of 20,000 with a Zipf spread
// (bench/zipf_texts.h). Afterwards a few hundred searches of the word and chain files the
// indexer wrote are compared with FTS5's answers.
//
// The archive (its rows and their text BLOBs, as 3062 stores them) is made once and kept
// under the build tree (bench-data/ beside bin/), its rows and BLOBs put in with SQLite's
// own calls in one transaction; every run writes the queue afresh and removes the word
// and chain files of the run before, and syncs it to the disk before the indexer starts.
//
//   bench_fulltext_indexer [--port P] [--login-port P] [rows [words]]     (defaults 50000 200)
//
// --port and --login-port give the ports of the archive server and its login server that
// make the archive when there is none yet (without them, ports found free at the start).
// The programs corvane, corvane-loginserver and corvane-indexer are taken from the
// directory of this one. Run it in an optimised build on an otherwise idle machine.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/archive_session.h"
#include "bench/fulltext_archive.h"
#include "bench/loopback_servers.h"
#include "bench/zipf_texts.h"
#include "blobs/blobtypes.h"
#include "foundation/byteorder.h"
#include "foundation/crc32.h"
#include "fulltext/ftsread.h"
#include "fulltext/ftsrecords.h"
#include "msglib/report.h"

namespace {

using zipf_texts::Clock;
using zipf_texts::Seconds;
using fulltext_archive::Exec;

constexpr int kSearches = 300;



// Row r (from 1) with its text in BLOB r, as 3062 stores them: the BLOB plain, of type
// text, validated by the CRC-32 of its bytes; the row's FTS naming it.
bool FillArchive(const std::string& database, int64_t rows, int words)
{
    zipf_texts::Words texts;
    sqlite3* db = nullptr;
    sqlite3_stmt* blob = nullptr;
    sqlite3_stmt* row = nullptr;
    bool ok = sqlite3_open(database.c_str(), &db) == SQLITE_OK && Exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db,
                                 "INSERT INTO QQQ__BLOBS(BLOBHandle, compression, location, BLOBType, validationLevel, "
                                 "validationKey, encryptionLevel, encryptionKey, dbfile, CREATION_DATE) "
                                 "VALUES(?1, 0, 1, ?2, 1, ?3, 0, 0, ?4, datetime('now'))",
                                 -1, &blob, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "INSERT INTO QQQ_TEXTS(TITLE, NUMBER, BLOB, FTS, CVN_ROWID) VALUES(?1, ?2, 0, ?2, ?2)",
                                 -1, &row, nullptr) == SQLITE_OK;
    for (int64_t r = 1; ok && r <= rows; ++r) {
        const std::string text = texts.Text(words);
        const std::string title = fulltext_archive::Title(r);
        sqlite3_bind_int64(blob, 1, r);
        sqlite3_bind_int64(blob, 2, BLOBTypeText);
        sqlite3_bind_int64(blob, 3, CRC32Update(text.data(), text.size(), static_cast<uint32_t>(r)));
        sqlite3_bind_blob(blob, 4, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(row, 1, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(row, 2, r);
        ok = sqlite3_step(blob) == SQLITE_DONE && sqlite3_step(row) == SQLITE_DONE;
        sqlite3_reset(blob);
        sqlite3_reset(row);
    }
    sqlite3_finalize(blob);
    sqlite3_finalize(row);
    // The sequences go on after the handles and identifiers used.
    const std::string sequences = "UPDATE rowdb_sequences SET value = " + std::to_string(rows) +
                                  " WHERE UPPER(name) IN ('BLOBVAL', 'ARCHIVE_ROWID') AND value < " +
                                  std::to_string(rows);
    ok = ok && Exec(db, sequences.c_str()) && Exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// Makes the archive in dir unless a run before made it.
bool MakeArchive(const std::string& binaries, const std::string& dir, int64_t rows, int words,
                 const loopback::Ports& ports)
{
    return fulltext_archive::MakeDataSetOnce(binaries, dir, "", ports, [&](const std::string& at) {
        const Clock::time_point began = Clock::now();
        if (!FillArchive(at + "/home/corvane.sqlite", rows, words)) return false;
        std::printf("made in %.1f s\n", Seconds(began));
        return true;
    });
}

// The queue of a fresh deposit of every row, and no index yet.
bool WriteQueue(const std::string& home, int64_t rows)
{
    const std::string queue = home + "/fulltext/";
    std::filesystem::create_directories(queue);
    for (const auto& file : std::filesystem::directory_iterator(queue)) std::filesystem::remove_all(file.path());
    for (const char* extension : {".fts", ".chn"}) std::filesystem::remove(home + "/TEXTS" + extension);
    uint8_t counter[4];
    PutU32LE(counter, static_cast<uint32_t>(rows));
    std::ofstream(queue + "deposit.val", std::ios::binary).write(reinterpret_cast<const char*>(counter), 4);
    std::vector<uint8_t> record(kFTSRowEntrySize);
    for (int64_t r = 1; r <= rows; ++r) {
        FTSRowEntry entry;
        entry.rowPosition = static_cast<uint32_t>(r);
        entry.ftsHandle = static_cast<uint32_t>(r);
        entry.document = "TEXTS";
        EncodeFTSRowEntry(entry, record.data());
        std::ofstream file(queue + "TEXTS." + std::to_string(r) + ".dep", std::ios::binary);
        file.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
        if (!file) return false;
    }
    return true;
}

// FTS5 indexing the texts into a fresh file: its seconds, or a negative number.
double IndexWithFTS5(const std::string& path, int64_t rows, int words, sqlite3** kept)
{
    std::filesystem::remove(path);
    zipf_texts::Words texts;
    std::vector<std::string> bodies;
    for (int64_t r = 1; r <= rows; ++r) bodies.push_back(texts.Text(words));
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return -1;
    *kept = db;
    const Clock::time_point began = Clock::now();
    sqlite3_stmt* insert = nullptr;
    if (!Exec(db, "CREATE VIRTUAL TABLE texts USING fts5(body, content='')") || !Exec(db, "BEGIN") ||
        sqlite3_prepare_v2(db, "INSERT INTO texts(rowid, body) VALUES(?, ?)", -1, &insert, nullptr) != SQLITE_OK)
        return -1;
    for (int64_t r = 1; r <= rows; ++r) {
        sqlite3_bind_int64(insert, 1, r);
        sqlite3_bind_text(insert, 2, bodies[static_cast<size_t>(r - 1)].c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) return -1;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (!Exec(db, "COMMIT")) return -1;
    return Seconds(began);
}

// How many of the searches the word and chain files answer otherwise than FTS5.
int Differences(sqlite3* db, const std::string& base)
{
    sqlite3_stmt* match = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid FROM texts WHERE texts MATCH ?", -1, &match, nullptr);
    SetFTSFileNames(base.c_str());
    zipf_texts::Words drawn(zipf_texts::kSeed + 2);
    int differ = 0;
    for (int q = 0; q < kSearches; ++q) {
        std::vector<std::string> words{drawn.Draw(), drawn.Draw()};
        const std::string expression = words[0] + " " + words[1];
        std::vector<uint32_t> theirs;
        sqlite3_bind_text(match, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(match) == SQLITE_ROW) theirs.push_back(static_cast<uint32_t>(sqlite3_column_int64(match, 0)));
        sqlite3_reset(match);
        std::ranges::sort(theirs);
        if (SearchFTSFiles(words).rows != theirs) ++differ;
    }
    sqlite3_finalize(match);
    return differ;
}

}  // namespace

int main(int argc, char** argv)
{
    const loopback::Ports ports = loopback::TakePorts(argc, argv);
    const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 50000;
    const int words = argc > 2 ? std::atoi(argv[2]) : 200;
    if (rows < 1 || rows > INT32_MAX || words < 1 || argc > 3) {
        std::fprintf(stderr, "usage: bench_fulltext_indexer %s [rows [words]]\n", loopback::kPortsUsage);
        return 2;
    }
    ZorbSetReportSink([](const char*) {});
    const std::filesystem::path binaries = std::filesystem::absolute(std::filesystem::path(argv[0])).parent_path();
    const std::string dir = (binaries.parent_path() / "bench-data" /
                             ("fulltext-indexer-" + std::to_string(rows) + "x" + std::to_string(words)))
                                .string();
    if (!MakeArchive(binaries.string(), dir, rows, words, ports)) return 1;
    if (!WriteQueue(dir + "/home", rows)) {
        std::fprintf(stderr, "cannot write the queue in %s/home/fulltext\n", dir.c_str());
        return 1;
    }
    std::printf("%lld rows of %d words, each queued as a deposit leaves it\n", static_cast<long long>(rows), words);
    std::fflush(stdout);
    // The queue on the disk, as deposits made earlier leave it, not only in the page cache:
    // removing an entry then costs what it costs on a server's queue.
    sync();

    const Clock::time_point began = Clock::now();
    const pid_t indexer = loopback::Spawn({(binaries / "corvane-indexer").string(), "--ini", dir + "/corvane.ini",
                                           "--once"},
                                          dir + "/indexer.out");
    int status = 0;
    waitpid(indexer, &status, 0);
    const double ours = Seconds(began);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "corvane-indexer failed; see %s/indexer.out\n", dir.c_str());
        return 1;
    }
    size_t left = 0;
    for (const auto& file : std::filesystem::directory_iterator(dir + "/home/fulltext"))
        if (file.path().extension() == ".dep") ++left;

    sqlite3* db = nullptr;
    const double fts5 = IndexWithFTS5(dir + "/fts5.sqlite", rows, words, &db);
    if (fts5 < 0) {
        std::fprintf(stderr, "FTS5 indexing failed: %s\n", db ? sqlite3_errmsg(db) : "");
        return 1;
    }
    const int differ = Differences(db, dir + "/home/TEXTS");
    sqlite3_close(db);
    std::printf("entries left in the queue: %zu; searches that differ from FTS5's: %d of %d\n", left, differ,
                kSearches);
    std::printf("indexing  ours (corvane-indexer --once) %8.2f s   FTS5 %8.2f s   ours takes %.2f times FTS5's time\n",
                ours, fts5, ours / fts5);
    return left == 0 && differ == 0 ? 0 : 1;
}
