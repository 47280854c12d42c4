// Searches and rows through the real server: a user searches, counts, pages through,
// updates and deletes rows through a search, and logs off, which frees the searches;
// another user's handle is refused; compact searches; rows deleted by position; and added,
// updated and deleted rows and definition changes reach a connected tag server in order,
// also one that drops the connection after every command, while a stalled one holds a
// request up for no longer than the time-out.
#include <chrono>
#include <string>
#include <vector>

#include "docstore/rows.h"
#include "search_home.h"

namespace {

using e2e::Headers;

class SearchRequests : public e2e::SearchServerTest {};

std::vector<int32_t> Range(int32_t first, int32_t last)
{
    std::vector<int32_t> numbers;
    for (int32_t n = first; n <= last; ++n) numbers.push_back(n);
    return numbers;
}

TEST_F(SearchRequests, AUserSearchesCountsPagesUpdatesDeletesAndLogsOff)
{
    ASSERT_TRUE(StartSetUp()) << server.ErrorOutput();
    const std::vector<uint32_t> ids = AddInvoices(0, 120);
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    const uint32_t guest = Logon("guest", "guest");
    ASSERT_NE(admin, 0u);
    ASSERT_NE(guest, 0u);

    // Search with its count, then the count again and pages of rows.
    SearchReply made = Search(admin, 3065, NumberAtLeast(30));
    ASSERT_TRUE(made.Succeeded());
    const int32_t handle = made.Value();
    ASSERT_GT(handle, 0);
    EXPECT_EQ(made.count, 90);
    SearchReply count = OnHandle(admin, 3004, handle);
    EXPECT_EQ(count.second, (ZorbMsgHeader{2, 90}));
    EXPECT_EQ(Numbers(Rows(admin, handle, 0, 9).rows), Range(30, 39));
    EXPECT_EQ(Numbers(Rows(admin, handle, 85, 1000000).rows), Range(115, 119));
    EXPECT_EQ(Numbers(Rows(admin, handle, -5, 1).rows), Range(30, 31));
    EXPECT_EQ(Numbers(Rows(admin, handle, 50, 40).rows), Range(70, 70)) << "a last below first makes first last";
    EXPECT_EQ(Numbers(Rows(admin, handle, 90, 95).rows), Range(119, 119)) << "the last clamped first, then the first";
    EXPECT_EQ(Rows(admin, handle, 5, -1).second, (ZorbMsgHeader{2, 0})) << "no row before the first";
    const int32_t empty = Search(admin, 3002, NumberAtLeast(1000)).Value();
    EXPECT_EQ(OnHandle(admin, 3004, empty).second, (ZorbMsgHeader{2, 0}));
    EXPECT_EQ(Rows(admin, empty, 0, 10).second, (ZorbMsgHeader{4, 0})) << "an empty search has no rows to give";
    EXPECT_NE(server.Output().find("Unable to get results from search buffer"), std::string::npos);

    // Another user's handle names no search for them.
    EXPECT_EQ(OnHandle(guest, 3004, handle).second, (ZorbMsgHeader{4, 0}));
    EXPECT_EQ(Rows(guest, handle, 0, 5).second, (ZorbMsgHeader{4, 0}));
    EXPECT_EQ(OnHandle(guest, 3003, handle).second, (ZorbMsgHeader{2, static_cast<uint32_t>(-1)}));
    SearchReply foreignDelete;
    ASSERT_EQ(ClientDeleteSearchRow(*Connect(guest), handle, 0, foreignDelete), 0);
    EXPECT_EQ(foreignDelete.second, (ZorbMsgHeader{4, 0}));
    EXPECT_NE(server.ErrorOutput().find("IPGetSearchRowCount:Search handle " + std::to_string(handle) +
                                        " belongs to another session"),
              std::string::npos);
    // The guest has no read right on INVOICES.
    EXPECT_EQ(Search(guest, 3002, NumberAtLeast(0)).second, (ZorbMsgHeader{6000, 0}));

    // A search for update: delete a row through it and update another.
    SearchReply forUpdate = Search(admin, 3064, NumberAtLeast(100));
    ASSERT_TRUE(forUpdate.Succeeded());
    const int32_t updates = forUpdate.Value();
    SearchReply deleted;
    ASSERT_EQ(ClientDeleteSearchRow(*Connect(admin), updates, 0, deleted), 0);
    EXPECT_EQ(deleted.second, (ZorbMsgHeader{2, 0}));
    SearchReply plainDelete;
    ASSERT_EQ(ClientDeleteSearchRow(*Connect(admin), handle, 0, plainDelete), 0);
    EXPECT_EQ(plainDelete.second, (ZorbMsgHeader{4, 0})) << "a search not made for update";
    EXPECT_NE(server.Output().find("Cannot delete as this search is for an Oracle based archive, but not created "
                                   "for updating"),
              std::string::npos);
    SearchReply outside;
    ASSERT_EQ(ClientDeleteSearchRow(*Connect(admin), updates, 20, outside), 0);
    EXPECT_EQ(outside.second, (ZorbMsgHeader{4, 0}));

    std::vector<uint8_t> row = Rows(admin, updates, 1, 1).rows;
    ASSERT_EQ(row.size(), static_cast<size_t>(Invoices().rowSize));
    const std::string changed = "Changed through the search";
    std::fill_n(row.begin() + Invoices().fields[1].offset, 42, 0);
    changed.copy(reinterpret_cast<char*>(row.data() + Invoices().fields[1].offset), 40);
    SearchReply updated;
    ASSERT_EQ(ClientUpdateRow(*Connect(admin), "INVOICES", row, updated), 0);
    EXPECT_EQ(updated.second, (ZorbMsgHeader{2, 0}));

    // Searched again: row 100 is gone and 101 has its new customer.
    SearchReply again = Search(admin, 3066, NumberAtLeast(100));
    ASSERT_TRUE(again.Succeeded());
    EXPECT_EQ(again.Value(), 0) << "rows sent at once leave no handle behind";
    EXPECT_EQ(again.count, 19);
    EXPECT_EQ(Numbers(again.rows), Range(101, 119));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.rows.data() + Invoices().fields[1].offset)), changed);

    // A row that none of the caller's searches holds is not updated.
    std::vector<uint8_t> stranger = InvoiceRow(5, "Not shown to anyone");
    PutU32LE(stranger.data() + Invoices().rowSize - 4, ids[5]);
    ASSERT_EQ(ClientUpdateRow(*Connect(admin), "INVOICES", stranger, updated), 0);
    EXPECT_EQ(updated.second, (ZorbMsgHeader{2, static_cast<uint32_t>(-1)}));
    EXPECT_NE(server.ErrorOutput().find("IPUpdateRow:Row " + std::to_string(ids[5]) +
                                        " of INVOICES is in no search of this session"),
              std::string::npos);

    // Logging off frees the user's searches: an administrator finds the handles empty.
    ZorbMsgHeader reply;
    ASSERT_EQ(ClientLogoff(*Connect(admin), admin, reply), 0);
    const uint32_t second = Logon("Administrator", "brackenfolder");
    ASSERT_NE(second, 0u);
    EXPECT_EQ(OnHandle(second, 3004, handle).second, (ZorbMsgHeader{4, 0}));
    EXPECT_EQ(OnHandle(second, 3004, updates).second, (ZorbMsgHeader{4, 0}));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SearchRequests, CompactSearchesRowsByPositionAndDeletedSearches)
{
    ASSERT_TRUE(StartSetUp()) << server.ErrorOutput();
    const std::vector<uint32_t> ids = AddInvoices(1, 51);
    const uint32_t admin = Logon("Administrator", "brackenfolder");

    SearchReply fifty = Search(admin, 3066, NumberAtLeast(2));
    EXPECT_EQ(fifty.second, (ZorbMsgHeader{2, 0}));
    EXPECT_EQ(fifty.count, 50);
    EXPECT_EQ(Numbers(fifty.rows), Range(2, 51));
    SearchReply fiftyOne = Search(admin, 3066, NumberAtLeast(1));
    EXPECT_GT(fiftyOne.Value(), 0);
    EXPECT_EQ(fiftyOne.count, 51);
    EXPECT_TRUE(fiftyOne.rows.empty()) << "only the handle and count";
    EXPECT_EQ(OnHandle(admin, 3003, fiftyOne.Value()).second, (ZorbMsgHeader{2, 0}));
    EXPECT_EQ(OnHandle(admin, 3003, fiftyOne.Value()).second, (ZorbMsgHeader{2, static_cast<uint32_t>(-1)}));
    EXPECT_EQ(OnHandle(admin, 3004, fiftyOne.Value()).second, (ZorbMsgHeader{4, 0}));

    // A row deleted by its position, its row identifier.
    SearchReply removed;
    ASSERT_EQ(ClientDeleteRow(*Connect(admin), "INVOICES", static_cast<int32_t>(ids[0]), removed), 0);
    EXPECT_EQ(removed.second, (ZorbMsgHeader{2, 0}));
    ASSERT_EQ(ClientDeleteRow(*Connect(admin), "INVOICES", static_cast<int32_t>(ids[0]), removed), 0);
    EXPECT_EQ(removed.second, (ZorbMsgHeader{2, static_cast<uint32_t>(kNoSuchRow)})) << "already gone: refused";
    ASSERT_EQ(ClientDeleteRow(*Connect(admin), "NOSUCH", 1, removed), 0);
    EXPECT_EQ(removed.second, (ZorbMsgHeader{4, 0}));
    const uint32_t guest = Logon("guest", "guest");
    ASSERT_EQ(ClientDeleteRow(*Connect(guest), "INVOICES", static_cast<int32_t>(ids[1]), removed), 0);
    EXPECT_EQ(removed.second, (ZorbMsgHeader{6000, 0})) << "no delete right";
    EXPECT_EQ(Search(admin, 3065, NumberAtLeast(0)).count, 50);

    // Everyone may search the links.
    SearchReply links = Search(guest, 3065, EncodeSearchCriteria(Invoices(), {}), "_LINKS");
    EXPECT_TRUE(links.Succeeded());
    EXPECT_GT(links.Value(), 0);
    EXPECT_EQ(links.count, 0);
    EXPECT_EQ(server.Stop(), 0);
}

