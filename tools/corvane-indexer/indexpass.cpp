#include "indexpass.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "blobs/blobstore.h"
#include "foundation/fileholder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "fulltext/depositqueue.h"
#include "fulltext/ftsrecords.h"
#include "fulltext/ftswrite.h"
#include "fulltext/movedrows.h"
#include "rowstore/blobtable.h"
#include "rowstore/connection.h"
#include "rowstore/rows.h"

namespace {

constexpr const char* kDefragList = "defrag";
// Removals made at once, and the fewest entries worth a thread.
constexpr size_t kRemovers = 4;
constexpr size_t kEntriesPerRemover = 64;

// An entry of the queue: its name read back (id, document, kind), and where it lies.
struct QueuedEntry : FTSEntryName {
  std::string name;   // its file name in the queue
  std::string file;   // its path
  std::vector<uint8_t> record;  // its bytes, once read
};

// Whether the entry whose lock file exists is complete all the same: the lock was left by
// a process of this host that has ended (the lock is then removed, and a half-written
// entry is refused when it is read).
bool LockLeftBehind(const std::string& queueDir, uint32_t id) {
  const std::string lock = queueDir + FTSEntryLockName(id);
  const std::optional<std::vector<uint8_t>> text = ReadFileToBuffer(lock);
  FileHolder holder;
  if (!text || !ParseFileHolder(std::string(text->begin(), text->end()), holder) || !FileHolderIsGone(holder))
    return false;
  LogMessage(0, "Broke the entry lock file %s left by process %d, which has ended", lock.c_str(),
             static_cast<int>(holder.pid));
  unlink(lock.c_str());
  return true;
}

// The complete entries of the queue, in id order, from one reading of the directory: an
// entry is complete unless the lock file of its id is there too.
std::vector<QueuedEntry> CompleteEntries(const std::string& queueDir) {
  std::vector<QueuedEntry> entries;
  std::unordered_set<uint32_t> locked;
  DIR* directory = opendir(queueDir.c_str());
  if (directory == nullptr) {
    LogMessage(1, "Unable to read the full-text queue %s", queueDir.c_str());
    return entries;
  }
  while (const dirent* item = readdir(directory)) {
    const std::string name = item->d_name;
    if (const uint32_t id = ParseFTSEntryLockName(name)) {
      locked.insert(id);
      continue;
    }
    QueuedEntry entry;
    if (!ParseFTSEntryName(name, entry)) continue;
    entry.name = name;
    entry.file = queueDir + name;
    entries.push_back(std::move(entry));
  }
  closedir(directory);
  std::erase_if(entries,
                [&](const QueuedEntry& entry) { return locked.contains(entry.id) && !LockLeftBehind(queueDir, entry.id); });
  std::ranges::sort(entries, {}, &QueuedEntry::id);
  return entries;
}

// Moves an entry that can never be applied out of the queue, keeping it for a look.
void SetAside(const QueuedEntry& entry, const char* why) {
  const std::string aside = entry.file + ".bad";
  LogMessage(0, "Set the full-text entry %s aside as %s: %s", entry.file.c_str(), aside.c_str(), why);
  if (rename(entry.file.c_str(), aside.c_str()) != 0) LogMessage(1, "Unable to rename %s", entry.file.c_str());
}

// The queue directory, held open so entries are read and removed by their names alone.
class QueueDirectory {
 public:
  explicit QueueDirectory(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_.Valid()) LogMessage(1, "Unable to open the full-text queue %s", path.c_str());
  }
  bool Valid() const { return fd_.Valid(); }

