// What the document store asks of the subsystems above it, filled in by them at
// start-up so that no lower subsystem includes a higher one. Every hook of the server is
// wired in one place, WireArchiveHooks (server/hookwiring.h), and the server does not
// start with one unset; tests set only the hooks they need. An unset hook is skipped: a
// side effect that nobody provides does nothing, a rights question that nobody answers
// is answered "no".
//
// What each row change sets off, in order (file: hook, filled by):
//
// Add a row (AddRow, docstore/rows.cpp):
//   1. docstore/rows.cpp   audit.fillDocGUID           deposit/auditrecords.cpp  (before the row is stored)
//   2. docstore/rows.cpp   store.addRow                rowstore/rows.cpp         (stored and committed)
//   3. docstore/rows.cpp   audit.auditAddRow           deposit/auditrecords.cpp  (when the document audits additions)
//   4. docstore/rows.cpp   audit.auditServerAddRow     deposit/auditrecords.cpp
//   5. docstore/rows.cpp   tagServer.announceAddedRow  deposit/tagserver_rows.cpp (taken: nothing follows)
//   6. docstore/rows.cpp   fullText.fullTextIndex      fulltext/depositqueue.cpp (a document with a full-text field)
//   Rows stored in batches (StoreDocumentRows: imports, PendingRows) take steps 1 and 2
//   (store.addRows) only.
//
// Update a row (UpdateOracleSearchRow, rowstore/rows.cpp):
//   1. rowstore/rows.cpp   audit.auditRowChange        deposit/auditrecords.cpp  (each partner copy changed first)
//   2. rowstore/rows.cpp   the row updated and committed
//   3. rowstore/rows.cpp   audit.sendAuditServerMessage deposit/auditrecords.cpp ("ModifyTags")
//   4. docstore/rows.cpp   tagServer.announceUpdatedRow deposit/tagserver_rows.cpp (FollowUpdatedRow; taken: nothing follows)
//   5. docstore/rows.cpp   fullText.fullTextIndexChanged fulltext/depositqueue.cpp (when the row's text changed)
//   The requests' own _AUDIT record of the update is written by their handler.
//
// Delete a row (DeleteDocumentRow, docstore/rows.cpp):
//   with a tag server configured:
//   1. docstore/rows.cpp   store.deleteRowIfTaken      rowstore/rows.cpp         (the deletion left pending)
//   2. rowstore/rows.cpp   tagServer.takeDeletedRow    deposit/tagserver_rows.cpp (its 0 commits the deletion)
//   without one:
//   1. docstore/rows.cpp   store.deleteRow             rowstore/rows.cpp         (deleted and committed)
//   2. rowstore/rows.cpp   tagServer.announceDeletedRow deposit/tagserver_rows.cpp
//   A copy a parent row left in a child goes with audit.auditRowChange of the child.
//
// Move a document's table data file into the row store (CompressTables,
// docstore/table_compression.cpp; every step there):
//   1. fullText.settleDataFileMove   what a killed run left of a move
//   2. fullText.beginDataFileMove    the index locked, the file's row offsets noted
//   3. store.beginRowBatch
//   4. per row: store.addRow (or addRows for a document without full text), then
//      fullText.noteMovedRow
//   5. store.recordMovedDataFile     inside the batch, so it commits with the rows
//   6. fullText.keepDataFileMove     the noted rows kept before the commit
//   7. store.endRowBatch             committed (or undone: fullText.endDataFileMove(false))
//   8. fullText.endDataFileMove      the index follows the rows to their identifiers
//   9. store.forgetMovedDataFile     once the file is removed
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "docstore/definition_records.h"
#include "docstore/search_criteria.h"
#include "docstore/search_results.h"

