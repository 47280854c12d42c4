// A set-up archive for the full-text requests through the real server and the real
// indexer, on either row store: NOTES and MEMOS (with a user filter field) beside the
// built-in documents, the access levels and users reset, the administrator logged on;
// corvane-client and corvane-indexer run against it as a user runs them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "builtin_documents_ini.h"
#include "foundation/byteorder.h"
#include "harness.h"
#include "msglib/client.h"
#include "platform/rowdb/rowdb.h"
#include "tests/platform/test_databases.h"
#include "tools/corvane-client/fulltext_requests.h"
#include "tools/corvane-client/search_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace e2e {

// NOTES (alDocNo 3) and MEMOS (alDocNo 4, whose rows a user sees by the filter map).
inline const std::string kFullTextTablesIni = std::string("[TABLES]\nNumTables=5\n") + kBuiltInDocumentsIni + R"(
[TABLE4]
Name="NOTES"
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

[TABLE5]
Name="MEMOS"
alDocNo=4
NumFields=4
Field1Name="TITLE"
Field1Type="String"
Field1Size=42
Field1MaxLen=40
Field2Name="CVN_FILTER_FIELD"
Field2Type="String"
Field2Size=22
Field2MaxLen=20
Field3Name="BLOB"
Field3Type="BLOB"
Field3Size=4
Field4Name="FTS"
Field4Type="BLOB"
Field4Size=4
)";

// Bytes of a row image of each document.
inline constexpr size_t kNotesRowSize = 42 + 4 + 4 + 4 + 4;
inline constexpr size_t kMemosRowSize = 42 + 22 + 4 + 4 + 4;

class FullTextHome {
public:
    FullTextHome() : login(dir), server(dir) {}

    // Starts the archive on the driver: true once it serves, set up, with the
    // administrator logged on. False when PostgreSQL is not configured for the tests (skip
    // says so) or the start failed (reported, skip empty).
    bool Start(TestDriver driver, std::string& skip)
    {
        if (driver == TestDriver::PostgreSQL) {
            database = std::make_unique<TestDatabase>(TestDriver::PostgreSQL);
            if (!database->Configured() || !database->Available()) {
                skip = database->SkipReason();
                return false;
            }
            server.Setting("ORACLEDBNAME", database->Database());
            // The test cluster's own account (the password is not asked for).
            server.Setting("ORACLEUSERNAME", "postgres");
        }
        std::filesystem::create_directories(server.Home());
        WriteFile(server.Home() + "/tables.ini", kFullTextTablesIni);
        if (!login.Start() || !server.Start(login.Port())) {
            ADD_FAILURE() << "the archive did not start: " << server.ErrorOutput();
            return false;
        }
        admin = ReadyNewHome(server.Port());
        if (admin == 0) ADD_FAILURE() << "the archive was not set up: " << server.ErrorOutput();
        return admin != 0;
    }

    std::unique_ptr<ZorbConnection> Connect(uint32_t logonId) { return ConnectAs(server.Port(), logonId); }

    struct Run {
        int exitCode = -1;
        std::string output;  // standard output
        std::string errors;  // standard error
    };

