// Server-wide values and the exit clean-up.
#include <gtest/gtest.h>

#include "foundation/serverstate.h"
#include "server/exitcleanup.h"
#include "server/settings.h"
#include "users/accesslevels.h"

namespace {

TEST(ServerState, CleanupFreesTheConfiguredTextsOnly)
{
    ResetServerSettings();
    ServerExitCleanup();  // nothing loaded: nothing to free, nothing fails

    ServerSettings& s = GetServerSettings();
    s.homeDir = "/home/";
    s.oraclePassword = "secret";
    s.pastorelServerName = "localhost";
    s.phrase1File = "/p1";
    ASSERT_EQ(CreatePermissionsBuffer(), 0);
    ServerExitCleanup();
    ServerExitCleanup();
    EXPECT_EQ(s.oraclePassword, "");
    EXPECT_EQ(s.pastorelServerName, "");
    EXPECT_EQ(s.phrase1File, "");
    EXPECT_EQ(s.homeDir, "/home/");
    EXPECT_EQ(HasAccessLevelTable(), 0);
    ResetServerSettings();
}

}  // namespace
