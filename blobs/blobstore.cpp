/*
 * Stores files and buffers as BLOB rows in the row store and brings them back out, each checked
 * against a CRC key seeded with its handle. On the way in, AddBLOBFromFd takes the key over the
 * plain file, then gives InsertBLOBRow an AddReader callback. That callback reads the file again,
 * scrambles or RC5-encrypts it piece by piece and recomputes the CRC, so a file that changed in
 * between is refused. On the way out, RetrievalSink decrypts the bytes, recomputes the key and
 * turns byte-swapped containers round, writing to a file beside the destination that is renamed in
 * only once valid. Containers are little-endian words (version 1, a count, then that many
 * handles), and a new container is refused if its entries lead back to its own handle.
 * IncomingBLOB receives bytes either straight into a new BLOB file, keying them as they arrive, or
 * into a temporary file that is added afterwards.
 */
#include "blobs/blobstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "blobs/blobcompress.h"
#include "foundation/byteorder.h"
#include "foundation/crc32.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/rc5.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "foundation/tempfile.h"
#include "rowstore/connection.h"
#include "users/passphrases.h"

namespace {

// Pieces are whole 32-bit words, so a container's words never straddle two of them.
constexpr size_t kLobPiece = ROWDB_LOB_PIECE;
// Size of the zero-filled buffer each adder hands to GetRetentionRuleCode.
constexpr size_t kRetentionCodeSize = 128;
// Received bytes kept as they came are handed to the disk in runs of this size.
constexpr uint64_t kHandOverBytes = 4u << 20;
// How deep a container's entries are followed when a new container is checked.
constexpr int kContainerDepthLimit = 64;

// Reads up to size bytes, going on after a signal or a short read: bytes read, 0 at the
// end, -1 on failure.
ssize_t ReadSome(int fd, uint8_t* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buffer + got, size - got);
    // An interrupted read is retried rather than counted as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // The end of the file stops the loop early; callers compare the count returned with what they
    // asked for.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// The plain bytes of a file on their way into the row store, prepared piece by piece
// for the entry's encryption level; the CRC is taken again on the way, and a file that
// changed since its key was made is not stored.
struct AddReader {
  int fd = -1;
  // kScrambleLevel scrambles in place and kRC5Level encrypts through staged; any other accepted
  // level passes bytes on as read.
  uint32_t level = 0;
  uint32_t state = 0;  // scrambler state (level 1)
  std::unique_ptr<RC5Context> rc5;
  // Running CRC over the plain bytes, seeded with the handle by AddBLOBFromFd, so it can match the
  // key FileCRC took.
  uint32_t crc = 0;
  uint32_t expectedCrc = 0;
  // Nonzero only at validation level 1; when zero, CheckedKey gives 0, which equals the 0 key
  // stored for unvalidated BLOBs.
  uint32_t handle = 0;
  // Plain bytes not yet read; Intact gives its verdict only once this reaches 0.
  uint64_t plainLeft = 0;
  bool finished = false;
  bool tookAny = false;
  // plain holds the piece just read, staged its encrypted output, and stagedAt is the next staged
  // byte not yet handed to the row store.
  std::vector<uint8_t> plain, staged;
  size_t stagedAt = 0;

  // Reads the next piece of at most kLobPiece plain bytes and encrypts it into staged. After the
  // last piece it appends the final block and sets finished, so the whole output matches
  // storedLength.
  bool FillStaged() {
    staged.clear();
    stagedAt = 0;
    if (finished) return true;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(plainLeft, kLobPiece));
    plain.resize(want);
    const ssize_t got = want ? ReadSome(fd, plain.data(), want) : 0;
    // A short read means the file shrank or could not be read, and the insert is failed.
    if (got < 0 || static_cast<size_t>(got) != want) return false;
    Taken(plain.data(), want);
    // Room for one block beyond the input, which also holds the final block written after the last
    // update.
    staged.resize(want + RC5_BLOCK_BYTES);
    size_t out = 0, tail = 0;
    if (!RC5CBCEncryptUpdate(*rc5, want, plain.data(), staged.size(), staged.data(), out)) return false;
    // Taken has already lowered plainLeft, so 0 here marks the last piece.
    if (plainLeft == 0) {
      if (!RC5CBCEncryptFinal(*rc5, tail, staged.size() - out, staged.data() + out)) return false;
      finished = true;
    }
    staged.resize(out + tail);
    return true;
  }

  void Taken(const uint8_t* bytes, size_t n) {
    if (n) {
      crc = CRC32Update(bytes, n, crc);
      tookAny = true;
    }
    plainLeft -= n;
  }

  // While bytes remain the verdict is deferred. At the end the CRC of what was actually stored
  // must equal the key from the first pass, or Read returns -1 and the row is not inserted.
  bool Intact() const { return plainLeft > 0 || CheckedKey() == expectedCrc; }
  uint32_t CheckedKey() const { return handle == 0 || !tookAny ? 0 : crc; }

