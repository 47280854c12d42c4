// Lock files: a file created exclusively tells other processes that a shared file is
// in use; its owner deletes it to release the lock.
#pragma once

#include <string>

inline constexpr int kLockFileTries = 1000;
inline constexpr int kLockFileIntervalMs = 10;

// Creates the file exclusively and closes it at once: 0. While it exists, waits and
// tries again, up to the retry count (about 10 seconds); -1 after the last try or on
// any other error. Does not log.
int CreateLockFile(const std::string& path);

// Retry count and interval of CreateLockFile (tests shorten them).
void SetLockFileRetries(int tries, int intervalMs);
