/*
 * Turns a BLOB handle into its directory and file paths under a store directory, and tells a
 * flattened store from a four-level one. The relative directory comes from the handle's eight
 * zero-padded hexadecimal digits, and the file paths join it to the store. The home forms take the
 * store from the server settings. DetectFlattenedBLOBStore writes the shared FLATTENBLOBS setting,
 * so every path built after it follows its answer.
 */
#include "blobs/blobdirectories.h"

#include <cstdio>

#include "foundation/files.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"

std::string ConvertHandleToBLOBDir(BLOBHandle handle, bool flatten) {
  if (handle == 0) return "";
  // Nine bytes hold the eight digits of any 32-bit handle and the terminator.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", handle);
  const int levels = flatten ? 3 : 4;
  std::string directory;
  for (int level = 0; level < levels; ++level) {
    directory.append(digits + 2 * level, 2);
    directory.push_back('/');
  }
  return directory;
}

std::string ConvertHandleToBLOBDir(BLOBHandle handle) {
  return ConvertHandleToBLOBDir(handle, GetServerSettings().flattenBlobs != 0);
}

std::string StoredBLOBDataPath(const std::string& store, BLOBHandle handle) {
  if (handle == 0) return "";
  char name[9];
  std::snprintf(name, sizeof name, "%08x", handle);
  return JoinPath(store, ConvertHandleToBLOBDir(handle) + name);
}

std::string StoredBLOBInfoPath(const std::string& store, BLOBHandle handle) {
  const std::string data = StoredBLOBDataPath(store, handle);
  return data.empty() ? data : data + ".dat";
}

std::string HomeBLOBDataPath(BLOBHandle handle) { return StoredBLOBDataPath(GetServerSettings().homeDir, handle); }

std::string HomeBLOBInfoPath(BLOBHandle handle) { return StoredBLOBInfoPath(GetServerSettings().homeDir, handle); }

int DetectFlattenedBLOBStore(const std::string& store, BLOBHandle handle) {
  int& flatten = GetServerSettings().flattenBlobs;
  // The four-level directory is checked first. When it exists it decides the answer, even if a
  // three-level file is also there.
  if (handle != 0 && FileExists(JoinPath(store, ConvertHandleToBLOBDir(handle, false)))) {
    flatten = 0;
    return 0;
  }
  // Sixteen bytes hold the eight digits, ".dat" and the terminator.
  char name[16];
  std::snprintf(name, sizeof name, "%08x.dat", handle);
  // Only the information file is looked for in the three-level layout.
  flatten = handle != 0 && FileExists(JoinPath(store, ConvertHandleToBLOBDir(handle, true) + name)) ? 1 : 0;
  return flatten;
}
