#include "blobs/mimetypes.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/lockfile.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"

namespace {

constexpr uint32_t kFileVersion1 = 1;
constexpr uint32_t kFileVersion2 = 2;
constexpr uint32_t kFirstId = 1000;

struct MimeTable {
  std::vector<BLOBMimeRecord> records;
  std::string path;  // the file the table was read from
  FileStamp stamp;  // the version of the file the table holds; not known when none was read
};
MimeTable table;

// Whether the file is not the version the table holds (a missing file is the empty
// table, and is always looked at again).
bool TableIsStale(const std::string& path) {
  return table.path != path || !SameFileStamp(FileStampOf(path), table.stamp);
}

std::string FieldText(const uint8_t* field, size_t width) {
  const char* text = reinterpret_cast<const char*>(field);
  return std::string(text, strnlen(text, width));
}

void PutField(uint8_t* field, size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

bool MimeLess(const BLOBMimeRecord& a, const BLOBMimeRecord& b) {
  return strcasecmp(a.mimeType.c_str(), b.mimeType.c_str()) < 0;
}

void SortTable() { std::stable_sort(table.records.begin(), table.records.end(), MimeLess); }

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

BLOBMimeRecord* FindId(uint32_t id) {
  for (BLOBMimeRecord& record : table.records)
    if (record.id == id) return &record;
  return nullptr;
}

// Writes the table as it is to path; the lock must be held. 0 or -1 with the error.
int WriteLocked(const std::string& path, std::string* error) {
  if (table.records.empty()) return 0;
  std::vector<uint8_t> bytes(4 + kMimeRecordSize * table.records.size());
  PutU32LE(bytes.data(), kFileVersion2);
  for (size_t r = 0; r < table.records.size(); ++r)
    EncodeMimeRecord(table.records[r], bytes.data() + 4 + kMimeRecordSize * r);
  ReplacementFile file(path);
  if (!file.Create()) {
    SetError(error, "Unable to open mime file " + path + " for writing");
    LogMessage(1, "WriteMimeArrayFile:Error opening mime file %s", path.c_str());
    return -1;
  }
  if (!file.Write(bytes.data(), bytes.size()) || !file.Close() || !file.Commit()) {
    SetError(error, "FATAL ERROR:Could not write mime array to mime file");
    LogMessage(1, "WriteMimeArrayFile:Error writing mime array to mime file %s", path.c_str());
    return -1;
  }
  if (path == table.path) table.stamp = FileStampOf(path);
  return 0;
}

// A change of the table: under the file's lock, on the table as the file now holds it,
// written back at once. change returns 0, or the negative result to give (with the
// error text set); a failed save gives -1 and puts back the table as it was.
template <class Change>
int ChangeAndSave(const char* caller, std::string* error, Change change) {
  const std::string path = BLOBMimeFilePath();
  if (LockMimeFile(path) != 0) {
    SetError(error, "Unable to get mime lock file >" + path + ".lck<");
    LogMessage(0, "%s:Unable to get mime lock file >%s.lck<", caller, path.c_str());
    return -1;
  }
  // A change is made only to the table the file holds: were it made to a table that
  // could not be read, the file written would lose every other record (and their ids
  // would be given again).
  if (TableIsStale(path) && ReadBLOBMimeFile(path) != 0) {
    SetError(error, "Unable to read mime file " + path + ", so it cannot be changed");
    LogMessage(0, "%s:Unable to read mime file %s, change refused", caller, path.c_str());
    UnlockMimeFile(path);
    return -1;
  }
  const std::vector<BLOBMimeRecord> before = table.records;
  int result = change();
  if (result >= 0 && WriteLocked(path, error) != 0) {
    table.records = before;
    result = -1;
  }
  UnlockMimeFile(path);
  return result;
}

bool TooLong(const char* mimeType, const char* extension, std::string* error) {
  const bool longExtension = std::strlen(extension) > kMimeExtensionMax;
  const bool longMime = std::strlen(mimeType) > kMimeTypeMax;
  if (longExtension)
    SetError(error, "Extension >" + std::string(extension) + "< exceeds max length of " + std::to_string(kMimeExtensionMax));
  if (longMime)
    SetError(error, "Mime type given >" + std::string(mimeType) + "< exceeds max length of " + std::to_string(kMimeTypeMax));
  return longExtension || longMime;
}

// The next id: above every id the table has ever held, never below 1000.
uint32_t NextId() {
  uint32_t largest = kFirstId - 1;
  for (const BLOBMimeRecord& record : table.records) largest = std::max(largest, record.id);
  return largest + 1;
}

}  // namespace

namespace {

// Where the texts of a record form lie: {offset, width} of extension, mime type and the
// further text, after the hidden flag and the id.
struct MimeLayout {
  size_t extension, extensionWidth, mimeType, mimeTypeWidth, further;
};
constexpr MimeLayout kLayoutV2{8, 64, 72, 256, 328};
constexpr MimeLayout kLayoutV1{8, 8, 16, 64, 80};
constexpr size_t kFurtherWidth = 256;

void Encode(const BLOBMimeRecord& record, const MimeLayout& layout, uint8_t* out) {
  PutU32LE(out, record.hidden);
  PutU32LE(out + 4, record.id);
  PutField(out + layout.extension, layout.extensionWidth, record.extension);
  PutField(out + layout.mimeType, layout.mimeTypeWidth, record.mimeType);
  PutField(out + layout.further, kFurtherWidth, record.further);
}

BLOBMimeRecord Decode(const uint8_t* in, const MimeLayout& layout) {
  BLOBMimeRecord record;
  record.hidden = GetU32LE(in);
  record.id = GetU32LE(in + 4);
  record.extension = FieldText(in + layout.extension, layout.extensionWidth);
  record.mimeType = FieldText(in + layout.mimeType, layout.mimeTypeWidth);
  record.further = FieldText(in + layout.further, kFurtherWidth);
  return record;
}

static_assert(kLayoutV2.further + kFurtherWidth == kMimeRecordSize);
static_assert(kLayoutV1.further + kFurtherWidth == kMimeRecordV1Size);

}  // namespace

void EncodeMimeRecord(const BLOBMimeRecord& record, uint8_t* out) { Encode(record, kLayoutV2, out); }
BLOBMimeRecord DecodeMimeRecord(const uint8_t* in) { return Decode(in, kLayoutV2); }
void EncodeMimeRecordV1(const BLOBMimeRecord& record, uint8_t* out) { Encode(record, kLayoutV1, out); }
BLOBMimeRecord DecodeMimeRecordV1(const uint8_t* in) { return Decode(in, kLayoutV1); }

std::string BLOBMimeFilePath() { return JoinPath(GetServerSettings().homeDir, "BLOB.mim"); }

int LoadBLOBMimeFile() { return ReadBLOBMimeFile(BLOBMimeFilePath()); }

int ReadBLOBMimeFile(const std::string& path) {
  table.records.clear();
  table.path = path;
  // The version read is noted only once it has been read: a file that could not be read
  // is tried again by the next look-up or change.
  table.stamp = FileStamp{};
  const FileStamp stamp = FileStampOf(path);
  if (!stamp.known) return 0;
  std::optional<std::vector<uint8_t>> bytes = ReadFileToBuffer(path);
  if (!bytes) {
    LogMessage(1, "Unable to open mime file %s", path.c_str());
    return -1;
  }
  if (bytes->size() < 4) {
    LogMessage(0, "Unable to read version of mime file %s", path.c_str());
    return -1;
  }
  const uint32_t version = GetU32LE(bytes->data());
  if (version != kFileVersion1 && version != kFileVersion2) {
    LogMessage(0, "Version of mime file is %d only version 1 and 2 are supported", static_cast<int>(version));
    return -1;
  }
  const size_t size = version == kFileVersion1 ? kMimeRecordV1Size : kMimeRecordSize;
  const size_t count = (bytes->size() - 4) / size;
  for (size_t r = 0; r < count; ++r) {
    const uint8_t* at = bytes->data() + 4 + size * r;
    table.records.push_back(version == kFileVersion1 ? DecodeMimeRecordV1(at) : DecodeMimeRecord(at));
  }
  // A file written by another program need not be in order; the look-ups need it.
  SortTable();
  table.stamp = stamp;
  return 0;
}

void ReloadBLOBMimeFileIfChanged() {
  const std::string path = BLOBMimeFilePath();
  if (TableIsStale(path)) ReadBLOBMimeFile(path);
}

uint32_t FindBLOBMimeType(const char* text) {
  ReloadBLOBMimeFileIfChanged();
  if (!text || table.records.empty()) return 0;
  if (text[0] == '.') {
    for (const BLOBMimeRecord& record : table.records) {
      const char* stored = record.extension.c_str();
      if (stored[0] == '.') ++stored;
      if (strcasecmp(stored, text + 1) == 0) return record.id;
    }
    return 0;
  }
  BLOBMimeRecord wanted;
  wanted.mimeType = text;
  auto found = std::lower_bound(table.records.begin(), table.records.end(), wanted, MimeLess);
  return found != table.records.end() && strcasecmp(found->mimeType.c_str(), text) == 0 ? found->id : 0;
}

const char* GetBLOBMimeTypeName(uint32_t id) {
  const BLOBMimeRecord* record = FindId(id);
  return record ? record->mimeType.c_str() : nullptr;
}

std::optional<std::string> GetBLOBMimeExtension(uint32_t id) {
  const BLOBMimeRecord* record = FindId(id);
  if (!record) return std::nullopt;
  return record->extension.starts_with(".") ? record->extension : "." + record->extension;
}

uint32_t AddBLOBMimeType(const char* mimeType, const char* extension, std::string* error) {
  if (!mimeType || !*mimeType || !extension) {
    SetError(error, "Either mime type or extension has not been supplied");
    LogMessage(0, "AddBLOBMimeType:Missing either mimeType or extension");
    return 0;
  }
  if (TooLong(mimeType, extension, error)) return 0;
  BLOBMimeRecord record;
  record.id = NextId();
  record.extension = extension;
  record.mimeType = mimeType;
  table.records.push_back(record);
  SortTable();
  return record.id;
}

uint32_t AddAndSaveBLOBMimeType(const char* mimeType, const char* extension, std::string* error) {
  uint32_t id = 0;
  const int result = ChangeAndSave("AddAndSaveBLOBMimeType", error, [&] {
    id = AddBLOBMimeType(mimeType, extension, error);
    return id == 0 ? -1 : 0;
  });
  return result == 0 ? id : 0;
}

int HideBLOBMimeType(uint32_t id, uint32_t flag, std::string* error) {
  return ChangeAndSave("HideBLOBMimeType", error, [&] {
    BLOBMimeRecord* record = FindId(id);
    if (!record) {
      SetError(error, "Cannot hide mime type as cannot find it in array");
      return -1;
    }
    record->hidden = flag;
    return 0;
  });
}

int UpdateBLOBMimeType(const BLOBMimeRecord& record, std::string* error) {
  return ChangeAndSave("UpdateBLOBMimeType", error, [&] {
    BLOBMimeRecord* existing = FindId(record.id);
    if (!existing) {
      SetError(error, "BLOB Mime type " + std::to_string(record.id) + " could not be found to update");
      return -2;
    }
    if (TooLong(record.mimeType.c_str(), record.extension.c_str(), error)) return -1;
    // Hiding is its own request: an update leaves it as it was.
    const uint32_t hidden = existing->hidden;
    *existing = record;
    existing->hidden = hidden;
    SortTable();
    return 0;
  });
}

std::vector<BLOBMimeRecord> GetBLOBMimeArray() {
  ReloadBLOBMimeFileIfChanged();
  return table.records;
}

std::optional<std::vector<BLOBMimeRecord>> GetVersion1BLOBMimeArray() {
  ReloadBLOBMimeFileIfChanged();
  for (const BLOBMimeRecord& record : table.records) {
    if (record.extension.size() > kMimeExtensionV1Max || record.mimeType.size() > kMimeTypeV1Max) {
      LogMessage(0, "GetVersion1BLOBMimeArray:Extension %s or mime type %s too big for a version 1 record",
                 record.extension.c_str(), record.mimeType.c_str());
      return std::nullopt;
    }
  }
  return table.records;
}

int WriteMimeArrayFile(const std::string& path, std::string* error) {
  if (table.records.empty()) return 0;
  if (LockMimeFile(path) != 0) {
    SetError(error, "Unable to get mime lock file >" + path + ".lck<");
    LogMessage(0, "WriteMimeArrayFile:Unable to get mime lock file >%s.lck<", path.c_str());
    return -1;
  }
  const int result = WriteLocked(path, error);
  UnlockMimeFile(path);
  return result;
}

int SaveBLOBMimeFile(std::string* error) { return WriteMimeArrayFile(BLOBMimeFilePath(), error); }

int LockMimeFile(const std::string& path) { return CreateLockFile(path + ".lck"); }

void UnlockMimeFile(const std::string& path) { unlink((path + ".lck").c_str()); }

void FreeBLOBMimeArray() { table = MimeTable{}; }
