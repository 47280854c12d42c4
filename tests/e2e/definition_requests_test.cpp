// Document definitions through the real server, on the embedded row store and on
// PostgreSQL: an administrator sets up an archive, defines, lists, extends, reorders and
// deletes documents; a restart finds them as they were; a user without rights sees what
// the listing rule lets it see; and the newcomer's path through corvane-client.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "harness.h"
#include "msglib/client.h"
#include "platform/rowdb/rowdb.h"
#include "platform/test_databases.h"
#include "tools/corvane-client/definition_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace {

FieldDefinition Field(const char* name, int32_t type, int32_t size, int32_t maxLen = 0)
{
    FieldDefinition f;
    std::strcpy(f.name, name);
    f.type = type;
    f.size = size;
    f.maxLen = maxLen;
    f.indexKeyLen = size;
    return f;
}

DocumentDefinition Definition(const char* name, std::vector<FieldDefinition> fields)
{
    DocumentDefinition d;
    std::strcpy(d.name, name);
    d.fields = std::move(fields);
    int32_t offset = 0;
    for (FieldDefinition& f : d.fields) {
        f.offset = offset;
        offset += f.size;
    }
    d.numFields = static_cast<int32_t>(d.fields.size());
    d.rowSize = offset + 4;
    return d;
}

const std::vector<FieldDefinition> kInvoiceFields = {
    Field("NUMBER", FieldTypeInt32, 4),        Field("CUSTOMER", FieldTypeString, 42, 41),
    Field("ISSUED", FieldTypeDate, 4),         Field("AMOUNT", FieldTypeCurrency, 4),
    Field("RATE", FieldTypeFloatingPoint, 8),  Field("NOTES", FieldTypeUTF8, 42, 10),
};

std::vector<std::string> Names(const std::vector<ClientDocument>& documents)
{
    std::vector<std::string> names;
    for (const ClientDocument& d : documents) names.push_back(d.listed ? d.definition.name : "");
    return names;
}

class DefinitionRequests : public ::testing::TestWithParam<TestDriver> {
protected:
    DefinitionRequests() : login(dir), server(dir) {}

    void SetUp() override
    {
        if (GetParam() == TestDriver::PostgreSQL) {
            database = std::make_unique<TestDatabase>(TestDriver::PostgreSQL);
            SKIP_WITHOUT_DATABASE(*database);
            server.Setting("ORACLEDBNAME", database->Database());
            // The URI names the test cluster's own account (no password is asked for): the
            // settings may leave the account out.
            server.Setting("ORACLEUSERNAME", "");
            server.Setting("ORACLEPASSWORD", "");
        }
        ASSERT_TRUE(login.Start());
        ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    }

    std::unique_ptr<ZorbConnection> Connect(uint32_t logonId)
    {
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", server.Port());
        if (connection) connection->logonId = logonId;
        return connection;
    }

    uint32_t Logon(const std::string& name, const std::string& password)
    {
        return e2e::Logon(server.Port(), name, password);
    }

    // The result of a request answered by headers; INT32_MIN when it was not {2, 1} then
    // {2, result}.
    int32_t Result(uint32_t logonId, uint32_t id, uint32_t argument = 0, const ArchivePayload& payload = {})
    {
        return ArchiveRequestResult(server.Port(), logonId, id, argument, payload);
    }
    int32_t NameResult(uint32_t logonId, uint32_t id, const std::string& name)
    {
        return Result(logonId, id, static_cast<uint32_t>(name.size() + 1), ArchivePayload().Text(name));
    }
    ArchiveReply Reply(uint32_t logonId, uint32_t id, uint32_t argument = 0, const ArchivePayload& payload = {})
    {
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        ArchiveReply reply;
        if (connection) ClientArchiveRequest(*connection, id, argument, payload, reply);
        return reply;
    }

