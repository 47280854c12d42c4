/*
 * Thin layers over POSIX file calls: an owning descriptor, opening that admits only regular files,
 * loops that finish interrupted or partial reads and writes, whole-file reads into growable
 * buffers, stat-based size, time and identity checks, and the program's own directory. Every open
 * here goes through OpenRegularFile, so a name that leads to a device or pipe is refused both
 * before and after opening. Failures are reported through errno, and the whole-file helpers also
 * log them.
 */
#include "foundation/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/log.h"

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Takes over other's descriptor and closes the one held before.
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

bool IsPlainFileName(const char* name) {
  // ".." anywhere is refused, so "a..b" fails as well as "../a".
  if (name == nullptr || name[0] == '\0' || std::strstr(name, "..") != nullptr) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

UniqueFd OpenRegularFile(const std::string& path, int flags, mode_t mode, bool quiet) {
  auto refuse = [&]() {
    if (!quiet) LogMessage(0, "Refused %s: it is not a regular file", path.c_str());
    errno = EINVAL;
    return UniqueFd();
  };
  // Looked at before opening, so that opening a device has no side effect; checked again
  // on the open descriptor, since the name may change in between.
  struct stat st;
  // A stat that fails, as for a file that O_CREAT is about to make, does not refuse; the open
  // decides.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse();
  int fd;
  do {
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return UniqueFd();
  UniqueFd file(fd);
  // Returning here closes the descriptor through file's destructor, with errno from fstat.
  if (fstat(fd, &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    file.Reset();
    return refuse();
  }
  // Regular files ignore the flag; cleared so the descriptor reads as any other.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

UniqueFileStream OpenRegularFileForReading(const std::string& path) {
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  if (!fd.Valid()) return nullptr;
  UniqueFileStream file(fdopen(fd.Get(), "r"));
  // Once the stream owns the descriptor, Release stops UniqueFd from closing it too; if fdopen
  // fails, fd closes it.
  if (file) fd.Release();
  return file;
}

int FileExists(const std::string& path) {
  struct stat st;
  // Only ENOENT means absent; any other stat error, such as no permission, reports the file as
  // there.
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return 0;
  return 1;
}

FileStamp FileStampOf(const struct stat& st) {
  return FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

FileStamp FileStampOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return FileStamp{};
  return FileStampOf(st);
}

bool SameFileStamp(const FileStamp& a, const FileStamp& b) {
  // An unknown stamp equals nothing, not even another unknown one.
  return a.known && b.known && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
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
  // An empty path or a failing stat reads as unchanged.
  return static_cast<int64_t>(st.st_mtime) != time ? 1 : 0;
}

bool WriteAllToFd(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes would loop for ever, so it fails with EIO to leave errno meaningful.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

ssize_t ReadFromFdAt(int fd, void* buffer, size_t size, uint64_t offset) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, bytes + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // End of file: the count returned is short, and pread leaves the descriptor's offset where it
    // was.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool WriteAllToFdAt(int fd, const void* data, size_t size, uint64_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

template <typename Bytes>
bool ReadAllInto(int fd, Bytes& bytes) {
  constexpr size_t kReadPiece = 65536;
  // Appends after what bytes already holds.
  size_t filled = bytes.size();
  try {
    struct stat st;
    size_t expected = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      expected = static_cast<size_t>(st.st_size);
    }
    // One byte more than expected, so that the end of the file shows without growing.
    bytes.resize(filled + expected + 1);
    for (;;) {
      // Growth doubles the filled size, at least 64 KiB at a time. A 10-byte file read into an
      // empty buffer sizes it to 11, reads 10, then meets end of file with no growth and trims to
      // 10; a pipe starts at size 1 and grows to 65537 after its first byte.
      if (filled == bytes.size()) bytes.resize(filled + std::max(filled, kReadPiece));
      ssize_t n = read(fd, bytes.data() + filled, bytes.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        bytes.resize(filled);
        return false;
      }
      if (n == 0) break;
      filled += static_cast<size_t>(n);
    }
  } catch (const std::exception&) {
    bytes.resize(filled);
    errno = ENOMEM;
    return false;
  }
  bytes.resize(filled);
  return true;
}

}  // namespace

bool CopyWholeFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) errno = error.value();
  return !error;
}

int64_t WriteBufferToFile(const std::string& path, const void* buffer, size_t size) {
  UniqueFd fd = OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd.Valid()) {
    LogMessage(0, "Cannot open '%s' to store file: WinErr %d", path.c_str(), errno);
    return -1;
  }
  // The close result is checked, since a write error may show only there; Release keeps UniqueFd
  // from closing the descriptor a second time.
  if (!WriteAllToFd(fd.Get(), buffer, size) || close(fd.Release()) != 0) {
    LogMessage(0, "Cannot write %zu bytes of file to '%s': WinErr %d", size, path.c_str(), errno);
    return -1;
  }
  return static_cast<int64_t>(size);
}

namespace {

template <typename Bytes>
std::optional<Bytes> ReadWholeFile(const std::string& path) {
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  if (!fd.Valid()) {
    LogMessage(1, "Cannot open file %s", path.c_str());
    return std::nullopt;
  }
  Bytes data;
  if (!ReadAllInto(fd.Get(), data)) {
    // ReadAllInto sets ENOMEM only for allocation failure, which gives its own message.
    if (errno == ENOMEM) {
      LogMessage(1, "Unable to create buffer for %s", path.c_str());
    } else {
      LogMessage(1, "Unable to read %s into memory", path.c_str());
    }
    return std::nullopt;
  }
  return data;
}

}  // namespace

bool ReadAllFromFd(int fd, std::vector<uint8_t>& bytes) { return ReadAllInto(fd, bytes); }
bool ReadAllFromFd(int fd, HugePageVector<uint8_t>& bytes) { return ReadAllInto(fd, bytes); }

std::optional<std::vector<uint8_t>> ReadFileToBuffer(const std::string& path) {
  return ReadWholeFile<std::vector<uint8_t>>(path);
}

std::optional<HugePageVector<uint8_t>> ReadLargeFileToBuffer(const std::string& path) {
  return ReadWholeFile<HugePageVector<uint8_t>>(path);
}

std::string ProgramDirectory() {
  char path[4096];
  // readlink writes no terminator, so the returned length bounds the text.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  const std::string program(path, static_cast<size_t>(length));
  const size_t slash = program.rfind('/');
  // The directory keeps its trailing slash: "/opt/app/bin/server" gives "/opt/app/bin/"; it is
  // empty when there is no slash or the link cannot be read.
  return slash == std::string::npos ? "" : program.substr(0, slash + 1);
}
