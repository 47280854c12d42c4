// Handlers of the document definition requests: reading the definitions (count, one or
// all descriptors with their fields, extensions, list positions, row counts, lock state)
// and, for administrators, changing them (create, delete, empty, lock, rename, reflag,
// reorder, redefine). Rows of the archive request table, which holds their checks; each
// reads its arguments, calls the document operation and answers with its result.
#pragma once

#include "server/archiverequests.h"

int IPGetDocumentCount(ArchiveCall& call);        // 3000
int IPGetDocumentType(ArchiveCall& call);         // 3001
int IPFindTableNo(ArchiveCall& call);             // 3007
int IPLockDocument(ArchiveCall& call);            // 3017
int IPUnlockDocument(ArchiveCall& call);          // 3018
int IPIsDocumentLocked(ArchiveCall& call);        // 3019
int IPCreateDocument(ArchiveCall& call);          // 3020
int IPEmptyDocument(ArchiveCall& call);           // 3021
int IPIsDocumentEmpty(ArchiveCall& call);         // 3022
int IPDeleteDocument(ArchiveCall& call);          // 3023
int IPSetDocumentDisplayName(ArchiveCall& call);  // 3024
int IPSetFieldDisplayName(ArchiveCall& call);     // 3025
int IPUpdateDocument(ArchiveCall& call);          // 3026
int IPSetDocumentFlagsDirect(ArchiveCall& call);  // 3030
int IPSetFieldFlagsDirect(ArchiveCall& call);     // 3031
int IPGetDocumentRowCounts(ArchiveCall& call);    // 3049
// 3102: the highest row identifier among the document's rows (0 for none), found by its
// index; what a client that adds rows reads first, to find the rows it added by a
// search on the row identifier without reading the document. Refused as 3049 is.
int IPGetDocumentHighestRowId(ArchiveCall& call);
int IPGetDocumentExtensions(ArchiveCall& call);   // 3050
int IPUpdateDocumentEx(ArchiveCall& call);        // 3051
int IPGetDocumentExtension(ArchiveCall& call);    // 3053
int IPSetFieldComment(ArchiveCall& call);         // 3054
int IPDefFileExists(ArchiveCall& call);           // 3089
int IPReorderDocuments(ArchiveCall& call);        // 3092
int IPSetPCDirect(ArchiveCall& call);             // 3093

// Longest arguments the definition requests take, in bytes; a longer one is refused
// before anything is sized by it: a document name, a display name, comment or prefix
// (each cut to its field by the operation), the text of a new order.
inline constexpr uint32_t kMaxNameArgument = 1024;
inline constexpr uint32_t kMaxTextArgument = 4096;
inline constexpr uint32_t kMaxOrderText = 65536;