  // The entry file's one record of size bytes into entry.record: true; false when it
  // cannot be read now (it stays for a later pass), or is no whole record (set aside, or
  // removed when empty; setAside set then).
  bool ReadRecord(QueuedEntry& entry, size_t size, bool& setAside) const {
    setAside = false;
    // Never blocking: whatever is found under an entry's name is read as a file at most.
    UniqueFd file(openat(fd_.Get(), entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.Valid()) {
      LogMessage(1, "Unable to open the full-text entry %s", entry.file.c_str());
      return false;
    }
    // One byte more than a record tells a longer file.
    entry.record.resize(size + 1);
    size_t got = 0;
    while (got < entry.record.size()) {
      const ssize_t n = read(file.Get(), entry.record.data() + got, entry.record.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (errno != EAGAIN && errno != EISDIR) {
          LogMessage(1, "Unable to read the full-text entry %s", entry.file.c_str());
          return false;
        }
        break;
      }
      got += static_cast<size_t>(n);
      // A file that gave less than was asked is at its end.
      if (n == 0 || got < entry.record.size()) break;
    }
    if (got == 0) {
      // A writer killed before its first byte left an entry no deposit was told of: there
      // is nothing to index or to look at.
      LogMessage(0, "Removed the empty full-text entry %s: its writer ended before it wrote anything",
                 entry.file.c_str());
      if (unlinkat(fd_.Get(), entry.name.c_str(), 0) != 0 && errno != ENOENT)
        LogMessage(1, "Unable to remove the full-text entry %s", entry.file.c_str());
      setAside = true;
      return false;
    }
    if (got != size) {
      SetAside(entry, "it is not a whole entry");
      setAside = true;
      return false;
    }
    entry.record.resize(size);
    return true;
  }

  // Removes the entries whose words are saved, by name in this directory. A removal
  // waits on the disk (the directory's and the freed file's blocks), so many are made by
  // a few threads at once; each failure is logged once they are all done.
  void Remove(const std::vector<const QueuedEntry*>& entries) const {
    const size_t threads = entries.size() < kEntriesPerRemover ? 1 : kRemovers;
    std::vector<int> errors(entries.size(), 0);
    const auto removeSlice = [&](size_t slice) {
      for (size_t i = slice; i < entries.size(); i += threads)
        if (unlinkat(fd_.Get(), entries[i]->name.c_str(), 0) != 0 && errno != ENOENT) errors[i] = errno;
    };
    {
      std::vector<std::jthread> removers;
      for (size_t slice = 1; slice < threads; ++slice) removers.emplace_back(removeSlice, slice);
      removeSlice(0);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      if (errors[i] == 0) continue;
      errno = errors[i];
      LogMessage(1, "Unable to remove the full-text entry %s", entries[i]->file.c_str());
    }
  }

 private:
  UniqueFd fd_;
};

enum class Applied { Yes, SetAside, Wait };

// A row entry: the row leaves the index, then its text's words go in.
Applied ApplyRowEntry(FTSPairImage& pair, const QueuedEntry& queued, const IndexerSettings& settings,
                      std::string& text) {
  FTSRowEntry entry;
  if (!DecodeFTSRowEntry(queued.record.data(), entry) || entry.document != queued.document || entry.rowPosition == 0) {
    SetAside(queued, "it is not a row entry of its document");
    return Applied::SetAside;
  }
  // Without a full-text file, an image BLOB that is text is the row's text.
  uint32_t handle = entry.ftsHandle;
  if (handle == 0 && entry.blobHandle != 0 && entry.blobType == BLOBTypeText) handle = entry.blobHandle;
  text.clear();
  if (handle != 0) {
    switch (RetrieveBLOBToMemory(handle, settings.cacheDir, text)) {
      case BLOBRetrieved::Done:
        break;
      case BLOBRetrieved::Missing:
        LogMessage(0, "BLOB %08x of row %u of %s no longer exists: the row leaves the index", handle,
                   entry.rowPosition, entry.document.c_str());
        text.clear();
        break;
      case BLOBRetrieved::BadBytes:
        SetAside(queued, FormatString("BLOB %08x cannot be read (damaged, or encrypted with a key this indexer "
                                      "does not have)", handle).c_str());
        return Applied::SetAside;
      case BLOBRetrieved::Failed:
        return Applied::Wait;
    }
  }
  RemoveRowFromFTSIndex(pair, entry.rowPosition);
  if (text.empty()) return Applied::Yes;
  if (AddTextToFTSIndex(pair, text, entry.rowPosition, settings.noise) < 0) return Applied::Wait;
  return Applied::Yes;
}

// A word entry: the word (upper-cased) added to or removed from the row's entry.
Applied ApplyWordEntry(FTSPairImage& pair, const QueuedEntry& queued) {
  FTSWordEntry entry;
  if (!DecodeFTSWordEntry(queued.record.data(), entry) || entry.document != queued.document ||
      entry.rowPosition == 0 || entry.word.empty()) {
    SetAside(queued, "it is not a word entry of its document");
    return Applied::SetAside;
  }
  std::string word = entry.word;
  UpperCaseString(word);
  if (entry.kind == kFTSDeleteWord) {
    DeleteWordFromFTSIndex(pair, word, entry.rowPosition);
    return Applied::Yes;
  }
  return InsertStringInOpenTTFile(pair, word, entry.rowPosition) < 0 ? Applied::Wait : Applied::Yes;
}

// The row position an entry names; 0 when its record names none.
uint32_t EntryRowPosition(const QueuedEntry& entry) {
  if (entry.row) {
    FTSRowEntry row;
    return DecodeFTSRowEntry(entry.record.data(), row) ? row.rowPosition : 0;
  }
  FTSWordEntry word;
  return DecodeFTSWordEntry(entry.record.data(), word) ? word.rowPosition : 0;
}

// Reads the document's entries and applies those of rows the document still has. The
// entries applied (their words saved) or refused for good are in done; false when the
// others must wait for a later pass.
bool IndexDocument(const IndexerSettings& settings, const QueueDirectory& queue, const std::string& document,
                   std::vector<QueuedEntry*>& mine, const std::atomic<bool>& stop,
                   std::vector<const QueuedEntry*>& done) {
  std::vector<QueuedEntry*> readable;
  std::vector<uint32_t> positions;
  bool wait = false;
  for (QueuedEntry* entry : mine) {
    bool setAside = false;
    if (!queue.ReadRecord(*entry, entry->row ? kFTSRowEntrySize : kFTSWordEntrySize, setAside)) {
      wait = wait || !setAside;
      continue;
    }
    readable.push_back(entry);
    if (const uint32_t position = EntryRowPosition(*entry)) positions.push_back(position);
  }
  if (readable.empty()) return !wait;

  // Every read of the rows and texts below sees one snapshot under one read lock.
  if (BeginRowStoreRead() != 0) return false;
  std::vector<uint32_t> existing;
  const int rows = ListExistingRowIds(document, positions, existing);
  if (rows < 0) {
    EndRowStoreRead();
    return false;
  }
  if (rows == 1) {
    // Entries of a document that is gone: nothing is indexed for them, no file made.
    EndRowStoreRead();
    LogMessage(0, "Dropped %zu full-text entries of %s, which is no longer a document", readable.size(),
               document.c_str());
    done.insert(done.end(), readable.begin(), readable.end());
    return !wait;
  }
  FTSPairImage pair;
  const std::string base = settings.homeDir + document;
  const bool indexExisted = FileExists(base + ".fts") != 0 || FileExists(base + ".chn") != 0;
  if (!LoadFTSPairSettingDamageAside(base, pair)) {
    EndRowStoreRead();
    return false;
  }
  std::vector<const QueuedEntry*> applied;
  size_t dropped = 0, indexed = 0;
  std::string text;
  for (QueuedEntry* entry : readable) {
    if (stop) break;
    const uint32_t position = EntryRowPosition(*entry);
    if (position != 0 && !std::ranges::binary_search(existing, position)) {
      // A row deleted since it was queued leaves the index; a word for it is dropped.
      if (entry->row) RemoveRowFromFTSIndex(pair, position);
      ++dropped;
      applied.push_back(entry);
      continue;
    }
    const Applied result = entry->row ? ApplyRowEntry(pair, *entry, settings, text) : ApplyWordEntry(pair, *entry);
    if (result == Applied::Wait) {
      wait = true;
      break;
    }
    if (result == Applied::Yes) {
      applied.push_back(entry);
      ++indexed;
    }
  }
  EndRowStoreRead();
  // A document without an index gets one only for the words of rows it has.
  if ((indexExisted || indexed > 0) && SaveFTSPair(pair) != 0) return false;
  done.insert(done.end(), applied.begin(), applied.end());
  if (indexed > 0) LogMessage(0, "Indexed %zu full-text entries of %s", indexed, document.c_str());
  if (dropped > 0)
    LogMessage(0, "Dropped %zu full-text entries of %s: their rows are no longer in it", dropped, document.c_str());
  return !wait;
}

}  // namespace

