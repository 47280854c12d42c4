/*
 * Sets and clears the process-wide archive lock flag, each only for an administrator level.
 */
#include "users/archivelock.h"

#include "users/accesslevels.h"
#include "users/sessions.h"

int LockArchive(uint32_t logonId, int32_t level, int keepSearches)
{
    // The flag is set only once the other sessions were dropped.
    if (IsArchiveLocked() || !IsAdministratorLevel(level) ||
        KeepOnlySession(logonId, level, keepSearches) != 0)
        return -1;
    SetArchiveLockFlag(1);
    return 0;
}

int UnlockArchive(uint32_t /*logonId*/, int32_t level)
{
    if (!IsArchiveLocked() || !IsAdministratorLevel(level))
        return -1;
    SetArchiveLockFlag(0);
    return 0;
}
