/*
 * Fills the container table by retrieving each container BLOB into its cache file, reading its
 * entry handles and inserting them as rows. ExpandBLOBContainersOracle picks the start, lists the
 * candidates and expands them in turn, stopping at the first failure for now.
 * ExpandBLOBContainerOracle sorts each container into expanded, marked or left for a later run,
 * and MarkNotExpandable writes the marker as a row with an empty entry list.
 */
#include "blobs/blobcontainers.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "blobs/blobstore.h"
#include "foundation/log.h"
#include "rowstore/blobtable.h"

namespace {

// A container that will never expand: one marker row, and the run goes on.
int MarkNotExpandable(BLOBHandle handle, const char* why) {
  LogMessage(0, "ExpandBLOBContainerOracle:BLOB %08x %s; marked as not expandable", handle, why);
  // Only an insert result of 1 counts as marked (2); any other result becomes a failure for now
  // (0), so the container is tried again.
  return InsertBLOBContainerRows(handle, {}) == 1 ? 2 : 0;
}

}  // namespace

int ExpandBLOBContainerOracle(BLOBHandle handle) {
  const std::string cache = BLOBCacheFile(handle);
  BLOBEntry entry;
  const BLOBRetrieved retrieved = RetrieveBLOB(handle, cache.c_str(), &entry);
  if (retrieved != BLOBRetrieved::Done) {
    LogMessage(0, "ExpandBLOBContainerOracle:Unable to extract BLOB container for unpacking");
    // Only bytes that will never do are marked; anything else is tried again by the
    // next run, which starts here since nothing above was expanded.
    if (retrieved == BLOBRetrieved::Failed) return 0;
    return MarkNotExpandable(handle, retrieved == BLOBRetrieved::Missing ? "no longer exists" : "is damaged");
  }
  if (!IsContainerType(entry.blobType)) return MarkNotExpandable(handle, "is not a container");
  const std::optional<std::vector<uint32_t>> entries = ReadBLOBContainerFile(cache, "ExpandBLOBContainerOracle");
  if (!entries) return MarkNotExpandable(handle, "is not a readable container");
  // A container that lists its own handle is marked rather than expanded.
  if (std::find(entries->begin(), entries->end(), handle) != entries->end())
    return MarkNotExpandable(handle, "contains itself");
  return InsertBLOBContainerRows(handle, *entries);
}

int ExpandBLOBContainersOracle(int maximum, BLOBHandle start, BLOBHandle* last) {
  if (EnsureBLOBContainerTableExists() < 0) return -9;
  // With no start given, the listing begins at the highest handle already expanded, so each run
  // continues where the last one stopped.
  if (start == 0) {
    const long long highest = GetMaxExpandedBLOB();
    if (highest < 0) return -9;
    start = static_cast<BLOBHandle>(highest);
  }
  std::vector<uint32_t> handles;
  const int listed = ListBLOBContainersToExpand(maximum, start, &handles);
  if (listed < 0) return listed;
  int expanded = 0;
  for (uint32_t handle : handles) {
    const int result = ExpandBLOBContainerOracle(handle);
    // The first failure for now ends the run with -5 before last is set, so last still holds the
    // handle before it and a run resuming from last meets this container again; marked containers
    // do move last on but are not counted.
    if (result == 0) return -5;
    if (result == 1) ++expanded;
    if (last) *last = handle;
  }
  return expanded;
}
