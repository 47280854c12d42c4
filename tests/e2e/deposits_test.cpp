// Deposits through the real server on the embedded row store: tag files of several
// documents become rows, documents go through the stand-in forms tool, tags are
// transformed and validated on request, and every failing deposit has its answer with
// nothing of it stored while the server goes on serving.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "builtin_documents_ini.h"
#include "harness.h"
#include "msglib/client.h"
#include "tools/corvane-client/deposit_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace {

using e2e::Headers;

// The built-in documents, and the documents deposited into: INVOICES (alDocNo 3), NOTES
// (4) and CHECKED (5, verified by the forms tool).
const std::string kTablesIni = std::string("[TABLES]\nNumTables=6\n") + kBuiltInDocumentsIni + R"(
[TABLE4]
Name="INVOICES"
alDocNo=3
NumFields=5
Field1Name="INVOICE_NO"
Field1Type="Int32"
Field1Size=4
Field1Required=1
Field2Name="CUSTOMER"
Field2Type="String"
Field2Size=22
Field2MaxLen=20
Field3Name="AMOUNT"
Field3Type="Currency"
Field3Size=4
Field4Name="BLOB"
Field4Type="BLOB"
Field4Size=4
Field5Name="FTS"
Field5Type="BLOB"
Field5Size=4

[TABLE5]
Name="NOTES"
alDocNo=4
NumFields=3
Field1Name="MEMO"
Field1Type="String"
Field1Size=42
Field1MaxLen=40
Field2Name="CLIENT"
Field2Type="String"
Field2Size=22
Field2MaxLen=20
Field3Name="BLOB"
Field3Type="BLOB"
Field3Size=4

[TABLE6]
Name="CHECKED"
alDocNo=5
VerifyWithDef=1
NumFields=1
Field1Name="MEMO"
Field1Type="String"
Field1Size=42
Field1MaxLen=40
)";

class Deposits : public e2e::ServerTest {
protected:
    // Starts the archive with the documents above and the stand-in forms tool.
    void StartArchive(const std::vector<std::string>& extraArguments = {})
    {
        std::filesystem::create_directories(server.Home());
        e2e::WriteFile(server.Home() + "/tables.ini", kTablesIni);
        server.Setting("MUXLEY", e2e::BinaryPath("corvane-formstool"));
        server.Setting("TOOLTIMEOUT", "1");
        ASSERT_TRUE(StartAll(extraArguments)) << server.ErrorOutput();
        // A new home takes only the administrator, locked, until its access levels and
        // users are set up.
        admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
        ASSERT_NE(admin, 0u);
        ZorbMsgHeader reply{};
        ASSERT_EQ(ClientResetAccessLevelsAndUsers(*Connect(admin), reply), 0);
        ASSERT_EQ(ClientLogoff(*Connect(admin), admin, reply), 0);
        admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
        ASSERT_NE(admin, 0u);
    }

    std::unique_ptr<ZorbConnection> Connect(uint32_t logonId)
    {
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", server.Port());
        if (connection) connection->logonId = logonId;
        return connection;
    }

    ClientArchiveReply AddDocument(const std::string& tags, uint32_t logonId, uint32_t key = 4711,
                                   const std::string& handle = "")
    {
        ClientArchiveReply answer;
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        lastSent = connection ? ClientAddDocument(*connection, handle, tags, key, answer) : -1;
        return answer;
    }

    ClientArchiveReply Validate(const std::string& tags)
    {
        ClientArchiveReply answer;
        std::unique_ptr<ZorbConnection> connection = Connect(admin);
        EXPECT_TRUE(connection && ClientValidateTagData(*connection, tags, 99, answer) == 0);
        return answer;
    }

    ClientArchiveReply Transform(int32_t kind, const std::string& tags)
    {
        ClientArchiveReply answer;
        std::unique_ptr<ZorbConnection> connection = Connect(admin);
        EXPECT_TRUE(connection && ClientTransformTagData(*connection, kind, tags, 0, answer) == 0);
        return answer;
    }

