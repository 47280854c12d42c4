// Expansion of container BLOBs into the container table QQQ__BC, so that containers can
// be queried in SQL. Each run continues after the highest container already expanded; a
// container that can never be expanded (its bytes damaged, not a container, naming
// itself, gone) is marked there and skipped, so it never holds up a later run. One that
// fails for now (the cache cannot be written, a tool outran its time-out, the row store
// failed) ends the run there unmarked, so the next run starts with it again.
#pragma once

#include <cstdint>

#include "blobs/blobtypes.h"

// Expands one container: 1 expanded, 2 marked as not expandable, 0 failure for now
// (logged, not marked).
int ExpandBLOBContainerOracle(BLOBHandle handle);
// Expands at most maximum (up to 1000) containers above start (0: after the highest
// expanded one), in ascending order: the number expanded, or -1 to -5, -9 (see the
// request); last gets the last handle reached when given.
int ExpandBLOBContainersOracle(int maximum, BLOBHandle start, BLOBHandle* last);
