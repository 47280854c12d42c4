// Handlers of the search and row requests: making a condition search (plain, for
// update, with its count, or with its first rows inline), its row count and ranges of
// its rows, deleting it, and deleting and updating rows (through a search, or by their
// position). Rows of the archive request table; each answers and closes.
//
// A search handle names a search only for the session that made it (and for
// administrators): any other caller is answered as for a handle that names no search.
#pragma once

#include "server/archiverequests.h"

int IPCreateSearch(ArchiveCall& call);           // 3002, and 3064 for update
int IPDeleteSearch(ArchiveCall& call);           // 3003
int IPGetSearchRowCount(ArchiveCall& call);      // 3004
int IPGetSearchRows(ArchiveCall& call);          // 3005
int IPDeleteRow(ArchiveCall& call);              // 3037
int IPUpdateRow(ArchiveCall& call);              // 3038
int IPDeleteSearchRow(ArchiveCall& call);        // 3039
int IPCreateSearchWithCount(ArchiveCall& call);  // 3065
int IPCreateCompactSearch(ArchiveCall& call);    // 3066
// Handlers that no message id reaches (rows of UnroutedArchiveRequests).
int IPUpdateSearchRow(ArchiveCall& call);        // update a row through its search's handle
int IPCreateSearchFirstRows(ArchiveCall& call);  // a search with a range of its rows at once

// Rows a compact search (3066) sends at once instead of keeping the search.
inline constexpr int32_t kCompactSearchRows = 50;