  // Callback for InsertBLOBRow: it fills buffer with up to size stored bytes and returns their
  // count, or -1 to fail the insert.
  static int64_t Read(void* context, uint8_t* buffer, size_t size) {
    auto* self = static_cast<AddReader*>(context);
    if (self->level == kRC5Level) {
      size_t given = 0;
      // Refills staged whenever it drains, so fewer than size bytes come back only at the very
      // end.
      while (given < size) {
        if (self->stagedAt == self->staged.size()) {
          if (self->finished) break;
          if (!self->FillStaged()) return -1;
          continue;
        }
        const size_t n = std::min(size - given, self->staged.size() - self->stagedAt);
        std::memcpy(buffer + given, self->staged.data() + self->stagedAt, n);
        self->stagedAt += n;
        given += n;
      }
      // Integrity is judged only after the last staged byte has gone out.
      if (self->finished && self->stagedAt == self->staged.size() && !self->Intact()) return -1;
      return static_cast<int64_t>(given);
    }
    // Never reads past the plain length, so a request beyond the stored length gets 0 bytes and
    // fails.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, self->plainLeft));
    const ssize_t got = ReadSome(self->fd, buffer, want);
    if (got <= 0) return -1;
    self->Taken(buffer, static_cast<size_t>(got));
    // Scrambled after the CRC is taken, so the key covers the plain bytes; the state carries from
    // one call to the next.
    if (self->level == kScrambleLevel) self->state = BLOBLFSRScramble(buffer, static_cast<size_t>(got), self->state);
    if (!self->Intact()) return -1;
    return got;
  }
};

// The CRC of a whole open file from the seed, read in pieces; nullopt when it cannot be
// read to its expected end.
std::optional<uint32_t> FileCRC(int fd, uint64_t length, uint32_t seed) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(length, kLobPiece)));
  uint32_t crc = seed;
  uint64_t left = length;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    if (ReadSome(fd, buffer.data(), want) != static_cast<ssize_t>(want)) return std::nullopt;
    crc = CRC32Update(buffer.data(), want, crc);
    left -= want;
  }
  // An empty input keys as 0, the same rule CheckedKey and RetrievalSink::Finish follow.
  return length == 0 ? 0 : crc;
}

// A file written beside its final name and renamed into place, so the final name only
// ever holds a whole file. A copy that can be fetched again needs no flush to disk.
class FileBeside {
 public:
  // Removes any file neither committed nor kept; Commit and Keep empty path_, so nothing is
  // unlinked after them.
  ~FileBeside() {
    fd_.Reset();
    if (!path_.empty()) unlink(path_.c_str());
  }
  // mkostemp puts a unique suffix in place of XXXXXX in the destination's own directory, so the
  // later rename stays within one file system.
  bool Create(const std::string& finalPath) {
    std::string pattern = finalPath + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    fd_.Reset(fd);
    path_ = name.data();
    finalPath_ = finalPath;
    return true;
  }
  bool Write(const void* data, size_t size) { return WriteAllToFd(fd_.Get(), data, size); }
  // Releases the descriptor so the destructor does not close it again; a failing close is reported
  // as a failed write.
  bool Close() {
    const int fd = fd_.Release();
    return close(fd) == 0;
  }
  const std::string& Path() const { return path_; }
  // rename replaces whatever is at the final name in one step, and clearing path_ stops the
  // destructor from unlinking the committed file.
  bool Commit() {
    if (rename(path_.c_str(), finalPath_.c_str()) != 0) return false;
    path_.clear();
    return true;
  }
  // The file stays where it was written, under its own name, and is the caller's now.
  std::string Keep() { return std::exchange(path_, std::string()); }

 private:
  UniqueFd fd_;
  std::string path_, finalPath_;
};

// Stored bytes on their way out: decrypted, validated against the entry's key over the
// plain bytes as they were stored, a container written in the other byte order turned
// round, and written to a file beside the destination, or kept in memory.
class RetrievalSink {
 public:
  // 1 ready; -1 bad arguments or no file; 0 refused (no RC5 key, unknown level), with
  // the reason in Failure(). With memory the plain bytes go there instead of a file.
  int Begin(const BLOBEntry& entry, const char* path, std::string* memory = nullptr) {
    entry_ = entry;
    memory_ = memory;
    if (memory_ == nullptr && (!path || !*path)) return -1;
    if (entry.encryptionLevel == kRC5Level) {
      // The key is the one entered with the pass phrase; without it an RC5 BLOB cannot be read.
      rc5_ = RC5StreamWithKey();
      if (!rc5_) {
        LogMessage(0, "BLOB %08x is encrypted with RC5 but the pass phrase key has not been entered", entry.handle);
        failure_ = BLOBRetrieved::Failed;
        return 0;
      }
    } else if (entry.encryptionLevel > kRC5Level) {
      LogMessage(0, "BLOB %08x has unknown encryption level %u", entry.handle, entry.encryptionLevel);
      failure_ = BLOBRetrieved::BadBytes;
      return 0;
    }
    // Seeded as on the way in: the scrambler from the encryption key and the CRC from the handle.
    state_ = entry.encryptionKey;
    crc_ = entry.handle;
    // In memory no file is made, and Path() stays empty.
    if (memory_ != nullptr) {
      memory_->clear();
      return 1;
    }
    if (!file_.Create(path)) {
      LogMessage(1, "Cannot open file %s to copy BLOB to", path);
      return -1;
    }
    return 1;
  }

