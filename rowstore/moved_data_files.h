// The record of the table data files whose rows were moved into the row store:
// QQQ__MOVED_DATA_FILES, one row per document whose file was moved but not yet removed,
// holding the stamp of that file. The move writes the row in the transaction that stores
// the file's rows, so a run that dies after the commit but before the file is gone finds
// the row and only removes the file. The archive start makes the table.
#pragma once

#include <string>

// QQQ__MOVED_DATA_FILES when missing: 0 or -1 (reported).
int EnsureMovedDataFilesTableExists();

// 1 with the stamp when the document has a record, 0 when it has none, -1 (reported).
int FindMovedDataFileRowStore(const char* documentName, std::string* stamp);
// Writes the document's record in the pending transaction (the batch of the move): 0 or
// -1 (reported).
int RecordMovedDataFileRowStore(const char* documentName, const std::string& stamp);
// Removes the document's record and commits: 0 or -1 (reported).
int ForgetMovedDataFileRowStore(const char* documentName);
