// Malformed definition requests against the real server: payloads cut short, counts that
// disagree with the bytes, hostile names, over-long texts and a stalled client. Each gets
// a refusal or a closed connection, the server goes on serving, and the definitions stay
// as they were. The sanitizer build runs this table too.
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "docstore/definition_records.h"
#include "docstore/document_descriptor.h"
#include "foundation/byteorder.h"
#include "harness.h"
#include "msglib/client.h"
#include "msglib/transfer.h"
#include "tools/corvane-client/definition_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace {

using e2e::Headers;

// Returns the four bytes PutU32LE writes for the value. A negative value goes through the uint32_t
// cast first, so Int(-1) gives the bit pattern of 0xFFFFFFFF and Int(-3) that of 0xFFFFFFFD.
std::string Int(int32_t value)
{
    std::string bytes(4, '\0');
    PutU32LE(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(value));
    return bytes;
}

// Appends one NUL, and the case lengths count it: Z("INVOICES") is 9 bytes, the length the name
// requests give, and Z("a/b") is 4.
std::string Z(const std::string& text) { return text + std::string(1, '\0'); }

// A definition's wire records: the descriptor (its numFields as given) and the fields.
std::string DefinitionBytes(const char* name, int32_t numFields, const std::vector<std::string>& fieldNames,
                            int32_t size = 4)
{
    DocumentDefinition d;
    // A name longer than the array is cut. The "unterminated document name" case passes 127 'D's
    // to reach that edge.
    std::strncpy(d.name, name, sizeof d.name - 1);
    // numFields is stored as given, not taken from fieldNames.size(). That lets a case send
    // ("INVOICES", 1, {"A", "B"}), a descriptor that says one field followed by two field records.
    d.numFields = numFields;
    // The buffer starts as the descriptor alone, and the field records are appended behind it.
    std::vector<uint8_t> bytes(kDocumentDescriptorSize);
    int32_t offset = 0;
    for (const std::string& fieldName : fieldNames) {
        FieldDefinition f;
        // At most sizeof f.name bytes are copied and no terminator is added, so a name as long as
        // the field arrives unterminated.
        std::memcpy(f.name, fieldName.data(), std::min(fieldName.size(), sizeof f.name));
        f.type = FieldTypeInt32;
        f.size = size;
        // Offsets are packed one after another. With size 4 the fields sit at 0, 4, 8; with size 5
        // (the "odd field size" case) they sit at 0, 5.
        f.offset = offset;
        offset += size;
        d.fields.push_back(f);
    }
    // For two fields of size 4, offset ends at 8 and rowSize becomes 12, the same rule Definition
    // in the other test file uses.
    d.rowSize = offset + 4;
    DocumentToWire(d, DocumentDescriptorBytes(bytes.data(), bytes.size()));
    for (const FieldDefinition& f : d.fields) AppendFieldDefinition(bytes, f);
    return std::string(bytes.begin(), bytes.end());
}

// length is the header's argument and need not match payload.size(). That mismatch is how the
// cut-short and huge-length cases are built.
struct Case {
    const char* what;
    uint32_t id;
    uint32_t length;
    std::string payload;
    Headers expected;  // after the first header {2, 1}
};

class HostileDefinitionRequests : public e2e::ServerTest {
protected:
    // Sends the request, then closes the sending side so a short payload ends at once,
    // and reads every header until the server closes.
    Headers Raw(uint32_t logonId, uint32_t id, uint32_t length, const std::string& payload)
    {
        // Each call opens a fresh connection, so a case the server answers by closing leaves the
        // next case untouched.
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", server.Port());
        // The failure results start with message id 0, which no expected list has. The second
        // number shows which step failed.
        if (!connection) return {{0, 0}};
        connection->logonId = logonId;
        if (ZorbClientSendRequest(*connection, id, length) != 0) return {{0, 1}};
        if (!payload.empty() && ZorbSendBuffer(*connection, payload.data(), payload.size()) != 0) return {{0, 2}};
        shutdown(connection->socket, SHUT_WR);
        Headers headers;
        // Headers are read until ZorbRecvQuietly reports an incomplete read, that is, end of
        // stream. A header cut short at the end is dropped.
        for (;;) {
            uint8_t bytes[ZorbHeaderSize];
            if (!ZorbRecvQuietly(connection->socket, bytes, sizeof bytes).complete) break;
            const ZorbMsgHeader header = ZorbDecodeHeader(bytes);
            headers.emplace_back(header.MessageID, header.length);
        }
        return headers;
    }

