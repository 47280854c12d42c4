#include "server/searchrequests.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include <optional>
#include <string>
#include <vector>

#include "deposit/auditinfofile.h"
#include "deposit/auditrecords.h"
#include "docstore/builtin_tables.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "docstore/search_criteria.h"
#include "docstore/searches.h"
#include "foundation/byteorder.h"
#include "foundation/fibers.h"
#include "foundation/log.h"
#include "msglib/replies.h"
#include "msglib/report.h"
#include "msglib/transfer.h"
#include "rowstore/rows.h"
#include "rowstore/search_sql.h"
#include "users/accesslevels.h"

namespace {

// The shared first steps of 3002, 3064, 3065 and 3066: the arguments (with range given,
// IPCreateSearchFirstRows, its first and last), the document's checks, then the search.
// False when the request was answered or closed on the way; true with the new search, or
// nullptr when none could be made.
bool MakeSearch(ArchiveCall& call, int forUpdate, SearchResults*& set, int32_t (*range)[2] = nullptr) {
  set = nullptr;
  const std::optional<SearchArguments> arguments = ReadSearchArguments(call, range);
  if (!arguments) return false;
  if (CheckRequestDocument(call, FindDocument(arguments->document.c_str())) != DocumentAccess::Usable) {
    ReplyDenied(call.connection);
    return false;
  }
  int slot = -1;
  set = CreateSearch(arguments->document.c_str(), arguments->criteria, &slot, forUpdate, call.connection.logonId);
  return true;
}

// {2, handle} then the i32 row count and any rows.
int ReplyHandleAndCount(ZorbConnection& connection, int32_t handle, int32_t count, std::span<const uint8_t> rows) {
  std::vector<uint8_t> bytes(4);
  PutU32LE(bytes.data(), static_cast<uint32_t>(count));
  bytes.insert(bytes.end(), rows.begin(), rows.end());
  return ReplyWithBytes(connection, ZorbReplySuccess, static_cast<uint32_t>(handle), bytes);
}

// The search a handle names when the caller may use it; nullptr otherwise. A handle of
// another session's search is logged and treated as naming none.
SearchResults* CallersSearch(const ArchiveCall& call, int64_t handle) {
  SearchResults* set = GetSearchFromHandle(handle);
  if (set != nullptr && !MayUseSearch(set, call.connection.logonId, IsAdministratorLevel(call.accessLevel))) {
    LogMessage(0, "%s:Search handle %lld belongs to another session", call.request.name,
               static_cast<long long>(handle));
    return nullptr;
  }
  return set;
}

int64_t HandleOf(const ArchiveCall& call) { return static_cast<int32_t>(call.header.length); }

// Records a change of a row through the audit information file written for it (made
// only for documents that audit), and removes the file whatever happens.
void RecordRowChange(const std::optional<std::string>& file, uint32_t blob, const std::string& documentName,
                     int action, bool changed) {
  if (!file) return;
  if (!changed) {
    unlink(file->c_str());
    return;
  }
  // The record takes the file and removes it.
  if (LogAuditMessage(blob, documentName.c_str(), action, nullptr, nullptr, file->c_str(), 0) < 0)
    LogMessage(0, "Row of %s changed, but its audit record failed", documentName.c_str());
}

// Whether the document's filter hides the row from the caller: answered (denied, or a
// failure) when it does or cannot be told, so the row is never changed.
bool RefusedByFilter(ArchiveCall& call, const DocumentDefinition& definition, uint32_t rowId) {
  const int hidden = RowStoreRowHiddenByFilter(definition, rowId);
  if (hidden == 0) return false;
  if (hidden > 0) {
    LogMessage(0, "%s:Row %u of %s is hidden from this user by the document's filter", call.request.name, rowId,
               definition.name);
    ReplyDenied(call.connection);
  } else {
    ReplyFailure(call.connection);
  }
  return true;
}

// Updates a row the caller's search holds (the row gate passed), with the audit of the
// change: the update's result.
int UpdateSearchedRow(const DocumentDefinition* definition, const SearchResults* set, const uint8_t* row) {
  const uint32_t rowId = GetRowId(*definition, row);
  const std::string documentName = definition->name;
  std::optional<std::string> file;
  uint32_t blob = 0;
  if ((definition->flags & DocFlagAuditUpdate) && DocumentIsAudited(*definition)) {
    std::vector<uint8_t> before(static_cast<size_t>(definition->rowSize), 0);
    if (RowStoreReadRow(definition, rowId, before.data()) == 1)
      file = CreateSearchRowAuditInfoFile(kAuditActionUpdate, set, 0, before.data(), row, &blob);
  }
  const int result = UpdateOracleRow(definition, row);
  RecordRowChange(file, blob, documentName, kAuditActionUpdate, result == 0);
  return result;
}

// Puts the row as the row store holds it into each of the session's searches that hold
// it; whether every copy held it so already. The document is found by name: an update
// may have rebuilt the list.
bool BringSearchCopiesUpToDate(const std::string& documentName, uint32_t owner, uint32_t rowId,
                               const std::vector<uint8_t>& stored) {
  const DocumentDefinition* definition = FindDocument(documentName.c_str());
  bool current = true;
  if (definition == nullptr || static_cast<size_t>(definition->rowSize) != stored.size()) return current;
  ForEachSearchHoldingRow(definition, owner, rowId, [&](SearchResults& set, int32_t row) {
    const uint8_t* copy = GetSearchRowPointer(&set, row);
    if (copy != nullptr && SameRowValues(*definition, copy, stored.data())) return;
    current = false;
    ReplaceSearchRow(&set, row, stored.data());
  });
  return current;
}

// The row as the row store holds it now: 1 read, 0 gone, -1 (logged).
int ReadStoredRow(const std::string& documentName, uint32_t rowId, std::vector<uint8_t>& stored) {
  const DocumentDefinition* definition = FindDocument(documentName.c_str());
  if (definition == nullptr) return -1;
  stored.assign(static_cast<size_t>(definition->rowSize), 0);
  return RowStoreReadRow(definition, rowId, stored.data());
}

}  // namespace

