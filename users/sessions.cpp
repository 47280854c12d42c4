#include "users/sessions.h"

#include <strings.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "docstore/searches.h"
#include "foundation/log.h"
#include "users/accesslevels.h"
#include "users/archivelock.h"
#include "users/archivesetup.h"
#include "users/checkouts.h"
#include "users/limits.h"
#include "users/loginclient.h"
#include "users/userfiles.h"
#include "users/usersettings.h"
#include "users/usertable.h"

namespace {
std::vector<SessionRecord> sessions;  // the live sessions, oldest logon first
bool hasSessionTable = false;
uint64_t activityCounter = 0;
std::string currentUserName;

constexpr size_t SessionNameLimit = 79;
constexpr size_t SessionTokenLimit = 19;
constexpr size_t TokenHexSize = 33;  // 16 token bytes as hex and the terminator
// A user holding this many sessions makes room for a new one from its own.
constexpr ptrdiff_t OwnSessionsBeforeEvictingOwn = 10;

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

SessionRecord* Find(uint32_t logonId)
{
    if (logonId == 0)
        return nullptr;
    for (SessionRecord& session : sessions)
        if (session.logonId == logonId)
            return &session;
    return nullptr;
}

void Touch(SessionRecord& session)
{
    session.lastActivity = Now();
    session.activityOrder = ++activityCounter;
}

uint32_t RandomWord()
{
    uint32_t value = 0;
    for (;;) {
        ssize_t n = getrandom(&value, sizeof value, 0);
        if (n == static_cast<ssize_t>(sizeof value))
            return value;
        if (n < 0 && errno != EINTR)
            break;
    }
    static std::random_device device;
    return device();
}

int32_t SessionLimit() { return std::max(GetServerLimits().maxSessions, 0); }

bool TableFull() { return static_cast<int32_t>(sessions.size()) >= SessionLimit(); }

bool ActiveEarlier(const SessionRecord& a, const SessionRecord& b)
{
    return a.lastActivity < b.lastActivity ||
           (a.lastActivity == b.lastActivity && a.activityOrder < b.activityOrder);
}

// The least recently active session that passes the test, none when no session does.
template <typename Test>
const SessionRecord* LeastRecentlyActive(Test test)
{
    const SessionRecord* oldest = nullptr;
    for (const SessionRecord& session : sessions)
        if (test(session) && (!oldest || ActiveEarlier(session, *oldest)))
            oldest = &session;
    return oldest;
}

bool IsAdministratorSession(const SessionRecord& session)
{
    return IsAdministratorLevel(session.accessLevel) == 1;
}

// Sessions of one user: the same user-table record, or the same logon name where a
// session names no record; without regard to case.
bool SameUser(const SessionRecord& a, const SessionRecord& b)
{
    const std::string& first = a.tableName.empty() ? a.userName : a.tableName;
    const std::string& second = b.tableName.empty() ? b.userName : b.tableName;
    return strcasecmp(first.c_str(), second.c_str()) == 0;
}

uint32_t LogonIdOf(const SessionRecord* session) { return session ? session->logonId : 0; }

// The logon id of the session a full table gives up for a new logon, 0 when it may give
// up none. A user who holds many sessions makes room from its own; otherwise the least
// recently active session that is not an administrator's goes, and an administrator's
// only for another administrator's logon, so that no flood of guest logons pushes the
// administrators out.
uint32_t SessionToEvict(const SessionRecord& newcomer)
{
    const auto own = [&](const SessionRecord& session) { return SameUser(session, newcomer); };
    if (std::count_if(sessions.begin(), sessions.end(), own) >= OwnSessionsBeforeEvictingOwn)
        return LogonIdOf(LeastRecentlyActive(own));
    if (const uint32_t other = LogonIdOf(LeastRecentlyActive(
            [](const SessionRecord& session) { return !IsAdministratorSession(session); })))
        return other;
    return IsAdministratorSession(newcomer) ? FindOldestSession() : 0;
}

// Makes room for a logon that has been authenticated: logs off the session that a full
// table gives up for it. False when the table is still full.
bool MakeRoomForSession(const SessionRecord& newcomer)
{
    if (TableFull()) {
        if (const uint32_t evicted = SessionToEvict(newcomer))
            LogoffArchiveUser(evicted);
    }
    return !TableFull();
}

uint32_t AddSession(SessionRecord session)
{
    session.logonId = NewLogonId();
    Touch(session);
    sessions.push_back(std::move(session));
    return sessions.back().logonId;
}

std::string Cut(const char* text, size_t limit)
{
    std::string value = text ? text : "";
    if (value.size() > limit)
        value.resize(limit);
    return value;
}

// The name of the user-table record that matches the logon name, "" when none.
std::string MatchingTableName(const char* name)
{
    const int32_t index = FindMatchingUserIndex(name);
    return index >= 0 ? std::string(GetUserAt(index).name.data()) : std::string();
}

// The last steps of a logon whose user the login server vouched for: the user's level
// (code 5 without one), room in a full table (code 2 when none can be made; only such a
// logon may push out another session), then the session under a new logon id. The
// session comes with its kind, token and user-table name set. Its logon id, or 0.
uint32_t AdmitUser(const char* name, SessionRecord session, int32_t* code)
{
    session.accessLevel = GetUserAccessLevel(name);
    if (session.accessLevel == -1) {
        *code = LogonNoAccessLevel;
        return 0;
    }
    session.userName = Cut(name, SessionNameLimit);
    if (!MakeRoomForSession(session)) {
        *code = LogonTooManySessions;
        return 0;
    }
    return AddSession(std::move(session));
}

// Ends a client's unique logon that the login server accepted but the archive did not
// take up, so it is not left open there ("" when there is none).
void EndUnusedUniqueLogon(const std::string& token)
{
    if (!token.empty())
        ZorbLogoffUniqueLogon(token.c_str());
}

// The first logon of an archive that is not set up: only the built-in administrator with
// its password, and only while no session exists. Locks the archive.
uint32_t FirstAdministratorLogon(const char* name, const char* password)
{
    const UsersSettings& settings = GetUsersSettings();
    if (strcasecmp(name, "Administrator") != 0 ||
        strcasecmp(password, settings.adminPassword.c_str()) != 0 || !sessions.empty())
        return 0;
    SetArchiveLockFlag(1);
    SetBuiltInUsers();
    SessionRecord session;
    session.userName = "administrator";
    session.tableName = MatchingTableName(name);
    session.accessLevel = 0;
    session.kind = SessionPasswordLogon;
    return AddSession(std::move(session));
}
}  // namespace

