// Handlers of the directory hive requests: rows of the archive request table
// (server/archivetable.cpp), every one an administrator's. The archive stays locked from
// 3055 to 3056.
//
//   3055 IPCreateHive           header value: a search handle. Locks the archive and
//                               builds the hive from the search: {2, BLOB count}, or {2,
//                               negative} (the archive unlocked again); {4, 0} for a
//                               handle that names no search; {6000, 0} when the archive
//                               cannot be locked or is read-only.
//   3056 IPEndHive              unlocks the archive, ends the hive, frees every search:
//                               {2, 0}.
//   3057 IPAddSearchToHive      header value: a search handle. {2, new BLOB count or
//                               negative}; {4, 0} for a handle that names no search.
//   3058 IPGetHiveStatus        five i32 with no further header: BLOB count, hived BLOB
//                               count, size in KB and two words that are always 0 (all 0
//                               without a hive).
//   3059 IPPerformDefaultHive   header value: hive mode. Performs the hive into the
//                               HIVEDIR setting, or "hive/" in the home directory: {2,
//                               PerformHive's result}.
//   3060 IPPerformHive          header value n, n bytes hive directory (at most 1024; a
//                               relative one lies in the home directory), then i32
//                               client version (at most 1), i32 hive mode, i32 keep flag.
//                               {2, PerformHive's result}; the home directory itself is
//                               closed without a reply; a version above 1 or a name
//                               holding a control character: {4, 0}.
#pragma once

#include <string>

#include "server/archiverequests.h"

int IPCreateHive(ArchiveCall& call);
int IPEndHive(ArchiveCall& call);
int IPAddSearchToHive(ArchiveCall& call);
int IPGetHiveStatus(ArchiveCall& call);
int IPPerformDefaultHive(ArchiveCall& call);
int IPPerformHive(ArchiveCall& call);

// The directory a hive goes into: the HIVEDIR setting, else "hive/" in the home directory.
std::string DefaultHiveDirectory();
