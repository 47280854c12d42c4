// The audit trail through the real server binary: with AUDITSERVER on and the login
// server naming the audit server, the start and stop events reach the local audit
// database and the digester is started; an audit database that cannot be made leaves the
// server serving, with one log line.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "blobs/blobclient.h"
#include "foundation/xml.h"
#include "harness.h"
#include "msglib/client.h"
#include "platform/rowdb/rowdb.h"
#include "tests/deposit/tempaudit_reader.h"
#include "tools/corvane-client/definition_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace {

// Counts the lines of text that contain part anywhere; for example, "x audit\ny\naudit z" with
// "audit" gives 2. The tests use it to demand that a log message appears exactly once or not at
// all.
int CountLines(const std::string& text, const std::string& part)
{
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
}

// Helpers on top of the shared fixture's dir, server and login. Each helper opens its own
// connection, so the helpers can be called in any order once server has started.
class AuditTrail : public e2e::ServerTest {
protected:
    // The sample users with the audit server's location.
    std::string UsersWithAuditServer()
    {
        // The appended location line is what makes the login server name an audit server for
        // Live/Wendrel/Default. The leading newline keeps it on its own line even when the sample
        // file does not end in one.
        const std::string path = dir.File("users.txt");
        e2e::WriteFile(path, e2e::ReadFile(e2e::SourcePath("tools/loginserver/sample-users.txt")) +
                                 "\nlocation Live Wendrel Default 127.0.0.1 31500\n");
        return path;
    }
    std::string DataDir() const { return dir.File("auditdata"); }
    // The local audit database the start and stop events go to. The third test blocks its Q9
    // folder to make it impossible to create.
    std::string Database() const { return DataDir() + "/Q9/Wendrel.SQLite"; }

    std::unique_ptr<ZorbConnection> Connect(uint32_t logonId)
    {
        // Without logonId set, requests on this connection go out under no session. The result is
        // null when the connection cannot be made.
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", server.Port());
        if (connection) connection->logonId = logonId;
        return connection;
    }

    int32_t Result(uint32_t logonId, uint32_t id, uint32_t argument = 0, const ArchivePayload& payload = {})
    {
        return ArchiveRequestResult(server.Port(), logonId, id, argument, payload);
    }

    // The first column of the first row of a query on the home's embedded row store.
    long long Query(const std::string& sql)
    {
        // Any failure returns -1, and a NULL first column returns -2. Neither can be mistaken for
        // a real count, so an empty _AUDIT table reads 0, not -1. The home is passed with a
        // trailing slash.
        RowdbConnectionPtr db = RowdbCreateConnection();
        if (RowdbLogon(db.get(), "", "", "", server.Home() + "/") != ROWDB_SUCCESS) return -1;
        int64_t value = 0;
        int16_t indicator = 0;
        // The result is bound as one 8-byte integer at column 1. Only the first row is fetched, so
        // a query with several rows reads just its first.
        if (RowdbPrepare(db.get(), sql) != ROWDB_SUCCESS ||
            RowdbDefineByPos(db.get(), 1, &value, 8, SQLT_INT, &indicator, nullptr) != ROWDB_SUCCESS ||
            RowdbExecute(db.get(), 1, ROWDB_DEFAULT) != ROWDB_SUCCESS)
            return -1;
        return indicator != 0 ? -2 : value;
    }

    // A details BLOB fetched as a client fetches it, parsed.
    std::unique_ptr<XMLNode> Details(uint32_t logonId, uint32_t handle)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        BLOBClientReply reply;
        const std::string path = dir.File("details.xml");
        // Each call overwrites the same details.xml. Null comes back if the connection, the send
        // or the server's reply fails.
        if (!connection || ClientGetBLOB(*connection, handle, path, reply) != 0 || !reply.Succeeded()) return nullptr;
        int status = -1;
        return ParseXMLString(e2e::ReadFile(path).c_str(), status);
    }
};

std::string ChildText(const XMLNode* node, const std::string& name)
{
    for (const XMLNode* child = node ? node->firstChild.get() : nullptr; child; child = child->nextSibling.get())
        if (child->name == name) return child->text;
    return "<none>";
}

