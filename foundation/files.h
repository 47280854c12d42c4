// File tests and whole-file reads and writes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/hugepages.h"

// An open file descriptor, closed when it goes out of scope; -1 means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Whether a name from a client may become a file name inside one directory: not empty,
// and without '/', a backslash, ".." or a control character, so it can never name a path
// outside that directory.
bool IsPlainFileName(const char* name);

// Opens a file of the archive with flags (O_CLOEXEC added) and mode (for O_CREAT) without
// ever blocking on it, and refuses anything that is not a regular file: a FIFO, device or
// directory in place of a home file would stall the single server thread or feed it
// nonsense. A refusal is logged as "Refused <path>: it is not a regular file" (unless
// quiet: the event log's own writer cannot log) and leaves errno EINVAL; other failures
// leave open's errno and log nothing.
UniqueFd OpenRegularFile(const std::string& path, int flags, mode_t mode = 0, bool quiet = false);

// A C stream for reading a regular file, opened as OpenRegularFile opens it (a refusal is
// logged); null, errno set, when it cannot be had.
struct FileStreamCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFileStream = std::unique_ptr<std::FILE, FileStreamCloser>;
UniqueFileStream OpenRegularFileForReading(const std::string& path);

// 1 unless stat fails with ENOENT (any other failure counts as existing).
int FileExists(const std::string& path);

// Size in bytes; -1 for an empty path or a failing stat.
int64_t FileSize(const std::string& path);

// Modification time (seconds since 1970); 0 for an empty path or a failing stat.
int64_t FileModTime(const std::string& path);

// 1 when the modification time differs from time; 0 when equal, for an empty path
// or a failing stat.
int FileTimeChanged(const std::string& path, int64_t time);

// Which version of a file was read or written, to tell whether another process has
// changed it since: a replacement by rename gives a new inode, a rewrite in place a new
// size or modification time (to the nanosecond).
struct FileStamp {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
};

// The stamp of the file at path; not known when stat fails.
FileStamp FileStampOf(const std::string& path);
FileStamp FileStampOf(const struct stat& st);
// True when both are known and name the same version.
bool SameFileStamp(const FileStamp& a, const FileStamp& b);

// Writes every byte to the descriptor, going on after a partial write or a signal; false
// (errno set) on failure.
bool WriteAllToFd(int fd, const void* data, size_t size);

// Positioned reads and writes that leave the descriptor's offset alone. ReadFromFdAt
// reads up to size bytes at offset, going on after a partial read or a signal: the bytes
// read (fewer only at the end of the file), or -1 (errno set). WriteAllToFdAt writes
// every byte at offset; false (errno set) on failure.
ssize_t ReadFromFdAt(int fd, void* buffer, size_t size, uint64_t offset);
bool WriteAllToFdAt(int fd, const void* data, size_t size, uint64_t offset);

// Reads the descriptor to its end, appending to bytes; false (errno set, ENOMEM when
// memory ran short) on failure. The file's size is only a hint: a file that grows or
// shrinks while it is read is read as it is.
bool ReadAllFromFd(int fd, std::vector<uint8_t>& bytes);
bool ReadAllFromFd(int fd, HugePageVector<uint8_t>& bytes);

// Copies the file to the path, replacing what is there; false (errno set) on failure.
bool CopyWholeFile(const std::string& from, const std::string& to);

// Creates or truncates the file and writes the bytes. Returns size, or -1 (logged).
int64_t WriteBufferToFile(const std::string& path, const void* buffer, size_t size);

// The whole file; an empty file gives an empty vector. nullopt (logged) on failure.
std::optional<std::vector<uint8_t>> ReadFileToBuffer(const std::string& path);
// The same into memory in huge pages, for files of megabytes held whole.
std::optional<HugePageVector<uint8_t>> ReadLargeFileToBuffer(const std::string& path);

// The directory of the running program's executable, ending in '/'; "" when the system
// does not say. The outside tools installed beside the server are found there.
std::string ProgramDirectory();
