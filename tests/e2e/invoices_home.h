// A set-up home with one document to deposit into, INVOICES (NUMBER, CUSTOMER, AMOUNT),
// beside the built-in documents: the server started on it, its access levels and users
// reset by the administrator, who is then logged on again.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "builtin_documents_ini.h"
#include "harness.h"
#include "msglib/client.h"
#include "tools/corvane-client/session_requests.h"

namespace e2e {

inline const std::string kInvoicesTablesIni = std::string("[TABLES]\nNumTables=4\n") + kBuiltInDocumentsIni + R"(
[TABLE4]
Name="INVOICES"
alDocNo=3
NumFields=3
Field1Name="NUMBER"
Field1Type="Int32"
Field1Size=4
Field2Name="CUSTOMER"
Field2Type="String"
Field2Size=22
Field2MaxLen=20
Field3Name="AMOUNT"
Field3Type="Currency"
Field3Size=4
)";

class InvoicesServerTest : public ServerTest {
protected:
    void StartSetUp()
    {
        std::filesystem::create_directories(server.Home());
        WriteFile(server.Home() + "/tables.ini", kInvoicesTablesIni);
        ASSERT_TRUE(StartAll()) << server.ErrorOutput();
        admin = ReadyNewHome(server.Port());
        ASSERT_NE(admin, 0u);
    }

    void LogOnAgain()
    {
        admin = Logon(server.Port(), "Administrator", "brackenfolder");
        ASSERT_NE(admin, 0u);
    }

    // A connection to the server as the administrator.
    std::unique_ptr<ZorbConnection> Connect() { return ConnectAs(server.Port(), admin); }

    uint32_t admin = 0;
};

}  // namespace e2e
