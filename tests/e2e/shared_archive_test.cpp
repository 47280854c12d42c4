// Two servers sharing one archive: one home directory (definitions, access levels, users,
// the BLOB cache), each on its own port, and one PostgreSQL database for the rows and the
// BLOBs. Deposits made through both at once are each stored once and seen by both; a BLOB
// put through one is read whole through the other; a document defined through one and
// changed through the other takes deposits through the first; a user whose level was put
// in use through one logs on through the other, and the rights given or taken away
// through one hold at the next deposit through the other; and a server killed while both
// take deposits loses nothing it acknowledged, while the other serves on, and sees
// everything once it is started again.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "blobs/blobclient.h"
#include "docstore/search_criteria.h"
#include "foundation/byteorder.h"
#include "harness.h"
#include "invoices_home.h"
#include "platform/test_databases.h"
#include "rights_home.h"
#include "tools/corvane-client/access_requests.h"
#include "tools/corvane-client/deposit_requests.h"
#include "tools/corvane-client/search_requests.h"

namespace {

// An INVOICES row as a server finds it: its NUMBER and its CVN_ROWID.
using FoundInvoice = std::pair<int32_t, uint32_t>;

// Client threads that deposit until told to stop: told and joined however a test ends.
struct DepositingClients {
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    ~DepositingClients() { JoinAll(); }
    void JoinAll()
    {
        done = true;
        for (std::thread& thread : threads)
            if (thread.joinable()) thread.join();
    }
};

class SharedPostgresArchive : public ::testing::Test {
protected:
    SharedPostgresArchive() : database(TestDriver::PostgreSQL), login(dir), first(dir), second(secondDir) {}

    void SetUp() override
    {
        SKIP_WITHOUT_DATABASE(database);
        e2e::WriteFile(first.Home() + "/tables.ini", e2e::kInvoicesTablesIni);
        second.Setting("HOMEDIR", first.Home());
        for (e2e::ArchiveServer* server : servers) {
            server->Setting("ORACLEDBNAME", database.Database());
            server->Setting("ORACLEUSERNAME", "postgres");
        }
        e2e::WriteFile(dir.File("users.txt"), e2e::kRightsUsers);
        ASSERT_TRUE(login.Start({}, dir.File("users.txt")));
        ASSERT_TRUE(first.Start(login.Port())) << first.ErrorOutput();
        admins[0] = e2e::ReadyNewHome(first.Port());
        ASSERT_NE(admins[0], 0u);
        ASSERT_TRUE(second.Start(login.Port())) << second.ErrorOutput();
        LogOnAgain(1);
    }

    void LogOnAgain(int server)
    {
        admins[server] = e2e::Logon(servers[server]->Port(), "Administrator", "brackenfolder");
        ASSERT_NE(admins[server], 0u);
    }

    std::unique_ptr<ZorbConnection> Connect(int server, uint32_t logonId = 0)
    {
        return e2e::ConnectAs(servers[server]->Port(), logonId != 0 ? logonId : admins[server]);
    }

    // A deposit of the INVOICES row numbered n through a server (as its administrator, or
    // as the logon given): true once acknowledged.
    bool Deposit(int server, int32_t number, uint32_t logonId = 0)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(server, logonId);
        ClientArchiveReply answer;
        return connection &&
               ClientAddDocument(*connection, "", "INVOICES\nNUMBER:" + std::to_string(number) + "\nCUSTOMER:c\n", 0,
                                 answer) == 0 &&
               answer.reply.MessageID == ZorbReplySuccess && answer.reply.length == 0;
    }

    // INVOICES as a server defines it.
    DocumentDefinition InvoicesDefinition(int server)
    {
        std::vector<ClientDocument> documents;
        ArchiveReply listed;
        EXPECT_EQ(ClientGetDocumentList(*Connect(server), documents, listed), 0);
        const auto invoices = std::ranges::find_if(
            documents, [](const ClientDocument& d) { return std::strcmp(d.definition.name, "INVOICES") == 0; });
        if (invoices != documents.end()) return invoices->definition;
        ADD_FAILURE() << "no INVOICES through server " << server;
        return {};
    }