// The row store (filled by the row store when its main connection logs on).
struct RowStoreHooks {
  // Inserts a row and gives its new row identifier: 0 or -1 (logged).
  int (*addRow)(const DocumentDefinition* definition, const uint8_t* row, uint32_t* rowId) = nullptr;
  // Inserts count row images that lie one after another, without their identifiers: 0 or
  // -1 (logged).
  int (*addRows)(const DocumentDefinition* definition, const uint8_t* rows, size_t count) = nullptr;
  // Reads the row with that identifier into row: 1 found, 0 no such row, -1 (logged).
  int (*readRow)(const DocumentDefinition* definition, uint32_t rowId, uint8_t* row) = nullptr;
  // 1 when the document's table has no rows or there is no such table, else 0 (also
  // after a failure).
  int (*isTableEmpty)(const char* documentName) = nullptr;
  // Whether the row store can make a table for the definition and hold every row of it
  // (CheckDefinitionFitsRowStore for the row store's kind): 0, or -1 with the reason.
  int (*checkTableFits)(const DocumentDefinition& definition, std::string& reason) = nullptr;
  // Whether the document has its table: 1, 0 (the row store would not make it), or -1
  // (logged) when the row store cannot be asked.
  int (*hasTable)(const DocumentDefinition& definition) = nullptr;
  // Removes the document's table (none is no failure): 0, -2 on a database failure, -1
  // for no name.
  int (*dropTable)(const char* documentName) = nullptr;
  // Deletes every row of the document's table: 0 or -1.
  int (*emptyTable)(const DocumentDefinition* definition) = nullptr;
  // Rows of _LINKS, -1 on failure.
  long long (*linksRowCount)() = nullptr;
  // Deletes the document's row with that identifier: 0, kNoSuchRow (rows.h, logged) when
  // the identifier names no row of the document, or -1 (logged).
  int (*deleteRow)(const DocumentDefinition* definition, uint32_t rowId) = nullptr;
  // The same delete, left pending while `take` (a peer that keeps its own copy of the
  // rows) decides: its 0 makes the deletion stay, any other answer undoes it and is the
  // result. Take is asked only when the document has the row. 0, kNoSuchRow, take's
  // answer, or -1 (logged).
  int (*deleteRowIfTaken)(const DocumentDefinition* definition, uint32_t rowId,
                          const std::function<int()>& take) = nullptr;
  // Runs a condition search: a new, unregistered set of every matching row in ascending
  // row identifier order (with its update array when forUpdate is set), or nullptr
  // (logged).
  SearchResultsPtr (*createSQLSearch)(const DocumentDefinition& document, const std::vector<SearchCondition>& conditions,
                                      int forUpdate) = nullptr;
  // The rows among the ascending identifiers that match the conditions and the user
  // filter: a new, unregistered set in ascending row identifier order (identifiers of
  // rows that are gone left out), or nullptr (logged).
  SearchResultsPtr (*createRowIdSearch)(const DocumentDefinition& document, std::span<const uint32_t> rowIds,
                                        const std::vector<SearchCondition>& conditions) = nullptr;
  // Releases the update array of a search opened for update.
  void (*freeUpdateArray)(OracleUpdateArray* updates) = nullptr;
  // Gives back the memory the row store keeps between requests (its pages of the tables
  // it read) at the server's next idle moment: called once a large search is released,
  // whose reading filled it.
  void (*releaseMemory)() = nullptr;
  // Rows of the document's table, -1 on failure (logged).
  long long (*countRows)(const DocumentDefinition* definition) = nullptr;
  // A batch of rows stored as one: after beginRowBatch every addRow stays in the pending
  // transaction until endRowBatch makes them all stay (commit 1) or undoes them all
  // (commit 0). Both 0 or -1 (logged).
  int (*beginRowBatch)() = nullptr;
  int (*endRowBatch)(int commit) = nullptr;
  // The record that a document's table data file was moved into its table, identified by
  // a stamp of the file: recordMovedDataFile writes it inside the batch that moves the
  // rows (so both commit together), findMovedDataFile reads it (1 found with the stamp,
  // 0 none), forgetMovedDataFile removes it once the file is gone. 0 or -1 (logged).
  int (*findMovedDataFile)(const char* documentName, std::string* stamp) = nullptr;
  int (*recordMovedDataFile)(const char* documentName, const std::string& stamp) = nullptr;
  int (*forgetMovedDataFile)(const char* documentName) = nullptr;
};
void SetRowStoreHooks(const RowStoreHooks& hooks);
const RowStoreHooks& GetRowStoreHooks();

