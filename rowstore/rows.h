// Rows of the documents in the row store: every document's rows live in its table
// QQQ_<document>, one column per field plus CVN_ROWID. A row image moves in and out of
// those tables here: insert (handing back the new CVN_ROWID), reads by a condition,
// updates (with the partner row of a parent or child document), deletes by row
// identifier or for failed entries, the full-text column, and the update arrays
// that mark searches opened for update. With the events flag set, inserts, updates and
// deletes by row identifier also write an event row into Q9_ArchiveUpdate, in the same
// transaction as the change.
//
// Values are always bound, never pasted: text fields as text bounded by the field (an
// empty text is NULL), integer-like fields as 4-byte integers, floating point as 8-byte
// doubles. Reading back, a NULL column clears its whole field.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "docstore/definition_records.h"
#include "platform/rowdb/rowdb.h"
#include "rowstore/connection.h"

// Event types of Q9_ArchiveUpdate rows.
inline constexpr int kArchiveEventInsert = 2;
inline constexpr int kArchiveEventUpdate = 3;
inline constexpr int kArchiveEventDelete = 4;

// Inserts the row: 0 with the new CVN_ROWID in *rowId (taken from the insert itself), or
// -1 logged. The row and its event row are committed together (inside a batch of rows,
// with the batch).
int AddRowToOracle(const DocumentDefinition* definition, const uint8_t* row, uint32_t* rowId);

// Inserts count row images (rowSize bytes each, one after another), many in a statement;
// their new CVN_ROWIDs are not reported. 0, or -1 logged. Outside a batch of rows each
// statement commits; a failure leaves the statements before it stored.
int AddRowsToRowStore(const DocumentDefinition* definition, const uint8_t* rows, size_t count);

// Reads the rows matching a condition with exactly one placeholder (bound to value)
// into the row image, each overwriting the last; the image's row identifier is left
// alone. 0 (also when nothing matched, the image then as it was), or -1 logged.
int OracleGetRowDetails(const DocumentDefinition* definition, uint32_t value, uint8_t* row, const char* condition);
// The highest CVN_ROWID of the document's rows (from its index), 0 when it has none;
// -1 logged.
long long GetHighestRowIdRowStore(const DocumentDefinition* definition);
// Reads the row with that CVN_ROWID, its identifier included: 1 found, 0 no such row of
// this document, -1 logged.
int RowStoreReadRow(const DocumentDefinition* definition, uint32_t rowId, uint8_t* row);

// Defines every field of the document, field i at position firstPosition + i, into the
// row image by the reading rule (the field's external type and value size, one
// indicator per field) on a connection. 0, or -1 reported with the operation's name.
int DefineRowFields(const DocumentDefinition& definition, uint8_t* row, int firstPosition,
                    std::vector<int16_t>& indicators, const char* operation, int connection = kRowStoreMainConnection);
// Binds field i of the row image at position first + i by its type on a connection (an
// empty text is NULL); indicators must live until the statement has run. 0 or -1.
int BindRowFields(const DocumentDefinition& definition, const uint8_t* row, int first, std::vector<int16_t>& indicators,
                  int connection);
// After each fetch into those defines: a NULL column clears its whole field, another
// odd indicator is logged, texts are trimmed to their column's width.
void FinishFetchedRow(const DocumentDefinition& definition, uint8_t* row, const std::vector<int16_t>& indicators,
                      const char* operation);

// "SELECT <fields> FROM <table> WHERE <condition>".
std::string CreateSQLRowSelectString(const DocumentDefinition& definition, const std::string& table,
                                     const char* condition);
// The update of every field of the document's table where the condition holds (NULL:
// "CVN_ROWID = :myrowid"), with the event row when the events flag is set. Field i is
// placeholder i + 1, the condition's one placeholder the last. Empty for no definition.
std::string CreateSQLUpdateString(const DocumentDefinition* definition, const char* condition);

// Updates the rows of the document where the condition (NULL: the row identifier)
// holds; with noPartners 0 the parent or child partner row is updated first. A row
// updated by its identifier is announced (tag server, full-text queue) with the row as it
// was stored before, when the caller read it (storedRow), so its text is queued again
// only when it changed. 0 or -1.
int UpdateOracleSearchRow(const DocumentDefinition* definition, const uint8_t* row, uint32_t rowId, int noPartners,
                          const char* condition, const uint8_t* storedRow = nullptr);
