#include "indexpass.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "blobs/blobstore.h"
#include "foundation/fileholder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "foundation/tempfile.h"
#include "fulltext/depositqueue.h"
#include "fulltext/ftsrecords.h"
#include "fulltext/ftswrite.h"
#include "rowstore/blobtable.h"

namespace {

constexpr const char* kDefragList = "defrag";

struct QueuedEntry {
  uint32_t id = 0;
  std::string document;
  bool row = false;  // a row entry (.dep); else a word entry (.adw)
  std::string file;  // its path
};

// "<document>.<id>.dep" or "<document>.<id>.adw"; false for any other name.
bool ParseEntryName(const std::string& name, QueuedEntry& entry) {
  const bool row = name.ends_with(".dep");
  if (!row && !name.ends_with(".adw")) return false;
  const std::string stem = name.substr(0, name.size() - 4);
  const size_t dot = stem.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == stem.size() || stem.size() - dot - 1 > 10) return false;
  uint64_t id = 0;
  for (size_t i = dot + 1; i < stem.size(); ++i) {
    if (stem[i] < '0' || stem[i] > '9') return false;
    id = id * 10 + static_cast<uint64_t>(stem[i] - '0');
  }
  if (id == 0 || id > UINT32_MAX) return false;
  entry.id = static_cast<uint32_t>(id);
  entry.document = stem.substr(0, dot);
  entry.row = row;
  return true;
}

// Whether the entry is complete: its lock file is gone, or was left by a process of this
// host that has ended (then the lock is removed, and a half-written entry is refused
// when it is read).
bool EntryComplete(const std::string& queueDir, uint32_t id) {
  const std::string lock = queueDir + FTSEntryLockName(id);
  if (FileExists(lock) == 0) return true;
  const std::optional<std::vector<uint8_t>> text = ReadFileToBuffer(lock);
  FileHolder holder;
  if (!text || !ParseFileHolder(std::string(text->begin(), text->end()), holder) || !FileHolderIsGone(holder))
    return false;
  LogMessage(0, "Broke the entry lock file %s left by process %d, which has ended", lock.c_str(),
             static_cast<int>(holder.pid));
  unlink(lock.c_str());
  return true;
}

// The complete entries of the queue, in id order.
std::vector<QueuedEntry> CompleteEntries(const std::string& queueDir) {
  std::vector<QueuedEntry> entries;
  DIR* directory = opendir(queueDir.c_str());
  if (directory == nullptr) {
    LogMessage(1, "Unable to read the full-text queue %s", queueDir.c_str());
    return entries;
  }
  while (const dirent* item = readdir(directory)) {
    QueuedEntry entry;
    if (!ParseEntryName(item->d_name, entry)) continue;
    entry.file = queueDir + item->d_name;
    entries.push_back(std::move(entry));
  }
  closedir(directory);
  std::erase_if(entries, [&](const QueuedEntry& entry) { return !EntryComplete(queueDir, entry.id); });
  std::ranges::sort(entries, {}, &QueuedEntry::id);
  return entries;
}

// Moves an entry that can never be applied out of the queue, keeping it for a look.
void SetAside(const QueuedEntry& entry, const char* why) {
  const std::string aside = entry.file + ".bad";
  LogMessage(0, "Set the full-text entry %s aside as %s: %s", entry.file.c_str(), aside.c_str(), why);
  if (rename(entry.file.c_str(), aside.c_str()) != 0) LogMessage(1, "Unable to rename %s", entry.file.c_str());
}

// The entry file's one record; nullopt (set aside) when it is not one.
std::optional<std::vector<uint8_t>> ReadRecord(const QueuedEntry& entry, size_t size) {
  std::optional<std::vector<uint8_t>> bytes = ReadFileToBuffer(entry.file);
  if (!bytes) return std::nullopt;
  if (bytes->size() != size) {
    SetAside(entry, "it is not a whole entry");
    return std::nullopt;
  }
  return bytes;
}

enum class TextRead { Read, Missing, Unreadable, StoreFailed };

// The text of a BLOB, through the BLOB store.
TextRead ReadBLOBText(uint32_t handle, std::string& text) {
  std::string path;
  const int retrieved = RetrieveBLOBToTempFile(handle, BLOBCacheDirectory(), &path);
  if (retrieved == 0) {
    ScopedTempFile file(path);
    std::optional<std::vector<uint8_t>> bytes = ReadFileToBuffer(path);
    if (!bytes) return TextRead::StoreFailed;
    text.assign(bytes->begin(), bytes->end());
    return TextRead::Read;
  }
  if (retrieved == kNoTempFile) return TextRead::StoreFailed;
  const int exists = BLOBRowExists(handle);
  return exists < 0 ? TextRead::StoreFailed : exists == 0 ? TextRead::Missing : TextRead::Unreadable;
}

enum class Applied { Yes, SetAside, Wait };