    // Every INVOICES row a server finds, in order of NUMBER.
    std::vector<FoundInvoice> Invoices(int server)
    {
        const DocumentDefinition definition = InvoicesDefinition(server);
        if (definition.numFields == 0) return {};
        SearchReply search, rows;
        EXPECT_EQ(ClientCreateSearch(*Connect(server), 3065, "INVOICES", EncodeSearchCriteria(definition, {}),
                                     definition.rowSize, search),
                  0);
        if (!search.Succeeded() || search.count == 0) return {};
        EXPECT_EQ(ClientGetSearchRows(*Connect(server), search.Value(), 0, search.count - 1, rows), 0);
        const size_t size = static_cast<size_t>(definition.rowSize);
        EXPECT_EQ(rows.rows.size(), static_cast<size_t>(search.count) * size);
        std::vector<FoundInvoice> found;
        // A row image ends with its row identifier.
        for (size_t at = 0; at + size <= rows.rows.size(); at += size)
            found.emplace_back(static_cast<int32_t>(GetU32LE(rows.rows.data() + at + definition.fields[0].offset)),
                               GetU32LE(rows.rows.data() + at + size - 4));
        std::ranges::sort(found);
        return found;
    }

    // The numbers of the INVOICES rows, found alike through both servers: each row under
    // a row identifier of its own, and no number twice.
    std::set<int32_t> FoundByBoth()
    {
        const std::vector<FoundInvoice> seen = Invoices(0);
        EXPECT_EQ(Invoices(1), seen);
        std::set<int32_t> numbers;
        std::set<uint32_t> rowIds;
        for (const auto& [number, rowId] : seen) {
            numbers.insert(number);
            rowIds.insert(rowId);
        }
        EXPECT_EQ(rowIds.size(), seen.size()) << "a row identifier given twice";
        EXPECT_EQ(numbers.size(), seen.size()) << "a deposit stored twice";
        return numbers;
    }

    // The clerks' level in use with the rights on INVOICES, changed through a server as
    // its administrator does: the table checked out, changed, sent back and released.
    void GiveClerks(int server, uint32_t rights)
    {
        std::vector<AccessLevelRecord> table;
        ArchiveReply fetched, sent, released;
        ASSERT_EQ(ClientGetAccessLevels(*Connect(server), fetched, table), 0);
        ASSERT_EQ(table.size(), static_cast<size_t>(NumAccessLevels));
        table[e2e::kClerksLevel].inUse = 1;
        SetAccessLevelDescription(table[e2e::kClerksLevel], "Clerks");
        table[e2e::kClerksLevel].docs[static_cast<size_t>(InvoicesDefinition(server).alDocNo)].rights = rights;
        ASSERT_EQ(ClientUpdateAccessLevels(*Connect(server), table, sent), 0);
        ASSERT_TRUE(sent.Succeeded() && sent.Value() == 0) << servers[server]->ErrorOutput();
        ASSERT_EQ(ClientAccessResultRequest(*Connect(server), 3009, 0, released), 0);
        ASSERT_TRUE(released.Succeeded());
    }

    // corvane-client through a server as its administrator: exit status and output.
    std::pair<int, std::string> Client(int server, const std::vector<std::string>& words)
    {
        std::string output;
        const int status = e2e::RunClient(servers[server]->Port(), admins[server], words,
                                          dir.File("client" + std::to_string(++clientRuns) + ".out"), output);
        return {status, output};
    }

    void StopBoth()
    {
        for (e2e::ArchiveServer* server : servers) EXPECT_EQ(server->Stop(), 0) << server->ErrorOutput();
    }

    TestDatabase database;
    e2e::TempDir dir;
    e2e::TempDir secondDir;
    e2e::LoginServer login;
    // The first server's home directory is the second's too.
    e2e::ArchiveServer first;
    e2e::ArchiveServer second;
    e2e::ArchiveServer* servers[2] = {&first, &second};
    uint32_t admins[2] = {0, 0};
    int clientRuns = 0;
};

