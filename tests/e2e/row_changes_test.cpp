// Row changes through corvane-client against the real server, on an archive whose
// documents audit every change: a row is deleted once and only once, whichever road
// deleted it first; both deletion roads leave a row in place when the tag server does
// not take its deletion; a row that is not there is refused by its position and nobody
// hears of a deletion; and each refusal prints its reason.
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

constexpr const char* kDefinitions[] = {
    "document DOCA\nflags AuditAdd AuditUpdate AuditDelete\nfield NUMBER Int32\nfield NAME String 40\n"
    "field U Int32\nfield BLOB BLOB\n",
    "document DOCB\nflags AuditAdd AuditUpdate AuditDelete\nfield NUMBER Int32\nfield NAME String 40\n",
};

class RowChanges : public e2e::ServerTest {
protected:
    RowChanges() : tagServer(dir) {}

    struct Run {
        int exitCode = -1;
        std::string output;
    };

    // The stand-in tag server with these switches, named to the server before it starts.
    bool WithTagServer(const std::vector<std::string>& switches)
    {
        if (!tagServer.Start(switches)) return false;
        server.Setting("TAGSERVERNAME", "127.0.0.1");
        server.Setting("TAGSERVERPORT", std::to_string(tagServer.Port()));
        return true;
    }

    // A new archive set up through the client, DOCA and DOCB defined, and rows NUMBER
    // 7001 to 7000 + rows (NAME "row <n>", U 0) deposited in DOCA: the administrator's
    // logon id, 0 when a step failed.
    uint32_t SetUpArchive(int rows)
    {
        server.Setting("AUDIT", "1");
        if (!StartAll()) return 0;
        admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
        bool made = admin != 0 && Client({"initialise"}).exitCode == 0;
        for (size_t i = 0; made && i < std::size(kDefinitions); ++i) {
            const std::string file = dir.File("definition" + std::to_string(i) + ".txt");
            e2e::WriteFile(file, kDefinitions[i]);
            made = Client({"createdoc", file}).exitCode == 0;
        }
        made = made && Client({"unlock"}).exitCode == 0;
        std::string tags;
        for (int n = 7001; n <= 7000 + rows; ++n)
            tags += "DOCA\nNUMBER:" + std::to_string(n) + "\nNAME:row " + std::to_string(n) + "\nU:0\n";
        if (made && rows > 0) made = Deposit(tags, {}).exitCode == 0;
        return made ? admin : 0;
    }

    Run Client(const std::vector<std::string>& arguments) { return ClientAs(admin, arguments); }
    Run ClientAs(uint32_t logonId, const std::vector<std::string>& arguments)
    {
        Run run;
        run.exitCode = e2e::RunClient(server.Port(), logonId, arguments,
                                      dir.File("client" + std::to_string(++runs) + ".out"), run.output);
        return run;
    }

    // A deposit of the tags through the client, with the BLOB files given.
    Run Deposit(const std::string& tags, const std::vector<std::string>& blobs)
    {
        const std::string file = dir.File("tags" + std::to_string(++runs) + ".txt");
        e2e::WriteFile(file, tags);
        std::vector<std::string> arguments{"deposit", file};
        arguments.insert(arguments.end(), blobs.begin(), blobs.end());
        return Client(arguments);
    }

    // A search of DOCA kept (for update when asked): its handle, "" when it failed.
    std::string KeptSearch(const std::string& condition, bool forUpdate) { return KeptSearchAs(admin, condition, forUpdate); }
    std::string KeptSearchAs(uint32_t logonId, const std::string& condition, bool forUpdate)
    {
        std::vector<std::string> arguments{"search", "DOCA", condition, forUpdate ? "--update" : "--keep"};
        const Run run = ClientAs(logonId, arguments);
        std::smatch kept;
        if (!std::regex_search(run.output, kept, std::regex(R"(search handle (\d+))"))) return "";
        return kept[1].str();
    }

    // DOCA's row of that NUMBER as the row store holds it: "NAME U".
    std::string Stored(int number)
    {
        const std::string where = " FROM QQQ_DOCA WHERE NUMBER = " + std::to_string(number);
        return e2e::QueryHomeText(server.Home(), "SELECT NAME" + where).value_or("?") + " " +
               std::to_string(Count("SELECT U" + where));
    }