  // Stored bytes in order, changed in place; false when writing failed or the BLOB is
  // refused.
  bool Feed(uint8_t* bytes, size_t n) {
    if (entry_.encryptionLevel == kRC5Level) {
      // work_ only grows and is reused for every piece.
      if (work_.size() < n + RC5_BLOCK_BYTES) work_.resize(n + RC5_BLOCK_BYTES);
      size_t out = 0;
      if (!RC5CBCDecryptUpdate(*rc5_, n, bytes, work_.size(), work_.data(), out)) return Refuse("cannot be decrypted");
      return Plain(work_.data(), out);
    }
    // Undone by calling BLOBLFSRScramble as on the way in, with the state carried from piece to
    // piece.
    if (entry_.encryptionLevel == kScrambleLevel && entry_.encryptionKey != 0)
      state_ = BLOBLFSRScramble(bytes, n, state_);
    return Plain(bytes, n);
  }

  // 1 valid (the file ready at Path()), 0 refused, -1 the file could not be written;
  // the reason in Failure().
  int Finish() {
    // An earlier failure is reported without touching the file; writeFailed_ tells a write error
    // (-1) from bad bytes (0).
    if (failed_) return writeFailed_ ? -1 : 0;
    // The held-back final block is decrypted and passed through Plain like any other bytes.
    if (entry_.encryptionLevel == kRC5Level) {
      uint8_t tail[RC5_BLOCK_BYTES];
      size_t out = 0;
      if (!RC5CBCDecryptFinal(*rc5_, tail, out)) {
        Refuse("cannot be decrypted");
        return 0;
      }
      if (!Plain(tail, out)) return writeFailed_ ? -1 : 0;
    }
    // A container that yielded no bytes at all has no version word to accept.
    if (IsContainerType(entry_.blobType) && !sawFirst_) {
      Refuse("container is unknown version");
      return 0;
    }
    // Closed before validation so a close error is caught; the file is still only at its side
    // name.
    if (memory_ == nullptr && !file_.Close()) {
      writeFailed_ = true;
      failure_ = BLOBRetrieved::Failed;
      return -1;
    }
    // Empty output keys as 0. For example, a 100-byte BLOB of handle 0x10 must match the CRC of
    // those bytes seeded with 0x10.
    const uint32_t key = plainBytes_ == 0 ? 0 : crc_;
    // Only validation level 1 is compared; other levels accept whatever CRC came out.
    if (entry_.validationLevel == 1 && key != entry_.validationKey) {
      failure_ = BLOBRetrieved::BadBytes;
      return 0;
    }
    return 1;
  }

  BLOBRetrieved Failure() const { return failure_; }
  const std::string& Path() const { return file_.Path(); }
  bool Commit() { return file_.Commit(); }
  std::string Keep() { return file_.Keep(); }

 private:
  // Bytes that are bad as stored.
  bool Refuse(const char* why) {
    if (!failed_) LogMessage(0, "DecryptAndValidateBLOBBuffer2:BLOB %u %s", entry_.handle, why);
    failed_ = true;
    failure_ = BLOBRetrieved::BadBytes;
    return false;
  }

  // The first non-empty chunk decides a container's byte order. For example, stored bytes 00 00 00
  // 01 read little-endian give 0x01000000 but big-endian give 1, so swap_ is set and every later
  // word is turned round.
  bool Plain(uint8_t* bytes, size_t n) {
    if (failed_) return false;
    if (n == 0) return true;
    if (!sawFirst_) {
      sawFirst_ = true;
      if (IsContainerType(entry_.blobType)) {
        const uint32_t first = n >= 4 ? GetU32LE(bytes) : 0;
        if (n < 4 || (first != 1 && GetU32BE(bytes) != 1)) return Refuse("container is unknown version");
        swap_ = first != 1;
      }
    }
    // The key covers the bytes as they were stored, whatever their byte order.
    crc_ = CRC32Update(bytes, n, crc_);
    plainBytes_ += n;
    // Turns whole 4-byte words counted from the chunk's start, so chunks must begin on word
    // boundaries.
    if (swap_)
      for (size_t w = 0; w + 4 <= n; w += 4) PutU32LE(bytes + w, GetU32BE(bytes + w));
    if (memory_ != nullptr) {
      memory_->append(reinterpret_cast<const char*>(bytes), n);
      return true;
    }
    // A write error marks the sink failed, so later Feed calls stop and Finish returns -1.
    if (!file_.Write(bytes, n)) {
      LogMessage(1, "Unable to write to file %s", file_.Path().c_str());
      writeFailed_ = failed_ = true;
      failure_ = BLOBRetrieved::Failed;
      return false;
    }
    return true;
  }

  BLOBEntry entry_;
  FileBeside file_;
  std::string* memory_ = nullptr;
  std::unique_ptr<RC5Context> rc5_;
  std::vector<uint8_t> work_;
  // state_ is the scrambler state, and crc_ the running key over the plain bytes.
  uint32_t state_ = 0, crc_ = 0;
  uint64_t plainBytes_ = 0;
  bool sawFirst_ = false, swap_ = false, failed_ = false, writeFailed_ = false;
  // Stays Failed unless a refusal sets it to BadBytes.
  BLOBRetrieved failure_ = BLOBRetrieved::Failed;
};

// The record of a BLOB without its bytes; nullopt when there is none.
std::optional<BLOBEntry> StoredEntry(BLOBHandle handle) {
  BLOBEntry entry;
  // Handle 0 is never looked up; any nonzero result from ReadBLOBRecord counts as no record.
  if (handle == 0 || ReadBLOBRecord(handle, &entry) != 0) return std::nullopt;
  return entry;
}

