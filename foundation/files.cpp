#include "foundation/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/log.h"

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int FileExists(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return 0;
  return 1;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t FileModTime(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtime);
}

int FileTimeChanged(const std::string& path, int64_t time) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtime) != time ? 1 : 0;
}

int64_t WriteBufferToFile(const std::string& path, const void* buffer, size_t size) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.Valid()) {
    LogMessage(0, "Cannot open '%s' to store file: WinErr %d", path.c_str(), errno);
    return -1;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd.Get(), bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      LogMessage(0, "Cannot write %zu bytes of file to '%s': WinErr %d", size, path.c_str(), errno);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd.Release()) != 0) {
    LogMessage(0, "Cannot write %zu bytes of file to '%s': WinErr %d", size, path.c_str(), errno);
    return -1;
  }
  return static_cast<int64_t>(size);
}

std::optional<std::vector<uint8_t>> ReadFileToBuffer(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
    LogMessage(1, "Cannot open file %s", path.c_str());
    return std::nullopt;
  }
  std::vector<uint8_t> data;
  try {
    data.reserve(static_cast<size_t>(st.st_size));
  } catch (const std::exception&) {
    LogMessage(1, "Unable to create buffer for %s", path.c_str());
    return std::nullopt;
  }
  // Read to the end rather than trusting the size, which may change under us.
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = read(fd.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LogMessage(1, "Unable to read %s into memory", path.c_str());
      return std::nullopt;
    }
    if (n == 0) break;
    try {
      data.insert(data.end(), chunk, chunk + n);
    } catch (const std::exception&) {
      LogMessage(1, "Unable to create buffer for %s", path.c_str());
      return std::nullopt;
    }
  }
  return data;
}
