/*
 * Keeps the in-memory table of archive users, their names and access levels, filled either from
 * the login server's users XML for the configured environment or with the built-in accounts.
 * Records 0 to userCount-1 are live and the rest are zero. Loads rebuild the table, while adds,
 * removals and refreshes change it in place. Lookups match names ignoring case, optionally through
 * the default domain. A password check asks the login server first and then reads the level here,
 * reloading the whole list when an accepted user is not yet known.
 */
#include "users/usertable.h"

#include <strings.h>

#include <cstring>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "foundation/xml.h"
#include "users/accesslevels.h"
#include "users/checkouts.h"
#include "users/limits.h"
#include "users/loginclient.h"
#include "users/sessions.h"
#include "users/userfiles.h"
#include "users/usersettings.h"

namespace {
// The first userCount records are used; the rest are zero. hasTable is false until the
// table is made.
std::vector<UserRecord> users;
int32_t userCount = 0;
bool hasTable = false;

constexpr const char* ApplicationName = "Corvane";

void AllocateUserTable()
{
    // Capacity is at least the built-in count, so SetBuiltInUsers can fill slots 0 and 1. Every
    // call empties the table, so a load that fails afterwards leaves the table present but with no
    // users.
    users.assign(static_cast<size_t>(std::max(GetServerLimits().maxUsers, BuiltInUserCount)), UserRecord{});
    userCount = 0;
    hasTable = true;
}

// Accepts null so that a missing parse root ends the loops at once; Next expects a real node.
const XMLNode* FirstChild(const XMLNode* node) { return node ? node->firstChild.get() : nullptr; }
const XMLNode* Next(const XMLNode* node) { return node->nextSibling.get(); }

// The access level named in a USERDATA branch for this application and environment: 0
// with *level set, 6 when the environment or application is absent, 48 when the named
// level does not exist.
int AccessLevelFromUserData(const XMLNode* userData, const std::string& environment,
                            const char* userName, int32_t* level)
{
    // An empty environment accepts each environment element in turn; a named one is compared
    // ignoring case, and the first matching element decides the result.
    for (const XMLNode* env = FirstChild(userData); env; env = Next(env)) {
        if (!environment.empty() && strcasecmp(env->name.c_str(), environment.c_str()) != 0)
            continue;
        for (const XMLNode* app = FirstChild(env); app; app = Next(app)) {
            if (app->name != ApplicationName)
                continue;
            const char* levelName = "";
            for (const XMLNode* item = FirstChild(app); item; item = Next(item))
                if (item->name == "AccessLevel") {
                    levelName = item->text.c_str();
                    break;
                }
            // An empty name would match an unused level's empty description.
            int32_t found = *levelName ? FindAccessLevelByName(levelName) : -1;
            if (found >= 0) {
                *level = found;
                return 0;
            }
            // Reached both when the application has no AccessLevel item and when the named level
            // is not defined.
            LogMessage(0, "Cannot find access level >%s< for user >%s<", levelName, userName);
            return 48;
        }
        // A matching environment without this application's element ends the search with 6; with
        // no environment given, the next element is tried instead.
        if (!environment.empty())
            return 6;
    }
    return 6;
}

// Name and level of one USER element into record: 0, 2 for a missing name or level, or
// the access-level result.
int ReadUserBranch(const XMLNode* userNode, const std::string& environment, UserRecord& record)
{
    // Starts from a zeroed record with level -1, so a branch lacking USERDATA fails the final
    // check with 2.
    record = UserRecord{};
    record.accessLevel = -1;
    for (const XMLNode* child = FirstChild(userNode); child; child = Next(child)) {
        if (child->name == "USERDATA") {
            // When USERDATA comes before USERNAME, the name passed along for logging is still
            // empty.
            int result = AccessLevelFromUserData(child, environment, record.name.data(),
                                                 &record.accessLevel);
            if (result != 0)
                return result;
        } else if (child->name == "USERNAME") {
            CopyStringBounded(record.name.data(), child->text.c_str(), UserNameSize);
        }
    }
    return (record.name[0] && record.accessLevel != -1) ? 0 : 2;
}
}  // namespace

