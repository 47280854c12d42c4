// The database hive through the real server and corvane-client, from an SQLite archive
// to an SQLite file, from PostgreSQL to PostgreSQL and from SQLite to PostgreSQL: the
// rows a search finds, the related rows of another document and the BLOBs (containers
// with their contents) arrive equal; rows and BLOBs leave the archive only once copied;
// the requests answer as the protocol says; and a server killed at random moments of a
// hive, then run again, leaves every row and BLOB in the archive, the hive or both, and
// none twice in the hive.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "docstore/document_list.h"
#include "harness.h"
#include "hive_home.h"
#include "msglib/client.h"
#include "platform/test_databases.h"
#include "rowstore/blobtable.h"
#include "rowstore/connection.h"
#include "tools/corvane-client/deposit_requests.h"
#include "tools/corvane-client/hive_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace {

struct Pairing {
    TestDriver source;
    TestDriver target;
};

// What a database holds of the archive's rows and BLOBs.
struct Contents {
    std::map<uint32_t, std::string> rows;  // by CVN_ROWID: document and values
    std::map<uint32_t, std::string> blobs; // by handle: record words and bytes
    std::map<uint32_t, int> rowCopies;     // how many rows carry each CVN_ROWID
};

// Reads the database through the row store of this process (the server is another).
std::optional<Contents> ReadContents(const std::string& database, const std::string& home)
{
    SetArchiveHomeDir(home);
    if (OracleInitHandles("postgres", "unused", database.c_str()) != 0) return std::nullopt;
    Contents contents;
    bool good = true;
    for (const char* document : {"INVOICES", "LETTERS"}) {
        const bool invoices = std::string(document) == "INVOICES";
        const std::string sql = std::string("SELECT CVN_ROWID, ") + (invoices ? "NUMBER, CUSTOMER" : "0, SUBJECT") +
                                ", BLOB FROM QQQ_" + document;
        uint32_t rowId = 0, blob = 0;
        int32_t number = 0;
        char text[64] = {};
        int16_t indicators[4] = {};
        if (PrepareOn(sql, kOracleMainConnection) != ROWDB_SUCCESS ||
            DefineOn(1, &rowId, 4, SQLT_UIN, &indicators[0], nullptr, kOracleMainConnection) != ROWDB_SUCCESS ||
            DefineOn(2, &number, 4, SQLT_INT, &indicators[1], nullptr, kOracleMainConnection) != ROWDB_SUCCESS ||
            DefineOn(3, text, sizeof text, SQLT_STR, &indicators[2], nullptr, kOracleMainConnection) != ROWDB_SUCCESS ||
            DefineOn(4, &blob, 4, SQLT_UIN, &indicators[3], nullptr, kOracleMainConnection) != ROWDB_SUCCESS) {
            good = false;
            break;
        }
        int status = ExecuteOn(0, ROWDB_DEFAULT, kOracleMainConnection);
        while (status == ROWDB_SUCCESS) {
            std::fill(std::begin(text), std::end(text), 0);
            blob = 0;
            if ((status = FetchOn(kOracleMainConnection)) != ROWDB_SUCCESS) break;
            contents.rows[rowId] =
                std::string(document) + "|" + std::to_string(number) + "|" + text + "|" + std::to_string(blob);
            ++contents.rowCopies[rowId];
        }
        good = good && status == ROWDB_NO_DATA;
    }
    std::vector<BLOBRowInfo> blobs;
    good = good && ListBLOBRows(kOracleMainConnection, 1, UINT32_MAX, &blobs, "test") == 0;
    for (const BLOBRowInfo& info : blobs) {
        BLOBEntry entry;
        BLOBBytes stored;
        if (OpenBLOBRow(info.entry.handle, &entry, &stored) != 0) {
            good = false;
            continue;
        }
        std::string bytes(stored.length, '\0');
        for (uint64_t offset = 0; offset < stored.length;) {
            const int64_t got = ReadBLOBBytes(stored, offset, reinterpret_cast<uint8_t*>(bytes.data()) + offset,
                                              bytes.size() - offset);
            if (got <= 0) {
                good = false;
                break;
            }
            offset += static_cast<uint64_t>(got);
        }
        uint8_t record[kBLOBEntrySize];
        EncodeBLOBEntry(entry, record);
        contents.blobs[entry.handle] = std::string(reinterpret_cast<const char*>(record), sizeof record) + bytes;
    }
    OracleFreeHandles();
    if (!good) return std::nullopt;
    return contents;
}

