/*
 * Reads and writes table data files. Each file is a header followed by fixed-size row records that
 * each begin with a 32-bit little-endian status word. The header holds a version word, its own
 * size, an encoded document definition and one field record per field, padded to whole blocks.
 * OpenTableDataFile validates the header, checks the recorded layout against the current
 * definition and fills a TableDataFile; the row readers and writers then advance its position,
 * size and buffered window. Readers decode each record into a row whose last four bytes hold the
 * record's file offset, which serves as the row's identifier. Every writer invalidates the read
 * window before writing. CountDocumentRows adds row-store and file counts, using the moved-file
 * record so rows are never counted twice.
 */
#include "docstore/table_data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "docstore/document_list.h"
#include "docstore/document_ops.h"
#include "docstore/field_index.h"
#include "docstore/row_hooks.h"
#include "foundation/byteorder.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/tempfile.h"
#include "foundation/strings.h"

namespace {

// Row identifiers are 32-bit file positions, so no data file can be larger.
constexpr uint64_t kLargestTableDataFile = UINT32_MAX;
// The buffered reader's window.
constexpr size_t kRowWindowBytes = 65536;

// The directory part of a path, ending in '/' ("" for a bare name).
std::string DataFileDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Callers that need a directory for a bare name substitute "." themselves.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path a call names: its own, or the definition's data file.
std::string DataFilePath(const DocumentDefinition* definition, const char* path) {
  // An empty path counts as none and falls back to the definition's file; a null definition with
  // no path gives "", which the callers treat as an error.
  if (path != nullptr && path[0] != '\0') return path;
  if (definition == nullptr) return "";
  return definition->dataFile;
}

// Whether the fields recorded in a file's header lay out rows as the definition does.
bool SameLayout(const DocumentDefinition& recorded, const std::vector<FieldDefinition>& fields,
                const DocumentDefinition& definition) {
  // Only the row size, the field count and each field's type, size and offset are compared, in
  // order; the file is accepted even if other field attributes differ.
  if (recorded.rowSize != definition.rowSize || fields.size() != definition.fields.size()) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDefinition& a = fields[i];
    const FieldDefinition& b = definition.fields[i];
    if (a.type != b.type || a.size != b.size || a.offset != b.offset) return false;
  }
  return true;
}

// Invalidates the buffered window after a write.
void ForgetWindow(TableDataFile& file) { file.bufferLength = 0; }

// Reads the whole record at the reading position into record: 1, 0 at the end of the
// file, -2 (logged) on a read error or a record cut short.
int ReadRecord(TableDataFile& file, std::span<uint8_t> record, const char* operation) {
  // A position at or past the end is the clean end of file, reported before any read is tried.
  // ReadRecord never moves the position.
  if (file.position >= file.size) return 0;
  const ssize_t got = ReadFromFdAt(file.fd.Get(), record.data(), record.size(), file.position);
  // Only a read of exactly the record size counts; a shorter non-negative count means the file
  // ends inside the record.
  if (got == static_cast<ssize_t>(record.size())) return 1;
  if (got < 0)
    LogMessage(1, "%s:Failed during read from table %s", operation, file.path.c_str());
  else
    LogMessage(0, "%s:Failed during read from table %s as its last row is cut short", operation, file.path.c_str());
  return -2;
}

// The result of a read record for the row readers.
int TakeRecord(TableDataFile& file, std::span<const uint8_t> record, uint8_t* row) {
  // The position is passed before it advances, so the row's identifier is the offset where its
  // record starts. The 32-bit cast holds because OpenTableDataFile refuses files larger than
  // UINT32_MAX bytes.
  const uint32_t status =
      DecodeRowRecord(record, static_cast<uint32_t>(file.position), std::span<uint8_t>(row, record.size()));
  file.position += static_cast<uint64_t>(file.rowSize);
  // A status of 0 is a live row and returns the row size; any other status, such as deleted or
  // marked, returns 0, but the position still moves past the record.
  return status == 0 ? file.rowSize : 0;
}

}  // namespace

