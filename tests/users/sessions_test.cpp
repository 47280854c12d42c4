#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "foundation/lockfile.h"
#include "foundation/log.h"
#include "foundation/scrambler.h"
#include "msglib/state.h"
#include "standin_login.h"
#include "testhome.h"
#include "docstore/searches.h"
#include "users/accesslevels.h"
#include "users/archivelock.h"
#include "users/archivesetup.h"
#include "users/checkouts.h"
#include "users/limits.h"
#include "users/loginclient.h"
#include "users/sessions.h"
#include "users/userfiles.h"
#include "users/usersettings.h"
#include "users/usertable.h"

namespace {

const char* const SessionDirectoryText = R"(user a a
user Administrator brackenfolder
access Administrator Live Corvane Administrator - full access to everything
user alice secret
access alice Live Corvane Clerks
user bob hunter2
access bob Live Corvane Guest - cannot do anything by default
user carol pw
access carol Test Corvane Clerks
sid S-1-5-21-1004-alice alice
sid S-1-5-21-1004-ghost ghost
)";

const char* const GuestLine = "user guest guest\naccess guest Live Corvane Guest - cannot do anything by default\n";

// A search of a small document, registered for the session.
void OpenSearch(uint32_t owner)
{
    DocumentDefinition document;
    std::snprintf(document.name, sizeof document.name, "NOTES");
    document.rowSize = 8;
    SearchResultsPtr set = CreateSearchResults(document, 1);
    ASSERT_TRUE(set);
    set->ownerId = owner;
    ASSERT_GE(RegisterSearch(std::move(set)), 0);
}

// An archive home set up with the default levels and "Clerks" (level 2), served by the
// stand-in login server, with the server's own logon made.
class Sessions : public ::testing::Test {
 protected:
    void Start(const std::string& directory = SessionDirectoryText, std::vector<std::string> switches = {},
               bool setUp = true, bool ownLogon = true)
    {
        FreeUserTables();
        SetUsersSettings(UsersSettings{});
        SetArchiveLockFlag(0);
        FreeAllSearches();
        login = std::make_unique<StandInLoginServer>(directory, switches);
        ASSERT_TRUE(login->Running());
        ASSERT_NE(ZorbLoginConnect("127.0.0.1", login->Port().c_str()), 0);
        if (ownLogon) {
            ASSERT_EQ(ZorbLogon("a", "a"), 0);
        }

        SetUsersHomeDirectory(home.Path());
        if (setUp) {
            SetDefaultAccessLevels();
            AccessLevelRecord& clerks = AccessLevelTable()[2];
            clerks.inUse = 1;
            clerks.docs[0].rights = RightRead;
            SetAccessLevelDescription(clerks, "Clerks");
            ASSERT_EQ(WriteAccessLevelsToDisk(home.Path(), AccessLevelTable().data(), 50), 0);
            home.WriteText("_TABLES.DAT", "");
        }
        ASSERT_EQ(StartUsersAndSessions(home.Path(), false), 0);
    }
    void TearDown() override
    {
        ResetLoginClient();
        FreeUserTables();
        FreeAllSearches();
        SetArchiveLockFlag(0);
        SetUsersSettings(UsersSettings{});
    }

    uint32_t Logon(const char* name, const char* password, int32_t expectedCode = 0)
    {
        int32_t code = 0;
        const uint32_t id = LogonArchiveUser(name, password, &code);
        EXPECT_EQ(code, expectedCode) << name;
        return id;
    }

    TestHome home;
    std::unique_ptr<StandInLoginServer> login;
};

TEST_F(Sessions, PasswordLogonNamesTheUserAndItsLevel)
{
    Start();
    EXPECT_EQ(GetUserCount(), 3);  // carol has no level in this environment
    const uint32_t alice = Logon("alice", "secret");
    const uint32_t bob = Logon("BOB", "hunter2");
    ASSERT_NE(alice, 0u);
    ASSERT_NE(bob, 0u);
    EXPECT_NE(alice, bob);
    EXPECT_EQ(GetSessionAccessLevel(alice), 2);
    EXPECT_EQ(GetSessionAccessLevel(bob), 1);
    EXPECT_EQ(GetSessionAccessLevel(0), -1);
    EXPECT_EQ(GetSessionAccessLevel(alice ^ bob ^ 1), -1);
    EXPECT_EQ(SetCurrentUser(alice), "alice");
    EXPECT_EQ(GetCurrentUserName(), "alice");
    EXPECT_EQ(SetCurrentUser(12345), "");

    const std::optional<SessionRecord> session = FindSession(alice);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->kind, SessionPasswordLogon);
    EXPECT_EQ(session->token.size(), 8u) << "the user's unique logon as hex";

    // The server's own token was put back after the user's logon.
    char token[33] = {};
    ASSERT_EQ(ZorbGetTokenHex(token, sizeof token), 0);
    EXPECT_NE(std::string(token), session->token);
}