// Whether following the entries of containers from these handles comes back to target.
bool ContainerReaches(const std::vector<uint32_t>& entries, BLOBHandle target, std::set<BLOBHandle>& seen, int depth) {
  for (uint32_t entry : entries) {
    if (entry == target) return true;
    // Zero entries and repeats are skipped, so an entry reached twice is followed only once.
    if (entry == 0 || !seen.insert(entry).second) continue;
    if (depth >= kContainerDepthLimit) return true;  // deeper than any honest nesting: refused
    const std::optional<BLOBEntry> record = StoredEntry(entry);
    if (!record || !IsContainerType(record->blobType)) continue;
    const std::string cache = BLOBCacheFile(entry);
    // An entry that cannot be retrieved or read counts as not reaching the target.
    if (RetrieveBLOBEntry(entry, cache.c_str(), nullptr) != 0) continue;
    const std::optional<std::vector<uint32_t>> inner = ReadBLOBContainerFile(cache, "CreateBLOBContainerFromBuffer");
    if (inner && ContainerReaches(*inner, target, seen, depth + 1)) return true;
  }
  return false;
}

// What must hold of a new BLOB once its handle is known; nullptr: nothing.
using HandleCheck = bool (*)(BLOBHandle handle, const void* context);

// The order matters: arguments are checked, a handle is drawn, the check runs, the key is taken
// with the handle as seed, and then the file is rewound and streamed into the row through
// AddReader.
BLOBHandle AddBLOBFromFd(int fd, const char* path, uint32_t compression, uint32_t location, uint32_t type,
                         uint32_t validationLevel, uint32_t encryptionLevel, uint32_t encryptionKey,
                         const char* documentName, HandleCheck check, const void* checkContext) {
  struct stat info {};
  // Only regular files are taken, since the length comes from st_size and is trusted by the
  // reader.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    LogMessage(1, "Unable to open BLOB file %s", path);
    return 0;
  }
  AddReader reader;
  reader.fd = fd;
  reader.level = encryptionLevel;
  if (encryptionLevel > kRC5Level) {
    LogMessage(0, "AddBLOBFromFile:Encryption level %u is not known, BLOB file %s not stored", encryptionLevel, path);
    return 0;
  }
  if (encryptionLevel == kRC5Level) {
    reader.rc5 = RC5StreamWithKey();
    if (!reader.rc5) {
      LogMessage(0, "AddBLOBFromFile:RC5 encryption needs the pass phrase key, BLOB file %s not stored", path);
      return 0;
    }
  }
  const uint64_t plainLength = static_cast<uint64_t>(info.st_size);
  if (plainLength == 0) {
    LogMessage(0, "Not allowed to store 0 byte BLOBs, file is %s", path);
    return 0;
  }
  // CBC with padding always adds something: with 8-byte blocks, 20 plain bytes store as (2+1)*8 =
  // 24, and 16 plain bytes also as 24, with a whole block of padding.
  const uint64_t storedLength =
      encryptionLevel == kRC5Level ? (plainLength / RC5_BLOCK_BYTES + 1) * RC5_BLOCK_BYTES : plainLength;
  if (storedLength > ROWDB_LOB_MAX) {
    LogMessage(0, "Unable to store BLOB file %s of %llu bytes: the row store keeps at most %llu", path,
               static_cast<unsigned long long>(plainLength), static_cast<unsigned long long>(ROWDB_LOB_MAX));
    return 0;
  }
  char retention[kRetentionCodeSize] = {};
  GetRetentionRuleCode(documentName ? documentName : "", retention, sizeof retention);

  // Drawn before the check and the key, since both need the new handle.
  const BLOBHandle handle = DrawBLOBHandle();
  if (handle == 0) return 0;
  // A refused handle is given up, and nothing is stored.
  if (check && !check(handle, checkContext)) return 0;
  uint32_t key = 0;
  if (validationLevel == 1) {
    // Reads the whole file, which leaves its offset at the end; hence the rewind below.
    const std::optional<uint32_t> crc = FileCRC(fd, plainLength, handle);
    if (!crc) {
      LogMessage(1, "Error reading from BLOB file %s", path);
      return 0;
    }
    key = *crc;
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    LogMessage(1, "Unable to seek to start of BLOB file %s", path);
    return 0;
  }
  BLOBEntry entry{handle, compression, location, type, validationLevel, key, encryptionLevel, encryptionKey};
  reader.state = encryptionKey;
  reader.crc = handle;
  // Zero when not validating, so the reader compares 0 with the stored 0 key.
  reader.handle = validationLevel == 1 ? handle : 0;
  reader.expectedCrc = key;
  reader.plainLeft = plainLength;
  // Any -1 from AddReader::Read fails the insert, and 0 is returned.
  if (InsertBLOBRow(entry, retention, storedLength, AddReader::Read, &reader) != 0) return 0;
  return handle;
}

BLOBHandle AddBLOBFromPath(const char* path, uint32_t compression, uint32_t location, uint32_t type,
                           uint32_t validationLevel, uint32_t encryptionLevel, uint32_t encryptionKey,
                           const char* documentName, HandleCheck check, const void* checkContext) {
  if (!path) return 0;
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer; fstat then refuses anything that is
  // not a regular file.
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) {
    LogMessage(1, "Unable to open BLOB file %s", path);
    return 0;
  }
  return AddBLOBFromFd(fd.Get(), path, compression, location, type, validationLevel, encryptionLevel, encryptionKey,
                       documentName, check, checkContext);
}

}  // namespace

