// A set-up archive for the access-level, user, link and annotation requests through the
// real server: initialised by its first administrator, with INVOICES beside the built-in
// documents, and a login server that knows two administrators, a clerk and a user of
// another level (the levels "Clerks" and "Others" exist once a test names them).
#pragma once

#include <sys/socket.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/byteorder.h"
#include "foundation/sockets.h"
#include "harness.h"
#include "msglib/client.h"
#include "msglib/transfer.h"
#include "tools/corvane-client/access_requests.h"
#include "tools/corvane-client/definition_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace e2e {

inline constexpr const char* kRightsUsers = R"(user a a
user Administrator brackenfolder
access Administrator Live Corvane Administrator - full access to everything
user tallowmere Gorse7ly
access tallowmere Live Corvane Administrator - full access to everything
user clerk clerkpw
access clerk Live Corvane Clerks
user other otherpw
access other Live Corvane Others
user guest guest
access guest Live Corvane Guest - cannot do anything by default
)";

// Level numbers the tests give the two named levels.
inline constexpr int32_t kClerksLevel = 2;
inline constexpr int32_t kOthersLevel = 3;

inline std::string Int32Bytes(int32_t value)
{
    std::string bytes(4, '\0');
    PutU32LE(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(value));
    return bytes;
}

inline std::string WithNul(const std::string& text) { return text + std::string(1, '\0'); }

class RightsHome : public ::testing::Test {
protected:
    RightsHome() : login(dir), server(dir) {}

    // Starts both servers (extra server arguments such as "readonly"), sets the archive up
    // with INVOICES and unlocks it. The administrator's logon id stays in admin.
    void StartArchive(const std::vector<std::string>& serverArguments = {})
    {
        WriteFile(dir.File("users.txt"), kRightsUsers);
        ASSERT_TRUE(login.Start({}, dir.File("users.txt")));
        ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
        admin = Logon("Administrator", "brackenfolder");
        ASSERT_NE(admin, 0u);
        ASSERT_EQ(Raw(admin, 3029, 0, ""), (Headers{{2, 1}, {2, 0}})) << server.ErrorOutput();
        ASSERT_EQ(Raw(admin, 3020, 9, WithNul("INVOICES")), (Headers{{2, 1}, {2, 0}}));
        ASSERT_NO_FATAL_FAILURE(DefineDocument("INVOICES", {{"NUMBER", FieldTypeInt32}, {"PAGE", FieldTypeBLOB}}));
        ASSERT_EQ(Raw(admin, 3028, 0, ""), (Headers{{2, 1}, {2, 0}}));
        if (!serverArguments.empty()) {
            ASSERT_EQ(server.Stop(), 0);
            ASSERT_TRUE(server.Start(login.Port(), serverArguments)) << server.ErrorOutput();
            admin = Logon("Administrator", "brackenfolder");
            ASSERT_NE(admin, 0u);
        }
    }

    // Gives a document the administrator created its fields, of four bytes each (name and
    // type), as an administrator's client sends a definition.
    void DefineDocument(const char* name, std::initializer_list<std::pair<const char*, int32_t>> fields)
    {
        DocumentDefinition definition;
        std::strcpy(definition.name, name);
        for (const auto& [fieldName, type] : fields) {
            FieldDefinition field;
            std::strcpy(field.name, fieldName);
            field.type = type;
            field.size = 4;
            field.offset = static_cast<int32_t>(4 * definition.fields.size());
            definition.fields.push_back(field);
        }
        definition.numFields = static_cast<int32_t>(definition.fields.size());
        definition.rowSize = 4 * definition.numFields + 4;
        ArchiveReply reply;
        ASSERT_EQ(ClientUpdateDocument(*Connect(admin), definition, nullptr, reply), 0);
        ASSERT_TRUE(reply.Succeeded() && reply.Value() == 0) << server.ErrorOutput();
    }

    std::unique_ptr<ZorbConnection> Connect(uint32_t logonId)
    {
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", server.Port());
        if (connection) connection->logonId = logonId;
        return connection;
    }

