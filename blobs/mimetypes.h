// Client-defined mime types: each gets an id of 1000 or above that serves as the BLOB
// type of BLOBs of that kind. The table lives in BLOB.mim in the home directory and in
// one process-wide array sorted by mime type (case ignored). Every change is made under
// the file's lock, on the table as the file holds it, and written to a new file that is
// renamed over the old one, so servers sharing the home directory never lose each
// other's changes nor hand out one id twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The version 2 record (584 bytes in the file and on the wire).
struct BLOBMimeRecord {
  uint32_t hidden = 0;     // 0 visible, anything else hidden
  uint32_t id = 0;         // 1000 or above
  std::string extension;   // at most 63 characters, with or without a leading "."
  std::string mimeType;    // at most 255 characters
  std::string further;     // at most 255 characters, carried unchanged
  bool operator==(const BLOBMimeRecord&) const = default;
};

inline constexpr size_t kMimeRecordSize = 584;
inline constexpr size_t kMimeRecordV1Size = 336;
inline constexpr size_t kMimeExtensionMax = 63;
inline constexpr size_t kMimeTypeMax = 255;
inline constexpr size_t kMimeExtensionV1Max = 7;
inline constexpr size_t kMimeTypeV1Max = 63;

// One codec per record form. Texts longer than their field are cut; a decoded text ends
// at its first NUL or the field's end.
void EncodeMimeRecord(const BLOBMimeRecord& record, uint8_t* out);
BLOBMimeRecord DecodeMimeRecord(const uint8_t* in);
void EncodeMimeRecordV1(const BLOBMimeRecord& record, uint8_t* out);
BLOBMimeRecord DecodeMimeRecordV1(const uint8_t* in);

// "<home>BLOB.mim".
std::string BLOBMimeFilePath();
// Loads the home directory's file; 0, or -1 when it exists but cannot be read.
int LoadBLOBMimeFile();
// Loads the table from path (no file: an empty table); 0 or -1 (the table is then empty).
int ReadBLOBMimeFile(const std::string& path);
// Loads the file again when it changed since it was read.
void ReloadBLOBMimeFileIfChanged();

// The id of a mime type (binary search, case ignored), or of ".ext" (the first record
// whose extension matches, case ignored, with or without its stored "."); 0 when
// unknown. Hidden records are found too.
uint32_t FindBLOBMimeType(const char* text);
// The mime type text of an id; nullptr when unknown.
const char* GetBLOBMimeTypeName(uint32_t id);
// The extension of an id with a leading "."; nullopt when unknown.
std::optional<std::string> GetBLOBMimeExtension(uint32_t id);

// Adds a record to the table in memory: the new id, or 0 with the error text.
uint32_t AddBLOBMimeType(const char* mimeType, const char* extension, std::string* error);
// The changes: each is made under the file's lock to the table as the file holds it
// (read again when it changed) and saved at once; a file that cannot be read again is
// never written over, and the change is refused (-1 or 0 with the error text).
// Adds and saves; the table is as the file held it before when either fails. Id or 0.
uint32_t AddAndSaveBLOBMimeType(const char* mimeType, const char* extension, std::string* error);
// Sets the hidden flag of an id and saves: 0, or -1 with the error text.
int HideBLOBMimeType(uint32_t id, uint32_t flag, std::string* error);
// Replaces the record of record.id, keeping its hidden flag, and saves: 0, -1 save
// failed, -2 unknown id.
int UpdateBLOBMimeType(const BLOBMimeRecord& record, std::string* error);

// Copies of the table (after a reload when the file changed); the version 1 copy is
// nullopt when a record's texts do not fit the version 1 fields.
std::vector<BLOBMimeRecord> GetBLOBMimeArray();
std::optional<std::vector<BLOBMimeRecord>> GetVersion1BLOBMimeArray();

// Writes the table to path (version 2) through a new file renamed over it, under the
// lock; an empty table writes nothing. 0, or -1 with the error text (the old file stays).
int WriteMimeArrayFile(const std::string& path, std::string* error);
int SaveBLOBMimeFile(std::string* error);
// The lock file "<path>.lck"; 0 or -1.
int LockMimeFile(const std::string& path);
void UnlockMimeFile(const std::string& path);

// Empties the table (shut-down and tests).
void FreeBLOBMimeArray();
