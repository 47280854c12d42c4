#include "users/archivesetup.h"

#include <sys/stat.h>

#include <cerrno>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "msglib/state.h"
#include "users/accesslevels.h"
#include "users/limits.h"
#include "users/passphrases.h"
#include "users/sessions.h"
#include "users/userfiles.h"
#include "users/usertable.h"

int IsArchiveSetUp()
{
    return HasAccessLevelTable() && HasUserTable() && FileExists(PermissionsFilePath()) &&
                   FileExists(JoinPath(GetUsersHomeDirectory(), "_TABLES.DAT"))
               ? 1
               : 0;
}

int ResetAccessLevelsAndUsers(int32_t level)
{
    if (HasAccessLevelTable() && !IsAdministratorLevel(level))
        return -1;
    // The file is written first: a reset that cannot be stored leaves the levels in use
    // as they were, the same in memory as in _PERMS.DAT.
    const std::vector<AccessLevelRecord> defaults = DefaultAccessLevels();
    if (WriteAccessLevelsToDisk(GetUsersHomeDirectory(), defaults.data(),
                                static_cast<int32_t>(defaults.size())) != 0)
        return -1;
    SetDefaultAccessLevels();
    MoveSessionsOffUnusedLevels();
    SetBuiltInUsers();
    const std::vector<UserRecord> users = GetUserTableRecords();
    return WriteUsersToDisk(GetUsersHomeDirectory(), users.data(),
                            static_cast<int32_t>(users.size()));
}

int CreateArchiveHomeFiles(const std::string& home)
{
    if (home.empty())
        return -4;
    const std::string cache = JoinPath(home, "cache");
    if (mkdir(cache.c_str(), 0755) != 0 && errno != EEXIST)
        LogMessage(1, "Unable to create directory %s", cache.c_str());
    UserRecord administrator;
    SetUserName(administrator, "Administrator");
    administrator.accessLevel = 0;
    const int usersResult = WriteUsersToDisk(home, &administrator, 1);
    const std::vector<AccessLevelRecord> defaults = DefaultAccessLevels();
    const int permsResult = WriteAccessLevelsToDisk(home, defaults.data(), 2);
    return usersResult < 0 ? usersResult : permsResult;
}

namespace {
// The message library asks for the user of a request's logon id (for the event log),
// whether it has a session (an id without one is a guess) and whether it belongs to an
// administrator (who may stop the server from any peer).
void RegisterLogonLookups()
{
    ZorbSetLogonUserLookup([](uint32_t logonId) {
        const std::optional<UserRecord> user = GetLogonUser(logonId);
        return user ? std::string(user->name.data()) : std::string();
    });
    ZorbSetLogonSessionCheck([](uint32_t logonId) { return FindSession(logonId).has_value(); });
    ZorbSetLogonAdminCheck([](uint32_t logonId) {
        const std::optional<SessionRecord> session = FindSession(logonId);
        return session && IsAdministratorLevel(session->accessLevel) == 1;
    });
}
}  // namespace

int StartUsersAndSessions(const std::string& home, bool tablesIniExists)
{
    RegisterLogonLookups();
    SetUsersHomeDirectory(home);
    SetRC5Paths(GetUsersHomeDirectory());
    InitialiseArchiveLimits();
    if (AllocateSessionTable() != 0) {
        LogMessage(1, "Unable to allocate memory for logged on users");
        return -1;
    }
    ReadAccessLevelsFromDisk();
    if (LoadUsersFromPastorel() != 0 && tablesIniExists)
        LogMessage(0, "Possibly corrupt installation detected");
    return 0;
}

void FreeUserTables()
{
    FreeAccessLevelTable();
    FreeUserTable();
    FreeSessionTable();
}
