#include "blobs/blobsetfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "blobs/blobdirectories.h"
#include "blobs/blobwhereabouts.h"
#include "blobs/masterblobdat.h"
#include "blobs/storedblobs.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "rowstore/blobtable.h"

namespace {

constexpr size_t kCopyPiece = 64 * 1024;

// Progress lines at the 1st, 101st, 201st... BLOB of a walk.
bool AtProgress(int64_t counted) { return counted % 100 == 1; }

// The home BLOB's data file is missing: a BLOB the row store keeps is reported; one that
// no store keeps is left out as the hive always did. True when the walk must stop.
bool KeptInRowStoreOnly(BLOBHandle handle, const char* caller) {
  if (!IsBLOBInRowStore(handle)) return false;
  LogMessage(0, "%s:BLOB %08x is kept in the row store, not in the BLOB directory tree, so it cannot be hived "
                "into a directory", caller, handle);
  return true;
}

// Any handle of the set that only the row store keeps; 0 when there is none.
BLOBHandle FirstInRowStoreOnly(const std::vector<BLOBHandle>& handles, const char* caller) {
  for (BLOBHandle handle : handles)
    if (!IsBLOBInDirectoryTree(handle) && KeptInRowStoreOnly(handle, caller)) return handle;
  return 0;
}

// Copies a file over another through a replacement file; false (errno set) on failure.
bool CopyFileReplacing(const std::string& from, const std::string& to) {
  UniqueFd in = OpenRegularFile(from, O_RDONLY);
  if (!in.Valid()) return false;
  ReplacementFile out(to);
  if (!out.Create()) return false;
  std::vector<uint8_t> piece(kCopyPiece);
  for (;;) {
    const ssize_t n = read(in.Get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!out.Write(piece.data(), static_cast<size_t>(n))) return false;
  }
  return out.Close() && out.Commit();
}

// The records of the hive's BLOB.dat for the handles whose data files lie in the home
// directory, encoded for the version; -4 (logged) when one cannot be read.
int CollectHiveRecords(const std::vector<BLOBHandle>& handles, int version, std::vector<uint8_t>* records,
                       const char* progress, const char* unreadable) {
  int64_t counted = 0;
  for (BLOBHandle handle : handles) {
    ++counted;
    if (AtProgress(counted)) LogMessage(0, progress, static_cast<int>(counted));
    if (handle == 0) {
      LogMessage(0, "Unable to convert BLOB to name");
      return -4;
    }
    if (!IsBLOBInDirectoryTree(handle)) continue;
    const std::string infoPath = HomeBLOBInfoPath(handle);
    if (!FileExists(infoPath)) {
      LogMessage(1, "Unable to open BLOB info file (%s)", infoPath.c_str());
      return -4;
    }
    const std::optional<BLOBEntry> entry = ReadBLOBInfoFile(infoPath);
    if (!entry || entry->handle != handle) {
      LogMessage(0, unreadable, handle);
      return -4;
    }
    uint8_t record[kBLOBEntrySize];
    const size_t size = version == 2 ? kBLOBEntrySize : kBLOBEntryV1Size;
    if (version == 2)
      EncodeBLOBEntry(*entry, record);
    else
      EncodeBLOBEntryV1(*entry, record);
    records->insert(records->end(), record, record + size);
  }
  return 0;
}

// Appends the records to the hive's BLOB.dat of the version in one replacement of the
// file: the file's bytes so far (a new file: the version's header) and the records.
// 0; badFile when the file is not of the version or cannot be opened or written (a new
// file: badNewFile).
int AppendHiveRecords(const std::string& hiveDirectory, int version, const std::vector<uint8_t>& records,
                      int badFile, int badNewFile) {
  const std::string path = JoinPath(hiveDirectory, "BLOB.dat");
  std::vector<uint8_t> bytes;
  // An empty file holds nothing of either version: it is written as a new one.
  const bool existed = FileExists(path) && FileSize(path) != 0;
  if (existed) {
    UniqueFd fd = OpenRegularFile(path, O_RDONLY);
    BLOBDatLayout layout;
    std::optional<std::vector<uint8_t>> old;
    if (!fd.Valid() || ReadBLOBDatLayout(fd.Get(), &layout) < 0 || !(old = ReadFileToBuffer(path))) {
      LogMessage(1, "Unable to create hive BLOB.dat (%s)", path.c_str());
      return badFile;
    }
    if (layout.version != version) {
      LogMessage(0, "Unable to add to hive BLOB.dat (%s): it is a version %d file, not version %d", path.c_str(),
                 layout.version, version);
      return badFile;
    }
    // Whole records only: a torn tail would shift every record added after it.
    old->resize(static_cast<size_t>(layout.Offset(layout.records)));
    bytes = std::move(*old);
  } else if (version == 2) {
    bytes.resize(kBLOBDatHeaderSize);
    EncodeBLOBDatHeader(bytes.data());
  }
  // A hive performed again into the directory records each BLOB once.
  const size_t header = version == 2 ? kBLOBDatHeaderSize : 0;
  const size_t size = version == 2 ? kBLOBEntrySize : kBLOBEntryV1Size;
  std::set<uint32_t> present;
  for (size_t at = header; at + size <= bytes.size(); at += size) present.insert(GetU32LE(bytes.data() + at));
  for (size_t at = 0; at + size <= records.size(); at += size)
    if (present.insert(GetU32LE(records.data() + at)).second)
      bytes.insert(bytes.end(), records.begin() + static_cast<std::ptrdiff_t>(at),
                   records.begin() + static_cast<std::ptrdiff_t>(at + size));
  ReplacementFile out(path);
  if (!out.Create() || !out.Write(bytes.data(), bytes.size()) || !out.Close() || !out.Commit()) {
    LogMessage(1, "Unable to create hive BLOB.dat (%s)", path.c_str());
    return existed ? badFile : badNewFile;
  }
  return 0;
}

int CopyToHive(const std::vector<BLOBHandle>& handles, const std::string& hiveDirectory) {
  if (hiveDirectory.empty()) return -1;
  if (FirstInRowStoreOnly(handles, "CopyBLOBsToHive") != 0) return kBLOBInRowStoreOnly;
  for (BLOBHandle handle : handles) {
    if (!IsBLOBInDirectoryTree(handle)) continue;
    LogMessage(0, "About to try copying BLOB %08x", handle);
    const std::string directory = JoinPath(hiveDirectory, ConvertHandleToBLOBDir(handle));
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
      LogMessage(0, "%d:Failed to create directory %s", error.value(), directory.c_str());
      return -2;
    }
    const std::string data = HomeBLOBDataPath(handle);
    if (!CopyFileReplacing(data, StoredBLOBDataPath(hiveDirectory, handle))) {
      LogMessage(1, "CopyBLOBsToHive:Unable to copy BLOB file %s", data.c_str());
      return -3;
    }
    if (!CopyFileReplacing(data + ".dat", StoredBLOBInfoPath(hiveDirectory, handle))) {
      LogMessage(1, "CopyBLOBsToHive:Unable to copy BLOB info file %s", (data + ".dat").c_str());
      return -3;
    }
  }
  return 0;
}