    long long Rows(const std::string& document) { return e2e::QueryHome(server.Home(), "SELECT COUNT(*) FROM QQQ_" + document); }
    std::string Text(const std::string& sql) { return e2e::QueryHomeText(server.Home(), sql).value_or("?"); }

    // Runs corvane-client with the administrator's logon; its exit status and output.
    int Client(const std::vector<std::string>& arguments, std::string& output)
    {
        std::vector<std::string> argv = {e2e::BinaryPath("corvane-client"), "--port", std::to_string(server.Port()),
                                         "--logon", std::to_string(admin)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        e2e::ProcessOptions options;
        options.outputFile = dir.File("client" + std::to_string(++clientRuns) + ".out");
        const int status = e2e::RunProgram(argv, options);
        output = e2e::ReadFile(options.outputFile);
        return status;
    }

    bool Succeeded(const ClientArchiveReply& answer) const
    {
        return lastSent == 0 && answer.first.MessageID == 2 && answer.reply.MessageID == 2 && answer.reply.length == 0;
    }

    uint32_t admin = 0;
    int lastSent = 0;  // how the last AddDocument exchange went: 0, or -1 when it broke off
    int clientRuns = 0;
};

TEST_F(Deposits, ATagFileOfTwoDocumentsBecomesTheirRows)
{
    StartArchive();
    EXPECT_TRUE(Succeeded(AddDocument("INVOICES\r\nINVOICE_NO:17\r\nCUSTOMER:Alder\r\nAMOUNT:12.5\r\n\r\n"
                                      "NOTES\r\nMEMO:first note\r\nCLIENT:Alder\r\n",
                                      admin, 4711, "3052")));
    EXPECT_EQ(Text("SELECT CUSTOMER FROM QQQ_INVOICES WHERE INVOICE_NO = 17"), "Alder");
    EXPECT_EQ(e2e::QueryHome(server.Home(), "SELECT AMOUNT FROM QQQ_INVOICES WHERE INVOICE_NO = 17"), 1250);
    EXPECT_EQ(e2e::QueryHome(server.Home(), "SELECT BLOB FROM QQQ_NOTES WHERE CLIENT = 'Alder'"), 3052);
    EXPECT_EQ(Text("SELECT MEMO FROM QQQ_NOTES WHERE CLIENT = 'Alder'"), "first note");

    // Unscrambled tags, and the command-line client.
    EXPECT_TRUE(Succeeded(AddDocument("NOTES\nMEMO:plain\n", admin, 0)));
    e2e::WriteFile(dir.File("tags.txt"), "INVOICES\nINVOICE_NO:18\nCUSTOMER:Birch\n");
    std::string output;
    EXPECT_EQ(Client({"deposit", dir.File("tags.txt")}, output), 0) << output;
    EXPECT_EQ(output, "deposit: deposited\n");
    EXPECT_EQ(Rows("INVOICES"), 2);
    EXPECT_EQ(Rows("NOTES"), 2);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Deposits, ADocumentWithTransformationLandsAsTheToolRewroteIt)
{
    StartArchive();
    e2e::WriteFile(server.Home() + "/INVOICES.def", "rename CLIENT_NAME CUSTOMER\nsplit NOTES MEMO\n");
    EXPECT_TRUE(Succeeded(AddDocument("invoices\nINVOICE_NO:5\nCLIENT_NAME:Cedar\nMEMO:from the tool\n", admin)));
    EXPECT_EQ(Text("SELECT CUSTOMER FROM QQQ_INVOICES WHERE INVOICE_NO = 5"), "Cedar");
    EXPECT_EQ(Text("SELECT MEMO FROM QQQ_NOTES"), "from the tool");
    // The run's files are gone.
    for (const auto& entry : std::filesystem::directory_iterator(server.Home())) {
        const std::string ext = entry.path().extension();
        EXPECT_TRUE(ext != ".spl" && ext != ".tag" && ext != ".log") << entry.path();
    }
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Deposits, TagsAreTransformedAndValidatedOnRequest)
{
    StartArchive();
    e2e::WriteFile(server.Home() + "/INVOICES.def", "rename CLIENT_NAME CUSTOMER\n");
    ClientArchiveReply transformed = Transform(5, "INVOICES\nCLIENT_NAME:Dale\n");
    EXPECT_EQ(transformed.reply.MessageID, 2u);
    EXPECT_EQ(transformed.data, "INVOICES\nCUSTOMER:Dale\n");
    EXPECT_EQ(Transform(10, "INVOICES\nCLIENT_NAME:Dale\n").reply.MessageID, 4u);
    EXPECT_EQ(Transform(5, "NOTES\nMEMO:no definition file\n").reply.MessageID, 4u);
    EXPECT_EQ(Transform(5, "no line end").reply.MessageID, 4u);

    struct Case {
        std::string tags;
        std::string report;
    } cases[] = {
        {"INVOICES\nINVOICE_NO:1\nAMOUNT:12.5\n", "VALID:1:No problems"},
        {"INVOICES\nINVOICE_NO:1\nAMOUNT:12.5x\nCOLOUR:red\n",
         "VALID:0:Tags invalid\r\nAMOUNT:Not a floating point number\r\nCOLOUR:Field does not exist\r\n"},
        {"INVOICES\nCUSTOMER:x\n", "VALID:0:Tags invalid\r\nINVOICE_NO:Required but not present\r\n"},
        {"LEDGER\nA:1\n", "The table LEDGER cannot be found"},
        {"INVOICES", "This tag file doesnt seem to have more than one line, so cant have table and fields"},
        {"\nINVOICE_NO:1\n", "This tag file doesnt seem to have a table specified"},
        {"CHECKED\nMEMO:x\n", "VALID:0:Muxley required to verify, but def file not present"},
    };
    for (const Case& c : cases) {
        ClientArchiveReply answer = Validate(c.tags);
        EXPECT_EQ(answer.reply.MessageID, 2u) << c.tags;
        EXPECT_EQ(answer.data, c.report) << c.tags;
    }
    e2e::WriteFile(server.Home() + "/CHECKED.validate.def", "refuse MEMO must name a colour\n");
    EXPECT_EQ(Validate("CHECKED\nMEMO:x\n").data, "VALID:0:MEMO must name a colour");

    e2e::WriteFile(dir.File("bad.txt"), "INVOICES\nINVOICE_NO:one\n");
    std::string output;
    EXPECT_EQ(Client({"validate", dir.File("bad.txt")}, output), 1);
    EXPECT_EQ(output, "VALID:0:Tags invalid\r\nINVOICE_NO:Not an integer\r\n\n");
    e2e::WriteFile(dir.File("rename.txt"), "INVOICES\nCLIENT_NAME:Elm\n");
    EXPECT_EQ(Client({"transform", "Lookup", dir.File("rename.txt")}, output), 0);
    EXPECT_EQ(output, "INVOICES\nCUSTOMER:Elm\n");
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Deposits, EachFailingDepositHasItsAnswerStoresNothingAndTheServerGoesOn)
{
    StartArchive();
    const uint32_t guest = e2e::Logon(server.Port(), "guest", "guest");
    ASSERT_NE(guest, 0u);
    struct Case {
        const char* what;
        std::string tags;
        uint32_t logon;
        const char* toolDefinition;  // INVOICES.def, nullptr: none
        const char* logged;
    } cases[] = {
        {"a field the document lacks", "INVOICES\nINVOICE_NO:1\nCOLOUR:red\n", admin, nullptr,
         "AddValidateFailMessage:INVOICES:COLOUR:Field does not exist"},
        {"a value of the wrong type", "INVOICES\nINVOICE_NO:1\nAMOUNT:lots\n", admin, nullptr,
         "AddValidateFailMessage:INVOICES:AMOUNT:Not a floating point number"},
        {"a value too long", "INVOICES\nINVOICE_NO:1\nCUSTOMER:a customer name far too long\n", admin, nullptr,
         "AddValidateFailMessage:INVOICES:CUSTOMER:Value is longer than maximum length"},
        {"an unknown document", "LEDGER\nA:1\n", admin, nullptr, "Unable to find document LEDGER in Add Document"},
        {"no add right", "INVOICES\nINVOICE_NO:1\n", guest, nullptr,
         "Unable to add document INVOICES as user doesnt have permission"},
        {"no document name", "INVOICE_NO:1\n", admin, nullptr, nullptr},
        {"a forms tool that hangs", "INVOICES\nINVOICE_NO:1\n", admin, "hang\n", "ran longer than its time-out of 1 s"},
        {"a forms tool that fails", "INVOICES\nINVOICE_NO:1\n", admin, "exit 5\n", "exit code 5"},
        {"a forms tool that writes nothing", "INVOICES\nINVOICE_NO:1\n", admin, "empty\n", nullptr},
        {"the second document failing", "NOTES\nMEMO:kept\nINVOICES\nINVOICE_NO:x\nNOTES\nMEMO:never\n", admin,
         nullptr, "AddValidateFailMessage:INVOICES:INVOICE_NO:Not an integer"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(server.Home() + "/INVOICES.def");
        if (c.toolDefinition) e2e::WriteFile(server.Home() + "/INVOICES.def", c.toolDefinition);
        const ClientArchiveReply answer = AddDocument(c.tags, c.logon);
        EXPECT_EQ(lastSent, 0) << c.what;
        EXPECT_EQ(answer.first.MessageID, 2u) << c.what;
        EXPECT_EQ(answer.reply.MessageID, 4u) << c.what;
        EXPECT_EQ(answer.reply.length, 0u) << c.what;
        if (c.logged) {
            EXPECT_NE(server.ErrorOutput().find(c.logged), std::string::npos) << c.what;
        }
        EXPECT_EQ(Rows("INVOICES"), 0) << c.what;
    }
    // Only the document before the failing one of the last case went in.
    EXPECT_EQ(Rows("NOTES"), 1);
    EXPECT_EQ(Text("SELECT MEMO FROM QQQ_NOTES"), "kept");
    std::filesystem::remove(server.Home() + "/INVOICES.def");
    EXPECT_TRUE(Succeeded(AddDocument("INVOICES\nINVOICE_NO:1\n", admin)));
    EXPECT_EQ(Rows("INVOICES"), 1);
    EXPECT_EQ(e2e::Request(server.Port(), admin, 3000, 0).headers, (Headers{{2, 1}, {2, 6}}));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Deposits, AReadOnlyArchiveReadsTheDepositAndRefusesIt)
{
    StartArchive({"readonly"});
    const ClientArchiveReply answer = AddDocument("NOTES\nMEMO:x\n", admin);
    EXPECT_EQ(lastSent, -1) << "closed without a reply";
    EXPECT_EQ(answer.first.MessageID, 2u);
    EXPECT_EQ(answer.reply.MessageID, 2u) << "the mid-request header";
    EXPECT_NE(server.Output().find("IPAddDocument:Archive is read only"), std::string::npos) << server.Output();
    EXPECT_EQ(Rows("NOTES"), 0);
    EXPECT_EQ(server.Stop(), 0);
}

// 4-byte little-endian words.
std::string Words(std::initializer_list<int64_t> values)
{
    std::string bytes;
    for (int64_t value : values) {
        const uint32_t word = static_cast<uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(word >> shift));
    }
    return bytes;
}

TEST_F(Deposits, HostileRequestsAreRefusedAndTheServerGoesOn)
{
    server.Setting("MAXREQUESTSIZE", "65536");
    server.Setting("CLIENTTIMEOUT", "2");
    StartArchive();
    const std::string notes = "NOTES\nMEMO:x\n";
    std::string garbage(60000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) & 0xFF);
    struct Case {
        const char* what;
        uint32_t id;
        uint32_t length;  // the header's value
        std::string payload;
        Headers headers;
    } cases[] = {
        {"a BLOB handle text over 255 bytes", 3006, 300, std::string(300, '1'), {{2, 1}}},
        {"a BLOB handle text cut short", 3006, 10, "123", {{2, 1}}},
        {"no client key", 3006, 2, "12", {{2, 1}}},
        {"no scrambling key", 3006, 2, "12" + Words({0}), {{2, 1}, {2, 1}}},
        {"a negative tag size", 3006, 0, Words({0, 0, -5}), {{2, 1}, {2, 1}}},
        {"a tag size over the largest request", 3006, 0, Words({0, 0, 100000}) + notes, {{2, 1}, {2, 1}}},
        {"tags cut short", 3006, 0, Words({0, 0, 100}) + notes, {{2, 1}, {2, 1}}},
        {"no tags", 3006, 0, Words({0, 0, 0}), {{2, 1}, {2, 1}, {4, 0}}},
        {"a BLOB handle that is no number", 3006, 3, "abc" + Words({0, 0, 12}) + notes, {{2, 1}, {2, 1}, {2, 0}}},
        {"tags with a NUL in them", 3006, 0,
         Words({0, 0, 30}) + std::string("NOTES\nMEMO:y\0LEDGER\nA:1\n\n\n\n\n\n\n", 30), {{2, 1}, {2, 1}, {2, 0}}},
        {"garbage for tags", 3006, 0, Words({0, 77, 60000}) + garbage, {{2, 1}, {2, 1}, {4, 0}}},
        {"a kind that is none", 3036, 99, Words({0, 12}) + notes, {{2, 1}, {4, 0}}},
        {"a negative kind", 3036, 0xFFFFFFFF, Words({0, 12}) + notes, {{2, 1}, {4, 0}}},
        {"a document name that leaves the home", 3036, 5, Words({0, 16}) + "../../etc/x\nA:1\n", {{2, 1}, {4, 0}}},
        {"a document name of 200 characters", 3036, 5, Words({0, 205}) + std::string(200, 'N') + "\nA:1\n",
         {{2, 1}, {4, 0}}},
        {"transform tags cut short", 3036, 5, Words({0, 500}) + notes, {{2, 1}}},
        {"a negative validation size", 3052, 0, Words({0, -1}), {{2, 1}}},
        {"nothing to validate", 3052, 0, Words({0, 0}), {{2, 1}, {4, 0}}},
        {"validation tags over the largest request", 3052, 0, Words({0, 70000}), {{2, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(e2e::ExchangeFrom("127.0.0.1", server.Port(), e2e::RequestBytes(admin, c.id, c.length, c.payload)),
                  c.headers)
            << c.what;
    }
    EXPECT_EQ(Rows("NOTES"), 2) << "the two readable deposits";
    EXPECT_EQ(Text("SELECT MEMO FROM QQQ_NOTES WHERE MEMO = 'y'"), "y");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/etc"));

    // A client that trickles its tags is dropped at the request's deadline, and the
    // server answers the next one.
    const int slow = e2e::ConnectFrom("127.0.0.1", server.Port());
    ASSERT_GE(slow, 0);
    const std::string start = e2e::RequestBytes(admin, 3006, 0, Words({0, 0, 1000}));
    ASSERT_EQ(send(slow, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 20 && send(slow, "N", 1, MSG_NOSIGNAL) == 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(e2e::Handshake(server.Port()));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
    close(slow);

    EXPECT_TRUE(Succeeded(AddDocument(notes, admin)));
    EXPECT_EQ(Rows("NOTES"), 3);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