int32_t TableDataHeaderSize(int32_t numFields) {
  // The count is computed in 64 bits, and negative counts are treated as 0. Adding one block after
  // the division rounds up to whole blocks, and an exact multiple still gains a whole extra block:
  // if used is 2 blocks exactly, the header takes 3.
  const int64_t used = static_cast<int64_t>(kTableDataFieldsOffset) + int64_t{540} * std::max(numFields, 0);
  return static_cast<int32_t>((used / kTableDataHeaderBlock + 1) * kTableDataHeaderBlock);
}

std::vector<uint8_t> EncodeTableDataHeader(const DocumentDefinition& definition) {
  const int32_t headerSize = TableDataHeaderSize(static_cast<int32_t>(definition.fields.size()));
  std::vector<uint8_t> header(static_cast<size_t>(headerSize), 0);
  PutU32LE(header.data(), kTableDataFileVersion);
  PutU32LE(header.data() + 4, static_cast<uint32_t>(headerSize));
  // A copy is encoded so the header records its own size and field count without changing the
  // caller's definition.
  DocumentDefinition recorded = definition;
  recorded.headerSize = headerSize;
  recorded.numFields = static_cast<int32_t>(definition.fields.size());
  EncodeDocumentDefinition(recorded, std::span<uint8_t, kDocumentDefinitionSize>(header.data() + 8, kDocumentDefinitionSize));
  // Field records follow kTableDataFieldsOffset in definition order, which is the order SameLayout
  // compares them in.
  size_t at = kTableDataFieldsOffset;
  for (const FieldDefinition& field : definition.fields) {
    EncodeFieldDefinition(field, std::span<uint8_t, kFieldDefinitionSize>(header.data() + at, kFieldDefinitionSize));
    at += kFieldDefinitionSize;
  }
  return header;
}

void EncodeRowRecord(const DocumentDefinition& definition, uint32_t status, const uint8_t* row,
                     std::span<uint8_t> record) {
  // A record is one status word plus rowSize - 4 field bytes, so its length is rowSize; the row's
  // last four bytes, its identifier, are not stored.
  const size_t fields = static_cast<size_t>(definition.rowSize) - 4;
  PutU32LE(record.data(), status);
  std::memcpy(record.data() + 4, row, fields);
}

uint32_t DecodeRowRecord(std::span<const uint8_t> record, uint32_t position, std::span<uint8_t> row) {
  const size_t fields = record.size() - 4;
  std::memcpy(row.data(), record.data() + 4, fields);
  // The four bytes after the fields receive the record's offset, so row must hold record.size()
  // bytes.
  PutU32LE(row.data() + fields, position);
  return GetU32LE(record.data());
}

int CreateTableDataFile(DocumentDefinition* definition, const char* path) {
  if (definition == nullptr) {
    LogMessage(0, "Cannot create table file as no table format given");
    return -1;
  }
  const std::string file = DataFilePath(definition, path);
  if (file.empty()) {
    LogMessage(0, "Unable to get filename associated with table %s", definition->name);
    return -1;
  }
  // A row size above 4 is required because the first four bytes of every record are the status
  // word.
  if (definition->rowSize <= 4 || definition->fields.empty()) {
    LogMessage(0, "Cannot create table file %s as document %s has no fields", file.c_str(), definition->name);
    return -1;
  }
  const std::vector<uint8_t> header = EncodeTableDataHeader(*definition);
  // The header is written beside the file and linked into place, which fails when a file
  // is already there: a half-written header is never seen, and no rows are ever lost.
  std::optional<ScopedTempFile> staging = MakeScopedTempFile(DataFileDirectory(file).empty() ? "." : DataFileDirectory(file));
  // The staging file is made in the target's directory, so link works within one filesystem. If
  // staging failed, out stays invalid and the check below reports it.
  UniqueFd out = staging ? OpenRegularFile(staging->Path(), O_WRONLY | O_TRUNC) : UniqueFd();
  // The fsync happens before linking, so the file appears under its name only with the whole
  // header on disk.
  if (!out.Valid() || !WriteAllToFd(out.Get(), header.data(), header.size()) || fsync(out.Get()) != 0) {
    LogMessage(1, "Unable to write table header to table file %s", file.c_str());
    return -1;
  }
  out.Reset();
  if (link(staging->Path().c_str(), file.c_str()) != 0) {
    LogMessage(1, "Unable to create empty table file %s", file.c_str());
    return -1;
  }
  // Syncing the directory makes the new name durable.
  SyncDirectory(DataFileDirectory(file).empty() ? "." : DataFileDirectory(file));
  DeleteDocumentFTSFiles(definition->name, DataFileDirectory(file));
  // The caller's headerSize is updated only once the file is in place.
  definition->headerSize = static_cast<int32_t>(header.size());
  return 0;
}