    uint32_t Logon(const std::string& name, const std::string& password)
    {
        return e2e::Logon(server.Port(), name, password);
    }

    std::string HomeFile(const std::string& name) const { return server.Home() + "/" + name; }
};

TEST_F(HostileDefinitionRequests, RefusedOrClosedAndTheDefinitionsStayAsTheyWere)
{
    ASSERT_TRUE(StartAll());
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);
    // The archive is set up, INVOICES is created, and then it is given two Int32 fields. Every
    // later case runs against this state.
    ASSERT_EQ(Raw(admin, 3029, 0, ""), (Headers{{2, 1}, {2, 0}}));
    ASSERT_EQ(Raw(admin, 3020, 9, Z("INVOICES")), (Headers{{2, 1}, {2, 0}}));
    // The definition request answers with a second go-ahead before its result, giving three
    // headers where the other requests give two.
    ASSERT_EQ(Raw(admin, 3026, 2, DefinitionBytes("INVOICES", 2, {"NUMBER", "AMOUNT"})),
              (Headers{{2, 1}, {2, 1}, {2, 0}}));
    // Writes one .def file inside the home and one outside it. The 3089 cases can then show that
    // only the file inside is found: "invoices" answers {2, 1}, while the outside paths answer {2,
    // 0}.
    e2e::WriteFile(HomeFile("INVOICES.def"), "form");
    e2e::WriteFile(dir.File("outside.def"), "not the archive's");
    // These snapshots are compared at the end. No case may change the stored definitions, whatever
    // it is answered.
    const std::string definitions = e2e::ReadFile(HomeFile("_TABLES.DAT"));
    const std::string ini = e2e::ReadFile(HomeFile("_tables.ini"));

    const Headers refused{{6000, 0}};
    // The length field is unsigned, so a result of -1 arrives as 0xFFFFFFFF.
    const Headers minusOne{{2, static_cast<uint32_t>(-1)}};
    // closed adds nothing after the go-ahead that every case is prefixed with, so it means the
    // server dropped the connection without a result. goAheadThenClosed expects one more go-ahead
    // before the close.
    const Headers closed{};
    const Headers goAheadThenClosed{{2, 1}};
    // Z(longName) is 301 bytes, hence the length 301 in the over-long name case.
    const std::string longName(300, 'N');
    // In the "cut short" cases the length promises more bytes than are sent, for example 20
    // against "INVO". The shutdown in Raw makes the server meet end of stream instead of waiting.
    const std::vector<Case> cases = {
        // Names of new documents.
        {"name with a slash", 3020, 4, Z("a/b"), minusOne},
        {"name ..", 3020, 3, Z(".."), minusOne},
        {"a path", 3020, 17, Z("../../etc/passwd"), minusOne},
        {"a control character", 3020, 4, Z("A\x01" "B"), minusOne},
        {"SQL text", 3020, 25, Z("X; DROP TABLE QQQ__LINKS"), minusOne},
        {"a quote", 3020, 5, Z("A'--"), minusOne},
        {"over-long name", 3020, 301, Z(longName), minusOne},
        {"name longer than any argument", 3020, 5000, "AB", closed},
        {"name cut short", 3020, 20, "INVO", closed},
        {"a huge length", 3020, 0xFFFFFFF0u, "AB", closed},
        // Definitions whose counts disagree with the bytes.
        {"no fields", 3026, 0, DefinitionBytes("INVOICES", 0, {}), closed},
        {"a field count past any request", 3026, 0x7FFFFFFF, "", closed},
        {"a negative field count", 3026, 0xFFFFFFFFu, "", closed},
        {"descriptor says fewer fields", 3026, 2, DefinitionBytes("INVOICES", 1, {"A", "B"}),
         {{2, 1}, {2, static_cast<uint32_t>(-1)}}},
        {"descriptor says more fields", 3026, 1, DefinitionBytes("INVOICES", 2, {"A"}),
         {{2, 1}, {2, static_cast<uint32_t>(-1)}}},
        {"fields cut short", 3026, 3, DefinitionBytes("INVOICES", 3, {"A", "B"}), goAheadThenClosed},
        {"descriptor cut short", 3026, 1, DefinitionBytes("INVOICES", 1, {"A"}).substr(0, 100), goAheadThenClosed},
        {"field name with a slash", 3026, 1, DefinitionBytes("INVOICES", 1, {"A/B"}),
         {{2, 1}, {2, static_cast<uint32_t>(-1)}}},
        {"field name ..", 3026, 1, DefinitionBytes("INVOICES", 1, {".."}), {{2, 1}, {2, static_cast<uint32_t>(-1)}}},
        {"field name of SQL text", 3026, 1, DefinitionBytes("INVOICES", 1, {"N INTEGER); DROP TABLE QQQ__LINKS; --"}),
         {{2, 1}, {2, static_cast<uint32_t>(-1)}}},
        {"field name with a control character", 3026, 1, DefinitionBytes("INVOICES", 1, {"N\x7F"}),
         {{2, 1}, {2, static_cast<uint32_t>(-1)}}},
        // The name is cut inside its field, where it ends in '-'.
        {"unterminated field name", 3026, 1, DefinitionBytes("INVOICES", 1, {std::string(126, 'F') + "-X"}),
         {{2, 1}, {2, static_cast<uint32_t>(-1)}}},
        {"odd field size", 3026, 1, DefinitionBytes("INVOICES", 1, {"A"}, 5), {{2, 1}, {2, static_cast<uint32_t>(-1)}}},
        {"an unknown document", 3026, 1, DefinitionBytes("NOBODY", 1, {"A"}), {{2, 1}, {2, static_cast<uint32_t>(-1)}}},
        {"unterminated document name", 3026, 1, DefinitionBytes(std::string(127, 'D').c_str(), 1, {"A"}),
         {{2, 1}, {2, static_cast<uint32_t>(-1)}}},
        {"extension version 2", 3051, 1, DefinitionBytes("INVOICES", 1, {"A"}) + Int(2) + std::string(88, '\0'),
         goAheadThenClosed},
        {"extensions cut short", 3051, 1, DefinitionBytes("INVOICES", 1, {"A"}) + Int(1) + std::string(40, '\0'),
         goAheadThenClosed},
        // Texts with their counts.
        {"display name count negative", 3024, 9, Z("INVOICES") + Int(-1), closed},
        {"display name count huge", 3024, 9, Z("INVOICES") + Int(0x40000000) + "abc", closed},
        {"display name cut short", 3024, 9, Z("INVOICES") + Int(50) + "abc", closed},
        {"field display name too long", 3025, 9, Z("INVOICES") + Int(0) + Int(100000) + "x", closed},
        {"field comment too long", 3054, 9, Z("INVOICES") + Int(0) + Int(5000) + "cc", closed},
        {"comment of a field past the last", 3054, 9, Z("INVOICES") + Int(7) + Int(2) + Z("c"), minusOne},
        {"comment of a negative field", 3054, 9, Z("INVOICES") + Int(-3) + Int(2) + Z("c"), minusOne},
        {"flags of a field past the last", 3031, 9, Z("INVOICES") + Int(2) + Int(1), minusOne},
        {"prefix too long", 3093, 9, Z("INVOICES") + Int(500) + "pp", closed},
        {"prefix cut short", 3093, 9, Z("INVOICES") + Int(10) + "pre", closed},
        {"child column that is no field", 3093, 9, Z("INVOICES") + Int(4) + Z("INV") + Int(128) + Int(5),
         {{2, 4}}},
        {"new order too long", 3092, 70000, "A\n", closed},
        {"new order of unknown names", 3092, 20, "NOBODY\n; DROP TABLE\n", {{2, static_cast<uint32_t>(-2)}}},
        {"new order naming one twice", 3092, 17, "INVOICES\nINVOICES", {{2, static_cast<uint32_t>(-3)}}},
        // Reading requests.
        {"type of a position past the last", 3001, 99, "", {{4, 0}}},
        {"type of position -2", 3001, 0xFFFFFFFEu, "", {{4, 0}}},
        {"extension version 5", 3053, 5, Int(0), {{4, 0}}},
        {"extension of position -1", 3053, 1, Int(-1), {{4, 0}}},
        {"extension position missing", 3053, 1, "", closed},
        {"row counts of a path", 3049, 11, Z("../_TABLES"), refused},
        {"highest row identifier of a path", 3102, 11, Z("../_TABLES"), refused},
        {"highest row identifier of SQL text", 3102, 20, Z("INVOICES' OR '1'='1"), refused},
        {"highest row identifier, name cut short", 3102, 9, "INV", closed},
        {"highest row identifier, name too long", 3102, 5000, "INVOICES", closed},
        {"list position of SQL text", 3007, 20, Z("INVOICES' OR '1'='1"), refused},
        // Definition files outside the home directory are never probed.
        {"def file of a parent path", 3089, 11, Z("../outside"), {{2, 0}}},
        {"def file of an absolute path", 3089, 12, Z("/etc/passwd"), {{2, 0}}},
        {"def file with a backslash", 3089, 4, Z("a\\b"), {{2, 0}}},
        {"def file with a control character", 3089, 4, Z("a\nb"), {{2, 0}}},
        {"def file of an empty name", 3089, 1, Z(""), {{2, 0}}},
    };
    for (const Case& c : cases) {
        // Each case's expectation is prefixed with the {2, 1} go-ahead every request receives
        // first.
        Headers expected{{2, 1}};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        // EXPECT keeps the loop going, so one wrong answer still lets the remaining cases run.
        EXPECT_EQ(Raw(admin, c.id, c.length, c.payload), expected) << c.what;
        // After every case the server must still answer a fresh connection exactly as before.
        // ASSERT stops at the first case that breaks it and prints the server's error output.
        ASSERT_EQ(Raw(admin, 3000, 0, ""), (Headers{{2, 1}, {2, 4}})) << "after " << c.what << "\n" << server.ErrorOutput();
    }
    // The definition file of a document is found by the definition's spelling.
    EXPECT_EQ(Raw(admin, 3089, 9, Z("invoices")), (Headers{{2, 1}, {2, 1}}));

    // A client that stalls inside its payload holds up nobody: the next is served.
    {
        // The stalled connection stays open until the end of this block. The request below is
        // therefore served while three bytes of a descriptor are still pending on it.
        std::unique_ptr<ZorbConnection> stalled = ZorbConnect("127.0.0.1", server.Port());
        ASSERT_TRUE(stalled);
        stalled->logonId = admin;
        ASSERT_EQ(ZorbClientSendRequest(*stalled, 3026, 1), 0);
        ASSERT_EQ(ZorbSendBuffer(*stalled, "\0\0\0", 3), 0);
        EXPECT_EQ(Raw(admin, 3000, 0, ""), (Headers{{2, 1}, {2, 4}}));
    }

    // The definition files must match the snapshots byte for byte after all the hostile requests.
    EXPECT_EQ(e2e::ReadFile(HomeFile("_TABLES.DAT")), definitions);
    EXPECT_EQ(e2e::ReadFile(HomeFile("_tables.ini")), ini);
    EXPECT_EQ(server.Stop(), 0);
}

