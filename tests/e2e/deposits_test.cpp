// Deposits through the real server on the embedded row store: tag files of several
// documents become rows, documents go through the stand-in forms tool, tags are
// transformed and validated on request, and every failing deposit has its answer with
// nothing of it stored while the server goes on serving.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "blobs/blobclient.h"
#include "builtin_documents_ini.h"
#include "harness.h"
#include "msglib/client.h"
#include "tools/corvane-client/deposit_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace {

using e2e::BLOBBytes;
using e2e::ExpectATrickleDropped;
using e2e::Headers;
using e2e::Words;

// The built-in documents, and the documents deposited into: INVOICES (alDocNo 3), NOTES
// (4) and CHECKED (5, verified by the forms tool). INVOICES's FTS field, which deposits
// fill with the full-text file's handle, is a DWord: a BLOB of that name would make it a
// full-text document, which takes no row without a BLOB or a full-text file.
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
Field5Type="DWord"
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

// Fixture for the deposit tests. StartArchive must run first: it writes the documents, starts the
// server and sets admin. Each helper then opens a new connection for each request. Results are
// read straight from the home's row store, so a test can check the wire answer and the stored rows
// side by side.
class Deposits : public e2e::ServerTest {
protected:
    // Starts the archive with the documents above and the stand-in forms tool. The tool's
    // time-out is long enough for the stand-in under the sanitizers on a loaded machine;
    // the tests of a tool that hangs shorten it to 4 s so they end soon.
    void StartArchive(const std::vector<std::string>& extraArguments = {}, const char* toolTimeout = "60")
    {
        // The home must exist before tables.ini is written into it, and both must be in place
        // before the server starts and reads its documents from that file.
        std::filesystem::create_directories(server.Home());
        e2e::WriteFile(server.Home() + "/tables.ini", kTablesIni);
        server.Setting("MUXLEY", e2e::BinaryPath("corvane-formstool"));
        server.Setting("TOOLTIMEOUT", toolTimeout);
        // ASSERT_TRUE in a void helper leaves only StartArchive, not the test. The server's error
        // output is attached so that a failed start shows why.
        ASSERT_TRUE(StartAll(extraArguments)) << server.ErrorOutput();
        // A new home takes only the administrator, locked, until its access levels and
        // users are set up.
        admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
        ASSERT_NE(admin, 0u);
        ZorbMsgHeader reply{};
        // The reset sets up the access levels and users; the later guest logons depend on it.
        // Logging off and on again gives the helpers a logon made after that setup, and its id is
        // what admin holds from then on.
        ASSERT_EQ(ClientResetAccessLevelsAndUsers(*Connect(admin), reply), 0);
        ASSERT_EQ(ClientLogoff(*Connect(admin), admin, reply), 0);
        admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
        ASSERT_NE(admin, 0u);
    }

    // Opens a fresh TCP connection to the local server and stamps it with the given logon id. On a
    // failed connect it returns null, and every caller checks for that before use.
    std::unique_ptr<ZorbConnection> Connect(uint32_t logonId)
    {
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", server.Port());
        if (connection) connection->logonId = logonId;
        return connection;
    }

    // Sends one tag deposit and records in lastSent whether the exchange ran to its end (0) or
    // broke off (-1), including when no connection could be made. handle is the text the rows'
    // BLOB field receives: the first test reads 3052 back from NOTES.
    ClientArchiveReply AddDocument(const std::string& tags, uint32_t logonId, uint32_t key = 4711,
                                   const std::string& handle = "")
    {
        ClientArchiveReply answer;
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        lastSent = connection ? ClientAddDocument(*connection, handle, tags, key, answer) : -1;
        return answer;
    }

    // Always runs as the administrator and fails the test at once if the exchange itself breaks.
    // Tags that fail validation still come back as a success reply, with the verdict as report
    // text in data.
    ClientArchiveReply Validate(const std::string& tags)
    {
        ClientArchiveReply answer;
        std::unique_ptr<ZorbConnection> connection = Connect(admin);
        EXPECT_TRUE(connection && ClientValidateTagData(*connection, tags, 99, answer) == 0);
        return answer;
    }

    // The verdict is in reply.MessageID. On success, data holds the rewritten tags. The transform
    // test gets a failure for kind 10, for a document without a definition file, and for tags
    // without a line end.
    ClientArchiveReply Transform(int32_t kind, const std::string& tags)
    {
        ClientArchiveReply answer;
        std::unique_ptr<ZorbConnection> connection = Connect(admin);
        EXPECT_TRUE(connection && ClientTransformTagData(*connection, kind, tags, 0, answer) == 0);
        return answer;
    }

    // Each document's table is named QQQ_ plus the document name. The count comes from the home's
    // store directly, not through the server.
    long long Rows(const std::string& document) { return e2e::QueryHome(server.Home(), "SELECT COUNT(*) FROM QQQ_" + document); }
    // A query that yields no value gives "?", which matches none of the expected texts, so a
    // missing row shows up as a mismatch.
    std::string Text(const std::string& sql) { return e2e::QueryHomeText(server.Home(), sql).value_or("?"); }

    // Runs corvane-client with the administrator's logon; its exit status and output.
    int Client(const std::vector<std::string>& arguments, std::string& output)
    {
        // Each run writes to a new numbered file (client1.out, client2.out and so on), so no run
        // reads another run's output.
        return e2e::RunClient(server.Port(), admin, arguments, dir.File("client" + std::to_string(++clientRuns) + ".out"),
                              output);
    }

    bool Succeeded(const ClientArchiveReply& answer) const
    {
        // A plain deposit counts as successful only when the exchange ran to its end and both the
        // first and the final header carry message ID 2 with length 0. The BLOB deposits carry a
        // handle in reply.length, so their tests check the headers directly.
        return lastSent == 0 && answer.first.MessageID == 2 && answer.reply.MessageID == 2 && answer.reply.length == 0;
    }

    // Sends one BLOB with its tags, the request the tests call 3061. type is the BLOB type, for
    // example 2 for the scans below. Like AddDocument, it sets lastSent.
    ClientArchiveReply FastAdd(uint32_t type, const std::string& blob, const std::string& tags, uint32_t logonId)
    {
        ClientArchiveReply answer;
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        lastSent = connection ? ClientFastAddDocument(*connection, type, blob, tags, 0x5eed, answer) : -1;
        return answer;
    }

    // Sends a ClientUniversalDeposit, the request called 3062. It carries several BLOBs, a full
    // text or handles already stored, plus tags. On success, reply.length carries the handle the
    // rows refer to.
    ClientArchiveReply UniversalAdd(const ClientUniversalDeposit& deposit, uint32_t logonId)
    {
        ClientArchiveReply answer;
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        lastSent = connection ? ClientUniversalAddDocument(*connection, deposit, 0xc0ffee, answer) : -1;
        return answer;
    }

