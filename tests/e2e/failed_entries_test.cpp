// Failed entries through the real server on the embedded row store: a recording deposit
// that fails leaves an entry that an operator lists, locks, corrects and resubmits with
// corvane-client until the row is found and the entry is gone; other sessions and other
// servers on the same home directory meet the operator's lock; failed-entry messages are
// recorded, listed and deleted one by one; a client's audit message is recorded; and
// malformed requests are refused while the server goes on serving.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "builtin_documents_ini.h"
#include "harness.h"
#include "msglib/client.h"
#include "tools/corvane-client/deposit_requests.h"
#include "tools/corvane-client/failedentry_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace {

using e2e::Headers;
using e2e::Words;

struct IniField {
    const char* name;
    const char* type;
    int size;
    int maxLen = 0;
    bool required = false;
};

// One [TABLEn] section of a tables.ini.
std::string IniTable(int number, const char* name, int alDocNo, const std::vector<IniField>& fields)
{
    std::string ini = "[TABLE" + std::to_string(number) + "]\nName=\"" + name + "\"\nalDocNo=" +
                      std::to_string(alDocNo) + "\nNumFields=" + std::to_string(fields.size()) + "\n";
    int n = 0;
    for (const IniField& f : fields) {
        const std::string field = "Field" + std::to_string(++n);
        ini += field + "Name=\"" + f.name + "\"\n" + field + "Type=\"" + f.type + "\"\n" + field +
               "Size=" + std::to_string(f.size) + "\n";
        if (f.maxLen > 0) ini += field + "MaxLen=" + std::to_string(f.maxLen) + "\n";
        if (f.required) ini += field + "Required=1\n";
    }
    return ini + "\n";
}

// The built-in _LINKS and _ANNOTATIONS, the whole _FAILED_ENTRIES, and INVOICES.
std::string TablesIni()
{
    const std::string builtIn = kBuiltInDocumentsIni;
    return "[TABLES]\nNumTables=4\n" + builtIn.substr(0, builtIn.find("[TABLE3]")) +
           IniTable(3, "_FAILED_ENTRIES", 2,
                    {{"ARCH_USER", "String", 36, 32},
                     {"ARCH_DATE", "Date", 4},
                     {"BLOB", "BLOB", 4},
                     {"FTS_BLOB", "BLOB", 4},
                     {"FEUID", "DWord", 4},
                     {"PORT", "Int32", 4},
                     {"SOURCE", "String", 128, 127},
                     {"TIME", "DWord", 4},
                     {"PRE_DEF", "Int32", 4},
                     {"POST_DEF", "Int32", 4},
                     {"ERROR", "String", 256, 255},
                     {"FECOMMENT", "String", 128, 127}}) +
           IniTable(4, "INVOICES", 3, {{"INVOICE_NO", "Int32", 4, 0, true}, {"CUSTOMER", "String", 22, 20}});
}

constexpr size_t kFailedEntryRowSize = 584;

class FailedEntriesThroughTheServer : public e2e::ServerTest {
protected:
    void StartArchive(e2e::ArchiveServer& archive)
    {
        std::filesystem::create_directories(archive.Home());
        e2e::WriteFile(archive.Home() + "/tables.ini", TablesIni());
        archive.Setting("AUDIT", "1");
        ASSERT_TRUE(archive.Start(login.Port(), {}, {"-u", "1"})) << archive.ErrorOutput();
    }
    void StartAll()
    {
        ASSERT_TRUE(login.Start());
        StartArchive(server);
        // A new home takes only the administrator until its users are set up.
        admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
        ASSERT_NE(admin, 0u);
        ZorbMsgHeader reply{};
        ASSERT_EQ(ClientResetAccessLevelsAndUsers(*Connect(admin), reply), 0);
        ASSERT_EQ(ClientLogoff(*Connect(admin), admin, reply), 0);
        admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
        ASSERT_NE(admin, 0u);
    }

