// The BLOB store: adding a file as a new BLOB (its validation key, scrambling or RC5
// encryption) and retrieving a BLOB into a file (decryption, validation, uncompression),
// the type and container queries, and the files of the cache directory. Bytes move
// between file and row store in pieces, so a BLOB of any size is never held whole in
// memory.
//
// Encryption levels: 0 plain; 1 scrambled with the BLOB LFSR scrambler under the entry's
// key; 2 RC5-32/12 CBC with padding under the pass-phrase key (the stored bytes are 1 to
// 8 bytes longer than the plain ones). The validation key is always the CRC-32 of the
// plain bytes started with the handle; an empty BLOB's key is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "blobs/blobtypes.h"
#include "foundation/files.h"
#include "foundation/scrambler.h"
#include "rowstore/blobtable.h"

// The encryption levels an entry names.
constexpr uint32_t kScrambleLevel = 1;
constexpr uint32_t kRC5Level = 2;

// The BLOB LFSR scrambler: the program's LFSR keystream; the state returned for one
// piece is the key of the next, so pieces and a whole buffer scramble alike.
inline uint32_t BLOBLFSRScramble(void* buffer, size_t length, uint32_t key) { return LFSRScramble(buffer, length, key); }
inline uint32_t BLOBLFSRStep(uint32_t state) { return LFSRStep(state); }

// The validation key of plain bytes: their CRC-32 started with the handle. 0 (and the
// bytes untouched, as always) when data is NULL, length is not positive, the validation
// level is not 1, the handle is 0 or the encryption level is not 0, 1 or 2.
uint32_t MakeBLOBValidationKey(const void* data, int64_t length, uint32_t validationLevel, uint32_t handle,
                               uint32_t encryptionLevel, uint32_t encryptionKey);

// Adds the file as a new BLOB: validation level 1, encryption level ENCRYPTBLOBS with
// the current time as its scrambling key; the document name chooses the retention rule.
// The file is left in place. The new handle (from the sequence BLOBVAL), or 0 (logged).
// A file of 0 bytes is never stored: "Not allowed to store 0 byte BLOBs, file is %s".
BLOBHandle AddBLOBEntry(const char* path, uint32_t compression, uint32_t location, uint32_t type,
                        const char* documentName);
BLOBHandle AddBLOBEntryNoTable(const char* path, uint32_t compression, uint32_t location, uint32_t type);
// The add with every word given. Level 2 needs the pass-phrase key (a level-2 BLOB is
// never stored plain). Handle, or 0 (logged).
BLOBHandle AddBLOBFromFile(const char* path, uint32_t compression, uint32_t location, uint32_t type,
                           uint32_t validationLevel, uint32_t encryptionLevel, uint32_t encryptionKey,
                           const char* documentName);

// The bytes of a new BLOB as a client sends them (4000): received into a file that
// becomes the stored BLOB without a copy where its bytes are kept plain in a file of
// their own (ENCRYPTBLOBS 0 on the embedded store), else into a temporary file in the
// cache directory that is added as any file is. What was not stored is removed when it
// goes out of scope.
class IncomingBLOB {
 public:
  IncomingBLOB() = default;
  IncomingBLOB(const IncomingBLOB&) = delete;
  IncomingBLOB& operator=(const IncomingBLOB&) = delete;
  ~IncomingBLOB();

  // A file for size bytes; false (logged) when none could be made.
  bool Create(uint64_t size);
  // Where the bytes are written, from the start.
  int Fd() const;
  // The next bytes, just written to Fd(). Bytes kept as they came are taken into the
  // BLOB's key as they come, and handed to the disk every few megabytes, so that little
  // is left to wait for once the last arrives.
  void Written(const uint8_t* bytes, size_t size);

 private:
  friend BLOBHandle AddIncomingBLOB(IncomingBLOB& incoming, uint32_t compression, uint32_t location, uint32_t type);
  std::optional<NewBLOBFile> stored_;
  std::string temp_;
  UniqueFd tempFd_;
  uint64_t size_ = 0;
  // Bytes kept as they came: their handle, drawn first, their key so far, how many were
  // written and how many of those the disk was handed.
  BLOBHandle handle_ = 0;
  uint32_t crc_ = 0;
  uint64_t written_ = 0;
  uint64_t handed_ = 0;
};
// Adds the received bytes as a new BLOB, as AddBLOBEntryNoTable adds a file; handle or 0.
BLOBHandle AddIncomingBLOB(IncomingBLOB& incoming, uint32_t compression, uint32_t location, uint32_t type);

