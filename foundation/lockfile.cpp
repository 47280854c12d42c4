#include "foundation/lockfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

int gLockTries = kLockFileTries;
int gLockIntervalMs = kLockFileIntervalMs;

}  // namespace

int CreateLockFile(const std::string& path) {
  for (int attempt = 1; attempt <= gLockTries; ++attempt) {
    int fd;
    do {
      fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      close(fd);
      return 0;
    }
    if (errno != EEXIST) return -1;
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
