// BLOBs of the older on-disk store (see blobs/blobdirectories.h and masterblobdat.h):
// adding a file as a new BLOB with its data file, information file and master record,
// and checking and reading one back. The server itself keeps new BLOBs in the row store
// (blobs/blobstore.h); this store is read where older archives and hives keep their
// BLOBs, and written by the tools and tests that build such archives.
//
// A data file holds the stored bytes: the plain bytes, or at encryption level 1 the bytes
// scrambled with the BLOB LFSR scrambler under the entry's key. Its validation key is the
// CRC-32 of the plain bytes started with the handle. Level 2 (RC5) is neither written
// nor read in this store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "blobs/blobtypes.h"
#include "rowstore/blobtable.h"

// The information file: {u32 2, BLOBEntry}, 36 bytes.
inline constexpr size_t kBLOBInfoFileSize = 4 + kBLOBEntrySize;
void EncodeBLOBInfoFile(const BLOBEntry& entry, uint8_t* out);
// nullopt when the version word is not 2.
std::optional<BLOBEntry> DecodeBLOBInfoFile(const uint8_t* in);
// The entry of an information file; nullopt when it cannot be read or is not version 2.
std::optional<BLOBEntry> ReadBLOBInfoFile(const std::string& path);
// Writes the information file through a replacement file; false (errno set) on failure.
bool WriteBLOBInfoFile(const std::string& path, const BLOBEntry& entry);

// Copies the plain file to a new data file at destination, scrambled at encryption level
// 1, and answers its validation key; 0 (logged) when the destination exists, the level is
// 2 or above, a file cannot be read or written, or the key would be 0. The data file
// appears only once whole.
uint32_t StoreBLOBFile(const char* source, const char* destination, BLOBHandle handle, uint32_t encryptionLevel,
                       uint32_t encryptionKey);

// Adds the file as a new BLOB of the home directory's store: its handle from the
// BLOB-slot server when one is configured, else from BLOB.val; its data and information
// files; and its record, sent to the BLOB-slot server or appended to the master file.
// validationLevel must be 1 and encryptionLevel 0 or 1. The handle, or 0 (logged; no
// file of the BLOB is left).
BLOBHandle AddV2BLOBEntry(const char* path, uint32_t compression, uint32_t location, uint32_t type,
                          uint32_t validationLevel, uint32_t encryptionLevel, uint32_t encryptionKey);

// Checks a stored BLOB against its master record: 1 valid (or a version 1 master, which
// keeps no keys), 2 hived, 0 invalid, -1 error (no record, no data file, unknown levels).
int ValidateStoredBLOB(BLOBHandle handle);
// Copies the BLOB's data file to destination, unscrambled and checked against the
// entry's key (when its validation level is 1): 1 valid, 0 invalid, -1 error. The
// destination appears only when valid.
int CopyStoredBLOBToFile(const BLOBEntry& entry, const char* destination);
// Retrieves a BLOB of the home directory's store into destination, validated and
// uncompressed: 0, -2 when the BLOB has been hived, -1 on failure (logged).
int RetrieveStoredBLOBEntry(BLOBHandle handle, const char* destination);

// The size in bytes of the BLOB's data file in the home directory; 0 for handle 0 or
// when there is no data file.
int64_t GetStoredBLOBFileSize(BLOBHandle handle);
