#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "users/userrecord.h"

struct XMLNode;

// The process-wide user table, filled from the login server's users XML: maximum-users
// records of which the first user-count are used.

// The built-in accounts that a new archive starts with: the table always has room for
// them.
inline constexpr int32_t BuiltInUserCount = 2;

int HasUserTable();
int32_t GetUserCount();
// The used records (a copy).
std::vector<UserRecord> GetUsers();
// All maximum-users records, used ones first and the rest zero (as _USERS.DAT holds
// them).
std::vector<UserRecord> GetUserTableRecords();
// How many records that is (0 without a table).
size_t GetUserTableCapacity();

// Level of the user (or of a user named "guest"), -1 when none.
int32_t GetUserAccessLevel(const char* name);
// The answers of CheckUserPassword for the login server's statuses 50 and 51, which the
// logon passes on to its caller as logon codes of their own.
inline constexpr int32_t kPasswordCheckStatus50 = -50;
inline constexpr int32_t kPasswordCheckStatus51 = -51;
// Asks the login server; the matched user's level, kPasswordCheckStatus50,
// kPasswordCheckStatus51 or -1. With userToken, an
// accepted logon's unique-logon token is copied there as hex at once; then the login
// connection is logged on as the server again, before anything else is asked of it.
int32_t CheckUserPassword(const char* name, const char* password,
                          std::string* userToken = nullptr);
// Index by exact name without regard to case, -1 none.
int32_t FindUserIndex(const char* name);
int32_t FindUserInTable(const char* name, const std::vector<UserRecord>& table);
// Equal without regard to case, or DOMAIN\name with DOMAIN the DEFAULTDOMAIN setting.
bool UserNameMatches(const char* name, const char* tableName);
bool IsDomainUserName(const char* name);
// Index of the first record that matches by UserNameMatches, -1 none.
int32_t FindMatchingUserIndex(const char* name);
// The record at index, or a zeroed record with level -1 when out of range.
UserRecord GetUserAt(int32_t index);

int LoadUsersFromPastorel();
int AddUserBranchToTable(const XMLNode* userNode, const std::string& environment);
int RefreshUserFromPastorel(const char* name, const std::string& environment);
int EnsureUserListLoaded();
int RemoveUser(const char* name);
void SetBuiltInUsers();
// Appends a user and writes _USERS.DAT; the user's password is the login server's.
int AddUser(const char* name, int32_t level);
// The result of a change the archive does not carry out: users and their passwords
// belong to the login server.
inline constexpr int UserChangeNotCarriedOut = -9;

// A user table sent back by an administrator: the archive stores nothing of it and
// answers UserChangeNotCarriedOut.
int ApplyUserTable(const std::vector<UserRecord>& table, int32_t count);
// A session's password change: -1 for a zero id or missing texts, -6 while the user
// table is checked out, -2 when the session has no user, -3 when its user is not in the
// table, -10 minus the result of a failed reload of the list, else
// UserChangeNotCarriedOut. The passwords are never logged.
int UpdateUserPassword(uint32_t logonId, const char* oldPassword, const char* newPassword);

// Moves every user whose level is no longer in use to level 1 (guest).
void MoveUsersOffUnusedLevels();

void FreeUserTable();
