// Handlers of the import, export and server file requests: files pass between clients
// and the server through the import/export directory ("ImportExport/" in the home
// directory) only. Every file name a client gives is a plain name inside that directory
// (ImportExportFilePath: no '/', '\', "..", control character or empty name, at most 255
// bytes), checked before any path is made. Rows of the archive request table
// (server/archivetable.cpp), which also applies the rights: administrators only for
// 3044-3048, and a read-only archive refuses 3040.
//
//   3040 IPImportDocumentFromCSV  header value n, n bytes of the document name; i32 m and
//                                 m bytes of the CSV file name (its NUL included); i32
//                                 header flag (1: the file's first record is skipped).
//                                 {2, 0} every row in; when none went in, the failure
//                                 text {4, n} with what is wrong and where ("line 3: 9
//                                 values, but document INVOICES has 8 fields", "no file
//                                 ledger.csv in the import/export directory"), so the
//                                 importer, who cannot read the server's log, learns it;
//                                 {4, 0} an unknown document or a path of 1024 bytes or
//                                 more; {6000, 1} without the add right, or on a
//                                 read-only archive.
//   3041 IPExportDocumentToCSV    the same request; {2, ExportOracleTableToCSV's result};
//                                 {6000, 1} without the export right.
//   3044 IPImportExportUpload     header value n, n bytes of the file name; i32 client key
//                                 (unused); the server sends {2, 1}; i32 scrambling key,
//                                 i32 file size, the file's bytes (unscrambled with the
//                                 key when it is not 0). The file replaces any of that
//                                 name whole, once every byte is in: {2, 1}.
//   3045 IPImportExportDownload   header value n, n bytes of the file name: {2, size} and
//                                 the bytes scrambled with the client data key; {4, 0}
//                                 when the file cannot be read.
//   3046 DirectoryList            {2, count}, then per entry of the directory (sorted by
//                                 name) i32 length + 1 and the text with its NUL:
//                                 "name,size,dd/mm/yyyy\n" (the local date of its last
//                                 change), or "name\n" when it cannot be examined.
//   3047 IPImportExportDelete     header value n, n bytes of the file name: {2, 0} deleted,
//                                 {4, 0} not.
//   3048 IPGetServerLogFile       {2, size} and the circular event log file scrambled with
//                                 the client data key.
//
// A request that cannot be read, or names a file outside the directory, is closed
// without a reply after its failure is logged.
#pragma once

#include "server/archiverequests.h"

int IPImportDocumentFromCSV(ArchiveCall& call);  // 3040
int IPExportDocumentToCSV(ArchiveCall& call);    // 3041
int IPImportExportUpload(ArchiveCall& call);     // 3044
int IPImportExportDownload(ArchiveCall& call);   // 3045
int DirectoryList(ArchiveCall& call);            // 3046
int IPImportExportDelete(ArchiveCall& call);     // 3047
int IPGetServerLogFile(ArchiveCall& call);       // 3048
