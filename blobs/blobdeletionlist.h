// The BLOB deletion list: a maintenance run (the server started with -u 16) that deletes
// from the older on-disk store the BLOBs named in "BLOBToDeleteList.txt" in the home
// directory, one decimal handle per line, following containers into their entries, and
// appends what it did to "DeletedBLOBList.txt" beside it. The list is read, never changed.
// BLOBs kept in the row store are not deleted by it; the record says so.
#pragma once

#include <string>

#include "blobs/blobtypes.h"

std::string BLOBDeleteListPath();
std::string DeletedBLOBListPath();

// Deletes the BLOBs of the list: 0 (also without a list), or -1 when the list exists but
// cannot be read. The run never stops on one BLOB: what cannot be deleted is recorded.
int DeleteBLOBsInDeleteList();
// Deletes one BLOB of the older store and, for a container (its type from its
// information file), the BLOBs inside it first; a container met again inside itself is
// not followed again. 0, or -1 for handle 0.
int DeleteStoredBLOB(BLOBHandle handle);
// Logs the line and appends it to the deletion record (a record that cannot be opened is
// passed over).
void LogBLOBDeletion(const char* format, ...) __attribute__((format(printf, 1, 2)));
