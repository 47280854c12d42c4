/*
 * Claims this server's part of the BLOB cache directory with flock on a lock file in it. An
 * exclusive, non-blocking attempt comes first, and only when it succeeds are the leftover partial
 * files removed. The lock is then turned into a shared one, and its descriptor is kept in a
 * function-local static until ReleaseBLOBCache resets it. A second call to ClaimBLOBCache drops
 * the lock it held before taking the new one.
 */
#include "blobs/blobcache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"

namespace {

constexpr const char* kLockFileName = ".servers.lock";
constexpr const char* kPartialPrefix = "CVN";

// Function-local static, so the descriptor, and with it the flock, outlives ClaimBLOBCache;
// resetting it closes the descriptor and drops the lock.
UniqueFd& HeldLock() {
  static UniqueFd lock;
  return lock;
}

// Retries when a signal interrupts flock; otherwise returns flock's result with errno as flock
// left it.
int TakeLock(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Removes the regular files named "CVN..." in the directory, each logged.
int RemovePartialFiles(const std::string& directory) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(dir.get())) {
    // A name shorter than three bytes gives itself from substr, so it differs from the prefix and
    // is skipped.
    if (std::string_view(entry->d_name).substr(0, 3) != kPartialPrefix) continue;
    const std::string path = JoinPath(directory, entry->d_name);
    struct stat st {};
    // lstat does not follow a symbolic link, so links, directories and other non-regular entries
    // named CVN... stay.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (unlink(path.c_str()) == 0) {
      LogMessage(0, "Removed %s (%lld bytes), left unfinished by a server that ended", path.c_str(),
                 static_cast<long long>(st.st_size));
      ++removed;
    }
  }
  return removed;
}

}  // namespace

int ClaimBLOBCache(const std::string& directory) {
  // flock locks taken through different open descriptions conflict even within one process, so an
  // earlier claim still held would make the exclusive attempt below fail and skip the cleanup.
  ReleaseBLOBCache();
  const std::string path = JoinPath(directory, kLockFileName);
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.Valid()) {
    LogMessage(1, "Unable to open the BLOB cache's lock file %s", path.c_str());
    return -1;
  }
  int removed = 0;
  if (TakeLock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
    removed = RemovePartialFiles(directory);
  } else if (errno != EWOULDBLOCK) {
    LogMessage(1, "Unable to lock the BLOB cache's lock file %s", path.c_str());
    return -1;
  }
  // Shared from now on: a server that starts while this one runs removes nothing. A
  // server still clearing the cache holds it only for that long.
  if (TakeLock(fd.Get(), LOCK_SH) != 0) {
    LogMessage(1, "Unable to lock the BLOB cache's lock file %s", path.c_str());
    return -1;
  }
  // From here the lock stays held until ReleaseBLOBCache or the process ends.
  HeldLock() = std::move(fd);
  return removed;
}

void ReleaseBLOBCache() { HeldLock().Reset(); }