// The directory is created on each call; errors are ignored here and surface when files in it
// cannot be opened.
std::string BLOBCacheDirectory() {
  const std::string& configured = GetServerSettings().cacheDir;
  std::string directory = configured.empty() ? JoinPath(GetServerSettings().homeDir, "cache/") : configured;
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  return directory;
}

uint32_t MakeBLOBValidationKey(const void* data, int64_t length, uint32_t validationLevel, uint32_t handle,
                               uint32_t encryptionLevel, uint32_t) {
  // Gives the CRC of the plain bytes seeded with the handle, the same key AddBLOBFromFd stores; it
  // is 0 whenever validation does not apply or the input is empty.
  if (!data || length <= 0 || validationLevel != 1 || handle == 0 || encryptionLevel > kRC5Level) return 0;
  return CRC32Update(data, static_cast<size_t>(length), handle);
}

BLOBHandle AddBLOBFromFile(const char* path, uint32_t compression, uint32_t location, uint32_t type,
                           uint32_t validationLevel, uint32_t encryptionLevel, uint32_t encryptionKey,
                           const char* documentName) {
  return AddBLOBFromPath(path, compression, location, type, validationLevel, encryptionLevel, encryptionKey,
                         documentName, nullptr, nullptr);
}

BLOBHandle AddBLOBEntry(const char* path, uint32_t compression, uint32_t location, uint32_t type,
                        const char* documentName) {
  // Refused when the home directory is not configured.
  if (!path || GetServerSettings().homeDir.empty()) {
    LogMessage(0, "AddBLOBEntry:Null param passed");
    return 0;
  }
  const uint32_t level = static_cast<uint32_t>(GetServerSettings().encryptBlobs);
  // Always validated at level 1, encrypted at the configured level, and seeded with the current
  // time as the scrambler key.
  return AddBLOBFromFile(path, compression, location, type, 1, level, static_cast<uint32_t>(time(nullptr)),
                         documentName);
}

BLOBHandle AddBLOBEntryNoTable(const char* path, uint32_t compression, uint32_t location, uint32_t type) {
  return AddBLOBEntry(path, compression, location, type, "");
}

// Writes stored bytes to path, decrypted and validated, and returns -1, 0 or 1 as Begin and Finish
// do.
int DecryptAndValidateBLOBBuffer2(const BLOBEntry& entry, const uint8_t* buffer, size_t length, const char* path) {
  if (!path || !*path || (!buffer && length > 0)) return -1;
  RetrievalSink sink;
  const int begun = sink.Begin(entry, path);
  if (begun != 1) return begun;
  std::vector<uint8_t> piece;
  for (size_t at = 0; at < length; at += kLobPiece) {
    // Copied because Feed changes bytes in place and buffer is const; kLobPiece chunks keep
    // container words whole.
    piece.assign(buffer + at, buffer + at + std::min(kLobPiece, length - at));
    // A failure is recorded in the sink and reported by Finish.
    if (!sink.Feed(piece.data(), piece.size())) break;
  }
  const int result = sink.Finish();
  // Only a valid file is renamed into path; otherwise the sink's destructor removes it.
  if (result == 1 && !sink.Commit()) return -1;
  return result;
}

// Same as DecryptAndValidateBLOBBuffer2.
int WriteRetrievedBLOBBuffer(const BLOBEntry& entry, const uint8_t* buffer, size_t length, const char* path) {
  return DecryptAndValidateBLOBBuffer2(entry, buffer, length, path);
}

namespace {

// Retrieves the BLOB into the sink's file beside destination, validated and uncompressed;
// noFile when that file could not be made.
BLOBRetrieved RetrieveIntoSink(BLOBHandle handle, const char* destination, RetrievalSink& sink, BLOBEntry& entry,
                               bool* noFile) {
  if (handle == 0 || !destination) return BLOBRetrieved::Missing;
  BLOBBytes bytes;
  if (OpenBLOBRow(handle, &entry, &bytes) != 0) {
    LogMessage(0, "SQLRetrieveBLOBEntry: Error retrieving BLOB %08x", handle);
    // Tells a missing row apart from one whose bytes could not be opened.
    return StoredEntry(handle) ? BLOBRetrieved::Failed : BLOBRetrieved::Missing;
  }
  const int begun = sink.Begin(entry, destination);
  // Below 0 no file could be made; 0 means refused, with the reason kept in the sink.
  if (begun < 0) {
    if (noFile) *noFile = true;
    return BLOBRetrieved::Failed;
  }
  if (begun == 0) return sink.Failure();
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(bytes.length, kLobPiece)));
  for (uint64_t offset = 0; offset < bytes.length;) {
    const int64_t amount = ReadBLOBBytes(bytes, offset, piece.data(), piece.size());
    // A failed read gives up; the side file goes when the caller's sink is destroyed.
    if (amount <= 0) return BLOBRetrieved::Failed;
    if (!sink.Feed(piece.data(), static_cast<size_t>(amount))) break;
    offset += static_cast<uint64_t>(amount);
  }
  const int valid = sink.Finish();
  if (valid != 1) {
    if (valid == 0) LogMessage(0, "BLOB %08x failed validation", handle);
    return sink.Failure();
  }
  // Uncompressed in place under the side name before any commit, so the destination only ever
  // receives the finished bytes.
  switch (UncompressBLOBFile(sink.Path().c_str(), entry.compression)) {
    case 0: return BLOBRetrieved::Done;
    case kUncompressRefused: return BLOBRetrieved::BadBytes;
    default: return BLOBRetrieved::Failed;
  }
}

