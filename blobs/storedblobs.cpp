/*
 * Stores the data of a BLOB in the home directory and gets it back. On the way in, StoreBLOBFile
 * copies a source file, optionally scrambled, into a new data file and returns a key: a CRC seeded
 * with the handle. AddV2BLOBEntry then writes an information file and records the entry, either
 * with the slot server or by appending to the master file. On the way out, RetrieveStoredBLOBEntry
 * reads the master record and, for a version 1 master, takes the keys from the information file.
 * It then validates the data, copies it through a replacement file and uncompresses it. Every data
 * read goes through ReadPiece in fixed pieces.
 */
#include "blobs/storedblobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "blobs/blobcompress.h"
#include "blobs/blobdirectories.h"
#include "blobs/blobserver.h"
#include "blobs/blobstore.h"
#include "blobs/blobvalfile.h"
#include "blobs/masterblobdat.h"
#include "foundation/byteorder.h"
#include "foundation/crc32.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"

namespace {

// 65536 bytes per read, so a BLOB of any size is copied or checked with one buffer of this size.
constexpr size_t kFilePiece = 64 * 1024;

// Reads a piece: bytes read, 0 at the end, -1 on failure.
ssize_t ReadPiece(int fd, uint8_t* buffer, size_t size) {
  // A signal that interrupts read is retried rather than reported as a failure. A short read is
  // returned as it is, so a caller that needs an exact size compares the count itself, as
  // ReadBLOBInfoFile does.
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// A new file written under a temporary name in the destination's directory and linked to
// its name once whole, so it never replaces a file that is already there.
class NewFile {
 public:
  // The descriptor is closed first. The temporary is removed unless Link cleared its name, so
  // every early return in StoreBLOBFile leaves no partial file behind.
  ~NewFile() {
    fd_.Reset();
    if (!temp_.empty()) unlink(temp_.c_str());
  }
  bool Create(const std::string& destination) {
    destination_ = destination;
    // mkostemp rewrites the six X's in place, which is why the name is copied into a writable
    // NUL-terminated buffer. The temporary sits beside the destination so that link, which cannot
    // cross file systems, can give it the final name.
    std::string pattern = destination + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    fd_.Reset(fd);
    temp_ = name.data();
    return true;
  }
  int Fd() const { return fd_.Get(); }
  // False (errno EEXIST among others) when the name is taken or the file cannot be kept.
  bool Link() {
    // Closing before linking means an error that close reports stops the file from being kept.
    // Release hands the descriptor over, so the destructor does not close it again. On a failed
    // close temp_ is still set, so the destructor removes the temporary.
    if (close(fd_.Release()) != 0) return false;
    // Unlike rename, link fails with EEXIST when the destination exists. This is what keeps two
    // adders racing for one name from overwriting each other.
    if (link(temp_.c_str(), destination_.c_str()) != 0) return false;
    unlink(temp_.c_str());
    temp_.clear();
    return true;
  }

 private:
  UniqueFd fd_;
  std::string temp_, destination_;
};

// Deletes the data and information files of a BLOB whose add failed.
void RemoveBLOBFiles(const std::string& data) {
  // The results of unlink are not checked, so a file that was never created is simply passed over.
  unlink(data.c_str());
  unlink((data + ".dat").c_str());
}

// The master record of a handle; -2 when there is none, -1 when the master cannot be read,
// else the master's version.
int ReadMasterRecord(BLOBHandle handle, BLOBEntry* entry) {
  // A linear walk of the master in file order. The version is returned so callers know whether the
  // record carries keys; a version 1 record decodes them as 0.
  UniqueFd fd = OpenRegularFile(MasterBLOBDatPath(), O_RDONLY);
  if (!fd.Valid()) {
    LogMessage(1, "Unable to open BLOB database");
    return -1;
  }
  BLOBDatLayout layout;
  const int version = ReadBLOBDatLayout(fd.Get(), &layout);
  if (version == kUnknownBLOBDatVersion) {
    LogMessage(0, "Unknown blob version for blob %08x", handle);
    return -1;
  }
  if (version < 0) {
    LogMessage(1, "Error reading BLOB database");
    return -1;
  }
  bool found = false;
  // The visitor answers false at the first match, which stops the walk. A handle recorded twice
  // therefore yields its first record in file order.
  const int walked = ForEachBLOBDatRecord(fd.Get(), layout, [&](int64_t, const BLOBEntry& record) {
    if (record.handle != handle) return true;
    *entry = record;
    found = true;
    return false;
  });
  if (walked < 0) {
    LogMessage(1, "Unable to read BLOB database entry");
    return -1;
  }
  return found ? version : -2;
}

}  // namespace

void EncodeBLOBInfoFile(const BLOBEntry& entry, uint8_t* out) {
  PutU32LE(out, 2);
  EncodeBLOBEntry(entry, out + 4);
}

std::optional<BLOBEntry> DecodeBLOBInfoFile(const uint8_t* in) {
  // A leading word other than 2 gives nullopt, as a short read does in ReadBLOBInfoFile.
  if (GetU32LE(in) != 2) return std::nullopt;
  return DecodeBLOBEntry(in + 4);
}

std::optional<BLOBEntry> ReadBLOBInfoFile(const std::string& path) {
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  uint8_t bytes[kBLOBInfoFileSize];
  if (!fd.Valid() || ReadPiece(fd.Get(), bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes))
    return std::nullopt;
  return DecodeBLOBInfoFile(bytes);
}

bool WriteBLOBInfoFile(const std::string& path, const BLOBEntry& entry) {
  uint8_t bytes[kBLOBInfoFileSize];
  EncodeBLOBInfoFile(entry, bytes);
  ReplacementFile file(path);
  // Going through ReplacementFile means an existing information file is replaced only once the new
  // one is whole.
  return file.Create() && file.Write(bytes, sizeof bytes) && file.Close() && file.Commit();
}

uint32_t StoreBLOBFile(const char* source, const char* destination, BLOBHandle handle, uint32_t encryptionLevel,
                       uint32_t encryptionKey) {
  if (!source || !destination || handle == 0) return 0;
  // This check only gives a clear message. The link at the end is what refuses an existing
  // destination.
  if (FileExists(destination)) {
    LogMessage(0, "Cannot copy to blob file %s as it already exists", destination);
    return 0;
  }
  if (encryptionLevel >= kRC5Level) {
    LogMessage(0, "RC5 encryption has been requested but this server does not support it");
    return 0;
  }
  UniqueFd in = OpenRegularFile(source, O_RDONLY);
  if (!in.Valid()) {
    LogMessage(1, "Unable to open blob file %s", source);
    return 0;
  }
  NewFile out;
  if (!out.Create(destination)) {
    LogMessage(1, "Unable to create blob file %s", destination);
    return 0;
  }
  std::vector<uint8_t> piece(kFilePiece);
  // Seeding the CRC with the handle gives equal contents different keys under different handles;
  // handle 0x1234 starts the CRC at 0x1234. state carries the scramble across pieces.
  uint32_t crc = handle, state = encryptionKey;
  for (;;) {
    const ssize_t n = ReadPiece(in.Get(), piece.data(), piece.size());
    if (n < 0) {
      LogMessage(1, "Unable to read from file %s", source);
      return 0;
    }
    if (n == 0) break;
    // The key is taken over the source bytes as read, before they are scrambled.
    crc = CRC32Update(piece.data(), static_cast<size_t>(n), crc);
    if (encryptionLevel == kScrambleLevel) state = BLOBLFSRScramble(piece.data(), static_cast<size_t>(n), state);
    if (!WriteAllToFd(out.Fd(), piece.data(), static_cast<size_t>(n))) {
      LogMessage(1, "Unable to write to file %s", destination);
      return 0;
    }
  }
  // 0 is this function's failure result, so a key that comes out 0 cannot be returned and the file
  // is refused.
  if (crc == 0) {
    LogMessage(0, "Unable to generate validation key for file %s", source);
    return 0;
  }
  if (!out.Link()) {
    if (errno == EEXIST)
      LogMessage(0, "Cannot copy to blob file %s as it already exists", destination);
    else
      LogMessage(1, "Unable to write to file %s", destination);
    return 0;
  }
  return crc;
}

BLOBHandle AddV2BLOBEntry(const char* path, uint32_t compression, uint32_t location, uint32_t type,
                          uint32_t validationLevel, uint32_t encryptionLevel, uint32_t encryptionKey) {
  if (!path || validationLevel != 1 || encryptionLevel > kRC5Level) {
    LogMessage(0, "AddV2BLOBEntry:Invalid param passed");
    return 0;
  }
  // With a slot server, both the handle and the record come from it. Otherwise the handle is local
  // and the record is appended to the master file.
  const bool slotServer = BLOBServerConfigured();
  const BLOBHandle handle = slotServer ? RemoteGetBLOBSlot() : GetNextBLOBHandle();
  if (handle == 0) {
    LogMessage(0, slotServer ? "AddV2BLOBEntry:RemoteGetBLOBSlot returned 0" : "AddV2BLOBEntry:GetNextBLOBHandle returned 0");
    return 0;
  }
  const std::string directory = JoinPath(GetServerSettings().homeDir, ConvertHandleToBLOBDir(handle));
  std::error_code error;
  // create_directories also succeeds when the directory already exists.
  std::filesystem::create_directories(directory, error);
  if (error) {
    LogMessage(0, "%d:Failed to create directory %s", error.value(), directory.c_str());
    return 0;
  }
  const std::string data = HomeBLOBDataPath(handle);
  const uint32_t key = StoreBLOBFile(path, data.c_str(), handle, encryptionLevel, encryptionKey);
  if (key == 0) {
    LogMessage(0, "Unable to copy BLOB file %s", path);
    return 0;
  }
  const BLOBEntry entry{handle, compression, location, type, validationLevel, key, encryptionLevel, encryptionKey};
  if (!WriteBLOBInfoFile(HomeBLOBInfoPath(handle), entry)) {
    LogMessage(1, "Unable to write BLOB info file");
    // Once the data file exists, any later failure removes it and its information file, so no data
    // file is left without a record.
    RemoveBLOBFiles(data);
    return 0;
  }
  // The slot server reports success by answering with the same handle.
  const bool recorded = slotServer ? RemoteUpdateBLOBSlot(entry) == handle
                                   : AppendBLOBDatEntry(MasterBLOBDatPath(), entry) == 0;
  if (!recorded) {
    LogMessage(0, "Unable to write new entry to BLOB database");
    RemoveBLOBFiles(data);
    return 0;
  }
  return handle;
}

int ValidateStoredBLOB(BLOBHandle handle) {
  // Handle 0, and any handle for which ConvertHandleToBLOBDir gives empty text, is refused with -1
  // before the master is read.
  if (handle == 0 || ConvertHandleToBLOBDir(handle).empty()) return -1;
  BLOBEntry entry;
  const int version = ReadMasterRecord(handle, &entry);
  if (version < 0) return -1;
  // A version 1 record keeps no validation key, so it is reported valid without reading the data.
  // A hived BLOB (location 2) gives 2 and is not read here either.
  if (version == 1) return 1;
  if (entry.location == 2) return 2;
  if (entry.validationLevel != 1) {
    LogMessage(0, "BLOB %08x has invalid validation level (%d)", handle, static_cast<int>(entry.validationLevel));
    return -1;
  }
  const std::string data = HomeBLOBDataPath(handle);
  UniqueFd fd = OpenRegularFile(data, O_RDONLY);
  if (!fd.Valid()) {
    LogMessage(1, "Cannot open BLOB %08x", handle);
    return -1;
  }
  if (entry.encryptionLevel >= kRC5Level) {
    LogMessage(0, "BLOB is using RC5 encryption, but this server does not support it");
    return -1;
  }
  std::vector<uint8_t> piece(kFilePiece);
  uint32_t crc = handle, state = entry.encryptionKey;
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ReadPiece(fd.Get(), piece.data(), piece.size());
    if (n < 0) {
      LogMessage(1, "Unable to read from file %s", data.c_str());
      return 0;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (entry.encryptionLevel == kScrambleLevel) state = BLOBLFSRScramble(piece.data(), static_cast<size_t>(n), state);
    crc = CRC32Update(piece.data(), static_cast<size_t>(n), crc);
  }
  // An empty data file passes without its key being compared.
  if (total == 0) return 1;
  // A computed key of 0 never matches, in keeping with StoreBLOBFile never recording 0.
  return crc != 0 && crc == entry.validationKey ? 1 : 0;
}

int CopyStoredBLOBToFile(const BLOBEntry& entry, const char* destination) {
  if (!destination || !*destination || entry.handle == 0) return -1;
  if (entry.encryptionLevel >= kRC5Level) {
    LogMessage(0, "This BLOB is encrypted using RC5 but this server does not support it");
    return -1;
  }
  const std::string data = HomeBLOBDataPath(entry.handle);
  UniqueFd in = OpenRegularFile(data, O_RDONLY);
  if (!in.Valid()) {
    LogMessage(1, "Cannot open BLOB %08x", entry.handle);
    return -1;
  }
  // The copy goes to a replacement file created with mode 0600. On a validation failure Commit is
  // never reached, so the result is 0 and the destination keeps its previous contents.
  ReplacementFile out(destination, 0600);
  if (!out.Create()) {
    LogMessage(1, "Cannot open file %s to copy BLOB to", destination);
    return -1;
  }
  std::vector<uint8_t> piece(kFilePiece);
  uint32_t crc = entry.handle, state = entry.encryptionKey;
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ReadPiece(in.Get(), piece.data(), piece.size());
    if (n < 0) {
      LogMessage(1, "Unable to read from file %s", data.c_str());
      return -1;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (entry.encryptionLevel == kScrambleLevel) state = BLOBLFSRScramble(piece.data(), static_cast<size_t>(n), state);
    crc = CRC32Update(piece.data(), static_cast<size_t>(n), crc);
    if (!out.Write(piece.data(), static_cast<size_t>(n))) {
      LogMessage(1, "Unable to write to file %s", destination);
      return -1;
    }
  }
  // Validation is judged only after the whole copy, and only for level 1. An empty BLOB passes, as
  // in ValidateStoredBLOB.
  if (total > 0 && entry.validationLevel == 1 && (crc == 0 || crc != entry.validationKey)) {
    LogMessage(0, "BLOB %08x failed validation", entry.handle);
    return 0;
  }
  if (!out.Close() || !out.Commit()) {
    LogMessage(1, "Unable to write to file %s", destination);
    return -1;
  }
  return 1;
}

int RetrieveStoredBLOBEntry(BLOBHandle handle, const char* destination) {
  if (handle == 0 || !destination) return -1;
  BLOBEntry entry;
  const int version = ReadMasterRecord(handle, &entry);
  if (version < 0) return -1;
  // A version 1 record keeps no keys; the information file has them.
  if (version == 1) {
    // The information file is used only when it names the same handle. Otherwise the keys stay as
    // the version 1 record decoded them.
    if (std::optional<BLOBEntry> info = ReadBLOBInfoFile(HomeBLOBInfoPath(handle)); info && info->handle == handle) {
      entry.validationLevel = info->validationLevel;
      entry.validationKey = info->validationKey;
      entry.encryptionLevel = info->encryptionLevel;
      entry.encryptionKey = info->encryptionKey;
    }
  }
  if (entry.location == 2) return -2;
  // ValidateStoredBLOB reads the master again. For a version 1 master it returns 1 unchecked, and
  // the check then happens in CopyStoredBLOBToFile using the keys taken from the information file.
  const int valid = ValidateStoredBLOB(handle);
  if (valid == 2) return -2;
  if (valid == 0) LogMessage(0, "BLOB %08x failed validation", handle);
  if (valid != 1 || CopyStoredBLOBToFile(entry, destination) != 1) {
    LogMessage(0, "Failed to copy BLOB file to requested file");
    return -1;
  }
  // The destination is uncompressed in place. On failure it is deleted, so the caller is never
  // left with a half-uncompressed file.
  if (UncompressBLOBFile(destination, entry.compression) != 0) {
    unlink(destination);
    return -1;
  }
  return 0;
}

int64_t GetStoredBLOBFileSize(BLOBHandle handle) {
  if (handle == 0) return 0;
  const int64_t size = FileSize(HomeBLOBDataPath(handle));
  // A missing or unreadable data file reports size 0, the same as an empty BLOB.
  return size < 0 ? 0 : size;
}