TEST_F(Sessions, RefusedLogonsGiveTheirCodes)
{
    Start();
    struct Case {
        const char* name;
        const char* password;
        int32_t code;
    } cases[] = {
        {"alice", "wrong", LogonRefused},
        {"mallory", "secret", LogonRefused},
        {"carol", "pw", LogonRefused},  // known to the login server, not to this archive
        {"", "secret", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Logon(c.name, c.password, c.code), 0u) << c.name;
    EXPECT_EQ(LogonArchiveUser(nullptr, "x", nullptr), 0u);
    EXPECT_EQ(GetSessionCount(), 0);
}

TEST_F(Sessions, PasswordCheckStatusesBecomeCodesEightAndNine)
{
    for (const auto& [status, code] : {std::pair{"50", LogonPasswordCheck50}, {"51", LogonPasswordCheck51}}) {
        Start(SessionDirectoryText, {"--refuse", status}, true, false);
        // The stand-in refuses every logon, the server's own too: give it a token by hand.
        ASSERT_EQ(ZorbSetTokenHex("0000ABCD"), 0);
        EXPECT_EQ(Logon("alice", "secret", code), 0u);
        char token[33] = {};
        ASSERT_EQ(ZorbGetTokenHex(token, sizeof token), 0);
        EXPECT_STREQ(token, "0000ABCD");
        ResetLoginClient();
    }
}

TEST_F(Sessions, FirstLogonOfANewArchiveTakesOnlyTheBuiltInAdministrator)
{
    Start(SessionDirectoryText, {}, false);
    EXPECT_EQ(IsArchiveSetUp(), 0);
    EXPECT_EQ(Logon("alice", "secret", LogonArchiveNotSetUp), 0u);
    EXPECT_EQ(Logon("Administrator", "wrong", LogonArchiveNotSetUp), 0u);
    const uint32_t admin = Logon("ADMINISTRATOR", "BrackenFolder", LogonArchiveNotSetUp);
    ASSERT_NE(admin, 0u);
    EXPECT_EQ(IsArchiveLocked(), 1);
    EXPECT_EQ(GetSessionAccessLevel(admin), 0);
    EXPECT_EQ(FindSession(admin)->userName, "administrator");
    EXPECT_EQ(SetCurrentUser(admin), "Administrator");
    EXPECT_EQ(Logon("Administrator", "brackenfolder"), 0u) << "locked";

    EXPECT_EQ(LogoffArchiveUser(admin), 0);
    EXPECT_EQ(IsArchiveLocked(), 0);
}

TEST_F(Sessions, FirstLogonPasswordIsASetting)
{
    Start(SessionDirectoryText, {}, false);
    UsersSettings settings;
    settings.adminPassword = "changed";
    SetUsersSettings(settings);
    EXPECT_EQ(Logon("Administrator", "brackenfolder", LogonArchiveNotSetUp), 0u);
    EXPECT_NE(Logon("Administrator", "changed", LogonArchiveNotSetUp), 0u);
}

TEST_F(Sessions, FullTableEvictsTheLeastRecentlyActiveOnlyForAnAuthenticatedLogon)
{
    Start();
    GetServerLimits().maxSessions = 3;
    const uint32_t first = Logon("alice", "secret");
    const uint32_t second = Logon("bob", "hunter2");
    const uint32_t third = Logon("alice", "secret");
    const std::string secondToken = FindSession(second)->token;
    GetSessionAccessLevel(first);  // a request keeps the first one active

    EXPECT_EQ(Logon("alice", "wrong", LogonRefused), 0u);
    EXPECT_EQ(GetSessionCount(), 3) << "a refused logon evicts nobody";

    const uint32_t fourth = Logon("bob", "hunter2");
    ASSERT_NE(fourth, 0u);
    EXPECT_EQ(GetSessionCount(), 3);
    EXPECT_FALSE(FindSession(second));
    EXPECT_TRUE(FindSession(first));
    EXPECT_TRUE(FindSession(third));
    int status = 0;
    ZorbGetUserXML("alice", &status);  // served after the logoff that went before it
    EXPECT_NE(login->RequestLog().find("6662 logoff-unique token=" + secondToken), std::string::npos);
}

// A full table never gives up an administrator's session for another user's logon: a
// user holding ten sessions makes room from its own, anyone else from the least
// recently active session that is not an administrator's; an administrator's session goes
// only for an administrator's logon, and when nothing may go the logon is refused.
TEST_F(Sessions, FullTableKeepsAdministratorsForOtherUsers)
{
    Start();
    GetServerLimits().maxSessions = 2;
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    const uint32_t alice = Logon("alice", "secret");
    const uint32_t bob = Logon("bob", "hunter2");
    ASSERT_NE(bob, 0u);
    EXPECT_TRUE(FindSession(admin)) << "the least recently active, but an administrator's";
    EXPECT_FALSE(FindSession(alice));
    const uint32_t bob2 = Logon("bob", "hunter2");
    EXPECT_TRUE(FindSession(admin));
    EXPECT_FALSE(FindSession(bob));
    ASSERT_TRUE(FindSession(bob2));

    // An administrator's logon takes a guest's place first, then an administrator's.
    const uint32_t admin2 = Logon("administrator", "brackenfolder");
    EXPECT_FALSE(FindSession(bob2));
    EXPECT_TRUE(FindSession(admin));
    const uint32_t admin3 = Logon("Administrator", "brackenfolder");
    EXPECT_FALSE(FindSession(admin));
    EXPECT_TRUE(FindSession(admin2));
    EXPECT_TRUE(FindSession(admin3));

    // A table of administrators has no room for anybody else.
    EXPECT_EQ(Logon("bob", "hunter2", LogonTooManySessions), 0u);
    EXPECT_EQ(GetSessionCount(), 2);
    EXPECT_TRUE(FindSession(admin2));
    EXPECT_TRUE(FindSession(admin3));
}

TEST_F(Sessions, UserWithTenSessionsMakesRoomFromItsOwn)
{
    Start();
    GetServerLimits().maxSessions = 12;
    const uint32_t bob = Logon("bob", "hunter2");
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    std::vector<uint32_t> alice;
    for (int i = 0; i < 10; ++i)
        alice.push_back(Logon(i % 2 ? "ALICE" : "alice", "secret"));
    ASSERT_EQ(GetSessionCount(), 12);

    ASSERT_NE(Logon("alice", "secret"), 0u);
    EXPECT_FALSE(FindSession(alice[0]));
    EXPECT_TRUE(FindSession(bob)) << "older, but another user's";
    EXPECT_TRUE(FindSession(admin));

    // Bob holds one: he makes room from the least recently active non-administrator.
    GetSessionAccessLevel(alice[1]);
    ASSERT_NE(Logon("bob", "hunter2"), 0u);
    EXPECT_FALSE(FindSession(bob));
    EXPECT_TRUE(FindSession(alice[1]));
    EXPECT_TRUE(FindSession(admin));
}

// A logon the login server accepted but the archive refuses leaves no unique logon open
// at the login server.
TEST_F(Sessions, AcceptedLogonThatTheArchiveRefusesIsEndedAtTheLoginServer)
{
    Start();
    GetServerLimits().maxSessions = 1;
    EXPECT_EQ(Logon("carol", "pw", LogonRefused), 0u);  // no level in this environment
    ASSERT_NE(Logon("Administrator", "brackenfolder"), 0u);
    EXPECT_EQ(Logon("bob", "hunter2", LogonTooManySessions), 0u);
    EXPECT_EQ(Logon("bob", "wrong", LogonRefused), 0u);
    int status = 0;
    ZorbGetUserXML("alice", &status);  // served after everything sent before it

    const std::string log = login->RequestLog();
    for (const char* user : {"carol", "bob"}) {
        const std::string accepted = std::string("user=") + user + " client=0x10001 status=0 token=";
        const size_t at = log.find(accepted);
        ASSERT_NE(at, std::string::npos) << user << " in\n" << log;
        const std::string token = log.substr(at + accepted.size(), 8);
        EXPECT_NE(log.find("6662 logoff-unique token=" + token + " user=" + user), std::string::npos)
            << user << " in\n" << log;
    }
    // The wrong password opened nothing, so only the first of Bob's logons is ended.
    const size_t first = log.find(" user=bob\n");
    EXPECT_EQ(log.find(" user=bob\n", first + 1), std::string::npos) << log;
}

// A client's password is checked by logging the client on over the server's one login
// connection; after it the connection is the server's again, so the users XML is asked
// for as the server, and the server's logoff ends the server's logon, not the client's.
TEST_F(Sessions, LoginConnectionSpeaksForTheServerAfterAClientsCheck)
{
    Start();
    const uint32_t alice = Logon("alice", "secret");
    ASSERT_NE(alice, 0u);
    EXPECT_EQ(ZorbLogoff(), 0);
    const std::string log = login->RequestLog();
    const size_t check = log.find("6003 logon type=2 user=alice");
    ASSERT_NE(check, std::string::npos) << log;
    const size_t again = log.find("6003 logon type=1 user=a client", check);
    EXPECT_NE(again, std::string::npos) << log;
    // The server's logon that the new one replaced is ended (the first token handed out).
    EXPECT_NE(log.find("6662 logoff-unique token=C0DE0001 user=a", again), std::string::npos) << log;
    EXPECT_NE(log.find("6004 logoff user=a\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("6004 logoff user=alice"), std::string::npos) << log;
    EXPECT_TRUE(FindSession(alice)) << "the session keeps its own unique logon";
}

// When the connection to the login server drops after the user's password was accepted,
// the client logs on there again as the server; the session still keeps the user's own
// unique logon, so its logoff ends that one and never the server's.
TEST_F(Sessions, SessionKeepsTheUsersUniqueLogonAcrossAReconnection)
{
    Start(SessionDirectoryText, {"--drop", "6649"});
    const uint32_t alice = Logon("alice", "secret");
    ASSERT_NE(alice, 0u);
    const std::string token = FindSession(alice)->token;
    const std::string log = login->RequestLog();
    ASSERT_NE(log.find("6649 drop"), std::string::npos) << log;
    EXPECT_NE(log.find("user=alice client=0x10001 status=0 token=" + token), std::string::npos)
        << token << " in\n" << log;
}

// Logon ids come from the random source: never 0, never twice, and never the scrambler's
// next step from the newest id, which anyone holding that id could work out.
TEST_F(Sessions, LogonIdsCannotBeWorkedOutFromAnother)
{
    Start();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 20; ++i) {
        ids.push_back(Logon("bob", "hunter2"));
        ASSERT_NE(ids.back(), 0u);
        if (i > 0) {
            EXPECT_NE(ids[i], LFSRStep(ids[i - 1]));
        }
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST_F(Sessions, LogoffRemovesOnlyThatSessionInOrder)
{
    Start();
    const uint32_t a = Logon("alice", "secret");
    const uint32_t b = Logon("bob", "hunter2");
    const uint32_t c = Logon("alice", "secret");
    EXPECT_EQ(LogoffArchiveUser(0), -1);
    EXPECT_EQ(LogoffArchiveUser(a ^ b ^ c ^ 7), -1);
    EXPECT_EQ(LogoffArchiveUser(b), 0);
    EXPECT_EQ(LogoffArchiveUser(b), -1);
    ASSERT_EQ(GetSessionCount(), 2);
    EXPECT_EQ(GetSessionAt(0)->logonId, a);
    EXPECT_EQ(GetSessionAt(1)->logonId, c);
}

TEST_F(Sessions, ASessionKeepsNamingItsOwnUser)
{
    Start();
    const uint32_t bob = Logon("bob", "hunter2");
    const uint32_t alice = Logon("alice", "secret");
    // The table is reordered: the last record moves into the removed one's place.
    ASSERT_EQ(RemoveUser("Administrator"), 0);
    EXPECT_STREQ(FindSessionUser(bob)->name.data(), "bob");
    EXPECT_STREQ(FindSessionUser(alice)->name.data(), "alice");
    ASSERT_EQ(RemoveUser("alice"), 0);
    EXPECT_FALSE(FindSessionUser(alice));
    EXPECT_EQ(SetCurrentUser(alice), "");
    EXPECT_STREQ(GetLogonUser(bob)->name.data(), "bob");
}

TEST_F(Sessions, DomainNamesMatchOnlyTheDefaultDomain)
{
    Start();
    struct Case {
        const char* domain;
        const char* name;
        bool matches;
    } cases[] = {
        {"", "alice", true},        {"", "ALICE", true},         {"", "CORP\\alice", false},
        {"corp", "CORP\\alice", true}, {"corp", "OTHER\\alice", false}, {"corp", "CORP\\bob", false},
        {"corp", "\\alice", false},
    };
    for (const Case& c : cases) {
        UsersSettings settings;
        settings.defaultDomain = c.domain;
        SetUsersSettings(settings);
        EXPECT_EQ(UserNameMatches(c.name, "alice"), c.matches) << c.domain << " " << c.name;
    }
    EXPECT_TRUE(IsDomainUserName("CORP\\alice"));
    EXPECT_FALSE(IsDomainUserName("alice"));
}

TEST_F(Sessions, UnknownNamesFallBackToGuest)
{
    Start(std::string(SessionDirectoryText) + GuestLine);
    EXPECT_EQ(GetUserAccessLevel("nobody"), 1);
    EXPECT_EQ(GetUserAccessLevel("alice"), 2);
    EXPECT_EQ(GetUserAccessLevel(""), -1);
}

TEST_F(Sessions, SIDLogon)
{
    Start();
    int32_t code = 0;
    const uint32_t alice = SIDLogonArchiveUser("S-1-5-21-1004-alice", &code);
    ASSERT_NE(alice, 0u);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(FindSession(alice)->kind, SessionSIDLogon);
    EXPECT_EQ(FindSession(alice)->token, std::string("S-1-5-21-1004-alice").substr(0, 19));
    EXPECT_EQ(GetSessionAccessLevel(alice), 2);

    code = 0;
    EXPECT_EQ(SIDLogonArchiveUser("S-1-5-21-9999", &code), 0u);
    EXPECT_EQ(code, LogonRefused);
    code = 0;
    EXPECT_EQ(SIDLogonArchiveUser("S-1-5-21-1004-ghost", &code), 0u);
    EXPECT_EQ(code, LogonNoAccessLevel);
    code = 0;
    EXPECT_EQ(SIDLogonArchiveUser("", &code), 0u);
    EXPECT_EQ(code, 0);

    // A SID session logs off without a unique logon at the login server.
    EXPECT_EQ(LogoffArchiveUser(alice), 0);
}

TEST_F(Sessions, SIDOfAnUnknownUserSpeaksForGuest)
{
    Start(std::string(SessionDirectoryText) + GuestLine);
    int32_t code = 0;
    const uint32_t ghost = SIDLogonArchiveUser("S-1-5-21-1004-ghost", &code);
    ASSERT_NE(ghost, 0u);
    EXPECT_EQ(GetSessionAccessLevel(ghost), 1);
    EXPECT_STREQ(FindSessionUser(ghost)->name.data(), "guest");
}

TEST_F(Sessions, LockKeepsOnlyTheAdministratorsSession)
{
    Start();
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    const uint32_t alice = Logon("alice", "secret");
    ASSERT_NE(admin, 0u);
    OpenSearch(admin);
    OpenSearch(alice);
    EXPECT_EQ(LockArchive(alice, GetSessionAccessLevel(alice), 0), -1);
    EXPECT_EQ(KeepOnlySession(alice, 2, 0), -1);
    EXPECT_EQ(GetSessionCount(), 2);
    EXPECT_EQ(GetRegisteredSearchCount(), 2);

    ASSERT_EQ(LockArchive(admin, 0, 0), 0);
    EXPECT_EQ(GetSessionCount(), 1);
    EXPECT_EQ(GetRegisteredSearchCount(), 0) << "every search freed";
    EXPECT_EQ(LockArchive(admin, 0, 0), -1) << "already locked";
    EXPECT_EQ(Logon("alice", "secret"), 0u) << "no logons while locked";
    EXPECT_EQ(UnlockArchive(admin, 1), -1);
    EXPECT_EQ(IsArchiveLocked(), 1);
    EXPECT_EQ(UnlockArchive(admin, 0), 0);
    EXPECT_EQ(UnlockArchive(admin, 0), -1);

    OpenSearch(admin);
    EXPECT_EQ(KeepOnlySession(admin, 0, 1), 0);
    EXPECT_EQ(GetRegisteredSearchCount(), 1) << "searches kept";
    ASSERT_EQ(LockArchive(admin, 0, 1), 0);
    EXPECT_EQ(LogoffArchiveUser(admin), 0);
    EXPECT_EQ(IsArchiveLocked(), 0) << "a logoff unlocks";
}

// A level put out of use, however the table comes to say so, takes its sessions to level
// 1 with its users: none keeps a level out of use, or gets the rights of a level put in its
// place later. A table that cannot be read moves nobody.
TEST_F(Sessions, SessionsOfALevelPutOutOfUseMoveToGuest)
{
    const auto withoutClerks = [] {
        std::vector<AccessLevelRecord> table = AccessLevelTable();
        table[2].inUse = 0;
        return table;
    };
    struct Case {
        const char* how;
        std::function<void(TestHome&)> change;
        int32_t clerkLevel;
    } cases[] = {
        {"an administrator's update",
         [&](TestHome&) {
             ASSERT_TRUE(TakeCheckOut(CheckedOutTable::AccessLevels, FindOldestSession()));
             ASSERT_EQ(UpdateAccessLevels(withoutClerks()), 0);
         },
         1},
        {"another server's table read",
         [&](TestHome& home) {
             const std::vector<AccessLevelRecord> table = withoutClerks();
             ASSERT_EQ(WriteAccessLevelsToDisk(home.Path(), table.data(), NumAccessLevels), 0);
             ASSERT_EQ(ReadAccessLevelsFromDisk(), 0);
         },
         1},
        {"a reset to the default levels", [](TestHome&) { ASSERT_EQ(ResetAccessLevelsAndUsers(0), 0); }, 1},
        {"a table that cannot be read",
         [](TestHome& home) {
             home.WriteText("_PERMS.DAT", "");
             ASSERT_EQ(ReadAccessLevelsFromDisk(), -1);
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Start();
        const uint32_t admin = Logon("Administrator", "brackenfolder");
        const uint32_t alice = Logon("alice", "secret");
        ASSERT_EQ(GetSessionAccessLevel(alice), 2);
        ASSERT_NO_FATAL_FAILURE(c.change(home));
        EXPECT_EQ(GetSessionAccessLevel(alice), c.clerkLevel);
        EXPECT_EQ(GetSessionAccessLevel(admin), 0);
        TearDown();
    }
}

TEST_F(Sessions, ASessionThatEndsFreesItsSearchesOnly)
{
    Start();
    GetServerLimits().maxSessions = 2;
    const uint32_t alice = Logon("alice", "secret");
    const uint32_t bob = Logon("bob", "hunter2");
    OpenSearch(alice);
    OpenSearch(alice);
    OpenSearch(bob);
    ASSERT_EQ(CountOwnerSearches(alice), 2);

    EXPECT_EQ(LogoffArchiveUser(alice), 0);
    EXPECT_EQ(CountOwnerSearches(alice), 0);
    EXPECT_EQ(CountOwnerSearches(bob), 1);

    // A session evicted for a new logon goes the same way.
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);
    EXPECT_EQ(Logon("alice", "secret") != 0u, true);
    EXPECT_FALSE(FindSession(bob));
    EXPECT_EQ(CountOwnerSearches(bob), 0);
    EXPECT_EQ(GetRegisteredSearchCount(), 0);
}

TEST_F(Sessions, PasswordsAreNeverChanged)
{
    Start();
    const uint32_t alice = Logon("alice", "secret");
    EXPECT_EQ(UpdateUserPassword(0, "a", "b"), -1);
    EXPECT_EQ(UpdateUserPassword(alice, nullptr, "b"), -1);
    EXPECT_EQ(UpdateUserPassword(alice ^ 1, "secret", "new"), -2);
    EXPECT_EQ(UpdateUserPassword(alice, "secret", "new"), -9);
    ASSERT_TRUE(TakeCheckOut(CheckedOutTable::Users, alice ^ 1));
    EXPECT_EQ(UpdateUserPassword(alice, "secret", "new"), -6);
    ClearCheckOut(CheckedOutTable::Users);
}

}  // namespace

namespace {

TEST_F(Sessions, MessageLibraryLearnsTheUserAndAdministratorsOfALogonId)
{
    Start();
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    const uint32_t alice = Logon("alice", "secret");
    EXPECT_TRUE(ZorbIsAdminLogon(admin));
    EXPECT_FALSE(ZorbIsAdminLogon(alice));
    EXPECT_FALSE(ZorbIsAdminLogon(0));
    EXPECT_EQ(ZorbLookupLogonUser(alice), "alice");
    EXPECT_EQ(ZorbLookupLogonUser(admin ^ alice ^ 3), "");
}

}  // namespace

namespace {

class CheckOuts : public Sessions {
 protected:
    void TearDown() override
    {
        SetStaleCheckOutSeconds(DefaultStaleCheckOutSeconds);
        Sessions::TearDown();
    }
};

TEST_F(CheckOuts, ATableBelongsToTheSessionThatFetchedIt)
{
    Start();
    const uint32_t first = Logon("Administrator", "brackenfolder");
    const uint32_t second = Logon("Administrator", "brackenfolder");
    ASSERT_TRUE(TakeCheckOut(CheckedOutTable::AccessLevels, first));
    EXPECT_FALSE(TakeCheckOut(CheckedOutTable::AccessLevels, first)) << "fetched once until released";
    EXPECT_FALSE(TakeCheckOut(CheckedOutTable::AccessLevels, second));
    EXPECT_TRUE(IsCheckedOut(CheckedOutTable::AccessLevels));
    EXPECT_FALSE(IsCheckedOut(CheckedOutTable::Users)) << "the tables are checked out apart";
    EXPECT_FALSE(TakeCheckOut(CheckedOutTable::Users, 0)) << "no session, no check-out";

    // The other administrator's release leaves an active holder's check-out alone.
    EXPECT_EQ(ReleaseCheckOut(CheckedOutTable::AccessLevels, second), CheckOutRelease::HeldByAnother);
    EXPECT_TRUE(HoldsCheckOut(CheckedOutTable::AccessLevels, first));
    EXPECT_EQ(ReleaseCheckOut(CheckedOutTable::AccessLevels, first), CheckOutRelease::Released);
    EXPECT_EQ(CheckOutHolder(CheckedOutTable::AccessLevels), 0u);
    EXPECT_EQ(ReleaseCheckOut(CheckedOutTable::AccessLevels, second), CheckOutRelease::Released)
        << "releasing a free table is harmless";
    EXPECT_TRUE(TakeCheckOut(CheckedOutTable::AccessLevels, second));
}

TEST_F(CheckOuts, AStaleCheckOutIsBrokenByAnotherAdministrator)
{
    Start();
    const uint32_t first = Logon("Administrator", "brackenfolder");
    const uint32_t second = Logon("Administrator", "brackenfolder");
    ASSERT_TRUE(TakeCheckOut(CheckedOutTable::Users, first));
    SetStaleCheckOutSeconds(0);  // every holder has been idle long enough
    EXPECT_EQ(ReleaseCheckOut(CheckedOutTable::Users, second), CheckOutRelease::BrokenStale);
    EXPECT_EQ(CheckOutHolder(CheckedOutTable::Users), 0u);
    EXPECT_NE(GetLastMessage().find("The user table checked out by Administrator, idle for"), std::string::npos)
        << GetLastMessage();
    EXPECT_TRUE(TakeCheckOut(CheckedOutTable::Users, second));
}

TEST_F(CheckOuts, ACheckOutEndsWithItsSession)
{
    Start();
    const uint32_t first = Logon("Administrator", "brackenfolder");
    const uint32_t second = Logon("Administrator", "brackenfolder");
    ASSERT_TRUE(TakeCheckOut(CheckedOutTable::AccessLevels, first));
    ASSERT_TRUE(TakeCheckOut(CheckedOutTable::Users, first));
    ASSERT_EQ(LogoffArchiveUser(first), 0);
    EXPECT_EQ(CheckOutHolder(CheckedOutTable::AccessLevels), 0u);
    EXPECT_EQ(CheckOutHolder(CheckedOutTable::Users), 0u);

    // Keeping one session ends the check-outs of the sessions it drops, not its own.
    const uint32_t third = Logon("Administrator", "brackenfolder");
    ASSERT_TRUE(TakeCheckOut(CheckedOutTable::AccessLevels, second));
    ASSERT_TRUE(TakeCheckOut(CheckedOutTable::Users, third));
    ASSERT_EQ(KeepOnlySession(third, 0, 1), 0);
    EXPECT_EQ(CheckOutHolder(CheckedOutTable::AccessLevels), 0u);
    EXPECT_EQ(CheckOutHolder(CheckedOutTable::Users), third);

    FreeSessionTable();
    EXPECT_EQ(CheckOutHolder(CheckedOutTable::Users), 0u);
}

}  // namespace