// How a retrieval ended: the BLOB is in the destination; there is no such BLOB; its
// stored bytes (or record) are bad and always will be (they fail validation, cannot be
// decrypted, are no container of a known form, or the uncompress tool refuses them); or
// it failed for now (the destination could not be written, the row store or a tool
// failed, the pass-phrase key has not been entered) and may work later.
enum class BLOBRetrieved { Done, Missing, BadBytes, Failed };
// Retrieves the BLOB into the destination file. The destination appears only once it
// holds the whole, valid BLOB (it is written beside and renamed into place); on failure
// it is left as it was. The record goes to entry when given. Failures are logged.
BLOBRetrieved RetrieveBLOB(BLOBHandle handle, const char* destination, BLOBEntry* entry);
// The same: 0, or -1 for any failure.
int RetrieveBLOBEntry(BLOBHandle handle, const char* destination, BLOBEntry* entry);
// Retrieves the BLOB into a new file of its own in directory, kept only when it holds the
// whole, valid BLOB: 0 with its path (the caller's to remove), kNoTempFile when no file
// could be made there, or -1 (logged). Nothing is renamed over an existing file, which
// would make the file system write the new one out at once.
constexpr int kNoTempFile = -2;
int RetrieveBLOBToTempFile(BLOBHandle handle, const std::string& directory, std::string* path);
// Retrieves the BLOB's plain bytes into memory, checked and decrypted as RetrieveBLOB
// writes them to a file; no file is made, but for a compressed BLOB, which the uncompress
// tool takes in a file of its own in directory (removed again). bytes holds the BLOB when
// the result is Done. Failures are logged.
BLOBRetrieved RetrieveBLOBToMemory(BLOBHandle handle, const std::string& directory, std::string& bytes);
// A BLOB's plain bytes as a file to send: a BLOB kept plain and uncompressed in a file of
// its own is validated there and its own file is given (temporary false: the caller must
// not remove it); any other is retrieved into a new file in directory (temporary true:
// the caller's to remove). 0, kNoTempFile, or -1 (logged).
int RetrieveBLOBForSending(BLOBHandle handle, const std::string& directory, std::string* path, bool* temporary);

// Validation and decryption of stored bytes held in one buffer, written to path: 1 valid,
// 0 refused (failed validation, unknown container form, no key for level 2), -1 bad
// arguments or a file that cannot be written. Nothing is left at path unless valid.
int WriteRetrievedBLOBBuffer(const BLOBEntry& entry, const uint8_t* buffer, size_t length, const char* path);
int DecryptAndValidateBLOBBuffer2(const BLOBEntry& entry, const uint8_t* buffer, size_t length, const char* path);

// The BLOB's type from its stored record (nothing is retrieved): kBLOBTypeUnknownResult
// when there is no such BLOB; type 1 is answered 12 when FORCECOLOURPCL is set.
uint32_t GetBLOBType(BLOBHandle handle);
// Container queries (the entries are read from the BLOB retrieved into the cache
// directory; whether it is a container, from its record).
int IsBLOBContainer(BLOBHandle handle);                  // 1, 0, or -1 on failure
int GetContainerEntryCount(BLOBHandle handle);           // count; 0 not a container or missing; -1 damaged
BLOBHandle GetContainerEntry(BLOBHandle handle, int number);  // entry from 1; 0 on any failure
// Stores {1, count, handles} as a new container of the given content type; handle or 0.
// A container that would contain itself, directly or through its entries, is refused.
BLOBHandle CreateBLOBContainerFromBuffer(uint32_t count, uint32_t type, const uint32_t* handles,
                                         const char* documentName);

// The cache directory (CACHEDIR, or the home directory's "cache/"), made when missing,
// and the cache file of a handle in it: "%08x" with the suffix appended.
std::string BLOBCacheDirectory();
std::string BLOBCacheFile(BLOBHandle handle, const char* suffix = "");

// The entries of a container file: its version word must be 1 and its count must fit the
// bytes that follow. nullopt (logged with the caller's name) otherwise.
std::optional<std::vector<uint32_t>> ReadBLOBContainerFile(const std::string& path, const char* caller);