TEST_F(AuditTrail, StartAndStopReachTheLocalAuditDatabaseAndTheDigesterIsStarted)
{
    // The digester keeps running, as a real one does; with a tool time-out far beyond the
    // test's, a start that waited for it would never come.
    const std::string digester = dir.File("digester.sh");
    const std::string digested = dir.File("digested");
    // The script writes its first argument and its own pid to a .new file, then renames it. That
    // way WaitFor never sees a half-written file. exec keeps the same pid for sleep, so the pid
    // read back is the still-running digester.
    e2e::WriteFile(digester, "#!/bin/sh\necho \"$1\" > \"" + digested + ".new\"\necho $$ >> \"" + digested +
                                 ".new\"\nmv \"" + digested + ".new\" \"" + digested + "\"\nexec sleep 600\n");
    chmod(digester.c_str(), 0700);
    server.Setting("AUDITDATADIR", DataDir());
    server.Setting("AUDITDIGESTER", digester);
    server.Setting("TOOLTIMEOUT", "3600");
    ASSERT_TRUE(login.Start({}, UsersWithAuditServer()));
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    // status=0 in the login server's log shows the location look-up for this application
    // succeeded.
    EXPECT_NE(login.Log().find("6683 location environment=Live application=Wendrel instance=Default status=0"),
              std::string::npos)
        << login.Log();
    ASSERT_TRUE(e2e::WaitFor([&] { return std::filesystem::exists(digested); }));
    std::istringstream lines(e2e::ReadFile(digested));
    std::string database, pid;
    std::getline(lines, database);
    std::getline(lines, pid);
    EXPECT_EQ(database, Database());
    ASSERT_FALSE(pid.empty());
    // Signal 0 only checks that the process exists. The SIGTERM afterwards stops the sleeping
    // digester so it does not outlive the test.
    EXPECT_EQ(kill(std::stoi(pid), 0), 0) << "the digester runs beside the server";
    kill(std::stoi(pid), SIGTERM);

    // Right after start, the only event is the start itself, with action 101.
    std::vector<TempAuditRow> rows = ReadTempAudit(Database());
    ASSERT_EQ(rows.size(), 1u);
    const std::string home = server.Home() + "/";
    const std::string port = std::to_string(server.Port());
    EXPECT_EQ(rows[0].action, 101);
    EXPECT_EQ(rows[0].component, "Archive Server");
    EXPECT_NE(rows[0].xml.find("<msg>Corvane server starting on port " + port + ", homeDir=" + home + "</msg>"),
              std::string::npos)
        << rows[0].xml;
    EXPECT_NE(rows[0].xml.find("<env>Live</env>"), std::string::npos);

    // Stopping the server appends the stop event (action 102) behind the start row. Rows come back
    // in insertion order.
    EXPECT_EQ(server.Stop(), 0);
    rows = ReadTempAudit(Database());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].action, 102);
    EXPECT_NE(rows[1].xml.find("<msg>Corvane server stopping on port " + port + ", homeDir=" + home + "</msg>"),
              std::string::npos)
        << rows[1].xml;
    // Writing both rows must not have logged any SQL error.
    EXPECT_EQ(CountLines(server.ErrorOutput(), "SQLError"), 0);
}

// The default users name no audit server. So even with AUDITDATADIR set, the database is never
// created and the log says nothing containing "audit".
TEST_F(AuditTrail, WithoutALocationTheEventsAreOffWithoutAWord)
{
    server.Setting("AUDITDATADIR", DataDir());
    ASSERT_TRUE(StartAll()) << server.ErrorOutput();
    EXPECT_NE(login.Log().find("application=Wendrel"), std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(Database()));
    EXPECT_EQ(CountLines(server.ErrorOutput(), "audit"), 0) << server.ErrorOutput();
}

