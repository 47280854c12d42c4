// The one place that wires the calls going up, and the check the server makes of it
// before it starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deposit/deposit_road.h"
#include "docstore/definitions_file.h"
#include "docstore/row_hooks.h"
#include "rowstore/blobtable.h"
#include "server/hookwiring.h"

namespace {

void ClearHooks()
{
    SetRowStoreHooks({});
    SetAccessRightsHooks({});
    SetFullTextRowHooks({});
    SetAuditRowHooks({});
    SetTagServerRowHooks({});
    SetFailedEntryRecorder({});
    SetSchemaMatchHook(nullptr);
    SetTagServerNoticeHook(nullptr);
    SetBLOBsDeletedHook(nullptr);
}

class HookWiringTest : public ::testing::Test {
protected:
    void SetUp() override { ClearHooks(); }
    void TearDown() override { ClearHooks(); }
};

TEST_F(HookWiringTest, TheWiringFillsEveryHookAndAHookLeftUnsetIsNamed)
{
    EXPECT_EQ(UnwiredArchiveHooks().size(), 9u) << "nothing is wired before the wiring";
    WireArchiveHooks();
    EXPECT_EQ(UnwiredArchiveHooks(), std::vector<std::string>{});

    // One entry of a table left unset is enough for its table to be named.
    TagServerRowHooks tagServer = GetTagServerRowHooks();
    tagServer.takeDeletedRow = nullptr;
    SetTagServerRowHooks(tagServer);
    SetBLOBsDeletedHook(nullptr);
    EXPECT_EQ(UnwiredArchiveHooks(), (std::vector<std::string>{"the tag-server client (TagServerRowHooks)",
                                                               "the page cache's purge of deleted BLOBs"}));
}

}  // namespace
