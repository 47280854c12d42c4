// Handlers of the archive-state requests: locking and unlocking the archive for an
// administrator's changes, and initialising a new archive. Rows of the archive request
// table, which holds their checks.
#pragma once

#include "server/archiverequests.h"

int IPLockArchive(ArchiveCall& call);        // 3027
int IPUnlockArchive(ArchiveCall& call);      // 3028
int IPInitialiseArchive(ArchiveCall& call);  // 3029