int OpenTableDataFile(const DocumentDefinition* definition, const char* path, TableDataMode mode,
                      TableDataFile& file) {
  // The handle is reset first, so every failure returns a TableDataFile with no open descriptor
  // and no stale position.
  file = TableDataFile{};
  file.path = DataFilePath(definition, path);
  if (file.path.empty()) {
    if (definition != nullptr) LogMessage(0, "Unable to get filename associated with table %s", definition->name);
    return -1;
  }
  const char* name = file.path.c_str();
  file.writable = mode != TableDataMode::Read;
  file.fd = OpenRegularFile(file.path, file.writable ? O_RDWR : O_RDONLY);
  if (!file.fd.Valid()) {
    // A missing file is not logged. It returns kTableDataFileMissing, which ClearAllRowMarks and
    // CountTableDataRows treat as a table with no rows.
    if (errno == ENOENT) return kTableDataFileMissing;
    LogMessage(1, "Unable to open file %s", name);
    return -1;
  }
  struct stat info {};
  if (fstat(file.fd.Get(), &info) != 0) {
    LogMessage(1, "Unable to open file %s", name);
    return -1;
  }
  file.size = static_cast<uint64_t>(info.st_size);
  uint8_t start[kTableDataFieldsOffset];
  const ssize_t got = ReadFromFdAt(file.fd.Get(), start, sizeof start, 0);
  // Fewer than 8 bytes cannot hold the version word and the header-size word.
  if (got < 8) {
    LogMessage(0, "%s does not appear to be a valid database table", name);
    return -1;
  }
  if (GetU32LE(start) != static_cast<uint32_t>(kTableDataFileVersion)) {
    LogMessage(0, "%s does not appear to be a version 2 database table", name);
    return -1;
  }
  const uint32_t headerSize = GetU32LE(start + 4);
  DocumentDefinition recorded;
  // The whole fixed part up to kTableDataFieldsOffset must have been read, and the recorded header
  // must fit inside the file.
  if (headerSize <= 7 || got < static_cast<ssize_t>(sizeof start) || headerSize > file.size) {
    LogMessage(0, "%s does not appear to be a valid version 2 database table", name);
    return -1;
  }
  DecodeDocumentDefinition(std::span<const uint8_t, kDocumentDefinitionSize>(start + 8, kDocumentDefinitionSize),
                           recorded);
  // This product is computed in 64 bits so a large recorded count cannot overflow. A negative
  // count gives a negative size, which the check below refuses before the value is used.
  const int64_t fieldBytes = int64_t{540} * recorded.numFields;
  if (recorded.numFields < 0 || recorded.rowSize <= 4 ||
      static_cast<int64_t>(kTableDataFieldsOffset) + fieldBytes > static_cast<int64_t>(headerSize)) {
    LogMessage(0, "%s does not appear to be a valid version 2 database table", name);
    return -1;
  }
  if (file.size > kLargestTableDataFile) {
    LogMessage(0, "%s is too large to be a database table", name);
    return -1;
  }
  // Field records are read and compared only when a definition is given; with none, any valid
  // header is accepted with its own recorded row size.
  if (definition != nullptr) {
    std::vector<uint8_t> fieldRecords(static_cast<size_t>(fieldBytes));
    if (ReadFromFdAt(file.fd.Get(), fieldRecords.data(), fieldRecords.size(), kTableDataFieldsOffset) != fieldBytes) {
      LogMessage(0, "%s does not appear to be a valid version 2 database table", name);
      return -1;
    }
    std::vector<FieldDefinition> fields(static_cast<size_t>(recorded.numFields));
    for (size_t i = 0; i < fields.size(); ++i)
      DecodeFieldDefinition(
          std::span<const uint8_t, kFieldDefinitionSize>(fieldRecords.data() + i * kFieldDefinitionSize,
                                                          kFieldDefinitionSize),
          fields[i]);
    if (!SameLayout(recorded, fields, *definition)) {
      LogMessage(0, "%s does not hold rows of document %s as it is defined now", name, definition->name);
      return -1;
    }
  }
  file.headerSize = static_cast<int32_t>(headerSize);
  file.rowSize = recorded.rowSize;
  // Append starts at the end, so writes add rows; Read and Update start at the first row after the
  // header.
  file.position = mode == TableDataMode::Append ? file.size : headerSize;
  return 0;
}