TEST_F(AuditTrail, AnAuditDatabaseThatCannotBeMadeLeavesTheServerServingWithOneLogLine)
{
    std::filesystem::create_directories(DataDir());
    if (geteuid() == 0) {
        // Root writes into read-only directories: the database's folder is taken by a file.
        e2e::WriteFile(DataDir() + "/Q9", "in the way");
    } else {
        // With 0500 the directory can be read and entered but not written, so the Q9 folder cannot
        // be made.
        chmod(DataDir().c_str(), 0500);
    }
    server.Setting("AUDITDATADIR", DataDir());
    ASSERT_TRUE(login.Start({}, UsersWithAuditServer()));
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    const auto handshake = e2e::Handshake(server.Port());
    ASSERT_TRUE(handshake);
    // 290 is the handshake reply the client tool reports as an archive server, so the server is
    // still serving after its audit set-up failed.
    EXPECT_EQ(handshake->first, 290u);
    EXPECT_EQ(server.Stop(), 0);
    // Write permission is restored after the server has stopped.
    chmod(DataDir().c_str(), 0700);
    const std::string log = server.ErrorOutput();
    // Exactly one line mentions audit, and the next two checks show that this single line carries
    // both phrases.
    EXPECT_EQ(CountLines(log, "audit"), 1) << log;
    EXPECT_EQ(CountLines(log, "Unable to open the audit database"), 1) << log;
    EXPECT_EQ(CountLines(log, "disabling audit server auditing"), 1) << log;
}