IndexPassResult RunIndexPass(const IndexerSettings& settings, const std::atomic<bool>& stop) {
  DefragFTSFiles(settings.queueDir + kDefragList, settings.homeDir);
  std::vector<QueuedEntry> entries = CompleteEntries(settings.queueDir);
  if (entries.empty()) return IndexPassResult::Done;
  const QueueDirectory queue(settings.queueDir);
  if (!queue.Valid()) return IndexPassResult::Waiting;
  std::vector<std::string> documents;
  for (const QueuedEntry& entry : entries)
    if (std::ranges::find(documents, entry.document) == documents.end()) documents.push_back(entry.document);

  bool waited = false;
  for (const std::string& document : documents) {
    if (stop) return IndexPassResult::Stopped;
    std::vector<QueuedEntry*> mine;
    for (QueuedEntry& entry : entries)
      if (entry.document == document) mine.push_back(&entry);
    if (!IsPlainFileName(document.c_str()) || !IsValidTableName(document.c_str())) {
      for (const QueuedEntry* entry : mine) SetAside(*entry, "its document name is no document name");
      continue;
    }
    std::vector<const QueuedEntry*> done;
    bool complete = false;
    {
      // Its entries wait for a later pass while another writer holds the pair, and while a
      // move of its rows out of their data file has not renumbered the index yet.
      const FTSPairLock lock(settings.homeDir + document);
      if (lock.Held() && FileExists(FTSMoveListPath(settings.homeDir + document)) == 0)
        complete = IndexDocument(settings, queue, document, mine, stop, done);
    }
    // Only now that the words they carry are saved do the entries go, all together.
    queue.Remove(done);
    waited = waited || !complete;
  }
  if (stop) return IndexPassResult::Stopped;
  return waited ? IndexPassResult::Waiting : IndexPassResult::Done;
}