    // The row identifier of DOCA's row of that NUMBER, 0 when there is none.
    uint32_t RowIdOf(int number)
    {
        return static_cast<uint32_t>(
            Count("SELECT CVN_ROWID FROM QQQ_DOCA WHERE NUMBER = " + std::to_string(number)));
    }

    long long Count(const std::string& sql) { return e2e::QueryHome(server.Home(), sql); }
    // The _AUDIT rows of DOCA's deleted rows.
    long long DeletionsAudited()
    {
        return Count("SELECT COUNT(*) FROM QQQ__AUDIT WHERE TableName = 'DOCA' AND ACTION = 2");
    }

    e2e::TagServer tagServer;
    uint32_t admin = 0;
    int runs = 0;
};

// Whichever road deleted a row first (through the same kept search, through another, by
// its position), deleting it through the kept search is refused with the reason, as
// often as it is asked, and leaves no second audit record.
TEST_F(RowChanges, ARowDeletedAlreadyIsRefusedAndAuditedOnce)
{
    ASSERT_NE(SetUpArchive(3), 0u) << server.ErrorOutput();
    const struct {
        const char* name;
        int number;
        // The first deletion, given the kept search's handle; the audit records it leaves.
        std::function<Run(const std::string&)> first;
        long long audited;
    } cases[] = {
        {"through the same search", 7001, [&](const std::string& handle) { return Client({"deleterow", handle, "0"}); },
         1},
        {"through another search", 7002,
         [&](const std::string&) { return Client({"deleterow", KeptSearch("NUMBER=7002", true), "0"}); }, 1},
        {"by its position", 7003,
         [&](const std::string&) { return Client({"removerow", "DOCA", std::to_string(RowIdOf(7003))}); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string handle = KeptSearch("NUMBER=" + std::to_string(c.number), true);
        ASSERT_FALSE(handle.empty());
        const long long before = DeletionsAudited();
        const Run first = c.first(handle);
        ASSERT_EQ(first.exitCode, 0) << first.output;
        EXPECT_EQ(DeletionsAudited(), before + c.audited);
        for (int again = 0; again < 2; ++again) {
            const Run refused = Client({"deleterow", handle, "0"});
            EXPECT_EQ(refused.exitCode, 1);
            EXPECT_EQ(refused.output, "deleterow: refused: the row behind result row 0 of search " + handle +
                                          " is no longer in the archive (deleted already): nothing was deleted\n");
        }
        EXPECT_EQ(DeletionsAudited(), before + c.audited);
        EXPECT_EQ(RowIdOf(c.number), 0u);
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ_DOCA"), 0);
    EXPECT_EQ(server.Stop(), 0);
}

// A row that is not there, by its position: one deleted already, another document's, a
// number that names none. Each is refused with the reason, and the tag server hears of no
// deletion.
TEST_F(RowChanges, RemovingARowThatIsNotThereIsRefusedAndNothingIsAnnounced)
{
    ASSERT_TRUE(WithTagServer({}));
    ASSERT_NE(SetUpArchive(2), 0u) << server.ErrorOutput();
    ASSERT_EQ(Deposit("DOCB\nNUMBER:9001\nNAME:other document\n", {}).exitCode, 0);
    const uint32_t deleted = RowIdOf(7001);
    ASSERT_EQ(Client({"removerow", "DOCA", std::to_string(deleted)}).exitCode, 0);
    const uint32_t docb = static_cast<uint32_t>(Count("SELECT CVN_ROWID FROM QQQ_DOCB WHERE NUMBER = 9001"));
    ASSERT_NE(docb, 0u);
    const size_t told = tagServer.Commands().size();
    for (const uint32_t position : {deleted, docb, 999999u}) {
        SCOPED_TRACE(position);
        const Run refused = Client({"removerow", "DOCA", std::to_string(position)});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.output, "removerow: refused: DOCA has no row " + std::to_string(position) +
                                      " (deleted already, or another document's row): nothing was deleted\n");
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ_DOCB"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ_DOCA"), 1);
    // A deletion that happens is still announced: the tag server heard nothing before it.
    ASSERT_EQ(Client({"removerow", "DOCA", std::to_string(RowIdOf(7002))}).exitCode, 0);
    const std::vector<std::string> commands = tagServer.Commands();
    ASSERT_EQ(commands.size(), told + 1) << tagServer.Log();
    EXPECT_TRUE(commands.back().starts_with("8004 delete document=DOCA position=")) << commands.back();
    EXPECT_EQ(server.Stop(), 0);
}

// Both roads of deleting a row leave it in place when the tag server refuses its
// deletion, say so, and audit nothing.
TEST_F(RowChanges, BothDeletionRoadsKeepTheRowTheTagServerRefusesToDelete)
{
    ASSERT_TRUE(WithTagServer({"--refuse", "8004=7"}));
    ASSERT_NE(SetUpArchive(2), 0u) << server.ErrorOutput();
    const struct {
        const char* command;
        int number;
    } roads[] = {{"deleterow", 7001}, {"removerow", 7002}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.command);
        const std::string handle = KeptSearch("NUMBER=" + std::to_string(road.number), true);
        const uint32_t rowId = RowIdOf(road.number);
        const Run refused = std::string(road.command) == "deleterow"
                                ? Client({"deleterow", handle, "0"})
                                : Client({"removerow", "DOCA", std::to_string(rowId)});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.output, std::string(road.command) + ": refused by the tag server (its answer 7): the row stays\n");
        EXPECT_EQ(RowIdOf(road.number), rowId);
        // Still there, the row can be deleted through the search once the tag server takes it.
        EXPECT_EQ(Client({"count", handle}).output, "count: reply 2 (done), result 1\n");
    }
    EXPECT_EQ(DeletionsAudited(), 0);
    EXPECT_EQ(server.Stop(), 0);
}

