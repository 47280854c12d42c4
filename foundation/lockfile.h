// Lock files: a file created exclusively tells other processes that a shared file is
// in use; its owner deletes it to release the lock. The file names its holder (host,
// process id and start), so a lock left by a process of this host that has ended is
// broken rather than waited on.
#pragma once

#include <string>

inline constexpr int kLockFileTries = 1000;
inline constexpr int kLockFileIntervalMs = 10;

// Creates the file exclusively, writes this process's name into it and closes it: 0.
// While it exists, waits and tries again, up to the retry count (about 10 seconds); -1
// after the last try or on any other error. A lock whose holder is a process of this
// host that has ended is removed at once, logged as "Broke the lock file <path> left by
// process <pid>, which has ended". Logs nothing else.
int CreateLockFile(const std::string& path);

// One exclusive attempt that does not wait, for a lock that lasts beyond the request
// that takes it: 0 created (holding this process's name), 1 when it exists already, -1
// on any other error.
int TryCreateLockFile(const std::string& path);

// Retry count and interval of CreateLockFile (tests shorten them).
void SetLockFileRetries(int tries, int intervalMs);