TEST_F(SharedPostgresArchive, DepositsThroughBothServersAtOnceAreEachStoredOnceAndSeenByBoth)
{
    // Several clients on each server at once, each depositing its own numbers.
    constexpr int kClientsPerServer = 4;
    constexpr int kDepositsPerClient = 50;
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    std::set<int32_t> numbers;
    for (int server = 0; server < 2; ++server) {
        for (int client = 0; client < kClientsPerServer; ++client) {
            const int32_t base = (server * kClientsPerServer + client) * 1000;
            for (int32_t i = 0; i < kDepositsPerClient; ++i) numbers.insert(base + i);
            clients.emplace_back([this, server, base, &refused] {
                for (int32_t i = 0; i < kDepositsPerClient; ++i)
                    if (!Deposit(server, base + i)) ++refused;
            });
        }
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(FoundByBoth(), numbers);
    StopBoth();
}

TEST_F(SharedPostgresArchive, ABLOBPutThroughOneServerIsReadWholeThroughTheOther)
{
    // Sizes from a byte to several of the pieces a BLOB travels in, put through either.
    constexpr size_t kSizes[] = {1, 2000, 300 * 1024 + 7, 5u << 20};
    for (size_t i = 0; i < std::size(kSizes); ++i) {
        const int putter = static_cast<int>(i % 2), reader = 1 - putter;
        const std::string bytes = e2e::BLOBBytes(kSizes[i], static_cast<uint32_t>(i));
        const std::string put = dir.File("put" + std::to_string(i)), got = dir.File("got" + std::to_string(i));
        e2e::WriteFile(put, bytes);
        BLOBClientReply stored, read;
        ASSERT_EQ(ClientPutBLOB(*Connect(putter), put, 0, 0, stored), 0);
        ASSERT_TRUE(stored.Succeeded()) << servers[putter]->ErrorOutput();
        ASSERT_NE(stored.Value(), 0);
        ASSERT_EQ(ClientGetBLOB(*Connect(reader), static_cast<uint32_t>(stored.Value()), got, read), 0);
        ASSERT_TRUE(read.Succeeded()) << servers[reader]->ErrorOutput();
        EXPECT_TRUE(e2e::ReadFile(got) == bytes) << kSizes[i] << " bytes put through server " << putter;
    }
    StopBoth();
}

TEST_F(SharedPostgresArchive, DefinitionsChangedThroughOneServerAreUsedByTheOther)
{
    // The first server defines a document, the second shows it and adds a field to it,
    // the first deposits a row that fills the field, and the second finds the row by it.
    const std::string definition = dir.File("letters.def"), tags = dir.File("letters.tags");
    e2e::WriteFile(definition, "document LETTERS\nfield SUBJECT String 42\n");
    e2e::WriteFile(tags, "LETTERS\nSUBJECT:through the other\nPAGES:7\n");
    ASSERT_EQ(Client(0, {"lock"}).first, 0);
    const auto [created, creation] = Client(0, {"createdoc", definition});
    ASSERT_EQ(created, 0) << creation;
    ASSERT_EQ(Client(0, {"unlock"}).first, 0);
    // A request that finds the document by its name finds it through the other server at
    // once, before anything there has listed the documents.
    EXPECT_EQ(e2e::Request(second.Port(), admins[1], 3102, 8, std::string("LETTERS", 8)).headers,
              (e2e::Headers{{2, 1}, {2, 0}}));
    const auto [shown, shownText] = Client(1, {"document", "LETTERS"});
    EXPECT_EQ(shown, 0) << shownText;
    EXPECT_NE(shownText.find("SUBJECT"), std::string::npos) << shownText;
    ASSERT_EQ(Client(1, {"lock"}).first, 0);
    const auto [added, addition] = Client(1, {"addfield", "LETTERS", "PAGES", "Int32"});
    ASSERT_EQ(added, 0) << addition;
    ASSERT_EQ(Client(1, {"unlock"}).first, 0);

    const auto [deposited, deposit] = Client(0, {"deposit", "--rows", tags});
    EXPECT_EQ(deposited, 0) << deposit << first.ErrorOutput();
    EXPECT_NE(deposit.find("new rows of LETTERS: "), std::string::npos) << deposit;
    const auto [searched, found] = Client(1, {"search", "LETTERS", "PAGES=7"});
    EXPECT_EQ(searched, 0) << found;
    EXPECT_NE(found.find("1 rows"), std::string::npos) << found;
    EXPECT_NE(found.find("through the other"), std::string::npos) << found;
    StopBoth();
}

TEST_F(SharedPostgresArchive, RightsChangedThroughOneServerHoldThroughTheOther)
{
    // The clerks' level is put in use through the first server; the clerk logs on through
    // both, through the second before it served anything else.
    GiveClerks(0, RightRead | RightAdd);
    const uint32_t clerk[2] = {e2e::Logon(first.Port(), "clerk", "clerkpw"), e2e::Logon(second.Port(), "clerk", "clerkpw")};
    ASSERT_NE(clerk[1], 0u) << "a level another server put in use";
    ASSERT_NE(clerk[0], 0u);
    // The add right taken away and given back through either server holds for the
    // clerk's next deposit through the other.
    struct Change {
        int server;
        uint32_t rights;
        bool deposits;
    } changes[] = {{0, RightRead, false}, {1, RightRead | RightAdd, true}, {1, RightRead, false},
                   {0, RightRead | RightAdd, true}};
    int32_t number = 0;
    for (const Change& change : changes) {
        GiveClerks(change.server, change.rights);
        const int other = 1 - change.server;
        EXPECT_EQ(Deposit(other, ++number, clerk[other]), change.deposits)
            << "rights " << change.rights << " given through server " << change.server;
    }
    StopBoth();
}

TEST_F(SharedPostgresArchive, AServerKilledLosesNothingItAcknowledgedWhileTheOtherServesOn)
{
    // Two clients deposit through each server; the first server is killed in their midst.
    // Its clients stop at their first failure; the second server's go on until it has
    // acknowledged deposits after the kill and after the first server is back.
    constexpr int kClients = 2;
    constexpr int32_t kMostDeposits = 5000;
    std::atomic<int> acknowledged[2] = {0, 0};
    std::atomic<int> refusedBySecond{0};
    std::vector<std::set<int32_t>> made(2 * kClients), attempted(2 * kClients);
    DepositingClients clients;
    for (int server = 0; server < 2; ++server) {
        for (int client = 0; client < kClients; ++client) {
            const int slot = server * kClients + client;
            clients.threads.emplace_back([&, server, slot] {
                for (int32_t i = 0; i < kMostDeposits && !clients.done; ++i) {
                    const int32_t number = slot * 100000 + i;
                    attempted[slot].insert(number);
                    if (!Deposit(server, number)) {
                        if (server == 1) ++refusedBySecond;
                        return;
                    }
                    made[slot].insert(number);
                    ++acknowledged[server];
                }
            });
        }
    }
    const auto acknowledgedMore = [&](int server, int count) {
        const int from = acknowledged[server];
        return e2e::WaitFor([&] { return acknowledged[server] >= from + count; });
    };
    EXPECT_TRUE(acknowledgedMore(0, 40));
    first.Stop(SIGKILL);
    for (int client = 0; client < kClients; ++client) clients.threads[client].join();
    EXPECT_TRUE(acknowledgedMore(1, 40)) << "the second server serves on after the kill";
    ASSERT_TRUE(first.Start(login.Port())) << first.ErrorOutput();
    EXPECT_TRUE(acknowledgedMore(1, 40)) << "and while the first starts again";
    clients.JoinAll();
    EXPECT_EQ(refusedBySecond, 0);
    LogOnAgain(0);

    // Both find every acknowledged deposit, and perhaps the ones in flight at the kill
    // (each client of the killed server had one), nothing else.
    std::set<int32_t> acknowledgedNumbers, attemptedNumbers;
    for (int slot = 0; slot < 2 * kClients; ++slot) {
        acknowledgedNumbers.insert(made[slot].begin(), made[slot].end());
        attemptedNumbers.insert(attempted[slot].begin(), attempted[slot].end());
    }
    const std::set<int32_t> found = FoundByBoth();
    EXPECT_TRUE(std::ranges::includes(found, acknowledgedNumbers)) << "an acknowledged deposit was lost";
    EXPECT_TRUE(std::ranges::includes(attemptedNumbers, found));
    EXPECT_LE(found.size(), acknowledgedNumbers.size() + kClients);
    StopBoth();
}

}  // namespace
