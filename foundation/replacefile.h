// A new version of a file that other processes read: written to a temporary file in
// the same directory, flushed, and renamed over the old one, so a reader sees either
// the old or the new contents and a failed write leaves the old file whole.
//
// The temporary file is named ".cvn-new-<pid>-<host>~<name>.XXXXXX" after the process
// that writes it, so that one left by a killed process is known as such at the next
// start (RemoveStaleReplacementFiles).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/files.h"

// Files that hold user data (users, rights, keys) are readable by their owner only.
inline constexpr mode_t kPrivateFileMode = 0600;

// Whether a new version reaches the disk before it takes the file's name (Synced), or is
// left to the system's own write-back: for copies that can be fetched again, where the
// waits would cost more than a lost copy.
enum class FileSync { Synced, Unsynced };

class ReplacementFile {
 public:
  // A file that does not exist yet is made with newFileMode, whatever the umask; a
  // replacement keeps the permissions of the file it replaces, except that a private file
  // (newFileMode without group or other bits) is always made kPrivateFileMode.
  explicit ReplacementFile(std::string finalPath, mode_t newFileMode = 0644, FileSync sync = FileSync::Synced)
      : finalPath_(std::move(finalPath)), newFileMode_(newFileMode), sync_(sync) {}
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // removes the temporary file unless it was committed

  // Creates the temporary file; false (errno set) on failure.
  bool Create();
  // Writes all bytes; false (errno set) on failure.
  bool Write(const void* data, size_t size);
  // Flushes (when synced) and closes the temporary file; false (errno set) on failure.
  bool Close();
  // Renames the closed temporary file over the final path; false (errno set) on failure.
  bool Commit();

  const std::string& FinalPath() const { return finalPath_; }
  // The temporary file, open for writing until Close.
  int Fd() const { return fd_.Get(); }

 private:
  std::string finalPath_;
  std::string tempPath_;
  mode_t newFileMode_;
  FileSync sync_;
  UniqueFd fd_;
  bool committed_ = false;
};

// Whether a file name is one of the replacement writer's temporary names: a file being
// written, or one a killed process left half-written.
bool IsReplacementFileName(std::string_view name);

// Removes the temporary files of the replacement writer in directory whose writer was a
// process of this host that has ended (or this very process: call it at start, before
// anything is written), each logged. Other files, even of similar names, are left alone.
// Returns the number removed.
int RemoveStaleReplacementFiles(const std::string& directory);
// The same in the directory and every directory below it (symbolic links not followed).
// At a start this very process's files are stale too; while the server serves, only
// those of processes that have ended are (a file of this process may be one a request
// still writes).
enum class StaleWriters { EndedAndThisProcess, Ended };
int RemoveStaleReplacementFilesBelow(const std::string& directory, StaleWriters writers);

// Makes a rename, link or removal in the directory durable; a failure here loses nothing
// already done.
void SyncDirectory(const std::string& directory);

// Writes the bytes to the path through a ReplacementFile; false (errno set) on failure.
bool ReplaceFileContents(const std::string& path, const std::string& contents);

// The directory joined with a file name ("/" added unless the directory ends with one).
std::string JoinPath(const std::string& directory, const std::string& name);
