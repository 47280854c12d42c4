/*
 * Deletes BLOBs from the directory tree, either one handle at a time or by reading the handles at
 * the start of each line of the deletion list in the home directory. A container is deleted depth
 * first: its entries are followed through a stack of open containers, each container is deleted
 * after its last entry, and a set of handles already met stops cycles. Every outcome is logged and
 * appended to the deleted-BLOB list by LogBLOBDeletion.
 */
#include "blobs/blobdeletionlist.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <set>
#include <vector>

#include "blobs/blobdirectories.h"
#include "blobs/blobwhereabouts.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "foundation/strings.h"
#include "rowstore/blobtable.h"

namespace {

// The handle at the start of a line: its leading decimal digits; 0 when there are none or
// they name no 32-bit handle.
BLOBHandle HandleOfLine(const std::string& line) {
  uint64_t value = 0;
  for (char c : line) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps the value from wrapping: "123 abc" gives 123, while
    // "4294967296" passes 0xFFFFFFFF at its last digit and gives 0, which callers skip.
    if (value > 0xFFFFFFFFu) return 0;
  }
  return static_cast<BLOBHandle>(value);
}

// Unlink results are not checked; the handle is announced as deleted either way.
void DeleteBLOBFiles(BLOBHandle handle) {
  const std::string data = HomeBLOBDataPath(handle);
  unlink(data.c_str());
  unlink((data + ".dat").c_str());
  AnnounceBLOBsDeleted({handle});
}

// A container being deleted: its entries, and the next one to delete.
struct OpenContainer {
  BLOBHandle handle;
  std::vector<uint32_t> entries;
  // Index of the next entry to follow.
  size_t next = 0;
};

}  // namespace

std::string BLOBDeleteListPath() { return JoinPath(GetServerSettings().homeDir, "BLOBToDeleteList.txt"); }

std::string DeletedBLOBListPath() { return JoinPath(GetServerSettings().homeDir, "DeletedBLOBList.txt"); }

void LogBLOBDeletion(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string line = FormatStringV(format, arguments);
  va_end(arguments);
  LogMessage(0, "%s", line.c_str());
  UniqueFd record = OpenRegularFile(DeletedBLOBListPath(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // If the record file cannot be opened, the line reaches only the log.
  if (record.Valid()) WriteAllToFd(record.Get(), (line + "\n").data(), line.size() + 1);
}

int DeleteStoredBLOB(BLOBHandle handle) {
  // Handle 0 is refused; otherwise the result is 0 whatever was deleted or skipped.
  if (handle == 0) return -1;
  std::set<BLOBHandle> met;
  std::vector<OpenContainer> open;
  // Deletes a plain BLOB at once; a container is opened, to be deleted after its entries.
  auto enter = [&](BLOBHandle next) {
    // A handle met a second time, whether through a container holding itself directly or through
    // another container, is logged and not followed, which breaks the cycle.
    if (!met.insert(next).second) {
      LogBLOBDeletion("BLOB %u (%08x) was met before in this deletion (a container that holds itself), not followed again",
                      next, next);
      return;
    }
    if (!IsBLOBInDirectoryTree(next)) {
      if (IsBLOBInRowStore(next))
        LogBLOBDeletion("BLOB %u (%08x) is kept in the row store, not in the BLOB directory tree, so it is not deleted",
                        next, next);
      else
        LogBLOBDeletion("Attempted to delete blob %u (%08x) but doesnt exist so ignored", next, next);
      return;
    }
    uint32_t type = 0;
    if (GetBLOBTypeFromItsStore(next, &type) != 1) {
      LogBLOBDeletion("Unable to read the type of BLOB %u (%08x) from its information file, delete ignored", next, next);
      return;
    }
    if (IsContainerType(type)) {
      std::vector<uint32_t> entries;
      const int read = GetContainerEntriesFromItsStore(next, &entries);
      const int count = read == 1 ? static_cast<int>(entries.size()) : -1;
      // A container whose entries cannot be read, or that has none, is neither opened nor deleted.
      if (count <= 0) {
        LogBLOBDeletion("Container entry count of BLOB %u (%08x) returned %d which is invalid, delete ignored", next, next,
                        count);
        return;
      }
      open.push_back({next, std::move(entries)});
      return;
    }
    DeleteBLOBFiles(next);
    LogBLOBDeletion("Deleted BLOB %u (%08x)", next, next);
  };
  enter(handle);
  while (!open.empty()) {
    // The reference is taken afresh on each pass because enter may push onto open and move its
    // elements.
    OpenContainer& container = open.back();
    if (container.next < container.entries.size()) {
      const BLOBHandle entry = container.entries[container.next++];
      // next has already moved past the entry, so the log gives its number from 1: a 0 first entry
      // is reported as entry 1.
      if (entry == 0)
        LogBLOBDeletion("Unable to get container entry handle %d for BLOB %u (%08x)", static_cast<int>(container.next),
                        container.handle, container.handle);
      else
        enter(entry);
      continue;
    }
    // All entries have been handled, so an inner container is deleted before the container that
    // holds it.
    const BLOBHandle done = container.handle;
    open.pop_back();
    DeleteBLOBFiles(done);
    LogBLOBDeletion("Deleted BLOB %u (%08x)", done, done);
  }
  return 0;
}

int DeleteBLOBsInDeleteList() {
  const std::string path = BLOBDeleteListPath();
  // A missing list means there is nothing to delete.
  if (!FileExists(path)) return 0;
  UniqueFileStream list = OpenRegularFileForReading(path);
  if (!list) {
    LogMessage(1, "Unable to open the BLOB deletion list %s", path.c_str());
    return -1;
  }
  char* line = nullptr;
  size_t capacity = 0;
  for (ssize_t n; (n = getline(&line, &capacity, list.get())) >= 0;) {
    // HandleOfLine stops at the first non-digit, so the newline that getline keeps does no harm; a
    // line with no leading digits gives 0 and is skipped.
    const BLOBHandle handle = HandleOfLine(std::string(line, static_cast<size_t>(n)));
    if (handle != 0) DeleteStoredBLOB(handle);
  }
  // A read error ends the loop just as end of file does; ferror tells the two apart, after the
  // handles read so far have already been deleted.
  const bool failed = ferror(list.get()) != 0;
  free(line);
  if (failed) {
    LogMessage(1, "Unable to read the BLOB deletion list %s", path.c_str());
    return -1;
  }
  LogBLOBDeletion("Finished deleting BLOBs from %s", path.c_str());
  return 0;
}