class DatabaseHive : public ::testing::TestWithParam<Pairing> {
protected:
    DatabaseHive() : login(dir), server(dir) {}

    void SetUp() override
    {
        if (GetParam().source == TestDriver::PostgreSQL) {
            sourceDatabase = std::make_unique<TestDatabase>(TestDriver::PostgreSQL);
            SKIP_WITHOUT_DATABASE(*sourceDatabase);
            server.Setting("ORACLEDBNAME", sourceDatabase->Database());
            server.Setting("ORACLEUSERNAME", "postgres");
        }
        if (GetParam().target == TestDriver::PostgreSQL) {
            targetDatabase = std::make_unique<TestDatabase>(TestDriver::PostgreSQL);
            SKIP_WITHOUT_DATABASE(*targetDatabase);
            target = targetDatabase->Database();
        } else {
            target = dir.File("hive.sqlite");
        }
        std::filesystem::create_directories(server.Home());
        e2e::WriteFile(server.Home() + "/tables.ini", e2e::kHiveTablesIni);
        ASSERT_TRUE(login.Start());
        ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
        admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
        ASSERT_NE(admin, 0u);
        ZorbMsgHeader reply{};
        ASSERT_EQ(ClientResetAccessLevelsAndUsers(*Connect(admin), reply), 0);
        ASSERT_EQ(ClientLogoff(*Connect(admin), admin, reply), 0);
        LogOn();
    }

    void LogOn()
    {
        admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
        ASSERT_NE(admin, 0u);
    }

    std::unique_ptr<ZorbConnection> Connect(uint32_t logonId) { return e2e::ConnectAs(server.Port(), logonId); }

    std::string SourceDatabase() const { return sourceDatabase ? sourceDatabase->Database() : ""; }
    std::string Home() const { return server.Home() + "/"; }

    void Deposit(int group) { e2e::DepositHiveGroup(server.Port(), admin, group); }

    // corvane-client dbhive for the invoices of a group (the password on its input).
    std::vector<std::string> HiveArguments(int group, bool related, bool move)
    {
        std::vector<std::string> argv = {e2e::BinaryPath("corvane-client"), "--port", std::to_string(server.Port()),
                                         "--logon", std::to_string(admin), "dbhive", "INVOICES",
                                         "NUMBER=" + std::to_string(group * 10), "--to", target, "--user", "postgres"};
        if (related) argv.push_back("--related");
        if (move) argv.push_back("--move");
        return argv;
    }
    int RunHive(int group, bool related, bool move, std::string& output)
    {
        e2e::ProcessOptions options;
        options.outputFile = dir.File("client.out");
        options.inputText = "unused\n";
        const int status = e2e::RunProgram(HiveArguments(group, related, move), options);
        output = e2e::ReadFile(options.outputFile);
        return status;
    }
    int RunClient(const std::vector<std::string>& arguments, std::string& output)
    {
        return e2e::RunClient(server.Port(), admin, arguments, dir.File("client.out"), output);
    }

    // The requests of dbhive --related --move for a group's invoices, made here; true
    // when the hive completed.
    bool MoveGroup(uint32_t logonId, int group, const HiveProgress& progress = {})
    {
        const HiveTarget hiveTarget{target, "postgres", "unused"};
        const std::string number = e2e::Words({0, 0, group * 10, -1});  // NUMBER = group * 10
        HiveReply searched, related, moved, unlocked;
        // A request to a server that is gone fails like one it dropped.
        auto ask = [&](auto&& request) {
            std::unique_ptr<ZorbConnection> connection = Connect(logonId);
            return connection && request(*connection) == 0;
        };
        if (!ask([&](ZorbConnection& c) {
                return ClientCreateHiveSearch(c, "INVOICES", {number.begin(), number.end()}, searched);
            }) ||
            !searched.Succeeded() || searched.Value() < 0)
            return false;
        // No candidates: the rows moved before (a kill came after their delete).
        if (searched.Value() == 0) return true;
        const bool done = ask([&](ZorbConnection& c) { return ClientHiveRelated(c, "INVOICES", related); }) &&
                          related.ended && related.end == 0 &&
                          ask([&](ZorbConnection& c) { return ClientHiveToDB(c, 2, hiveTarget, moved, progress); }) &&
                          moved.ended && moved.Succeeded();
        return ask([&](ZorbConnection& c) { return ClientRemoveHiveLock(c, unlocked); }) && done;
    }