class SearchRowsToTheTagServer : public e2e::SearchServerTest {
protected:
    SearchRowsToTheTagServer() : tagServer(dir) {}

    // With the audit trail on and a tag server at the stand-in; true once the server runs.
    bool StartWithTagServer(const std::vector<std::string>& tagServerSwitches = {})
    {
        if (!tagServer.Start(tagServerSwitches)) return false;
        server.Setting("TAGSERVERNAME", "127.0.0.1");
        server.Setting("TAGSERVERPORT", std::to_string(tagServer.Port()));
        server.Setting("AUDIT", "1");
        server.Setting("AUDITSERVER", "0");
        return StartSetUp({"-u", "1"});  // which adds the built-in _AUDIT
    }

    int32_t Result(uint32_t logonId, uint32_t id, uint32_t argument = 0, const ArchivePayload& payload = {})
    {
        return ArchiveRequestResult(server.Port(), logonId, id, argument, payload);
    }

    // A new document, whose audit record is an added _AUDIT row; a changed definition;
    // rows updated and deleted through searches and by position: the announcements the
    // tag server must have had after the start's, in order.
    std::vector<std::string> ChangeRows()
    {
        const std::vector<uint32_t> ids = AddInvoices(0, 3);
        const uint32_t admin = Logon("Administrator", "brackenfolder");
        mark = tagServer.Commands().size();
        EXPECT_EQ(Result(admin, 3027), 0);
        const std::string ledger = "LEDGER";
        EXPECT_EQ(Result(admin, 3020, static_cast<uint32_t>(ledger.size() + 1), ArchivePayload().Text(ledger)), 0)
            << server.ErrorOutput();
        EXPECT_EQ(Result(admin, 3028), 0);
        const std::string invoices = "INVOICES";
        EXPECT_EQ(Result(admin, 3024, static_cast<uint32_t>(invoices.size() + 1),
                         ArchivePayload().Text(invoices).CountedText("Invoices of the year")),
                  0)
            << server.ErrorOutput();

        const int32_t handle = Search(admin, 3064, NumberAtLeast(0)).Value();
        std::vector<uint8_t> row = Rows(admin, handle, 1, 1).rows;
        row[Invoices().fields[1].offset] = 'c';
        SearchReply reply;
        EXPECT_EQ(ClientUpdateRow(*Connect(admin), "INVOICES", row, reply), 0);
        EXPECT_EQ(reply.second, (ZorbMsgHeader{2, 0}));
        EXPECT_EQ(ClientDeleteSearchRow(*Connect(admin), handle, 0, reply), 0);
        EXPECT_EQ(reply.second, (ZorbMsgHeader{2, 0}));
        EXPECT_EQ(ClientDeleteRow(*Connect(admin), "INVOICES", static_cast<int32_t>(ids[2]), reply), 0);
        EXPECT_EQ(reply.second, (ZorbMsgHeader{2, 0}));
        EXPECT_EQ(ClientUpdateRow(*Connect(admin), "INVOICES", row, reply), 0);
        EXPECT_EQ(reply.second, (ZorbMsgHeader{2, 0}));
        const std::string size = std::to_string(Invoices().rowSize);
        return {"8000 add document=_AUDIT",
                "8002 definitions",
                "8001 update document=INVOICES size=" + size + " rowid=" + std::to_string(ids[1]),
                "8004 delete document=INVOICES position=" + std::to_string(ids[0]) + " level=0 result=0",
                "8004 delete document=INVOICES position=" + std::to_string(ids[2]) + " level=0 result=0",
                "8001 update document=INVOICES size=" + size + " rowid=" + std::to_string(ids[1])};
    }

