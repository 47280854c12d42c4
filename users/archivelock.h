#pragma once
#include <cstdint>

// The archive lock: one process-wide flag an administrator takes before definitions
// change. While it is set only the locking session stays logged on and new logons are
// refused; any logoff clears it.

// 1 while the archive is locked, else 0.
int IsArchiveLocked();

// Locks the archive for the caller's session, dropping every other session (and, unless
// keepSearches is non-zero, every search). 0, or -1 when already locked, the level is not
// an administrator level, or the caller has no session.
int LockArchive(uint32_t logonId, int32_t level, int keepSearches);

// 0, or -1 when the archive is not locked or the level is not an administrator level.
// The logon id is not used.
int UnlockArchive(uint32_t logonId, int32_t level);

// Sets or clears the flag without checks: the first logon of an archive that is not set
// up, the start-up upgrade and child-table creation use it.
void SetArchiveLockFlag(int locked);
