/*
 * Reads and maintains the master BLOB.dat, a file of fixed-size BLOB records. Version 1 has no
 * header and four-word records, and version 2 starts with a marker and version word.
 * ReadBLOBDatLayout works out the version, header size, record size and whole-record count, and
 * every reader and writer addresses records through that layout. Lookups walk the file in pieces,
 * or search it by halves after a sort in this process. Deletions overwrite a record in place,
 * appends go after the last whole record, and sorts rewrite the file through a replacement file.
 */
#include "blobs/masterblobdat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "blobs/blobdirectories.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "rowstore/blobtable.h"

namespace {

// Set once a sort has run in this process: the master file may then be searched by halves.
bool sortedInThisProcess = false;
// Files longer than this many records are searched by halves after a sort.
constexpr int64_t kLinearSearchRecords = 15;
// Records read at once by a walk.
constexpr size_t kWalkRecords = 2048;

// Repeats pread until every byte has arrived, retrying on EINTR. Reaching the end of the file
// first fails with errno set to EIO, so callers see a short file as an error.
bool ReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, static_cast<uint8_t*>(buffer) + got, size - got, offset + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAt(int fd, const void* buffer, size_t size, int64_t offset) {
  size_t put = 0;
  while (put < size) {
    const ssize_t n = pwrite(fd, static_cast<const uint8_t*>(buffer) + put, size - put, offset + static_cast<int64_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<size_t>(n);
  }
  return true;
}

void EncodeRecord(const BLOBDatLayout& layout, const BLOBEntry& entry, uint8_t* out) {
  if (layout.version == 2)
    EncodeBLOBEntry(entry, out);
  else
    EncodeBLOBEntryV1(entry, out);
}

BLOBEntry DecodeRecord(const BLOBDatLayout& layout, const uint8_t* in) {
  return layout.version == 2 ? DecodeBLOBEntry(in) : DecodeBLOBEntryV1(in);
}

// The handle's record by halves in a file sorted by handle: its index, or -1 when the
// halves do not lead to it (a file changed since its sort is then scanned whole).
int64_t SearchByHalves(int fd, const BLOBDatLayout& layout, BLOBHandle handle) {
  // Keeps the handle within records [low, high). In a file changed since its sort the halves can
  // miss a record, and a failed read also ends in -1.
  int64_t low = 0, high = layout.records;
  while (low < high) {
    const int64_t middle = low + (high - low) / 2;
    BLOBEntry entry;
    if (!ReadBLOBDatRecord(fd, layout, middle, &entry)) return -1;
    if (entry.handle == handle) return middle;
    if (entry.handle < handle)
      low = middle + 1;
    else
      high = middle;
  }
  return -1;
}

// Sorts the master file of the version by handle through a replacement file.
int SortBLOBDat(int version) {
  const std::string path = MasterBLOBDatPath();
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  BLOBDatLayout layout;
  if (!fd.Valid() || ReadBLOBDatLayout(fd.Get(), &layout) < 0) {
    LogMessage(1, "Unable to read BLOB");
    return -1;
  }
  if (layout.version != version) {
    LogMessage(0, "Unable to sort BLOB database %s as version %d: it is version %d", path.c_str(), version,
               layout.version);
    return -1;
  }
  // Only whole records are taken, so the bytes of a torn last record are dropped. Example: a
  // version 2 file of header, 3 records and 5 stray bytes is rewritten as header and 3 records.
  const size_t size = static_cast<size_t>(layout.Offset(layout.records));
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    LogMessage(0, "Unable to allocate %zu buffer for sorting", size);
    return -1;
  }
  if (size > 0 && !ReadAt(fd.Get(), bytes.data(), size, 0)) {
    LogMessage(1, "Unable to read file into buffer");
    return -1;
  }
  std::vector<std::pair<uint32_t, size_t>> order(static_cast<size_t>(layout.records));
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = {GetU32LE(bytes.data() + layout.header + i * layout.record), i};
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<uint8_t> sorted(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(layout.header));
  for (const auto& [handle, index] : order) {
    const uint8_t* record = bytes.data() + layout.header + index * layout.record;
    sorted.insert(sorted.end(), record, record + layout.record);
  }
  ReplacementFile out(path);
  if (!out.Create() || !out.Write(sorted.data(), sorted.size()) || !out.Close() || !out.Commit()) {
    LogMessage(1, "Unable to write buffer to file");
    return -1;
  }
  // Set only after the replacement is committed, so searching by halves is turned on only for a
  // file this process has sorted.
  sortedInThisProcess = true;
  return 0;
}

}  // namespace