int GetNextRowFromFile(TableDataFile& file, uint8_t* row) {
  if (!file.fd.Valid() || row == nullptr) return -2;
  // -1 is the clean end of file, and -2 is an error.
  if (file.position >= file.size) return -1;
  // A row the rest of the file cannot hold is cut short before any buffer is made for
  // it: the row size a file records may be anything.
  if (file.size - file.position < static_cast<uint64_t>(file.rowSize)) {
    LogMessage(0, "GetNextRowFromFile:Failed during read from table %s as its last row is cut short", file.path.c_str());
    return -2;
  }
  std::vector<uint8_t> record(static_cast<size_t>(file.rowSize));
  const int read = ReadRecord(file, record, "GetNextRowFromFile");
  // ReadRecord's 0 becomes -1 (end of file), and its -2 passes through.
  if (read <= 0) return read == 0 ? -1 : -2;
  return TakeRecord(file, record, row);
}

int GetBufferedNextRowFromFile(TableDataFile& file, uint8_t* row) {
  const size_t rowSize = static_cast<size_t>(file.rowSize);
  // Rows larger than half the window go to the unbuffered reader, so any window holds at least two
  // rows.
  if (rowSize > kRowWindowBytes / 2) return GetNextRowFromFile(file, row);
  if (!file.fd.Valid() || row == nullptr) return -2;
  // The row is taken from the window only when it lies wholly inside it. Writers set bufferLength
  // to 0, so no window outlives a write.
  const bool inWindow = file.position >= file.bufferStart &&
                        file.position + rowSize <= file.bufferStart + file.bufferLength;
  if (!inWindow) {
    if (file.position >= file.size) return -1;
    // The window holds a whole number of rows: with 100-byte rows, 65536 / 100 = 655 rows, or
    // 65500 bytes.
    file.buffer.resize(kRowWindowBytes / rowSize * rowSize);
    const ssize_t got = ReadFromFdAt(file.fd.Get(), file.buffer.data(), file.buffer.size(), file.position);
    // A read shorter than one row is either a read error or a last row cut short.
    if (got < static_cast<ssize_t>(rowSize)) {
      file.bufferLength = 0;
      if (got < 0)
        LogMessage(1, "GetBufferedNextRowFromFile:Failed during read from table %s", file.path.c_str());
      else
        LogMessage(0, "GetBufferedNextRowFromFile:Failed during read from table %s as its last row is cut short",
                   file.path.c_str());
      return -2;
    }
    file.bufferStart = file.position;
    // A trailing partial row is left out of the window. When the reader reaches it, the refill
    // returns fewer than rowSize bytes and reports the row as cut short.
    file.bufferLength = static_cast<size_t>(got) / rowSize * rowSize;
  }
  const size_t at = static_cast<size_t>(file.position - file.bufferStart);
  return TakeRecord(file, std::span<const uint8_t>(file.buffer.data() + at, rowSize), row);
}

