/*
 * Writes new file contents beside the target and renames them over it, and clears away temporary
 * files whose writer has ended. A ReplacementFile goes through Create, Write, Close and Commit in
 * order. Commit needs the file closed, and the destructor unlinks the temporary file unless Commit
 * succeeded. The temporary name carries the writer's pid and host name, which
 * ReplacementFileWriter parses back so RemoveStale can tell a leftover of an ended process from a
 * file still being written.
 */
#include "foundation/replacefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/fileholder.h"
#include "foundation/log.h"

namespace {

constexpr std::string_view kReplacementPrefix = ".cvn-new-";
constexpr std::string_view kUniqueSuffix = ".XXXXXX";
// The final name is only a reader's hint in the temporary name; cut, it keeps the name
// within the file system's limit.
constexpr size_t kNameHintLength = 100;

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The writer a temporary file names: ".cvn-new-<pid>-<host>~<name>.XXXXXX". False for a
// name of any other form.
bool ReplacementFileWriter(std::string_view name, FileHolder& writer) {
  if (name.substr(0, kReplacementPrefix.size()) != kReplacementPrefix) return false;
  name.remove_prefix(kReplacementPrefix.size());
  const char* end = name.data() + name.size();
  auto [afterPid, error] = std::from_chars(name.data(), end, writer.pid);
  // Trace: ".cvn-new-1234-alpha~users.Ab3xYz" gives pid 1234 and host "alpha", and "users.Ab3xYz"
  // passes the dot test below.
  if (error != std::errc() || writer.pid <= 0 || afterPid == end || *afterPid != '-') return false;
  std::string_view rest(afterPid + 1, static_cast<size_t>(end - afterPid - 1));
  size_t tilde = rest.find('~');
  if (tilde == 0 || tilde == std::string_view::npos) return false;
  writer.host = rest.substr(0, tilde);
  rest.remove_prefix(tilde + 1);
  // mkostemp fills the six X's, so only the length and the dot are checked, and the name hint must
  // be non-empty.
  return rest.size() > kUniqueSuffix.size() &&
         rest[rest.size() - kUniqueSuffix.size()] == '.';
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // "a/b" gives "a", "b" gives ".", and "/b" gives "/".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool IsReplacementFileName(std::string_view name) {
  FileHolder writer;
  return ReplacementFileWriter(name, writer);
}

void SyncDirectory(const std::string& directory) {
  UniqueFd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) fsync(fd.Get());
}

ReplacementFile::~ReplacementFile() {
  fd_.Reset();
  if (!committed_ && !tempPath_.empty()) {
    // errno is kept so a caller returning after a failed step still sees that step's error.
    int savedErrno = errno;
    unlink(tempPath_.c_str());
    errno = savedErrno;
  }
}

bool ReplacementFile::Create() {
  std::string pattern = JoinPath(DirectoryOf(finalPath_),
                                 std::string(kReplacementPrefix) + std::to_string(getpid()) + "-" +
                                     FileHolderHostName() + "~" +
                                     BaseName(finalPath_).substr(0, kNameHintLength) +
                                     std::string(kUniqueSuffix));
  // mkostemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-ended copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  fd_.Reset(fd);
  // Set once the file exists, so the destructor removes it even when fchmod fails.
  tempPath_ = name.data();
  struct stat old {};
  mode_t mode = newFileMode_;
  // fchmod sets the mode whatever the umask. newFileMode 0644 over an existing 0640 file keeps
  // 0640; 0600 never consults the old file.
  if ((newFileMode_ & 077) != 0 && stat(finalPath_.c_str(), &old) == 0) mode = old.st_mode & 07777;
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
  // errno is saved after fsync so a failing close does not replace the fsync error.
  bool synced = sync_ == FileSync::Unsynced || fsync(fd_.Get()) == 0;
  int savedErrno = errno;
  // Released first so UniqueFd never closes it again; a second Close gets EBADF.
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
  // committed_ keeps the destructor from unlinking the temporary name after the rename.
  committed_ = true;
  if (sync_ == FileSync::Synced) SyncDirectory(DirectoryOf(finalPath_));
  return true;
}

namespace {

// Whether the entry is a directory of its own (a symbolic link is not followed).
bool IsSubdirectory(const std::string& directory, const dirent& entry) {
  if (std::strcmp(entry.d_name, ".") == 0 || std::strcmp(entry.d_name, "..") == 0) return false;
  // Some file systems report DT_UNKNOWN; lstat then decides without following a link.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st;
  return lstat(JoinPath(directory, entry.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// RemoveStaleReplacementFiles, in every subdirectory too when below is set.
int RemoveStale(const std::string& directory, bool below, bool own) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(dir.get())) {
    FileHolder writer;
    if (!ReplacementFileWriter(entry->d_name, writer)) {
      // Names that are temporary files are never descended into.
      if (below && IsSubdirectory(directory, *entry)) removed += RemoveStale(JoinPath(directory, entry->d_name), true, own);
      continue;
    }
    const bool ours = writer.host == FileHolderHostName() && writer.pid == getpid();
    // own decides whether this process's files are stale; other writers' files go only when
    // FileHolderIsGone holds.
    if (ours ? !own : !FileHolderIsGone(writer)) continue;
    const std::string path = JoinPath(directory, entry->d_name);
    struct stat st;
    // A directory or symbolic link with such a name is left alone.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (unlink(path.c_str()) == 0) {
      LogMessage(0, "Removed %s, left unfinished by process %d", path.c_str(),
                 static_cast<int>(writer.pid));
      ++removed;
    }
  }
  return removed;
}

}  // namespace

int RemoveStaleReplacementFiles(const std::string& directory) { return RemoveStale(directory, false, true); }

int RemoveStaleReplacementFilesBelow(const std::string& directory, StaleWriters writers) {
  return RemoveStale(directory, true, writers == StaleWriters::EndedAndThisProcess);
}

bool ReplaceFileContents(const std::string& path, const std::string& contents) {
  ReplacementFile file(path);
  return file.Create() && file.Write(contents.data(), contents.size()) && file.Close() &&
         file.Commit();
}

// "" with "x" gives "x", "/" gives "/x", and "a" gives "a/x".
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}
