#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "users/userrecord.h"

// Logged-on sessions: one per logon id handed to a client, at most the limits' maximum
// sessions, dense and in order of logon (the newest last).

// Logon codes set by the logon operations (0 when nothing was set).
enum LogonCode : int32_t {
    LogonRefused = 1,
    LogonTooManySessions = 2,
    LogonArchiveNotSetUp = 4,
    LogonNoAccessLevel = 5,
    LogonPasswordCheck50 = 8,
    LogonPasswordCheck51 = 9,
    // Refused unchecked: the peer's address made too many wrong guesses (passwords,
    // SIDs, logon ids, pass phrases) lately. The code is this base plus the whole seconds
    // (at least 1) until guesses are heard again, so a client can say how long to wait.
    LogonGuessesWait = 1000,
};

enum SessionKind : int32_t { SessionPasswordLogon = 0, SessionSIDLogon = 1 };

struct SessionRecord {
    uint32_t logonId = 0;
    int32_t accessLevel = -1;
    int64_t lastActivity = 0;   // seconds since 1970, set at logon and at each request
    uint64_t activityOrder = 0; // orders logons and requests made within the same second
    int32_t kind = SessionPasswordLogon;
    std::string userName;       // the name the client logged on with, at most 79 characters
    std::string tableName;      // the user-table record this session speaks for ("" none)
    std::string token;          // unique-logon token as hex, or the SID (at most 19)
};

// Allocates the empty session table for the limits' maximum sessions.
int AllocateSessionTable();
// 1 when the session table exists.
int HasSessionTable();
int32_t GetSessionCount();
// A copy of the live session at index (0 .. count-1), or none.
std::optional<SessionRecord> GetSessionAt(int32_t index);

// A copy of the session with the logon id, or none (id 0 has none).
std::optional<SessionRecord> FindSession(uint32_t logonId);

// Password logon (message 6003): the new logon id, or 0 with *code set. A logon that the
// login server accepted but the archive refuses ends that unique logon there. The user's
// level is found among the access levels as _PERMS.DAT holds them now (another server of
// the home may have written them); the SID logon does the same.
//
// A full table makes room for a logon the login server vouched for: a user holding ten
// or more sessions gives up its own least recently active one; otherwise the least
// recently active session that is not an administrator's goes, and an administrator's
// only for an administrator's logon. When none may go, code 2.
uint32_t LogonArchiveUser(const char* name, const char* password, int32_t* code);
// Windows SID logon (message 6006): the new logon id, or 0 with *code set. The handler
// decides which peers may ask (setting SIDLOGON).
uint32_t SIDLogonArchiveUser(const char* sid, int32_t* code);
// Ends a session (message 6004), its check-outs and its searches: 0, or -1 for id 0 or
// an unknown id.
int LogoffArchiveUser(uint32_t logonId);

// Access level of the session, refreshing its last activity; -1 for 0 or an unknown id.
int32_t GetSessionAccessLevel(uint32_t logonId);

// The user-table record the session speaks for, or none.
std::optional<UserRecord> FindSessionUser(uint32_t logonId);
std::optional<UserRecord> GetLogonUser(uint32_t logonId);

// Makes the session's user name the current user name ("" when there is none) and
// returns it; GetCurrentUserName returns it until the next call.
const std::string& SetCurrentUser(uint32_t logonId);
const std::string& GetCurrentUserName();
// Puts back a current user name kept while another request ran.
void RestoreCurrentUserName(const std::string& name);

// Keeps only the given session (administrator levels only), ending the check-outs of the
// others; frees every search unless keepSearches is non-zero (the searches of the
// dropped sessions are then kept too, for the administrator who may use them). 0 or -1.
int KeepOnlySession(uint32_t logonId, int32_t level, int keepSearches);

// Moves every session whose level is no longer in use to level 1 (guest), as its user is
// moved, so that no session keeps a level that is out of use (an administrator's bit
// would still hold there) or gains the rights of the level put in its place later. Each
// move is logged.
void MoveSessionsOffUnusedLevels();

// Logon id of the least recently active session, 0 when there is none.
uint32_t FindOldestSession();
// A fresh logon id from the system's random source: never 0, unique among sessions.
uint32_t NewLogonId();

// Drops every session (exit clean-up and tests).
void FreeSessionTable();
