#include "fulltext/movedrows.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "blobs/blobwhereabouts.h"
#include "docstore/document_list.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "fulltext/depositqueue.h"
#include "fulltext/ftsread.h"
#include "fulltext/ftswrite.h"
#include "rowstore/rows.h"

namespace {

constexpr char kMoveListMagic[8] = {'C', 'V', 'N', 'M', 'V', 'Q', '0', '2'};
constexpr size_t kStampSize = 44;
constexpr size_t kMoveListHeaderSize = sizeof kMoveListMagic + kStampSize;
constexpr size_t kMoveRecordSize = 20;

// A row of the move list (movedrows.h).
struct MovedRow {
  uint32_t offset = 0;
  uint32_t rowId = 0;
  uint32_t fts = 0;
  uint32_t blob = 0;
};

// The move under way (one at a time: the server moves its files one after another): its
// lock, the file's row positions, the rows of the row store under such numbers, and the
// rows stored so far.
std::unique_ptr<FTSPairLock> gMoveLock;
std::vector<uint32_t> gOffsets;
std::vector<MovedRow> gShared;
std::vector<MovedRow> gMovedRows;

void Put64(uint8_t* at, uint64_t value) {
  PutU32LE(at, static_cast<uint32_t>(value));
  PutU32LE(at + 4, static_cast<uint32_t>(value >> 32));
}
uint64_t Get64(const uint8_t* at) { return GetU32LE(at) | uint64_t{GetU32LE(at + 4)} << 32; }

void PutStamp(uint8_t* at, const FileStamp& stamp) {
  PutU32LE(at, stamp.known ? 1 : 0);
  Put64(at + 4, static_cast<uint64_t>(stamp.device));
  Put64(at + 12, static_cast<uint64_t>(stamp.inode));
  Put64(at + 20, static_cast<uint64_t>(stamp.size));
  Put64(at + 28, static_cast<uint64_t>(stamp.mtime.tv_sec));
  Put64(at + 36, static_cast<uint64_t>(stamp.mtime.tv_nsec));
}

FileStamp GetStamp(const uint8_t* at) {
  FileStamp stamp;
  stamp.known = GetU32LE(at) != 0;
  stamp.device = static_cast<dev_t>(Get64(at + 4));
  stamp.inode = static_cast<ino_t>(Get64(at + 12));
  stamp.size = static_cast<off_t>(Get64(at + 20));
  stamp.mtime.tv_sec = static_cast<time_t>(Get64(at + 28));
  stamp.mtime.tv_nsec = static_cast<long>(Get64(at + 36));
  return stamp;
}

MovedRow RecordAt(const uint8_t* at) {
  return MovedRow{GetU32LE(at), GetU32LE(at + 4), GetU32LE(at + 8), GetU32LE(at + 12)};
}

// Removes the move list: true when it is gone (or was never there).
bool DropMoveList(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  LogMessage(1, "CompressTables:Unable to remove the move list %s", path.c_str());
  return false;
}

// Renumbers the index from the list's rows unless the chain file was replaced since the
// list was written (by this very renumbering, before a kill): 0, or -1 (logged).
int RenumberIndex(const std::string& base, const FileStamp& written, const std::vector<MovedRow>& rows) {
  if (!written.known || !SameFileStamp(written, FileStampOf(base + ".chn"))) return 0;
  std::vector<MovedRow> fileRows;
  for (const MovedRow& row : rows)
    if (row.offset != 0) fileRows.push_back(row);
  std::ranges::sort(fileRows, {}, &MovedRow::offset);
  std::vector<uint32_t> from, to;
  for (const MovedRow& row : fileRows) {
    from.push_back(row.offset);
    to.push_back(row.rowId);
  }
  FTSPairImage pair;
  if (!LoadFTSPairSettingDamageAside(base, pair)) return -1;
  RenumberRowsInFTSIndex(pair, from, to);
  if (SaveFTSPair(pair) != 0) {
    LogMessage(0, "CompressTables:The full-text index %s could not be renumbered", base.c_str());
    return -1;
  }
  return 0;
}

// Whether the listed row is queued: a row of the row store queued again from its text;
// a moved row that no chain holds, when it has a text the indexer reads (the older BLOB
// store's it does not: such a row keeps what the index held of it).
bool ToQueue(const MovedRow& row, bool indexed) {
  const uint32_t text = row.fts != 0 ? row.fts : row.blob;
  if (text == 0) return false;
  if (row.offset == 0) return true;
  return row.rowId != 0 && !indexed && !IsBLOBInDirectoryTree(text);
}

// Queues one row of the move list (its record at `at` in the list): 0, or -1 (logged).
// The entry id is drawn first and written into the record, so a run killed while it
// queued the row left either no entry, a locked one (removed and written again) or a
// whole one (kept): the row is queued once.
int QueueListedRow(const DocumentDefinition& definition, int fd, uint8_t* record, uint64_t at) {
  const std::string queue = FTSQueueDirectory();
  uint32_t id = GetU32LE(record + 16);
  if (id != 0) {
    const std::string entry = queue + FTSRowEntryName(definition.name, id);
    const std::string lock = queue + FTSEntryLockName(id);
    if (FileExists(lock) != 0) {
      unlink(entry.c_str());
      unlink(lock.c_str());
    } else if (FileExists(entry) != 0) {
      return 0;
    }
  } else {
    id = GetNextFTSEntryID(queue);
    PutU32LE(record + 16, id);
    if (id == 0 || !WriteAllToFdAt(fd, record + 16, 4, at + 16)) return -1;
  }
  const MovedRow row = RecordAt(record);
  return WriteFTSRowEntry(definition, id, row.rowId, row.fts, row.blob) == 0 ? 0 : -1;
}

// Settles the move list of a committed move: the index renumbered, then the rows to
// queue queued, the last first, the list shortened after each, and the list removed. 0,
// or -1 (logged) with what is left in the list.
int ApplyMoveList(const DocumentDefinition& definition, const std::string& path) {
  const std::string base = FullTextIndexBase(definition);
  UniqueFd fd = OpenRegularFile(path, O_RDWR);
  std::vector<uint8_t> bytes;
  if (!fd.Valid() || !ReadAllFromFd(fd.Get(), bytes) || bytes.size() < kMoveListHeaderSize ||
      std::memcmp(bytes.data(), kMoveListMagic, sizeof kMoveListMagic) != 0) {
    LogMessage(1, "CompressTables:Unable to read the move list %s", path.c_str());
    return -1;
  }
  size_t count = (bytes.size() - kMoveListHeaderSize) / kMoveRecordSize;
  std::vector<MovedRow> rows;
  for (size_t i = 0; i < count; ++i) rows.push_back(RecordAt(bytes.data() + kMoveListHeaderSize + i * kMoveRecordSize));
  if (RenumberIndex(base, GetStamp(bytes.data() + sizeof kMoveListMagic), rows) != 0) return -1;
  // The moved rows that a chain holds now: the ones the index knew.
  std::vector<uint32_t> moved;
  for (const MovedRow& row : rows)
    if (row.offset != 0 && row.rowId != 0) moved.push_back(row.rowId);
  std::ranges::sort(moved);
  std::vector<bool> referenced;
  SetFTSFileNames(base.c_str());
  if (MarkReferencedRows(moved, referenced) != 0) return -1;
  LogMessage(0, "CompressTables:Queueing the rows of %s that the full-text index does not hold", definition.name);
  while (count > 0) {
    const uint64_t at = kMoveListHeaderSize + (count - 1) * kMoveRecordSize;
    const MovedRow& row = rows[count - 1];
    const auto known = std::ranges::lower_bound(moved, row.rowId);
    const bool indexed = known != moved.end() && *known == row.rowId && referenced[static_cast<size_t>(known - moved.begin())];
    if (ToQueue(row, indexed) && QueueListedRow(definition, fd.Get(), bytes.data() + at, at) != 0) {
      LogMessage(0, "CompressTables:Row %u of %s could not be queued for full-text indexing; %zu rows stay in %s",
                 row.rowId, definition.name, count, path.c_str());
      return -1;
    }
    --count;
    if (ftruncate(fd.Get(), static_cast<off_t>(at)) != 0) {
      LogMessage(1, "CompressTables:Unable to shorten the move list %s", path.c_str());
      return -1;
    }
  }
  fd.Reset();
  return DropMoveList(path) ? 0 : -1;
}

}  // namespace

