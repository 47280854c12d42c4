#include "fulltext/movedrows.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "docstore/document_list.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "fulltext/depositqueue.h"
#include "fulltext/ftswrite.h"
#include "rowstore/rows.h"

namespace {

constexpr char kMoveListMagic[8] = {'C', 'V', 'N', 'M', 'V', 'Q', '0', '1'};
constexpr size_t kMoveRecordSize = 20;

struct MovedRow {
  uint32_t offset = 0;
  uint32_t rowId = 0;
  uint32_t fts = 0;
  uint32_t blob = 0;
};

// The move under way (one at a time: the server moves its files one after another): its
// lock and the rows stored so far.
std::unique_ptr<FTSPairLock> gMoveLock;
std::vector<MovedRow> gMovedRows;

// Queues again the rows the document has under identifiers that are also offsets.
void QueueRowsAgain(const DocumentDefinition& definition, const std::vector<uint32_t>& rowIds) {
  std::vector<uint8_t> row(static_cast<size_t>(definition.rowSize));
  for (uint32_t rowId : rowIds)
    if (OracleReadRow(&definition, rowId, row.data()) != 1 ||
        FullTextIndexChangedRow(&definition, nullptr, row.data(), rowId) < 0)
      LogMessage(0, "CompressTables:Row %u of %s could not be queued to be indexed again", rowId, definition.name);
}

// Removes the move list: true when it is gone (or was never there).
bool DropMoveList(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  LogMessage(1, "CompressTables:Unable to remove the move list %s", path.c_str());
  return false;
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
  return WriteFTSRowEntry(definition, id, GetU32LE(record + 4), GetU32LE(record + 8), GetU32LE(record + 12)) == 0
             ? 0
             : -1;
}

// Queues the rows of the move list, the last first, shortening the list after each, then
// removes it. 0, or -1 (logged) with the rows not yet queued left in the list.
int QueueMoveList(const DocumentDefinition& definition, const std::string& path) {
  UniqueFd fd = OpenRegularFile(path, O_RDWR);
  std::vector<uint8_t> bytes;
  if (!fd.Valid() || !ReadAllFromFd(fd.Get(), bytes) || bytes.size() < sizeof kMoveListMagic ||
      std::memcmp(bytes.data(), kMoveListMagic, sizeof kMoveListMagic) != 0) {
    LogMessage(1, "CompressTables:Unable to read the move list %s", path.c_str());
    return -1;
  }
  size_t count = (bytes.size() - sizeof kMoveListMagic) / kMoveRecordSize;
  LogMessage(0, "CompressTables:Queueing %zu moved rows of %s for full-text indexing", count, definition.name);
  while (count > 0) {
    const uint64_t at = sizeof kMoveListMagic + (count - 1) * kMoveRecordSize;
    if (QueueListedRow(definition, fd.Get(), bytes.data() + at, at) != 0) {
      LogMessage(0, "CompressTables:Row %u of %s could not be queued for full-text indexing; %zu rows stay in %s",
                 GetU32LE(bytes.data() + at + 4), definition.name, count, path.c_str());
      return -1;
    }
    --count;
    if (ftruncate(fd.Get(), static_cast<off_t>(sizeof kMoveListMagic + count * kMoveRecordSize)) != 0) {
      LogMessage(1, "CompressTables:Unable to shorten the move list %s", path.c_str());
      return -1;
    }
  }
  fd.Reset();
  return DropMoveList(path) ? 0 : -1;
}

}  // namespace

std::string FTSMoveListPath(const DocumentDefinition& definition) { return FullTextIndexBase(definition) + ".mvq"; }

int BeginFTSDataFileMove(const DocumentDefinition& definition, std::span<const uint32_t> offsets) {
  const std::string base = FullTextIndexBase(definition);
  auto lock = std::make_unique<FTSPairLock>(base);
  if (!lock->Held()) {
    LogMessage(0, "CompressTables:The full-text index of %s is locked; its rows stay in their file", definition.name);
    return -1;
  }
  if (FileExists(base + ".fts") != 0 || FileExists(base + ".chn") != 0) {
    // Rows of the row store whose identifiers are offsets too: whose words a chain holds
    // under such a number cannot be told.
    std::vector<uint32_t> shared;
    if (ListExistingRowIds(definition.name, offsets, shared) < 0) return -1;
    FTSPairImage pair;
    if (!LoadFTSPairSettingDamageAside(base, pair)) return -1;
    RemoveRowsFromFTSIndex(pair, offsets);
    if (SaveFTSPair(pair) != 0) {
      LogMessage(0, "CompressTables:The full-text index of %s could not be written; its rows stay in their file",
                 definition.name);
      return -1;
    }
    QueueRowsAgain(definition, shared);
  }
  gMoveLock = std::move(lock);
  gMovedRows.clear();
  return 0;
}

void NoteMovedFTSRow(const DocumentDefinition& definition, uint32_t offset, const uint8_t* row, uint32_t rowId) {
  const MovedRow moved{offset, rowId, GetRowFTSHandle(definition, row), GetRowBLOBHandle(definition, row)};
  if (moved.fts != 0 || moved.blob != 0) gMovedRows.push_back(moved);
}

int KeepFTSMoveList(const DocumentDefinition& definition) {
  std::vector<uint8_t> bytes(kMoveListMagic, kMoveListMagic + sizeof kMoveListMagic);
  bytes.resize(sizeof kMoveListMagic + gMovedRows.size() * kMoveRecordSize);
  uint8_t* at = bytes.data() + sizeof kMoveListMagic;
  for (const MovedRow& moved : gMovedRows) {
    PutU32LE(at, moved.offset);
    PutU32LE(at + 4, moved.rowId);
    PutU32LE(at + 8, moved.fts);
    PutU32LE(at + 12, moved.blob);
    PutU32LE(at + 16, 0);  // the queue entry's id, drawn when the row is queued
    at += kMoveRecordSize;
  }
  const std::string path = FTSMoveListPath(definition);
  ReplacementFile file(path);
  if (!file.Create() || !file.Write(bytes.data(), bytes.size()) || !file.Close() || !file.Commit()) {
    LogMessage(1, "CompressTables:Unable to write the move list %s; the rows of %s stay in their file", path.c_str(),
               definition.name);
    return -1;
  }
  return 0;
}

int EndFTSDataFileMove(const DocumentDefinition& definition, bool committed) {
  const std::string path = FTSMoveListPath(definition);
  int result = 0;
  if (committed) result = QueueMoveList(definition, path);
  else if (!DropMoveList(path)) result = -1;
  gMovedRows.clear();
  gMoveLock.reset();
  return result;
}

int SettleFTSMoveList(const DocumentDefinition& definition, bool committed) {
  const std::string path = FTSMoveListPath(definition);
  if (FileExists(path) == 0) return 0;
  const FTSPairLock lock(FullTextIndexBase(definition));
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
  LogMessage(0, "CompressTables:The moved rows of %s are queued from %s", definition.name, path.c_str());
  return QueueMoveList(definition, path);
}
