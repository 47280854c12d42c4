// The directory hive through the real server and corvane-client: an older archive (data
// files of INVOICES, LETTERS and _ANNOTATIONS and an on-disk BLOB store with a container,
// built with the archive's own writers) is hived into a directory. The hive directory
// holds the rows and the BLOB files, the home's master BLOB.dat marks them hived, the
// rows left move into the row store, and the archive is unlocked again. A move into a
// directory a copy filled stores each row once; a move in a home without the older
// stores ends with nothing to do; and a server killed at several moments of a move, then
// run again, finishes it as if nothing had stopped it.
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "blobs/blobdirectories.h"
#include "blobs/blobvalfile.h"
#include "blobs/masterblobdat.h"
#include "blobs/storedblobs.h"
#include "docstore/field_values.h"
#include "docstore/table_data_file.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/lockfile.h"
#include "foundation/serversettings.h"
#include "fulltext/depositqueue.h"
#include "fulltext/ftsrecords.h"
#include "fulltext/ftswrite.h"
#include "harness.h"
#include "hive_home.h"
#include "tools/corvane-client/definition_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace {

struct Row {
    int32_t number = 0;
    std::string text;
    uint32_t blob = 0;
    uint32_t fts = 0;
};

// A server on a hive home, and the writers and readers of an older archive in it.
class OlderArchiveTest : public e2e::ServerTest {
protected:
    void StartServer()
    {
        e2e::StartHiveHome(login, server, admin);
        if (HasFatalFailure()) return;
        ArchiveReply listed;
        ASSERT_EQ(ClientGetDocumentList(*e2e::ConnectAs(server.Port(), admin), documents, listed), 0);
    }

    // Runs what uses the older store's paths with the server's home as the home.
    template <typename F> void WithHome(F work)
    {
        GetServerSettings().homeDir = server.Home() + "/";
        work();
        ResetServerSettings();
    }
    uint32_t AddBLOB(const std::string& bytes, uint32_t type = 2)
    {
        e2e::WriteFile(dir.File("in.bin"), bytes);
        const BLOBHandle handle = AddV2BLOBEntry(dir.File("in.bin").c_str(), 0, 1, type, 1, 0, 0);
        EXPECT_NE(handle, 0u);
        return handle;
    }

    DocumentDefinition Definition(const std::string& name, const std::string& directory)
    {
        const auto found = std::find_if(documents.begin(), documents.end(),
                                        [&](const ClientDocument& d) { return name == d.definition.name; });
        EXPECT_NE(found, documents.end()) << name;
        DocumentDefinition d = found->definition;
        std::snprintf(d.dataFile, sizeof d.dataFile, "%s/%s.dat", directory.c_str(), name.c_str());
        return d;
    }
    void WriteRows(const std::string& name, const std::vector<Row>& rows)
    {
        DocumentDefinition d = Definition(name, server.Home());
        ASSERT_EQ(CreateTableDataFile(&d), 0);
        TableDataFile file;
        ASSERT_EQ(OpenTableDataFile(&d, nullptr, TableDataMode::Append, file), 0);
        for (const Row& row : rows) {
            std::vector<uint8_t> image(static_cast<size_t>(d.rowSize), 0);
            for (const FieldDefinition& field : d.fields) {
                uint8_t* at = image.data() + field.offset;
                if (std::strcmp(field.name, "BLOB") == 0) PutU32LE(at, row.blob);
                else if (std::strcmp(field.name, "FTS") == 0) PutU32LE(at, row.fts);
                else if (field.type == FieldTypeInt32) PutU32LE(at, static_cast<uint32_t>(row.number));
                else if (IsTextFieldType(field.type))
                    std::memcpy(at, row.text.data(), std::min<size_t>(row.text.size(), static_cast<size_t>(field.size - 1)));
            }
            ASSERT_EQ(AppendRowToFile(file, image.data()), 0);
        }
    }
    // The live rows of a document's data file in the directory (none without one); how
    // many other rows it holds in others.
    std::vector<Row> LiveRows(const std::string& name, const std::string& directory, int64_t* others = nullptr)
    {
        DocumentDefinition d = Definition(name, directory);
        std::vector<Row> rows;
        TableDataFile file;
        if (!std::filesystem::exists(d.dataFile) || OpenTableDataFile(&d, nullptr, TableDataMode::Read, file) != 0)
            return rows;
        std::vector<uint8_t> image(static_cast<size_t>(d.rowSize));
        for (int got; (got = GetNextRowFromFile(file, image.data())) >= 0;) {
            if (got == 0) {
                if (others != nullptr) ++*others;
                continue;
            }
            Row row;
            for (const FieldDefinition& field : d.fields) {
                const uint8_t* at = image.data() + field.offset;
                if (std::strcmp(field.name, "BLOB") == 0) row.blob = GetU32LE(at);
                else if (field.type == FieldTypeInt32) row.number = static_cast<int32_t>(GetU32LE(at));
                else if (IsTextFieldType(field.type) && row.text.empty())
                    row.text.assign(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at),
                                                                               static_cast<size_t>(field.size)));
            }
            rows.push_back(row);
        }
        return rows;
    }
    // Live and other rows of a document's data file in the directory; {-1, -1} without one.
    std::pair<int64_t, int64_t> Rows(const std::string& name, const std::string& directory)
    {
        DocumentDefinition d = Definition(name, directory);
        if (!std::filesystem::exists(d.dataFile)) return {-1, -1};
        int64_t live = 0, other = 0;
        EXPECT_EQ(CountTableDataRows(&d, live, other), 0);
        return {live, other};
    }
    std::vector<uint32_t> BLOBDatHandles(const std::string& path)
    {
        std::vector<uint32_t> handles;
        UniqueFd fd = OpenRegularFile(path, O_RDONLY);
        BLOBDatLayout layout;
        if (!fd.Valid() || ReadBLOBDatLayout(fd.Get(), &layout) < 0) return handles;
        ForEachBLOBDatRecord(fd.Get(), layout, [&](int64_t, const BLOBEntry& entry) {
            handles.push_back(entry.handle);
            return true;
        });
        return handles;
    }
    // A move of thousands of rows, each queued for full text in a file of its own, may take
    // minutes on a loaded machine under the sanitizers: the ceiling only catches a hang.
    int Client(uint32_t logonId, const std::vector<std::string>& arguments, std::string& output)
    {
        return e2e::RunClient(server.Port(), logonId, arguments, dir.File("client" + std::to_string(++clientRuns)),
                              output, std::chrono::minutes(15));
    }

    std::vector<ClientDocument> documents;
    uint32_t admin = 0;
    int clientRuns = 0;
};

