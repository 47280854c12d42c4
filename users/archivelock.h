#pragma once
#include <cstdint>

#include "docstore/archive_lock.h"

// The archive lock: one process-wide flag an administrator takes before definitions
// change. While it is set only the locking session stays logged on and new logons are
// refused; any logoff clears it.

// Locks the archive for the caller's session, dropping every other session (and, unless
// keepSearches is non-zero, every search). 0, or -1 when already locked, the level is not
// an administrator level, or the caller has no session.
int LockArchive(uint32_t logonId, int32_t level, int keepSearches);

// 0, or -1 when the archive is not locked or the level is not an administrator level.
// The logon id is not used.
int UnlockArchive(uint32_t logonId, int32_t level);