int HasUserTable() { return hasTable ? 1 : 0; }
int32_t GetUserCount() { return userCount; }

std::vector<UserRecord> GetUsers()
{
    return std::vector<UserRecord>(users.begin(), users.begin() + userCount);
}

// Returns every slot, the zeroed unused ones included, in line with GetUserTableCapacity.
std::vector<UserRecord> GetUserTableRecords() { return users; }
size_t GetUserTableCapacity() { return users.size(); }

UserRecord GetUserAt(int32_t index)
{
    if (index < 0 || index >= userCount) {
        UserRecord none;
        none.accessLevel = -1;
        return none;
    }
    return users[static_cast<size_t>(index)];
}

bool IsDomainUserName(const char* name) { return name && std::strchr(name, '\\') != nullptr; }

bool UserNameMatches(const char* name, const char* tableName)
{
    if (!name || !tableName)
        return false;
    if (strcasecmp(name, tableName) == 0)
        return true;
    const std::string& domain = GetUsersSettings().defaultDomain;
    const char* slash = std::strchr(name, '\\');
    if (domain.empty() || !slash)
        return false;
    const size_t domainLength = static_cast<size_t>(slash - name);
    return domainLength == domain.size() &&
           strncasecmp(name, domain.c_str(), domainLength) == 0 &&
           strcasecmp(slash + 1, tableName) == 0;
}