    // The commands after the start's, each beginning as expected.
    void ExpectAnnounced(const std::vector<std::string>& expected)
    {
        std::vector<std::string> commands;
        ASSERT_TRUE(e2e::WaitFor([&] {
            commands = tagServer.Commands();
            return commands.size() >= mark + expected.size();
        })) << tagServer.Log();
        commands.erase(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(mark));
        ASSERT_EQ(commands.size(), expected.size()) << tagServer.Log();
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(commands[i].starts_with(expected[i])) << commands[i];
    }

    e2e::TagServer tagServer;
    size_t mark = 0;
};

TEST_F(SearchRowsToTheTagServer, AddedUpdatedAndDeletedRowsAndDefinitionChangesReachItInOrder)
{
    ASSERT_TRUE(StartWithTagServer()) << server.ErrorOutput();
    ExpectAnnounced(ChangeRows());
    EXPECT_EQ(tagServer.Connections(), 1);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SearchRowsToTheTagServer, ATagServerThatHangsUpAfterEveryCommandStillHearsOfEveryRow)
{
    ASSERT_TRUE(StartWithTagServer({"--drop-after-reply"})) << server.ErrorOutput();
    ExpectAnnounced(ChangeRows());
    EXPECT_EQ(tagServer.Connections(), static_cast<int>(tagServer.Commands().size()))
        << "a new connection for every command after the first";
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SearchRowsToTheTagServer, AStalledTagServerDelaysARequestByAtMostTheTimeOut)
{
    server.Setting("CLIENTTIMEOUT", "1");
    ASSERT_TRUE(StartWithTagServer({"--stall", "8001:1"})) << server.ErrorOutput();
    const std::vector<uint32_t> ids = AddInvoices(0, 3);
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    const int32_t handle = Search(admin, 3064, NumberAtLeast(0)).Value();
    std::vector<uint8_t> row = Rows(admin, handle, 1, 1).rows;
    row[Invoices().fields[1].offset] = 'c';

    // The tag server stops reading at the update: the row is stored all the same, and the
    // reply waits for the time-out at most (with room for a loaded machine).
    SearchReply reply;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(ClientUpdateRow(*Connect(admin), "INVOICES", row, reply), 0);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(reply.second, (ZorbMsgHeader{2, 0}));
    EXPECT_GE(took, std::chrono::milliseconds(900));
    // The time-out of a second, not the wait for a tag server that never reads.
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_NE(server.ErrorOutput().find("UpdateRow:Tag server did not take row " + std::to_string(ids[1])),
              std::string::npos)
        << server.ErrorOutput();

    // The server goes on serving, and the next change reaches the tag server on a new
    // connection.
    EXPECT_EQ(OnHandle(admin, 3004, handle).second, (ZorbMsgHeader{2, 3}));
    ASSERT_EQ(ClientDeleteRow(*Connect(admin), "INVOICES", static_cast<int32_t>(ids[2]), reply), 0);
    EXPECT_EQ(reply.second, (ZorbMsgHeader{2, 0}));
    EXPECT_TRUE(e2e::WaitFor([&] {
        const std::vector<std::string> commands = tagServer.Commands();
        return !commands.empty() &&
               commands.back().starts_with("8004 delete document=INVOICES position=" + std::to_string(ids[2]));
    })) << tagServer.Log();
    EXPECT_EQ(tagServer.Connections(), 2);
    EXPECT_EQ(server.Stop(), 0);
}