void EncodeBLOBEntryV1(const BLOBEntry& entry, uint8_t* out) {
  PutU32LE(out, entry.handle);
  PutU32LE(out + 4, entry.compression);
  PutU32LE(out + 8, entry.location);
  PutU32LE(out + 12, entry.blobType);
}

BLOBEntry DecodeBLOBEntryV1(const uint8_t* in) {
  BLOBEntry entry;
  entry.handle = GetU32LE(in);
  entry.compression = GetU32LE(in + 4);
  entry.location = GetU32LE(in + 8);
  entry.blobType = GetU32LE(in + 12);
  return entry;
}

void EncodeBLOBDatHeader(uint8_t* out) {
  PutU32LE(out, kBLOBDatV2Marker);
  PutU32LE(out + 4, 2);
}

// A file of at least 4 bytes that starts with the version 2 marker must hold a whole header whose
// version word is 2, or the answer is kUnknownBLOBDatVersion. Anything else, including an empty
// file, is read as version 1 with no header. The count rounds down, so a torn last record is not
// counted.
int ReadBLOBDatLayout(int fd, BLOBDatLayout* layout) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  const int64_t size = st.st_size;
  uint8_t head[kBLOBDatHeaderSize] = {};
  if (size >= 4 && !ReadAt(fd, head, std::min<int64_t>(size, kBLOBDatHeaderSize), 0)) return -1;
  BLOBDatLayout found;
  if (size >= 4 && GetU32LE(head) == kBLOBDatV2Marker) {
    if (size < static_cast<int64_t>(kBLOBDatHeaderSize) || GetU32LE(head + 4) != 2) return kUnknownBLOBDatVersion;
    found = {2, kBLOBDatHeaderSize, kBLOBEntrySize, 0};
  } else {
    found = {1, 0, kBLOBEntryV1Size, 0};
  }
  found.records = (size - static_cast<int64_t>(found.header)) / static_cast<int64_t>(found.record);
  *layout = found;
  return found.version;
}

bool ReadBLOBDatRecord(int fd, const BLOBDatLayout& layout, int64_t index, BLOBEntry* entry) {
  uint8_t record[kBLOBEntrySize];
  if (index < 0 || index >= layout.records || !ReadAt(fd, record, layout.record, layout.Offset(index))) return false;
  *entry = DecodeRecord(layout, record);
  return true;
}

// There is no bounds check: an index equal to the record count writes a new record after the last
// one, as AppendBLOBDatEntry uses it.
bool WriteBLOBDatRecord(int fd, const BLOBDatLayout& layout, int64_t index, const BLOBEntry& entry) {
  uint8_t record[kBLOBEntrySize];
  EncodeRecord(layout, entry, record);
  return WriteAt(fd, record, layout.record, layout.Offset(index));
}

// Reads kWalkRecords records at a time and hands each decoded record to visit. The result is 1
// after all records, 0 once visit returns false, and -1 on a failed read. Example: 5000 records
// are read in pieces of 2048, 2048 and 904.
int ForEachBLOBDatRecord(int fd, const BLOBDatLayout& layout,
                         const std::function<bool(int64_t index, const BLOBEntry& entry)>& visit) {
  std::vector<uint8_t> piece(kWalkRecords * layout.record);
  for (int64_t first = 0; first < layout.records; first += static_cast<int64_t>(kWalkRecords)) {
    const int64_t count = std::min<int64_t>(static_cast<int64_t>(kWalkRecords), layout.records - first);
    if (!ReadAt(fd, piece.data(), static_cast<size_t>(count) * layout.record, layout.Offset(first))) return -1;
    for (int64_t i = 0; i < count; ++i)
      if (!visit(first + i, DecodeRecord(layout, piece.data() + static_cast<size_t>(i) * layout.record))) return 0;
  }
  return 1;
}

