// Rows added, updated and deleted through the row operations, on both drivers, reach the
// stand-in tag server in order with their row identifiers; a row the tag server did not
// take (or every added and changed row, without a tag server) goes to the full-text queue
// instead.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "deposit/tagserver.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "e2e/harness.h"
#include "foundation/serverstate.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "server/settings.h"
#include "tests/rowstore/rowstore_fixture.h"

namespace {

std::vector<uint32_t> gQueued;  // rows handed to the full-text queue (0: a changed row without its stored row)

class TagServerRowsTest : public RowStoreTest {
protected:
    void SetUp() override
    {
        RowStoreTest::SetUp();
        if (IsSkipped()) return;
        ResetServerSettings();
        ResetTagServerClient();
        GetServerSettings().clientTimeout = 1;
        RegisterTagServerClient();
        FullTextRowHooks fullText;
        fullText.tableHasFTSField = [](const DocumentDefinition& d) { return std::string(d.name) == "Notes"; };
        fullText.fullTextIndex = [](const DocumentDefinition&, const uint8_t*, uint32_t rowId) {
            gQueued.push_back(rowId);
            return 0;
        };
        // A changed row comes with the row as it was stored, so the queue can tell whether
        // its text changed.
        fullText.fullTextIndexChanged = [](const DocumentDefinition&, const uint8_t* stored, const uint8_t*,
                                           uint32_t rowId) {
            gQueued.push_back(stored != nullptr ? rowId : 0);
            return 0;
        };
        SetFullTextRowHooks(fullText);
        gQueued.clear();
        SetCurrentAccessLevel(3);
        InstallDocuments({MakeDocument("Notes", {{"BLOB", FieldTypeBLOB}, {"FTS", FieldTypeBLOB},
                                                 {"TEXT", FieldTypeString, 20}})});
        ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
    }
    void TearDown() override
    {
        ResetTagServerClient();
        SetTagServerRowHooks({});
        SetFullTextRowHooks({});
        SetAccessRightsHooks({});
        SetTagServerNoticeHook(nullptr);
        SetCurrentAccessLevel(-1);
        ResetServerSettings();
        RowStoreTest::TearDown();
    }

    void Connect(const std::vector<std::string>& switches = {})
    {
        ASSERT_TRUE(tagServer.Start(switches));
        GetServerSettings().tagServerName = "127.0.0.1";
        GetServerSettings().tagServerPort = std::to_string(tagServer.Port());
        ASSERT_GT(ConnectToTagServer(), 0) << GetLastMessage();
    }

    static std::vector<uint8_t> Note(const char* text)
    {
        std::vector<uint8_t> row = CreateRowBuffer("Notes");
        EXPECT_EQ(SetFieldFromString(FindDocument("Notes"), "BLOB", row.data(), "12"), 0);
        EXPECT_EQ(SetFieldFromString(FindDocument("Notes"), "TEXT", row.data(), text), 0);
        return row;
    }

    static std::string Hex(const std::string& text)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char ch : text) {
            out += digits[ch >> 4];
            out += digits[ch & 15];
        }
        return out;
    }

    // Adds, updates, then deletes one row and changes the definitions: the row's id.
    uint32_t ChangeOneRow()
    {
        std::vector<uint8_t> row = Note("first words");
        uint32_t rowId = 0;
        EXPECT_EQ(AddRow("Notes", row.data(), &rowId), 0) << GetLastMessage();
        const DocumentDefinition* notes = FindDocument("Notes");
        std::vector<uint8_t> changed = Note("second words");
        SetRowId(*notes, changed.data(), rowId);
        EXPECT_EQ(UpdateOracleRow(notes, changed.data()), 0) << GetLastMessage();
        EXPECT_EQ(WriteDocumentFormatsToDisk(GetArchiveHomeDir()), 0) << GetLastMessage();
        OracleUpdateArray* updates = CreateOracleUpdateArray(1);
        EXPECT_EQ(DeleteOracleRow(updates, FindDocument("Notes"), rowId), 0) << GetLastMessage();
        FreeOracleUpdateArray(updates);
        return rowId;
    }

    // The four announcements of ChangeOneRow, in order.
    void ExpectAnnounced(uint32_t rowId)
    {
        const std::vector<std::string> commands = tagServer.Commands();
        ASSERT_EQ(commands.size(), 4u) << tagServer.Log();
        const std::string id = std::to_string(rowId);
        EXPECT_TRUE(commands[0].starts_with("8000 add document=Notes index=1 size=34 rowid=" + id + " ")) << commands[0];
        EXPECT_NE(commands[0].find(Hex("first words")), std::string::npos);
        EXPECT_TRUE(commands[1].starts_with("8001 update document=Notes size=34 rowid=" + id + " ")) << commands[1];
        EXPECT_NE(commands[1].find(Hex("second words")), std::string::npos);
        EXPECT_EQ(commands[2], "8002 definitions result=0");
        EXPECT_EQ(commands[3], "8004 delete document=Notes position=" + id + " level=3 result=0");
    }

    e2e::TempDir dir;
    e2e::TagServer tagServer{dir};
};

TEST_P(TagServerRowsTest, RowChangesReachTheTagServerInOrder)
{
    Connect();
    ExpectAnnounced(ChangeOneRow());
    EXPECT_TRUE(gQueued.empty()) << "the tag server indexes the rows it took";
    EXPECT_EQ(tagServer.Connections(), 1);
}

