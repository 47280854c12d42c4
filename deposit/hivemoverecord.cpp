#include "deposit/hivemoverecord.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "docstore/document_list.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"

namespace {

constexpr uint32_t kRecordVersion = 1;
// A directory name the hive takes is shorter than this.
constexpr uint32_t kLongestDirectory = 4096;

std::string RecordPath() { return JoinPath(GetArchiveHomeDir(), "hivemove.dat"); }
std::string NotePath() { return JoinPath(GetArchiveHomeDir(), "hivedirectory.txt"); }

int RemoveFile(const std::string& path, const char* what) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  LogMessage(1, "Unable to remove the %s %s", what, path.c_str());
  return -1;
}

void PutWord(std::vector<uint8_t>& bytes, uint32_t value) {
  uint8_t word[4];
  PutU32LE(word, value);
  bytes.insert(bytes.end(), word, word + 4);
}

// Reads the next word when it lies within the bytes.
bool TakeWord(const std::vector<uint8_t>& bytes, size_t& at, uint32_t& value) {
  if (bytes.size() - at < 4) return false;
  value = GetU32LE(bytes.data() + at);
  at += 4;
  return true;
}

}  // namespace

int ReadHiveMoveRecord(HiveMoveRecord& record) {
  const std::string path = RecordPath();
  if (!FileExists(path)) return 0;
  const std::optional<std::vector<uint8_t>> bytes = ReadFileToBuffer(path);
  size_t at = 0;
  uint32_t version = 0, mode = 0, length = 0, count = 0;
  bool good = bytes && TakeWord(*bytes, at, version) && version == kRecordVersion && TakeWord(*bytes, at, mode) &&
              TakeWord(*bytes, at, length) && length < kLongestDirectory && bytes->size() - at >= length;
  if (good) {
    record.directory.assign(reinterpret_cast<const char*>(bytes->data() + at), length);
    at += length;
    good = TakeWord(*bytes, at, count) && (bytes->size() - at) / 4 == count && (bytes->size() - at) % 4 == 0;
  }
  if (!good) {
    LogMessage(0, "The record of a stopped hive move %s cannot be read", path.c_str());
    return -1;
  }
  record.mode = static_cast<int32_t>(mode);
  record.blobs.resize(count);
  for (uint32_t b = 0; b < count; ++b) TakeWord(*bytes, at, record.blobs[b]);
  return 1;
}

int WriteHiveMoveRecord(const HiveMoveRecord& record) {
  std::vector<uint8_t> bytes;
  PutWord(bytes, kRecordVersion);
  PutWord(bytes, static_cast<uint32_t>(record.mode));
  PutWord(bytes, static_cast<uint32_t>(record.directory.size()));
  bytes.insert(bytes.end(), record.directory.begin(), record.directory.end());
  PutWord(bytes, static_cast<uint32_t>(record.blobs.size()));
  for (BLOBHandle handle : record.blobs) PutWord(bytes, handle);
  ReplacementFile out(RecordPath());
  if (record.directory.size() >= kLongestDirectory || !out.Create() || !out.Write(bytes.data(), bytes.size()) ||
      !out.Close() || !out.Commit()) {
    LogMessage(1, "Unable to write the record of the hive move %s", RecordPath().c_str());
    return -1;
  }
  return 0;
}

int RemoveHiveMoveRecord() { return RemoveFile(RecordPath(), "record of the hive move"); }

int ReadHiveDirectoryNote(std::string& directory) {
  const std::string path = NotePath();
  if (!FileExists(path)) return 0;
  const std::optional<std::vector<uint8_t>> bytes = ReadFileToBuffer(path);
  if (!bytes || bytes->empty() || bytes->size() >= kLongestDirectory) {
    LogMessage(0, "The note of the hive directory %s cannot be read", path.c_str());
    return -1;
  }
  directory.assign(bytes->begin(), bytes->end());
  return 1;
}

int WriteHiveDirectoryNote(const std::string& directory) {
  if (directory.size() >= kLongestDirectory || !ReplaceFileContents(NotePath(), directory)) {
    LogMessage(1, "Unable to write the note of the hive directory %s", NotePath().c_str());
    return -1;
  }
  return 0;
}

int RemoveHiveDirectoryNote() { return RemoveFile(NotePath(), "note of the hive directory"); }
