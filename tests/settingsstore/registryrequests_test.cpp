// The settings-store request table, the paths of value requests and who may use them,
// and the current store's life.
#include <gtest/gtest.h>

#include <string>

#include "foundation/serverstate.h"
#include "server/exitcleanup.h"
#include "server/requesttable.h"
#include "server/settings.h"
#include "settingsstore/registryrequests.h"
#include "users/accesslevels.h"
#include "users/testhome.h"

namespace {

TEST(RegistryRequests, OneRowPerRequestAndTheServerRowFilled)
{
    // The routes must run without gaps from 7000, each found by its own id. The loop ends at 7013,
    // so there are 13 routes, and only 7000 through 7005 carry RegistryAdministratorOnly.
    uint32_t id = 7000;
    for (const RegistryRoute& route : RegistryRoutes()) {
        EXPECT_EQ(route.id, id) << route.name;
        EXPECT_NE(route.handler, nullptr) << route.name;
        EXPECT_EQ(FindRegistryRoute(id), &route);
        // Creating, opening, closing and making keys are an administrator's.
        EXPECT_EQ((route.flags & RegistryAdministratorOnly) != 0, id <= 7005) << route.name;
        ++id;
    }
    EXPECT_EQ(id, 7013u);
    // Ids just outside that range find no route.
    EXPECT_EQ(FindRegistryRoute(7013), nullptr);
    EXPECT_EQ(FindRegistryRoute(6999), nullptr);

    // The server's table sends 7000, 7012 and also 7999 to ProcessRegistryMessage, each flagged as
    // needing an access level.
    for (uint32_t served : {7000u, 7012u, 7999u}) {
        const RequestRoute* route = FindRequestRoute(served);
        ASSERT_NE(route, nullptr);
        EXPECT_EQ(route->handler, ProcessRegistryMessage);
        EXPECT_NE(route->flags & RequestNeedsAccessLevel, 0u);
    }
}

TEST(RegistryRequests, ValuePathsByKind)
{
    const std::string longest(MaxRegistryPath - 1 - 7, 'n');  // "SYSTEM." and the name: 1023
    const struct {
        int32_t kind;
        std::string name;
        std::optional<std::string> path;
    } cases[] = {
        {RegistryKindSystem, "Printing.Margins", "SYSTEM.Printing.Margins"},
        {RegistryKindDocuments, "INVOICES", "DOCUMENTS.INVOICES"},
        {RegistryKindUsers, "alice.Colour", "USERS.alice.Colour"},
        {RegistryKindSystem, longest, "SYSTEM." + longest},
        {RegistryKindSystem, longest + "n", std::nullopt},
        {RegistryKindUser, "Colour", std::nullopt},  // logon id 0 has no user
        {0, "x", std::nullopt},
        {5, "x", std::nullopt},
        {-1, "x", std::nullopt},
    };
    // A path is the kind's root, a dot and the name. It is refused once it no longer fits in
    // MaxRegistryPath with a terminator, for RegistryKindUser when logon id 0 has no user, and for
    // any kind outside the known ones.
    for (const auto& c : cases)
        EXPECT_EQ(BuildRegistryKeyPath(c.kind, c.name, 0), c.path) << c.kind << " " << c.name.size();
}

TEST(RegistryRequests, AUserNameIsOneKeyWhateverItHolds)
{
    // Dots become %2E and percent signs become %25, so a user name never adds a level to the key
    // path. For example, 50%.x becomes 50%25%2Ex.
    EXPECT_EQ(RegistryUserKeyName("alice"), "alice");
    EXPECT_EQ(RegistryUserKeyName("bob.smith"), "bob%2Esmith");
    EXPECT_EQ(RegistryUserKeyName("50%.x"), "50%25%2Ex");
    // Names that would write the same key otherwise stay apart.
    EXPECT_NE(RegistryUserKeyName("a%2Eb"), RegistryUserKeyName("a.b"));
    EXPECT_EQ(RegistryUserKeyName("a.b.").find('.'), std::string::npos);
}

TEST(RegistryRequests, OnlyAdministratorsReachEveryUsersKey)
{
    SetDefaultAccessLevels();  // level 0 is an administrator's, level 1 a guest's
    // Paths outside USERS are open to guest level 1 and administrator level 0 alike, including
    // paths that merely contain the letters, such as USERSx.y or XUSERS.
    for (const char* path : {"", "SYSTEM.x", "DOCUMENTS", "USERSx.y", "XUSERS"}) {
        EXPECT_TRUE(CanAccessRegistryKey(path, 1, 0)) << path;
        EXPECT_TRUE(CanAccessRegistryKey(path, 0, 0)) << path;
    }
    // A caller without a user has no key under USERS.
    for (const char* path : {"USERS", "users", "USERS.", "USERS.alice", "Users.alice.x", "USERS..x"}) {
        // The USERS match ignores case and covers the bare key, so the guest is refused every one
        // of these while level 0 passes.
        EXPECT_FALSE(CanAccessRegistryKey(path, 1, 0)) << path;
        EXPECT_TRUE(CanAccessRegistryKey(path, 0, 0)) << path;
    }
    FreeAccessLevelTable();
    EXPECT_FALSE(CanAccessRegistryKey("USERS.alice", 0, 0)) << "no table, no administrator";
}

TEST(RegistryRequests, TheCurrentStoreLivesUntilClosedOrExit)
{
    TestHome home;
    ResetServerSettings();
    GetServerSettings().homeDir = home.Path();
    // The store file is corvane.reg in the configured home directory.
    EXPECT_EQ(RegistryFilePath(), home.File("corvane.reg"));

    // Before the file exists, opening fails and leaves no current store. Closing with no store
    // open reports a bad argument.
    EXPECT_EQ(OpenRegistryFile(), RegistryCannotOpen);
    EXPECT_EQ(CurrentRegistryStore(), nullptr);
    EXPECT_EQ(CloseRegistryFile(), RegistryBadArgument);

    ASSERT_EQ(CreateRegistryFile(), RegistryOk);
    ASSERT_NE(CurrentRegistryStore(), nullptr);
    std::vector<uint8_t> block;
    int32_t count = 0;
    ASSERT_EQ(RegEnumKey(CurrentRegistryStore(), "", &block, &count), RegistryOk);
    // A new store's root enumerates three keys.
    EXPECT_EQ(count, 3);
    // A second create finds the file and fails, but the store it would replace has already been
    // closed.
    EXPECT_EQ(CreateRegistryFile(), RegistryFileExists);
    EXPECT_EQ(CurrentRegistryStore(), nullptr) << "the old store was closed first";

    EXPECT_EQ(OpenRegistryFile(), RegistryOk);
    EXPECT_EQ(CloseRegistryFile(), RegistryOk);
    // A second close has nothing left to close.
    EXPECT_EQ(CloseRegistryFile(), RegistryBadArgument);

    EXPECT_EQ(OpenRegistryFile(), RegistryOk);
    // ServerExitCleanup closes a store that is still open.
    ServerExitCleanup();
    EXPECT_EQ(CurrentRegistryStore(), nullptr);
    ResetServerSettings();
}

}  // namespace