    // The BLOB files the embedded store keeps beside the archive's database.
    int BLOBFiles() const
    {
        int files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(server.Home()))
            if (entry.is_regular_file() && entry.path().parent_path().string().find("-blobs") != std::string::npos)
                ++files;
        return files;
    }

    Contents Source()
    {
        std::optional<Contents> contents = ReadContents(SourceDatabase(), Home());
        EXPECT_TRUE(contents.has_value());
        return contents.value_or(Contents{});
    }
    Contents Target()
    {
        if (GetParam().target == TestDriver::SQLite && !std::filesystem::exists(target)) return {};
        std::optional<Contents> contents = ReadContents(target, Home());
        EXPECT_TRUE(contents.has_value());
        return contents.value_or(Contents{});
    }

    // Every row and BLOB of the original archive is in the archive or the hive, equal to
    // what it was, and none is twice in the hive.
    void ExpectNothingLostOrDoubled(const Contents& original, const std::string& when)
    {
        const Contents source = Source();
        const Contents hive = Target();
        for (const auto& [rowId, values] : original.rows) {
            const bool here = source.rows.count(rowId) > 0, there = hive.rows.count(rowId) > 0;
            EXPECT_TRUE(here || there) << when << ": row " << rowId << " " << values << " is lost";
            EXPECT_EQ(here ? source.rows.at(rowId) : values, values) << when;
            EXPECT_EQ(there ? hive.rows.at(rowId) : values, values) << when;
        }
        for (const auto& [rowId, copies] : hive.rowCopies) EXPECT_EQ(copies, 1) << when << ": row " << rowId;
        for (const auto& [handle, bytes] : original.blobs) {
            const bool here = source.blobs.count(handle) > 0, there = hive.blobs.count(handle) > 0;
            EXPECT_TRUE(here || there) << when << ": BLOB " << handle << " is lost";
            EXPECT_EQ(here ? source.blobs.at(handle) : bytes, bytes) << when;
            EXPECT_EQ(there ? hive.blobs.at(handle) : bytes, bytes) << when;
        }
    }

    // The rows of a group and the BLOBs they name.
    static std::vector<uint32_t> GroupRows(const Contents& contents, int group, bool letters)
    {
        std::vector<uint32_t> rows;
        const std::string number = "|" + std::to_string(group * 10) + "|";
        const std::string subject = "|About " + std::to_string(group * 10) + "|";
        for (const auto& [rowId, values] : contents.rows)
            if (values.find(number) != std::string::npos || (letters && values.find(subject) != std::string::npos))
                rows.push_back(rowId);
        return rows;
    }

    e2e::TempDir dir;
    e2e::LoginServer login;
    e2e::ArchiveServer server;
    std::unique_ptr<TestDatabase> sourceDatabase, targetDatabase;
    std::string target;
    uint32_t admin = 0;
};

