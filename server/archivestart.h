// The archive's start and stop: the row store, the users and sessions, the definitions,
// the row store's own objects and the built-in documents, in the order the archive
// needs them; the initialisation of a new archive.
#pragma once

#include <cstdint>
#include <string>

// Lets the document store ask the access levels and the request being served.
void RegisterAccessRightsHooks();

// Brings the archive up: the row store's logon (ORACLEUSERNAME and ORACLEPASSWORD are
// required), limits, sessions, access levels and users, the definitions (_TABLES.DAT,
// or tablesIniPath only when there is no _TABLES.DAT: a definitions file that cannot be
// read fails the start and stays as it is), the access-level numbers compacted, the BLOB
// store's steps, the row store's own objects, and the built-in documents (bit 0 of
// upgradeFlags adds a missing _ANNOTATIONS, _FAILED_ENTRIES or, with AUDIT on, _AUDIT).
// 0 or a negative code (logged): kArchiveNeedsUpgrade when a built-in document is missing
// and the upgrade bit was not given (also said on the console, with the remedy).
int StartArchive(const std::string& tablesIniPath, const std::string& homeDirectory, int upgradeFlags);
inline constexpr int kArchiveNeedsUpgrade = -1000;

// The audit server's stopping event; the exit clean-up frees the rest.
void StopArchive();

// Adds the built-in documents an archive must have when bit 0 of upgradeFlags asks for
// it; refuses (kArchiveNeedsUpgrade) when one is missing without it, -1 when one cannot
// be made. An empty archive needs none yet.
int UpgradeBuiltInTables(int upgradeFlags);

// Sets up a new archive (the archive locked, an administrator level): the cache
// directory, the built-in documents that are missing (an existing one keeps its rows),
// the BLOB table, and the default access levels and users. 0, -2 for a level that is not
// an administrator's, or the first negative result.
int InitialiseArchive(int32_t level, const std::string& homeDirectory);