std::string FTSMoveListPath(const std::string& base) { return base + ".mvq"; }

int BeginFTSDataFileMove(const DocumentDefinition& definition, std::span<const uint32_t> offsets) {
  const std::string base = FullTextIndexBase(definition);
  auto lock = std::make_unique<FTSPairLock>(base);
  if (!lock->Held()) {
    LogMessage(0, "CompressTables:The full-text index of %s is locked; its rows stay in their file", definition.name);
    return -1;
  }
  gShared.clear();
  if (FileExists(base + ".fts") != 0 || FileExists(base + ".chn") != 0) {
    // Rows of the row store whose identifiers are offsets too: whose words a chain holds
    // under such a number cannot be told.
    std::vector<uint32_t> shared;
    if (ListExistingRowIds(definition.name, offsets, shared) < 0) return -1;
    std::vector<uint8_t> row(static_cast<size_t>(definition.rowSize));
    for (uint32_t rowId : shared) {
      if (RowStoreReadRow(&definition, rowId, row.data()) != 1) {
        LogMessage(0, "CompressTables:Row %u of %s could not be read to be indexed again", rowId, definition.name);
        continue;
      }
      gShared.push_back(MovedRow{0, rowId, GetRowFTSHandle(definition, row.data()), GetRowBLOBHandle(definition, row.data())});
    }
  }
  gOffsets.assign(offsets.begin(), offsets.end());
  gMovedRows.clear();
  gMoveLock = std::move(lock);
  return 0;
}