    std::vector<ClientDocument> List(uint32_t logonId)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        std::vector<ClientDocument> documents;
        ArchiveReply reply;
        EXPECT_TRUE(connection && ClientGetDocumentList(*connection, documents, reply) == 0 && reply.Succeeded());
        return documents;
    }

    int32_t Update(uint32_t logonId, const DocumentDefinition& definition)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        ArchiveReply reply;
        if (!connection || ClientUpdateDocument(*connection, definition, nullptr, reply) != 0 || !reply.Succeeded())
            return INT32_MIN;
        return reply.Value();
    }

    // A statement on the archive's row store; the first column of the first row.
    long long Query(const std::string& sql)
    {
        RowdbConnectionPtr db = RowdbCreateConnection();
        const std::string name = database ? database->Database() : "";
        if (RowdbLogon(db.get(), "", "", name, server.Home() + "/") != ROWDB_SUCCESS) return -1;
        int64_t value = 0;
        int16_t indicator = 0;
        if (RowdbPrepare(db.get(), sql) != ROWDB_SUCCESS) return -1;
        const bool query = sql.rfind("SELECT", 0) == 0;
        if (query && RowdbDefineByPos(db.get(), 1, &value, 8, SQLT_INT, &indicator, nullptr) != ROWDB_SUCCESS)
            return -1;
        if (RowdbExecute(db.get(), 1, ROWDB_COMMIT_ON_SUCCESS) != ROWDB_SUCCESS) return -1;
        return query ? (indicator != 0 ? -2 : value) : 0;
    }

    // corvane-client as the logon id: its exit status and what it printed (standard output,
    // then standard error).
    std::pair<int, std::string> Client(uint32_t logonId, const std::vector<std::string>& words)
    {
        std::vector<std::string> argv = {e2e::BinaryPath("corvane-client"), "--port", std::to_string(server.Port()),
                                         "--logon", std::to_string(logonId)};
        argv.insert(argv.end(), words.begin(), words.end());
        e2e::ProcessOptions options;
        options.outputFile = dir.File("client.out");
        options.errorFile = dir.File("client.err");
        std::remove(options.outputFile.c_str());
        std::remove(options.errorFile.c_str());
        const int status = e2e::RunProgram(argv, options);
        return {status, e2e::ReadFile(options.outputFile) + e2e::ReadFile(options.errorFile)};
    }

    // A new home set up by its first administrator, who keeps the archive locked.
    uint32_t SetUpArchive()
    {
        const uint32_t admin = Logon("Administrator", "brackenfolder");
        EXPECT_NE(admin, 0u);
        EXPECT_EQ(Result(admin, 3029), 0) << server.ErrorOutput();
        return admin;
    }

    e2e::TempDir dir;
    e2e::LoginServer login;
    e2e::ArchiveServer server;
    std::unique_ptr<TestDatabase> database;
};

