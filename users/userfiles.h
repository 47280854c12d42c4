#pragma once
#include <cstdint>
#include <string>

#include "users/accesslevelrecord.h"
#include "users/userrecord.h"

// _PERMS.DAT and _USERS.DAT in the home directory: a plain u32 version word 1, then the
// records scrambled as one stream with the users-and-permissions key. Both are written to a
// temporary file beside the old one and renamed over it under a lock file, so a failed
// write leaves the old file whole.

inline constexpr uint32_t UserFilesVersion = 1;

// The home directory the users subsystem keeps its files in (ends with '/').
void SetUsersHomeDirectory(const std::string& home);
const std::string& GetUsersHomeDirectory();
std::string PermissionsFilePath();  // home + "_PERMS.DAT"
std::string UsersFilePath();        // home + "_USERS.DAT"

// Loads _PERMS.DAT into the access-level table, moving the sessions of levels no longer in
// use to level 1 (users/sessions.h); on any failure the default levels and -1, and the
// sessions stay where they are.
int ReadAccessLevelsFromDisk();
// Reads _PERMS.DAT again when its modification time differs from the remembered one.
int ReloadAccessLevelsIfChanged();
// Writes count records of the table: 0 or -1.
int WriteAccessLevelsToDisk(const std::string& home, const AccessLevelRecord* table,
                            int32_t count);
int WriteUsersToDisk(const std::string& home, const UserRecord* users, int32_t count);

// Forgets the remembered modification time (tests, table reset).
void ForgetPermissionsModTime();