// The CRC of length bytes of an open file from offset, continued from crc; nullopt when
// they cannot be read. Read through one buffer of a piece: copying from the page cache
// costs less than mapping it.
std::optional<uint32_t> FileRangeCRC(int fd, uint64_t offset, uint64_t length, uint32_t crc) {
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(length, kLobPiece)));
  for (uint64_t done = 0; done < length;) {
    const ssize_t n = pread(fd, piece.data(), static_cast<size_t>(std::min<uint64_t>(piece.size(), length - done)),
                            static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means the file ended before length bytes.
    if (n <= 0) return std::nullopt;
    crc = CRC32Update(piece.data(), static_cast<size_t>(n), crc);
    done += static_cast<uint64_t>(n);
  }
  return crc;
}

}  // namespace

BLOBRetrieved RetrieveBLOB(BLOBHandle handle, const char* destination, BLOBEntry* entryOut) {
  RetrievalSink sink;
  BLOBEntry entry;
  const BLOBRetrieved result = RetrieveIntoSink(handle, destination, sink, entry, nullptr);
  if (result != BLOBRetrieved::Done) return result;
  // Only now does the destination name appear, holding a whole valid file.
  if (!sink.Commit()) {
    LogMessage(1, "Unable to write to file %s", destination);
    return BLOBRetrieved::Failed;
  }
  // The entry is reported only on success.
  if (entryOut) *entryOut = entry;
  return BLOBRetrieved::Done;
}

int RetrieveBLOBEntry(BLOBHandle handle, const char* destination, BLOBEntry* entry) {
  return RetrieveBLOB(handle, destination, entry) == BLOBRetrieved::Done ? 0 : -1;
}

int RetrieveBLOBToTempFile(BLOBHandle handle, const std::string& directory, std::string* path) {
  RetrievalSink sink;
  BLOBEntry entry;
  bool noFile = false;
  // The side file is made from directory/CVN with a unique suffix and kept under that name; the
  // caller owns it and must remove it.
  if (RetrieveIntoSink(handle, JoinPath(directory, "CVN").c_str(), sink, entry, &noFile) != BLOBRetrieved::Done)
    return noFile ? kNoTempFile : -1;
  *path = sink.Keep();
  return 0;
}

BLOBRetrieved RetrieveBLOBToMemory(BLOBHandle handle, const std::string& directory, std::string& bytes) {
  bytes.clear();
  if (handle == 0) return BLOBRetrieved::Missing;
  BLOBEntry entry;
  std::vector<uint8_t> stored;
  // The whole stored row is read at once: 0 means no row, and below 0 a read error.
  const int found = ReadWholeBLOBRow(handle, &entry, &stored);
  if (found <= 0) {
    LogMessage(0, "SQLRetrieveBLOBEntry: Error retrieving BLOB %08x", handle);
    return found == 0 ? BLOBRetrieved::Missing : BLOBRetrieved::Failed;
  }
  // Compressed bytes take the file route, which reads the row again.
  if (entry.compression != 0) {
    // The uncompress tool works on a file of its own, which goes again once read.
    std::string path;
    if (RetrieveBLOBToTempFile(handle, directory, &path) != 0) return BLOBRetrieved::Failed;
    // ScopedTempFile removes the temporary file when it goes out of scope.
    const ScopedTempFile file(path);
    std::optional<std::vector<uint8_t>> read = ReadFileToBuffer(file.Path());
    if (!read) return BLOBRetrieved::Failed;
    bytes.assign(read->begin(), read->end());
    return BLOBRetrieved::Done;
  }
  RetrievalSink sink;
  const int begun = sink.Begin(entry, nullptr, &bytes);
  if (begun <= 0) return begun == 0 ? sink.Failure() : BLOBRetrieved::Failed;
  // Any refusal or write failure inside Feed is recorded in the sink and reported by Finish.
  sink.Feed(stored.data(), stored.size());
  const int valid = sink.Finish();
  if (valid == 1) return BLOBRetrieved::Done;
  if (valid == 0) LogMessage(0, "BLOB %08x failed validation", handle);
  // Cleared so the caller never sees partial or unvalidated bytes.
  bytes.clear();
  return sink.Failure();
}

// Gives a path to send the BLOB from; temporary tells the caller whether that file is its own to
// delete.
int RetrieveBLOBForSending(BLOBHandle handle, const std::string& directory, std::string* path, bool* temporary) {
  BLOBEntry entry;
  BLOBBytes bytes;
  // Kept as they are sent (plain, uncompressed, in a file of their own), the bytes are
  // checked where they lie and sent from there: nothing is copied.
  if (handle != 0 && OpenBLOBRow(handle, &entry, &bytes) == 0 && bytes.InFile() && entry.compression == 0 &&
      !IsContainerType(entry.blobType) &&
      (entry.encryptionLevel == 0 || (entry.encryptionLevel == kScrambleLevel && entry.encryptionKey == 0))) {
    // Unvalidated bytes are sent as they lie, unchecked.
    if (entry.validationLevel == 1) {
      const std::optional<uint32_t> crc = FileRangeCRC(bytes.file.Get(), 0, bytes.length, handle);
      if (!crc) {
        LogMessage(1, "SQLRetrieveBLOBEntry: Error reading BLOB file %s", bytes.path.c_str());
        return -1;
      }
      // An empty file keys as 0, as on the way in.
      if ((bytes.length == 0 ? 0 : *crc) != entry.validationKey) {
        LogMessage(0, "BLOB %08x failed validation", handle);
        return -1;
      }
    }
    *path = bytes.path;
    *temporary = false;
    return 0;
  }
  *temporary = true;
  return RetrieveBLOBToTempFile(handle, directory, path);
}