TEST_P(DatabaseHive, RowsRelatedRowsAndContainersArriveEqualAndLeaveOnlyOnceCopied)
{
    Deposit(1);
    Deposit(2);
    const Contents original = Source();
    ASSERT_EQ(original.rows.size(), 8u);
    ASSERT_EQ(original.blobs.size(), 8u);  // per group: a container, its two BLOBs, one page

    // A copy leaves the archive as it was; the hive holds the group's invoices and BLOBs.
    std::string output;
    ASSERT_EQ(RunHive(1, false, false, output), 0) << output << server.ErrorOutput();
    EXPECT_NE(output.find("hive-search: 3 candidate rows in INVOICES"), std::string::npos) << output;
    EXPECT_NE(output.find("hive-blobs: Got 4 BLOBs taking up 0MB"), std::string::npos) << output;
    EXPECT_NE(output.find("  About to transfer tag data from INVOICES\n  Done transfer of tag data from INVOICES\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("  *** HIVE COMPLETE ***\nhive-todb: completed"), std::string::npos) << output;
    EXPECT_EQ(Source().rows, original.rows);
    Contents hive = Target();
    EXPECT_EQ(GroupRows(hive, 1, true), GroupRows(original, 1, false));
    EXPECT_EQ(hive.blobs.size(), 4u);
    ExpectNothingLostOrDoubled(original, "after the copy");
    const bool embedded = GetParam().source == TestDriver::SQLite;
    EXPECT_EQ(BLOBFiles(), embedded ? 1 : 0) << "group 1's page is in a file of its own";

    // A move with related rows takes the letter too and leaves group 2 alone; the copy
    // made before is not made twice.
    ASSERT_EQ(RunHive(1, true, true, output), 0) << output << server.ErrorOutput();
    EXPECT_NE(output.find("  Total related documents found is 1"), std::string::npos) << output;
    EXPECT_NE(output.find("  About to delete hived BLOBs from source archive\n  *** HIVE COMPLETE ***"),
              std::string::npos)
        << output;
    const Contents source = Source();
    hive = Target();
    EXPECT_TRUE(GroupRows(source, 1, true).empty());
    EXPECT_EQ(GroupRows(hive, 1, true), GroupRows(original, 1, true));
    EXPECT_EQ(GroupRows(source, 2, true), GroupRows(original, 2, true));
    EXPECT_EQ(source.blobs.size(), 4u);
    EXPECT_EQ(hive.blobs.size(), 4u);
    ExpectNothingLostOrDoubled(original, "after the move");
    EXPECT_EQ(BLOBFiles(), 0) << "the page's file left with its row";
    // The lock went with the command: another hive may begin.
    EXPECT_FALSE(std::filesystem::exists(Home() + "archhive.lck"));
}

TEST_P(DatabaseHive, AServerKilledAtRandomMomentsOfAHiveAndRunAgainLosesAndDoublesNothing)
{
    // Twenty kills on the embedded pairing, and two stops, which end a hive between its
    // batches; a few kills where PostgreSQL is on either side.
    const bool embedded = GetParam().source == TestDriver::SQLite && GetParam().target == TestDriver::SQLite;
    const int kills = embedded ? 20 : 3;
    const int stops = embedded ? 2 : 0;
    for (int group = 0; group <= kills + stops; ++group) Deposit(group);
    const Contents original = Source();

    // The first group moves unhindered: how long a hive takes bounds the moments to kill.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(MoveGroup(admin, 0));
    const auto whole = std::chrono::steady_clock::now() - started;
    std::mt19937 random(31);
    std::uniform_int_distribution<long long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());

    for (int group = 1; group <= kills + stops; ++group) {
        const bool stop = group > kills;
        const std::string when = (stop ? "stop, group " : "kill, group ") + std::to_string(group);
        int exitCode = 0;
        if (stop) {
            // Stopped as the transfer begins: it ends before its next batch.
            bool told = false;
            const pid_t pid = server.Pid();
            EXPECT_FALSE(MoveGroup(admin, group, [&](const std::string& text) {
                if (!told) kill(pid, SIGTERM);
                told = told || text == "The server is stopping: run the hive again to finish it";
            })) << when;
            EXPECT_TRUE(told) << when;
            exitCode = server.WaitForExit().value_or(-1);
        } else {
            std::thread hive([this, group, logonId = admin] { MoveGroup(logonId, group); });
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            server.Stop(SIGKILL);
            hive.join();
        }
        EXPECT_EQ(exitCode, 0) << when << "\n" << server.ErrorOutput();
        ExpectNothingLostOrDoubled(original, when);
        ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
        LogOn();
        // The hive's lock may still be there: its administrator removes it.
        HiveReply unlocked;
        ASSERT_EQ(ClientRemoveHiveLock(*Connect(admin), unlocked), 0);
        ASSERT_TRUE(MoveGroup(admin, group)) << when << "\n" << server.ErrorOutput();
        ExpectNothingLostOrDoubled(original, when + ", run again");
        EXPECT_TRUE(GroupRows(Source(), group, true).empty()) << when;
        EXPECT_EQ(GroupRows(Target(), group, true), GroupRows(original, group, true)) << when;
        if (HasFailure()) break;
    }
    const Contents source = Source(), hive = Target();
    EXPECT_TRUE(source.rows.empty());
    EXPECT_EQ(hive.rows, original.rows);
    EXPECT_EQ(hive.blobs, original.blobs);
    // Every BLOB has left: the rows and their BLOBs leave in one transaction.
    EXPECT_TRUE(source.blobs.empty());
}

INSTANTIATE_TEST_SUITE_P(Pairings, DatabaseHive,
                         ::testing::Values(Pairing{TestDriver::SQLite, TestDriver::SQLite},
                                           Pairing{TestDriver::PostgreSQL, TestDriver::PostgreSQL},
                                           Pairing{TestDriver::SQLite, TestDriver::PostgreSQL}),
                         [](const auto& info) {
                             return TestDriverName(info.param.source) + "To" + TestDriverName(info.param.target);
                         });

}  // namespace
