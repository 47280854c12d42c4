// The database hive: moving the rows a search found, the rows of other documents that
// share their BLOBs, and the BLOBs those rows name in any BLOB field (with everything
// inside containers) into another row-store database (the hive target, the second
// connection).
//
// Candidates are gathered in hive-candidate tables of the archive's own database:
// HC_<document> holds the candidate rows (the document's columns, named, with CVN_ROWID
// as the key), HC__BLOBS the BLOB handles with what became of each, HC__COPIED the
// documents and row identifiers whose copies are committed in the target. There is no
// link between the two databases: the server reads over its main connection and writes
// over the target connection, in batches each committed in the target before the next,
// and the target never learns the archive's password.
//
// Nothing is ever lost, copied twice or paired with bytes that are not its own, whatever
// stops a transfer (a killed server, an unreachable target, a full disk) and however
// often it is run again:
// - the BLOBs go first, the rows after them: a row is copied only once every BLOB it
//   names, and every BLOB inside those, is committed in the target as the archive holds
//   it; a row naming a BLOB that the target holds in another form (a hive database that
//   another archive fills too) stays in the archive, and so do the BLOB and the
//   containers holding it (logged, and told to the client);
// - a row or BLOB that the target already holds unchanged is not copied again; a row the
//   target holds in another form under the same identifier stays in the archive (logged);
// - a batch counts as copied only after its commit in the target, checked by the
//   identifiers of the batch and their count there;
// - a row is deleted from the archive only when its copy is recorded, by its own
//   identifier, only while it is still the row that was copied and never when its BLOB
//   is 0; the record of a copy stays until its rows are deleted or the candidates are
//   cleared, so a copy can be followed by a delete later;
// - a BLOB is deleted only when its copy was committed and no row left in the archive
//   names it in any BLOB field and no container left in the archive holds it.
//
// Every operation writes its failure into message and logs it with the database's text;
// 0 (or a count) on success, -1 on failure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "docstore/definition_records.h"

// Whether the document takes part in hives: a field named BLOB of type BLOB.
bool TableHasBLOBField(const DocumentDefinition* definition);
// The names of the documents whose candidates a hive gathers and copies, in list order:
// the source and, with related set, every other document that takes part except _LINKS.
// A document without a table (DocumentHasRowStoreTable) has no rows and is left out. 0, or
// -1 with the failure in message.
int HivedDocuments(const char* sourceName, int related, std::vector<std::string>& names, std::string& message);

// Drops HC__BLOBS, HC__COPIED and HC_<document> of every document (a missing table is
// no failure): the candidates, and the record of what was copied, are forgotten.
int ClearHiveCandidateTables(std::string& message);
// Drops HC__BT, the transfer table an older server kept for its link.
int ClearBLOBTransferTable(std::string& message);

// Clears the candidate tables and fills HC_<document> with the rows matching the
// condition list (as clients send it): the number of candidate rows, or -1. The document
// must take part in hives.
long long CreateHiveSearchOracle(const char* documentName, std::span<const uint8_t> criteria, std::string& message);
// HC_<document>: the document's columns, named, and CVN_ROWID as its key (made again
// when it exists). 0 or -1.
int CreateHCTable(const DocumentDefinition& definition);
// "INSERT INTO HC_<document>(<columns>) SELECT <columns> FROM <source> WHERE <conditions>"
// (no WHERE for an empty condition text).
std::string CreateHCSQLSearchString(const DocumentDefinition& definition, const std::string& conditions,
                                    const std::string& sourceTable);

// HC_<other>: the rows of another document whose BLOB (not 0) is among the source's
// candidates. Refuses the source itself and a document that takes no part.
int HiveFindRelatedOracle(const char* otherName, const char* sourceName, std::string& message);
// The candidate rows of the related documents (HivedDocuments, less the source), or -1.
long long GetHCRelatedCount(const char* sourceName, std::string& message);

// Expands one container BLOB into the container table QQQ__BC: 1 expanded, 2 marked as
// not expandable, 0 failure (the BLOB store's expansion).
using HiveContainerExpander = int (*)(uint32_t handle);
// HC__BLOBS: the BLOBs (not 0) that the candidates of the hived documents (the source,
// and with related set every document HiveFindRelatedOracle gathered) name in any BLOB
// field, and every BLOB inside their containers at any depth. Every container not yet in
// QQQ__BC is expanded first, so children are found for containers of any kind. On
// success message reads "Got %d BLOBs taking up %uMB".
int ExpandHCBLOBListOracle(const char* sourceName, int related, HiveContainerExpander expand, std::string& message);
// Whether HC__BLOBS exists (1, 0, or -1 on failure).
int HiveBLOBListExists();

// Logs on to the target and off again. Refuses a missing argument, a second target
// connection and the archive's own database (however it is named).
int HiveTestConnectOracle(const char* database, const char* user, const char* password, std::string& message);
// Logs on to the target (refusing as above) and makes its BLOB table and document tables
// match the archive; every failure logs off again.
int HiveConnectOracle(const char* database, const char* user, const char* password, std::string& message);

// Compares every BLOB of HC__BLOBS not yet copied with the target: one the target holds
// in another form (or holds while the archive has none) is marked as clashing, and so is
// every container of the list that holds a clashing BLOB, at any depth. Neither they nor
// the rows naming them are copied. The number of clashing BLOBs (logged each), or -1.
long long HiveFindBLOBClashesRowStore(std::string& message);
// Copies one batch of BLOBs (500, or batchSize when it lies between 1 and 499) with
// handles above *lastHandle that do not clash into the target, commits it there and
// records it in HC__BLOBS; *lastHandle becomes the batch's highest handle, or 0 when none
// was left (a BLOB found clashing on the way is marked as above).
int HiveBLOBSOracle(int batchSize, uint32_t* lastHandle, std::string& message);
// Copies the candidate rows of a document into the target in committed batches and
// records each committed batch in HC__COPIED; rows naming a BLOB that was not copied as
// the archive holds it, and rows the target holds in another form, are left out (logged
// each). The BLOBs go first: without HC__BLOBS nothing is copied. On success message
// says how many rows stay in the archive and why, or is empty.
int HiveTagTableOracle(const char* documentName, std::string& message);

// The deletion from the archive, in one transaction that the two operations share, so a
// hive stopped in the middle of it has deleted all or nothing.
//
// Deletes the rows that HC__COPIED records, in the documents it names, that still hold
// the values that were copied and whose BLOB is not 0, leaving the deletes pending
// (rolled back on failure). Refused, with the step to run, when no copy is recorded.
// Every container not yet in QQQ__BC is expanded first, so what containers hold is known.
// On success message says how many copied rows stay in the archive, or is empty.
int DeleteHivedTagsOracle(HiveContainerExpander expand, std::string& message);
// Then deletes the BLOBs of HC__BLOBS whose copies are committed and that no row left in
// the archive names in any BLOB field and no container left in the archive holds, and
// commits (without HC__BLOBS no BLOB was copied: only the rows' deletes are committed).
// Rolled back on failure.
int DeleteHivedBLOBsOracle(std::string& message);