void NoteMovedFTSRow(const DocumentDefinition& definition, uint32_t offset, const uint8_t* row, uint32_t rowId) {
  gMovedRows.push_back(MovedRow{offset, rowId, GetRowFTSHandle(definition, row), GetRowBLOBHandle(definition, row)});
}

int KeepFTSMoveList(const DocumentDefinition& definition) {
  // The moved rows, the file's other rows (their offsets leave the index), and the rows
  // of the row store to index again.
  std::vector<MovedRow> rows = gMovedRows;
  std::vector<uint32_t> movedOffsets;
  for (const MovedRow& row : gMovedRows) movedOffsets.push_back(row.offset);
  std::ranges::sort(movedOffsets);
  for (uint32_t offset : gOffsets)
    if (!std::ranges::binary_search(movedOffsets, offset)) rows.push_back(MovedRow{offset, 0, 0, 0});
  rows.insert(rows.end(), gShared.begin(), gShared.end());

  const std::string base = FullTextIndexBase(definition);
  std::vector<uint8_t> bytes(kMoveListHeaderSize + rows.size() * kMoveRecordSize, 0);
  std::memcpy(bytes.data(), kMoveListMagic, sizeof kMoveListMagic);
  PutStamp(bytes.data() + sizeof kMoveListMagic, FileStampOf(base + ".chn"));
  uint8_t* at = bytes.data() + kMoveListHeaderSize;
  for (const MovedRow& row : rows) {
    PutU32LE(at, row.offset);
    PutU32LE(at + 4, row.rowId);
    PutU32LE(at + 8, row.fts);
    PutU32LE(at + 12, row.blob);
    at += kMoveRecordSize;  // the queue entry's id stays 0 until the row is queued
  }
  const std::string path = FTSMoveListPath(base);
  ReplacementFile file(path);
  if (!file.Create() || !file.Write(bytes.data(), bytes.size()) || !file.Close() || !file.Commit()) {
    LogMessage(1, "CompressTables:Unable to write the move list %s; the rows of %s stay in their file", path.c_str(),
               definition.name);
    return -1;
  }
  return 0;
}

int EndFTSDataFileMove(const DocumentDefinition& definition, bool committed) {
  const std::string path = FTSMoveListPath(FullTextIndexBase(definition));
  int result = 0;
  if (committed) result = ApplyMoveList(definition, path);
  else if (!DropMoveList(path)) result = -1;
  gOffsets.clear();
  gShared.clear();
  gMovedRows.clear();
  gMoveLock.reset();
  return result;
}

int SettleFTSMoveList(const DocumentDefinition& definition, bool committed) {
  const std::string base = FullTextIndexBase(definition);
  const std::string path = FTSMoveListPath(base);
  if (FileExists(path) == 0) return 0;
  const FTSPairLock lock(base);
  if (!lock.Held()) {
    LogMessage(0, "CompressTables:The full-text index of %s is locked; its move list %s stays", definition.name,
               path.c_str());
    return -1;
  }
  if (!committed) {
    LogMessage(0, "CompressTables:The move of %s's rows was undone; its move list %s goes", definition.name,
               path.c_str());
    return DropMoveList(path) ? 0 : -1;
  }
  LogMessage(0, "CompressTables:The move of %s's rows is settled from %s", definition.name, path.c_str());
  return ApplyMoveList(definition, path);
}
