/*
 * Answers a BLOB's type and container entries from whichever store keeps it. It looks first for
 * the BLOB's data file in the home directory tree, and asks the row store only when there is none.
 * Container entries are read by copying the BLOB into a temporary file in the cache directory and
 * parsing that file. The copy comes from the data file or from a full retrieval through the row
 * store.
 */
#include "blobs/blobwhereabouts.h"

#include <optional>

#include "blobs/blobdirectories.h"
#include "blobs/blobstore.h"
#include "blobs/storedblobs.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/tempfile.h"
#include "rowstore/blobtable.h"
#include "rowstore/connection.h"

namespace {

// The row store's record of the BLOB; nullopt when it has none or cannot be asked.
std::optional<BLOBEntry> RowStoreEntry(BLOBHandle handle) {
  // Without a main row store connection there is nothing to ask, so the BLOB counts as absent
  // rather than as a failure.
  if (handle == 0 || !GetRowStoreConnection(kRowStoreMainConnection).handle) return std::nullopt;
  BLOBEntry entry;
  if (ReadBLOBRecord(handle, &entry) != 0) return std::nullopt;
  return entry;
}

}  // namespace

bool IsBLOBInDirectoryTree(BLOBHandle handle) { return handle != 0 && FileExists(HomeBLOBDataPath(handle)); }

bool IsBLOBInRowStore(BLOBHandle handle) { return RowStoreEntry(handle).has_value(); }

int GetBLOBTypeFromItsStore(BLOBHandle handle, uint32_t* type) {
  if (handle == 0) return 0;
  if (IsBLOBInDirectoryTree(handle)) {
    const std::optional<BLOBEntry> info = ReadBLOBInfoFile(HomeBLOBInfoPath(handle));
    // An information file that cannot be read, or that names another handle, is an error and not
    // absence, because the data file shows the BLOB is there.
    if (!info || info->handle != handle) {
      LogMessage(0, "Unable to read the information file of BLOB %08x", handle);
      return -1;
    }
    *type = info->blobType;
    return 1;
  }
  const std::optional<BLOBEntry> entry = RowStoreEntry(handle);
  if (!entry) return 0;
  *type = entry->blobType;
  return 1;
}

int GetContainerEntriesFromItsStore(BLOBHandle handle, std::vector<uint32_t>* entries) {
  uint32_t type = 0;
  const int typed = GetBLOBTypeFromItsStore(handle, &type);
  if (typed <= 0) return typed;
  if (!IsContainerType(type)) return 0;
  std::optional<ScopedTempFile> copy = MakeScopedTempFile(BLOBCacheDirectory());
  if (!copy) return -1;
  // Both copy results are mapped so that 0 means success: CopyStoredBLOBToFile reports success as
  // 1 and RetrieveBLOBEntry as 0. An unreadable information file counts as a failed copy.
  int copied = -1;
  if (IsBLOBInDirectoryTree(handle)) {
    const std::optional<BLOBEntry> info = ReadBLOBInfoFile(HomeBLOBInfoPath(handle));
    copied = info && CopyStoredBLOBToFile(*info, copy->Path().c_str()) == 1 ? 0 : -1;
  } else {
    copied = RetrieveBLOBEntry(handle, copy->Path().c_str(), nullptr);
  }
  std::optional<std::vector<uint32_t>> read;
  if (copied == 0) read = ReadBLOBContainerFile(copy->Path(), "GetContainerEntriesFromItsStore");
  if (!read) {
    LogMessage(0, "Unable to read the entries of BLOB container %08x", handle);
    return -1;
  }
  *entries = std::move(*read);
  return 1;
}