// A row entry: the row leaves the index, then its text's words go in.
Applied ApplyRowEntry(FTSPairImage& pair, const QueuedEntry& queued, const NoiseWords& noise) {
  const std::optional<std::vector<uint8_t>> bytes = ReadRecord(queued, kFTSRowEntrySize);
  if (!bytes) return Applied::SetAside;
  FTSRowEntry entry;
  if (!DecodeFTSRowEntry(bytes->data(), entry) || entry.document != queued.document || entry.rowPosition == 0) {
    SetAside(queued, "it is not a row entry of its document");
    return Applied::SetAside;
  }
  // Without a full-text file, an image BLOB that is text is the row's text.
  uint32_t handle = entry.ftsHandle;
  if (handle == 0 && entry.blobHandle != 0 && entry.blobType == BLOBTypeText) handle = entry.blobHandle;
  std::string text;
  if (handle != 0) {
    switch (ReadBLOBText(handle, text)) {
      case TextRead::Read:
        break;
      case TextRead::Missing:
        LogMessage(0, "BLOB %08x of row %u of %s no longer exists: the row leaves the index", handle,
                   entry.rowPosition, entry.document.c_str());
        break;
      case TextRead::Unreadable:
        SetAside(queued, FormatString("BLOB %08x cannot be read (damaged, or encrypted with a key this indexer "
                                      "does not have)", handle).c_str());
        return Applied::SetAside;
      case TextRead::StoreFailed:
        return Applied::Wait;
    }
  }
  RemoveRowFromFTSIndex(pair, entry.rowPosition);
  if (text.empty()) return Applied::Yes;
  if (AddTextToFTSIndex(pair, text, entry.rowPosition, noise) < 0) return Applied::Wait;
  return Applied::Yes;
}

// A word entry: the word (upper-cased) added to or removed from the row's entry.
Applied ApplyWordEntry(FTSPairImage& pair, const QueuedEntry& queued) {
  const std::optional<std::vector<uint8_t>> bytes = ReadRecord(queued, kFTSWordEntrySize);
  if (!bytes) return Applied::SetAside;
  FTSWordEntry entry;
  if (!DecodeFTSWordEntry(bytes->data(), entry) || entry.document != queued.document || entry.rowPosition == 0 ||
      entry.word.empty()) {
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

// The pair of a document ready for writing; a damaged pair is set aside and a new one
// begun. False when it cannot be read (the document's entries wait).
bool LoadPair(const std::string& base, FTSPairImage& pair) {
  const int loaded = LoadFTSPairForWriting(base, pair);
  if (loaded != -2) return loaded == 0;
  for (const char* extension : {".fts", ".chn"}) {
    const std::string path = base + extension;
    if (FileExists(path) != 0 && rename(path.c_str(), (path + ".damaged").c_str()) != 0) {
      LogMessage(1, "Unable to set the damaged %s aside", path.c_str());
      return false;
    }
  }
  LogMessage(0, "The full-text index %s was damaged and is set aside (.damaged); it begins anew. "
                "FixUnindexedFTSEntries queues the document's rows again", base.c_str());
  return LoadFTSPairForWriting(base, pair) == 0;
}

}  // namespace

IndexPassResult RunIndexPass(const IndexerSettings& settings, const std::atomic<bool>& stop) {
  DefragFTSFiles(settings.queueDir + kDefragList, settings.homeDir);
  const std::vector<QueuedEntry> entries = CompleteEntries(settings.queueDir);
  std::vector<std::string> documents;
  for (const QueuedEntry& entry : entries)
    if (std::ranges::find(documents, entry.document) == documents.end()) documents.push_back(entry.document);

  for (const std::string& document : documents) {
    if (stop) return IndexPassResult::Stopped;
    std::vector<const QueuedEntry*> mine;
    for (const QueuedEntry& entry : entries)
      if (entry.document == document) mine.push_back(&entry);
    if (!IsPlainFileName(document.c_str()) || !IsValidTableName(document.c_str())) {
      for (const QueuedEntry* entry : mine) SetAside(*entry, "its document name is no document name");
      continue;
    }
    FTSPairImage pair;
    if (!LoadPair(settings.homeDir + document, pair)) continue;
    std::vector<const QueuedEntry*> done;
    bool wait = false;
    for (const QueuedEntry* entry : mine) {
      if (stop) break;
      const Applied applied = entry->row ? ApplyRowEntry(pair, *entry, settings.noise) : ApplyWordEntry(pair, *entry);
      if (applied == Applied::Wait) {
        wait = true;
        break;
      }
      if (applied == Applied::Yes) done.push_back(entry);
    }
    if (SaveFTSPair(pair) != 0) continue;
    for (const QueuedEntry* entry : done)
      if (unlink(entry->file.c_str()) != 0) LogMessage(1, "Unable to remove the full-text entry %s", entry->file.c_str());
    if (!done.empty()) LogMessage(0, "Indexed %zu full-text entries of %s", done.size(), document.c_str());
    if (wait) return IndexPassResult::Waiting;
  }
  return stop ? IndexPassResult::Stopped : IndexPassResult::Done;
}