// The client sends a whole row as its kept search shows it. Two changes through one
// search both stay; a change made since the search read the row (by another client) is
// not undone: the update is refused, the search shows the row as stored, and the change
// made again on it stays beside the other; a row deleted since is refused.
TEST_F(RowChanges, AnUpdateNeverUndoesAChangeMadeSinceTheSearchReadTheRow)
{
    ASSERT_NE(SetUpArchive(3), 0u) << server.ErrorOutput();
    const std::string mine = KeptSearch("NUMBER=7001", false);
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(Client({"updaterow", "DOCA", mine, "0", "NAME=first"}).output, "updaterow: reply 2 (done), result 0\n");
    EXPECT_EQ(Client({"updaterow", "DOCA", mine, "0", "U=5"}).output, "updaterow: reply 2 (done), result 0\n");
    EXPECT_EQ(Stored(7001), "first 5");
    EXPECT_NE(Client({"rows", "DOCA", mine, "0", "0", "--csv"}).output.find(",7001,\"first\",5,"), std::string::npos)
        << "the search holds the row as stored";

    const uint32_t other = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
    ASSERT_NE(other, 0u);
    const std::string kept = KeptSearch("NUMBER=7002", false);
    const std::string theirs = KeptSearchAs(other, "NUMBER=7002", true);
    ASSERT_EQ(ClientAs(other, {"updaterow", "DOCA", theirs, "0", "NAME=theirs"}).exitCode, 0);
    const std::string rowId = std::to_string(RowIdOf(7002));
    const Run refused = Client({"updaterow", "DOCA", kept, "0", "U=6"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output, "updaterow: refused: row " + rowId + " of DOCA was changed since search " + kept +
                                  " read it (by another client, or by this logon another way), and its other values "
                                  "would have undone that change: nothing was updated. The search now holds the row "
                                  "as stored (rows DOCA " + kept + " 0 0 shows it): update it again\n");
    EXPECT_EQ(Stored(7002), "theirs 0");
    EXPECT_EQ(Client({"updaterow", "DOCA", kept, "0", "U=6"}).output, "updaterow: reply 2 (done), result 0\n");
    EXPECT_EQ(Stored(7002), "theirs 6");

    const std::string gone = KeptSearch("NUMBER=7003", false);
    ASSERT_EQ(ClientAs(other, {"removerow", "DOCA", std::to_string(RowIdOf(7003))}).exitCode, 0);
    const Run deleted = Client({"updaterow", "DOCA", gone, "0", "U=7"});
    EXPECT_EQ(deleted.exitCode, 1);
    EXPECT_EQ(deleted.output, "updaterow: refused: the row behind result row 0 of search " + gone +
                                  " is no longer in the archive (deleted since the search): nothing was updated\n");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ_DOCA WHERE NUMBER = 7003"), 0);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