// Marks the handles hived in the master file, finding every one before writing any.
// requiredVersion 0 takes either version. Codes: see the callers.
struct MarkCodes {
  int badVersion, notFound, writeFailed;
};
int MarkHived(const std::vector<BLOBHandle>& handles, int requiredVersion, const MarkCodes& codes, const char* caller) {
  const std::string path = MasterBLOBDatPath();
  if (!FileExists(path)) {
    LogMessage(0, "Unable to update master BLOB info file as its not present");
    return -2;
  }
  UniqueFd fd = OpenRegularFile(path, O_RDWR);
  if (!fd.Valid()) {
    LogMessage(1, "Unable to open master BLOB info file (%s)", path.c_str());
    return -3;
  }
  BLOBDatLayout layout;
  const int version = ReadBLOBDatLayout(fd.Get(), &layout);
  if (version < 0 || (requiredVersion != 0 && version != requiredVersion)) {
    if (version < 0)
      LogMessage(1, "Unable to read header for BLOB.dat");
    else if (requiredVersion == 2)
      LogMessage(0, "Expecting v2 blob info but header doesnt match");
    else
      LogMessage(0, "Expected a version 1 master BLOB info file but %s looks like version 2 or later", path.c_str());
    return codes.badVersion;
  }
  // The first record of each handle, as a lookup of the walk would find it.
  std::map<BLOBHandle, std::pair<int64_t, BLOBEntry>> found;
  const int walked = ForEachBLOBDatRecord(fd.Get(), layout, [&](int64_t index, const BLOBEntry& entry) {
    if (std::binary_search(handles.begin(), handles.end(), entry.handle)) found.try_emplace(entry.handle, index, entry);
    return true;
  });
  if (walked < 0) {
    LogMessage(1, "Unable to read header for BLOB.dat");
    return codes.notFound;
  }
  for (BLOBHandle handle : handles) {
    if (found.count(handle)) continue;
    LogMessage(0, "Unable to update BLOB %08x info as cant find it", handle);
    return codes.notFound;
  }
  int64_t counted = 0;
  for (BLOBHandle handle : handles) {
    auto& [index, entry] = found[handle];
    entry.location = 2;
    if (!WriteBLOBDatRecord(fd.Get(), layout, index, entry)) {
      LogMessage(1, "Failed to update BLOB %08x in master BLOB.dat", handle);
      return codes.writeFailed;
    }
    if (AtProgress(++counted)) LogMessage(0, "%s:at BLOB %d in list", caller, static_cast<int>(counted));
  }
  return 0;
}

int DeleteFiles(const std::vector<BLOBHandle>& handles) {
  for (BLOBHandle handle : handles) {
    if (handle == 0) return -2;
    LogMessage(0, "About to delete BLOB %08x", handle);
    const std::string data = HomeBLOBDataPath(handle);
    unlink(data.c_str());
    unlink((data + ".dat").c_str());
    // Goes only when empty.
    rmdir(JoinPath(GetServerSettings().homeDir, ConvertHandleToBLOBDir(handle)).c_str());
  }
  AnnounceBLOBsDeleted(handles);
  return 0;
}

}  // namespace