std::string BLOBCacheFile(BLOBHandle handle, const char* suffix) {
  const std::string directory = BLOBCacheDirectory();
  char name[32];
  // Eight hex digits of the handle plus the suffix: for example, handle 0x1a2b with suffix ".x"
  // gives "00001a2b.x".
  std::snprintf(name, sizeof name, "%08x%s", handle, suffix ? suffix : "");
  return JoinPath(directory, name);
}

std::optional<std::vector<uint32_t>> ReadBLOBContainerFile(const std::string& path, const char* caller) {
  std::optional<std::vector<uint8_t>> bytes = ReadFileToBuffer(path);
  // Needs the 8-byte header, with version word 1 read little-endian.
  if (!bytes || bytes->size() < 8 || GetU32LE(bytes->data()) != 1) {
    LogMessage(0, "%s:Unable to read information from BLOB container file", caller);
    return std::nullopt;
  }
  const uint64_t count = GetU32LE(bytes->data() + 4);
  // The count is believed only when the entries it announces are all there.
  if (count > (bytes->size() - 8) / 4) {
    LogMessage(0, "%s:BLOB container file %s claims %llu entries but holds %zu", caller, path.c_str(),
               static_cast<unsigned long long>(count), (bytes->size() - 8) / 4);
    return std::nullopt;
  }
  std::vector<uint32_t> entries(static_cast<size_t>(count));
  // For example, a 20-byte file holds (20-8)/4 = 3 entries, so a count of 4 was refused above.
  for (size_t i = 0; i < entries.size(); ++i) entries[i] = GetU32LE(bytes->data() + 8 + 4 * i);
  return entries;
}

uint32_t GetBLOBType(BLOBHandle handle) {
  // That value is passed back as it is, without a lookup.
  if (handle == kBLOBTypeUnknownResult) return kBLOBTypeUnknownResult;
  // The type is the record's: the bytes are neither read nor copied for it.
  const std::optional<BLOBEntry> entry = StoredEntry(handle);
  if (!entry) {
    LogMessage(0, "Unable to extract BLOB container for obtaining type");
    return kBLOBTypeUnknownResult;
  }
  // The colour setting reports plain PCL as colour PCL.
  if (entry->blobType == BLOBTypePCL && GetServerSettings().forceColourPCL) return BLOBTypeColourPCL;
  return entry->blobType;
}

int IsBLOBContainer(BLOBHandle handle) {
  const uint32_t type = GetBLOBType(handle);
  // -1 when the type cannot be found, 1 for a container, 0 otherwise.
  if (type == kBLOBTypeUnknownResult) return -1;
  return IsContainerType(type) ? 1 : 0;
}

int GetContainerEntryCount(BLOBHandle handle) {
  // Retrieves the whole container into its cache file on every call.
  const std::string cache = BLOBCacheFile(handle);
  BLOBEntry entry;
  if (RetrieveBLOBEntry(handle, cache.c_str(), &entry) != 0) {
    LogMessage(0, "Unable to extract BLOB container for getting count");
    return 0;
  }
  // A retrieval failure or a non-container gives 0, and an unreadable container file gives -1.
  if (!IsContainerType(entry.blobType)) return 0;
  const std::optional<std::vector<uint32_t>> entries = ReadBLOBContainerFile(cache, "GetContainerEntryCount");
  return entries ? static_cast<int>(entries->size()) : -1;
}

BLOBHandle GetContainerEntry(BLOBHandle handle, int number) {
  // Numbers are 1-based, so entry 1 is at index 0.
  if (handle == 0 || number < 1) return 0;
  const std::string cache = BLOBCacheFile(handle);
  BLOBEntry entry;
  if (RetrieveBLOBEntry(handle, cache.c_str(), &entry) != 0) {
    LogMessage(0, "Unable to extract BLOB container for unpacking");
    return 0;
  }
  if (!IsContainerType(entry.blobType)) return 0;
  const std::optional<std::vector<uint32_t>> entries = ReadBLOBContainerFile(cache, "GetContainerEntry");
  if (!entries) return 0;
  if (static_cast<size_t>(number) > entries->size()) {
    LogMessage(0, "Asked for BLOB entry %d, but the container only has %zu entries", number, entries->size());
    return 0;
  }
  return (*entries)[static_cast<size_t>(number - 1)];
}