TEST_P(DefinitionRequests, AnAdministratorDefinesListsExtendsReordersAndDeletes)
{
    const uint32_t admin = SetUpArchive();
    EXPECT_EQ(Result(admin, 3000), 3);

    ASSERT_EQ(NameResult(admin, 3020, "INVOICES"), 0);
    ASSERT_EQ(Update(admin, Definition("INVOICES", kInvoiceFields)), 0) << server.ErrorOutput();
    EXPECT_EQ(NameResult(admin, 3007, "invoices"), 3);

    // One document by position, and all of them.
    {
        std::unique_ptr<ZorbConnection> connection = Connect(admin);
        ClientDocument invoices;
        ArchiveReply reply;
        ASSERT_EQ(ClientGetDocumentType(*connection, 3, invoices, reply), 0);
        ASSERT_TRUE(invoices.listed);
        EXPECT_STREQ(invoices.definition.name, "INVOICES");
        ASSERT_EQ(invoices.definition.fields.size(), kInvoiceFields.size());
        EXPECT_EQ(invoices.definition.fields[5].offset, 62);
        EXPECT_EQ(invoices.definition.rowSize, 108);
    }
    std::vector<ClientDocument> all = List(admin);
    EXPECT_EQ(Names(all), (std::vector<std::string>{"_LINKS", "_ANNOTATIONS", "_FAILED_ENTRIES", "INVOICES"}));
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].definition.fields[1].type, FieldTypeString);
    EXPECT_EQ(all[3].rights, 0xffffffffu) << "the administrator level's rights word";

    // A document with rows keeps its definition: neither a field added nor one changed,
    // and its rows stay as they were.
    ASSERT_EQ(Query("INSERT INTO QQQ_INVOICES(NUMBER, CUSTOMER, CVN_ROWID) VALUES(7, 'Ann', 1)"), 0);
    std::vector<FieldDefinition> more = kInvoiceFields;
    more.push_back(Field("PAID", FieldTypeDate, 4));
    EXPECT_EQ(Update(admin, Definition("INVOICES", more)), -1);
    std::vector<FieldDefinition> changed = kInvoiceFields;
    changed[0] = Field("NUMBER", FieldTypeString, 20, 19);
    EXPECT_EQ(Update(admin, Definition("INVOICES", changed)), -1);
    EXPECT_EQ(List(admin)[3].definition.fields.size(), kInvoiceFields.size());
    EXPECT_EQ(List(admin)[3].definition.fields[0].type, FieldTypeInt32);
    EXPECT_EQ(Query("SELECT NUMBER FROM QQQ_INVOICES WHERE CUSTOMER = 'Ann'"), 7);
    {
        ArchiveReply counts = Reply(admin, 3049, 9, ArchivePayload().Text("INVOICES"));
        EXPECT_TRUE(counts.Succeeded());
        EXPECT_EQ(counts.Value(), 1) << "live rows from the row store";
        // The highest row identifier: of the row put in by hand, and 0 of a document
        // without rows.
        EXPECT_EQ(Reply(admin, 3102, 9, ArchivePayload().Text("INVOICES")).second, (ZorbMsgHeader{2, 1}));
        EXPECT_EQ(Reply(admin, 3102, 7, ArchivePayload().Text("_LINKS")).second, (ZorbMsgHeader{2, 0}));
        EXPECT_EQ(Reply(admin, 3102, 7, ArchivePayload().Text("NOSUCH")).second, (ZorbMsgHeader{6000, 0}));
    }

    // Reordering, then deleting an empty document.
    ASSERT_EQ(NameResult(admin, 3020, "ORDERS"), 0);
    ASSERT_EQ(Update(admin, Definition("ORDERS", {Field("REF", FieldTypeInt32, 4)})), 0);
    const std::string order = "ORDERS\r\nINVOICES\n";
    EXPECT_EQ(Result(admin, 3092, static_cast<uint32_t>(order.size()), ArchivePayload().Bytes({order.begin(), order.end()})), 0);
    EXPECT_EQ(Names(List(admin)),
              (std::vector<std::string>{"_LINKS", "_ANNOTATIONS", "_FAILED_ENTRIES", "ORDERS", "INVOICES"}));
    EXPECT_EQ(NameResult(admin, 3023, "INVOICES"), -1) << "a document with rows stays";
    EXPECT_EQ(NameResult(admin, 3023, "ORDERS"), 0);
    EXPECT_EQ(NameResult(admin, 3007, "ORDERS"), INT32_MIN);
    const std::vector<ClientDocument> before = List(admin);
    EXPECT_EQ(Result(admin, 3028), 0);

    // A restart finds the definitions as they were.
    EXPECT_EQ(server.Stop(), 0);
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    const uint32_t again = Logon("Administrator", "brackenfolder");
    ASSERT_NE(again, 0u);
    const std::vector<ClientDocument> after = List(again);
    ASSERT_EQ(Names(after), Names(before));
    for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(after[i].definition.fields.size(), before[i].definition.fields.size());
        for (size_t f = 0; f < after[i].definition.fields.size(); ++f)
            EXPECT_EQ(std::memcmp(&after[i].definition.fields[f], &before[i].definition.fields[f], sizeof(FieldDefinition)), 0);
    }
    EXPECT_EQ(Query("SELECT NUMBER FROM QQQ_INVOICES WHERE CUSTOMER = 'Ann'"), 7);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_P(DefinitionRequests, LockWordTextsFlagsAndParentChildSettings)
{
    const uint32_t admin = SetUpArchive();
    ASSERT_EQ(NameResult(admin, 3020, "INVOICES"), 0);
    ASSERT_EQ(Update(admin, Definition("INVOICES", kInvoiceFields)), 0);

    // A locked document is out of the lists and refused even to an administrator.
    EXPECT_EQ(NameResult(admin, 3017, "INVOICES"), 0);
    EXPECT_EQ(NameResult(admin, 3019, "invoices"), 1);
    EXPECT_EQ(Reply(admin, 3001, 3).second, (ZorbMsgHeader{6000, 0}));
    EXPECT_EQ(Names(List(admin))[3], "");
    EXPECT_EQ(NameResult(admin, 3018, "INVOICES"), 0);
    EXPECT_EQ(NameResult(admin, 3019, "NOBODY"), -1);
    EXPECT_EQ(NameResult(admin, 3022, "INVOICES"), 1);

    // Texts, flags and the child column, each written to the definitions.
    EXPECT_EQ(Result(admin, 3024, 9, ArchivePayload().Text("INVOICES").CountedText("Invoices of 2024")), 0);
    EXPECT_EQ(Result(admin, 3025, 9, ArchivePayload().Text("INVOICES").Int(1).CountedText("Customer")), 0);
    EXPECT_EQ(Result(admin, 3054, 9, ArchivePayload().Text("INVOICES").Int(1).CountedText("Who pays")), 0);
    EXPECT_EQ(Result(admin, 3031, 9, ArchivePayload().Text("INVOICES").Int(0).Int(FieldFlagRequired)), 0);
    EXPECT_EQ(Result(admin, 3030, 9, ArchivePayload().Text("INVOICES").Int(DocFlagAuditAdd)), 0);
    EXPECT_EQ(Result(admin, 3093, 9,
                     ArchivePayload().Text("INVOICES").CountedText("INV").Int(DocFlagParent).Int(0)),
              0);
    EXPECT_EQ(server.Stop(), 0);
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    const uint32_t again = Logon("Administrator", "brackenfolder");
    ASSERT_NE(again, 0u);
    const ClientDocument invoices = List(again).at(3);
    EXPECT_EQ(invoices.definition.flags, DocFlagParent);
    EXPECT_STREQ(invoices.definition.displayName, "Invoices of 2024");
    EXPECT_STREQ(invoices.definition.fields[1].displayName, "Customer");
    EXPECT_STREQ(invoices.definition.fields[1].comment, "Who pays");
    EXPECT_EQ(invoices.definition.fields[0].flags, FieldFlagRequired | FieldFlagChild);
    std::unique_ptr<ZorbConnection> connection = Connect(again);
    std::vector<FieldExtension> extensions;
    ArchiveReply reply;
    ASSERT_EQ(ClientGetDocumentExtensions(*connection, extensions, reply), 0);
    // The extensions of every listed document, in list order: INVOICES' come last.
    ASSERT_EQ(extensions.size(), 5u + 17u + 12u + kInvoiceFields.size());
    EXPECT_STREQ(extensions[5 + 17 + 12].prefix, "INV");
    EXPECT_EQ(server.Stop(), 0);
}