int AllocateSessionTable()
{
    sessions.clear();
    sessions.reserve(static_cast<size_t>(SessionLimit()));
    hasSessionTable = true;
    return 0;
}

int HasSessionTable() { return hasSessionTable ? 1 : 0; }
int32_t GetSessionCount() { return static_cast<int32_t>(sessions.size()); }

std::optional<SessionRecord> GetSessionAt(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(sessions.size()))
        return std::nullopt;
    return sessions[static_cast<size_t>(index)];
}

std::optional<SessionRecord> FindSession(uint32_t logonId)
{
    if (const SessionRecord* session = Find(logonId))
        return *session;
    return std::nullopt;
}

namespace {

// A locked archive keeps its one session; without a session table nobody can log on.
bool TakesNewLogons()
{
    if (IsArchiveLocked())
        return false;
    if (!hasSessionTable) {
        LogMessage(0, "Critical error missing logged on users list");
        return false;
    }
    return true;
}

}  // namespace

uint32_t LogonArchiveUser(const char* name, const char* password, int32_t* code)
{
    int32_t ignored = 0;
    if (!code)
        code = &ignored;
    if (!name || !password || !*name) {
        LogMessage(0, "Missing user name or password for logon");
        return 0;
    }
    if (!TakesNewLogons())
        return 0;
    if (!IsArchiveSetUp()) {
        *code = LogonArchiveNotSetUp;
        return FirstAdministratorLogon(name, password);
    }
    // The login server names the user's level: look it up among the levels as another
    // server of the home may have just written them.
    ReloadAccessLevelsIfChanged();

    // A client's password is checked only while the server holds its own logon at the
    // login server; the check logs the client on there and then the server again.
    char serverToken[TokenHexSize] = {};
    if (ZorbGetTokenHex(serverToken, sizeof serverToken) != 0) {
        *code = LogonRefused;
        return 0;
    }
    std::string userToken;
    const int32_t checked = CheckUserPassword(name, password, &userToken);
    if (checked < 0) {
        *code = checked == kPasswordCheckStatus50 ? LogonPasswordCheck50
                : checked == kPasswordCheckStatus51 ? LogonPasswordCheck51
                                 : LogonRefused;
        EndUnusedUniqueLogon(userToken);
        return 0;
    }
    RefreshUserFromPastorel(name, GetUsersSettings().environment);

    SessionRecord session;
    session.tableName = MatchingTableName(name);
    session.kind = SessionPasswordLogon;
    session.token = Cut(userToken.c_str(), SessionTokenLimit);
    const uint32_t logonId = AdmitUser(name, std::move(session), code);
    if (logonId == 0)
        EndUnusedUniqueLogon(userToken);
    return logonId;
}