    // The BLOB's bytes, or nullopt when it cannot be had.
    std::optional<std::string> GetBLOB(uint32_t handle)
    {
        // The old file is removed first, so bytes left by an earlier call can never be read back
        // as this BLOB's.
        std::filesystem::remove(dir.File("got.bin"));
        std::unique_ptr<ZorbConnection> connection = Connect(admin);
        BLOBClientReply reply;
        if (!connection || ClientGetBLOB(*connection, handle, dir.File("got.bin"), reply) != 0 || !reply.Succeeded())
            return std::nullopt;
        return e2e::ReadFile(dir.File("got.bin"));
    }

    uint32_t BLOBType(uint32_t handle)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(admin);
        BLOBClientReply reply;
        // 0 means the type could not be asked for. The tests compare only against nonzero types,
        // so a failed query never passes as a match.
        if (!connection || ClientGetBLOBType(*connection, handle, reply) != 0) return 0;
        return static_cast<uint32_t>(reply.Value());
    }

    long long StoredBLOBs() { return e2e::QueryHome(server.Home(), "SELECT COUNT(*) FROM QQQ__BLOBS"); }

    // Files of the home and its BLOB cache directory whose names the test picks.
    int HomeFiles(const std::function<bool(const std::string&)>& picked)
    {
        int count = 0;
        // The cache directory may not exist yet. It is skipped in that case rather than letting
        // directory_iterator throw.
        for (const std::string& directory : {server.Home(), server.Home() + "/cache"}) {
            if (!std::filesystem::exists(directory)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(directory))
                if (picked(entry.path().filename().string())) ++count;
        }
        return count;
    }
    // Temporary files left behind.
    int CacheTempFiles()
    {
        // Temporary files are recognised by the CVN prefix. A count of 0 means no deposit left one
        // behind.
        return HomeFiles([](const std::string& name) { return name.starts_with("CVN"); });
    }

    // Stays 0 until StartArchive logs on. The logon checks in StartArchive make sure the tests
    // never run with 0.
    uint32_t admin = 0;
    int lastSent = 0;  // how the last deposit exchange went: 0, or -1 when it broke off
    // Numbers the output files of Client; it only ever grows within a test.
    int clientRuns = 0;
};