int IPCreateSearch(ArchiveCall& call) {
  SearchResults* set = nullptr;
  if (!MakeSearch(call, call.header.MessageID == 3064, set)) return 0;
  return ReplyResult(call.connection, GetSearchHandle(set));
}

int IPCreateSearchWithCount(ArchiveCall& call) {
  SearchResults* set = nullptr;
  if (!MakeSearch(call, 0, set)) return 0;
  return ReplyHandleAndCount(call.connection, GetSearchHandle(set), set ? set->rowCount : 0, {});
}

int IPCreateCompactSearch(ArchiveCall& call) {
  LogMessage(0, "IPCreateCompactSearch:Entry");
  LogMessage(0, "IPCreateCompactSearch:About to do search");
  SearchResults* set = nullptr;
  if (!MakeSearch(call, 0, set)) return 0;
  LogMessage(0, "IPCreateCompactSearch:Done search");
  if (set == nullptr) return ReplyHandleAndCount(call.connection, 0, 0, {});
  const int32_t count = set->rowCount;
  if (count > kCompactSearchRows) return ReplyHandleAndCount(call.connection, GetSearchHandle(set), count, {});
  // The rows go at once and the search is freed: its handle would soon name another
  // search, so none is given.
  const std::vector<uint8_t> rows = GetSearchRows(set, 0, count - 1);
  DeleteSearch(set);
  if (ReplyHandleAndCount(call.connection, 0, count, rows) != 0) {
    LogMessage(0, "Unable to send results from search buffer");
    return -1;
  }
  return 0;
}

int IPDeleteSearch(ArchiveCall& call) {
  return ReplyResult(call.connection, DeleteSearch(CallersSearch(call, HandleOf(call))));
}

