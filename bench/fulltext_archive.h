// What the full-text benchmarks that drive the archive server share: the document TEXTS
// (a title, a number, an image BLOB and a full-text BLOB) beside the built-in documents,
// the server's set-up for it, and SQLite statements run with SQLite's own calls.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/archive_session.h"
#include "bench/loopback_servers.h"
#include "tests/e2e/builtin_documents_ini.h"

namespace fulltext_archive {

inline const std::string kTablesIni = std::string("[TABLES]\nNumTables=4\n") + kBuiltInDocumentsIni + R"(
[TABLE4]
Name="TEXTS"
alDocNo=3
NumFields=4
Field1Name="TITLE"
Field1Type="String"
Field1Size=42
Field1MaxLen=40
Field2Name="NUMBER"
Field2Type="Int32"
Field2Size=4
Field3Name="BLOB"
Field3Type="BLOB"
Field3Size=4
Field4Name="FTS"
Field4Type="BLOB"
Field4Size=4
)";
inline constexpr size_t kTitleSize = 42;
inline constexpr size_t kRowSize = kTitleSize + 4 + 4 + 4 + 4;

inline std::string Title(long long row) { return "Text number " + std::to_string(row); }

// The archive server's set-up: the administrator's users, TEXTS, more [SETTINGS] lines,
// the servers' ports.
inline loopback::ArchiveSetup Setup(const std::string& settings, const loopback::Ports& ports)
{
    loopback::ArchiveSetup setup;
    setup.users = archive_session::kUsers;
    setup.settings = settings;
    setup.homeFiles["tables.ini"] = kTablesIni;
    setup.ports = ports;
    return setup;
}

// The login server and the archive server on a data set's directory (its home below it),
// until destroyed.
class Server {
public:
    Server(const std::string& binaries, const std::string& dir, const std::string& settings,
           const loopback::Ports& ports)
        : server_(binaries, dir, Setup(settings, ports))
    {
    }
    uint16_t Port() const { return server_.Port(); }
    pid_t Pid() const { return server_.Pid(); }

private:
    loopback::ArchiveServer server_;
};

// A data set kept in dir under the build tree: unless a run before left it whole (marked
// by the file "complete"), dir is made anew: a new home set up through the archive server
// (on the ports; its tables made, the administrator's access set up), then fill(dir),
// then the mark. False (said why) when it fails.
template <typename Fill>
bool MakeDataSetOnce(const std::string& binaries, const std::string& dir, const std::string& settings,
                     const loopback::Ports& ports, Fill fill)
{
    const std::string complete = dir + "/complete";
    if (std::filesystem::exists(complete)) return true;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::printf("making the data set in %s (once)\n", dir.c_str());
    std::fflush(stdout);
    {
        Server server(binaries, dir, settings, ports);
        if (server.Port() == 0 || archive_session::SetUpSession(server.Port()) == 0) {
            std::fprintf(stderr, "the archive server did not start; see %s/server.out\n", dir.c_str());
            return false;
        }
    }
    if (!fill(dir)) return false;
    std::ofstream(complete) << "made\n";
    return true;
}

// Runs a statement without values; false (said why) when it fails.
inline bool Exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
    std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
    sqlite3_free(error);
    return false;
}

}  // namespace fulltext_archive