std::string TableDataFileStamp(const TableDataFile& file) {
  struct stat info {};
  if (!file.fd.Valid() || fstat(file.fd.Get(), &info) != 0) return "";
  const FileStamp stamp = FileStampOf(info);
  // Device, inode, size and modification time to the nanosecond are joined into one string, so a
  // different file at the path or a changed size or time gives a different stamp. An fstat failure
  // gives "", which FindMovedFileRecord never treats as a match.
  return FormatString("%llu:%llu:%lld:%lld.%09ld", static_cast<unsigned long long>(stamp.device),
                      static_cast<unsigned long long>(stamp.inode), static_cast<long long>(stamp.size),
                      static_cast<long long>(stamp.mtime.tv_sec), static_cast<long>(stamp.mtime.tv_nsec));
}

int SeekTableDataRow(TableDataFile& file, uint32_t position) {
  const uint64_t p = position;
  // Only a position where a record starts is accepted: at or after the header, before the end, and
  // a whole number of rows past the header. With a 1024-byte header and 100-byte rows, 1124 passes
  // and 1150 does not.
  if (!file.fd.Valid() || p < static_cast<uint64_t>(file.headerSize) || p >= file.size ||
      (p - static_cast<uint64_t>(file.headerSize)) % static_cast<uint64_t>(file.rowSize) != 0) {
    LogMessage(0, "No row of table %s starts at %u", file.path.c_str(), position);
    return -1;
  }
  file.position = p;
  return 0;
}

std::vector<uint32_t> TableDataRowPositions(const TableDataFile& file) {
  std::vector<uint32_t> positions;
  const uint64_t rowSize = static_cast<uint64_t>(file.rowSize);
  // Collects the start of each whole record, stopping before a trailing partial row or past
  // UINT32_MAX. A row size of 0 gives no positions.
  for (uint64_t at = static_cast<uint64_t>(file.headerSize); rowSize > 0 && at + rowSize <= file.size && at <= UINT32_MAX;
       at += rowSize)
    positions.push_back(static_cast<uint32_t>(at));
  return positions;
}

uint32_t TableDataRowNumber(const TableDataFile& file, uint64_t position) {
  // The position must be at or after the header. Example: with a 1024-byte header and 100-byte
  // rows, position 1324 is row 3, counting from 0.
  return static_cast<uint32_t>((position - static_cast<uint64_t>(file.headerSize)) /
                               static_cast<uint64_t>(file.rowSize));
}

int DeleteNextRowInFile(TableDataFile& file, const DocumentDefinition& definition) {
  // The file must be writable and its row size must equal the definition's, since field values are
  // read at the definition's offsets.
  if (!file.fd.Valid() || !file.writable || file.rowSize != definition.rowSize) return -1;
  std::vector<uint8_t> record(static_cast<size_t>(file.rowSize));
  const int read = ReadRecord(file, record, "DeleteNextRowInFile");
  if (read <= 0) {
    if (read < 0) LogMessage(0, "Failed during read of deleted flag from table %s", file.path.c_str());
    return read == 0 ? -1 : -2;
  }
  // ReadRecord leaves the position at the record's start, so this is the offset being deleted.
  const uint64_t position = file.position;
  const uint32_t rowNumber = TableDataRowNumber(file, position);
  const std::string directory = DataFileDirectory(file.path);
  for (size_t i = 0; i < definition.fields.size(); ++i) {
    const FieldDefinition& field = definition.fields[i];
    if (field.indexed == 0) continue;
    // Each indexed field's entry is removed using the value read from the record before it is
    // cleared. A failure is logged and the deletion goes on.
    if (DeleteRowFromFieldIndex(definition, static_cast<int>(i), record.data() + 4 + field.offset, rowNumber,
                                directory) != 0)
      LogMessage(0, "Failed to update index of %s %s", definition.name, field.name);
  }
  // The whole record is zeroed, so the deleted row's field bytes do not remain in the file.
  std::fill(record.begin(), record.end(), 0);
  PutU32LE(record.data(), kRowStatusDeleted);
  ForgetWindow(file);
  if (!WriteAllToFdAt(file.fd.Get(), record.data(), record.size(), position)) {
    LogMessage(1, "Failed during write of deleted row to table %s", file.path.c_str());
    return -2;
  }
  file.position = position + record.size();
  return 0;
}