uint32_t SIDLogonArchiveUser(const char* sid, int32_t* code)
{
    int32_t ignored = 0;
    if (!code)
        code = &ignored;
    if (!sid || !*sid) {
        LogMessage(0, "Missing SID for logon");
        return 0;
    }
    if (!TakesNewLogons())
        return 0;
    char user[64] = {};
    const int status = ZorbGetUserForSID(sid, user, sizeof user);
    if (status != 0) {
        LogMessage(0, "Cannot find user for SID=%s", sid);
        *code = LogonRefused;
        return 0;
    }
    ReloadAccessLevelsIfChanged();
    RefreshUserFromPastorel(user, GetUsersSettings().environment);
    if (!IsArchiveSetUp()) {
        *code = LogonArchiveNotSetUp;
        return 0;
    }
    SessionRecord session;
    const int32_t index = FindUserIndex(user);
    const int32_t named = index >= 0 ? index : FindUserIndex("guest");
    if (named >= 0)
        session.tableName = GetUserAt(named).name.data();
    session.kind = SessionSIDLogon;
    session.token = Cut(sid, SessionTokenLimit);
    return AdmitUser(user, std::move(session), code);
}

int LogoffArchiveUser(uint32_t logonId)
{
    auto it = std::find_if(sessions.begin(), sessions.end(), [&](const SessionRecord& s) {
        return logonId != 0 && s.logonId == logonId;
    });
    if (it == sessions.end()) {
        LogMessage(0, "Invalid unique logon id given to Logoff Archive User");
        return -1;
    }
    const SessionRecord ended = std::move(*it);
    sessions.erase(it);
    EndSessionCheckOuts(ended.logonId);
    FreeOwnerSearches(ended.logonId);
    if (ended.kind == SessionPasswordLogon && !ended.token.empty())
        ZorbLogoffUniqueLogon(ended.token.c_str());
    if (IsArchiveLocked())
        SetArchiveLockFlag(0);
    return 0;
}

int32_t GetSessionAccessLevel(uint32_t logonId)
{
    SessionRecord* session = Find(logonId);
    if (!session)
        return -1;
    Touch(*session);
    return session->accessLevel;
}

std::optional<UserRecord> FindSessionUser(uint32_t logonId)
{
    const SessionRecord* session = Find(logonId);
    if (!session || session->tableName.empty())
        return std::nullopt;
    const int32_t index = FindUserIndex(session->tableName.c_str());
    if (index < 0)
        return std::nullopt;
    return GetUserAt(index);
}

std::optional<UserRecord> GetLogonUser(uint32_t logonId) { return FindSessionUser(logonId); }

const std::string& SetCurrentUser(uint32_t logonId)
{
    const std::optional<UserRecord> user = FindSessionUser(logonId);
    currentUserName = user ? std::string(user->name.data()) : std::string();
    return currentUserName;
}

const std::string& GetCurrentUserName() { return currentUserName; }

void RestoreCurrentUserName(const std::string& name) { currentUserName = name; }

int KeepOnlySession(uint32_t logonId, int32_t level, int keepSearches)
{
    if (logonId == 0 || !IsAdministratorLevel(level))
        return -1;
    SessionRecord* session = Find(logonId);
    if (!session)
        return -1;
    SessionRecord kept = std::move(*session);
    sessions.clear();
    sessions.push_back(std::move(kept));
    EndCheckOutsExcept(logonId);
    if (!keepSearches)
        FreeAllSearches();
    return 0;
}

void MoveSessionsOffUnusedLevels()
{
    const std::vector<AccessLevelRecord>& levels = AccessLevelTable();
    for (SessionRecord& session : sessions) {
        const int32_t level = session.accessLevel;
        if (level < 0 || level >= static_cast<int32_t>(levels.size()) || levels[level].inUse)
            continue;
        LogMessage(0, "The session of %s moves to level 1: its level %d is no longer in use",
                   session.userName.c_str(), level);
        session.accessLevel = 1;
    }
}

uint32_t FindOldestSession()
{
    const SessionRecord* oldest = LeastRecentlyActive([](const SessionRecord&) { return true; });
    return oldest ? oldest->logonId : 0;
}

uint32_t NewLogonId()
{
    for (;;) {
        const uint32_t id = RandomWord();
        if (id != 0 && !Find(id))
            return id;
    }
}

void FreeSessionTable()
{
    sessions.clear();
    sessions.shrink_to_fit();
    hasSessionTable = false;
    currentUserName.clear();
    EndCheckOutsExcept(0);
}