// On a read-only archive every change is refused with its log line; reading goes on.
TEST_F(HostileDefinitionRequests, AReadOnlyArchiveRefusesEveryChange)
{
    ASSERT_TRUE(login.Start());
    // Starts with the "readonly" setting instead of StartAll. That is why this test never sets up
    // an archive or defines a document.
    ASSERT_TRUE(server.Start(login.Port(), {"readonly"})) << server.ErrorOutput();
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);
    // value is the result expected in the refusal header; every entry here expects 0.
    const struct {
        uint32_t id;
        const char* name;
        int32_t value;
    } changes[] = {{3020, "IPCreateDocument", 0}, {3021, "IPEmptyDocument", 0},     {3023, "IPDeleteDocument", 0},
                   {3024, "IPSetDocumentDisplayName", 0}, {3025, "IPSetFieldDisplayName", 0},
                   {3026, "IPUpdateDocument", 0},  {3029, "IPInitialiseArchive", 0}, {3030, "IPSetDocumentFlagsDirect", 0},
                   {3031, "IPSetFieldFlagsDirect", 0}, {3051, "IPUpdateDocumentEx", 0}, {3054, "IPSetFieldComment", 0},
                   {3092, "IPReorderDocuments", 0},  {3093, "IPSetPCDirect", 0}};
    for (const auto& change : changes) {
        // Every change request gets the same 4-byte payload, "ABC" plus NUL. The refusal has to
        // come before any of it is used, and each request must log its own name followed by
        // ":Archive read only".
        EXPECT_EQ(Raw(admin, change.id, 4, Z("ABC")), (Headers{{2, 1}, {6000, static_cast<uint32_t>(change.value)}}))
            << change.name;
        EXPECT_NE(server.ErrorOutput().find(std::string(change.name) + ":Archive read only"), std::string::npos)
            << change.name;
    }
    // A reading request is still answered normally on the read-only archive.
    EXPECT_EQ(Raw(admin, 3000, 0, ""), (Headers{{2, 1}, {2, 0}}));
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
