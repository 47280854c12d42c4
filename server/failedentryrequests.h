// Handlers of the failed-entry requests and of a client's own audit message. Rows of the
// archive request table (server/archivetable.cpp). A failure
// text reply is {code, length + 1} and the text with its NUL (code 4 unless said).
//
//   3078 IPFELogMessage        header value n (source length with its NUL, at most 128),
//                              n bytes source, i32 m (error length with its NUL, at most
//                              256), m bytes error text. Records a failed-entry message
//                              (an empty error text too); closes without a further reply.
//   3079 IPFEGetEntries        header value: the lowest FEUID; i32 most rows (0: all).
//                              {2, rows x rowSize} and the _FAILED_ENTRIES rows whose
//                              FEUID is at least the value ({2, 0} when there are none).
//   3080 IPFEGetMessages       header value: the most rows (0: all). The same for the
//                              rows with FEUID 0 (the failed-entry messages).
//   3081 IPFEProcessEntry      header value: the FEUID; i32 mode (1 replace the tag file,
//                              2 resubmit, 3 resubmit through the forms tool), i32
//                              document, i32 sub-document, i32 tag length, the tags.
//                              {2, 0} or a failure text. The entry must be locked by the
//                              caller. Needs the delete right on _FAILED_ENTRIES (checked
//                              before the tags are read).
//   3082 IPFEGetTagsForUID     header value: the FEUID. {2, count}, then per tag file i32
//                              document, i32 sub-document, i32 length + 1, the text and
//                              its NUL.
//   3083 IPFELockEntry         header value: the FEUID. {2, 0} or a failure text. Needs
//                              the delete right on _FAILED_ENTRIES, as changing the entry
//                              does.
//   3084 IPFEUnlockEntry       header value: the FEUID; i32 force flag. {2, 0} or a
//                              failure text. Forcing another's lock open takes an
//                              administrator; anyone else's force flag counts as 0.
//   3085 IPFEDeleteEntry       header value: the FEUID; i32 document, i32 sub-document.
//                              Needs the delete right on _FAILED_ENTRIES.
//   3086 IPFEDeleteMessages    header value: a byte count, whole _FAILED_ENTRIES rows as
//                              3080 gave them. Deletes the failed-entry messages (rows
//                              with FEUID 0) those rows name by their row identifier and
//                              nothing else; {2, 0} when each was deleted (a row whose
//                              identifier is -1 counts without work). Needs the delete
//                              right on _FAILED_ENTRIES.
//   3087 IPFECompactionCheck   always the failure text that a database needs no
//                              compacting.
//   3088 IPCompressFailedEntries  administrators: {2, 0}; {4, -21} without
//                              _FAILED_ENTRIES.
//   3090 IPLogAuditMessage     header value n, n bytes document name; i32 BLOB, i32
//                              log-all flag, i32 notes length and the notes, i32 extended
//                              notes length and the extended notes (both scrambled with
//                              the audit-notes key). Adds an _AUDIT "Message" row:
//                              {2, result}.
//
// 3079, 3080 and 3082 need the read right on _FAILED_ENTRIES (a refusal is a failure
// text with code 6000). A request that cannot be read is closed without a reply after
// its failure is logged.
#pragma once

#include "server/archiverequests.h"

int IPFELogMessage(ArchiveCall& call);           // 3078
int IPFEGetEntries(ArchiveCall& call);           // 3079
int IPFEGetMessages(ArchiveCall& call);          // 3080
int IPFEProcessEntry(ArchiveCall& call);         // 3081
int IPFEGetTagsForUID(ArchiveCall& call);        // 3082
int IPFELockEntry(ArchiveCall& call);            // 3083
int IPFEUnlockEntry(ArchiveCall& call);          // 3084
int IPFEDeleteEntry(ArchiveCall& call);          // 3085
int IPFEDeleteMessages(ArchiveCall& call);       // 3086
int IPFECompactionCheck(ArchiveCall& call);      // 3087
int IPCompressFailedEntries(ArchiveCall& call);  // 3088
int IPLogAuditMessage(ArchiveCall& call);        // 3090
