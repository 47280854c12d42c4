// Handlers of the add-document and tag-data requests: a client's tag file (the text of
// one or more documents' rows, deposit/tag_list.h) is deposited, transformed through the
// forms tool, or validated. Tag files may be scrambled with a key the client sends (0:
// not scrambled); text sent back is scrambled with the client data key. Rows of the
// archive request table, set at program start by RegisterDepositRequests.
//
//   3006 IPAddDocument        header value n, n bytes of a BLOB handle in decimal (at most
//                             255), i32 client key (unused); the server sends {2, 1}; then
//                             i32 scrambling key, i32 tag size, the tag bytes. Deposited
//                             with transformation: {2, 0}, or {4, 0} when the deposit
//                             failed or the tag size was 0.
//   3036 IPTransformTagData   header value: the TransformKind; i32 scrambling key, i32 tag
//                             size, the tag bytes, whose first line names the document.
//                             {2, n} and the n bytes of the forms tool's result, or {4, 0}.
//   3052 IPValidateTagData    i32 scrambling key, i32 tag size, the tag bytes, whose first
//                             line names the document. {2, n} and the n bytes of the
//                             report (its NUL not sent), whatever the outcome; {4, 0} for
//                             a tag size of 0.
//
// A request that cannot be read is closed without a reply after its failure is logged.
#pragma once

#include "server/archiverequests.h"

int IPAddDocument(ArchiveCall& call);       // 3006
int IPTransformTagData(ArchiveCall& call);  // 3036
int IPValidateTagData(ArchiveCall& call);   // 3052

// Gives the archive request table the handlers of this series.
void RegisterDepositRequests();