    // corvane-client as the logon id (the administrator's by default).
    Run Client(const std::vector<std::string>& arguments, uint32_t logonId = 0)
    {
        std::vector<std::string> argv{BinaryPath("corvane-client"), "--port", std::to_string(server.Port()),
                                      "--logon", std::to_string(logonId != 0 ? logonId : admin)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunTool(argv, "client");
    }

    // corvane-indexer on the server's ini file, once. It leaves no lock file behind.
    Run Indexer(const std::vector<std::string>& arguments = {"--once"})
    {
        std::vector<std::string> argv{BinaryPath("corvane-indexer"), "--ini", server.IniPath()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Run run = RunTool(argv, "indexer");
        for (const auto& file : std::filesystem::directory_iterator(server.Home() + "/fulltext"))
            EXPECT_FALSE(file.path().filename().string().ends_with(".lck")) << file.path() << " left behind";
        for (const char* document : {"NOTES", "MEMOS"})
            EXPECT_FALSE(std::filesystem::exists(server.Home() + "/" + document + ".lck")) << document;
        return run;
    }

    // Deposits a row with its full-text file through the client.
    void Deposit(const std::string& document, const std::string& tags, const std::string& text)
    {
        const std::string tagFile = dir.File("tags.txt");
        const std::string textFile = dir.File("text.txt");
        WriteFile(tagFile, document + "\n" + tags + "\n");
        WriteFile(textFile, text);
        const Run run = Client({"deposit", "--fts", textFile, tagFile});
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    }

    // The rows an ftsearch run of the client found, as the CSV lines it printed after the
    // header.
    std::vector<std::string> ClientFound(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{"ftsearch"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back("--csv");
        const Run run = Client(argv);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        std::vector<std::string> lines;
        size_t at = run.output.find('\n');
        while (at != std::string::npos && at + 1 < run.output.size()) {
            const size_t end = run.output.find('\n', at + 1);
            lines.push_back(run.output.substr(at + 1, end - at - 1));
            at = end;
        }
        return lines;
    }

    // A found row: its identifier and its TITLE (the first field of both documents).
    struct FoundRow {
        uint32_t rowId = 0;
        std::string title;
        bool operator==(const FoundRow&) const = default;
    };
    // The rows a full-text search (3063) of the administrator finds, through the requests
    // themselves.
    std::vector<FoundRow> Found(const std::string& document, const std::string& words)
    {
        std::vector<FoundRow> found;
        FullTextReply made;
        EXPECT_EQ(ClientCreateFTSSearch(*Connect(admin), document, words, made), 0);
        EXPECT_TRUE(made.Succeeded() && made.Value() > 0) << document << " " << words;
        if (!made.Succeeded() || made.Value() <= 0) return found;
        SearchReply rows;
        EXPECT_EQ(ClientGetSearchRows(*Connect(admin), made.Value(), 0, 1000, rows), 0);
        const size_t rowSize = document == "MEMOS" ? kMemosRowSize : kNotesRowSize;
        for (size_t at = 0; at + rowSize <= rows.rows.size(); at += rowSize) {
            const char* title = reinterpret_cast<const char*>(rows.rows.data() + at);
            found.push_back({GetU32LE(rows.rows.data() + at + rowSize - 4), std::string(title, strnlen(title, 42))});
        }
        SearchReply ended;
        EXPECT_EQ(ClientSearchRequest(*Connect(admin), 3003, made.Value(), ended), 0);
        return found;
    }
    static std::vector<std::string> Titles(const std::vector<FoundRow>& rows)
    {
        std::vector<std::string> titles;
        for (const FoundRow& row : rows) titles.push_back(row.title);
        return titles;
    }

    // A statement on the archive's row store (SQLite file or PostgreSQL schema).
    void Execute(const std::string& sql)
    {
        RowdbConnectionPtr db = RowdbCreateConnection();
        ASSERT_EQ(RowdbLogon(db.get(), "", "", database ? database->Database() : "", server.Home() + "/"),
                  ROWDB_SUCCESS);
        ASSERT_EQ(RowdbPrepare(db.get(), sql), ROWDB_SUCCESS) << RowdbLastError(db.get());
        ASSERT_EQ(RowdbExecute(db.get(), 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS) << RowdbLastError(db.get());
    }

    // The names of the queue's entry files.
    std::vector<std::string> QueuedEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(server.Home() + "/fulltext")) {
            const std::string name = entry.path().filename();
            if (name.ends_with(".dep") || name.ends_with(".adw")) names.push_back(name);
        }
        return names;
    }

    TempDir dir;
    LoginServer login;
    ArchiveServer server;
    std::unique_ptr<TestDatabase> database;
    uint32_t admin = 0;

private:
    Run RunTool(const std::vector<std::string>& argv, const std::string& name)
    {
        ProcessOptions options;
        const std::string run = std::to_string(++runs_);
        options.outputFile = dir.File(name + run + ".out");
        options.errorFile = dir.File(name + run + ".err");
        Run result;
        result.exitCode = RunProgram(argv, options, std::chrono::seconds(60));
        result.output = ReadFile(options.outputFile);
        result.errors = ReadFile(options.errorFile);
        return result;
    }

    int runs_ = 0;
};

}  // namespace e2e
