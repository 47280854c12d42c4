#include "users/archivelock.h"

#include "users/accesslevels.h"
#include "users/sessions.h"

namespace {
int archiveLockFlag = 0;
}

int IsArchiveLocked() { return archiveLockFlag; }

void SetArchiveLockFlag(int locked) { archiveLockFlag = locked ? 1 : 0; }

int LockArchive(uint32_t logonId, int32_t level, int keepSearches)
{
    if (archiveLockFlag || !IsAdministratorLevel(level) ||
        KeepOnlySession(logonId, level, keepSearches) != 0)
        return -1;
    archiveLockFlag = 1;
    return 0;
}

int UnlockArchive(uint32_t /*logonId*/, int32_t level)
{
    if (!archiveLockFlag || !IsAdministratorLevel(level))
        return -1;
    archiveLockFlag = 0;
    return 0;
}