TEST_P(DefinitionRequests, AUserWithoutRightsSeesWhatTheListingRuleAllows)
{
    const uint32_t admin = SetUpArchive();
    ASSERT_EQ(NameResult(admin, 3020, "INVOICES"), 0);
    ASSERT_EQ(Update(admin, Definition("INVOICES", kInvoiceFields)), 0);
    ASSERT_EQ(Result(admin, 3028), 0);

    const uint32_t guest = Logon("guest", "guest");
    ASSERT_NE(guest, 0u) << server.ErrorOutput();
    const std::vector<ClientDocument> seen = List(guest);
    // The first document and _ANNOTATIONS are listed for everyone; the rest is zero.
    EXPECT_EQ(Names(seen), (std::vector<std::string>{"_LINKS", "_ANNOTATIONS", "", ""}));
    EXPECT_EQ(seen[0].rights, 0u);
    EXPECT_EQ(Result(guest, 3000), 4) << "the count is of all documents";
    EXPECT_EQ(Reply(guest, 3001, 3).second, (ZorbMsgHeader{6000, 0}));
    EXPECT_EQ(Reply(guest, 3007, 9, ArchivePayload().Text("INVOICES")).second, (ZorbMsgHeader{6000, 0}));
    EXPECT_EQ(Reply(guest, 3007, 7, ArchivePayload().Text("_LINKS")).second, (ZorbMsgHeader{6000, 0}));
    EXPECT_EQ(Reply(guest, 3049, 13, ArchivePayload().Text("_ANNOTATIONS")).second, (ZorbMsgHeader{2, 0}));
    EXPECT_EQ(Reply(guest, 3049, 9, ArchivePayload().Text("INVOICES")).second, (ZorbMsgHeader{6000, 0}));
    EXPECT_EQ(Reply(guest, 3102, 13, ArchivePayload().Text("_ANNOTATIONS")).second, (ZorbMsgHeader{2, 0}));
    EXPECT_EQ(Reply(guest, 3102, 9, ArchivePayload().Text("INVOICES")).second, (ZorbMsgHeader{6000, 0}));
    {
        std::unique_ptr<ZorbConnection> connection = Connect(guest);
        std::vector<FieldExtension> extensions;
        ArchiveReply reply;
        ASSERT_EQ(ClientGetDocumentExtension(*connection, 3, extensions, reply), 0);
        EXPECT_TRUE(reply.Succeeded());
        EXPECT_TRUE(extensions.empty());
    }
    // Administrator requests are denied, reorder and parent/child settings with -20.
    EXPECT_EQ(Reply(guest, 3020, 4, ArchivePayload().Text("NEW")).second, (ZorbMsgHeader{6000, 0}));
    EXPECT_EQ(Reply(guest, 3027).second, (ZorbMsgHeader{6000, 0}));
    EXPECT_EQ(Reply(guest, 3092, 4, ArchivePayload().Text("NEW")).second,
              (ZorbMsgHeader{6000, static_cast<uint32_t>(-20)}));
    EXPECT_EQ(Reply(guest, 3093).second, (ZorbMsgHeader{6000, static_cast<uint32_t>(-20)}));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_P(DefinitionRequests, TheNewcomersPathThroughTheClient)
{
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);
    const std::string out = dir.File("client.out");
    auto client = [&](const std::vector<std::string>& words) { return Client(admin, words).first; };
    EXPECT_EQ(client({"initialise"}), 0) << e2e::ReadFile(out);
    EXPECT_EQ(client({"createdoc", e2e::SourcePath("tools/corvane-client/sample-document.txt")}), 0) << e2e::ReadFile(out);
    EXPECT_EQ(client({"addfield", "INVOICES", "PAID", "Date"}), 0) << e2e::ReadFile(out);
    EXPECT_EQ(client({"unlock"}), 0) << e2e::ReadFile(out);
    EXPECT_EQ(client({"documents"}), 0);
    const std::string listing = e2e::ReadFile(out);
    EXPECT_NE(listing.find("3 INVOICES: alDocNo 3, 8 field(s)"), std::string::npos) << listing;
    EXPECT_NE(listing.find("CUSTOMER"), std::string::npos) << listing;
    EXPECT_NE(listing.find("PAID"), std::string::npos) << listing;
    EXPECT_EQ(client({"document", "invoices"}), 0);
    EXPECT_NE(e2e::ReadFile(out).find("NOTES"), std::string::npos);
    // The README's deposit with a BLOB: the new row is named, and the BLOB it names shown.
    e2e::WriteFile(dir.File("tags.txt"), "INVOICES\nNUMBER:17\nCUSTOMER:Alder\nISSUED:01/02/2026\nAMOUNT:12.50\n");
    e2e::WriteFile(dir.File("scan.pdf"), "%PDF-1.4 a scanned invoice");
    EXPECT_EQ(client({"deposit", "--rows", dir.File("tags.txt"), dir.File("scan.pdf")}), 0) << e2e::ReadFile(out);
    EXPECT_NE(e2e::ReadFile(out).find("deposit: deposited\nnew rows of INVOICES: "), std::string::npos)
        << e2e::ReadFile(out);
    EXPECT_EQ(client({"rowblobs", "INVOICES", "NUMBER=17"}), 0) << e2e::ReadFile(out);
    EXPECT_NE(e2e::ReadFile(out).find("  BLOB: BLOB "), std::string::npos) << e2e::ReadFile(out);
    EXPECT_EQ(client({"search", "INVOICES", "ISSUED=01/02/2026", "--csv"}), 0);
    EXPECT_NE(e2e::ReadFile(out).find(",17,\"Alder\",01/02/2026,12.50,"), std::string::npos) << e2e::ReadFile(out);
    // Changes need the lock, which is gone now.
    EXPECT_EQ(client({"deletedoc", "INVOICES"}), 1);
    EXPECT_EQ(server.Stop(), 0);
}

