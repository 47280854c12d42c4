// Handlers of the link and annotation requests: administrators create, count, fetch and
// delete the links between fields of documents (_LINKS); every caller adds annotations to
// BLOB pages (_ANNOTATIONS) and searches those of a BLOB. Rows of the archive request
// table, which holds their checks; each answers and closes.
//
// A link is sent as its _LINKS row without the row identifier. The annotations of a BLOB
// are found by a search the caller then reads, and deletes rows through, with the search
// requests.
//
// An annotation always names its real author: the server fills ARCH_USER with the
// caller's user and ARCH_DATE with the time it was added, whatever the client sent there.
#pragma once

#include "docstore/builtin_tables.h"
#include "server/archiverequests.h"

int IPCreateLink(ArchiveCall& call);              // 3032
int IPDeleteLink(ArchiveCall& call);              // 3033
int IPGetLinkCount(ArchiveCall& call);            // 3034
int IPGetLink(ArchiveCall& call);                 // 3035
int IPAddAnnotation(ArchiveCall& call);           // 3042
int IPCreateAnnotationSearch(ArchiveCall& call);  // 3043

// A link on the wire: the _LINKS row image without its row identifier.
inline constexpr uint32_t kLinkRecordBytes = 392;
static_assert(kLinkRecordBytes + 4 == kLinksRowSize);

// The most bytes of a link's text a client may send: the text fields of _LINKS hold 127
// characters and the NUL.
inline constexpr uint32_t kMaxLinkText = 128;