// Access levels and the request being served (filled by the server at archive start).
struct AccessRightsHooks {
  int (*isAdministratorLevel)(int32_t level) = nullptr;
  uint32_t (*checkAccessRights)(int32_t level, int32_t alDocNo, uint32_t mask) = nullptr;
  // ORs every right into the level's slot for the document and stores the levels.
  int (*grantFullAccessRights)(int32_t level, int32_t alDocNo) = nullptr;
  // Gives every level's slot for the document number the rights of a new archive and
  // stores the levels: 0 or -1.
  int (*resetDocumentRights)(int32_t alDocNo) = nullptr;
  // The access level and user name of the request being served (-1 and "" for none).
  int32_t (*currentAccessLevel)() = nullptr;
  const char* (*currentUserName)() = nullptr;
};
void SetAccessRightsHooks(const AccessRightsHooks& hooks);
const AccessRightsHooks& GetAccessRightsHooks();

// Rights bits of an access level's slot for a document.
inline constexpr uint32_t kRightRead = 1;
inline constexpr uint32_t kRightAdd = 2;
inline constexpr uint32_t kRightUpdate = 8;
inline constexpr uint32_t kRightDelete = 16;
inline constexpr uint32_t kRightExport = 8192;

// The answers through the hooks, "no" (0) when unset.
int HookIsAdministratorLevel(int32_t level);
uint32_t HookCheckAccessRights(int32_t level, int32_t alDocNo, uint32_t mask);

// Side effects of row changes, filled by the full-text queue, the audit records and the
// tag-server client. Each runs after the row change it follows was committed; a failure
// is the hook's to log and never undoes the change.
struct FullTextRowHooks {
  // Whether the document has a full-text field.
  bool (*tableHasFTSField)(const DocumentDefinition& definition) = nullptr;
  // Queues an added row for the outside indexer: a negative result is a failure.
  int (*fullTextIndex)(const DocumentDefinition& definition, const uint8_t* row, uint32_t rowId) = nullptr;
  // Queues a changed row whose text changed (its FTS or BLOB handle differs from the
  // stored row's, or the stored row is not known: nullptr); a row left with neither
  // handle is queued to leave the index. A negative result is a failure.
  int (*fullTextIndexChanged)(const DocumentDefinition& definition, const uint8_t* storedRow, const uint8_t* row,
                              uint32_t rowId) = nullptr;
  // A document's table data file moving into the row store (CompressTables,
  // fulltext/movedrows.h): before its rows are stored, the document's full-text index is
  // locked with the positions of the file's rows (their offsets, ascending) noted (0, or
  // -1 logged when the index cannot be locked or the row store read: nothing moves then);
  // each row stored is noted with its offset under its new identifier; before the commit
  // the noted rows are kept (0, or -1 logged: the move is then undone); once the rows are
  // committed the index follows them to their new identifiers and what it cannot know is
  // queued, undone they are forgotten, and the lock goes (0, or -1 logged when a
  // committed move is still to be settled). A run killed in a move leaves what
  // settleDataFileMove settles at the next run: as a committed move when it was
  // committed, else forgotten (0, or -1 logged).
  int (*beginDataFileMove)(const DocumentDefinition& definition, std::span<const uint32_t> offsets) = nullptr;
  void (*noteMovedRow)(const DocumentDefinition& definition, uint32_t offset, const uint8_t* row,
                       uint32_t rowId) = nullptr;
  int (*keepDataFileMove)(const DocumentDefinition& definition) = nullptr;
  int (*endDataFileMove)(const DocumentDefinition& definition, bool committed) = nullptr;
  int (*settleDataFileMove)(const DocumentDefinition& definition, bool committed) = nullptr;
  // The AND search of the document's word and chain files: the ascending row
  // identifiers whose text has every word (upper-cased in place); the count of them, -1
  // when no row has them all, 0 when the index cannot be read (logged).
  int32_t (*searchWords)(const DocumentDefinition& definition, std::vector<std::string>& words,
                         std::vector<uint32_t>& rowIds) = nullptr;
};
void SetFullTextRowHooks(const FullTextRowHooks& hooks);
const FullTextRowHooks& GetFullTextRowHooks();

