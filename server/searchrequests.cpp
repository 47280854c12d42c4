#include "server/searchrequests.h"

#include <strings.h>

#include <optional>
#include <string>
#include <vector>

#include "docstore/builtin_tables.h"
#include "docstore/document_list.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "docstore/search_criteria.h"
#include "docstore/searches.h"
#include "foundation/byteorder.h"
#include "foundation/log.h"
#include "msglib/replies.h"
#include "msglib/report.h"
#include "msglib/transfer.h"
#include "rowstore/rows.h"
#include "users/accesslevels.h"

namespace {

bool IsAdministrator(const ArchiveCall& call) { return IsAdministratorLevel(call.accessLevel) != 0; }

// The shared first steps of 3002, 3064, 3065 and 3066: the name, the condition list (its
// -1 appended, so a client may leave it out), the document's checks, then the search.
// False when the request was answered or closed on the way; true with the new search,
// or nullptr when none could be made.
bool MakeSearch(ArchiveCall& call, int forUpdate, SearchResults*& set) {
  set = nullptr;
  ZorbConnection& connection = call.connection;
  const std::optional<std::string> name = ReadDocumentName(call, "Cannot get table name for search from Archive Client");
  if (!name) return false;
  int32_t length = 0;
  if (ZorbRecvInt(connection, length) != 0) return false;
  if (length < 0 || static_cast<uint32_t>(length) > kMaxSearchCriteriaBytes) {
    ZorbReportError("Cannot get buffer to hold search request from Archive client");
    ReplyFailure(connection);
    return false;
  }
  std::optional<std::vector<uint8_t>> criteria = ZorbRecvAllocBuffer(connection, static_cast<uint32_t>(length), false);
  if (!criteria) {
    ZorbReportError("Cannot fill search request with data from Archive client");
    return false;
  }
  const uint8_t end[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  criteria->insert(criteria->end(), end, end + sizeof end);
  if (CheckRequestDocument(call, FindDocument(name->c_str())) != DocumentAccess::Usable) {
    ReplyDenied(connection);
    return false;
  }
  int slot = -1;
  set = CreateSearch(name->c_str(), *criteria, &slot, forUpdate, connection.logonId);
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
  if (set != nullptr && !MayUseSearch(set, call.connection.logonId, IsAdministrator(call))) {
    LogMessage(0, "%s:Search handle %lld belongs to another session", call.request.name,
               static_cast<long long>(handle));
    return nullptr;
  }
  return set;
}

int64_t HandleOf(const ArchiveCall& call) { return static_cast<int32_t>(call.header.length); }

bool Audits(const DocumentDefinition& definition, uint32_t flag) {
  return (definition.flags & flag) && strcasecmp(definition.name, kAuditDocument) != 0 &&
         GetAuditRowHooks().auditRowChange != nullptr;
}

void AuditRowChange(const char* documentName, int action, const uint8_t* oldRow, const uint8_t* newRow) {
  const DocumentDefinition* definition = FindDocument(documentName);
  const AuditRowHooks& audit = GetAuditRowHooks();
  if (definition != nullptr && audit.auditRowChange != nullptr &&
      audit.auditRowChange(*definition, action, oldRow, newRow) < 0)
    LogMessage(0, "Row of %s changed, but its audit record failed", documentName);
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
  if (MayDeleteRow(definition, static_cast<uint32_t>(position), call.accessLevel) != 0) return ReplyDenied(connection);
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
  std::optional<std::vector<uint8_t>> row =
      ZorbRecvAllocBuffer(connection, static_cast<uint32_t>(definition->rowSize), false);
  if (!row || row->size() != static_cast<size_t>(definition->rowSize)) {
    ZorbReportError("Can't get data to fill row buffer for document %s to update row", documentName.c_str());
    return -1;
  }
  const int gate = UpdateRow(definition, row->data(), call.accessLevel);
  if (gate == -2) return ReplyDenied(connection);
  if (gate != 0) return ReplyFailure(connection);
  // The row must be one that a search of this session found: a client changes only rows
  // it was shown.
  const uint32_t rowId = GetRowId(*definition, row->data());
  const SearchResults* set = FindSearchHoldingRow(definition, connection.logonId, rowId);
  if (set == nullptr || SearchDocument(set, "IPUpdateRow") == nullptr) {
    if (set == nullptr)
      LogMessage(0, "IPUpdateRow:Row %u of %s is in no search of this session", rowId, documentName.c_str());
    return ReplyResult(connection, -1);
  }
  std::vector<uint8_t> before;
  if (Audits(*definition, DocFlagAuditUpdate)) {
    before.assign(static_cast<size_t>(definition->rowSize), 0);
    if (OracleReadRow(definition, rowId, before.data()) != 1) before.clear();
  }
  const int result = UpdateOracleRow(definition, row->data());
  // The update may have made a child document and rebuilt the list: found again by name.
  if (result == 0 && !before.empty()) AuditRowChange(documentName.c_str(), kAuditActionUpdate, before.data(), row->data());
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
  if (MayDeleteRow(definition, rowId, call.accessLevel) != 0) return ReplyDenied(connection);
  if (set->updateArray == nullptr) {
    ZorbReportError("Cannot delete as this search is for an Oracle based archive, but not created for updating");
    return ReplyFailure(connection);
  }
  const std::string documentName = definition->name;
  const bool audited = Audits(*definition, DocFlagAuditDelete);
  const int result = DeleteOracleRow(set->updateArray, definition, rowId);
  if (result < 0) return ReplyFailure(connection);
  MarkSearchRowDeleted(set, index);
  if (audited) AuditRowChange(documentName.c_str(), kAuditActionDelete, row.data(), nullptr);
  return ReplyResult(connection, result);
}
