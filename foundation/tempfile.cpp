/*
 * Creates uniquely named temporary files and directories, and holds their paths so they are
 * deleted when the holder is destroyed, reassigned or told to remove them. MakeTempFileName fills
 * a name template with mkostemp and keeps only the path. MakeScopedTempFile wraps that path, and
 * MakeScopedTempDirectory does the same with a directory made by mkdtemp. Moving a holder empties
 * the source's path, so one path is removed by one holder.
 */
#include "foundation/tempfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "foundation/log.h"
#include "foundation/replacefile.h"

std::optional<std::string> MakeTempFileName(const std::string& directory) {
  std::string dir = directory;
  // An empty directory falls back to TMPDIR when it is set and not empty, else to "/tmp".
  if (dir.empty()) {
    const char* tmp = getenv("TMPDIR");
    dir = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  }
  if (dir.size() > 1023) {
    errno = ENAMETOOLONG;
    LogMessage(1, "Unable to get temporary file name");
    return std::nullopt;
  }
  std::string pattern = JoinPath(dir, "CVNXXXXXX");
  // mkostemp rewrites the trailing six X characters in place, so the template is copied into a
  // writable, NUL-terminated buffer and the final name is read back from it.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp creates the file with mode 0600, so nobody else can take the name first.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    LogMessage(1, "Unable to get temporary file name");
    return std::nullopt;
  }
  // Only the name is handed back, so the descriptor is closed while the empty file stays on disk
  // for the caller.
  close(fd);
  return std::string(name.data());
}

ScopedTempFile& ScopedTempFile::operator=(ScopedTempFile&& other) noexcept {
  if (this != &other) {
    // The file already held is deleted before the other's path is taken. The self-check keeps a
    // self-move from deleting the held file.
    Remove();
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

void ScopedTempFile::Remove() {
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

std::optional<ScopedTempFile> MakeScopedTempFile(const std::string& directory) {
  std::optional<std::string> path = MakeTempFileName(directory);
  if (!path) return std::nullopt;
  return ScopedTempFile(std::move(*path));
}

ScopedTempDirectory& ScopedTempDirectory::operator=(ScopedTempDirectory&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

std::string ScopedTempDirectory::File(const std::string& name) const { return JoinPath(path_, name); }

void ScopedTempDirectory::Remove() {
  std::error_code ignored;
  // The error_code overload swallows failures, so Remove never throws, even when the destructor
  // calls it.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::optional<ScopedTempDirectory> MakeScopedTempDirectory(const std::string& parent, const std::string& prefix) {
  std::string pattern = JoinPath(parent, prefix + "XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) return std::nullopt;
  return ScopedTempDirectory(std::string(name.data()));
}