    uint32_t Logon(const std::string& name, const std::string& password, int32_t* code = nullptr)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(0);
        ClientLogonReply reply;
        if (!connection || ClientLogon(*connection, name, password, reply) != 0) return 0;
        if (code != nullptr) *code = reply.code;
        return reply.logonId;
    }

    // Sends the request, closes the sending side so a short payload ends at once, and
    // reads every header until the server closes (data between headers reads as headers,
    // so use it for requests answered by headers).
    Headers Raw(uint32_t logonId, uint32_t id, uint32_t length, const std::string& payload)
    {
        return RawBytes(logonId, id, length, payload).headers;
    }

    struct RawReply {
        Headers headers;
        std::string bytes;  // everything the server sent
    };
    RawReply RawBytes(uint32_t logonId, uint32_t id, uint32_t length, const std::string& payload)
    {
        RawReply reply;
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        if (!connection) return {{{0, 0}}, ""};
        if (ZorbClientSendRequest(*connection, id, length) != 0) return {{{0, 1}}, ""};
        if (!payload.empty()) SendAll(connection->socket, payload.data(), payload.size(), MSG_NOSIGNAL);
        shutdown(connection->socket, SHUT_WR);
        char buffer[65536];
        for (;;) {
            const ZorbRecvOutcome outcome = ZorbRecvQuietly(connection->socket, buffer, sizeof buffer);
            reply.bytes.append(buffer, outcome.received);
            if (!outcome.complete) break;
        }
        for (size_t at = 0; at + ZorbHeaderSize <= reply.bytes.size(); at += ZorbHeaderSize) {
            const ZorbMsgHeader header = ZorbDecodeHeader(reinterpret_cast<const uint8_t*>(reply.bytes.data() + at));
            reply.headers.emplace_back(header.MessageID, header.length);
        }
        return reply;
    }

    // The access-level table, checked out to the session; empty when it was not handed out.
    std::vector<AccessLevelRecord> FetchLevels(uint32_t logonId, ArchiveReply* answer = nullptr)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        std::vector<AccessLevelRecord> table;
        ArchiveReply reply;
        EXPECT_EQ(ClientGetAccessLevels(*connection, reply, table), 0);
        if (answer != nullptr) *answer = reply;
        return table;
    }
    ArchiveReply SendLevels(uint32_t logonId, const std::vector<AccessLevelRecord>& table)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        ArchiveReply reply;
        EXPECT_EQ(ClientUpdateAccessLevels(*connection, table, reply), 0);
        return reply;
    }
    ArchiveReply ResultRequest(uint32_t logonId, uint32_t id, uint32_t argument = 0)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        ArchiveReply reply;
        EXPECT_EQ(ClientAccessResultRequest(*connection, id, argument, reply), 0);
        return reply;
    }

    // Names the levels Clerks and Others, gives Clerks the rights on INVOICES, and sends
    // the table back and releases it as the administrator does.
    void NameLevels(uint32_t rightsOnInvoices)
    {
        std::vector<AccessLevelRecord> table = FetchLevels(admin);
        ASSERT_EQ(table.size(), static_cast<size_t>(NumAccessLevels));
        table[kClerksLevel].inUse = 1;
        SetAccessLevelDescription(table[kClerksLevel], "Clerks");
        table[kClerksLevel].docs[InvoicesNumber()].rights = rightsOnInvoices;
        table[kOthersLevel].inUse = 1;
        SetAccessLevelDescription(table[kOthersLevel], "Others");
        const ArchiveReply sent = SendLevels(admin, table);
        ASSERT_TRUE(sent.Succeeded() && sent.Value() == 0) << server.ErrorOutput();
        ASSERT_TRUE(ResultRequest(admin, 3009).Succeeded());
    }

    // INVOICES's access-level document number.
    int32_t InvoicesNumber()
    {
        std::unique_ptr<ZorbConnection> connection = Connect(admin);
        std::vector<ClientDocument> documents;
        ArchiveReply reply;
        EXPECT_EQ(ClientGetDocumentList(*connection, documents, reply), 0);
        for (const ClientDocument& document : documents)
            if (std::strcmp(document.definition.name, "INVOICES") == 0) return document.definition.alDocNo;
        ADD_FAILURE() << "no INVOICES";
        return 0;
    }

    TempDir dir;
    LoginServer login;
    ArchiveServer server;
    uint32_t admin = 0;
};

}  // namespace e2e
