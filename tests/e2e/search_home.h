// A set-up home for the search and row requests through the real server: INVOICES
// beside the built-in documents (from tables.ini), the access levels and users reset by
// the administrator, and rows put into the home's embedded database by the test itself
// through the row store while the server runs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "docstore/search_criteria.h"
#include "foundation/byteorder.h"
#include "harness.h"
#include "msglib/client.h"
#include "rowstore/connection.h"
#include "rowstore/rows.h"
#include "tools/corvane-client/search_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace e2e {

inline constexpr const char* kSearchTablesIni = R"([TABLES]
NumTables=4

[TABLE1]
Name="_LINKS"
alDocNo=0
NumFields=5
Field1Name="SRC_TABLE"
Field1Type="String"
Field1Size=128
Field1MaxLen=127
Field2Name="SRC_FIELD"
Field2Type="Integer"
Field2Size=4
Field3Name="DEST_TABLE"
Field3Type="String"
Field3Size=128
Field3MaxLen=127
Field4Name="DEST_FIELD"
Field4Type="Integer"
Field4Size=4
Field5Name="LINK_DESC"
Field5Type="String"
Field5Size=128
Field5MaxLen=127

[TABLE2]
Name="_ANNOTATIONS"
alDocNo=1
NumFields=2
Field1Name="ARCH_USER"
Field1Type="String"
Field1Size=36
Field1MaxLen=32
Field2Name="BLOB"
Field2Type="BLOB"
Field2Size=4

[TABLE3]
Name="_FAILED_ENTRIES"
alDocNo=2
NumFields=2
Field1Name="ARCH_USER"
Field1Type="String"
Field1Size=36
Field1MaxLen=32
Field2Name="BLOB"
Field2Type="BLOB"
Field2Size=4

[TABLE4]
Name="INVOICES"
alDocNo=3
NumFields=5
Field1Name="NUMBER"
Field1Type="Int32"
Field1Size=4
Field2Name="CUSTOMER"
Field2Type="String"
Field2Size=42
Field2MaxLen=40
Field3Name="AMOUNT"
Field3Type="Currency"
Field3Size=4
Field4Name="MADE"
Field4Type="Date"
Field4Size=4
Field5Name="NOTE"
Field5Type="UTF8"
Field5Size=42
Field5MaxLen=10
)";

class SearchServerTest : public ServerTest {
protected:
    ~SearchServerTest() override { CloseRowStore(); }

    // The server on a home set up from kSearchTablesIni, with extra settings given
    // before and the leading arguments given here (-u N); true once the administrator has
    // reset the users and logged off again.
    bool StartSetUp(const std::vector<std::string>& leadingArguments = {})
    {
        std::filesystem::create_directories(server.Home());
        WriteFile(server.Home() + "/tables.ini", kSearchTablesIni);
        if (!login.Start() || !server.Start(login.Port(), {}, leadingArguments)) return false;
        const uint32_t first = Logon("Administrator", "brackenfolder");
        ZorbMsgHeader reply;
        if (first == 0 || ClientResetAccessLevelsAndUsers(*Connect(first), reply) != 0 || reply.length != 0)
            return false;
        return ClientLogoff(*Connect(first), first, reply) == 0 && reply.length == 0;
    }

    std::unique_ptr<ZorbConnection> Connect(uint32_t logonId = 0)
    {
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", server.Port());
        if (connection) connection->logonId = logonId;
        return connection;
    }

    uint32_t Logon(const std::string& name, const std::string& password)
    {
        ClientLogonReply reply;
        std::unique_ptr<ZorbConnection> connection = Connect();
        if (!connection || ClientLogon(*connection, name, password, reply) != 0) return 0;
        return reply.logonId;
    }

    // The home's definitions and row store, opened in this process beside the server.
    const DocumentDefinition& Invoices()
    {
        if (!rowStoreOpen_) {
            SetArchiveHomeDir(server.Home() + "/");
            EXPECT_EQ(ReadDocumentFormatsFromDisk(), 0);
            EXPECT_EQ(OracleInitHandles("corvane", "corvane", ""), 0);
            RegisterRowStoreHooks();
            rowStoreOpen_ = true;
        }
        return *FindDocument("INVOICES");
    }
    void CloseRowStore()
    {
        if (!rowStoreOpen_) return;
        OracleFreeHandles();
        ResetDocumentList();
        rowStoreOpen_ = false;
    }

    // An INVOICES row image.
    std::vector<uint8_t> InvoiceRow(int32_t number, const std::string& customer, int32_t amount = 0)
    {
        const DocumentDefinition& d = Invoices();
        std::vector<uint8_t> row(static_cast<size_t>(d.rowSize), 0);
        PutU32LE(row.data() + d.fields[0].offset, static_cast<uint32_t>(number));
        customer.copy(reinterpret_cast<char*>(row.data() + d.fields[1].offset), 40);
        PutU32LE(row.data() + d.fields[2].offset, static_cast<uint32_t>(amount));
        return row;
    }
    // Adds rows NUMBER first..first+count-1, CUSTOMER "Customer <n>"; their row identifiers.
    std::vector<uint32_t> AddInvoices(int32_t first, int32_t count)
    {
        std::vector<uint32_t> ids;
        for (int32_t n = first; n < first + count; ++n) {
            std::vector<uint8_t> row = InvoiceRow(n, "Customer " + std::to_string(n), n * 100);
            uint32_t rowId = 0;
            EXPECT_EQ(AddRowToOracle(&Invoices(), row.data(), &rowId), 0);
            ids.push_back(rowId);
        }
        return ids;
    }

    // A condition list on INVOICES: NUMBER compared with a value.
    std::vector<uint8_t> NumberAtLeast(int32_t value)
    {
        SearchCondition condition{0, SearchGreaterEqual, std::vector<uint8_t>(4)};
        PutU32LE(condition.value.data(), static_cast<uint32_t>(value));
        return EncodeSearchCriteria(Invoices(), {condition});
    }

    SearchReply Search(uint32_t logonId, uint32_t id, const std::vector<uint8_t>& criteria,
                       const std::string& document = "INVOICES")
    {
        SearchReply reply;
        EXPECT_EQ(ClientCreateSearch(*Connect(logonId), id, document, criteria, Invoices().rowSize, reply), 0);
        return reply;
    }
    SearchReply Rows(uint32_t logonId, int32_t handle, int32_t first, int32_t last)
    {
        SearchReply reply;
        EXPECT_EQ(ClientGetSearchRows(*Connect(logonId), handle, first, last, reply), 0);
        return reply;
    }
    SearchReply OnHandle(uint32_t logonId, uint32_t id, int32_t handle)
    {
        SearchReply reply;
        EXPECT_EQ(ClientSearchRequest(*Connect(logonId), id, handle, reply), 0);
        return reply;
    }

    // NUMBER of each row of a block of rows.
    std::vector<int32_t> Numbers(const std::vector<uint8_t>& rows)
    {
        std::vector<int32_t> numbers;
        const size_t size = static_cast<size_t>(Invoices().rowSize);
        for (size_t at = 0; at + size <= rows.size(); at += size)
            numbers.push_back(static_cast<int32_t>(GetU32LE(rows.data() + at)));
        return numbers;
    }

private:
    bool rowStoreOpen_ = false;
};

}  // namespace e2e