// The ACTION of _AUDIT rows, for the callers below the audit records.
inline constexpr int kAuditActionViewImage = 0;
inline constexpr int kAuditActionAdd = 1;
inline constexpr int kAuditActionDelete = 2;
inline constexpr int kAuditActionUpdate = 3;
inline constexpr int kAuditActionMessage = 4;
// "View Image", "Add Row", "Delete Row", "Update Row", "Message", or "Unknown".
const char* GetAuditActionName(int code);

struct AuditRowHooks {
  // Fills an empty DocGUID field of a new row.
  void (*fillDocGUID)(const DocumentDefinition& definition, uint8_t* row) = nullptr;
  // An added row of a document that audits additions.
  int (*auditAddRow)(const DocumentDefinition& definition, const uint8_t* row, uint32_t rowId) = nullptr;
  // The audit-server event of an added row (the hook knows whether those events are on).
  int (*auditServerAddRow)(const DocumentDefinition& definition, const uint8_t* row) = nullptr;
  // A changed row of a document that audits that action (update: old and new image;
  // delete: the old image and none).
  int (*auditRowChange)(const DocumentDefinition& definition, int action, const uint8_t* oldRow,
                        const uint8_t* newRow) = nullptr;
  // An audit-server event: action code, sub-action, its message (the document name, or
  // the operation's text for imports), the row's DocGUID text or none.
  void (*sendAuditServerMessage)(int action, const char* subAction, const char* message,
                                 const char* docGUID) = nullptr;
  // A local audit record (an _AUDIT row) for the subsystems below the audit records (a
  // client's audit message, a BLOB viewed): BLOB handle, document name or none, action,
  // notes, details (each none or text), wrap the notes and details as XML. 0 or negative.
  int (*logAuditMessage)(uint32_t blob, const char* documentName, int action, const char* notes,
                         const char* details, int wrap) = nullptr;
};
void SetAuditRowHooks(const AuditRowHooks& hooks);
const AuditRowHooks& GetAuditRowHooks();

struct TagServerRowHooks {
  // Announce a row to a connected tag server: 0 when it took the announcement; non-zero
  // when no tag server is connected or the announcement failed (logged by the hook), and
  // an added row is then queued for the full-text indexer instead.
  int (*announceAddedRow)(const DocumentDefinition& definition, const uint8_t* row, uint32_t rowId) = nullptr;
  // An updated row, as announceAddedRow.
  int (*announceUpdatedRow)(const DocumentDefinition& definition, const uint8_t* row, uint32_t rowId) = nullptr;
  int (*announceDeletedRow)(const DocumentDefinition& definition, uint32_t rowId) = nullptr;
  // Whether a tag server is configured, connected or not.
  bool (*configured)() = nullptr;
  // A row deleted by its position while a tag server is configured is the tag server's
  // to take: its answer to the deletion (with the caller's access level), 0 when it took
  // it, kDeleteRowTagServerUntold (docstore/rows.h; logged) when it could not be told.
  int (*takeDeletedRow)(const DocumentDefinition& definition, uint32_t rowId, int32_t level) = nullptr;
};
void SetTagServerRowHooks(const TagServerRowHooks& hooks);
const TagServerRowHooks& GetTagServerRowHooks();

// The audit-server event through its hook, when one is set.
void HookSendAuditServerMessage(int action, const char* subAction, const char* message, const char* docGUID);
// The local audit record through its hook (a client's audit message: kAuditActionMessage,
// the client's BLOB, document, notes and extended notes as they came, its log-all flag as
// wrap; a BLOB viewed: kAuditActionViewImage and the handle). Null or empty texts count
// as none. Every text is escaped where it enters XML, so callers pass them unchanged.
// AddRow's result on _AUDIT, or -1 (logged) when it cannot be written or when no audit
// records are in the server.
int HookLogAuditMessage(uint32_t blob, const char* documentName, int action, const char* notes, const char* details,
                        int wrap);