TEST_F(AuditTrail, DefinitionChangesLeaveAuditRowsAndReachTheAuditServer)
{
    server.Setting("AUDIT", "1");
    server.Setting("AUDITDATADIR", DataDir());
    ASSERT_TRUE(login.Start({}, UsersWithAuditServer()));
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    std::unique_ptr<ZorbConnection> connection = Connect(0);
    ClientLogonReply logon;
    ASSERT_TRUE(connection && ClientLogon(*connection, "Administrator", "brackenfolder", logon) == 0);
    const uint32_t admin = logon.logonId;
    ASSERT_NE(admin, 0u);
    ASSERT_EQ(Result(admin, 3029), 0) << server.ErrorOutput();  // the built-in documents, _AUDIT among them
    // The _AUDIT table exists now but is still empty, so every row counted later comes from the
    // definition changes below.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QQQ__AUDIT"), 0);

    const std::string name = "LEDGER";
    const auto named = [&](uint32_t id) {
        // The argument is the name's length plus its terminator: "LEDGER" gives 7.
        return Result(admin, id, static_cast<uint32_t>(name.size() + 1), ArchivePayload().Text(name));
    };
    ASSERT_EQ(named(3020), 0);
    DocumentDefinition ledger;
    std::strcpy(ledger.name, "LEDGER");
    FieldDefinition amount;
    std::strcpy(amount.name, "AMOUNT");
    amount.type = FieldTypeInt32;
    amount.size = 4;
    amount.indexKeyLen = 4;
    ledger.fields = {amount};
    ledger.numFields = 1;
    ledger.rowSize = 8;
    {
        std::unique_ptr<ZorbConnection> update = Connect(admin);
        ArchiveReply reply;
        ASSERT_TRUE(update && ClientUpdateDocument(*update, ledger, nullptr, reply) == 0 && reply.Succeeded() &&
                    reply.Value() == 0)
            << server.ErrorOutput();
    }
    ASSERT_EQ(named(3021), 0);
    ASSERT_EQ(named(3023), 0);
    EXPECT_EQ(Result(admin, 3028), 0);

    // One row for each of the four changes, whose Notes are checked one by one below.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QQQ__AUDIT"), 4);
    for (const char* change : {"CreateTable", "UpdateTable", "EmptyTable", "DeleteTable"}) {
        const std::string where = std::string(" FROM QQQ__AUDIT WHERE Notes = '") + change + "'";
        EXPECT_EQ(Query("SELECT ACTION" + where), 4) << change;
        EXPECT_EQ(Query("SELECT COUNT(*)" + where + " AND TableName = 'LEDGER'"), 1) << change;
        // ExtendedInfo holds the handle of a details BLOB. Details fetches that BLOB and parses
        // its XML.
        const long long handle = Query("SELECT ExtendedInfo" + where);
        ASSERT_GT(handle, 0) << change;
        std::unique_ptr<XMLNode> details = Details(admin, static_cast<uint32_t>(handle));
        ASSERT_NE(details, nullptr) << change;
        EXPECT_EQ(details->name, "AUDIT");
        EXPECT_EQ(ChildText(details.get(), "ACTION"), "Message");
        EXPECT_EQ(ChildText(details.get(), "NOTES"), change);
        EXPECT_EQ(ChildText(details.get(), "DETAILS"), "LEDGER");
    }

    // The audit server heard of the built-in documents too, which _AUDIT could not hold
    // before it existed.
    std::vector<std::string> heard;
    // Action 8 rows in the local audit database are the audit server's view of definition changes.
    // Three come from the built-in documents and carry no LEDGER message. EmptyTable is not among
    // those this server hears of.
    for (const TempAuditRow& row : ReadTempAudit(Database()))
        if (row.action == 8) heard.push_back(row.subaction + " " + (row.xml.find("<msg>LEDGER</msg>") != std::string::npos ? "LEDGER" : "other"));
    EXPECT_EQ(heard, (std::vector<std::string>{"CreateTable other", "CreateTable other", "CreateTable other",
                                               "CreateTable LEDGER", "UpdateTable LEDGER", "DeleteTable LEDGER"}));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(AuditTrail, ViewedBLOBsLeaveViewImageRowsWithAuditViewsOn)
{
    server.Setting("AUDIT", "1");
    server.Setting("AUDITVIEWS", "1");
    // Only the _AUDIT rows are checked here, so the audit server is switched off.
    server.Setting("AUDITSERVER", "0");
    ASSERT_TRUE(StartAll()) << server.ErrorOutput();
    std::unique_ptr<ZorbConnection> connection = Connect(0);
    ClientLogonReply logon;
    ASSERT_TRUE(connection && ClientLogon(*connection, "Administrator", "brackenfolder", logon) == 0);
    const uint32_t admin = logon.logonId;
    ASSERT_EQ(Result(admin, 3029), 0) << server.ErrorOutput();
    ASSERT_EQ(Result(admin, 3028), 0);

    e2e::WriteFile(dir.File("page.tif"), "II*\0 not much of a page");
    const auto put = [&](uint32_t type) {
        std::unique_ptr<ZorbConnection> c = Connect(admin);
        BLOBClientReply reply;
        // 0 stands for any failure, so the ASSERT_NE checks below catch a refused put.
        if (!c || ClientPutBLOB(*c, dir.File("page.tif"), type, 0, reply) != 0 || !reply.Succeeded()) return 0u;
        return static_cast<uint32_t>(reply.Value());
    };
    const auto get = [&](uint32_t handle) {
        std::unique_ptr<ZorbConnection> c = Connect(admin);
        BLOBClientReply reply;
        return c && ClientGetBLOB(*c, handle, "", reply) == 0 && reply.Succeeded();
    };
    const uint32_t page = put(2);
    const uint32_t details = put(13);
    ASSERT_NE(page, 0u);
    ASSERT_NE(details, 0u);
    // Adding BLOBs must leave _AUDIT empty. The only row expected later comes from a get.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QQQ__AUDIT"), 0) << "adding a BLOB is no view";
    ASSERT_TRUE(get(page));
    ASSERT_TRUE(get(details));
    // A handle 1000 past the page names no BLOB, so the get fails and leaves no row.
    EXPECT_FALSE(get(page + 1000)) << "a BLOB that is not there is not viewed";

    // Of the two successful gets, only the type 2 page is recorded. The type 13 BLOB leaves no
    // row.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QQQ__AUDIT"), 1) << "audit details are not views of themselves";
    // The single row has ACTION 0, names the page's handle and the user who fetched it, and has no
    // details BLOB.
    EXPECT_EQ(Query("SELECT ACTION FROM QQQ__AUDIT"), 0);
    EXPECT_EQ(Query("SELECT BLOB FROM QQQ__AUDIT"), page);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QQQ__AUDIT WHERE ARCH_USER = 'Administrator'"), 1);
    EXPECT_EQ(Query("SELECT ExtendedInfo FROM QQQ__AUDIT"), 0) << "nothing more to keep";
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