BLOBHandle CreateBLOBContainerFromBuffer(uint32_t count, uint32_t type, const uint32_t* handles,
                                         const char* documentName) {
  // A null list is allowed only for an empty container.
  if (count > 0 && !handles) return 0;
  std::optional<std::string> temp = MakeTempFileName(BLOBCacheDirectory());
  if (!temp) {
    LogMessage(0, "CreateBLOBContainerFromBuffer:Unable to get temporary filename");
    return 0;
  }
  // The layout is version 1, the count, and then one handle per word, all little-endian.
  std::vector<uint8_t> bytes(8 + 4 * static_cast<size_t>(count));
  PutU32LE(bytes.data(), 1);
  PutU32LE(bytes.data() + 4, count);
  for (uint32_t i = 0; i < count; ++i) PutU32LE(bytes.data() + 8 + 4 * i, handles[i]);
  if (WriteBufferToFile(*temp, bytes.data(), bytes.size()) < 0) {
    LogMessage(0, "CreateBLOBContainerFromBuffer:Error writing data to file %s", temp->c_str());
    unlink(temp->c_str());
    return 0;
  }
  // Copied so the check can walk the entries through its context pointer.
  const std::vector<uint32_t> entries(handles, handles + count);
  // A lambda with no captures converts to the HandleCheck function pointer, and its context is the
  // entries vector.
  const HandleCheck noCycle = [](BLOBHandle handle, const void* context) {
    std::set<BLOBHandle> seen;
    if (!ContainerReaches(*static_cast<const std::vector<uint32_t>*>(context), handle, seen, 0)) return true;
    LogMessage(0, "CreateBLOBContainerFromBuffer:BLOB container %08x would contain itself, not stored", handle);
    return false;
  };
  const ServerSettings& settings = GetServerSettings();
  // Stored uncompressed, at location 1, validated, encrypted as configured, and flagged with
  // kBLOBContainerBit.
  const BLOBHandle handle =
      AddBLOBFromPath(temp->c_str(), 0, 1, type | kBLOBContainerBit, 1, static_cast<uint32_t>(settings.encryptBlobs),
                      static_cast<uint32_t>(time(nullptr)), documentName ? documentName : "", noCycle, &entries);
  // The temporary file is removed whatever the outcome; on success the row store already has the
  // bytes.
  unlink(temp->c_str());
  return handle;
}

IncomingBLOB::~IncomingBLOB() {
  // The descriptor is closed before the temporary file is unlinked; a file received directly is
  // left to stored_.
  tempFd_.Reset();
  if (!temp_.empty()) unlink(temp_.c_str());
}

bool IncomingBLOB::Create(uint64_t size) {
  size_ = size;
  // Bytes kept as they come can be kept in the very file they come into; their handle is
  // drawn first, as their key starts with it.
  if (GetServerSettings().encryptBlobs == 0 && size >= kBLOBFileThreshold && !BLOBFileDirectory().empty()) {
    handle_ = DrawBLOBHandle();
    if (handle_ == 0) return false;
    crc_ = handle_;
    stored_ = CreateNewBLOBFile(handle_, size);
    if (stored_) return true;
  }
  std::optional<std::string> temp = MakeTempFileName(BLOBCacheDirectory());
  // Opened without O_CREAT, so a name with no file behind it fails here and is reported.
  if (temp) tempFd_.Reset(open(temp->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!temp || !tempFd_.Valid()) {
    if (temp) unlink(temp->c_str());
    LogMessage(1, "Unable to get a temporary file name");
    return false;
  }
  temp_ = *temp;
  return true;
}

// The caller writes received bytes here, then reports them through Written.
int IncomingBLOB::Fd() const { return stored_ ? stored_->Fd() : tempFd_.Get(); }

// Must be called for each chunk, in order, after it is written, so crc_ and written_ match the
// file; the temporary route ignores it.
void IncomingBLOB::Written(const uint8_t* bytes, size_t size) {
  if (!stored_) return;
  crc_ = CRC32Update(bytes, size, crc_);
  written_ += size;
  // Starts writeback without waiting. For example, with 4 MiB runs, chunks adding up to 5 MiB
  // start writeback of bytes 0 to 5 MiB, and handed_ becomes 5 MiB.
  if (written_ - handed_ >= kHandOverBytes) {
    sync_file_range(stored_->Fd(), static_cast<off_t>(handed_), static_cast<off_t>(written_ - handed_),
                    SYNC_FILE_RANGE_WRITE);
    handed_ = written_;
  }
}

BLOBHandle AddIncomingBLOB(IncomingBLOB& incoming, uint32_t compression, uint32_t location, uint32_t type) {
  if (!incoming.stored_) {
    // Closed before the file is read again by name; the file itself stays until the destructor
    // unlinks it.
    incoming.tempFd_.Reset();
    return AddBLOBEntryNoTable(incoming.temp_.c_str(), compression, location, type);
  }
  NewBLOBFile& file = *incoming.stored_;
  // The key covers exactly the bytes the file holds.
  if (incoming.written_ != incoming.size_) {
    LogMessage(0, "AddIncomingBLOB:%llu of %llu bytes were received into %s", static_cast<unsigned long long>(incoming.written_),
               static_cast<unsigned long long>(incoming.size_), file.Path().c_str());
    return 0;
  }
  char retention[kRetentionCodeSize] = {};
  GetRetentionRuleCode("", retention, sizeof retention);
  // Validated at level 1 with the CRC gathered in Written, unencrypted, and with the current time
  // as encryption key.
  const BLOBEntry entry{incoming.handle_, compression, location, type, 1, incoming.crc_, 0,
                        static_cast<uint32_t>(time(nullptr))};
  // The row takes over the file already holding the bytes; 0 if the insert fails.
  return InsertBLOBRowWithFile(entry, retention, file) == 0 ? entry.handle : 0;
}