// The largest number of Int32 fields each row store holds (SQLite: its 2000 columns less
// the row identifier and the row's own identity a search for update reads; PostgreSQL: a
// row of 890 ten-digit numbers, its header and the row identifier fill a page of 8160
// bytes).
size_t MostInt32Fields(TestDriver driver) { return driver == TestDriver::SQLite ? 1998 : 890; }

std::string FieldName(size_t i) { return "F" + std::to_string(i + 1); }

// A definition file of `count` Int32 fields F1..Fcount.
std::string Int32DefinitionText(const std::string& name, size_t count)
{
    std::string text = "document " + name + "\n";
    for (size_t i = 0; i < count; ++i) text += "field " + FieldName(i) + " Int32\n";
    return text;
}

TEST_P(DefinitionRequests, ADefinitionTheRowStoreCannotHoldIsRefusedAndTheLargestItHoldsWorks)
{
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);
    auto client = [&](const std::vector<std::string>& words) { return Client(admin, words); };
    ASSERT_EQ(client({"initialise"}).first, 0);
    const size_t most = MostInt32Fields(GetParam());
    const std::string definitions = server.Home() + "/_TABLES.DAT";

    // One field more: refused before anything is written, by the client where it can tell
    // (no row store holds 1999 fields), else by the server, and the client takes its
    // half-made document away again.
    e2e::WriteFile(dir.File("over.txt"), Int32DefinitionText("OVER", most + 1));
    const std::string before = e2e::ReadFile(definitions);
    const auto [refused, said] = client({"createdoc", dir.File("over.txt")});
    if (GetParam() == TestDriver::SQLite) {
        EXPECT_EQ(refused, 2) << said;
        EXPECT_NE(said.find("the server would refuse this definition: Document OVER has 1999 fields, the row store "
                            "(SQLite) holds at most 1998"),
                  std::string::npos)
            << said;
    } else {
        EXPECT_EQ(refused, 1) << said;
        EXPECT_NE(said.find("define OVER: "), std::string::npos) << said;
        EXPECT_NE(server.ErrorOutput().find("Update Document: definition of OVER refused: Document OVER has rows of up "
                                            "to 8162 bytes in the row store (PostgreSQL)"),
                  std::string::npos);
    }
    EXPECT_EQ(NameResult(admin, 3007, "OVER"), INT32_MIN) << "no document OVER is left";
    // The server refuses it too when a client asks without checking.
    std::vector<FieldDefinition> overFields;
    for (size_t i = 0; i < most + 1; ++i) overFields.push_back(Field(FieldName(i).c_str(), FieldTypeInt32, 4));
    ASSERT_EQ(NameResult(admin, 3020, "OVER"), 0);
    EXPECT_EQ(Update(admin, Definition("OVER", overFields)), -1);
    EXPECT_EQ(NameResult(admin, 3023, "OVER"), 0);
    EXPECT_EQ(e2e::ReadFile(definitions), before) << "the definitions were not written";
    EXPECT_EQ(Query("SELECT COUNT(*) FROM ARCHIVE_STRUCTURE WHERE UPPER(ArchiveTableName) = 'OVER'"), 0);

    // The largest definition the row store holds: made, and a row of the widest values
    // is added, found for update, changed and found again.
    e2e::WriteFile(dir.File("most.txt"), Int32DefinitionText("MOST", most));
    {
        const auto [made, text] = client({"createdoc", dir.File("most.txt")});
        ASSERT_EQ(made, 0) << text;
    }
    std::string tags = "MOST\n";
    for (size_t i = 0; i < most; ++i) tags += FieldName(i) + ":-2147483648\n";
    e2e::WriteFile(dir.File("tags.txt"), tags);
    {
        const auto [deposited, text] = client({"deposit", "--rows", dir.File("tags.txt")});
        ASSERT_EQ(deposited, 0) << text;
    }
    const auto [searched, found] = client({"search", "MOST", "F1=-2147483648", "--update"});
    ASSERT_EQ(searched, 0) << found;
    const size_t at = found.find("search handle ");
    ASSERT_NE(at, std::string::npos) << found;
    const std::string handle = std::to_string(std::stoi(found.substr(at + 14)));
    EXPECT_NE(found.find(", 1 rows"), std::string::npos) << found;
    {
        const auto [updated, text] = client({"updaterow", "MOST", handle, "0", FieldName(most - 1) + "=2147483647"});
        EXPECT_EQ(updated, 0) << text.substr(0, 300);
    }
    {
        const auto [again, text] = client({"search", "MOST", FieldName(most - 1) + "=2147483647"});
        EXPECT_EQ(again, 0) << text.substr(0, 300);
        EXPECT_TRUE(text.starts_with("1 rows\n")) << text.substr(0, 300);
    }
    EXPECT_EQ(server.Stop(), 0);
}

