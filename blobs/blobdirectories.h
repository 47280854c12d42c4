// Where the older on-disk BLOB store keeps a BLOB: a directory tree under a store
// directory (the home directory, or a hive directory) whose four levels are the handle's
// eight hexadecimal digits cut into pairs (12/34/56/78/ for handle 0x12345678; three
// levels, 12/34/56/, in a flattened store). In the BLOB's directory lie its data file,
// named by the eight digits and holding the stored bytes, and its information file, the
// data file's name with ".dat", holding {u32 2, BLOBEntry}.
#pragma once

#include <string>

#include "blobs/blobtypes.h"

// The BLOB's relative directory, ending in '/'; "" for handle 0. The first form follows
// the FLATTENBLOBS setting.
std::string ConvertHandleToBLOBDir(BLOBHandle handle);
std::string ConvertHandleToBLOBDir(BLOBHandle handle, bool flatten);

// The data and information files of a BLOB in a store directory ("" for handle 0), the
// directory laid out as FLATTENBLOBS says.
std::string StoredBLOBDataPath(const std::string& store, BLOBHandle handle);
std::string StoredBLOBInfoPath(const std::string& store, BLOBHandle handle);
// The same in the home directory.
std::string HomeBLOBDataPath(BLOBHandle handle);
std::string HomeBLOBInfoPath(BLOBHandle handle);

// Tells a flattened store from a four-level one by where the handle's files lie, and
// sets FLATTENBLOBS to match: 1 when the three-level information file exists (flattened),
// 0 when the four-level directory exists or neither is found.
int DetectFlattenedBLOBStore(const std::string& store, BLOBHandle handle);