int IPGetSearchRowCount(ArchiveCall& call) {
  const SearchResults* set = CallersSearch(call, HandleOf(call));
  if (set == nullptr) {
    ZorbReportError("Tried to use invalid search handle");
    return ReplyFailure(call.connection);
  }
  return ReplyResult(call.connection, set->rowCount);
}

int IPGetSearchRows(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const SearchResults* set = CallersSearch(call, HandleOf(call));
  if (set == nullptr) {
    ZorbReportError("Passed invalid search handle from Archive client");
    return ReplyFailure(connection);
  }
  int32_t first = 0, last = 0;
  if (ZorbRecvInt(connection, first) != 0 || ZorbRecvInt(connection, last) != 0) return -1;
  // In this order: a negative first is 0, a last past the rows the last row, and a last
  // below first makes first last. What is left outside the rows is no row at all.
  const int32_t count = set->rowCount;
  if (count == 0) {
    ZorbReportError("Unable to get results from search buffer");
    return ReplyFailure(connection);
  }
  if (first < 0) first = 0;
  if (last >= count) last = count - 1;
  if (last < first) first = last;
  if (first < 0 || first >= count) return ReplyResult(connection, 0);
  const uint64_t bytes = static_cast<uint64_t>(last - first + 1) * static_cast<uint64_t>(set->rowSize);
  if (bytes > UINT32_MAX) {
    ZorbReportError("Rows %d to %d of the search do not fit in one reply; ask for fewer", first, last);
    return ReplyFailure(connection);
  }
  // The rows go straight from the search, run by run, without a copy of the range.
  if (ZorbSendHeader(connection, ZorbReplySuccess, static_cast<uint32_t>(bytes)) != 0) return -1;
  bool sent = true;
  ForEachSearchRowRun(set, first, last, [&](std::span<const uint8_t> run) {
    sent = sent && ZorbSendBuffer(connection, run.data(), run.size()) == 0;
  });
  if (!sent) return -1;
  ZorbDisconnect(connection);
  return 0;
}

int IPDeleteRow(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const std::optional<std::string> name = ReadDocumentName(call, "IPDeleteRow:Unable to get table name from client");
  if (!name) return -1;
  int32_t position = 0;
  if (ZorbRecvInt(connection, position) != 0) return -1;
  const DocumentDefinition* definition = FindDocument(name->c_str());
  if (definition == nullptr) return ReplyFailure(connection);
  if (!MayDeleteRow(definition, static_cast<uint32_t>(position), call.accessLevel)) return ReplyDenied(connection);
  if (RefusedByFilter(call, *definition, static_cast<uint32_t>(position))) return 0;
  return ReplyResult(connection, DeleteRowAtPosition(name->c_str(), position, call.accessLevel));
}