int AddBLOBAndItsEntries(BLOBHandle handle, const std::function<int(BLOBHandle)>& insert) {
  std::vector<BLOBHandle> pending{handle};
  while (!pending.empty()) {
    const BLOBHandle next = pending.back();
    pending.pop_back();
    if (next == 0) continue;
    const int inserted = insert(next);
    if (inserted < 0) return -1;
    // A handle met before has had its entries followed already, so a container that
    // holds itself, directly or through others, is followed once.
    if (inserted == 0) continue;
    std::vector<uint32_t> entries;
    const int container = GetContainerEntriesFromItsStore(next, &entries);
    if (container < 0) return -1;
    // Popped from the back: the last entry first, each followed to its depth.
    pending.insert(pending.end(), entries.begin(), entries.end());
  }
  return 0;
}

int64_t CountHivedBLOBs(const std::vector<BLOBHandle>& handles, const char* caller) {
  if (handles.empty()) return 0;
  UniqueFd fd = OpenRegularFile(MasterBLOBDatPath(), O_RDONLY);
  BLOBDatLayout layout;
  if (!fd.Valid() || ReadBLOBDatLayout(fd.Get(), &layout) < 0) return 0;
  std::map<BLOBHandle, uint32_t> location;
  ForEachBLOBDatRecord(fd.Get(), layout, [&](int64_t, const BLOBEntry& entry) {
    if (std::binary_search(handles.begin(), handles.end(), entry.handle)) location.try_emplace(entry.handle, entry.location);
    return true;
  });
  int64_t hived = 0, counted = 0;
  for (BLOBHandle handle : handles) {
    if (AtProgress(++counted)) LogMessage(0, "%s:Checking status of BLOB %d in list", caller, static_cast<int>(counted));
    auto it = location.find(handle);
    if (it != location.end() && it->second == 2) ++hived;
  }
  return hived;
}

int64_t SumBLOBFileSizesKB(const std::vector<BLOBHandle>& handles, const char* caller) {
  int64_t total = 0, counted = 0;
  for (BLOBHandle handle : handles) {
    if (AtProgress(++counted)) LogMessage(0, "%s:Looking at BLOB %d in list", caller, static_cast<int>(counted));
    total += (GetStoredBLOBFileSize(handle) + 512) / 1024;
  }
  return total;
}

int WriteHiveBLOBDat(const BLOBTree& tree, const std::string& hiveDirectory) {
  const std::vector<BLOBHandle> handles = BLOBTreeHandles(tree);
  if (FirstInRowStoreOnly(handles, "WriteHiveBLOBDat") != 0) return kBLOBInRowStoreOnly;
  std::vector<uint8_t> records;
  const int collected = CollectHiveRecords(handles, 2, &records, "Look at adding BLOB %d to hive BLOB.dat",
                                           "Unable to read BLOB dat for BLOB %08x");
  if (collected != 0) return collected;
  return AppendHiveRecords(hiveDirectory, 2, records, -6, -5);
}

int WriteHiveBLOBDatFromList(const BLOBList& list, const std::string& hiveDirectory) {
  const std::vector<BLOBHandle> handles = BLOBListHandles(list);
  if (FirstInRowStoreOnly(handles, "WriteHiveBLOBDatFromList") != 0) return kBLOBInRowStoreOnly;
  std::vector<uint8_t> records;
  const int collected = CollectHiveRecords(handles, 1, &records, "Adding BLOB %d to hive BLOB.dat",
                                           "Unable to read blob info for BLOB %08x");
  if (collected != 0) return collected;
  return AppendHiveRecords(hiveDirectory, 1, records, -2, -2);
}

int CopyBLOBTreeToHive(const BLOBTree& tree, const std::string& hiveDirectory) {
  return CopyToHive(BLOBTreeHandles(tree), hiveDirectory);
}

int CopyBLOBsToHive(const BLOBList& list, const std::string& hiveDirectory) {
  return CopyToHive(BLOBListHandles(list), hiveDirectory);
}

int UpdateMasterBLOBDatFromTree(const BLOBTree& tree) {
  return MarkHived(BLOBTreeHandles(tree), 0, {-5, -5, -6}, "UpdateMasterBLOBDatFromTree");
}

int UpdateVersion1BLOBDat(const BLOBList& list) {
  return MarkHived(BLOBListHandles(list), 1, {-4, -6, -7}, "UpdateVersion1BLOBDat");
}

int UpdateV2BLOBDat(const BLOBList& list) { return MarkHived(BLOBListHandles(list), 2, {-4, -6, -7}, "UpdateV2BLOBDat"); }

int DeleteBLOBTreeFiles(const BLOBTree& tree) { return DeleteFiles(BLOBTreeHandles(tree)); }

int DeleteBLOBListFiles(const BLOBList& list) { return DeleteFiles(BLOBListHandles(list)); }
