// Operations of the older on-disk BLOB store over a whole set of BLOBs (a BLOBList or a
// BLOBTree): what a hive does with the BLOBs it moves out of the home directory into a
// hive directory. Each walks the set in ascending handle order, logs a progress line at
// every 100th BLOB, and stops at the first failure with the code given. Files a walk
// writes appear whole or not at all.
//
// A BLOB kept only in the row store has no files to move into a directory: writing the
// hive's BLOB.dat and copying into the hive refuse the set with kBLOBInRowStoreOnly
// (logged), before anything of the hive is written, rather than leave it behind unseen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "blobs/bloblist.h"
#include "blobs/blobtree.h"

inline constexpr int kBLOBInRowStoreOnly = -7;

// Inserts the handle through insert (1 new, 0 already there, -1 failure) and, for every
// new handle that is a container, its entries, read from the store that keeps it,
// depth first from the last entry to the first, without recursion. 0, or -1 (logged).
int AddBLOBAndItsEntries(BLOBHandle handle, const std::function<int(BLOBHandle)>& insert);
// How many of the handles (ascending) the master BLOB.dat records as hived.
int64_t CountHivedBLOBs(const std::vector<BLOBHandle>& handles, const char* caller);
// The data files' sizes in KB, each rounded to the nearest KB.
int64_t SumBLOBFileSizesKB(const std::vector<BLOBHandle>& handles, const char* caller);

// Adds the 32-byte records (from the information files) of the tree's BLOBs whose data
// files lie in the home directory to "BLOB.dat" in the hive directory, a version 2 file
// made when missing. An existing file of another version is never appended to. 0, -4 (a
// BLOB's record could not be read), -5 (a new file could not be written), -6 (the file
// could not be opened, written or is not version 2), kBLOBInRowStoreOnly.
int WriteHiveBLOBDat(const BLOBTree& tree, const std::string& hiveDirectory);
// The same for a list, as 16-byte version 1 records in a version 1 file: 0, -2 (the file
// could not be made or is not version 1), -4, kBLOBInRowStoreOnly.
int WriteHiveBLOBDatFromList(const BLOBList& list, const std::string& hiveDirectory);

// Copies the data and information files of the set's BLOBs into the same directories
// under the hive directory (replacing files there); BLOBs without a data file are left
// out. 0, -1 (no directory given), -2 (a directory could not be made), -3 (a copy
// failed), kBLOBInRowStoreOnly.
int CopyBLOBTreeToHive(const BLOBTree& tree, const std::string& hiveDirectory);
int CopyBLOBsToHive(const BLOBList& list, const std::string& hiveDirectory);

// Marks the set's BLOBs hived (location 2) in the home directory's master BLOB.dat.
// Every handle is found before any record is written. 0, -2 (no master file), -3 (it
// cannot be opened), -5 (a record cannot be found or read), -6 (a write failed).
int UpdateMasterBLOBDatFromTree(const BLOBTree& tree);
// The list forms, each for a master of its own version: 0, -2, -3, -4 (the master is
// not of that version or its header cannot be read), -6 (a handle is not in it), -7 (a
// write failed).
int UpdateVersion1BLOBDat(const BLOBList& list);
int UpdateV2BLOBDat(const BLOBList& list);

// Deletes the data and information files of the set's BLOBs in the home directory, and
// each BLOB's last directory level when it is left empty. 0 (failures to delete are not
// reported).
int DeleteBLOBTreeFiles(const BLOBTree& tree);
int DeleteBLOBListFiles(const BLOBList& list);
