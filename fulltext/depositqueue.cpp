#include "fulltext/depositqueue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "blobs/blobstore.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/lockfile.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "foundation/strings.h"
#include "fulltext/ftsread.h"
#include "fulltext/movedrows.h"
#include "rowstore/rows.h"

namespace {

constexpr const char* kCounterFile = "deposit.val";
constexpr const char* kCounterLock = "deposit.lck";
constexpr const char* kDefragList = "defrag";
constexpr const char* kDefragLock = "defrag.lck";

uint32_t FieldValue(const DocumentDefinition& definition, const char* name, const uint8_t* row) {
  const int field = GetFieldIndex(&definition, name);
  return field < 0 ? 0 : static_cast<uint32_t>(GetFieldAsInt(&definition, field, row));
}

void RemoveLock(const std::string& lock) {
  if (unlink(lock.c_str()) != 0) LogMessage(1, "Unable to remove lock file %s", lock.c_str());
}

// An id written as decimal digits alone (ten at most); 0 for anything else, or for a value
// past 32 bits.
uint32_t ParseEntryId(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return 0;
  uint64_t id = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  return id > UINT32_MAX ? 0 : static_cast<uint32_t>(id);
}

// The highest id of the entries and entry locks in the queue directory; 0 for none.
uint32_t HighestQueuedId(const std::string& queueDirectory) {
  uint32_t highest = 0;
  std::error_code error;
  for (const auto& file : std::filesystem::directory_iterator(queueDirectory, error)) {
    const std::string name = file.path().filename();
    FTSEntryName entry;
    const uint32_t id = ParseFTSEntryName(name, entry) ? entry.id : ParseFTSEntryLockName(name);
    highest = std::max(highest, id);
  }
  return highest;
}

// Writes the counter whole under its name: a kill at any moment leaves the old value or
// the new one, never a file too short to read.
bool WriteCounter(const std::string& path, uint32_t id) {
  uint8_t bytes[4];
  PutU32LE(bytes, id);
  return ReplaceFileContents(path, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Reads, increments and writes the counter; the new id, or 0 (logged).
uint32_t StepCounter(const std::string& queueDirectory) {
  const std::string path = JoinPath(queueDirectory, kCounterFile);
  if (FileExists(path) == 0) {
    if (!WriteCounter(path, 1)) {
      LogMessage(1, "Unable to create deposit.val (%s)", path.c_str());
      return 0;
    }
    return 1;
  }
  UniqueFd fd = OpenRegularFile(path, O_RDWR);
  struct stat status {};
  uint8_t bytes[4];
  if (fd.Valid() && fstat(fd.Get(), &status) == 0 && status.st_size < static_cast<off_t>(sizeof bytes)) {
    // Left by a server killed while it made the counter, before the counter was written
    // whole: no id past the queued entries was handed out.
    const uint32_t id = HighestQueuedId(queueDirectory) + 1;
    LogMessage(0, "deposit.val (%s) was cut short; entry ids go on from %u", path.c_str(), id);
    if (id == 0 || !WriteCounter(path, id)) {
      LogMessage(1, "Unable to update deposit.val (%s)", path.c_str());
      return 0;
    }
    return id;
  }
  if (!fd.Valid() || pread(fd.Get(), bytes, sizeof bytes, 0) != sizeof bytes) {
    LogMessage(1, "Unable to read deposit.val (%s)", path.c_str());
    return 0;
  }
  // Four bytes rewritten in place: one write the kernel completes or never starts.
  const uint32_t id = GetU32LE(bytes) + 1;
  PutU32LE(bytes, id);
  if (id == 0 || pwrite(fd.Get(), bytes, sizeof bytes, 0) != sizeof bytes) {
    LogMessage(1, "Unable to update deposit.val (%s)", path.c_str());
    return 0;
  }
  return id;
}

// Writes one entry under its lock: 0, -2 (no lock) or -3 (not written; nothing left
// behind). Each failure text goes to message and the log.
int WriteEntry(const std::string& directory, uint32_t id, const std::string& name, const uint8_t* record, size_t size,
               std::string& message) {
  auto fail = [&](int code, const std::string& text) {
    message = text;
    LogMessage(1, "%s", text.c_str());
    return code;
  };
  const std::string lock = directory + FTSEntryLockName(id);
  if (CreateLockFile(lock) != 0) return fail(-2, FormatString("Unable to create entry lock file (%s)", lock.c_str()));
  const std::string path = directory + name;
  UniqueFd fd = OpenRegularFile(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!fd.Valid()) {
    const int code = fail(-3, FormatString("Unable to create entry file (%s)", path.c_str()));
    RemoveLock(lock);
    return code;
  }
  if (!WriteAllToFd(fd.Get(), record, size)) {
    const int code = fail(-3, FormatString("Unable to create entry in file %s", path.c_str()));
    fd.Reset();
    if (unlink(path.c_str()) != 0) LogMessage(1, "Unable to remove entry file %s", path.c_str());
    RemoveLock(lock);
    return code;
  }
  fd.Reset();
  if (unlink(lock.c_str()) != 0) return fail(-3, FormatString("Unable to remove lock file %s", lock.c_str()));
  return 0;
}

// Queues each listed row that has a value: 0, or -2 when one could not be queued.
int QueueRows(const DocumentDefinition& definition, const std::vector<UnindexedFTSRow>& rows, const char* operation) {
  int failed = 0;
  for (const UnindexedFTSRow& row : rows)
    if ((row.fts != 0 || row.blob != 0) && QueueFTSRowEntry(definition, row.rowPosition, row.fts, row.blob) < 0) ++failed;
  if (failed == 0) return 0;
  LogMessage(0, "%s:%d rows of %s could not be queued for full-text indexing", operation, failed, definition.name);
  return -2;
}

bool HasFTSField(const DocumentDefinition& definition) { return TableHasFTSField(&definition); }

int QueueAddedRow(const DocumentDefinition& definition, const uint8_t* row, uint32_t rowId) {
  return FullTextIndex(&definition, row, rowId);
}

int QueueChangedRow(const DocumentDefinition& definition, const uint8_t* storedRow, const uint8_t* row,
                    uint32_t rowId) {
  return FullTextIndexChangedRow(&definition, storedRow, row, rowId);
}

int32_t SearchWords(const DocumentDefinition& definition, std::vector<std::string>& words,
                    std::vector<uint32_t>& rowIds) {
  SetFTSFileNames(FullTextIndexBase(definition).c_str());
  FTSSearchHits hits = SearchFTSFiles(words);
  rowIds = std::move(hits.rows);
  return hits.count;
}

}  // namespace

uint32_t GetRowFTSHandle(const DocumentDefinition& definition, const uint8_t* row) {
  return FieldValue(definition, "FTS", row);
}

uint32_t GetRowBLOBHandle(const DocumentDefinition& definition, const uint8_t* row) {
  return FieldValue(definition, "BLOB", row);
}

std::string FullTextIndexBase(const DocumentDefinition& definition) { return GetArchiveHomeDir() + definition.name; }

std::string FTSQueueDirectory() { return GetServerSettings().fullTextDepositDir; }

std::string FTSRowEntryName(const std::string& document, uint32_t id) {
  return document + "." + std::to_string(id) + ".dep";
}

std::string FTSWordEntryName(const std::string& document, uint32_t id) {
  return document + "." + std::to_string(id) + ".adw";
}

std::string FTSEntryLockName(uint32_t id) { return std::to_string(id) + ".lck"; }

bool ParseFTSEntryName(const std::string& name, FTSEntryName& entry) {
  const bool row = name.ends_with(".dep");
  if (!row && !name.ends_with(".adw")) return false;
  const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
  const size_t dot = stem.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const uint32_t id = ParseEntryId(stem.substr(dot + 1));
  if (id == 0) return false;
  entry.id = id;
  entry.document = stem.substr(0, dot);
  entry.row = row;
  return true;
}

uint32_t ParseFTSEntryLockName(const std::string& name) {
  return name.ends_with(".lck") ? ParseEntryId(std::string_view(name).substr(0, name.size() - 4)) : 0;
}

uint32_t GetNextFTSEntryID(const std::string& queueDirectory) {
  const std::string lock = JoinPath(queueDirectory, kCounterLock);
  if (CreateLockFile(lock) != 0) {
    LogMessage(1, "Unable to get lock file %s for entry", lock.c_str());
    return 0;
  }
  const uint32_t id = StepCounter(queueDirectory);
  RemoveLock(lock);
  return id;
}

int QueueFTSRowEntry(const DocumentDefinition& definition, uint32_t rowPosition, uint32_t fts, uint32_t blob) {
  const uint32_t id = GetNextFTSEntryID(FTSQueueDirectory());
  if (id == 0) return -1;
  return WriteFTSRowEntry(definition, id, rowPosition, fts, blob);
}

int WriteFTSRowEntry(const DocumentDefinition& definition, uint32_t id, uint32_t rowPosition, uint32_t fts,
                     uint32_t blob) {
  FTSRowEntry entry;
  entry.rowPosition = rowPosition;
  entry.ftsHandle = fts;
  entry.blobHandle = blob;
  entry.blobType = blob != 0 ? GetBLOBType(blob) : 0;
  entry.document = definition.name;
  const std::string directory = FTSQueueDirectory();
  uint8_t record[kFTSRowEntrySize];
  EncodeFTSRowEntry(entry, record);
  std::string message;
  return WriteEntry(directory, id, FTSRowEntryName(definition.name, id), record, sizeof record, message);
}

int FullTextIndex(const DocumentDefinition* definition, const uint8_t* row, uint32_t rowPosition) {
  if (definition == nullptr || row == nullptr || rowPosition == 0) return 0;
  const uint32_t fts = GetRowFTSHandle(*definition, row);
  const uint32_t blob = GetRowBLOBHandle(*definition, row);
  if (fts == 0 && blob == 0) {
    LogMessage(0, "FullTextIndex:Unable no FTS or BLOB in row data, unable to index this");
    return -1;
  }
  return QueueFTSRowEntry(*definition, rowPosition, fts, blob);
}

int FullTextIndexChangedRow(const DocumentDefinition* definition, const uint8_t* storedRow, const uint8_t* row,
                            uint32_t rowPosition) {
  if (definition == nullptr || row == nullptr || rowPosition == 0) return 0;
  const uint32_t fts = GetRowFTSHandle(*definition, row);
  const uint32_t blob = GetRowBLOBHandle(*definition, row);
  // Words an administrator added or removed stay while the text stays.
  if (storedRow != nullptr && GetRowFTSHandle(*definition, storedRow) == fts &&
      GetRowBLOBHandle(*definition, storedRow) == blob)
    return 0;
  return QueueFTSRowEntry(*definition, rowPosition, fts, blob);
}

int QueueFTSWordEntry(int32_t kind, std::string_view word, const char* documentName, uint32_t rowPosition,
                      std::string& message) {
  auto refuse = [&](const char* text) {
    message = text;
    LogMessage(0, "%s", text);
    return -1;
  };
  if (documentName == nullptr || rowPosition == 0) return refuse("No document or row position given for the word");
  if (word.empty()) return refuse("No word given");
  if (word.find('\0') != std::string_view::npos) return refuse("The word holds a NUL character");
  if (word.size() > kMaxFTSWordLength) return refuse("Maximum word size of 127 characters has been exceeded");
  const std::string directory = FTSQueueDirectory();
  const uint32_t id = GetNextFTSEntryID(directory);
  if (id == 0) return refuse("Unable to get entry ID");
  FTSWordEntry entry;
  entry.kind = kind;
  entry.rowPosition = rowPosition;
  entry.document = documentName;
  entry.word = std::string(word);
  uint8_t record[kFTSWordEntrySize];
  EncodeFTSWordEntry(entry, record);
  return WriteEntry(directory, id, FTSWordEntryName(documentName, id), record, sizeof record, message);
}

int AddFTSWord(std::string_view word, const char* documentName, uint32_t rowPosition, std::string& message) {
  return QueueFTSWordEntry(kFTSAddWord, word, documentName, rowPosition, message);
}

int DeleteFTSWord(std::string_view word, const char* documentName, uint32_t rowPosition, std::string& message) {
  return QueueFTSWordEntry(kFTSDeleteWord, word, documentName, rowPosition, message);
}

int BuildMissingFTSEntries(const DocumentDefinition* definition) {
  ClearLastMessage();
  if (!TableHasFTSField(definition)) return 0;
  std::vector<RowStoreFTSRowHandles> rows;
  if (ListRowStoreFTSRowHandles(definition, rows) != 0) {
    LogMessage(0, "BuildMissingFTSEntries:Error reading from table %s", definition->name);
    return -1;
  }
  std::vector<UnindexedFTSRow> missing;
  for (const RowStoreFTSRowHandles& row : rows)
    if (row.fts == 0 && row.blob != 0) missing.push_back(UnindexedFTSRow{row.rowId, 0, row.blob});
  return QueueRows(*definition, missing, "BuildMissingFTSEntries");
}

bool GetUnindexedFTSRows(const DocumentDefinition* definition, std::vector<UnindexedFTSRow>& rows) {
  rows.clear();
  std::vector<RowStoreFTSRowHandles> all;
  if (definition == nullptr || ListRowStoreFTSRowHandles(definition, all) != 0) return false;
  std::vector<uint32_t> positions;
  positions.reserve(all.size());
  for (const RowStoreFTSRowHandles& row : all) positions.push_back(row.rowId);
  SetFTSFileNames(FullTextIndexBase(*definition).c_str());
  std::vector<bool> referenced;
  if (MarkReferencedRows(positions, referenced) != 0) return false;
  for (size_t i = 0; i < all.size(); ++i)
    if (!referenced[i]) rows.push_back(UnindexedFTSRow{all[i].rowId, all[i].fts, all[i].blob});
  return true;
}

int FixUnindexedFTSEntries(const DocumentDefinition* definition) {
  ClearLastMessage();
  if (!TableHasFTSField(definition)) return 0;
  std::vector<UnindexedFTSRow> rows;
  if (!GetUnindexedFTSRows(definition, rows)) {
    LogMessage(0, "FixUnindexedFTSEntries:Unable to list the unindexed rows of %s", definition->name);
    return -1;
  }
  return QueueRows(*definition, rows, "FixUnindexedFTSEntries");
}

int WriteFTSWordCounts(const DocumentDefinition* definition) {
  ClearLastMessage();
  if (definition == nullptr) return -1;
  if (!TableHasFTSField(definition)) return 0;
  const std::string base = FullTextIndexBase(*definition);
  SetFTSFileNames(base.c_str());
  return ExportFTSWordCounts(base + ".wc");
}

int WriteDefragList() {
  std::string names;
  for (int i = 0; i < GetNumDocuments(); ++i) {
    const DocumentDefinition* definition = GetDocumentByIndex(i);
    if (TableHasFTSField(definition)) names += std::string(definition->name) + "\n";
  }
  const std::string directory = FTSQueueDirectory();
  const std::string list = JoinPath(directory, kDefragList);
  if (names.empty() || FileExists(list) != 0) return 0;
  const std::string lock = JoinPath(directory, kDefragLock);
  if (CreateLockFile(lock) != 0) {
    LogMessage(1, "Unable to get lock file for defrag chain files");
    return -1;
  }
  const bool written = ReplaceFileContents(list, names);
  if (!written) LogMessage(1, "Unable to open defrag file >%s<", list.c_str());
  RemoveLock(lock);
  return written ? 0 : -1;
}

void RegisterFullTextQueue() {
  FullTextRowHooks hooks;
  hooks.tableHasFTSField = HasFTSField;
  hooks.fullTextIndex = QueueAddedRow;
  hooks.fullTextIndexChanged = QueueChangedRow;
  hooks.beginDataFileMove = BeginFTSDataFileMove;
  hooks.noteMovedRow = NoteMovedFTSRow;
  hooks.keepDataFileMove = KeepFTSMoveList;
  hooks.endDataFileMove = EndFTSDataFileMove;
  hooks.settleDataFileMove = SettleFTSMoveList;
  hooks.searchWords = SearchWords;
  SetFullTextRowHooks(hooks);
}
