// A home for hives through the real server: the built-in documents, INVOICES (with a
// full-text BLOB field besides its BLOB) and LETTERS, which take part in hives, NOTES,
// whose BLOB field has another name and takes no part, and deposits that give each
// group of rows its BLOBs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "builtin_documents_ini.h"
#include "harness.h"
#include "tools/corvane-client/deposit_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace e2e {

inline const std::string kHiveTablesIni = std::string("[TABLES]\nNumTables=6\n") + kBuiltInDocumentsIni + R"(
[TABLE4]
Name="INVOICES"
alDocNo=3
NumFields=4
Field1Name="NUMBER"
Field1Type="Int32"
Field1Size=4
Field2Name="CUSTOMER"
Field2Type="String"
Field2Size=22
Field2MaxLen=20
Field3Name="BLOB"
Field3Type="BLOB"
Field3Size=4
Field4Name="FTS"
Field4Type="BLOB"
Field4Size=4

[TABLE5]
Name="LETTERS"
alDocNo=4
NumFields=2
Field1Name="SUBJECT"
Field1Type="String"
Field1Size=22
Field1MaxLen=20
Field2Name="BLOB"
Field2Type="BLOB"
Field2Size=4

[TABLE6]
Name="NOTES"
alDocNo=5
NumFields=2
Field1Name="SUBJECT"
Field1Type="String"
Field1Size=22
Field1MaxLen=20
Field2Name="ATTACH"
Field2Type="BLOB"
Field2Size=4
)";

// Starts the servers of a test on a new hive home and makes it ready: the access levels
// and users reset by the administrator, whose first logon (which keeps a new home locked
// until it ends) is then ended. The administrator's new logon id in admin.
inline void StartHiveHome(LoginServer& login, ArchiveServer& server, uint32_t& admin)
{
    std::filesystem::create_directories(server.Home());
    WriteFile(server.Home() + "/tables.ini", kHiveTablesIni);
    ASSERT_TRUE(login.Start() && server.Start(login.Port())) << server.ErrorOutput();
    admin = ReadyNewHome(server.Port());
    ASSERT_NE(admin, 0u);
}

// Deposits group g: two invoices whose rows share a container of two BLOBs, with a
// letter about the same container, and one invoice with a BLOB of its own.
inline void DepositHiveGroup(uint16_t port, uint32_t admin, int group)
{
    const std::string number = std::to_string(group * 10);
    ClientUniversalDeposit shared;
    shared.blobType = 0x80000005;
    shared.blobs = {std::string(20000 + group, static_cast<char>('a' + group % 26)), std::string(3, 'x')};
    shared.tags = "INVOICES\nNUMBER:" + number + "\nCUSTOMER:Group " + std::to_string(group) +
                  "\nINVOICES\nNUMBER:" + number + "\nCUSTOMER:Second\nLETTERS\nSUBJECT:About " + number + "\n";
    ClientArchiveReply answer;
    ASSERT_EQ(ClientUniversalAddDocument(*ConnectAs(port, admin), shared, 0x5eed, answer), 0);
    ASSERT_EQ(answer.reply.MessageID, ZorbReplySuccess);
    // Group 1's own page is large enough for a file of its own on the embedded store.
    const size_t page = group == 1 ? 300000 : 5000;
    ASSERT_EQ(ClientFastAddDocument(*ConnectAs(port, admin), 3, std::string(page, static_cast<char>(group)),
                                    "INVOICES\nNUMBER:" + number + "\nCUSTOMER:Own page\n", 0, answer),
              0);
    ASSERT_EQ(answer.reply.MessageID, ZorbReplySuccess);
}

}  // namespace e2e