TEST_F(Deposits, ATagFileOfTwoDocumentsBecomesTheirRows)
{
    StartArchive();
    // Two documents in one CRLF tag file, separated by a blank line. The handle text 3052 ends up
    // in the BLOB field of the NOTES row.
    EXPECT_TRUE(Succeeded(AddDocument("INVOICES\r\nINVOICE_NO:17\r\nCUSTOMER:Alder\r\nAMOUNT:12.5\r\n\r\n"
                                      "NOTES\r\nMEMO:first note\r\nCLIENT:Alder\r\n",
                                      admin, 4711, "3052")));
    EXPECT_EQ(Text("SELECT CUSTOMER FROM QQQ_INVOICES WHERE INVOICE_NO = 17"), "Alder");
    // AMOUNT is a Currency field stored in hundredths, so 12.5 is read back as 1250.
    EXPECT_EQ(e2e::QueryHome(server.Home(), "SELECT AMOUNT FROM QQQ_INVOICES WHERE INVOICE_NO = 17"), 1250);
    EXPECT_EQ(e2e::QueryHome(server.Home(), "SELECT BLOB FROM QQQ_NOTES WHERE CLIENT = 'Alder'"), 3052);
    EXPECT_EQ(Text("SELECT MEMO FROM QQQ_NOTES WHERE CLIENT = 'Alder'"), "first note");

    // Unscrambled tags, and the command-line client.
    EXPECT_TRUE(Succeeded(AddDocument("NOTES\nMEMO:plain\n", admin, 0)));
    // The client's tag file uses bare newlines and one document. INVOICES now holds 17 and 18, and
    // NOTES holds "first note" and "plain", hence two rows each.
    e2e::WriteFile(dir.File("tags.txt"), "INVOICES\nINVOICE_NO:18\nCUSTOMER:Birch\n");
    std::string output;
    EXPECT_EQ(Client({"deposit", dir.File("tags.txt")}, output), 0) << output;
    EXPECT_EQ(output, "deposit: deposited\n");
    EXPECT_EQ(Rows("INVOICES"), 2);
    EXPECT_EQ(Rows("NOTES"), 2);

    // Two BLOB files in a container, the rows the deposit added, and which BLOBs they name.
    e2e::WriteFile(dir.File("page1.pdf"), BLOBBytes(70000, 1));
    e2e::WriteFile(dir.File("page2.pdf"), BLOBBytes(300, 2));
    e2e::WriteFile(dir.File("two.txt"), "INVOICES\nINVOICE_NO:19\nCUSTOMER:Cedar\nNOTES\nMEMO:second\n");
    // --rows makes the client list the new rows. --container stores the two files as entries of
    // one container of BLOB type 8, and the rows of both documents name that container.
    ASSERT_EQ(Client({"deposit", "--rows", "--container", "--type", "8", dir.File("two.txt"), dir.File("page1.pdf"),
                      dir.File("page2.pdf")},
                     output),
              0)
        << output << server.ErrorOutput();
    // The rowids of this deposit's two rows are read so that the client's report can be compared
    // word for word.
    const std::string container = Text("SELECT BLOB FROM QQQ_INVOICES WHERE INVOICE_NO = 19");
    const std::string invoice = Text("SELECT CVN_ROWID FROM QQQ_INVOICES WHERE INVOICE_NO = 19");
    const std::string note = Text("SELECT CVN_ROWID FROM QQQ_NOTES WHERE MEMO = 'second'");
    EXPECT_EQ(output, "deposit: deposited; the rows refer to BLOB handle " + container + "\nnew rows of INVOICES: " +
                          invoice + "\nnew rows of NOTES: " + note + "\n");
    ASSERT_EQ(Client({"rowblobs", "INVOICES", "INVOICE_NO=19"}, output), 0) << output;
    // The test takes the two entries to be the only BLOBs stored with type 8. The lower handle is
    // then page1 and the higher is page2, which the extracted names 1-<handle>.pdf and
    // 2-<handle>.pdf confirm.
    const std::string first = Text("SELECT MIN(BLOBHandle) FROM QQQ__BLOBS WHERE blobtype = 8");
    const std::string second = Text("SELECT MAX(BLOBHandle) FROM QQQ__BLOBS WHERE blobtype = 8");
    EXPECT_NE(output.find("1 rows\nrow " + invoice + ":\n  BLOB: BLOB " + container), std::string::npos) << output;
    EXPECT_NE(output.find("(Container - PDF), entries " + first + " " + second + "\n"), std::string::npos) << output;
    ASSERT_EQ(Client({"entries", container}, output), 0) << output;
    EXPECT_NE(output.find("container " + container + ": 2 entries\n1\thandle " + first), std::string::npos) << output;
    EXPECT_NE(output.find("type 8 (PDF)"), std::string::npos) << output;
    ASSERT_EQ(Client({"extract", container, dir.File("out")}, output), 0) << output;
    EXPECT_EQ(e2e::ReadFile(dir.File("out/1-" + first + ".pdf")), BLOBBytes(70000, 1));
    EXPECT_EQ(e2e::ReadFile(dir.File("out/2-" + second + ".pdf")), BLOBBytes(300, 2));
    // Asking a plain BLOB for its entries makes the client exit 1 with that message.
    EXPECT_EQ(Client({"entries", first}, output), 1);
    EXPECT_EQ(output, "BLOB " + first + ": not a container\n");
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
        // Every file left in the home is checked by extension, so a spool, tag or log file from
        // the tool run fails with its path.
        const std::string ext = entry.path().extension();
        EXPECT_TRUE(ext != ".spl" && ext != ".tag" && ext != ".log") << entry.path();
    }
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Deposits, TagsAreTransformedAndValidatedOnRequest)
{
    StartArchive();
    e2e::WriteFile(server.Home() + "/INVOICES.def", "rename CLIENT_NAME CUSTOMER\n");
    // Kind 5 with a definition file present returns the rewritten tags. The three calls after it
    // must each fail.
    ClientArchiveReply transformed = Transform(5, "INVOICES\nCLIENT_NAME:Dale\n");
    EXPECT_EQ(transformed.reply.MessageID, ZorbReplySuccess);
    EXPECT_EQ(transformed.data, "INVOICES\nCUSTOMER:Dale\n");
    EXPECT_EQ(Transform(10, "INVOICES\nCLIENT_NAME:Dale\n").reply.MessageID, ZorbReplyFailure);
    EXPECT_EQ(Transform(5, "NOTES\nMEMO:no definition file\n").reply.MessageID, ZorbReplyFailure);
    EXPECT_EQ(Transform(5, "no line end").reply.MessageID, ZorbReplyFailure);

    // Every case below gets a success reply; the verdict is the report text. Its per-field lines
    // end in CRLF, while the tags sent use bare newlines.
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
        EXPECT_EQ(answer.reply.MessageID, ZorbReplySuccess) << c.tags;
        EXPECT_EQ(answer.data, c.report) << c.tags;
    }
    // CHECKED has VerifyWithDef=1, so validating it needs CHECKED.validate.def. Before this file
    // exists, the report says it is missing. Afterwards, the tool's refuse line becomes the
    // reason.
    e2e::WriteFile(server.Home() + "/CHECKED.validate.def", "refuse MEMO must name a colour\n");
    EXPECT_EQ(Validate("CHECKED\nMEMO:x\n").data, "VALID:0:MEMO must name a colour");

    e2e::WriteFile(dir.File("bad.txt"), "INVOICES\nINVOICE_NO:one\n");
    std::string output;
    // The client exits 1 for invalid tags and prints the server's report followed by one newline.
    EXPECT_EQ(Client({"validate", dir.File("bad.txt")}, output), 1);
    EXPECT_EQ(output, "VALID:0:Tags invalid\r\nINVOICE_NO:Not an integer\r\n\n");
    // A deposit that fails says what its answer means, and which tag and why.
    EXPECT_EQ(Client({"deposit", dir.File("bad.txt")}, output), 1);
    // The transforming deposit reports value 0. The same tags with --no-transform report value -6,
    // and only the start of that output is checked: rfind at position 0 acts as a prefix test.
    EXPECT_EQ(output, "deposit: reply 4 (failure), value 0: the tags were not deposited\n"
                      "the server's validation of these tags:\nVALID:0:Tags invalid\r\nINVOICE_NO:Not an integer\r\n");
    EXPECT_EQ(Client({"deposit", "--no-transform", dir.File("bad.txt")}, output), 1);
    EXPECT_EQ(output.rfind("deposit: reply 4 (failure), value -6: the tags were not deposited\n"
                           "the server's validation of these tags:\n",
                           0),
              0u)
        << output;
    // Neither refused deposit stored an INVOICES row.
    EXPECT_EQ(Rows("INVOICES"), 0);
    e2e::WriteFile(dir.File("rename.txt"), "INVOICES\nCLIENT_NAME:Elm\n");
    // Through the client the transform kind is given by name, and the output is the rewritten tags
    // alone.
    EXPECT_EQ(Client({"transform", "Lookup", dir.File("rename.txt")}, output), 0);
    EXPECT_EQ(output, "INVOICES\nCUSTOMER:Elm\n");
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Deposits, EachFailingDepositHasItsAnswerStoresNothingAndTheServerGoesOn)
{
    // A 4 s tool time-out lets the hanging-tool case end soon.
    StartArchive({}, "4");
    // guest lacks the add right on INVOICES, which the "no add right" case relies on.
    const uint32_t guest = e2e::Logon(server.Port(), "guest", "guest");
    ASSERT_NE(guest, 0u);
    struct Case {
        const char* what;
        std::string tags;
        uint32_t logon;
        const char* toolDefinition;  // INVOICES.def, nullptr: none
        // Text expected in the server's error output, or nullptr when the case checks none: no
        // document name, and a tool that writes nothing.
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
        {"a forms tool that hangs", "INVOICES\nINVOICE_NO:1\n", admin, "hang\n", "ran longer than its time-out of 4 s"},
        {"a forms tool that fails", "INVOICES\nINVOICE_NO:1\n", admin, "exit 5\n", "exit code 5"},
        {"a forms tool that writes nothing", "INVOICES\nINVOICE_NO:1\n", admin, "empty\n", nullptr},
        {"the second document failing", "NOTES\nMEMO:kept\nINVOICES\nINVOICE_NO:x\nNOTES\nMEMO:never\n", admin,
         nullptr, "AddValidateFailMessage:INVOICES:INVOICE_NO:Not an integer"},
    };
    // The definition file is removed before each case, so one case's tool behaviour never reaches
    // the next. Each failure must be a complete exchange: a success first header, a failure reply
    // of length 0, and no INVOICES row.
    for (const Case& c : cases) {
        std::filesystem::remove(server.Home() + "/INVOICES.def");
        if (c.toolDefinition) e2e::WriteFile(server.Home() + "/INVOICES.def", c.toolDefinition);
        const ClientArchiveReply answer = AddDocument(c.tags, c.logon);
        EXPECT_EQ(lastSent, 0) << c.what;
        EXPECT_EQ(answer.first.MessageID, ZorbReplySuccess) << c.what;
        EXPECT_EQ(answer.reply.MessageID, ZorbReplyFailure) << c.what;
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
    // With the definition gone, the same server accepts a valid INVOICES deposit, which shows the
    // failures left it serving.
    EXPECT_TRUE(Succeeded(AddDocument("INVOICES\nINVOICE_NO:1\n", admin)));
    EXPECT_EQ(Rows("INVOICES"), 1);
    // A request of another kind still gets both of its expected headers.
    EXPECT_EQ(e2e::Request(server.Port(), admin, 3000, 0).headers, (Headers{{2, 1}, {2, 6}}));
    EXPECT_EQ(server.Stop(), 0);
}

// A refused deposit of several documents stores those before the refused one; the wire
// answer stays as it was, and the client tells which went in and which was refused, and
// why, with the new rows that show it.
TEST_F(Deposits, ARefusedDepositOfSeveralDocumentsSaysWhichWentInAndWhichWasRefused)
{
    StartArchive();
    // Three documents, the second with an INVOICE_NO that is no integer. On the wire only a
    // failure header of length 0 shows; which document failed is not in it.
    const std::string refusedSecond = "NOTES\nMEMO:kept\nINVOICES\nINVOICE_NO:x\nNOTES\nMEMO:never\n";
    const ClientArchiveReply answer = AddDocument(refusedSecond, admin);
    EXPECT_EQ(answer.reply.MessageID, ZorbReplyFailure);
    EXPECT_EQ(answer.reply.length, 0u);

    // The cases without BLOB files are told value 0, and those with BLOB files value -6. Each adds
    // the NOTES rows that came before the refused document.
    struct Case {
        const char* what;
        std::string tags;
        const char* toolDefinition;  // INVOICES.def, nullptr: none
        std::vector<std::string> blobFiles;
        std::string told;     // after "deposit: reply 4 (failure), value V: "
        int wentIn;           // rows of NOTES the deposit added
    } cases[] = {
        {"invalid tags", refusedSecond, nullptr, {},
         "value 0: document 1 (NOTES) went in; document 2 (INVOICES) was refused: INVOICE_NO:Not an integer; "
         "document 3 (NOTES) was not deposited",
         1},
        {"an unknown document", "NOTES\nMEMO:a\nNOTES\nMEMO:b\nLEDGER\nA:1\nNOTES\nMEMO:c\nNOTES\nMEMO:d\n", nullptr, {},
         "value 0: document 1 (NOTES) went in; document 2 (NOTES) went in; document 3 (LEDGER) was refused: LEDGER is "
         "no document this logon may read: it does not exist, or the logon lacks the read and add rights on it (see "
         "documents and rights); documents 4 and 5 were not deposited",
         2},
        {"a forms tool that fails", "NOTES\nMEMO:a\nINVOICES\nINVOICE_NO:3\n", "exit 5\n", {},
         "value 0: document 1 (NOTES) went in; document 2 (INVOICES) was refused: its tags are valid and this logon "
         "may add them: the server's log says why no row was added",
         1},
        {"with a BLOB", "NOTES\nMEMO:a\nINVOICES\nINVOICE_NO:1\nCOLOUR:red\n", nullptr, {"page.tif"},
         "value -6: document 1 (NOTES) went in; document 2 (INVOICES) was refused: COLOUR:Field does not exist", 1},
        {"with BLOBs in a container", "NOTES\nMEMO:a\nNOTES\nMEMO:b\nINVOICES\nINVOICE_NO:y\n", nullptr,
         {"--container", "page.tif", "page.tif"},
         "value -6: document 1 (NOTES) went in; document 2 (NOTES) went in; document 3 (INVOICES) was refused: "
         "INVOICE_NO:Not an integer",
         2},
    };
    // One 700-byte file serves as the BLOB of the last two cases, twice over in the container
    // case.
    e2e::WriteFile(dir.File("page.tif"), BLOBBytes(700, 6));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(server.Home() + "/INVOICES.def");
        if (c.toolDefinition) e2e::WriteFile(server.Home() + "/INVOICES.def", c.toolDefinition);
        e2e::WriteFile(dir.File("tags.txt"), c.tags);
        // The highest rowid before the case separates this case's new NOTES rows from earlier
        // ones. COALESCE makes it 0 while NOTES is still empty.
        const std::string highest = Text("SELECT COALESCE(MAX(CVN_ROWID), 0) FROM QQQ_NOTES");
        std::vector<std::string> arguments{"deposit"};
        // Options go before the tag file and BLOB files after it. For the container case the
        // arguments become: deposit --type 2 --container tags.txt page.tif page.tif.
        if (!c.blobFiles.empty()) arguments.insert(arguments.end(), {"--type", "2"});
        for (const std::string& option : c.blobFiles)
            if (option.starts_with("--")) arguments.push_back(option);
        arguments.push_back(dir.File("tags.txt"));
        for (const std::string& file : c.blobFiles)
            if (!file.starts_with("--")) arguments.push_back(dir.File(file));
        std::string output;
        EXPECT_EQ(Client(arguments, output), 1) << output;
        std::string ids;
        const long long added = e2e::QueryHome(server.Home(), "SELECT COUNT(*) FROM QQQ_NOTES WHERE CVN_ROWID > " + highest);
        EXPECT_EQ(added, c.wentIn);
        // The new rowids are fetched one by one in ascending order, each with a leading space.
        // This gives the exact text the client prints after "new rows of NOTES:".
        for (long long i = 0; i < added; ++i)
            ids += " " + Text("SELECT CVN_ROWID FROM QQQ_NOTES WHERE CVN_ROWID > " + highest + " ORDER BY CVN_ROWID LIMIT 1 "
                              "OFFSET " + std::to_string(i));
        EXPECT_EQ(output, "deposit: reply 4 (failure), " + c.told + "\nnew rows of NOTES:" + ids + "\n");
        // No case stores an INVOICES row: INVOICES is either the refused document or absent from
        // the tags.
        EXPECT_EQ(Rows("INVOICES"), 0);
    }
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Deposits, AReadOnlyArchiveReadsTheDepositAndRefusesIt)
{
    // The readonly argument starts the server so that it refuses writes.
    StartArchive({"readonly"});
    const ClientArchiveReply answer = AddDocument("NOTES\nMEMO:x\n", admin);
    // The server reads the whole request but closes without the final reply. The exchange breaks
    // off (-1) after success headers, while the refusal appears only in the server's output.
    EXPECT_EQ(lastSent, -1) << "closed without a reply";
    EXPECT_EQ(answer.first.MessageID, ZorbReplySuccess);
    EXPECT_EQ(answer.reply.MessageID, ZorbReplySuccess) << "the mid-request header";
    EXPECT_NE(server.Output().find("IPAddDocument:Archive is read only"), std::string::npos) << server.Output();
    EXPECT_EQ(Rows("NOTES"), 0);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Deposits, HostileRequestsAreRefusedAndTheServerGoesOn)
{
    // Limits the cases run against. Requests may be at most 65536 bytes, so 70000 and 100000 are
    // too large while 60000 bytes of garbage fit. A 2 s client time-out drops a trickling client
    // soon.
    server.Setting("MAXREQUESTSIZE", "65536");
    server.Setting("CLIENTTIMEOUT", "2");
    StartArchive();
    const std::string notes = "NOTES\nMEMO:x\n";
    std::string garbage(60000, '\0');
    // Fills the 60000 bytes from a fixed formula, so every run sends the same bytes.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) & 0xFF);
    // Each case is sent raw on its own connection with the given header length and payload.
    // headers lists the reply headers received, as message ID and value pairs; a shorter list
    // means the exchange ended earlier.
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
        // A NUL inside the tags is no end of them: the value holding it is refused whole.
        {"tags with a NUL in them", 3006, 0,
         Words({0, 0, 30}) + std::string("NOTES\nMEMO:y\0LEDGER\nA:1\n\n\n\n\n\n\n", 30), {{2, 1}, {2, 1}, {4, 0}}},
        {"tags ended by NULs", 3006, 0, Words({0, 0, 16}) + std::string("NOTES\nMEMO:y\n\0\0\0", 16),
         {{2, 1}, {2, 1}, {2, 0}}},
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
        // The case name is printed on a mismatch, since the cases all share one loop.
        EXPECT_EQ(e2e::ExchangeFrom("127.0.0.1", server.Port(), e2e::RequestBytes(admin, c.id, c.length, c.payload)),
                  c.headers)
            << c.what;
    }
    // The two rows come from the cases whose last header is {2, 0} and whose tags are readable: "a
    // BLOB handle that is no number" and "tags ended by NULs". Tag size 12 stops before the final
    // newline of the 13-byte notes, which still yields MEMO x.
    EXPECT_EQ(Rows("NOTES"), 2) << "the two readable deposits";
    EXPECT_EQ(Text("SELECT MEMO FROM QQQ_NOTES WHERE MEMO = 'y'"), "y");
    // The document name ../../etc/x must not have created anything outside the home.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/etc"));

    // A client that trickles its tags.
    ExpectATrickleDropped(server.Port(), e2e::RequestBytes(admin, 3006, 0, Words({0, 0, 1000})));

    // After all the hostile requests and the dropped trickle, a normal deposit still goes in as
    // the third NOTES row.
    EXPECT_TRUE(Succeeded(AddDocument(notes, admin)));
    EXPECT_EQ(Rows("NOTES"), 3);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Deposits, BLOBsDepositedWithTheirTagsComeBackFromTheRowsThatReferToThem)
{
    StartArchive();

    // One BLOB with its tags (3061).
    const std::string scan = BLOBBytes(300000, 1);
    // A 300000-byte scan of type 2. On success the fast deposit answers length 0, so the handle is
    // found through the row's BLOB field instead.
    ClientArchiveReply answer = FastAdd(2, scan, "NOTES\nMEMO:fast\nCLIENT:Fir\n", admin);
    ASSERT_EQ(lastSent, 0);
    EXPECT_EQ(answer.reply.MessageID, ZorbReplySuccess);
    EXPECT_EQ(answer.reply.length, 0u);
    const long long fast = e2e::QueryHome(server.Home(), "SELECT BLOB FROM QQQ_NOTES WHERE CLIENT = 'Fir'");
    ASSERT_GT(fast, 0);
    EXPECT_EQ(GetBLOB(static_cast<uint32_t>(fast)), scan);
    EXPECT_EQ(BLOBType(static_cast<uint32_t>(fast)), 2u);

    // Several BLOBs in a fax container, a full-text file and the counts (3062).
    ClientUniversalDeposit deposit;
    // The container tests mark a container type with the high bit: 0x80000002 is the container
    // type in the hostile BLOB test. The first entry is read back with the low part, 256.
    deposit.version = 1 | 4;
    deposit.pageCount = 3;
    deposit.documentCount = 1;
    deposit.blobType = 0x80000000u | 256;
    deposit.blobs = {BLOBBytes(70000, 2), BLOBBytes(1, 3), BLOBBytes(2, 4)};  // an empty one is never stored
    deposit.fullText = "the words of invoice forty";
    deposit.tags = "INVOICES\nINVOICE_NO:40\nCUSTOMER:Gale\n";
    answer = UniversalAdd(deposit, admin);
    ASSERT_EQ(lastSent, 0);
    EXPECT_EQ(answer.reply.MessageID, ZorbReplySuccess);
    // For this request, reply.length is the handle the row refers to, here the container's.
    const uint32_t container = answer.reply.length;
    EXPECT_EQ(e2e::QueryHome(server.Home(), "SELECT BLOB FROM QQQ_INVOICES WHERE INVOICE_NO = 40"), container);
    EXPECT_EQ(BLOBType(container), 0x80000000u | 256);
    const std::optional<std::string> entries = GetBLOB(container);
    ASSERT_TRUE(entries);
    // The container's bytes are 32-bit words, four bytes each: 1, 3, then one handle per BLOB.
    // Five words make 20 bytes.
    ASSERT_EQ(entries->size(), 4u * 5) << "{1, 3, three handles}";
    EXPECT_EQ(entries->substr(0, 8), Words({1, 3}));
    // The first entry keeps the type 256 and the other two come back as 4. Even the 1-byte and
    // 2-byte BLOBs are stored and read back whole.
    const uint32_t expectedTypes[] = {256, 4, 4};
    for (size_t i = 0; i < 3; ++i) {
        uint32_t handle = 0;
        // Each handle is read little-endian from offset 8 + 4·i. For example, the bytes 0x05,
        // 0x00, 0x00, 0x00 at i = 0 would give handle 5.
        for (int b = 0; b < 4; ++b) handle |= static_cast<uint32_t>(static_cast<uint8_t>((*entries)[8 + 4 * i + b])) << (8 * b);
        EXPECT_EQ(GetBLOB(handle), deposit.blobs[i]) << i;
        EXPECT_EQ(BLOBType(handle), expectedTypes[i]) << i;
    }
    // The DWord field FTS holds the full text's handle, and that BLOB has type 3.
    const long long fts = e2e::QueryHome(server.Home(), "SELECT FTS FROM QQQ_INVOICES WHERE INVOICE_NO = 40");
    EXPECT_EQ(GetBLOB(static_cast<uint32_t>(fts)), *deposit.fullText);
    EXPECT_EQ(BLOBType(static_cast<uint32_t>(fts)), 3u);
    // pageCount 3 and documentCount 1, set above, appear in the log as count1=3 and count2=1.
    EXPECT_NE(login.Log().find("6631 green environment=Live kind=2 count1=3 count2=1"), std::string::npos)
        << login.Log();

    // Two BLOBs of a plain type: the rows would name only the first, so the request is
    // refused before anything is stored. Untransformed, so a forms tool that would fail
    // is never run.
    e2e::WriteFile(server.Home() + "/INVOICES.def", "exit 5\n");
    // The count before the refused request, so the check afterwards shows that nothing was added
    // for it.
    const long long storedBefore = StoredBLOBs();
    ClientUniversalDeposit plain;
    plain.version = 1 | 8;
    plain.blobType = 2;
    plain.blobs = {BLOBBytes(5000, 5), BLOBBytes(6000, 6)};
    plain.tags = "INVOICES\nINVOICE_NO:41\n";
    answer = UniversalAdd(plain, admin);
    // The refusal is checked only as "not success"; the server's output names the reason.
    EXPECT_NE(answer.reply.MessageID, ZorbReplySuccess);
    EXPECT_EQ(StoredBLOBs(), storedBefore);
    EXPECT_EQ(e2e::QueryHome(server.Home(), "SELECT COUNT(*) FROM QQQ_INVOICES WHERE INVOICE_NO = 41"), 0);
    EXPECT_NE(server.Output().find("IPUniversalAddDocument:2 BLOBs of the type 2, which is no container"),
              std::string::npos)
        << server.Output();
    // One BLOB of a plain type is what the rows name.
    plain.blobs.pop_back();
    answer = UniversalAdd(plain, admin);
    EXPECT_EQ(answer.reply.MessageID, ZorbReplySuccess);
    // With one plain BLOB, reply.length is that BLOB's handle, the same one the row names.
    const uint32_t first = answer.reply.length;
    EXPECT_EQ(e2e::QueryHome(server.Home(), "SELECT BLOB FROM QQQ_INVOICES WHERE INVOICE_NO = 41"), first);
    EXPECT_EQ(GetBLOB(first), plain.blobs[0]);
    std::filesystem::remove(server.Home() + "/INVOICES.def");

    // Handles of BLOBs already stored.
    ClientUniversalDeposit existing;
    // Handles of BLOBs stored above are sent instead of bytes. The answer's length is the BLOB
    // handle, and the row takes both handles.
    existing.blobHandle = static_cast<uint32_t>(fast);
    existing.ftsHandle = static_cast<uint32_t>(fts);
    existing.tags = "INVOICES\nINVOICE_NO:42\n";
    answer = UniversalAdd(existing, admin);
    EXPECT_EQ(answer.reply.MessageID, ZorbReplySuccess);
    EXPECT_EQ(answer.reply.length, static_cast<uint32_t>(fast));
    EXPECT_EQ(e2e::QueryHome(server.Home(), "SELECT BLOB FROM QQQ_INVOICES WHERE INVOICE_NO = 42"), fast);
    EXPECT_EQ(e2e::QueryHome(server.Home(), "SELECT FTS FROM QQQ_INVOICES WHERE INVOICE_NO = 42"), fts);

    // Nothing at all: answered with handle 0.
    answer = UniversalAdd(ClientUniversalDeposit{}, admin);
    EXPECT_EQ(answer.reply.MessageID, ZorbReplySuccess);
    EXPECT_EQ(answer.reply.length, 0u);

    // The command-line client.
    e2e::WriteFile(dir.File("tags.txt"), "INVOICES\nINVOICE_NO:43\n");
    e2e::WriteFile(dir.File("page1.tif"), BLOBBytes(4000, 7));
    e2e::WriteFile(dir.File("page2.tif"), BLOBBytes(4100, 8));
    e2e::WriteFile(dir.File("words.txt"), "words");
    std::string output;
    // --fts adds a full-text file. --type 255 with --container gives the container type 0x80000000
    // | 255, which is read back below.
    EXPECT_EQ(Client({"deposit", "--container", "--type", "255", "--fts", dir.File("words.txt"), dir.File("tags.txt"),
                      dir.File("page1.tif"), dir.File("page2.tif")},
                     output),
              0)
        << output;
    const long long clientContainer =
        e2e::QueryHome(server.Home(), "SELECT BLOB FROM QQQ_INVOICES WHERE INVOICE_NO = 43");
    // Without --rows, the client prints only the handle the rows refer to.
    EXPECT_EQ(output, "deposit: deposited; the rows refer to BLOB handle " + std::to_string(clientContainer) + "\n");
    EXPECT_EQ(BLOBType(static_cast<uint32_t>(clientContainer)), 0x80000000u | 255);
    e2e::WriteFile(dir.File("notes.txt"), "NOTES\nMEMO:one scan\n");
    // A single file with --type 2 and no --container is stored as a plain BLOB whose handle the
    // row names.
    EXPECT_EQ(Client({"deposit", "--type", "2", dir.File("notes.txt"), dir.File("page1.tif")}, output), 0) << output;
    const long long clientScan = e2e::QueryHome(server.Home(), "SELECT BLOB FROM QQQ_NOTES WHERE MEMO = 'one scan'");
    EXPECT_EQ(GetBLOB(static_cast<uint32_t>(clientScan)), BLOBBytes(4000, 7));

    EXPECT_EQ(CacheTempFiles(), 0);
    // Nothing of an untransformed document's BLOB stays in the home: no tag text named
    // after the handle.
    EXPECT_EQ(HomeFiles([](const std::string& name) { return name.ends_with(".txt"); }), 0);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Deposits, AFailingDepositKeepsNoBLOBItStoredThatNoRowNames)
{
    // A 4 s tool time-out for the hanging-tool case, and for the waiting deposit further down.
    StartArchive({}, "4");
    const uint32_t guest = e2e::Logon(server.Port(), "guest", "guest");
    ASSERT_NE(guest, 0u);
    // The directory of the row store's BLOB files, with its pending subdirectory. It is checked
    // after the large BLOB's deposit fails.
    const std::string blobFiles = server.Home() + "/corvane.sqlite-blobs/";
    auto Logged = [&](const std::string& text) { return server.ErrorOutput().find(text) != std::string::npos; };

    // 3061: the BLOB is stored first, the deposit fails, the BLOB goes again.
    ClientArchiveReply answer = FastAdd(2, BLOBBytes(100, 1), "INVOICES\nINVOICE_NO:x\n", admin);
    EXPECT_EQ(lastSent, 0);
    EXPECT_EQ(answer.reply.MessageID, ZorbReplyFailure);
    EXPECT_EQ(answer.reply.length, static_cast<uint32_t>(-6));
    EXPECT_EQ(StoredBLOBs(), 0);
    EXPECT_TRUE(Logged("IPFastAddDocument:The deposit failed; BLOB 1 stored for it was deleted")) << server.ErrorOutput();
    // Without tags nothing is stored.
    answer = FastAdd(2, BLOBBytes(100, 2), "", admin);
    EXPECT_EQ(answer.reply.MessageID, ZorbReplyFailure);
    EXPECT_EQ(answer.reply.length, 0u);
    EXPECT_EQ(StoredBLOBs(), 0);
    // Through the client, with a BLOB large enough for a file of its own: row and file go.
    e2e::WriteFile(dir.File("bad.txt"), "INVOICES\nINVOICE_NO:x\n");
    e2e::WriteFile(dir.File("page.tif"), BLOBBytes(300000, 3));
    std::string output;
    EXPECT_EQ(Client({"deposit", "--type", "2", dir.File("bad.txt"), dir.File("page.tif")}, output), 1);
    EXPECT_EQ(output.rfind("deposit: reply 4 (failure), value -6: ", 0), 0u) << output;
    EXPECT_EQ(StoredBLOBs(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(blobFiles + "pending")) << "the file went with its row";
    // Only regular files directly in the directory are counted; the pending subdirectory itself is
    // not.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(blobFiles)) files += entry.is_regular_file();
    EXPECT_EQ(files, 0);

    // 3062: each failing deposit answers {4, -6} and leaves no row and no BLOB, whatever
    // made it fail; the container goes before its entries.
    struct Case {
        const char* what;
        std::string tags;
        uint32_t logon;
        const char* toolDefinition;  // INVOICES.def, nullptr: none
    } cases[] = {
        {"a value that is no number", "INVOICES\nINVOICE_NO:x\n", admin, nullptr},
        {"a field the document lacks", "INVOICES\nINVOICE_NO:1\nCOLOUR:red\n", admin, nullptr},
        {"an unknown document", "LEDGER\nA:1\n", admin, nullptr},
        {"no add right", "INVOICES\nINVOICE_NO:1\n", guest, nullptr},
        {"a forms tool that fails", "INVOICES\nINVOICE_NO:1\n", admin, "exit 3\n"},
        {"a forms tool that hangs", "INVOICES\nINVOICE_NO:1\n", admin, "hang\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(server.Home() + "/INVOICES.def");
        if (c.toolDefinition) e2e::WriteFile(server.Home() + "/INVOICES.def", c.toolDefinition);
        ClientUniversalDeposit deposit;
        // Each case sends two 3000-byte entries in a container of type 0x80000000 | 255 plus a
        // full text, four BLOBs in all. Every failure path therefore has a container, its entries
        // and a full text to remove.
        deposit.blobType = 0x80000000u | 255;
        deposit.blobs = {BLOBBytes(3000, 9), BLOBBytes(3001, 10)};
        deposit.fullText = "words";
        deposit.tags = c.tags;
        answer = UniversalAdd(deposit, c.logon);
        EXPECT_EQ(lastSent, 0) << c.what;
        EXPECT_EQ(answer.reply.MessageID, ZorbReplyFailure) << c.what;
        EXPECT_EQ(answer.reply.length, static_cast<uint32_t>(-6)) << c.what;
        EXPECT_EQ(Rows("INVOICES"), 0) << c.what;
        EXPECT_EQ(StoredBLOBs(), 0) << c.what;
    }
    // The first case's: the entries 3 and 4, their container 5 and the full text 6.
    EXPECT_TRUE(Logged("IPUniversalAddDocument:The deposit failed; BLOBs 5, 3, 4 and 6 stored for it were deleted"))
        << server.ErrorOutput();
    // WaitFor polls the output until the line appears instead of reading it once.
    EXPECT_TRUE(e2e::WaitFor(
        [&] { return server.Output().find("IPUniversalAddDocument:Unable to add tag data") != std::string::npos; }));
    EXPECT_EQ(CacheTempFiles(), 0);
    std::filesystem::remove(server.Home() + "/INVOICES.def");

    // A BLOB that a row names stays (a failed entry's too, as the failed entries' tests
    // show): the row of the document before the refused one ...
    e2e::WriteFile(dir.File("two.txt"), "NOTES\nMEMO:kept\nINVOICES\nINVOICE_NO:x\n");
    e2e::WriteFile(dir.File("a.tif"), BLOBBytes(500, 4));
    e2e::WriteFile(dir.File("b.tif"), BLOBBytes(600, 5));
    // The NOTES row went in naming the container. The container and both its entries stay, three
    // BLOBs, and the container still lists two entries.
    EXPECT_EQ(Client({"deposit", "--container", "--type", "255", dir.File("two.txt"), dir.File("a.tif"),
                      dir.File("b.tif")},
                     output),
              1)
        << output;
    const std::string container = Text("SELECT BLOB FROM QQQ_NOTES WHERE MEMO = 'kept'");
    EXPECT_EQ(StoredBLOBs(), 3);
    ASSERT_EQ(Client({"entries", container}, output), 0) << output;
    EXPECT_EQ(output.rfind("container " + container + ": 2 entries\n", 0), 0u) << output;
    EXPECT_TRUE(Logged("stored for it stay: rows name them or the container holding them")) << server.ErrorOutput();

    // ... or another client's row naming the new BLOB while the deposit waits aside for the
    // forms tool, which hangs until its time-out.
    e2e::WriteFile(dir.File("one.txt"), "INVOICES\nINVOICE_NO:7\n");
    // The tool for INVOICES now hangs until the 4 s time-out. This holds the waiting deposit after
    // its BLOB has been stored.
    e2e::WriteFile(server.Home() + "/INVOICES.def", "hang\n");
    std::string waitingOutput;
    const long long before = StoredBLOBs();
    // The waiting deposit runs on its own thread because it blocks until the tool's time-out.
    // waitingOutput is read only after the join.
    std::jthread waiting([&] {
        e2e::RunClient(server.Port(), admin, {"deposit", "--type", "2", dir.File("one.txt"), dir.File("b.tif")},
                       dir.File("waiting.out"), waitingOutput);
    });
    // The new BLOB appears in the store while its deposit still waits, and it has the highest
    // handle.
    ASSERT_TRUE(e2e::WaitFor([&] { return StoredBLOBs() == before + 1; }));
    const std::string waited = Text("SELECT MAX(BLOBHandle) FROM QQQ__BLOBS");
    e2e::WriteFile(dir.File("note.txt"), "NOTES\nMEMO:meanwhile\n");
    // --handle names an existing BLOB, so this NOTES row refers to the waiting deposit's BLOB
    // before that deposit fails.
    EXPECT_EQ(Client({"deposit", "--handle", waited, dir.File("note.txt")}, output), 0) << output;
    waiting.join();
    EXPECT_EQ(waitingOutput.rfind("deposit: reply 4 (failure), value -6: ", 0), 0u) << waitingOutput;
    EXPECT_TRUE(Logged("IPFastAddDocument:The deposit failed; BLOB " + waited + " stored for it stays: a row names it"))
        << server.ErrorOutput();
    // When the waiting deposit fails, its BLOB stays because a row names it, and its bytes are
    // still b.tif's.
    EXPECT_EQ(StoredBLOBs(), before + 1);
    EXPECT_EQ(GetBLOB(static_cast<uint32_t>(std::stoul(waited))), BLOBBytes(600, 5));

    std::filesystem::remove(server.Home() + "/INVOICES.def");
    ClientUniversalDeposit good;
    good.tags = "INVOICES\nINVOICE_NO:1\n";
    // With the definition removed, a tags-only universal deposit succeeds.
    EXPECT_EQ(UniversalAdd(good, admin).reply.MessageID, ZorbReplySuccess);
    EXPECT_EQ(Rows("INVOICES"), 1);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Deposits, HostileBLOBDepositsStoreNothingAndTheServerGoesOn)
{
    server.Setting("MAXREQUESTSIZE", "65536");
    server.Setting("CLIENTTIMEOUT", "2");
    StartArchive();
    const std::string notes = "NOTES\nMEMO:x\n";  // 13 bytes
    const std::string blob = "abcd";
    // Negative values arrive in the unsigned header value, so the expected values are cast the
    // same way.
    const uint32_t minus2 = static_cast<uint32_t>(-2), minus3 = static_cast<uint32_t>(-3),
                   minus5 = static_cast<uint32_t>(-5), minus6 = static_cast<uint32_t>(-6),
                   minus7 = static_cast<uint32_t>(-7);
    // For 3061, the words after the two leading zeros are the BLOB type, the BLOB size and the tag
    // size, then the bytes. Words({0, 0, 2, 4, 12}) + blob sends type 2, the four bytes "abcd" and
    // 12 tag bytes. Tag size 12 leaves off the final newline of the 13-byte notes.
    struct Case {
        const char* what;
        uint32_t id;
        std::string payload;
        Headers headers;
    } cases[] = {
        {"3061 with nothing", 3061, "", {{2, 1}}},
        {"3061 cut after the BLOB type", 3061, Words({0, 0, 2}), {{2, 1}}},
        {"3061 with a negative BLOB size", 3061, Words({0, 0, 2, -1, 12}), {{2, 1}, {4, minus2}}},
        {"3061 with a BLOB over the largest request", 3061, Words({0, 0, 2, 70000, 12}), {{2, 1}, {4, minus2}}},
        {"3061 with a negative tag size", 3061, Words({0, 0, 2, 4, -1}), {{2, 1}, {4, minus5}}},
        {"3061 with a BLOB and tags over the largest request together", 3061, Words({0, 0, 2, 40000, 40000}),
         {{2, 1}, {4, minus5}}},
        // Bytes that do not arrive are answered, for a client that waits for the verdict.
        {"3061 with its BLOB cut short", 3061, Words({0, 0, 2, 100, 12}) + blob, {{2, 1}, {4, minus3}}},
        {"3061 with its tags cut short", 3061, Words({0, 0, 2, 4, 100}) + blob + notes, {{2, 1}, {4, minus7}}},
        {"3061 without tags", 3061, Words({0, 0, 2, 4, 0}) + blob, {{2, 1}, {4, 0}}},
        {"3061 with a container type", 3061, Words({0, 0, 0x80000002, 4, 13}) + blob + notes, {{2, 1}, {4, minus6}}},
        {"3061 with tags that are no document", 3061, Words({0, 0, 2, 4, 12}) + blob + "MEMO:x\nA:1\n\n",
         {{2, 1}, {4, minus6}}},
        {"3062 with nothing", 3062, "", {{2, 1}}},
        {"3062 version 0", 3062, Words({0, 0, 0}), {{2, 1}}},
        {"3062 version 3", 3062, Words({3, 0, 0}), {{2, 1}}},
        {"3062 version 7", 3062, Words({7, 0, 0, 0, 0}), {{2, 1}}},
        {"3062 version 11", 3062, Words({11, 0, 0}), {{2, 1}}},
        {"3062 version 15", 3062, Words({15, 0, 0}), {{2, 1}}},
        {"3062 version 16", 3062, Words({16, 0, 0}), {{2, 1}}},
        {"3062 version -1", 3062, Words({-1, 0, 0}), {{2, 1}}},
        {"3062 with a source of 256 bytes", 3062, Words({2, 256}) + std::string(256, 's') + Words({0, 0}), {{2, 1}}},
        {"3062 with a negative source length", 3062, Words({2, -1, 0, 0}), {{2, 1}}},
        {"3062 with its source cut short", 3062, Words({2, 100}) + "abc", {{2, 1}}},
        {"3062 without its flags", 3062, Words({1}), {{2, 1}}},
        {"3062 with a BLOB count of 0", 3062, Words({1, 2, 0, 0, 2}), {{2, 1}}},
        {"3062 with a negative BLOB count", 3062, Words({1, 2, 0, -1, 2}), {{2, 1}}},
        {"3062 with a BLOB count of 2^31 - 1", 3062, Words({1, 2, 0, 0x7fffffff, 2}), {{2, 1}}},
        {"3062 with a BLOB count whose sizes pass the largest request", 3062, Words({1, 2, 0, 20000, 2}), {{2, 1}}},
        {"3062 with fewer sizes than its count", 3062, Words({1, 2, 0, 3, 2, 4, 4}), {{2, 1}}},
        {"3062 with a negative BLOB size", 3062, Words({1, 2, 0, 1, 2, -5}), {{2, 1}}},
        {"3062 with a BLOB over the largest request", 3062, Words({1, 2, 0, 1, 2, 70000}), {{2, 1}}},
        {"3062 with BLOBs over the largest request together", 3062,
         Words({1, 2, 0, 2, 0x80000002, 40000, 40000}), {{2, 1}}},
        {"3062 with two BLOBs of a plain type", 3062, Words({1, 3, 0, 2, 2, 4, 4, 13}) + blob + blob + notes, {{2, 1}}},
        {"3062 with a BLOB and tags over the largest request together", 3062, Words({1, 3, 0, 1, 2, 60000, 10000}),
         {{2, 1}}},
        {"3062 with a negative full-text size", 3062, Words({1, 8, 0, -1}), {{2, 1}}},
        {"3062 with a negative tag size", 3062, Words({1, 1, 0, -1}), {{2, 1}}},
        {"3062 with its BLOB bytes cut short", 3062, Words({1, 3, 0, 1, 2, 100, 12}) + "abc", {{2, 1}}},
        {"3062 with its second BLOB cut short", 3062,
         Words({1, 3, 0, 2, 0x80000002, 4, 100, 12}) + blob + "abc", {{2, 1}}},
        {"3062 with its full text cut short", 3062, Words({1, 11, 0, 1, 2, 4, 100, 12}) + blob + "ab", {{2, 1}}},
        {"3062 with its tags cut short", 3062, Words({1, 3, 0, 1, 2, 4, 100}) + blob + notes, {{2, 1}}},
        {"3062 with tags without a document name", 3062, Words({1, 3, 0, 1, 2, 4, 8}) + blob + "MEMO:x\n\n", {{2, 1}}},
        {"3062 with flags 0", 3062, Words({1, 0, 0}), {{2, 1}, {2, 0}}},
        {"3062 with a container of one BLOB for an unknown document", 3062,
         Words({1, 3, 0, 1, 0x80000002, 4, 11}) + blob + "LEDGER\nA:1\n", {{2, 1}, {4, minus6}}},
    };
    // Every request is sent with header length 0, so everything the server reads comes from the
    // payload.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(e2e::ExchangeFrom("127.0.0.1", server.Port(), e2e::RequestBytes(admin, c.id, 0, c.payload)),
                  c.headers);
    }
    // Nothing stayed stored: the requests that were read whole failed their deposits,
    // which took their BLOBs away again, and no temporary file stayed.
    EXPECT_EQ(StoredBLOBs(), 0);
    EXPECT_EQ(Rows("NOTES"), 0);
    EXPECT_EQ(CacheTempFiles(), 0);

    // A client that trickles its BLOB.
    ExpectATrickleDropped(server.Port(), e2e::RequestBytes(admin, 3062, 0, Words({1, 3, 0, 1, 2, 1000, 12})));
    // The dropped trickle must not leave a temporary file behind either.
    EXPECT_EQ(CacheTempFiles(), 0);

    // A well-formed universal deposit of one BLOB with the notes tags still succeeds after all of
    // the above.
    ClientUniversalDeposit deposit;
    deposit.blobs = {blob};
    deposit.tags = notes;
    EXPECT_EQ(UniversalAdd(deposit, admin).reply.MessageID, ZorbReplySuccess);
    EXPECT_EQ(Rows("NOTES"), 1);
    EXPECT_EQ(server.Stop(), 0);
}
}  // namespace
