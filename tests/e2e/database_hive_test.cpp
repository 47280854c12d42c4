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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "docstore/document_list.h"
#include "harness.h"
#include "hive_home.h"
#include "msglib/client.h"
#include "platform/test_databases.h"
#include "rowstore/blobtable.h"
#include "rowstore/connection.h"
#include "rowstore/rows.h"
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
    RegisterRowStoreHooks();
    Contents contents;
    bool good = true;
    // Each document's number (0 without one), text and the BLOBs its fields name.
    static constexpr struct {
        const char* document;
        const char* columns;
    } kColumns[] = {{"INVOICES", "NUMBER, CUSTOMER, BLOB, FTS"},
                    {"LETTERS", "0, SUBJECT, BLOB, 0"},
                    {"NOTES", "0, SUBJECT, ATTACH, 0"}};
    for (const auto& [document, columns] : kColumns) {
        const std::string sql = std::string("SELECT CVN_ROWID, ") + columns + " FROM QQQ_" + document;
        uint32_t rowId = 0, blob = 0, text = 0;
        int32_t number = 0;
        char words[64] = {};
        int16_t indicators[5] = {};
        if (PrepareOn(sql, kRowStoreMainConnection) != ROWDB_SUCCESS ||
            DefineOn(1, &rowId, 4, SQLT_UIN, &indicators[0], nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS ||
            DefineOn(2, &number, 4, SQLT_INT, &indicators[1], nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS ||
            DefineOn(3, words, sizeof words, SQLT_STR, &indicators[2], nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS ||
            DefineOn(4, &blob, 4, SQLT_UIN, &indicators[3], nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS ||
            DefineOn(5, &text, 4, SQLT_UIN, &indicators[4], nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS) {
            good = false;
            break;
        }
        int status = ExecuteOn(0, ROWDB_DEFAULT, kRowStoreMainConnection);
        while (status == ROWDB_SUCCESS) {
            std::fill(std::begin(words), std::end(words), 0);
            blob = text = 0;
            if ((status = FetchOn(kRowStoreMainConnection)) != ROWDB_SUCCESS) break;
            contents.rows[rowId] = std::string(document) + "|" + std::to_string(number) + "|" + words + "|" +
                                   std::to_string(blob) + "|" + std::to_string(text);
            ++contents.rowCopies[rowId];
        }
        good = good && status == ROWDB_NO_DATA;
    }
    std::vector<BLOBRowInfo> blobs;
    good = good && ListBLOBRows(kRowStoreMainConnection, 1, UINT32_MAX, &blobs, "test") == 0;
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

// The write lock of an SQLite hive database, held by this process while it lives: the
// server's writes to it wait (its busy time-out is far longer than any hold here).
class TargetWriteHold {
public:
    explicit TargetWriteHold(const std::string& path)
    {
        held_ = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~TargetWriteHold() { sqlite3_close_v2(db_); }
    TargetWriteHold(const TargetWriteHold&) = delete;
    TargetWriteHold& operator=(const TargetWriteHold&) = delete;
    bool Held() const { return held_; }

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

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

    // corvane-client dbhive for the invoices of a group (the password on its input), here
    // or through another archive's server.
    int RunHive(int group, bool related, bool move, std::string& output)
    {
        return RunHiveOn(server.Port(), admin, group, related, move, output);
    }
    int RunHiveOn(uint16_t port, uint32_t logonId, int group, bool related, bool move, std::string& output)
    {
        std::vector<std::string> argv = {e2e::BinaryPath("corvane-client"), "--port", std::to_string(port),
                                         "--logon", std::to_string(logonId), "dbhive", "INVOICES",
                                         "NUMBER=" + std::to_string(group * 10), "--to", target, "--user", "postgres"};
        if (related) argv.push_back("--related");
        if (move) argv.push_back("--move");
        e2e::ProcessOptions options;
        options.outputFile = dir.File("client" + std::to_string(++clientRuns) + ".out");
        options.inputText = "unused\n";
        const int status = e2e::RunProgram(argv, options);
        output = e2e::ReadFile(options.outputFile);
        return status;
    }
    int RunClient(const std::vector<std::string>& arguments, std::string& output)
    {
        return e2e::RunClient(server.Port(), admin, arguments, dir.File("client" + std::to_string(++clientRuns) + ".out"),
                              output);
    }

    // The requests of dbhive --related --move for a group's invoices, made here; true
    // when the hive completed. begun is called once the transfer has gone ahead.
    bool MoveGroup(uint32_t logonId, int group, const HiveProgress& progress = {},
                   const std::function<void()>& begun = {})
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
                          ask([&](ZorbConnection& c) { return ClientHiveToDB(c, 2, hiveTarget, moved, progress, begun); }) &&
                          moved.ended && moved.Succeeded();
        return ask([&](ZorbConnection& c) { return ClientRemoveHiveLock(c, unlocked); }) && done;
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

    // The rows of a group (its invoices, and with letters its letter).
    static std::vector<uint32_t> GroupRows(const Contents& contents, int group, bool letters)
    {
        std::vector<uint32_t> rows;
        const std::string number = "INVOICES|" + std::to_string(group * 10) + "|";
        const std::string subject = "LETTERS|0|About " + std::to_string(group * 10) + "|";
        for (const auto& [rowId, values] : contents.rows)
            if (values.starts_with(number) || (letters && values.starts_with(subject))) rows.push_back(rowId);
        return rows;
    }
    // A field of a row as ReadContents writes it: 0 the document, 1 the number, 2 the
    // text, 3 the BLOB, 4 the full-text BLOB.
    static std::string Field(const std::string& values, int field)
    {
        size_t at = 0;
        for (int f = 0; f < field; ++f) at = values.find('|', at) + 1;
        return values.substr(at, values.find('|', at) - at);
    }

    e2e::TempDir dir;
    e2e::LoginServer login;
    e2e::ArchiveServer server;
    std::unique_ptr<TestDatabase> sourceDatabase, targetDatabase;
    std::string target;
    uint32_t admin = 0;
    int clientRuns = 0;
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
    EXPECT_EQ(e2e::EmbeddedBLOBFiles(server.Home()), embedded ? 1 : 0) << "group 1's page is in a file of its own";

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
    EXPECT_EQ(e2e::EmbeddedBLOBFiles(server.Home()), 0) << "the page's file left with its row";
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
            // Stopped once the transfer has begun: it ends before its next batch. The hive's
            // first write waits for the test's hold on the hive database, which is let go
            // only once the server took the stop, so the stop lands inside the transfer
            // however fast the machine.
            std::optional<TargetWriteHold> hold(std::in_place, target);
            ASSERT_TRUE(hold->Held()) << when;
            bool told = false;
            EXPECT_FALSE(MoveGroup(
                admin, group,
                [&](const std::string& text) {
                    told = told || text == "The server is stopping: run the hive again to finish it";
                },
                [&] {
                    kill(server.Pid(), SIGTERM);
                    EXPECT_TRUE(e2e::WaitFor([&] { return !e2e::PortAccepts(server.Port()); })) << when;
                    hold.reset();
                }))
                << when;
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

TEST_P(DatabaseHive, EveryBLOBARowNamesTravelsWithItAndACopyIsDeletedLaterAsItWasCopied)
{
    Deposit(1);
    // An invoice with a page and a full-text file, and a note of a document that takes no
    // part in hives naming the same page.
    ClientUniversalDeposit invoice;
    invoice.blobType = 3;
    invoice.blobs = {"the page of seventy"};
    invoice.fullText = "the words of seventy";
    invoice.tags = "INVOICES\nNUMBER:70\nCUSTOMER:Seventy\n";
    ClientArchiveReply answer;
    ASSERT_EQ(ClientUniversalAddDocument(*Connect(admin), invoice, 0x5eed, answer), 0);
    ASSERT_EQ(answer.reply.MessageID, ZorbReplySuccess);
    const std::vector<uint32_t> seventy = GroupRows(Source(), 7, false);
    ASSERT_EQ(seventy.size(), 1u);
    const std::string values = Source().rows.at(seventy[0]);
    const std::string page = Field(values, 3), text = Field(values, 4);
    ASSERT_NE(text, "0");
    ASSERT_EQ(ClientAddDocument(*Connect(admin), "", "NOTES\nSUBJECT:See seventy\nATTACH:" + page + "\n", 0, answer), 0);
    ASSERT_EQ(answer.reply.MessageID, ZorbReplySuccess);
    const Contents original = Source();

    std::string output;
    const std::string nothing = "  About to delete hived tags from source archive\n"
                                "  Nothing to delete: no copy of the hive's candidates is recorded (hive-search and "
                                "hive-clear forget it). Run hive-todb copy, or move, first\n"
                                "hive-todb: failed\n";
    // A delete with no copy before it says what to run.
    EXPECT_EQ(RunClient({"hive-todb", "delete"}, output), 1);
    EXPECT_EQ(output, nothing);
    ASSERT_EQ(RunClient({"hive-search", "INVOICES", "NUMBER=70"}, output), 0) << output;
    ASSERT_EQ(RunClient({"hive-todb", "copy", target, "postgres", "unused"}, output), 0) << output;
    EXPECT_NE(output.find("hive-todb: completed"), std::string::npos) << output;
    EXPECT_EQ(Source().rows, original.rows) << "a copy leaves the archive as it was";
    // The delete, a request of its own, deletes what the copy copied, and only once.
    ASSERT_EQ(RunClient({"hive-todb", "delete"}, output), 0) << output << server.ErrorOutput();
    EXPECT_NE(output.find("  *** HIVE COMPLETE ***\nhive-todb: completed"), std::string::npos) << output;
    EXPECT_EQ(RunClient({"hive-todb", "delete"}, output), 1);
    EXPECT_EQ(output, nothing);
    ASSERT_EQ(RunClient({"hive-unlock"}, output), 0) << output;

    // The row left with its page and its full-text file; the page stays for the note.
    const Contents source = Source(), hive = Target();
    EXPECT_FALSE(source.rows.count(seventy[0]));
    EXPECT_EQ(hive.rows.at(seventy[0]), values);
    for (const std::string& handle : {page, text})
        EXPECT_EQ(hive.blobs.at(std::stoul(handle)), original.blobs.at(std::stoul(handle))) << handle;
    EXPECT_TRUE(source.blobs.count(std::stoul(page)));
    EXPECT_FALSE(source.blobs.count(std::stoul(text)));
    EXPECT_EQ(GroupRows(source, 1, true), GroupRows(original, 1, true));
    ExpectNothingLostOrDoubled(original, "after the delete");
}

// Two archives sharing one hive database: the embedded pairing is enough, the transfer's
// statements being the same on every pairing (the row store's tests run them on each).
class DatabaseHiveShared : public DatabaseHive {};

TEST_P(DatabaseHiveShared, TwoArchivesSharingOneHiveNeverPairARowWithTheOthersBLOB)
{
    // This archive moves its first group into the hive.
    Deposit(1);
    std::string output;
    ASSERT_EQ(RunHive(1, true, true, output), 0) << output << server.ErrorOutput();
    const Contents hiveBefore = Target();
    ASSERT_EQ(hiveBefore.blobs.size(), 4u);

    // Another archive with BLOB handles of its own, the same numbers, other bytes; its
    // rows have other identifiers, as notes took the first ones.
    e2e::TempDir otherDir;
    e2e::ArchiveServer other(otherDir);
    std::filesystem::create_directories(other.Home());
    e2e::WriteFile(other.Home() + "/tables.ini", e2e::kHiveTablesIni);
    ASSERT_TRUE(other.Start(login.Port())) << other.ErrorOutput();
    const uint32_t otherAdmin = e2e::ReadyNewHome(other.Port());
    ASSERT_NE(otherAdmin, 0u);
    ClientArchiveReply answer;
    for (int note = 0; note < 10; ++note)
        ASSERT_EQ(ClientAddDocument(*e2e::ConnectAs(other.Port(), otherAdmin), "", "NOTES\nSUBJECT:Note\n", 0, answer), 0);
    e2e::DepositHiveGroup(other.Port(), otherAdmin, 2);
    const std::optional<Contents> otherOriginal = ReadContents("", other.Home() + "/");
    ASSERT_TRUE(otherOriginal);
    ASSERT_EQ(GroupRows(*otherOriginal, 2, true).size(), 4u);

    // Its move finds the hive's BLOBs under its handles: its rows and BLOBs stay, the
    // client and the log say why, and the hive is as it was.
    ASSERT_EQ(RunHiveOn(other.Port(), otherAdmin, 2, true, true, output), 0) << output << other.ErrorOutput();
    EXPECT_NE(output.find("BLOB handles of this hive (or inside them): those BLOBs and the rows that name them stay in "
                          "the archive"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("3 rows of INVOICES stay in the archive: the hive holds other bytes under BLOB handles they "
                          "name"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("1 rows of LETTERS stay in the archive"), std::string::npos) << output;
    EXPECT_NE(other.ErrorOutput().find("HiveBLOBSOracle:The hive holds another BLOB"), std::string::npos);
    const std::optional<Contents> otherAfter = ReadContents("", other.Home() + "/");
    ASSERT_TRUE(otherAfter);
    EXPECT_EQ(otherAfter->rows, otherOriginal->rows);
    EXPECT_EQ(otherAfter->blobs, otherOriginal->blobs);
    const Contents hiveAfter = Target();
    EXPECT_EQ(hiveAfter.rows, hiveBefore.rows);
    EXPECT_EQ(hiveAfter.blobs, hiveBefore.blobs);
    EXPECT_EQ(other.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pairings, DatabaseHive,
                         ::testing::Values(Pairing{TestDriver::SQLite, TestDriver::SQLite},
                                           Pairing{TestDriver::PostgreSQL, TestDriver::PostgreSQL},
                                           Pairing{TestDriver::SQLite, TestDriver::PostgreSQL}),
                         [](const auto& info) {
                             return TestDriverName(info.param.source) + "To" + TestDriverName(info.param.target);
                         });
INSTANTIATE_TEST_SUITE_P(Embedded, DatabaseHiveShared, ::testing::Values(Pairing{TestDriver::SQLite, TestDriver::SQLite}),
                         [](const auto&) { return std::string("SQLiteToSQLite"); });

}  // namespace