int IPUpdateRow(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const std::optional<std::string> name = ReadDocumentName(call, "IPUpdateRow:Unable to get table name from client");
  if (!name) return -1;
  const DocumentDefinition* definition = FindDocument(name->c_str());
  if (definition == nullptr) {
    ZorbReportError("Can't find document %s to update row", name->c_str());
    return ReplyFailure(connection);
  }
  const std::string documentName = definition->name;
  const int32_t rowSize = definition->rowSize;
  // The row waits aside while it arrives; the definition is found again after it, in case
  // another request changed the document meanwhile.
  std::optional<std::vector<uint8_t>> row = ZorbRecvAllocBuffer(connection, static_cast<uint32_t>(rowSize), false);
  if (!row || row->size() != static_cast<size_t>(rowSize)) {
    ZorbReportError("Can't get data to fill row buffer for document %s to update row", documentName.c_str());
    return -1;
  }
  definition = FindDocument(documentName.c_str());
  if (definition == nullptr || definition->rowSize != rowSize) {
    ZorbReportError("Document %s changed while its row arrived", documentName.c_str());
    return ReplyFailure(connection);
  }
  const int gate = UpdateRow(definition, row->data(), call.accessLevel);
  if (gate == kRowChangeRefused) return ReplyDenied(connection);
  if (gate != 0) return ReplyFailure(connection);
  const uint32_t rowId = GetRowId(*definition, row->data());
  // A value the row store would keep other than as sent is refused, never cut.
  if (const std::optional<std::string> fault = RowImageFault(definition, row->data())) {
    LogMessage(0, "IPUpdateRow:Row %u of %s not updated: %s", rowId, documentName.c_str(), fault->c_str());
    return ReplyResult(connection, -1);
  }
  // The row must be one that a search of this session found: a client changes only rows
  // it was shown.
  const SearchResults* set = FindSearchHoldingRow(definition, connection.logonId, rowId);
  if (set == nullptr || SearchDocument(set, "IPUpdateRow") == nullptr) {
    if (set == nullptr)
      LogMessage(0, "IPUpdateRow:Row %u of %s is in no search of this session", rowId, documentName.c_str());
    return ReplyResult(connection, -1);
  }
  // The client sends the whole row as its search showed it: a row changed since (by
  // another client, or this one by another road) is not overwritten with the old values.
  // The search is brought up to date instead, so the caller sees what changed and can
  // make its change again on the row as it is.
  std::vector<uint8_t> stored;
  const int read = ReadStoredRow(documentName, rowId, stored);
  if (read == 0) {
    LogMessage(0, "IPUpdateRow:Row %u is not a row of %s (deleted since the search read it); nothing updated", rowId,
               documentName.c_str());
    return ReplyResult(connection, kNoSuchRow);
  }
  if (read < 0) return ReplyResult(connection, -1);
  if (!BringSearchCopiesUpToDate(documentName, connection.logonId, rowId, stored)) {
    LogMessage(0, "IPUpdateRow:Row %u of %s was changed since this session's search read it; not updated, and the "
               "search now holds the row as stored", rowId, documentName.c_str());
    return ReplyResult(connection, kRowChangedSinceSearch);
  }
  const int result = UpdateSearchedRow(definition, set, row->data());
  // The session's searches show the row as it was stored, so that the next change made
  // through them starts from it.
  if (result == 0 && ReadStoredRow(documentName, rowId, stored) == 1)
    BringSearchCopiesUpToDate(documentName, connection.logonId, rowId, stored);
  return ReplyResult(connection, result);
}

int IPUpdateSearchRow(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  SearchResults* set = CallersSearch(call, HandleOf(call));
  if (set == nullptr) {
    ZorbReportError("Passed invalid search handle from Archive client");
    return ReplyFailure(connection);
  }
  DocumentDefinition* definition = SearchDocument(set, "IPUpdateSearchRow");
  if (definition == nullptr) return ReplyFailure(connection);
  const std::string documentName = definition->name;
  std::optional<std::vector<uint8_t>> row = ZorbRecvAllocBuffer(connection, static_cast<uint32_t>(set->rowSize), false);
  if (!row || row->size() != static_cast<size_t>(set->rowSize)) {
    ZorbReportError("Can't get data to fill row buffer for document %s to update row", documentName.c_str());
    return -1;
  }
  if (!CallerHasRight(call, *definition)) return ReplyDenied(connection);
  if (set->updateArray == nullptr) {
    ZorbReportError("Cannot delete as this search is for an Oracle based archive, but not created for updating");
    return ReplyFailure(connection);
  }
  // Only a row the search found: a client changes only rows it was shown.
  const uint32_t rowId = GetRowId(*definition, row->data());
  if (!SearchHoldsRowId(set, rowId)) {
    LogMessage(0, "IPUpdateSearchRow:Row %u of %s is not in the search", rowId, documentName.c_str());
    return ReplyFailure(connection);
  }
  if (RefusedByFilter(call, *definition, rowId)) return 0;
  const int gate = UpdateRow(definition, row->data(), call.accessLevel);
  if (gate == kRowChangeRefused) return ReplyDenied(connection);
  if (gate != 0) return ReplyFailure(connection);
  if (const std::optional<std::string> fault = RowImageFault(definition, row->data())) {
    LogMessage(0, "IPUpdateSearchRow:Row %u of %s not updated: %s", rowId, documentName.c_str(), fault->c_str());
    return ReplyFailure(connection);
  }
  const int result = UpdateSearchedRow(definition, set, row->data());
  if (result < 0) return ReplyFailure(connection);
  return ReplyResult(connection, result);
}