TEST_P(TagServerRowsTest, ATagServerThatDropsEveryConnectionStillGetsEveryAnnouncement)
{
    Connect({"--drop-after-reply"});
    ExpectAnnounced(ChangeOneRow());
    EXPECT_TRUE(gQueued.empty());
    EXPECT_EQ(tagServer.Connections(), 4);
}

TEST_P(TagServerRowsTest, RowsTheTagServerDidNotTakeAreQueuedForFullTextIndexing)
{
    Connect({"--stall", "8000:1", "--refuse", "8001=4"});
    std::vector<uint8_t> row = Note("stalled");
    uint32_t rowId = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AddRow("Notes", row.data(), &rowId), 0) << "the row is stored";
    // The time-out of a second, not a wait for a tag server that never answers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(gQueued, std::vector<uint32_t>{rowId});
    EXPECT_NE(GetLastMessage().find("AddRow:Tag server did not take row " + std::to_string(rowId) +
                                    " of Notes (-1); it goes to the full-text queue instead"),
              std::string::npos)
        << GetLastMessage();

    // An update the tag server refuses is queued too.
    SetRowId(*FindDocument("Notes"), row.data(), rowId);
    EXPECT_EQ(UpdateOracleRow(FindDocument("Notes"), row.data()), 0);
    EXPECT_EQ(gQueued, (std::vector<uint32_t>{rowId, rowId}));
    EXPECT_EQ(GetLastMessage(), "UpdateRow:Tag server did not take row " + std::to_string(rowId) +
                                    " of Notes (4); it goes to the full-text queue instead");

    // The next row reaches it again.
    std::vector<uint8_t> next = Note("next");
    EXPECT_EQ(AddRow("Notes", next.data()), 0);
    EXPECT_EQ(gQueued.size(), 2u);
    EXPECT_TRUE(tagServer.Commands().back().starts_with("8000 add document=Notes")) << tagServer.Log();
}

TEST_P(TagServerRowsTest, WithoutATagServerRowsGoToTheFullTextQueue)
{
    std::vector<uint8_t> row = Note("no tag server");
    uint32_t rowId = 0;
    EXPECT_EQ(AddRow("Notes", row.data(), &rowId), 0);
    EXPECT_EQ(gQueued, std::vector<uint32_t>{rowId});
    SetRowId(*FindDocument("Notes"), row.data(), rowId);
    EXPECT_EQ(UpdateOracleRow(FindDocument("Notes"), row.data()), 0);
    EXPECT_EQ(gQueued, (std::vector<uint32_t>{rowId, rowId})) << "a changed row is queued too";
}

// A row deleted by its position is the tag server's to take: it leaves the row store
// only once the tag server took the deletion, and the tag server's answer is the result.
TEST_P(TagServerRowsTest, ARowDeletedByPositionGoesOnlyWhenTheTagServerTakesIt)
{
    AccessRightsHooks rights;
    rights.checkAccessRights = [](int32_t, int32_t, uint32_t mask) { return mask; };
    SetAccessRightsHooks(rights);
    const DocumentDefinition* notes = FindDocument("Notes");
    const auto stored = [&](uint32_t rowId) {
        std::vector<uint8_t> row(static_cast<size_t>(notes->rowSize));
        return RowStoreReadRow(notes, rowId, row.data());
    };
    std::vector<uint8_t> row = Note("kept");
    uint32_t rowId = 0;
    ASSERT_EQ(AddRow("Notes", row.data(), &rowId), 0);
    const std::string id = std::to_string(rowId);

    // A tag server that cannot be told, after three attempts: the row stays.
    Connect({"--hang-up", "8004:3"});
    EXPECT_EQ(DeleteRowAtPosition("Notes", rowId, 3), kDeleteRowTagServerUntold);
    EXPECT_EQ(stored(rowId), 1);
    // Told, it takes the deletion and the row goes.
    EXPECT_EQ(DeleteRowAtPosition("Notes", rowId, 3), 0);
    EXPECT_EQ(stored(rowId), 0);
    EXPECT_EQ(tagServer.Commands().back(), "8004 delete document=Notes position=" + id + " level=3 result=0");

    // A tag server that refuses keeps the row, and its answer is the result.
    ASSERT_EQ(AddRow("Notes", row.data(), &rowId), 0);
    e2e::TempDir refusingDir;
    e2e::TagServer refusing(refusingDir);
    ASSERT_TRUE(refusing.Start({"--refuse", "8004=7"}));
    GetServerSettings().tagServerPort = std::to_string(refusing.Port());
    ASSERT_GT(ConnectToTagServer(), 0) << GetLastMessage();
    EXPECT_EQ(DeleteRowAtPosition("Notes", rowId, 3), 7);
    EXPECT_EQ(stored(rowId), 1);
    EXPECT_NE(GetLastMessage().find("The tag server did not take the deletion of row " + std::to_string(rowId) +
                                    " of Notes (7); the row stays"),
              std::string::npos)
        << GetLastMessage();

    // Without a tag server the row goes at once.
    ResetTagServerClient();
    GetServerSettings().tagServerName.clear();
    EXPECT_EQ(DeleteRowAtPosition("Notes", rowId, 3), 0);
    EXPECT_EQ(stored(rowId), 0);
}

ORACLE_BOTH_DRIVERS(TagServerRowsTest);

}  // namespace