// Through corvane-client: a row removed by its position or through a kept search while the
// tag server cannot be told stays, and the answer names the tag server; once the tag
// server takes its deletion, the row goes.
TEST_F(SearchRowsToTheTagServer, ARowRemovedByPositionStaysUntilTheTagServerTakesItsDeletion)
{
    // Each deletion tries the tag server three times: two deletions go untold.
    ASSERT_TRUE(StartWithTagServer({"--hang-up", "8004:6"})) << server.ErrorOutput();
    const std::vector<uint32_t> ids = AddInvoices(0, 2);
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    const std::vector<std::string> remove = {"removerow", "INVOICES", std::to_string(ids[0])};
    std::string out;
    EXPECT_EQ(e2e::RunClient(server.Port(), admin, remove, dir.File("refused.out"), out), 1) << out;
    EXPECT_EQ(out, "removerow: result -21: the row stays: the archive's tag server could not be told of the deletion "
                   "(it hung up or cannot be reached; try again once it runs)\n");
    EXPECT_EQ(Search(admin, 3065, NumberAtLeast(0)).count, 2) << "the row stays";
    const std::vector<std::string> search = {"search", "INVOICES", "NUMBER>=0", "--update"};
    ASSERT_EQ(e2e::RunClient(server.Port(), admin, search, dir.File("search.out"), out), 0) << out;
    const size_t handleAt = out.find("handle ");
    ASSERT_NE(handleAt, std::string::npos) << out;
    const std::string handle = std::to_string(std::stoi(out.substr(handleAt + 7)));
    EXPECT_EQ(e2e::RunClient(server.Port(), admin, {"deleterow", handle, "0"}, dir.File("untold.out"), out), 1) << out;
    EXPECT_EQ(out, "deleterow: result -21: the row stays: the archive's tag server could not be told of the deletion "
                   "(it hung up or cannot be reached; try again once it runs)\n");
    EXPECT_EQ(Search(admin, 3065, NumberAtLeast(0)).count, 2) << "the row stays";
    EXPECT_EQ(e2e::RunClient(server.Port(), admin, remove, dir.File("taken.out"), out), 0) << out;
    EXPECT_EQ(out, "removerow: reply 2 (done), result 0\n");
    EXPECT_EQ(Search(admin, 3065, NumberAtLeast(0)).count, 1);
    EXPECT_EQ(server.Stop(), 0);
}

// A tag server that refuses the deletion with its own answer keeps the row, and the
// client says so rather than "done".
TEST_F(SearchRowsToTheTagServer, ARowWhoseDeletionTheTagServerRefusesStaysAndTheClientSaysSo)
{
    ASSERT_TRUE(StartWithTagServer({"--refuse", "8004=7"})) << server.ErrorOutput();
    const std::vector<uint32_t> ids = AddInvoices(0, 1);
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    std::string out;
    EXPECT_EQ(e2e::RunClient(server.Port(), admin, {"removerow", "INVOICES", std::to_string(ids[0])},
                             dir.File("refused.out"), out),
              1);
    EXPECT_EQ(out, "removerow: refused by the tag server (its answer 7): the row stays\n");
    EXPECT_EQ(Search(admin, 3065, NumberAtLeast(0)).count, 1);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
