// Handlers of the full-text requests. Rows of the archive request table
// (server/archivetable.cpp). A failure text reply is {4, length + 1} and the text with
// its NUL.
//
//   3063 IPCreateFTSSearch      header value n, n bytes: the document name, a blank, the
//                               words separated by blanks (at most 100). {2, handle},
//                               {2, 0} when no search was made, {4, 0} for a text without
//                               a blank. Needs the read right on the document.
//   3069 IPCreateCompoundSearch the same text, then i32 m and m bytes of a condition list
//                               (as 3002 takes it). {2, handle} or {2, 0}.
//   3068 IPUpdateFTS            header value: the document name's length; the name, i32
//                               row identifier, i32 n, n bytes: the plain name of a file in
//                               the import/export directory (with its NUL). Stores the
//                               file as the row's full-text file and queues the row for
//                               indexing: {2, handle}, {2, 0} when nothing was stored.
//                               Administrators only.
//   3070 IPFixUnindexedFTSEntries   header value: the name's length; the name. Queues the
//   3071 IPBuildMissingFTSEntries   rows the index lacks (3070) or the rows with an image
//   3073 IPBuildFTSWCFile           BLOB but no full-text file (3071), or writes the word
//                               counts to "<home><document>.wc" (3073). {2, 0}, or the
//                               failure text (the newest five event-log entries when the
//                               operation failed). Administrators only.
//   3072 IPGetFTSFileForRow     header value: the name's length; the name, a row image of
//                               the document (its last 4 bytes the row identifier).
//                               {2, n} and the text of the row's full-text file with its
//                               NUL (n counts it), read for the row the row store holds
//                               under that identifier; {4, -1} when there is none or its
//                               text cannot be read. Needs the read right.
//   3074 IPWriteFTSDefragList   {2, result}: writes the defrag list for the indexer.
//   3075 IPAddFTSWord           i32 row position, i32 n, n bytes document name with its
//   3076 IPDeleteFTSWord        NUL, i32 m, m bytes word with its NUL. Queues the word's
//                               addition to or removal from the row's entry: {2, 0} or a
//                               failure text. Administrators only.
#pragma once

#include "server/archiverequests.h"

int IPCreateFTSSearch(ArchiveCall& call);         // 3063
int IPUpdateFTS(ArchiveCall& call);               // 3068
int IPCreateCompoundSearch(ArchiveCall& call);    // 3069
int IPFixUnindexedFTSEntries(ArchiveCall& call);  // 3070
int IPBuildMissingFTSEntries(ArchiveCall& call);  // 3071
int IPGetFTSFileForRow(ArchiveCall& call);        // 3072
int IPBuildFTSWCFile(ArchiveCall& call);          // 3073
int IPWriteFTSDefragList(ArchiveCall& call);      // 3074
int IPAddFTSWord(ArchiveCall& call);              // 3075
int IPDeleteFTSWord(ArchiveCall& call);           // 3076

// Stores the file as a new text BLOB and puts its handle into the FTS field of the
// document's row with that identifier, then tells the tag server of the changed row or
// queues it for indexing: the handle, or 0 (logged) when the document has no full-text
// field, the row is not the document's, or the BLOB or the row cannot be written (a BLOB
// stored before a failed row update stays).
uint32_t StoreFTSFileForRow(const char* documentName, uint32_t rowId, const std::string& path);
// The text of the row's full-text file: 0 with the text (empty for a row without one),
// -1 (logged) when it cannot be read.
int ReadFTSBLOBForRow(const DocumentDefinition& definition, const uint8_t* row, std::string& text);
