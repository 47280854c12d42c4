// A server with users at the stand-in login server (an administrator, the guests alice,
// bob and dora, eve without an access level, and a SID for the administrator), and the
// session requests that log them on and off, for the end-to-end tests of requests that
// need a session.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "docstore/archive_lock.h"
#include "docstore/builtin_tables.h"
#include "docstore/definition_records.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "harness.h"
#include "msglib/client.h"
#include "tools/corvane-client/session_requests.h"

namespace e2e {

inline const char* const SessionUsersFile = R"(user a a
user Administrator brackenfolder
access Administrator Live Corvane Administrator - full access to everything
user alice secret
access alice Live Corvane Guest - cannot do anything by default
user bob hunter2
access bob Live Corvane Guest - cannot do anything by default
user dora twentycharacterspass
access dora Live Corvane Guest - cannot do anything by default
user eve apple
sid S-1-5-21-42-500 Administrator
)";

class SessionServerTest : public ServerTest {
 protected:
    bool StartWithUsers(const std::vector<std::string>& serverArguments = {},
                        const std::string& users = SessionUsersFile)
    {
        WriteFile(dir.File("users.txt"), users);
        return login.Start({}, dir.File("users.txt")) && server.Start(login.Port(), serverArguments);
    }

    std::unique_ptr<ZorbConnection> Connect(uint32_t logonId = 0)
    {
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", server.Port());
        if (connection) {
            connection->logonId = logonId;
        }
        return connection;
    }

    ClientLogonReply Logon(const std::string& name, const std::string& password)
    {
        ClientLogonReply reply;
        auto connection = Connect();
        EXPECT_TRUE(connection);
        if (connection) {
            EXPECT_EQ(ClientLogon(*connection, name, password, reply), 0) << name;
        }
        return reply;
    }

    int32_t Logoff(uint32_t caller, uint32_t target)
    {
        ZorbMsgHeader reply;
        auto connection = Connect(caller);
        EXPECT_EQ(ClientLogoff(*connection, target, reply), 0);
        EXPECT_EQ(reply.MessageID, ZorbReplySuccess);
        return static_cast<int32_t>(reply.length);
    }

    int32_t ResetUsers(uint32_t caller)
    {
        ZorbMsgHeader reply;
        auto connection = Connect(caller);
        EXPECT_EQ(ClientResetAccessLevelsAndUsers(*connection, reply), 0);
        return static_cast<int32_t>(reply.length);
    }

    // The first header a request of a range that needs a session gets. The request is
    // sent whole (its client ends its sending), so the server serves it at once.
    std::pair<uint32_t, uint32_t> FirstHeader(uint32_t logonId, uint32_t id)
    {
        Headers headers = ExchangeFrom("127.0.0.1", server.Port(), RequestBytes(logonId, id, 0));
        return headers.empty() ? std::pair<uint32_t, uint32_t>{0, 0} : headers.front();
    }

    // Sets the new home up through the project's own writers: the built-in administrator's
    // first logon, the reset of access levels and users (_PERMS.DAT, _USERS.DAT) and a
    // small document list (_TABLES.DAT); then logs off.
    void SetUpHome()
    {
        const ClientLogonReply admin = Logon("Administrator", "brackenfolder");
        ASSERT_NE(admin.logonId, 0u);
        ASSERT_EQ(ResetUsers(admin.logonId), 0);
        WriteSmallDocumentList(server.Home());
        ASSERT_EQ(Logoff(admin.logonId, admin.logonId), 0);
    }

    // One document with a number and a text field beside the built-in documents, written
    // as the server writes definitions.
    static void WriteSmallDocumentList(const std::string& home)
    {
        DocumentDefinition invoices;
        std::strncpy(invoices.name, "INVOICES", sizeof invoices.name - 1);
        int32_t offset = 0;
        for (const auto& [name, type, size, maxLen] :
             {std::tuple{"NUMBER", FieldTypeInteger, 4, 0}, {"CUSTOMER", FieldTypeString, 42, 40}}) {
            FieldDefinition field;
            std::strncpy(field.name, name, sizeof field.name - 1);
            field.type = type;
            field.size = size;
            field.maxLen = maxLen;
            field.offset = offset;
            field.indexKeyLen = size;
            offset += size;
            invoices.fields.push_back(field);
        }
        invoices.numFields = static_cast<int32_t>(invoices.fields.size());
        invoices.rowSize = offset + 4;
        DocumentExtension extension;
        extension.fields.resize(invoices.fields.size());

        DocumentList list;
        list.present = true;
        list.documents.push_back(invoices);
        list.extensions.push_back(extension);
        InstallDocumentList(std::move(list));
        SetArchiveHomeDir(home);
        // The built-in documents every archive needs to start.
        {
            ArchiveLockScope lock;
            ASSERT_EQ(CreateAnnotationsTable(0, 1), 0);
            ASSERT_EQ(CreateFailedEntriesTable(0, 1), 0);
        }
        ASSERT_EQ(WriteDocumentFormatsToDisk(home), 0);
        ResetDocumentList();
    }
};

}  // namespace e2e