    std::unique_ptr<ZorbConnection> Connect(uint32_t logonId, uint16_t port = 0)
    {
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port ? port : server.Port());
        if (connection) connection->logonId = logonId;
        return connection;
    }

    // A deposit that records its failures, with a source, without transformation.
    uint32_t RecordingDeposit(const std::string& tags)
    {
        ClientUniversalDeposit deposit;
        deposit.version = 2 | 8;
        deposit.source = "scanner 7";
        deposit.tags = tags;
        ClientArchiveReply answer;
        EXPECT_EQ(ClientUniversalAddDocument(*Connect(admin), deposit, 0, answer), 0);
        if (answer.reply.MessageID != ZorbReplySuccess) ADD_FAILURE() << server.ErrorOutput();
        return answer.reply.MessageID;
    }

    long long Count(const std::string& sql) { return e2e::QueryHome(server.Home(), sql); }
    std::string Text(const std::string& sql) { return e2e::QueryHomeText(server.Home(), sql).value_or("?"); }

    // The names in the failed-entries directory, sorted.
    std::vector<std::string> EntryFiles()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(server.Home() + "/FailedEntries"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs corvane-client as the logon id; its exit status and output.
    int Client(uint32_t logonId, const std::vector<std::string>& arguments, std::string& output)
    {
        return e2e::RunClient(server.Port(), logonId, arguments, dir.File("client" + std::to_string(++clientRuns) + ".out"),
                              output);
    }

    uint32_t admin = 0;
    int clientRuns = 0;
};

TEST_F(FailedEntriesThroughTheServer, AnOperatorCorrectsAFailedDepositUntilItsRowIsFound)
{
    StartAll();
    const uint32_t second = e2e::Logon(server.Port(), "tallowmere", "Gorse7ly");
    const uint32_t guest = e2e::Logon(server.Port(), "guest", "guest");
    ASSERT_NE(second, 0u);
    ASSERT_NE(guest, 0u);
    std::string out;

    // Nothing failed yet: an empty list, not a failure.
    ASSERT_EQ(Client(admin, {"failedentries"}, out), 0) << out << server.ErrorOutput();
    EXPECT_EQ(out, "0 rows\n");

    // The client deposits with a source, so what fails is kept as a failed entry.
    e2e::WriteFile(dir.File("tags.txt"), "INVOICES\nINVOICE_NO:one\nCUSTOMER:Alder\n");
    ASSERT_EQ(Client(admin, {"deposit", "--source", "scanner 7", "--no-transform", dir.File("tags.txt")}, out), 0)
        << out << server.ErrorOutput();
    EXPECT_EQ(out,
              "deposit: deposited\n(documents that failed are kept as failed entries: see failedentries)\n");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ_INVOICES"), 0);
    ASSERT_EQ(Client(admin, {"failedentries"}, out), 0) << out;
    EXPECT_NE(out.find("1 rows"), std::string::npos) << out;
    EXPECT_NE(out.find("scanner 7"), std::string::npos) << out;
    EXPECT_NE(out.find("INVOICE_NO:Not an integer"), std::string::npos) << out;
    // Its date as a date and its time stamp as a moment, both in the one form.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\| \d\d/\d\d/\d{4} +\|)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\| \d\d/\d\d/\d{4} \d\d:\d\d:\d\d +\|)"))) << out;
    EXPECT_EQ(Text("SELECT ARCH_USER FROM QQQ__FAILED_ENTRIES WHERE FEUID = 1"), "Administrator");
    EXPECT_EQ(Count("SELECT PORT FROM QQQ__FAILED_ENTRIES WHERE FEUID = 1"), server.Port());

    // The guest may not read the failed entries.
    ASSERT_EQ(Client(guest, {"failedentries"}, out), 1);
    EXPECT_NE(out.find("reply 6000"), std::string::npos) << out;
    ASSERT_EQ(Client(guest, {"femessages"}, out), 1);
    EXPECT_NE(out.find("reply 6000"), std::string::npos) << out;
    ASSERT_EQ(Client(guest, {"fetags", "1"}, out), 1);
    EXPECT_NE(out.find("reply 6000"), std::string::npos) << out;

    ASSERT_EQ(Client(admin, {"fetags", "1"}, out), 0) << out;
    // Named as feresubmit takes it.
    EXPECT_NE(out.find("--- document 0.1 ("), std::string::npos) << out;
    EXPECT_NE(out.find("INVOICE_NO:one"), std::string::npos) << out;

    ASSERT_EQ(Client(admin, {"felock", "1"}, out), 0) << out;
    // Another operator meets the lock; a guest's force does not open it.
    ASSERT_EQ(Client(second, {"felock", "1"}, out), 1);
    EXPECT_NE(out.find("Lock file already exists"), std::string::npos) << out;
    ASSERT_EQ(Client(second, {"feresubmit", "1", "0", "1", server.IniPath()}, out), 1);
    EXPECT_NE(out.find("does not appear to be locked by you"), std::string::npos) << out;
    ASSERT_EQ(Client(guest, {"feunlock", "1", "--force"}, out), 1);
    EXPECT_NE(out.find("This lock file was not created by you or this server"), std::string::npos) << out;

    e2e::WriteFile(dir.File("fixed.txt"), "INVOICES\r\nINVOICE_NO:1\r\nCUSTOMER:Alder\r\n");
    ASSERT_EQ(Client(admin, {"feresubmit", "1", "0", "1", dir.File("fixed.txt")}, out), 0) << out;
    EXPECT_EQ(out, "feresubmit: done\n");
    ASSERT_EQ(Client(admin, {"search", "INVOICES", "INVOICE_NO=1"}, out), 0) << out;
    EXPECT_NE(out.find("1 rows"), std::string::npos) << out;
    EXPECT_NE(out.find("Alder"), std::string::npos) << out;
    ASSERT_EQ(Client(admin, {"failedentries"}, out), 0) << out;
    EXPECT_EQ(out, "0 rows\n");
    ASSERT_EQ(Client(admin, {"feunlock", "1"}, out), 0) << out;
    EXPECT_EQ(EntryFiles(), std::vector<std::string>{"fe.val"});
    EXPECT_EQ(server.Stop(), 0);
}