// An archive whose definitions name a document the row store cannot make a table for (as
// a server that did not check the row store's limits left it): the start names it and
// goes on, and the client deletes it.
TEST_P(DefinitionRequests, ADocumentWhoseTableCannotBeMadeDoesNotStopTheStartAndIsDeleted)
{
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);
    ASSERT_EQ(Result(admin, 3029), 0);
    ASSERT_EQ(NameResult(admin, 3020, "INVOICES"), 0);
    ASSERT_EQ(Update(admin, Definition("INVOICES", kInvoiceFields)), 0);
    EXPECT_EQ(server.Stop(), 0);

    // More columns than the row store takes in any table.
    const size_t fields = GetParam() == TestDriver::SQLite ? 2000 : 1600;
    // Written as that server wrote it: without making tables, whatever row store an
    // earlier test of this process opened.
    SetSchemaMatchHook(nullptr);
    SetTagServerNoticeHook(nullptr);
    SetArchiveHomeDir(server.Home() + "/");
    ASSERT_EQ(ReadDocumentFormatsFromDisk(), 0);
    {
        std::vector<FieldDefinition> big;
        for (size_t i = 0; i < fields; ++i) big.push_back(Field(FieldName(i).c_str(), FieldTypeInt32, 4));
        DocumentList& list = GetDocumentList();
        list.documents.push_back(Definition("BIG", big));
        list.extensions.emplace_back();
        list.extensions.back().fields.resize(fields);
    }
    ASSERT_EQ(WriteDocumentFormatsToDisk(server.Home() + "/"), 0);
    ResetDocumentList();

    ASSERT_TRUE(server.Start(login.Port())) << server.Output() << server.ErrorOutput();
    EXPECT_NE(server.ErrorOutput().find("Document BIG has no table: Document BIG has " + std::to_string(fields) +
                                        " fields"),
              std::string::npos)
        << server.ErrorOutput();
    const uint32_t again = Logon("Administrator", "brackenfolder");
    ASSERT_NE(again, 0u);
    auto client = [&](const std::vector<std::string>& words) { return Client(again, words); };
    // The other documents work as before.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QQQ_INVOICES"), 0);
    ASSERT_EQ(client({"lock"}).first, 0);
    const auto [deleted, said] = client({"deletedoc", "BIG"});
    EXPECT_EQ(deleted, 0) << said << server.ErrorOutput();
    EXPECT_EQ(NameResult(again, 3007, "BIG"), INT32_MIN);
    EXPECT_EQ(NameResult(again, 3007, "INVOICES"), 3);
    ASSERT_EQ(client({"unlock"}).first, 0);
    EXPECT_EQ(server.Stop(), 0);
    // Each run of the server logs to a file of its own.
    ASSERT_TRUE(server.Start(login.Port())) << server.Output();
    EXPECT_EQ(server.ErrorOutput().find("Document BIG"), std::string::npos) << server.ErrorOutput();
    EXPECT_EQ(server.Stop(), 0);
}

