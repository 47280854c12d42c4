/*
 * Holds the archive lock in one process-wide int, storing any nonzero argument as 1.
 */
#include "docstore/archive_lock.h"

namespace {
int archiveLockFlag = 0;
}

int IsArchiveLocked() { return archiveLockFlag; }

void SetArchiveLockFlag(int locked) { archiveLockFlag = locked ? 1 : 0; }