std::string MasterBLOBDatPath() {
  const ServerSettings& settings = GetServerSettings();
  // A configured master file path is used as given; BLOB.dat in the home directory is used only
  // when it is empty.
  return settings.masterBlobFile.empty() ? JoinPath(settings.homeDir, "BLOB.dat") : settings.masterBlobFile;
}

// Answers the record's byte offset and leaves the descriptor positioned there. The answer is -2
// when no record has the handle and -1 on a read or seek failure. Example: version 2 index 3 lies
// at the header size plus 3 record sizes.
int64_t FindBLOBDatEntry(int fd, BLOBHandle handle, int* version) {
  BLOBDatLayout layout;
  const int read = ReadBLOBDatLayout(fd, &layout);
  if (read < 0) {
    LogMessage(1, "Unable to read BLOB database");
    return -1;
  }
  if (version) *version = layout.version;
  int64_t index = -1;
  // Files of 15 records or fewer are always walked, and a miss by halves falls through to the
  // walk.
  if (sortedInThisProcess && layout.records > kLinearSearchRecords) index = SearchByHalves(fd, layout, handle);
  if (index < 0) {
    const int walked = ForEachBLOBDatRecord(fd, layout, [&](int64_t at, const BLOBEntry& entry) {
      if (entry.handle != handle) return true;
      index = at;
      return false;
    });
    if (walked < 0) {
      LogMessage(1, "Unable to read BLOB database entry");
      return -1;
    }
  }
  if (index < 0) return -2;
  const int64_t offset = layout.Offset(index);
  if (lseek(fd, offset, SEEK_SET) != offset) return -1;
  return offset;
}

// Answers 1 for location 2, 0 for any other location, -2 when there is no record, and -1 for
// handle 0 or a failure. The found offset is turned back into a record index.
int IsBLOBHived(BLOBHandle handle) {
  if (handle == 0) return -1;
  UniqueFd fd = OpenRegularFile(MasterBLOBDatPath(), O_RDONLY);
  if (!fd.Valid()) {
    LogMessage(1, "Unable to open BLOB database");
    return -1;
  }
  int version = 0;
  const int64_t offset = FindBLOBDatEntry(fd.Get(), handle, &version);
  if (offset < 0) return static_cast<int>(offset);
  BLOBDatLayout layout;
  BLOBEntry entry;
  if (ReadBLOBDatLayout(fd.Get(), &layout) < 0 ||
      !ReadBLOBDatRecord(fd.Get(), layout, (offset - static_cast<int64_t>(layout.header)) / static_cast<int64_t>(layout.record), &entry)) {
    LogMessage(1, "Unable to read BLOB database entry");
    return -1;
  }
  return entry.location == 2 ? 1 : 0;
}

// Overwrites the record in place with a default BLOBEntry, so no other record moves. The old
// record is read first because its location decides which files are removed. Every failure,
// including a missing record, is -2.
int DeleteBLOBDatEntry(BLOBHandle handle) {
  if (handle == 0) return -1;
  UniqueFd fd = OpenRegularFile(MasterBLOBDatPath(), O_RDWR);
  BLOBDatLayout layout;
  int version = 0;
  const int64_t offset = fd.Valid() ? FindBLOBDatEntry(fd.Get(), handle, &version) : -1;
  BLOBEntry entry;
  if (offset < 0 || ReadBLOBDatLayout(fd.Get(), &layout) < 0) {
    LogMessage(1, "Unable to delete entry in BLOB database");
    return -2;
  }
  const int64_t index = (offset - static_cast<int64_t>(layout.header)) / static_cast<int64_t>(layout.record);
  if (!ReadBLOBDatRecord(fd.Get(), layout, index, &entry) || !WriteBLOBDatRecord(fd.Get(), layout, index, BLOBEntry{})) {
    LogMessage(1, "Unable to delete entry in BLOB database");
    return -2;
  }
  // Unlink results are ignored; the record is already overwritten.
  if (entry.location == 1) {
    unlink(HomeBLOBDataPath(handle).c_str());
    unlink(HomeBLOBInfoPath(handle).c_str());
  }
  // What was made of the BLOB (its pages, its copies in the cache) goes with its record.
  AnnounceBLOBsDeleted({handle});
  return 0;
}

