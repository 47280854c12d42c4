#pragma once
#include <cstdint>
#include <string>

// Setting up the user side of an archive.

// 1 when the access-level and user tables exist and both _PERMS.DAT and _TABLES.DAT lie
// in the home directory.
int IsArchiveSetUp();

// Default access levels and built-in users, both files written (administrator levels
// only, while the table exists); the sessions of the levels no longer in use move to
// level 1. -1 at the first failure, else the users write's result.
int ResetAccessLevelsAndUsers(int32_t level);

// A new home directory for a hive: the cache directory, a _USERS.DAT with the
// administrator and a _PERMS.DAT with the two default levels.
int CreateArchiveHomeFiles(const std::string& home);

// The start-up of the user side: limits, the session table, the access levels from
// _PERMS.DAT (defaults on failure) and the users from the login server (not fatal).
// 0, or -1 when the session table cannot be made.
int StartUsersAndSessions(const std::string& home, bool tablesIniExists);

// Frees the access-level, user and session tables.
void FreeUserTables();