// The two deposits that used to strand documents, carried through with corvane-client:
// a name line too long in the middle of a list, and a forms tool that writes nothing.
// Every document left in an entry is reached, resubmitted or deleted, until nothing of
// either entry is left; a guest may neither lock an entry nor rewrite it.
TEST_F(FailedEntriesThroughTheServer, EntriesOfABadNameAndOfASilentFormsToolAreCarriedThroughToTheEnd)
{
    server.Setting("MUXLEY", e2e::BinaryPath("corvane-formstool"));
    StartAll();
    const uint32_t guest = e2e::Logon(server.Port(), "guest", "guest");
    ASSERT_NE(guest, 0u);
    std::string out;
    auto file = [&](const std::string& name, const std::string& text) {
        e2e::WriteFile(dir.File(name), text);
        return dir.File(name);
    };
    auto entryText = [&](const std::string& name) { return e2e::ReadFile(server.Home() + "/FailedEntries/" + name); };

    // The client is told the list is stored: its first document is, the rest is one
    // failed document.
    const std::string longName(130, 'N');
    const std::string rest = longName + "\nINVOICE_NO:2\nINVOICES\nINVOICE_NO:3\n";
    ASSERT_EQ(Client(admin, {"deposit", "--no-transform", "--source", "scanner 7",
                             file("list.txt", "INVOICES\nINVOICE_NO:1\n" + rest)},
                     out),
              0)
        << out << server.Output();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ_INVOICES"), 1);
    ASSERT_EQ(Client(admin, {"fetags", "1"}, out), 0) << out;
    EXPECT_NE(out.find("--- document 1.2"), std::string::npos) << out;
    EXPECT_EQ(entryText("00000001.1.2.txt"), rest);
    // A DWord in a search condition from the client: 0 to 4294967295, nothing else.
    ASSERT_EQ(Client(admin, {"search", "_FAILED_ENTRIES", "FEUID <= 4294967295", "TIME < 3000000000"}, out), 0) << out;
    EXPECT_NE(out.find("1 rows"), std::string::npos) << out;
    for (const char* condition : {"FEUID = -5", "FEUID < 4294967296"})
        EXPECT_EQ(Client(admin, {"search", "_FAILED_ENTRIES", condition}, out), 2) << condition;

    // A guest may neither lock the entry nor change it.
    ASSERT_EQ(Client(guest, {"felock", "1"}, out), 1);
    EXPECT_NE(out.find("reply 6000"), std::string::npos) << out;
    ASSERT_EQ(Client(guest, {"feresubmit", "1", "1", "2", file("nothing.txt", "INVOICES\n"), "--replace"}, out), 1);
    EXPECT_NE(out.find("reply 6000"), std::string::npos) << out;
    EXPECT_EQ(entryText("00000001.1.2.txt"), rest);

    // The operator corrects the first of them alone: it is stored, the other stays.
    ASSERT_EQ(Client(admin, {"felock", "1"}, out), 0) << out;
    ASSERT_EQ(Client(admin, {"feresubmit", "1", "1", "2", file("second.txt", "INVOICES\nINVOICE_NO:2\n")}, out), 0)
        << out;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ_INVOICES"), 2);
    EXPECT_EQ(entryText("00000001.1.2.txt"), "INVOICES\nINVOICE_NO:3\n");
    // Documents the entry does not have: refused, and nothing of it goes.
    for (const char* document : {"0", "1"}) {
        ASSERT_EQ(Client(admin, {"fedelete", "1", document, document == std::string("0") ? "0" : "3"}, out), 1);
        EXPECT_NE(out.find("Could not find any rows in failed entries matching the search to delete"),
                  std::string::npos)
            << out;
    }
    ASSERT_EQ(Client(admin, {"felock", "1"}, out), 1) << "still there, still locked";
    EXPECT_NE(out.find("Lock file already exists"), std::string::npos) << out;
    ASSERT_EQ(Client(admin, {"feresubmit", "1", "1", "2", file("third.txt", "INVOICES\nINVOICE_NO:3\n")}, out), 0)
        << out;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ_INVOICES"), 3);
    ASSERT_EQ(Client(admin, {"failedentries"}, out), 0) << out;
    EXPECT_EQ(out, "0 rows\n");
    ASSERT_EQ(Client(admin, {"feunlock", "1"}, out), 0) << out;

    // The forms tool writes nothing: the client is told the deposit failed, and each of
    // its documents is a failed document of the entry.
    e2e::WriteFile(server.Home() + "/INVOICES.def", "empty\n");
    ASSERT_EQ(Client(admin, {"deposit", "--source", "scanner 7",
                             file("silent.txt", "INVOICES\nINVOICE_NO:4\nINVOICES\nINVOICE_NO:5\n")},
                     out),
              1)
        << out;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__FAILED_ENTRIES WHERE FEUID = 2"), 2);
    ASSERT_EQ(Client(admin, {"failedentries", "2"}, out), 0) << out;
    EXPECT_NE(out.find("2 rows"), std::string::npos) << out;
    EXPECT_NE(out.find("No information was returned from TransformTagData"), std::string::npos) << out;
    ASSERT_EQ(Client(admin, {"felock", "2"}, out), 0) << out;
    ASSERT_EQ(Client(admin, {"feresubmit", "2", "0", "1", file("fourth.txt", "INVOICES\nINVOICE_NO:4\n")}, out), 0)
        << out;
    ASSERT_EQ(Client(admin, {"fedelete", "2", "0", "2"}, out), 0) << out;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ_INVOICES"), 4);
    ASSERT_EQ(Client(admin, {"failedentries"}, out), 0) << out;
    EXPECT_EQ(out, "0 rows\n");
    ASSERT_EQ(Client(admin, {"feunlock", "2"}, out), 0) << out;
    EXPECT_EQ(EntryFiles(), std::vector<std::string>{"fe.val"});

    // A BLOB stored for such a deposit stays: the entry's failed documents name it.
    e2e::WriteFile(dir.File("scan.tif"), e2e::BLOBBytes(400, 7));
    ASSERT_EQ(Client(admin, {"deposit", "--source", "scanner 7", "--type", "2", dir.File("silent.txt"), dir.File("scan.tif")},
                     out),
              1)
        << out;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__BLOBS"), 1);
    const std::string scan = Text("SELECT BLOBHandle FROM QQQ__BLOBS");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__FAILED_ENTRIES WHERE FEUID = 3 AND BLOB = " + scan), 2);
    EXPECT_NE(server.ErrorOutput().find("IPUniversalAddDocument:The deposit failed; BLOB " + scan +
                                        " stored for it stays: a row names it"),
              std::string::npos)
        << server.ErrorOutput();
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(FailedEntriesThroughTheServer, DeletingAnEntryNeedsTheDeleteRightAndRemovesItsFiles)
{
    StartAll();
    const uint32_t guest = e2e::Logon(server.Port(), "guest", "guest");
    ASSERT_EQ(RecordingDeposit("INVOICES\nCUSTOMER:nobody\n"), 2u);
    std::string out;
    ASSERT_EQ(Client(guest, {"fedelete", "1", "0", "1"}, out), 1);
    EXPECT_NE(out.find("You do not have permission to delete entries from the failed entries table"),
              std::string::npos)
        << out;
    ASSERT_EQ(Client(admin, {"fedelete", "1", "0", "1"}, out), 0) << out;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__FAILED_ENTRIES"), 0);
    EXPECT_EQ(EntryFiles(), std::vector<std::string>{"fe.val"});
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(FailedEntriesThroughTheServer, MessagesAreDeletedOneByOneAndAuditMessagesRecorded)
{
    StartAll();
    FailedEntryReply reply;
    for (const char* error : {"first", "second", "first"}) {
        ASSERT_EQ(ClientFELogMessage(*Connect(admin), "the same source", error, reply), 0);
        EXPECT_EQ(reply.second.MessageID, 0u) << "no reply after {2, 1}";
    }
    // An entry's row is listed with the entries, not with the messages.
    ASSERT_EQ(RecordingDeposit("INVOICES\nINVOICE_NO:x\n"), 2u);
    ASSERT_EQ(ClientFEGetMessages(*Connect(admin), 0, reply), 0);
    ASSERT_TRUE(reply.Succeeded());
    ASSERT_EQ(reply.rows.size(), 3 * kFailedEntryRowSize);
    ASSERT_EQ(ClientFEGetMessages(*Connect(admin), 2, reply), 0);
    EXPECT_EQ(reply.rows.size(), 2 * kFailedEntryRowSize);

    // Only the row passed goes, though another message matches its time, source and
    // error; a row whose identifier is -1 counts without work; an entry's row is no
    // message and stays.
    std::vector<uint8_t> rows(reply.rows.begin(), reply.rows.begin() + kFailedEntryRowSize);
    std::vector<uint8_t> skipped(kFailedEntryRowSize, 0);
    std::fill(skipped.end() - 4, skipped.end(), 0xFF);
    rows.insert(rows.end(), skipped.begin(), skipped.end());
    ASSERT_EQ(ClientFEDeleteMessages(*Connect(admin), rows, reply), 0);
    EXPECT_TRUE(reply.Succeeded()) << reply.text;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__FAILED_ENTRIES WHERE FEUID = 0"), 2);
    ASSERT_EQ(ClientFEGetEntries(*Connect(admin), 1, 0, reply), 0);
    ASSERT_EQ(reply.rows.size(), kFailedEntryRowSize);
    ASSERT_EQ(ClientFEDeleteMessages(*Connect(admin), reply.rows, reply), 0);
    EXPECT_EQ(reply.second.MessageID, ZorbReplyFailure);
    EXPECT_EQ(reply.text, "Deleted 0 message(s) of 1 passed");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__FAILED_ENTRIES"), 3);
    // The longest source there is: 127 characters and the NUL.
    ASSERT_EQ(ClientFELogMessage(*Connect(admin), std::string(127, 's'), "longest", reply), 0);
    EXPECT_EQ(Text("SELECT SOURCE FROM QQQ__FAILED_ENTRIES WHERE ERROR = 'longest'"), std::string(127, 's'));

    std::string out;
    ASSERT_EQ(Client(admin, {"auditmessage", "INVOICES", "checked <b>&", "--extended", "</NOTES><X>", "--blob", "12"},
                     out),
              0)
        << out;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__AUDIT WHERE ACTION = 4 AND BLOB = 12"), 1);
    EXPECT_EQ(Text("SELECT Notes FROM QQQ__AUDIT WHERE ACTION = 4"), "checked <b>&");
    // The audit row as a person reads it: its action by name, its moment as a date and time.
    ASSERT_EQ(Client(admin, {"search", "_AUDIT", "ACTION=4"}, out), 0) << out;
    EXPECT_NE(out.find("| Message "), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\| \d\d/\d\d/\d{4} \d\d:\d\d:\d\d \| 12 +\| Message)"))) << out;
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(FailedEntriesThroughTheServer, TwoServersOnOneHomeMeetEachOthersLocks)
{
    StartAll();
    ASSERT_EQ(RecordingDeposit("INVOICES\nINVOICE_NO:x\n"), 2u);
    e2e::TempDir otherDir;
    e2e::ArchiveServer other(otherDir);
    other.Setting("HOMEDIR", server.Home() + "/");
    StartArchive(other);
    const uint32_t otherAdmin = e2e::Logon(other.Port(), "Administrator", "brackenfolder");
    ASSERT_NE(otherAdmin, 0u);

    FailedEntryReply reply;
    ASSERT_EQ(ClientFELockEntry(*Connect(admin), 1, reply), 0);
    ASSERT_TRUE(reply.Succeeded()) << reply.text;
    ASSERT_EQ(ClientFELockEntry(*Connect(otherAdmin, other.Port()), 1, reply), 0);
    EXPECT_EQ(reply.text, "Lock file already exists");
    ASSERT_EQ(ClientFEUnlockEntry(*Connect(otherAdmin, other.Port()), 1, false, reply), 0);
    EXPECT_EQ(reply.text, "This lock file was not created by you or this server");
    ASSERT_EQ(ClientFEUnlockEntry(*Connect(admin), 1, false, reply), 0);
    ASSERT_TRUE(reply.Succeeded()) << reply.text;

    ASSERT_EQ(ClientFELockEntry(*Connect(otherAdmin, other.Port()), 1, reply), 0);
    ASSERT_TRUE(reply.Succeeded()) << reply.text;
    ASSERT_EQ(ClientFELockEntry(*Connect(admin), 1, reply), 0);
    EXPECT_EQ(reply.text, "Lock file already exists");
    ASSERT_EQ(ClientFEProcessEntry(*Connect(admin), 1, kFEReplaceTagFile, 0, 1, "INVOICES\nINVOICE_NO:2\n", reply), 0);
    EXPECT_EQ(reply.text, "This entry does not appear to be locked by you and so cannot be changed");
    // An administrator may force another server's lock open.
    ASSERT_EQ(ClientFEUnlockEntry(*Connect(admin), 1, true, reply), 0);
    EXPECT_TRUE(reply.Succeeded()) << reply.text;
    EXPECT_EQ(other.Stop(), 0);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(FailedEntriesThroughTheServer, MalformedRequestsAreRefusedAndTheServerGoesOn)
{
    server.Setting("MAXREQUESTSIZE", "65536");
    server.Setting("CLIENTTIMEOUT", "2");
    StartAll();
    ASSERT_EQ(RecordingDeposit("INVOICES\nINVOICE_NO:x\n"), 2u);
    const std::string row(kFailedEntryRowSize, '\x01');
    const uint32_t minus82 = static_cast<uint32_t>(-82);
    // The length of a failure text reply: the text and its NUL.
    auto T = [](const std::string& text) { return static_cast<uint32_t>(text.size() + 1); };
    struct Case {
        const char* what;
        uint32_t id;
        uint32_t length;  // the header's value
        std::string payload;
        Headers headers;  // the first headers the server answers
    } cases[] = {
        {"3078 with a source of 129 bytes", 3078, 129, std::string(129, 's') + Words({2}) + "e", {{2, 1}}},
        {"3078 with its source cut short", 3078, 100, "abc", {{2, 1}}},
        {"3078 with a negative error length", 3078, 2, "s" + std::string(1, '\0') + Words({-1}), {{2, 1}}},
        {"3078 with an error of 257 bytes", 3078, 2, "s" + std::string(1, '\0') + Words({257}), {{2, 1}}},
        {"3078 with its error cut short", 3078, 0, Words({100}) + "abc", {{2, 1}}},
        // An empty error text is recorded all the same.
        {"3078 without an error text", 3078, 2, "s" + std::string(1, '\0') + Words({0}), {{2, 1}}},
        {"3079 without its row count", 3079, 1, "", {{2, 1}}},
        {"3079 with a negative row count", 3079, 1, Words({-5}), {{2, 1}, {2, kFailedEntryRowSize}}},
        {"3079 past every entry", 3079, 0xFFFFFFFF, Words({0}), {{2, 1}, {2, 0}}},
        {"3080 for 2^32 - 1 rows", 3080, 0xFFFFFFFF, "", {{2, 1}, {2, kFailedEntryRowSize}}},
        {"3081 without its mode", 3081, 1, "", {{2, 1}}},
        {"3081 with a tag length of 0", 3081, 1, Words({2, 0, 1, 0}), {{2, 1}, {4, T("Tag data length < 1 which is invalid")}}},
        {"3081 with a negative tag length", 3081, 1, Words({2, 0, 1, -1}), {{2, 1}, {4, T("Tag data length < 1 which is invalid")}}},
        {"3081 with tags over the largest request", 3081, 1, Words({2, 0, 1, 70000}),
         {{2, 1}, {4, T("Unable to allocate 70000 bytes for tag data")}}},
        {"3081 with its tags cut short", 3081, 1, Words({2, 0, 1, 100}) + "INVOICES\n", {{2, 1}}},
        {"3081 with mode 4", 3081, 1, Words({4, 0, 1, 4}) + "abcd", {{2, 1}, {4, T("Missing or invalid parameter passed to ProcessFailedEntry")}}},
        {"3081 on an entry nobody locked", 3081, 1, Words({1, 0, 1, 4}) + "abcd",
         {{2, 1}, {4, T("This entry does not appear to be locked by you and so cannot be changed")}}},
        {"3082 of no entry", 3082, 0, "", {{2, 1}, {4, T("GetFETagsForFEUID:Missing parameter")}}},
        {"3082 of an entry without files", 3082, 77, "", {{2, 1}, {4, T("Unable to find any tag files")}}},
        {"3083 of no entry", 3083, 0, "", {{2, 1}, {4, T("No failed entry UID passed")}}},
        {"3083 of an entry without files", 3083, 77, "", {{2, 1}, {4, T("No failed tag entry file exists to lock")}}},
        {"3084 without its force flag", 3084, 1, "", {{2, 1}}},
        {"3084 of an unlocked entry", 3084, 1, Words({0}),
         {{2, 1}, {4, T("No failed tag entry lock file exists to unlock")}}},
        {"3085 without its numbers", 3085, 1, Words({0}), {{2, 1}}},
        {"3085 of an entry without rows", 3085, 9, Words({0, 1}),
         {{2, 1}, {4, T("Could not find any rows in failed entries matching the search to delete")}}},
        {"3086 with part of a row", 3086, 100, std::string(100, 'x'),
         {{2, 1}, {4, T("Buffer size passed (100) does not seem to be an exact multiple or failed entry size (584)")}}},
        {"3086 with rows over the largest request", 3086, 584 * 120, "",
         {{2, 1}, {4, T("Unable to allocate 70080 bytes for failed entry message buffer")}}},
        {"3086 with its rows cut short", 3086, 584 * 2, row, {{2, 1}}},
        {"3086 with rows of no message", 3086, 584, row, {{2, 1}, {4, T("Deleted 0 message(s) of 1 passed")}}},
        {"3087", 3087, 0, "", {{2, 1}, {4, T("This archive is running on a database and so will never need compacting")}}},
        {"3088", 3088, 0, "", {{2, 1}, {2, 0}}},
        {"3090 with a name over 1024 bytes", 3090, 5000, std::string(5000, 'n'), {{2, 1}}},
        {"3090 without its numbers", 3090, 8, "INVOICES", {{2, 1}}},
        {"3090 with negative notes", 3090, 8, "INVOICES" + Words({0, 0, -1}), {{2, 1}, {4, minus82}}},
        {"3090 with notes over the largest request", 3090, 8, "INVOICES" + Words({0, 0, 70000}),
         {{2, 1}, {4, minus82}}},
        {"3090 with its notes cut short", 3090, 8, "INVOICES" + Words({0, 0, 100}) + "abc", {{2, 1}}},
        {"3090 without its extended notes' length", 3090, 8, "INVOICES" + Words({0, 0, 0}), {{2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Headers got = e2e::ExchangeFrom("127.0.0.1", server.Port(), e2e::RequestBytes(admin, c.id, c.length, c.payload));
        got.resize(std::min(got.size(), c.headers.size() + (c.headers.size() == 1 ? 1 : 0)));
        EXPECT_EQ(got, c.headers);
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__FAILED_ENTRIES"), 2) << "one message recorded, nothing deleted";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__FAILED_ENTRIES WHERE FEUID = 0 AND SOURCE = 's' AND ERROR IS NULL"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__AUDIT WHERE ACTION = 4"), 0);

    // A client that trickles a resubmission's tags is dropped at its deadline.
    e2e::ExpectATrickleDropped(server.Port(), e2e::RequestBytes(admin, 3081, 1, Words({2, 0, 1, 1000})));

    FailedEntryReply reply;
    ASSERT_EQ(ClientFEGetEntries(*Connect(admin), 1, 0, reply), 0);
    EXPECT_EQ(reply.rows.size(), kFailedEntryRowSize) << "the server still serves";
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