// A document whose table the database would not make though the row store holds its
// definition (an index of another table has its name): its own definition is told it did
// not reach the row store, and the createdoc that made it takes it away again; left
// defined, it keeps no other document's definition from changing, no failed deposit's
// BLOB from going and no start from going on, and it is deleted like any other.
TEST_P(DefinitionRequests, ADocumentWhoseTableTheDatabaseWouldNotMakeHurtsNothingElse)
{
    const uint32_t admin = SetUpArchive();
    auto client = [&](const std::vector<std::string>& words) { return Client(admin, words); };
    const std::vector<FieldDefinition> scanFields = {Field("NUMBER", FieldTypeInt32, 4), Field("BLOB", FieldTypeBLOB, 4)};
    ASSERT_EQ(NameResult(admin, 3020, "SCANS"), 0);
    ASSERT_EQ(Update(admin, Definition("SCANS", scanFields)), 0) << server.ErrorOutput();
    ASSERT_EQ(Query("CREATE INDEX QQQ_CLASH ON QQQ_SCANS(NUMBER)"), 0);

    e2e::WriteFile(dir.File("clash.txt"), "document CLASH\nfield NUMBER Int32\nfield BLOB BLOB\n");
    {
        const auto [made, said] = client({"createdoc", dir.File("clash.txt")});
        EXPECT_EQ(made, 1) << said;
        EXPECT_NE(said.find("define CLASH: "), std::string::npos) << said;
        EXPECT_NE(said.find("result -3 (failed"), std::string::npos) << said;
        EXPECT_EQ(NameResult(admin, 3007, "CLASH"), INT32_MIN) << "createdoc took it away again";
    }
    // Defined by the requests alone, it stays without a table.
    ASSERT_EQ(NameResult(admin, 3020, "CLASH"), 0);
    EXPECT_EQ(Update(admin, Definition("CLASH", scanFields)), kDefinitionsWrittenFollowerFailed);
    EXPECT_NE(server.ErrorOutput().find("Document CLASH has no table: the row store would not make QQQ_CLASH"),
              std::string::npos)
        << server.ErrorOutput();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QQQ_CLASH"), -1);

    // Other definitions change as before.
    e2e::WriteFile(dir.File("letters.txt"), "document LETTERS\nfield SUBJECT String 42\nfield BLOB BLOB\n");
    {
        const auto [made, said] = client({"createdoc", dir.File("letters.txt")});
        EXPECT_EQ(made, 0) << said << server.ErrorOutput();
    }
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QQQ_LETTERS"), 0);
    EXPECT_EQ(server.ErrorOutput().find("CANNOT MAKE ORACLE TABLES MATCH"), std::string::npos) << server.ErrorOutput();
    ASSERT_EQ(client({"unlock"}).first, 0);

    // A failed deposit keeps none of its BLOBs: the document without a table names none.
    e2e::WriteFile(dir.File("bad.txt"), "SCANS\nNUMBER:x\n");
    e2e::WriteFile(dir.File("page.tif"), std::string(500, 'p'));
    const size_t logged = server.ErrorOutput().size();
    {
        const auto [deposited, said] = client({"deposit", "--type", "2", dir.File("bad.txt"), dir.File("page.tif")});
        EXPECT_EQ(deposited, 1) << said;
        const std::string log = server.ErrorOutput().substr(logged);
        EXPECT_NE(log.find("stored for it was deleted"), std::string::npos) << log;
        EXPECT_EQ(log.find("could not be deleted"), std::string::npos) << log;
    }

    // The start names it and goes on; everything else works as before.
    EXPECT_EQ(server.Stop(), 0);
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    EXPECT_NE(server.ErrorOutput().find("Document CLASH has no table"), std::string::npos) << server.ErrorOutput();
    const uint32_t again = Logon("Administrator", "brackenfolder");
    ASSERT_NE(again, 0u);
    auto later = [&](const std::vector<std::string>& words) { return Client(again, words); };
    ASSERT_EQ(later({"lock"}).first, 0);
    {
        const auto [added, said] = later({"addfield", "LETTERS", "SENT", "Date"});
        EXPECT_EQ(added, 0) << said << server.ErrorOutput();
    }
    const auto [deleted, said] = later({"deletedoc", "CLASH"});
    EXPECT_EQ(deleted, 0) << said << server.ErrorOutput();
    EXPECT_EQ(NameResult(again, 3007, "CLASH"), INT32_MIN);
    ASSERT_EQ(later({"unlock"}).first, 0);
    EXPECT_EQ(server.Stop(), 0);
    ASSERT_TRUE(server.Start(login.Port())) << server.Output();
    EXPECT_EQ(server.ErrorOutput().find("Document CLASH"), std::string::npos) << server.ErrorOutput();
    EXPECT_EQ(server.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, DefinitionRequests,
                         ::testing::Values(TestDriver::SQLite, TestDriver::PostgreSQL),
                         [](const auto& info) { return TestDriverName(info.param); });

}  // namespace