int32_t FindUserInTable(const char* name, const std::vector<UserRecord>& table)
{
    if (!name)
        return -1;
    // Scans every record it is given, the zeroed unused ones too, so an empty name matches the
    // first unused slot.
    for (size_t i = 0; i < table.size(); ++i)
        if (strcasecmp(table[i].name.data(), name) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t FindUserIndex(const char* name)
{
    if (!name || !hasTable)
        return -1;
    // Exact comparison ignoring case, with no default-domain matching, unlike
    // FindMatchingUserIndex below.
    for (int32_t i = 0; i < userCount; ++i)
        if (strcasecmp(users[i].name.data(), name) == 0)
            return i;
    return -1;
}

int32_t FindMatchingUserIndex(const char* name)
{
    if (!name || !hasTable)
        return -1;
    for (int32_t i = 0; i < userCount; ++i)
        if (UserNameMatches(name, users[i].name.data()))
            return i;
    return -1;
}

int32_t GetUserAccessLevel(const char* name)
{
    if (!name || !*name) {
        LogMessage(0, "Empty user name passed to GetUserAccessLevel");
        return -1;
    }
    if (!hasTable) {
        LogMessage(0, "User list not present for GetUserAccessLevel");
        return -1;
    }
    int32_t guestLevel = -1;
    bool haveGuest = false;
    // A matching user returns at once even when a guest record appears earlier; the guest's level
    // is used only after the whole list fails to match.
    for (int32_t i = 0; i < userCount; ++i) {
        if (UserNameMatches(name, users[i].name.data()))
            return users[i].accessLevel;
        if (strcasecmp(users[i].name.data(), "guest") == 0) {
            guestLevel = users[i].accessLevel;
            haveGuest = true;
        }
    }
    if (haveGuest) {
        LogMessage(0, "User >%s< not found, but guest accessLevel setup so guest login", name);
        return guestLevel;
    }
    LogMessage(0, "Unable to find user %s in user list", name);
    return -1;
}

int32_t CheckUserPassword(const char* name, const char* password, std::string* userToken)
{
    if (!name)
        return -1;
    const UsersSettings& settings = GetUsersSettings();
    const bool builtIn = strcasecmp(name, "Administrator") == 0 ||
                         strcasecmp(name, settings.supportUser.c_str()) == 0;
    // Built-in names try the plain logon call first and the type-2 call second; other names use
    // the opposite order, and the second result replaces the first.
    int status = builtIn ? ZorbLogon(name, password) : ZorbLogonType2(name, password);
    if (status != 0)
        status = builtIn ? ZorbLogonType2(name, password) : ZorbLogon(name, password);
    if (status == 0 && userToken) {
        // Room for 16 bytes written as hex, plus the terminator.
        char token[2 * 16 + 1] = {};
        ZorbGetTokenHex(token, sizeof token);
        *userToken = token;
    }
    // An accepted check leaves the connection logged on as the client: it speaks for the
    // server again before anything else is asked (the users XML below, the user's
    // refresh). Nothing is sent when the connection's logon is still the server's.
    const int resumed = ZorbResumeOwnLogon();
    if (resumed != 0)
        LogMessage(0, "Cannot log on to the login server again as the server (status %d)", resumed);

    // Looked up before the status is examined, using domain-aware matching; the reload path below
    // uses exact matching instead.
    const int32_t index = FindMatchingUserIndex(name);
    // Statuses 50 and 51 keep codes of their own instead of being folded into -1.
    if (status == 50)
        return kPasswordCheckStatus50;
    if (status == 51)
        return kPasswordCheckStatus51;
    if (status != 0)
        return -1;
    if (index >= 0)
        return users[index].accessLevel;
    // An accepted user missing from the table triggers a full reload, which replaces the table
    // before the exact-name search.
    if (LoadUsersFromPastorel() != 0)
        return -1;
    const int32_t loaded = FindUserIndex(name);
    return loaded >= 0 ? users[loaded].accessLevel : -1;
}

int LoadUsersFromPastorel()
{
    // The table is rebuilt empty before the request, so after any failure below no users remain.
    AllocateUserTable();
    const std::string& environment = GetUsersSettings().environment;
    int status = 0;
    std::optional<std::string> xml =
        ZorbGetAppUsersXML(environment.c_str(), ApplicationName, &status);
    if (status != 0 || !xml) {
        LogMessage(0, "ZorbGetAppUsersXML failed with %d (6 usually means no users have been "
                      "setup for Corvane)", status);
        return -1;
    }
    std::unique_ptr<XMLNode> root = ParseXMLString(xml->c_str(), status);
    if (root && root->name != "USERS")
        status = XML_PARSE_ERROR;
    if (status != XML_OK) {
        LogMessage(0, "Error parsing users xml (%d) from Pastorel", status);
        return -1;
    }
    // USER elements that ReadUserBranch rejects are skipped, because their results are ignored
    // here.
    for (const XMLNode* child = FirstChild(root.get()); child; child = Next(child))
        if (child->name == "USER")
            AddUserBranchToTable(child, environment);
    return 0;
}

int AddUserBranchToTable(const XMLNode* userNode, const std::string& environment)
{
    if (!hasTable)
        AllocateUserTable();
    // A full table grows by 100 slots before the branch is read, even when the branch then fails.
    // The limits' maximum is raised to match, so later allocations keep this size.
    if (userCount >= static_cast<int32_t>(users.size())) {
        users.resize(users.size() + 100);
        GetServerLimits().maxUsers = static_cast<int32_t>(users.size());
    }
    UserRecord record;
    const int result = ReadUserBranch(userNode, environment, record);
    if (result != 0)
        return result;
    users[userCount++] = record;
    return 0;
}

int RefreshUserFromPastorel(const char* name, const std::string& environment)
{
    // An unknown user makes the whole list reload instead of fetching one entry.
    const int32_t index = FindUserIndex(name);
    if (index < 0)
        return LoadUsersFromPastorel();
    int status = 0;
    std::optional<std::string> xml = ZorbGetUserXML(name, &status);
    // A user the login server no longer knows is removed; a failed removal is reported as 6.
    if (status == LOGIN_USER_NOT_FOUND)
        return RemoveUser(name) == 0 ? 0 : 6;
    if (status != 0 || !xml)
        return status;
    std::unique_ptr<XMLNode> root = ParseXMLString(xml->c_str(), status);
    if (!root)
        return status;
    UserRecord record;
    const int result = ReadUserBranch(root.get(), environment, record);
    if (result != 0) {
        // The user stays known under its name but loses its level.
        if (!record.name[0])
            record.name = users[index].name;
        record.accessLevel = -1;
    }
    // Stored even on failure, so the slot keeps its name with level -1, and the failing result is
    // returned.
    users[index] = record;
    return result;
}

int EnsureUserListLoaded()
{
    if (hasTable)
        return 0;
    const int result = LoadUsersFromPastorel();
    // LoadUsersFromPastorel gives 0 or -1, so -1 passes through and anything else becomes 0; an
    // existing table is never reloaded, even an empty one.
    return result < 0 ? result : 0;
}

int RemoveUser(const char* name)
{
    const int32_t index = FindUserIndex(name);
    if (index < 0)
        return -1;
    // Moves the last live record into the gap, so the order of users is not kept; the vacated last
    // slot is zeroed so the unused slots stay zero.
    users[index] = users[userCount - 1];
    users[userCount - 1] = UserRecord{};
    --userCount;
    return 0;
}

void SetBuiltInUsers()
{
    AllocateUserTable();
    // Their passwords stay in the settings: the records hold names and levels only.
    SetUserName(users[0], "Administrator");
    users[0].accessLevel = 0;
    SetUserName(users[1], GetUsersSettings().supportUser.c_str());
    users[1].accessLevel = 0;
    userCount = BuiltInUserCount;
}

int AddUser(const char* name, int32_t level)
{
    // Refused when the table is missing or full; unlike AddUserBranchToTable, this never grows the
    // table.
    if (!hasTable || !name || userCount >= static_cast<int32_t>(users.size()))
        return -1;
    UserRecord record;
    // The name is cut to 79 characters before the duplicate check, so two names that differ only
    // after that point count as the same.
    SetUserName(record, name);
    if (FindUserIndex(record.name.data()) >= 0)
        return -1;
    record.accessLevel = level;
    users[userCount++] = record;
    // Writes every slot of the table, including the zeroed unused ones. The result is the write's
    // 0 or -1, and the record stays in memory either way.
    return WriteUsersToDisk(GetUsersHomeDirectory(), users.data(),
                            static_cast<int32_t>(users.size()));
}

int ApplyUserTable(const std::vector<UserRecord>& /*table*/, int32_t /*count*/)
{
    return UserChangeNotCarriedOut;
}

int UpdateUserPassword(uint32_t logonId, const char* oldPassword, const char* newPassword)
{
    if (logonId == 0 || !oldPassword || !newPassword)
        return -1;
    // Gives -6 while the users table is checked out.
    if (CheckOutHolder(CheckedOutTable::Users) != 0)
        return -6;
    if (FileExists(UsersFilePath())) {
        const int result = LoadUsersFromPastorel();
        // A reload failure of -1 comes back as -9.
        if (result != 0)
            return -10 - result;
    }
    const std::optional<SessionRecord> session = FindSession(logonId);
    // Prefers the user-table name the session speaks for and falls back to the name it logged on
    // with; with no session the name is empty, giving -2.
    const std::string name = !session ? std::string()
                             : session->tableName.empty() ? session->userName
                                                          : session->tableName;
    if (name.empty()) {
        LogMessage(0, "Error finding user name associated with UID");
        return -2;
    }
    if (FindMatchingUserIndex(name.c_str()) < 0) {
        LogMessage(0, "Cannot find user >%s< in user list", name.c_str());
        return -3;
    }
    return UserChangeNotCarriedOut;
}

void MoveUsersOffUnusedLevels()
{
    const std::vector<AccessLevelRecord>& levels = AccessLevelTable();
    for (int32_t i = 0; i < userCount; ++i) {
        const int32_t level = users[i].accessLevel;
        // Levels outside the table, and -1, are left alone; only an in-range level marked as
        // unused moves to level 1.
        if (level >= 0 && level < static_cast<int32_t>(levels.size()) && !levels[level].inUse)
            users[i].accessLevel = 1;
    }
}

void FreeUserTable()
{
    users.clear();
    users.shrink_to_fit();
    userCount = 0;
    hasTable = false;
    // Also releases any check-out of the users table, so a new table starts with no holder.
    ClearCheckOut(CheckedOutTable::Users);
}
