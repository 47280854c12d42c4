// The master file of the older on-disk BLOB store, "BLOB.dat" in the home directory (a
// hive directory has one of the same form): the record of every BLOB of the store.
//   version 1: no header; 16-byte records {handle, compression, location, BLOBType}.
//   version 2: the header {u32 0xFFFFFFFF, u32 2}, then 32-byte BLOBEntry records.
// A file whose first word is 0xFFFFFFFF and whose second is not 2 is of an unknown
// version and is neither read nor written; an empty file is an empty version 1 file.
// Records are kept in the order they were added, which is ascending handle order unless
// handles came from elsewhere; the sorts put them back in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "blobs/blobtypes.h"
#include "rowstore/blobtable.h"

inline constexpr uint32_t kBLOBDatV2Marker = 0xFFFFFFFFu;
inline constexpr size_t kBLOBDatHeaderSize = 8;
inline constexpr size_t kBLOBEntryV1Size = 16;

// The version 1 record: the first four words of the entry (the rest read as 0).
void EncodeBLOBEntryV1(const BLOBEntry& entry, uint8_t* out);
BLOBEntry DecodeBLOBEntryV1(const uint8_t* in);
// The version 2 header.
void EncodeBLOBDatHeader(uint8_t* out);

// The shape of an open master-format file.
struct BLOBDatLayout {
  int version = 0;     // 1 or 2
  size_t header = 0;   // 0 or kBLOBDatHeaderSize
  size_t record = 0;   // kBLOBEntryV1Size or kBLOBEntrySize
  int64_t records = 0; // whole records in the file
  int64_t Offset(int64_t index) const { return static_cast<int64_t>(header) + index * static_cast<int64_t>(record); }
};
// Reads the layout of the open file: 1 or 2 (its version), -1 when it cannot be read,
// kUnknownBLOBDatVersion for an unknown version.
inline constexpr int kUnknownBLOBDatVersion = -2;
int ReadBLOBDatLayout(int fd, BLOBDatLayout* layout);
// The record at a record index; false (errno set) when it cannot be read or written.
bool ReadBLOBDatRecord(int fd, const BLOBDatLayout& layout, int64_t index, BLOBEntry* entry);
bool WriteBLOBDatRecord(int fd, const BLOBDatLayout& layout, int64_t index, const BLOBEntry& entry);
// Calls visit with every record in file order, read in large pieces, until it answers
// false: 1 when every record was visited, 0 when visit stopped the walk, -1 on a read
// error.
int ForEachBLOBDatRecord(int fd, const BLOBDatLayout& layout,
                         const std::function<bool(int64_t index, const BLOBEntry& entry)>& visit);

// The path of the home directory's master file (the BLOB.dat setting).
std::string MasterBLOBDatPath();

// Finds the handle's record in the open file: its file offset, with the file positioned
// there; -2 when there is none; -1 when the file cannot be read. version gets the file's
// version. After a sort in this process a long file is searched by halves first.
int64_t FindBLOBDatEntry(int fd, BLOBHandle handle, int* version);
// 1 when the master file records the BLOB as hived (location 2), 0 when not, negative
// when there is no record or the file cannot be read; handle 0 gives -1.
int IsBLOBHived(BLOBHandle handle);
// Clears the handle's record in the master file (every byte 0) and, when the BLOB was
// here (location 1), deletes its data and information files: 0, -1 for handle 0, -2 when
// the record cannot be found or cleared.
int DeleteBLOBDatEntry(BLOBHandle handle);
// 1 when every byte of the 16- or 32-byte record after its first word is 0xFF.
int IsEmptyBLOBDatEntry(const uint8_t* record, int version);
// Sort the master file's records by handle (unsigned): the whole file is read, sorted
// and written back through a replacement file, so a failure leaves it as it was. 0, or
// -1 (logged; also for a master of the other version).
int SortBLOBDatVersion1();
int SortBLOBDatVersion2();
// 1 when the master file's records are in ascending handle order (or there is no master
// file), 0 when they are not, -1 when it cannot be read.
int IsBLOBDatSorted();
// Sorts the master file when it is not sorted: 0, or -1.
int EnsureMasterBLOBSorted();

// Appends the entry to a master-format file as a record of the file's own version; a
// missing file is created as version 2. 0, or -1 (logged).
int AppendBLOBDatEntry(const std::string& path, const BLOBEntry& entry);

// Forgets that a sort ran in this process (for tests).
void ResetBLOBDatState();