class DirectoryHiveThroughTheServer : public OlderArchiveTest {
protected:
    void SetUp() override
    {
        StartServer();
        if (HasFatalFailure()) return;
        // The older BLOB store in the server's home: b1, a container of b2 and b3, and b4.
        WithHome([&] {
            ASSERT_EQ(CreateBLOBValFile(), 0);
            b1 = AddBLOB("first page");
            b2 = AddBLOB("second page");
            b3 = AddBLOB("third page");
            std::string container(16, '\0');
            auto* at = reinterpret_cast<uint8_t*>(container.data());
            PutU32LE(at, 1);
            PutU32LE(at + 4, 2);
            PutU32LE(at + 8, b2);
            PutU32LE(at + 12, b3);
            c = AddBLOB(container, kBLOBContainerBit | 2);
            b4 = AddBLOB("kept page");
        });
        WriteRows("INVOICES", {{10, "Ann", b1}, {10, "Bob", c}, {20, "Cy", b4}});
        WriteRows("LETTERS", {{0, "About c", c}, {0, "Other", b4}});
        WriteRows("_ANNOTATIONS", {{0, "On b1", b1}});
    }

    uint32_t b1 = 0, b2 = 0, b3 = 0, c = 0, b4 = 0;
};

TEST_F(DirectoryHiveThroughTheServer, AnOlderArchiveMovesIntoTheHiveDirectoryAndTheArchiveIsUnlockedAgain)
{
    const std::string hive = dir.File("hive");
    std::string out;
    // Nobody else builds or reads a hive.
    const uint32_t guest = e2e::Logon(server.Port(), "guest", "guest");
    ASSERT_NE(guest, 0u);
    EXPECT_EQ(Client(guest, {"dirhive", "INVOICES", "NUMBER=10", "--to", hive}, out), 1) << out;
    EXPECT_EQ(Client(guest, {"dirhive-status"}, out), 1) << out;
    EXPECT_NE(out.find("6000"), std::string::npos) << out;

    // A copy first: the hive directory gets the rows, the archive keeps everything.
    ASSERT_EQ(Client(admin, {"dirhive", "INVOICES", "NUMBER=10", "--to", hive + "-copy", "--keep"}, out), 0)
        << out << server.ErrorOutput();
    EXPECT_NE(out.find("dirhive: 4 BLOBs to hive"), std::string::npos) << out;
    EXPECT_EQ(Rows("INVOICES", hive + "-copy"), std::make_pair(int64_t{2}, int64_t{0}));
    EXPECT_EQ(Rows("LETTERS", hive + "-copy").first, -1) << "mode 1 takes only the searched document";
    EXPECT_EQ(Rows("INVOICES", server.Home()), std::make_pair(int64_t{3}, int64_t{0}));

    // The move, with the documents that share the hived BLOBs: what was made of them in
    // the cache goes with them.
    for (uint32_t handle : {b1, c, b4}) e2e::PlantCachedPages(server.Home(), handle);
    ASSERT_EQ(Client(admin, {"dirhive", "INVOICES", "NUMBER=10", "--to", hive, "--mode", "2"}, out), 0)
        << out << server.ErrorOutput();
    for (uint32_t handle : {b1, c}) {
        EXPECT_FALSE(e2e::HasCachedPages(server.Home(), handle)) << handle;
        EXPECT_EQ(e2e::Request(server.Port(), admin, 5001, 0, e2e::Words({handle, 1, 2})).headers,
                  (e2e::Headers{{2, 1}, {2, 1}, {2, 0}}))
            << "no page of a hived BLOB is served";
    }
    EXPECT_TRUE(e2e::HasCachedPages(server.Home(), b4)) << "a BLOB that stays keeps its pages";
    EXPECT_NE(out.find("dirhive: done: 4 BLOBs in the hive, 4 marked hived in the archive\n"), std::string::npos)
        << out;
    EXPECT_EQ(BLOBDatHandles(hive + "/BLOB.dat"), (std::vector<uint32_t>{b1, b2, b3, c}));
    for (uint32_t handle : {b1, b2, b3, c})
        EXPECT_TRUE(std::filesystem::exists(StoredBLOBDataPath(hive + "/", handle))) << handle;
    EXPECT_EQ(Rows("INVOICES", hive), std::make_pair(int64_t{2}, int64_t{0}));
    EXPECT_EQ(Rows("LETTERS", hive), std::make_pair(int64_t{1}, int64_t{0}));
    EXPECT_EQ(Rows("_ANNOTATIONS", hive), std::make_pair(int64_t{1}, int64_t{0}));
    EXPECT_TRUE(std::filesystem::exists(hive + "/_TABLES.DAT"));

    // The archive: the hived BLOBs marked hived and their files gone, the rest in place;
    // the rows left in the data files moved into the row store.
    WithHome([&] {
        for (uint32_t handle : {b1, b2, b3, c}) {
            EXPECT_EQ(IsBLOBHived(handle), 1) << handle;
            EXPECT_FALSE(std::filesystem::exists(HomeBLOBDataPath(handle))) << handle;
        }
        EXPECT_EQ(IsBLOBHived(b4), 0);
        EXPECT_TRUE(std::filesystem::exists(HomeBLOBDataPath(b4)));
    });
    EXPECT_EQ(Rows("INVOICES", server.Home()).first, -1);
    EXPECT_EQ(e2e::QueryHome(server.Home() + "/", "SELECT COUNT(*) FROM QQQ_INVOICES WHERE NUMBER = 20"), 1);
    EXPECT_EQ(e2e::QueryHome(server.Home() + "/", "SELECT COUNT(*) FROM QQQ_INVOICES WHERE NUMBER = 10"), 0);
    EXPECT_EQ(e2e::QueryHome(server.Home() + "/", "SELECT COUNT(*) FROM QQQ_LETTERS"), 1);

    // The hive ended with the command and the archive is open to logons again.
    ASSERT_EQ(Client(admin, {"dirhive-status"}, out), 0) << out;
    EXPECT_EQ(out, "dirhive-status: 0 BLOBs, 0 hived, 0 KB\n");
    EXPECT_NE(e2e::Logon(server.Port(), "guest", "guest"), 0u);
    // The home directory itself is never a hive directory.
    EXPECT_EQ(Client(admin, {"dirhive", "INVOICES", "NUMBER=20", "--to", server.Home() + "/x/.."}, out), 1) << out;
    EXPECT_EQ(out, "dirhive: 0 BLOBs to hive\ndirhive: the server refused " + server.Home() +
                       "/x/.. as the hive directory: it is the archive's home directory\n");
    EXPECT_NE(e2e::Logon(server.Port(), "guest", "guest"), 0u) << "unlocked after the refusal too";
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(DirectoryHiveThroughTheServer, TheLowestModeBringsTheDocumentsThatShareTheBLOBsAsEveryModeButOneDoes)
{
    using e2e::Words;
    const std::string hive = dir.File("hive");
    const std::string invoices = std::string("INVOICES") + '\0';
    const std::string directory = hive + '\0';
    auto exchange = [&](uint32_t id, uint32_t length, const std::string& payload) {
        return e2e::ExchangeFrom("127.0.0.1", server.Port(), e2e::RequestBytes(admin, id, length, payload));
    };
    // A search of NUMBER = 10, kept: its handle is the reply's value.
    const e2e::Headers searched = exchange(3002, 9, invoices + Words({16, 0, 0, 10, -1}));
    ASSERT_EQ(searched.size(), 2u);
    const uint32_t handle = searched[1].second;
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(exchange(3055, handle, ""), (e2e::Headers{{2, 1}, {2, 4}}));
    EXPECT_EQ(exchange(3060, static_cast<uint32_t>(directory.size()), directory + Words({1, INT32_MIN, 0})),
              (e2e::Headers{{2, 1}, {2, 0}}))
        << server.ErrorOutput();
    EXPECT_EQ(exchange(3056, 0, ""), (e2e::Headers{{2, 1}, {2, 0}}));
    EXPECT_EQ(Rows("INVOICES", hive), std::make_pair(int64_t{2}, int64_t{0}));
    EXPECT_EQ(Rows("LETTERS", hive), std::make_pair(int64_t{1}, int64_t{0}));
    EXPECT_EQ(Rows("_ANNOTATIONS", hive), std::make_pair(int64_t{1}, int64_t{0}));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(DirectoryHiveThroughTheServer, AMoveIntoTheDirectoryACopyFilledStoresEachRowOnce)
{
    const std::string hive = dir.File("hive");
    std::string out;
    ASSERT_EQ(Client(admin, {"dirhive", "INVOICES", "NUMBER=10", "--to", hive, "--mode", "2", "--keep"}, out), 0)
        << out << server.ErrorOutput();
    ASSERT_EQ(Client(admin, {"dirhive", "INVOICES", "NUMBER=10", "--to", hive, "--mode", "2"}, out), 0)
        << out << server.ErrorOutput();
    EXPECT_EQ(Rows("INVOICES", hive), std::make_pair(int64_t{2}, int64_t{0}));
    EXPECT_EQ(Rows("LETTERS", hive), std::make_pair(int64_t{1}, int64_t{0}));
    EXPECT_EQ(Rows("_ANNOTATIONS", hive), std::make_pair(int64_t{1}, int64_t{0}));
    EXPECT_EQ(BLOBDatHandles(hive + "/BLOB.dat"), (std::vector<uint32_t>{b1, b2, b3, c}));
    EXPECT_EQ(server.Stop(), 0);
}

// A home made by this server: its rows live in the row store and it has no older BLOB
// store, so a directory hive finds nothing to move, and says so.
class DirectoryHiveInANewHome : public OlderArchiveTest {
protected:
    void SetUp() override
    {
        StartServer();
        if (HasFatalFailure()) return;
        e2e::DepositHiveGroup(server.Port(), admin, 1);
    }
};

TEST_F(DirectoryHiveInANewHome, AMoveEndsWithWhatItDidAndTheHomeDirectoryIsRefusedInWords)
{
    std::string out;
    ASSERT_EQ(Client(admin, {"dirhive", "INVOICES", "NUMBER=10", "--to", dir.File("hive"), "--mode", "2"}, out), 0)
        << out << server.ErrorOutput();
    EXPECT_EQ(out, "dirhive: 0 BLOBs to hive\ndirhive: done: 0 BLOBs in the hive, 0 marked hived in the archive\n");
    EXPECT_EQ(e2e::QueryHome(server.Home() + "/", "SELECT COUNT(*) FROM QQQ_INVOICES"), 3);
    EXPECT_EQ(Client(admin, {"dirhive", "INVOICES", "NUMBER=10", "--to", server.Home()}, out), 1) << out;
    EXPECT_EQ(out, "dirhive: 0 BLOBs to hive\ndirhive: the server refused " + server.Home() +
                       " as the hive directory: it is the archive's home directory\n");
    EXPECT_EQ(server.Stop(), 0);
}

// An older archive of invoices, many enough that moving their data file into the row
// store takes a while, each with a BLOB of the row store, so each moved row is queued
// for the full-text indexer (INVOICES has a full-text field, and no index yet). The
// moves put no row into the hive: what they do is the data file's move.
class DataFileMoveKilled : public OlderArchiveTest {
protected:
    static constexpr int kInvoices = 12000;

    void SetUp() override
    {
        StartServer();
        if (HasFatalFailure()) return;
        e2e::WriteFile(dir.File("invoice.txt"), "an invoice");
        std::string out;
        ASSERT_EQ(Client(admin, {"put", dir.File("invoice.txt")}, out), 0) << out;
        ASSERT_EQ(out.rfind("handle ", 0), 0u) << out;
        blob = static_cast<uint32_t>(std::stoul(out.substr(7)));
        std::vector<Row> invoices;
        for (int i = 0; i < kInvoices; ++i) invoices.push_back({i, "Invoice " + std::to_string(i), blob});
        WriteRows("INVOICES", invoices);
    }

    // The move answers once all its rows are stored and queued, which on a loaded machine
    // under the sanitizers may take longer than the client waits for a quiet server by
    // default: it waits as long as the harness does.
    int Move(uint32_t logonId, std::string& out)
    {
        return Client(logonId,
                      {"--timeout", "0", "dirhive", "INVOICES", "NUMBER<0", "--to", dir.File("hive"), "--mode", "2"},
                      out);
    }
    // Runs a move and kills the server (SIGKILL) as soon as the moment shows in its log
    // (and, when given, reached says so too), then starts it again; false when the move
    // ended first.
    bool KilledAt(const std::string& moment, const std::function<bool()>& reached = {})
    {
        std::atomic<bool> ended = false;
        const size_t logged = server.ErrorOutput().size();
        std::thread move([&, logonId = admin] {
            std::string output;
            Move(logonId, output);
            ended = true;
        });
        while (!ended && (server.ErrorOutput().find(moment, logged) == std::string::npos || (reached && !reached())))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool killed = !ended;
        if (killed) {
            EXPECT_EQ(server.Stop(SIGKILL), 128 + SIGKILL);
        }
        move.join();
        if (!killed) return false;
        EXPECT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
        admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
        EXPECT_NE(admin, 0u);
        return true;
    }
    // The row positions that the queue's row entries of INVOICES name, each with the
    // number of entries naming it.
    std::map<uint32_t, int> QueuedInvoices()
    {
        std::map<uint32_t, int> positions;
        for (const auto& file : std::filesystem::directory_iterator(server.Home() + "/fulltext")) {
            const std::string name = file.path().filename();
            if (!name.starts_with("INVOICES.") || !name.ends_with(".dep")) continue;
            const std::string bytes = e2e::ReadFile(file.path());
            FTSRowEntry entry;
            EXPECT_EQ(bytes.size(), kFTSRowEntrySize) << name;
            if (bytes.size() == kFTSRowEntrySize &&
                DecodeFTSRowEntry(reinterpret_cast<const uint8_t*>(bytes.data()), entry))
                ++positions[entry.rowPosition];
        }
        return positions;
    }

    uint32_t blob = 0;
};

TEST_F(DataFileMoveKilled, AMoveUndoneLeavesNoQueueEntryAndOneKilledAfterItsCommitIsQueuedOnceByTheNextRun)
{
    const std::string home = server.Home() + "/";
    // Killed while the rows are stored: the move is undone, and nothing of it is queued.
    ASSERT_TRUE(KilledAt("CompressTables:Looking at row 2000")) << "the move is long enough to be killed in";
    ASSERT_EQ(e2e::QueryHome(home, "SELECT COUNT(*) FROM QQQ_INVOICES"), 0) << "killed before the commit";
    EXPECT_TRUE(QueuedInvoices().empty());
    EXPECT_EQ(Rows("INVOICES", server.Home()), std::make_pair(int64_t{kInvoices}, int64_t{0}));

    // Killed after the commit, while the moved rows are queued: the next run queues the
    // rest, each row once. The lock of the hundredth entry is held here, so the queueing
    // waits on it, and the kill lands inside the queueing on any machine.
    const std::string queue = server.Home() + "/fulltext/";
    const std::string counter = std::filesystem::exists(queue + "deposit.val") ? e2e::ReadFile(queue + "deposit.val") : "";
    ASSERT_TRUE(counter.empty() || counter.size() == 4u);
    const uint32_t before = counter.empty() ? 0 : GetU32LE(reinterpret_cast<const uint8_t*>(counter.data()));
    const std::string held = queue + FTSEntryLockName(before + 100);
    ASSERT_EQ(CreateLockFile(held), 0);
    // Killed once the entry before it is whole (its file there, its lock gone).
    const auto ninetyNinth = [&] {
        return std::filesystem::exists(queue + FTSRowEntryName("INVOICES", before + 99)) &&
               !std::filesystem::exists(queue + FTSEntryLockName(before + 99));
    };
    ASSERT_TRUE(KilledAt("CompressTables:Queueing the rows of INVOICES that the full-text index does not hold",
                         ninetyNinth))
        << server.ErrorOutput();
    std::filesystem::remove(held);
    ASSERT_EQ(e2e::QueryHome(home, "SELECT COUNT(*) FROM QQQ_INVOICES"), kInvoices);
    EXPECT_EQ(QueuedInvoices().size(), 99u);
    std::string out;
    ASSERT_EQ(Move(admin, out), 0) << out << server.ErrorOutput();
    EXPECT_EQ(Rows("INVOICES", server.Home()).first, -1) << "the data file is gone";
    const std::map<uint32_t, int> queued = QueuedInvoices();
    ASSERT_EQ(queued.size(), static_cast<size_t>(kInvoices));
    EXPECT_TRUE(std::ranges::all_of(queued, [](const auto& position) { return position.second == 1; }));
    const std::string first = std::to_string(queued.begin()->first), last = std::to_string(queued.rbegin()->first);
    EXPECT_EQ(e2e::QueryHome(home, "SELECT COUNT(*) FROM QQQ_INVOICES WHERE CVN_ROWID BETWEEN " + first + " AND " + last),
              kInvoices)
        << "each entry names a moved row";
    EXPECT_FALSE(std::filesystem::exists(home + "INVOICES.mvq"));
    EXPECT_EQ(server.Stop(), 0);
}

// An older archive whose full-text index the older server made: twenty invoices of a
// data file have full-text files in the older BLOB store, which the indexer does not
// read, and their words are in the index under the rows' offsets in the file; the other
// invoices have none.
class OlderFullTextIndex : public OlderArchiveTest {
protected:
    static constexpr int kInvoices = 300, kWithText = 20;

    void SetUp() override
    {
        StartServer();
        if (HasFatalFailure()) return;
        std::vector<Row> invoices;
        WithHome([&] {
            ASSERT_EQ(CreateBLOBValFile(), 0);
            for (int i = 0; i < kInvoices; ++i) {
                Row row{i, "Invoice " + std::to_string(i)};
                if (i < kWithText) row.fts = AddBLOB(Text(i));
                invoices.push_back(row);
            }
        });
        WriteRows("INVOICES", invoices);
        DocumentDefinition d = Definition("INVOICES", server.Home());
        TableDataFile file;
        ASSERT_EQ(OpenTableDataFile(&d, nullptr, TableDataMode::Read, file), 0);
        const std::vector<uint32_t> offsets = TableDataRowPositions(file);
        ASSERT_EQ(offsets.size(), static_cast<size_t>(kInvoices));
        FTSPairImage pair;
        ASSERT_EQ(LoadFTSPairForWriting(server.Home() + "/INVOICES", pair), 0);
        const NoiseWords noise;
        for (int i = 0; i < kWithText; ++i)
            ASSERT_EQ(AddTextToFTSIndex(pair, Text(i), offsets[static_cast<size_t>(i)], noise), 0);
        ASSERT_EQ(SaveFTSPair(pair), 0);
    }

    static std::string Text(int i) { return "Letter of credit " + std::string(1, static_cast<char>('a' + i)) + "word"; }

    // The invoices corvane-client's ftsearch finds by the words, by their CUSTOMER texts.
    std::vector<std::string> Found(const std::vector<std::string>& words)
    {
        std::vector<std::string> arguments{"ftsearch", "INVOICES"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        arguments.push_back("--csv");
        std::string out;
        EXPECT_EQ(Client(admin, arguments, out), 0) << out;
        std::vector<std::string> found;
        for (size_t at = out.find("\"Invoice "); at != std::string::npos; at = out.find("\"Invoice ", at + 1))
            found.push_back(out.substr(at + 1, out.find('"', at + 1) - at - 1));
        std::ranges::sort(found);
        return found;
    }
};

TEST_F(OlderFullTextIndex, EveryWordFindsTheMovedRowWhoseTextTheIndexerCannotRead)
{
    std::string out;
    ASSERT_EQ(Client(admin, {"dirhive", "INVOICES", "NUMBER<0", "--to", dir.File("hive"), "--mode", "2"}, out), 0)
        << out << server.ErrorOutput();
    EXPECT_EQ(Rows("INVOICES", server.Home()).first, -1) << "the rows moved into the row store";
    EXPECT_EQ(e2e::QueryHome(server.Home() + "/", "SELECT COUNT(*) FROM QQQ_INVOICES"), kInvoices);
    auto everyWordFindsItsRow = [&] {
        std::vector<std::string> all;
        for (int i = 0; i < kWithText; ++i) {
            const std::string invoice = "Invoice " + std::to_string(i);
            EXPECT_EQ(Found({std::string(1, static_cast<char>('a' + i)) + "word"}), std::vector<std::string>{invoice});
            all.push_back(invoice);
        }
        std::ranges::sort(all);
        EXPECT_EQ(Found({"letter", "credit"}), all);
    };
    everyWordFindsItsRow();
    // Nothing is queued that would take the rows' words away (the indexer reads no text of
    // the older store), so they stay after the indexer's pass.
    const std::vector<std::string> argv{e2e::BinaryPath("corvane-indexer"), "--ini", server.IniPath(), "--once"};
    EXPECT_EQ(e2e::RunProgram(argv), 0);
    everyWordFindsItsRow();
    EXPECT_EQ(server.Stop(), 0);
}

// An older archive whose one large BLOB takes a while to copy into a hive, with a
// small one beside it; the test's parameter puts the hive directory in the home (where
// the start looks anyway) or elsewhere (which the start learns from the note of the
// hive's directory).
class HiveCopyKilled : public OlderArchiveTest, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr size_t kLargeBLOB = 128u << 20;

    void SetUp() override
    {
        StartServer();
        if (HasFatalFailure()) return;
        WithHome([&] {
            ASSERT_EQ(CreateBLOBValFile(), 0);
            large = AddBLOB(std::string(kLargeBLOB, 'x'));
            small = AddBLOB("small");
        });
        WriteRows("INVOICES", {{10, "Large", large}, {10, "Small", small}});
    }

    // The half-written files of the replacement writer anywhere below the directory.
    static std::vector<std::string> HalfWritten(const std::string& directory)
    {
        std::vector<std::string> found;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->path().filename().string().starts_with(".cvn-new-")) found.push_back(it->path());
        return found;
    }

    uint32_t large = 0, small = 0;
};

TEST_P(HiveCopyKilled, AKilledCopyLeavesNoHalfWrittenFileAfterTheStartAndTheMoveRunAgain)
{
    const bool inHome = GetParam();
    const std::string hive = inHome ? server.Home() + "/hive" : dir.File("hive");
    auto move = [&](std::string& out) {
        return Client(admin, {"dirhive", "INVOICES", "NUMBER=10", "--to", hive, "--mode", "2"}, out);
    };
    std::atomic<bool> ended = false;
    std::thread run([&] {
        std::string out;
        move(out);
        ended = true;
    });
    // Killed once the copy of the large BLOB shows in the hive directory's tree.
    const std::string copy = "~" + std::filesystem::path(StoredBLOBDataPath(hive + "/", large)).filename().string() + ".";
    auto copying = [&] {
        const std::vector<std::string> files = HalfWritten(hive);
        return std::ranges::any_of(files, [&](const std::string& file) { return file.find(copy) != std::string::npos; });
    };
    while (!ended && !copying()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool killed = !ended;
    if (killed) {
        EXPECT_EQ(server.Stop(SIGKILL), 128 + SIGKILL);
    }
    run.join();
    ASSERT_TRUE(killed) << "the copy is long enough to be killed in";
    ASSERT_TRUE(copying()) << "the kill left a half-written copy";

    // The kill came before the move's record: only the note names the directory.
    const std::string note = server.Home() + "/hivedirectory.txt";
    EXPECT_FALSE(std::filesystem::exists(server.Home() + "/hivemove.dat"));
    EXPECT_EQ(e2e::ReadFile(note), hive + "/");
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);
    EXPECT_TRUE(HalfWritten(hive).empty()) << "the start removes it";
    EXPECT_NE(server.ErrorOutput().find(copy), std::string::npos) << "the start logs what it removed";
    std::string out;
    ASSERT_EQ(move(out), 0) << out << server.ErrorOutput();
    EXPECT_FALSE(std::filesystem::exists(note)) << "a hive that ends removes its note";
    EXPECT_TRUE(HalfWritten(hive).empty());
    EXPECT_TRUE(HalfWritten(server.Home()).empty());
    EXPECT_EQ(BLOBDatHandles(hive + "/BLOB.dat"), (std::vector<uint32_t>{large, small}));
    EXPECT_EQ(std::filesystem::file_size(StoredBLOBDataPath(hive + "/", large)), kLargeBLOB);
    EXPECT_EQ(Rows("INVOICES", hive), std::make_pair(int64_t{2}, int64_t{0}));
    EXPECT_EQ(server.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(HiveDirectory, HiveCopyKilled, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InTheHome" : "Elsewhere"; });

// An older archive large enough that a move's steps over rows take a while: 2000
// invoices, fifty to a BLOB of 40, the first 1200 of which move; a letter on each BLOB
// and an annotation on every third, which follow the BLOBs that move (mode 2).

// A move killed (SIGKILL) at a moment of its own, then run again and killed at the next
// moment of the run again, and so on: the last run finishes the move.
class DirectoryHiveKilled : public OlderArchiveTest {
protected:
    static constexpr int kInvoices = 2000, kInvoicesPerBLOB = 50, kMovedInvoices = 1200, kAnnotations = 14;
    static constexpr int kBLOBs = kInvoices / kInvoicesPerBLOB, kMovedBLOBs = kMovedInvoices / kInvoicesPerBLOB;

    void SetUp() override
    {
        StartServer();
        if (HasFatalFailure()) return;
        WithHome([&] {
            ASSERT_EQ(CreateBLOBValFile(), 0);
            for (int b = 0; b < kBLOBs; ++b) blobs.push_back(AddBLOB("page " + std::to_string(b)));
        });
        std::vector<Row> invoices, letters, annotations;
        for (int i = 0; i < kInvoices; ++i)
            invoices.push_back({i, "Invoice " + std::to_string(i), blobs[static_cast<size_t>(i / kInvoicesPerBLOB)]});
        for (int b = 0; b < kBLOBs; ++b) letters.push_back({0, "Letter " + std::to_string(b), blobs[static_cast<size_t>(b)]});
        for (int a = 0; a < kAnnotations; ++a)
            annotations.push_back({0, "Note " + std::to_string(a), blobs[static_cast<size_t>(3 * a)]});
        WriteRows("INVOICES", invoices);
        WriteRows("LETTERS", letters);
        WriteRows("_ANNOTATIONS", annotations);
    }

    int Move(uint32_t logonId, std::string& out)
    {
        return Client(logonId,
                      {"dirhive", "INVOICES", "NUMBER<" + std::to_string(kMovedInvoices), "--to", dir.File("hive"),
                       "--mode", "2"},
                      out);
    }
    // The texts of a document's live rows in the directory, with how many rows carry each.
    std::map<std::string, int> Texts(const std::string& name, const std::string& directory, int64_t& others)
    {
        std::map<std::string, int> texts;
        for (const Row& row : LiveRows(name, directory, &others)) ++texts[row.text];
        return texts;
    }
    // Each of the texts prefix + n for n from 0 below count, once.
    static std::map<std::string, int> Once(const std::string& prefix, int count)
    {
        std::map<std::string, int> texts;
        for (int n = 0; n < count; ++n) texts[prefix + std::to_string(n)] = 1;
        return texts;
    }

    std::vector<uint32_t> blobs;
};

TEST_F(DirectoryHiveKilled, AMoveKilledAtSeveralMomentsAndRunAgainMovesEachRowOnceAndFinishes)
{
    // Moments of a move: its rows copied into the hive, the searched rows deleted from
    // the archive, the rows of other documents that follow the BLOBs, the data files
    // moved into the row store, the BLOB files deleted. Each is the next run's.
    const char* const moments[] = {"Adding row 600 from search to table INVOICES", "UpdateCurrentTagFiles:On row 600",
                                   "Checking document LETTERS for tags in hive BLOB tree",
                                   "Looking to compress table INVOICES", "About to delete BLOB"};
    std::string out;
    int killed = 0;
    for (const char* moment : moments) {
        std::atomic<bool> ended = false;
        std::thread hive([&, logonId = admin] {
            std::string output;
            Move(logonId, output);
            ended = true;
        });
        // Killed as soon as the moment shows in the log (a run that ended first was not).
        while (!ended && server.ErrorOutput().find(moment) == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool stopped = !ended;
        if (stopped) {
            EXPECT_EQ(server.Stop(SIGKILL), 128 + SIGKILL);
        }
        hive.join();
        if (!stopped) continue;
        ++killed;
        ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
        admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
        ASSERT_NE(admin, 0u);
    }
    EXPECT_GE(killed, 3) << "most moments come before the move ends";
    ASSERT_EQ(Move(admin, out), 0) << out << server.ErrorOutput();
    EXPECT_NE(out.find("dirhive: done"), std::string::npos) << out;

    // Each row that moves is in the hive once, and live.
    const std::string hiveDirectory = dir.File("hive");
    int64_t others = 0;
    EXPECT_EQ(Texts("INVOICES", hiveDirectory, others), Once("Invoice ", kMovedInvoices));
    EXPECT_EQ(Texts("LETTERS", hiveDirectory, others), Once("Letter ", kMovedBLOBs));
    EXPECT_EQ(Texts("_ANNOTATIONS", hiveDirectory, others), Once("Note ", (kMovedBLOBs + 2) / 3));
    EXPECT_EQ(others, 0) << "no row is left marked";
    // None of them is left in the archive, whose other rows moved into the row store.
    const std::string home = server.Home() + "/";
    for (const char* document : {"INVOICES", "LETTERS", "_ANNOTATIONS"})
        EXPECT_FALSE(std::filesystem::exists(home + document + ".dat")) << document;
    EXPECT_EQ(e2e::QueryHome(home, "SELECT COUNT(*) FROM QQQ_INVOICES"), kInvoices - kMovedInvoices);
    EXPECT_EQ(e2e::QueryHome(home, "SELECT COUNT(DISTINCT NUMBER) FROM QQQ_INVOICES"), kInvoices - kMovedInvoices);
    EXPECT_EQ(e2e::QueryHome(home, "SELECT MIN(NUMBER) FROM QQQ_INVOICES"), kMovedInvoices);
    const std::string kept = std::to_string(blobs[static_cast<size_t>(kMovedBLOBs)]);
    EXPECT_EQ(e2e::QueryHome(home, "SELECT COUNT(*) FROM QQQ_LETTERS"), kBLOBs - kMovedBLOBs);
    EXPECT_EQ(e2e::QueryHome(home, "SELECT COUNT(*) FROM QQQ_LETTERS WHERE BLOB >= " + kept), kBLOBs - kMovedBLOBs);
    const int annotationsKept = kAnnotations - (kMovedBLOBs + 2) / 3;
    EXPECT_EQ(e2e::QueryHome(home, "SELECT COUNT(*) FROM QQQ__ANNOTATIONS"), annotationsKept);
    EXPECT_EQ(e2e::QueryHome(home, "SELECT COUNT(*) FROM QQQ__ANNOTATIONS WHERE BLOB >= " + kept), annotationsKept);
    // Every BLOB that moved is in the hive once, marked hived at home and its file gone;
    // the others are as they were.
    const std::vector<uint32_t> moved(blobs.begin(), blobs.begin() + kMovedBLOBs);
    EXPECT_EQ(BLOBDatHandles(hiveDirectory + "/BLOB.dat"), moved);
    WithHome([&] {
        for (int b = 0; b < kBLOBs; ++b) {
            const uint32_t handle = blobs[static_cast<size_t>(b)];
            const bool leaves = b < kMovedBLOBs;
            EXPECT_EQ(IsBLOBHived(handle), leaves ? 1 : 0) << b;
            EXPECT_EQ(std::filesystem::exists(HomeBLOBDataPath(handle)), !leaves) << b;
            EXPECT_EQ(std::filesystem::exists(StoredBLOBDataPath(hiveDirectory + "/", handle)), leaves) << b;
        }
    });
    EXPECT_FALSE(std::filesystem::exists(home + "hivemove.dat")) << "the move is whole";
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
