/*
 * Tests the users-home files _PERMS.DAT (access levels) and _USERS.DAT (users): a 4-byte version
 * word followed by a body of fixed-size records scrambled with UsersFileKey. They cover the
 * fallback to defaults on unusable input, writes that go through a lock file and a rename, reloads
 * after another process replaces the file, resets, file modes and stale locks. The fixture frees
 * the global tables and points the users home at a fresh TestHome before each test. It also
 * shortens the lock retries so that cases with a held lock give up quickly, and restores the
 * defaults afterwards. The helpers build the expected unscrambled bodies and whole files
 * independently of the code under test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/fileholder.h"
#include "foundation/lockfile.h"
#include "foundation/log.h"
#include "foundation/scramblekeys.h"
#include "foundation/scrambler.h"
#include "testhome.h"
#include "users/accesslevels.h"
#include "users/archivesetup.h"
#include "users/limits.h"
#include "users/userfiles.h"
#include "users/usertable.h"

namespace {

// Encodes the first count records back to back, which is the unscrambled body layout; count must
// not exceed table.size().
std::vector<uint8_t> PlainBody(const std::vector<AccessLevelRecord>& table, size_t count)
{
    std::vector<uint8_t> body(count * AccessLevelRecordSize);
    for (size_t i = 0; i < count; ++i)
        EncodeAccessLevelRecord(table[i], body.data() + i * AccessLevelRecordSize);
    return body;
}

// Builds a file the way the reader expects it: the body is scrambled in place, then prefixed with
// a 4-byte version of which only the low byte is set, so version 1 gives 1,0,0,0.
std::vector<uint8_t> PermsFile(std::vector<uint8_t> body, uint32_t version = 1)
{
    LFSRScramble(body.data(), body.size(), UsersFileKey);
    std::vector<uint8_t> file(4 + body.size(), 0);
    file[0] = static_cast<uint8_t>(version);
    std::copy(body.begin(), body.end(), file.begin() + 4);
    return file;
}

// Every record of an unscrambled _USERS.DAT has its password field zero.
void ExpectNoPasswords(const std::vector<uint8_t>& file)
{
    // Starts after the 4-byte header and stops before any trailing partial record; the password
    // field sits right after the name field in each record.
    for (size_t at = 4; at + UserRecordSize <= file.size(); at += UserRecordSize) {
        const auto field = file.begin() + static_cast<ptrdiff_t>(at + UserNameSize);
        EXPECT_TRUE(std::all_of(field, field + UserPasswordSize, [](uint8_t b) { return b == 0; }))
            << "record " << (at - 4) / UserRecordSize;
    }
}

class UserFiles : public ::testing::Test {
 protected:
    void SetUp() override
    {
        // The tables are process-wide, so each test starts from freed tables rather than from what
        // the previous test left.
        FreeUserTables();
        SetUsersHomeDirectory(home.Path());
        SetLockFileRetries(3, 1);
    }
    void TearDown() override
    {
        // Restores the library defaults so later tests see the normal lock timing.
        SetLockFileRetries(kLockFileTries, kLockFileIntervalMs);
        FreeUserTables();
    }

    TestHome home;
};

TEST_F(UserFiles, PermissionsRoundTripWithPlainVersionAndScrambledBody)
{
    SetDefaultAccessLevels();
    auto& table = AccessLevelTable();
    table[7].inUse = 1;
    // The reserved value 99 is checked after the reload to show that every field survives the
    // round trip.
    table[7].docs[42] = {RightRead | RightAdd, 99};
    SetAccessLevelDescription(table[7], "Scanners");
    ASSERT_EQ(WriteAccessLevelsToDisk(home.Path(), table.data(), 50), 0);

    const std::vector<uint8_t> file = home.Read("_PERMS.DAT");
    ASSERT_EQ(file.size(), 4u + 50 * AccessLevelRecordSize);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    const std::vector<uint8_t> plain = PlainBody(table, 50);
    std::vector<uint8_t> body(file.begin() + 4, file.end());
    // Scrambling the body again restores it, so equality after the second pass shows the body was
    // scrambled with UsersFileKey.
    EXPECT_NE(body, plain);
    LFSRScramble(body.data(), body.size(), UsersFileKey);
    EXPECT_EQ(body, plain);
    // Nothing but the file is left behind: no temporary file, no lock.
    EXPECT_EQ(home.Entries(), std::vector<std::string>{"_PERMS.DAT"});

    FreeAccessLevelTable();
    ASSERT_EQ(ReadAccessLevelsFromDisk(), 0);
    EXPECT_EQ(AccessLevelTable()[7].docs[42].reserved, 99u);
    // The lookup ignores case: the stored description is "Scanners".
    EXPECT_EQ(FindAccessLevelByName("scanners"), 7);
    EXPECT_EQ(PlainBody(AccessLevelTable(), 50), plain);
}

TEST_F(UserFiles, UnusableFilesLoadTheDefaults)
{
    SetDefaultAccessLevels();
    const std::vector<uint8_t> full = PlainBody(DefaultAccessLevels(), 50);
    const std::vector<uint8_t> defaults = full;
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"too short for a version", {1, 0}},
        {"wrong version", PermsFile(full, 2)},
        {"body shorter than a record", PermsFile(std::vector<uint8_t>(full.begin(), full.begin() + 100))},
        {"more than fifty records", PermsFile([&] {
             std::vector<uint8_t> big = full;
             big.resize(big.size() + AccessLevelRecordSize);
             return big;
         }())},
    };
    for (const Case& c : cases) {
        home.Write("_PERMS.DAT", c.file);
        // Marks level 5 before every read, so a failed read that left the table as it was would
        // not match the defaults.
        AccessLevelTable()[5].inUse = 1;
        EXPECT_EQ(ReadAccessLevelsFromDisk(), -1) << c.what;
        EXPECT_EQ(PlainBody(AccessLevelTable(), 50), defaults) << c.what;
    }
    unlink(home.File("_PERMS.DAT").c_str());
    EXPECT_EQ(ReadAccessLevelsFromDisk(), -1);
    EXPECT_EQ(PlainBody(AccessLevelTable(), 50), defaults);
}

TEST_F(UserFiles, PartialFileLoadsOnlyTheLevelsItHolds)
{
    std::vector<AccessLevelRecord> table = DefaultAccessLevels();
    std::vector<uint8_t> body = PlainBody(table, 2);
    // The reader keeps whole records and also the leading bytes of a partial one.
    body.resize(AccessLevelRecordSize + 10);  // level 0 and ten bytes of level 1
    home.Write("_PERMS.DAT", PermsFile(body));
    ASSERT_EQ(ReadAccessLevelsFromDisk(), 0);
    EXPECT_EQ(IsAdministratorLevel(0), 1);
    EXPECT_EQ(AccessLevelTable()[1].inUse, 1);  // its first word came with the ten bytes
    EXPECT_EQ(AccessLevelTable()[1].description[0], '\0');
    // Levels past the end of the data are left unused.
    EXPECT_EQ(AccessLevelTable()[2].inUse, 0);
}

TEST_F(UserFiles, FailedWriteLeavesTheOldFileWhole)
{
    SetDefaultAccessLevels();
    ASSERT_EQ(WriteAccessLevelsToDisk(home.Path(), AccessLevelTable().data(), 50), 0);
    const std::vector<uint8_t> before = home.Read("_PERMS.DAT");

    // Another server holds the lock: the write gives up and touches nothing.
    home.WriteText("_PERMS.DAT.lck", "");
    AccessLevelTable()[9].inUse = 1;
    EXPECT_EQ(WriteAccessLevelsToDisk(home.Path(), AccessLevelTable().data(), 50), -1);
    EXPECT_EQ(home.Read("_PERMS.DAT"), before);
    unlink(home.File("_PERMS.DAT.lck").c_str());

    // The rename cannot replace a directory: the temporary file goes, the target stays.
    ASSERT_EQ(mkdir(home.File("_USERS.DAT").c_str(), 0700), 0);
    SetBuiltInUsers();
    const std::vector<UserRecord> users = GetUserTableRecords();
    EXPECT_EQ(WriteUsersToDisk(home.Path(), users.data(), static_cast<int32_t>(users.size())), -1);
    std::vector<std::string> entries = home.Entries();
    // Sorted because directory order is unspecified; the two names show that neither a temporary
    // file nor a lock was left.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"_PERMS.DAT", "_USERS.DAT"}));
}

TEST_F(UserFiles, ReloadFollowsAnotherServersWrite)
{
    SetDefaultAccessLevels();
    ASSERT_EQ(WriteAccessLevelsToDisk(home.Path(), AccessLevelTable().data(), 50), 0);
    // The file has not changed since it was written, so the reload keeps the in-memory table as it
    // is.
    EXPECT_EQ(ReloadAccessLevelsIfChanged(), 0);
    AccessLevelTable()[3].inUse = 1;  // in memory only: no reload undoes it
    EXPECT_EQ(ReloadAccessLevelsIfChanged(), 0);
    EXPECT_EQ(AccessLevelTable()[3].inUse, 1);

    std::vector<AccessLevelRecord> other = DefaultAccessLevels();
    SetAccessLevelDescription(other[4], "Written elsewhere");
    other[4].inUse = 1;
    // Writing a separate file and renaming it over _PERMS.DAT replaces the file the way another
    // server's write does.
    home.Write("_PERMS.DAT.new", PermsFile(PlainBody(other, 50)));
    ASSERT_EQ(rename(home.File("_PERMS.DAT.new").c_str(), home.File("_PERMS.DAT").c_str()), 0);
    EXPECT_EQ(ReloadAccessLevelsIfChanged(), 0);
    EXPECT_EQ(FindAccessLevelByName("Written elsewhere"), 4);
    // The reload replaced the whole table, dropping the in-memory change to level 3.
    EXPECT_EQ(AccessLevelTable()[3].inUse, 0);
}

TEST_F(UserFiles, ResetWritesDefaultsAndBuiltInUsers)
{
    SetDefaultAccessLevels();
    // Level 1 may not reset, and nothing is written.
    EXPECT_EQ(ResetAccessLevelsAndUsers(1), -1) << "guest is no administrator";
    EXPECT_FALSE(home.Exists("_PERMS.DAT"));
    ASSERT_EQ(ResetAccessLevelsAndUsers(0), 0);

    std::vector<uint8_t> users = home.Read("_USERS.DAT");
    ASSERT_EQ(users.size(), 4u + 100 * UserRecordSize);
    // Only the body is scrambled; the version word is left as it is.
    LFSRScramble(users.data() + 4, users.size() - 4, UsersFileKey);
    ExpectNoPasswords(users);
    const UserRecord admin = DecodeUserRecord(users.data() + 4);
    const UserRecord support = DecodeUserRecord(users.data() + 4 + UserRecordSize);
    const UserRecord unused = DecodeUserRecord(users.data() + 4 + 2 * UserRecordSize);
    EXPECT_STREQ(admin.name.data(), "Administrator");
    EXPECT_EQ(admin.accessLevel, 0);
    EXPECT_STREQ(support.name.data(), "tallowmere");
    // Slots past the built-in accounts are written zeroed.
    EXPECT_EQ(std::string(unused.name.data()), "");
    EXPECT_EQ(unused.accessLevel, 0);
    EXPECT_EQ(home.Read("_PERMS.DAT").size(), 4u + 50 * AccessLevelRecordSize);

    // A reset that cannot be written changes nothing in memory either.
    AccessLevelTable()[5].inUse = 1;
    home.WriteText("_PERMS.DAT.lck", "");
    EXPECT_EQ(ResetAccessLevelsAndUsers(0), -1);
    EXPECT_EQ(AccessLevelTable()[5].inUse, 1);
    unlink(home.File("_PERMS.DAT.lck").c_str());
}

// The user table always has room for the built-in accounts, whatever the limit says.
TEST_F(UserFiles, BuiltInAccountsAlwaysFit)
{
    // Both limits are below BuiltInUserCount, so the built-in accounts have to be placed
    // regardless.
    for (int32_t limit : {0, 1}) {
        GetServerLimits().maxUsers = limit;
        SetBuiltInUsers();
        ASSERT_EQ(GetUserCount(), BuiltInUserCount) << limit;
        EXPECT_STREQ(GetUserAt(0).name.data(), "Administrator") << limit;
        EXPECT_STREQ(GetUserAt(1).name.data(), "tallowmere") << limit;
        EXPECT_EQ(GetUserTableRecords().size(), static_cast<size_t>(BuiltInUserCount)) << limit;
    }
    // The limits are global, so the default is restored for the tests that follow.
    GetServerLimits().maxUsers = ServerLimits{}.maxUsers;
}

TEST_F(UserFiles, HomeFilesForANewArchive)
{
    TestHome other;
    // An empty path is refused with -4.
    EXPECT_EQ(CreateArchiveHomeFiles(""), -4);
    ASSERT_EQ(CreateArchiveHomeFiles(other.Path()), 0);
    EXPECT_TRUE(other.Exists("cache"));
    std::vector<uint8_t> users = other.Read("_USERS.DAT");
    // A new archive gets a single user record and two access-level records.
    ASSERT_EQ(users.size(), 4u + UserRecordSize);
    LFSRScramble(users.data() + 4, users.size() - 4, UsersFileKey);
    EXPECT_STREQ(DecodeUserRecord(users.data() + 4).name.data(), "Administrator");
    ExpectNoPasswords(users);
    EXPECT_EQ(other.Read("_PERMS.DAT").size(), 4u + 2 * AccessLevelRecordSize);
}

// A kill during a write left the lock file behind and every later write froze and failed.
TEST_F(UserFiles, ALockLeftByAnEndedProcessIsBrokenAtTheNextWrite)
{
    // The child exits at once and is reaped, so its pid names a process that has ended; a lock
    // holder naming this host and that pid stands in for a writer that was killed.
    pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    int status = 0;
    waitpid(ended, &status, 0);
    home.WriteText("_PERMS.DAT.lck", FormatFileHolder({FileHolderHostName(), ended, 0}));
    SetDefaultAccessLevels();
    EXPECT_EQ(WriteAccessLevelsToDisk(home.Path(), AccessLevelTable().data(), 50), 0);
    EXPECT_FALSE(home.Exists("_PERMS.DAT.lck"));
    EXPECT_EQ(GetLastMessage(), "Broke the lock file " + home.File("_PERMS.DAT.lck") + " left by process " +
                                    std::to_string(ended) + ", which has ended");
}

// The users and rights files were written 0644 whatever the umask.
TEST_F(UserFiles, FilesOfUsersAndRightsAreTheOwnersOnly)
{
    // With umask 022 a plain create would give 0644, and the existing 0644 _USERS.DAT checks that
    // its replacement does not keep the old mode.
    const mode_t old = umask(022);
    home.WriteText("_USERS.DAT", "from an older version");
    chmod(home.File("_USERS.DAT").c_str(), 0644);
    SetDefaultAccessLevels();
    SetBuiltInUsers();
    ASSERT_EQ(ResetAccessLevelsAndUsers(0), 0);
    TestHome other;
    ASSERT_EQ(CreateArchiveHomeFiles(other.Path()), 0);
    umask(old);
    for (const std::string& path : {home.File("_PERMS.DAT"), home.File("_USERS.DAT"), other.File("_PERMS.DAT"),
                                    other.File("_USERS.DAT")}) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
}

// A new home has no _PERMS.DAT: the defaults serve, and the log says so without calling
// it a failure.
TEST_F(UserFiles, ANewHomeWithoutAPermissionsFileIsNoFailure)
{
    // Returns -1 but still loads the defaults; rfind at position 0 checks that the message begins
    // with the given text.
    EXPECT_EQ(ReadAccessLevelsFromDisk(), -1);
    EXPECT_EQ(IsAdministratorLevel(0), 1);  // the defaults
    EXPECT_EQ(GetLastMessage().rfind("No access levels saved in " + home.File("_PERMS.DAT") + " yet", 0), 0u)
        << GetLastMessage();
}

// A FIFO in place of _PERMS.DAT blocked the start for ever.
TEST_F(UserFiles, APermissionsFileThatIsNoFileIsRefused)
{
    // Opening a FIFO for reading waits for a writer; the reader must refuse it and fall back to
    // the defaults.
    ASSERT_EQ(mkfifo(home.File("_PERMS.DAT").c_str(), 0600), 0);
    EXPECT_EQ(ReadAccessLevelsFromDisk(), -1);
    EXPECT_EQ(IsAdministratorLevel(0), 1);  // the defaults
    EXPECT_EQ(GetLastMessage(), "Unable to read access levels from disk");
}

}  // namespace