int MarkNextRowInFile(TableDataFile& file) {
  if (!file.fd.Valid() || !file.writable || file.position >= file.size) return -1;
  uint8_t status[4];
  if (ReadFromFdAt(file.fd.Get(), status, 4, file.position) != 4) {
    LogMessage(1, "Failed during read of status flag from table %s", file.path.c_str());
    return -1;
  }
  // The marked bit is ORed into the stored status, so the other bits, including a deleted bit, are
  // kept.
  PutU32LE(status, GetU32LE(status) | kRowStatusMarked);
  ForgetWindow(file);
  if (!WriteAllToFdAt(file.fd.Get(), status, 4, file.position)) {
    LogMessage(1, "Failed during write of status flag to table %s", file.path.c_str());
    return -2;
  }
  file.position += static_cast<uint64_t>(file.rowSize);
  return 0;
}

int AppendRowToFile(TableDataFile& file, const uint8_t* row, uint32_t* position, uint32_t status) {
  if (!file.fd.Valid() || !file.writable || row == nullptr) return -1;
  const uint64_t at = file.size;
  // The size check comes before writing, so no row is placed at an offset that its 32-bit
  // identifier cannot hold.
  if (at + static_cast<uint64_t>(file.rowSize) > kLargestTableDataFile) {
    LogMessage(0, "Unable to add a row to table %s as it is full", file.path.c_str());
    return -1;
  }
  std::vector<uint8_t> record(static_cast<size_t>(file.rowSize));
  PutU32LE(record.data(), status);
  std::memcpy(record.data() + 4, row, record.size() - 4);
  ForgetWindow(file);
  if (!WriteAllToFdAt(file.fd.Get(), record.data(), record.size(), at)) {
    LogMessage(1, "Unable to add a row to table %s", file.path.c_str());
    // A partial row would shift every row after it: the file keeps its old length.
    if (ftruncate(file.fd.Get(), static_cast<off_t>(at)) != 0) LogMessage(1, "Unable to cut %s back", file.path.c_str());
    return -1;
  }
  file.size = at + record.size();
  file.position = file.size;
  // *position receives the record's start offset, which is the new row's identifier.
  if (position != nullptr) *position = static_cast<uint32_t>(at);
  return 0;
}

int ClearAllRowMarks(const DocumentDefinition* definition) {
  if (definition == nullptr) return -1;
  TableDataFile file;
  const int opened = OpenTableDataFile(definition, nullptr, TableDataMode::Update, file);
  // A missing file has no marks to clear.
  if (opened == kTableDataFileMissing) return 0;
  if (opened != 0) {
    LogMessage(0, "Error during opening or seeking to data for document %s", definition->name);
    return -1;
  }
  // The loop walks row by row from the first record, reading only each status word, and stops when
  // fewer than four bytes remain.
  for (; file.position + 4 <= file.size; file.position += static_cast<uint64_t>(file.rowSize)) {
    uint8_t status[4];
    if (ReadFromFdAt(file.fd.Get(), status, 4, file.position) != 4) {
      LogMessage(1, "Error during reading from document %s", definition->name);
      return -1;
    }
    const uint32_t word = GetU32LE(status);
    // Deleted rows are left as they are even when marked, and rows without a mark need no write.
    if ((word & kRowStatusDeleted) != 0 || (word & kRowStatusMarked) == 0) continue;
    PutU32LE(status, word & ~kRowStatusMarked);
    if (!WriteAllToFdAt(file.fd.Get(), status, 4, file.position)) {
      LogMessage(1, "Error during writing to document %s", definition->name);
      return -2;
    }
  }
  return 0;
}

