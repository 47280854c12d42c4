// Which store keeps a BLOB, and its type and container entries read from that store: the
// older on-disk store when the BLOB's data file lies in the home directory's BLOB tree
// (its type from its information file, its entries from its data file), else the row
// store. Walks over sets of BLOBs (lists, trees, the deletion list) follow each BLOB into
// its own store through these.
#pragma once

#include <cstdint>
#include <vector>

#include "blobs/blobtypes.h"

// Whether the BLOB's data file lies in the home directory's BLOB tree.
bool IsBLOBInDirectoryTree(BLOBHandle handle);
// Whether the row store holds a record of the BLOB.
bool IsBLOBInRowStore(BLOBHandle handle);

// The BLOB's type from its store: 1 with type set, 0 when no store holds the BLOB, -1
// (logged) when the record that should say cannot be read.
int GetBLOBTypeFromItsStore(BLOBHandle handle, uint32_t* type);
// The entries of a container from its store: 1 with entries set, 0 when the BLOB is not a
// container or no store holds it, -1 (logged) when a container cannot be read.
int GetContainerEntriesFromItsStore(BLOBHandle handle, std::vector<uint32_t>* entries);
