// Handlers of the document definition requests: reading the definitions (count, one or
// all descriptors with their fields, extensions, list positions, row counts) and, for
// administrators, changing them (create, delete, empty, lock, rename, reflag, reorder,
// redefine). Rows of the archive request table; each answers and closes.
#pragma once

#include "server/archiverequests.h"

int IPGetDocumentCount(ArchiveCall& call);  // 3000
