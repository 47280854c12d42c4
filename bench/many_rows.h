// An archive of many rows for the timed tools that drive the server binary: a fresh home
// with the built-in documents and ITEMS, made by the server at its first start, then n
// rows put straight into its SQLite file in one transaction, as the server would have
// written them (every column, CVN_ROWID drawn from the archive's sequence, which is then
// moved past them), and the server started again on it. Filling a million rows this way
// takes seconds where a million deposits would take minutes.
//
// ITEMS row i (from 0): NUMBER i (an indexed field), CUSTOMER a tree name and a number ("oak 17": the
// trees repeat every 20 rows, the numbers every 5,000), MADE a day from 2020 on, AMOUNT i
// cents, NOTE a sentence, BLOB 0, CVN_ROWID i + 1.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/archive_session.h"
#include "bench/loopback_servers.h"
#include "msglib/client.h"
#include "tests/e2e/builtin_documents_ini.h"
#include "tools/corvane-client/session_requests.h"

namespace many_rows {

using archive_session::kUsers;
using archive_session::SetUpSession;

inline const std::string kTablesIni = std::string("[TABLES]\nNumTables=4\n") + kBuiltInDocumentsIni + R"(
[TABLE4]
Name="ITEMS"
alDocNo=3
NumFields=6
Field1Name="NUMBER"
Field1Type="Int32"
Field1Size=4
Field1Indexed=1
Field2Name="CUSTOMER"
Field2Type="String"
Field2Size=42
Field2MaxLen=40
Field3Name="MADE"
Field3Type="Date"
Field3Size=4
Field4Name="AMOUNT"
Field4Type="Currency"
Field4Size=4
Field5Name="NOTE"
Field5Type="String"
Field5Size=122
Field5MaxLen=120
Field6Name="BLOB"
Field6Type="BLOB"
Field6Size=4
)";

inline constexpr const char* kTrees[] = {"oak",   "ash",  "elm",   "birch", "beech", "alder", "rowan",
                                         "hazel", "yew",  "holly", "lime",  "larch", "pine",  "fir",
                                         "maple", "plum", "pear",  "apple", "willow", "poplar"};
inline constexpr int kTreeCount = 20;

inline std::string Customer(int64_t i)
{
    return std::string(kTrees[i % kTreeCount]) + " " + std::to_string(i % 5000);
}

// The SELECT a condition search of ITEMS runs, for the sqlite3 shell: every column of the
// rows matching where, in row identifier order.
inline std::string ItemsSelect(const std::string& where)
{
    return "SELECT CVN_ROWID, NUMBER, CUSTOMER, MADE, AMOUNT, NOTE, BLOB FROM QQQ_ITEMS" +
           (where.empty() ? std::string() : " WHERE " + where) + " ORDER BY CVN_ROWID";
}


// Puts rows 0..rows-1 into QQQ_ITEMS in one transaction and moves the row identifier
// sequence past them. False (printed) when it fails.
inline bool FillItems(const std::string& database, int64_t rows)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) return false;
    sqlite3_stmt* insert = nullptr;
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db,
                                 "INSERT INTO QQQ_ITEMS(NUMBER, CUSTOMER, MADE, AMOUNT, NOTE, BLOB, CVN_ROWID) "
                                 "VALUES(?1, ?2, ?3, ?4, ?5, 0, ?6)",
                                 -1, &insert, nullptr) == SQLITE_OK;
    for (int64_t i = 0; ok && i < rows; ++i) {
        const std::string customer = Customer(i);
        char note[121];
        std::snprintf(note, sizeof note, "Item %lld of the order, as the clerk wrote it down", static_cast<long long>(i));
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_text(insert, 2, customer.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, 1577836800 + (i % 2000) * 86400);
        sqlite3_bind_int64(insert, 4, i);
        sqlite3_bind_text(insert, 5, note, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 6, i + 1);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const std::string sequence =
        "UPDATE rowdb_sequences SET value = " + std::to_string(rows) + " WHERE name = 'ARCHIVE_ROWID'";
    ok = ok && sqlite3_exec(db, sequence.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) std::fprintf(stderr, "filling %s: %s\n", database.c_str(), sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok;
}

// The arguments of the tools over many rows: [--rounds R] and row counts. False (the usage
// printed) for anything else.
inline bool ReadRoundsAndSizes(int argc, char** argv, int& rounds, std::vector<int64_t>& sizes, const char* usage)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::atoll(argv[i]) > 0) {
            sizes.push_back(std::atoll(argv[i]));
        } else {
            std::fprintf(stderr, "usage: %s\n", usage);
            return false;
        }
    }
    return true;
}

// The archive server on a home holding `rows` ITEMS rows, with the administrator's session,
// its servers on the ports (the server that makes the home first too).
class Archive {
public:
    Archive(const std::string& binaries, const std::string& dir, int64_t rows, const loopback::Ports& ports,
            const std::string& settings)
        : dir_(dir)
    {
        setup_.users = kUsers;
        setup_.settings = settings;
        setup_.homeFiles["tables.ini"] = kTablesIni;
        setup_.ports = ports;
        {
            loopback::ArchiveServer first(binaries, dir, setup_);
            if (first.Port() == 0 || SetUpSession(first.Port()) == 0) return;
        }
        if (!FillItems(Database(), rows)) return;
        server_ = std::make_unique<loopback::ArchiveServer>(binaries, dir, setup_);
        if (server_->Port() != 0) logonId_ = SetUpSession(server_->Port());
    }
    // 0 when it did not start.
    uint32_t LogonId() const { return logonId_; }
    uint16_t Port() const { return server_ ? server_->Port() : 0; }
    pid_t Pid() const { return server_ ? server_->Pid() : -1; }
    std::string Database() const { return dir_ + "/home/corvane.sqlite"; }

private:
    std::string dir_;
    loopback::ArchiveSetup setup_;
    std::unique_ptr<loopback::ArchiveServer> server_;
    uint32_t logonId_ = 0;
};

}  // namespace many_rows