// Updates the row named by the image's row identifier, which must name a row of this
// document (an identifier from a client never reaches another document's rows), with
// its partner row. 0 or -1 logged.
int UpdateOracleRow(const DocumentDefinition* definition, const uint8_t* row);
// The partner update of a parent or child document's row (0 for any other document):
// the one partner row that holds the copy of the stored row (the row with every value
// the copy was given; a BLOB, 0 or not, names no row by itself) takes the new values,
// by its own row identifier. A row whose copy is not found is updated alone (logged).
// 0 or -1.
int OracleUpdatePC(const DocumentDefinition* definition, const uint8_t* newRow);
// A parent row whose child-name field changed: the row is added to the new child and
// its copy in the old child, found as OracleUpdatePC finds it, deleted (audited when
// that child audits deletes). 0 or -1.
int SQLChangeChildTable(const DocumentDefinition* definition, const uint8_t* newRow, int keyField,
                        const uint8_t* oldRow);

// Update arrays: one per search opened for update, in 100 process-wide slots. Each
// entry is a row identity of the driver, made by AddTempRowid.
struct OracleUpdateArray {
  std::vector<RowdbRowId> rowIds;  // limit entries, in one block; the first count made
  int32_t limit = 0;
  int32_t count = 0;
  bool inUse = false;
};
inline constexpr int kRowStoreUpdateArraySlots = 100;
// A free slot with room for n row identities; nullptr for n <= 0 or when every slot is
// taken (logged).
OracleUpdateArray* CreateOracleUpdateArray(int32_t n);
// One more row identity in the array (grown by 1000 when full), valid until the next
// call; nullptr on failure.
RowdbRowId* AddTempRowid(OracleUpdateArray* updates);
// Frees the array's entries; the slot becomes free. The heap a large search's array took
// goes back to the system at the server's next idle moment (GiveBackRowStoreMemoryWhenIdle).
void FreeOracleUpdateArray(OracleUpdateArray* updates);
// Frees every slot (the main connection's logon and release).
void FreeAllRowStoreUpdateArrays();

// Deletes the row with that identifier from the document's table, for a search opened
// for update (updates must be a live update array, else -1 without a message). Only a
// row of this document is ever deleted; an identifier that names none (a row deleted
// already, another document's) deletes nothing and gives kNoSuchRow (logged). With the
// events flag the delete and its event row commit together. The tag server is told of a
// deleted row. 0, kNoSuchRow or -1.
int DeleteOracleRow(const OracleUpdateArray* updates, const DocumentDefinition* definition, uint32_t rowId);
// The same delete for a caller that found the row by its identifier alone.
int DeleteRowStoreRowById(const DocumentDefinition* definition, uint32_t rowId);
// The same delete left pending while take (the tag server) decides, asked only when the
// document has the row: its 0 commits the deletion, any other answer undoes it and is
// returned (logged). The tag server is not told again. 0, kNoSuchRow, take's answer, or
// -1.
int DeleteRowStoreRowIfTaken(const DocumentDefinition* definition, uint32_t rowId, const std::function<int()>& take);
// Deletes the failed-entry message (a _FAILED_ENTRIES row with FEUID 0) whose row
// identifier the row image carries, and commits. 0, or -1 when there is no such message
// or the delete fails.
int DeleteOracleFEMessage(const DocumentDefinition* definition, const uint8_t* row);
// Sets the FTS column of a row (with its event row). 0 or -1.
int UpdateOracleFTS(const char* documentName, uint32_t rowId, uint32_t ftsBlob);

// A batch of rows stored as one: between BeginRowStoreRowBatch (which commits what was
// pending before) and EndRowStoreRowBatch, AddRowToOracle leaves its rows in the pending
// transaction; EndRowStoreRowBatch(1) commits them all, (0) undoes them all. 0 or -1.
int BeginRowStoreRowBatch();
int EndRowStoreRowBatch(int commit);
// The row identifier, FTS value and BLOB value of every row of a full-text document, in
// ascending row identifier order (a field the document lacks, and a NULL, read as 0);
// the rows the full-text index's maintenance runs look through. 0, or -1 logged.
struct RowStoreFTSRowHandles {
  uint32_t rowId = 0;
  uint32_t fts = 0;
  uint32_t blob = 0;
};
int ListRowStoreFTSRowHandles(const DocumentDefinition* definition, std::vector<RowStoreFTSRowHandles>& rows);

// A list of row identifiers as the text the dialect's InIntegerList binds: "[3,5,8]".
std::string RowIdListText(std::span<const uint32_t> rowIds);
// Which of the row identifiers name rows of the document's table (the document named as
// the full-text queue names it; its table is QQQ_<name>): 0 with them, ascending, in
// existing; 1 when the document has no table (it was deleted); -1 (logged) when the row
// store cannot be asked or the name is no document name.
int ListExistingRowIds(const std::string& documentName, std::span<const uint32_t> rowIds,
                       std::vector<uint32_t>& existing);

// Registers the row operations above as the document store's row store, and the schema
// match that keeps its tables in step with every definitions write.
void RegisterRowStoreHooks();
