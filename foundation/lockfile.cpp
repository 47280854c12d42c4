#include "foundation/lockfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "foundation/fileholder.h"
#include "foundation/files.h"
#include "foundation/log.h"

namespace {

int gLockTries = kLockFileTries;
int gLockIntervalMs = kLockFileIntervalMs;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the lock when the process it names has ended; true when the lock is gone, so
// that the caller tries again at once. Two waiters may find the same dead holder: the
// lock is first renamed aside, and only the file that was read is deleted; a newer lock
// moved aside by the slower waiter is put back.
bool BreakLockOfEndedHolder(const std::string& path) {
  FileHolder holder;
  struct stat lockStat {};
  {
    UniqueFd fd = OpenRegularFile(path, O_RDONLY, 0, true);
    if (!fd.Valid()) return errno == ENOENT;
    char text[256];
    ssize_t n;
    do {
      n = read(fd.Get(), text, sizeof text);
    } while (n < 0 && errno == EINTR);
    if (n <= 0 || fstat(fd.Get(), &lockStat) != 0) return false;
    if (!ParseFileHolder(std::string_view(text, static_cast<size_t>(n)), holder)) return false;
  }
  if (!FileHolderIsGone(holder)) return false;

  const std::string aside = path + ".broken." + std::to_string(getpid());
  if (rename(path.c_str(), aside.c_str()) != 0) return errno == ENOENT;
  struct stat moved {};
  if (stat(aside.c_str(), &moved) == 0 && SameFile(moved, lockStat)) {
    unlink(aside.c_str());
    LogMessage(0, "Broke the lock file %s left by process %d, which has ended", path.c_str(),
               static_cast<int>(holder.pid));
    return true;
  }
  if (link(aside.c_str(), path.c_str()) != 0 && errno != EEXIST) rename(aside.c_str(), path.c_str());
  unlink(aside.c_str());
  return false;
}

}  // namespace

int TryCreateLockFile(const std::string& path) {
  const std::string holder = FormatFileHolder(ThisFileHolder());
  // The lock appears with its holder's name already in it: the name is written into an
  // unnamed file of the lock's directory, which is then linked under the lock's name. A
  // process killed between making a lock and naming itself in it would otherwise leave a
  // lock that nobody can tell is stale, and so nobody ever breaks.
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  UniqueFd unnamed(open(directory.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644));
  if (unnamed.Valid()) {
    if (!WriteAllToFd(unnamed.Get(), holder.data(), holder.size())) return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed.Get());
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) return 1;
    if (errno != ENOENT && errno != EPERM && errno != EXDEV) return -1;
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return -1;
  }
  // Where the file system has no unnamed files (or /proc is not there), the lock is made
  // and named in two steps.
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EEXIST ? 1 : -1;
  // A lock without its holder's name still locks; it only cannot be broken.
  WriteAllToFd(fd, holder.data(), holder.size());
  close(fd);
  return 0;
}

int CreateLockFile(const std::string& path) {
  for (int attempt = 1; attempt <= gLockTries; ++attempt) {
    const int created = TryCreateLockFile(path);
    if (created <= 0) return created;
    if (BreakLockOfEndedHolder(path)) continue;
    if (attempt < gLockTries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(gLockIntervalMs));
    }
  }
  return -1;
}

void SetLockFileRetries(int tries, int intervalMs) {
  gLockTries = tries > 0 ? tries : 1;
  gLockIntervalMs = intervalMs >= 0 ? intervalMs : 0;
}
