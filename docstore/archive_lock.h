// The archive lock flag: one process-wide word that is set while the definitions may be
// changed. An administrator takes it through LockArchive (users), the start-up upgrade
// and child-table creation set and clear it themselves around their one change.
#pragma once

// 1 while the archive is locked, else 0.
int IsArchiveLocked();

// Sets or clears the flag without checks.
void SetArchiveLockFlag(int locked);

// Holds the lock for one change of the definitions: sets the flag and clears it again
// when it goes out of scope. For callers that need the lock only for themselves.
class ArchiveLockScope {
 public:
  ArchiveLockScope() { SetArchiveLockFlag(1); }
  ~ArchiveLockScope() { SetArchiveLockFlag(0); }
  ArchiveLockScope(const ArchiveLockScope&) = delete;
  ArchiveLockScope& operator=(const ArchiveLockScope&) = delete;
};
