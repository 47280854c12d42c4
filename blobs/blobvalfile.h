// The handle counter of the older on-disk BLOB store: "BLOB.val" in the home directory,
// one u32, the last handle issued.
#pragma once

#include <string>

#include "blobs/blobtypes.h"

// "BLOB.val" in the home directory.
std::string BLOBValPath();
// Creates the counter holding 0 when an archive home is set up; an existing counter is
// left as it is (its handles were issued). 0, or -1 (logged).
int CreateBLOBValFile();
// Adds 1 to the counter and answers the new handle; 0 (logged) when the counter cannot
// be read or written, or has issued every handle.
BLOBHandle GetNextBLOBHandle();
