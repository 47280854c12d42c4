// Handlers of the access-level and user requests: an administrator's check-out of the
// access-level table and of the user table (fetch, send back, release), keeping only the
// caller's session; and for every caller its rights on a document, its user name, its
// filter list and its password change. Rows of the archive request table, which holds
// their checks; each answers and closes.
//
// A fetched table belongs to the session that fetched it (users/checkouts.h): another
// administrator's fetch meanwhile gets the busy answer, and only the holder sends the
// table back. The user table's replies always begin with the user count (0 when no table
// follows), whatever the answer.
#pragma once

#include "server/archiverequests.h"

int IPUpdateAccessLevels(ArchiveCall& call);   // 3008
int IPReleaseAccessLevels(ArchiveCall& call);  // 3009
int IPGetAccessLevels(ArchiveCall& call);      // 3010
int IPUpdateUserTable(ArchiveCall& call);      // 3012
int IPReleaseUserTable(ArchiveCall& call);     // 3013
int IPGetUserTable(ArchiveCall& call);         // 3014
int IPGetDocumentRights(ArchiveCall& call);    // 3015
int IPKeepOnlySession(ArchiveCall& call);      // 3016
int IPUpdatePassword(ArchiveCall& call);       // 3077
int IPGetUserName(ArchiveCall& call);          // 3091
int IPGetFilterList(ArchiveCall& call);        // 3101

// The release's result when another session holds the table and is still active.
inline constexpr int32_t kCheckOutHeldByAnother = -1;
// The longest user name 3101 reads, its NUL included (the filter map's names are 255).
inline constexpr uint32_t kMaxFilterUserName = 256;