// Skips the handle word and answers 1 when every later byte of the record, sized by version, is
// 0xFF.
int IsEmptyBLOBDatEntry(const uint8_t* record, int version) {
  const size_t size = version == 2 ? kBLOBEntrySize : kBLOBEntryV1Size;
  return std::all_of(record + 4, record + size, [](uint8_t b) { return b == 0xFF; }) ? 1 : 0;
}

int SortBLOBDatVersion1() { return SortBLOBDat(1); }

int SortBLOBDatVersion2() { return SortBLOBDat(2); }

int IsBLOBDatSorted() {
  const std::string path = MasterBLOBDatPath();
  // A missing master file counts as sorted.
  if (!FileExists(path)) return 1;
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  BLOBDatLayout layout;
  if (!fd.Valid() || ReadBLOBDatLayout(fd.Get(), &layout) < 0) return -1;
  BLOBHandle previous = 0;
  // Equal neighbouring handles still count as sorted. The walk's result is the answer: 1 sorted, 0
  // out of order, -1 unreadable.
  const int walked = ForEachBLOBDatRecord(fd.Get(), layout, [&](int64_t, const BLOBEntry& entry) {
    if (entry.handle < previous) return false;
    previous = entry.handle;
    return true;
  });
  return walked;
}

int EnsureMasterBLOBSorted() {
  const int sorted = IsBLOBDatSorted();
  // An already sorted file gives 0 and a failed check gives -1. Only an unsorted file is sorted,
  // by the sort for its own version.
  if (sorted != 0) return sorted > 0 ? 0 : -1;
  UniqueFd fd = OpenRegularFile(MasterBLOBDatPath(), O_RDONLY);
  BLOBDatLayout layout;
  if (!fd.Valid() || ReadBLOBDatLayout(fd.Get(), &layout) < 0) return -1;
  return layout.version == 2 ? SortBLOBDatVersion2() : SortBLOBDatVersion1();
}

int AppendBLOBDatEntry(const std::string& path, const BLOBEntry& entry) {
  // O_EXCL tells a new file, which gets a version 2 header first, from an existing one, which is
  // reopened as it is. Any other open failure leaves fd invalid and is reported below.
  UniqueFd fd = OpenRegularFile(path, O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd.Valid()) {
    uint8_t header[kBLOBDatHeaderSize];
    EncodeBLOBDatHeader(header);
    if (!WriteAllToFd(fd.Get(), header, sizeof header)) {
      LogMessage(1, "Unable to write new entry to BLOB database");
      fd.Reset();
      unlink(path.c_str());
      return -1;
    }
  } else if (errno == EEXIST) {
    fd = OpenRegularFile(path, O_RDWR);
  }
  BLOBDatLayout layout;
  if (!fd.Valid()) {
    LogMessage(1, "Unable to open BLOB database");
    return -1;
  }
  // Example: an existing file of header, 2 records and 5 stray bytes counts 2 records. The new
  // record overwrites the stray bytes at index 2, and the file is cut to 3 records.
  if (ReadBLOBDatLayout(fd.Get(), &layout) < 0) {
    LogMessage(0, "Unable to write new entry to BLOB database %s: its version is not known", path.c_str());
    return -1;
  }
  // After the last whole record, so a torn earlier append never shifts the records.
  if (!WriteBLOBDatRecord(fd.Get(), layout, layout.records, entry) ||
      ftruncate(fd.Get(), layout.Offset(layout.records + 1)) != 0) {
    LogMessage(1, "Unable to write new entry to BLOB database");
    return -1;
  }
  return 0;
}

// Lookups walk the file whole again until the next sort in this process.
void ResetBLOBDatState() { sortedInThisProcess = false; }