int IPDeleteSearchRow(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  int32_t index = 0;
  if (ZorbRecvInt(connection, index) != 0) return -1;
  SearchResults* set = CallersSearch(call, HandleOf(call));
  if (set == nullptr) {
    ZorbReportError("Passed invalid search handle from Archive client");
    return ReplyFailure(connection);
  }
  const DocumentDefinition* definition = SearchDocument(set, "IPDeleteSearchRow");
  if (definition == nullptr) return ReplyFailure(connection);
  if (index < 0 || index >= set->rowCount) {
    ZorbReportError("row %d is outside search row range in Delete Search Row", index);
    return ReplyFailure(connection);
  }
  std::vector<uint8_t> row(static_cast<size_t>(set->rowSize));
  GetSearchRow(set, index, row.data());
  const uint32_t rowId = GetRowId(*definition, row.data());
  if (!MayDeleteRow(definition, rowId, call.accessLevel)) return ReplyDenied(connection);
  if (set->updateArray == nullptr) {
    ZorbReportError("Cannot delete as this search is for an Oracle based archive, but not created for updating");
    return ReplyFailure(connection);
  }
  // A row deleted through this search is gone: deleting it again deletes nothing and
  // records nothing.
  if (IsSearchRowDeleted(set, index)) {
    LogMessage(0, "IPDeleteSearchRow:Result row %d (row %u of %s) was deleted already", index, rowId,
               definition->name);
    return ReplyFailure(connection, kNoSuchRow);
  }
  if (RefusedByFilter(call, *definition, rowId)) return 0;
  const std::string documentName = definition->name;
  // Any of the document's audit flags asks for the record of a deletion.
  uint32_t blob = 0;
  const std::optional<std::string> file =
      CreateSearchRowAuditInfoFile(kAuditActionDelete, set, index, row.data(), nullptr, &blob);
  // Deleted as a row is by its position: a configured tag server takes the deletion or
  // the row stays, and its refusal is the result.
  const int result = DeleteDocumentRow(definition, rowId, call.accessLevel);
  RecordRowChange(file, blob, documentName, kAuditActionDelete, result == 0);
  // A deletion never waits aside: the search is still the one found above.
  if (result == 0 || result == kNoSuchRow) MarkSearchRowDeleted(set, index);
  if (result == kNoSuchRow || result == kDeleteRowTagServerUntold) return ReplyFailure(connection, result);
  if (result < 0) return ReplyFailure(connection);
  return ReplyResult(connection, result);
}

int IPCreateSearchFirstRows(ArchiveCall& call) {
  SearchResults* set = nullptr;
  int32_t range[2] = {0, 0};
  if (!MakeSearch(call, 0, set, &range)) return 0;
  int32_t first = std::max(0, std::min(range[0], range[1]));
  int32_t last = std::max(0, std::max(range[0], range[1]));
  const int32_t count = set != nullptr ? set->rowCount : 0;
  // The rows go at once and the search is freed: its handle would soon name another
  // search, so none is given (as for 3066).
  std::vector<uint8_t> bytes(4);
  if (first >= count) {
    PutU32LE(bytes.data(), 0);
  } else {
    last = std::min(last, count - 1);
    const std::vector<uint8_t> rows = GetSearchRows(set, first, last);
    bytes.resize(8);
    PutU32LE(bytes.data(), static_cast<uint32_t>(count));
    PutU32LE(bytes.data() + 4, static_cast<uint32_t>(last - first + 1));
    bytes.insert(bytes.end(), rows.begin(), rows.end());
  }
  if (set != nullptr) DeleteSearch(set);
  return ReplyWithBytes(call.connection, ZorbReplySuccess, 0, bytes);
}
