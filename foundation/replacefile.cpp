#include "foundation/replacefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename in the directory durable; a failure here loses nothing already renamed.
void SyncDirectory(const std::string& directory) {
  UniqueFd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) fsync(fd.Get());
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  fd_.Reset();
  if (!committed_ && !tempPath_.empty()) {
    int savedErrno = errno;
    unlink(tempPath_.c_str());
    errno = savedErrno;
  }
}

bool ReplacementFile::Create() {
  std::string pattern = finalPath_ + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  fd_.Reset(fd);
  tempPath_ = name.data();
  struct stat old {};
  mode_t mode = stat(finalPath_.c_str(), &old) == 0 ? (old.st_mode & 07777) : newFileMode_;
  return fchmod(fd, mode) == 0;
}

bool ReplacementFile::Write(const void* data, size_t size) {
  return WriteAllToFd(fd_.Get(), data, size);
}

bool ReplacementFile::Close() {
  if (!fd_.Valid()) {
    errno = EBADF;
    return false;
  }
  bool synced = fsync(fd_.Get()) == 0;
  int savedErrno = errno;
  int fd = fd_.Release();
  bool closed = close(fd) == 0;
  if (!synced) errno = savedErrno;
  return synced && closed;
}

bool ReplacementFile::Commit() {
  if (tempPath_.empty() || fd_.Valid()) {
    errno = EBADF;
    return false;
  }
  if (rename(tempPath_.c_str(), finalPath_.c_str()) != 0) return false;
  committed_ = true;
  SyncDirectory(DirectoryOf(finalPath_));
  return true;
}

bool ReplaceFileContents(const std::string& path, const std::string& contents) {
  ReplacementFile file(path);
  return file.Create() && file.Write(contents.data(), contents.size()) && file.Close() &&
         file.Commit();
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}