int CountTableDataRows(const DocumentDefinition* definition, int64_t& live, int64_t& other) {
  live = 0;
  other = 0;
  if (definition == nullptr) return -1;
  TableDataFile file;
  const int opened = OpenTableDataFile(definition, nullptr, TableDataMode::Read, file);
  if (opened == kTableDataFileMissing) return 0;
  if (opened != 0) return -1;
  std::vector<uint8_t> row(static_cast<size_t>(file.rowSize));
  for (;;) {
    const int got = GetBufferedNextRowFromFile(file, row.data());
    if (got == -1) return 0;
    if (got < 0) {
      LogMessage(0, "Failed during read of deleted flag from document %s", definition->name);
      return -2;
    }
    // A positive result is a live row; 0 is any other status, such as deleted or marked.
    ++(got > 0 ? live : other);
  }
}

MovedFileRecord FindMovedFileRecord(const DocumentDefinition& definition, const TableDataFile* file) {
  const RowStoreHooks& store = GetRowStoreHooks();
  // With no findMovedDataFile hook there can be no record, so every file counts as not moved.
  if (store.findMovedDataFile == nullptr) return MovedFileRecord::None;
  std::string recorded;
  const int found = store.findMovedDataFile(definition.name, &recorded);
  if (found < 0) return MovedFileRecord::Unreadable;
  if (found == 0) return MovedFileRecord::None;
  const std::string stamp = file != nullptr ? TableDataFileStamp(*file) : "";
  // A record with no file, an empty stamp or a different stamp is OtherFile, meaning the record
  // does not name the file now at that path.
  return !stamp.empty() && recorded == stamp ? MovedFileRecord::ThisFile : MovedFileRecord::OtherFile;
}

int CountDocumentRows(const char* name, int64_t& live, int64_t& other) {
  live = 0;
  other = 0;
  const DocumentDefinition* definition = name != nullptr ? FindDocument(name) : nullptr;
  if (definition == nullptr) {
    LogMessage(0, "Unable to count the rows of document %s as it cannot be found", name ? name : "");
    return -1;
  }
  int64_t stored = 0;
  // A document without fields has no table in the row store.
  if (!definition->fields.empty()) {
    const RowStoreHooks& store = GetRowStoreHooks();
    // A missing countRows hook is treated as a failure (-1).
    stored = store.countRows ? store.countRows(definition) : -1;
    if (stored < 0) {
      LogMessage(0, "Unable to count the rows of document %s", definition->name);
      return -1;
    }
  }
  // Between the commit of a compression and the removal of its file the file's rows are
  // in the row store already: they count there alone.
  TableDataFile file;
  const int opened = OpenTableDataFile(definition, nullptr, TableDataMode::Read, file);
  // Only a file that opened is compared with the record; a missing or unreadable file falls
  // through to CountTableDataRows, which gives 0 for a missing file and -1 for the others.
  if (opened == 0) {
    const MovedFileRecord record = FindMovedFileRecord(*definition, &file);
    if (record == MovedFileRecord::Unreadable) {
      LogMessage(0, "Unable to count the rows of document %s", definition->name);
      return -1;
    }
    if (record == MovedFileRecord::ThisFile) {
      // The file is not read here, so other stays 0.
      live = stored;
      return 0;
    }
  }
  int64_t fileLive = 0;
  const int counted = CountTableDataRows(definition, fileLive, other);
  if (counted != 0) return counted;
  // Example: 120 rows in the row store and 30 live rows in an unmoved file give live 150, with
  // other holding the file's non-live rows.
  live = stored + fileLive;
  return 0;
}
