/*
 * Resolves an archive message id to its table row and serves it. ProcessArchiveRequest finds the
 * row by binary search. ServeArchiveRequest then applies the row's reloads and its administrator
 * and read-only checks, runs the handler with fiber waiting set from the row, and closes the
 * connection. ArchiveFirstRead repeats the same refusing checks so that a refused request reads
 * nothing more. The remaining helpers check document access and read the arguments that several
 * handlers share.
 */
#include "server/archiverequests.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "docstore/builtin_tables.h"
#include "docstore/definitions_file.h"
#include "docstore/search_criteria.h"
#include "foundation/fibers.h"
#include "foundation/log.h"
#include "foundation/serverstate.h"
#include "msglib/replies.h"
#include "msglib/report.h"
#include "msglib/transfer.h"
#include "users/accesslevels.h"
#include "users/userfiles.h"

namespace {

// Access level handed to the requests that need none.
constexpr int32_t kFixedAccessLevel = 1;

// Matches ignoring ASCII case, so any capitalisation of a built-in document's name counts.
bool IsNamed(const DocumentDefinition& definition, const char* name) {
  return strcasecmp(definition.name, name) == 0;
}

// A refusal of the table: {code, value} (after the count of 0 for a row whose replies
// begin with one); code 0 closes without a reply.
int Refuse(ZorbConnection& connection, const ArchiveRequest& row, uint32_t code, int32_t value) {
  // Code 0, which a readOnlyReply may carry, ends the request with no reply at all.
  if (code == 0) return ReplySilent(connection);
  // A count-first row's client expects a bare i32 before the header, so a count of 0 goes first;
  // if that send fails, -1 is returned and no reply is sent.
  if ((row.flags & ArchiveCountFirst) && ZorbSendInt(connection, 0) != 0) return -1;
  return ReplyWithBytes(connection, code, static_cast<uint32_t>(value), {});
}

}  // namespace

// lower_bound by id relies on ArchiveRequests being in ascending id order; the found row must
// still match exactly, so an id that falls between rows gives nullptr.
const ArchiveRequest* FindArchiveRequest(uint32_t messageId) {
  std::span<const ArchiveRequest> rows = ArchiveRequests();
  auto row = std::ranges::lower_bound(rows, messageId, {}, &ArchiveRequest::id);
  return row != rows.end() && row->id == messageId ? &*row : nullptr;
}

// Linear scan with a case-sensitive exact match on the row's name.
const ArchiveRequest* FindUnroutedArchiveRequest(std::string_view name) {
  for (const ArchiveRequest& row : UnroutedArchiveRequests())
    if (name == row.name) return &row;
  return nullptr;
}

// Must refuse in the same cases as ServeArchiveRequest (no handler, not an administrator,
// read-only archive), so that a request which will be refused has nothing beyond its header read
// first.
ZorbFirstRead ArchiveFirstRead(uint32_t messageId, int32_t accessLevel) {
  const ArchiveRequest* row = FindArchiveRequest(messageId);
  if (row == nullptr || row->handler == nullptr) return {};
  const int32_t level = (row->flags & ArchiveFixedLevel) ? kFixedAccessLevel : accessLevel;
  if ((row->flags & ArchiveNeedsAdministrator) && !IsAdministratorLevel(level)) return {};
  if ((row->flags & ArchiveChangesData) && IsReadOnly()) return {};
  return row->firstRead;
}

int ProcessArchiveRequest(RequestCall& call) {
  const ArchiveRequest* row = FindArchiveRequest(call.header.MessageID);
  // A missing row and a row without a handler get the same unsupported refusal.
  if (row == nullptr || row->handler == nullptr) {
    RefuseUnsupported(call.connection, call.header.MessageID);
    return 0;
  }
  return ServeArchiveRequest(call, *row);
}

int ServeArchiveRequest(RequestCall& call, const ArchiveRequest& request) {
  ZorbConnection& connection = call.connection;
  const ArchiveRequest* row = &request;
  const ArchiveHandler handler = row->handler;
  const uint32_t flags = row->flags;
  // With ArchiveFixedLevel the handler also sees level 1 through ArchiveCall, so CallerHasRight
  // checks rights against that level too.
  const int32_t level = (flags & ArchiveFixedLevel) ? kFixedAccessLevel : call.accessLevel;
  // The reloads come before the administrator test, so a changed set of access levels is already
  // in force for that test.
  if (flags & ArchiveReloadDefinitions) ReloadDocumentFormatsIfChanged();
  if (flags & ArchiveReloadAccessLevels) ReloadAccessLevelsIfChanged();
  if ((flags & ArchiveNeedsAdministrator) && !IsAdministratorLevel(level)) {
    Refuse(connection, *row, ZorbReplyPermissionDenied, row->deniedValue);
    return 0;
  }
  if ((flags & ArchiveChangesData) && IsReadOnly()) {
    LogMessage(0, "%s:Archive read only", row->name);
    Refuse(connection, *row, row->readOnlyReply.code, row->readOnlyReply.value);
    return 0;
  }
  ArchiveCall archiveCall{connection, call.header, level, *row, call};
  // Waiting aside is allowed during the handler only for ArchiveWaitsAside rows, and is switched
  // back on afterwards whatever the handler did; the handler's result is ignored.
  FiberSetMayWaitAside((flags & ArchiveWaitsAside) != 0);
  handler(archiveCall);
  FiberSetMayWaitAside(true);
  // Every handler closes its connection; one that did not must not leave the client
  // waiting.
  ZorbDisconnect(connection);
  return 0;
}

bool CallerHasRight(const ArchiveCall& call, const DocumentDefinition& definition) {
  const ArchiveRequest& row = call.request;
  // Order matters: a row needing no right passes, then the open built-in documents pass, and only
  // then is the access-level check made for the document's alDocNo.
  if (row.right == 0) return true;
  if ((row.flags & ArchiveLinksAndAnnotationsOpen) &&
      (IsNamed(definition, kLinksDocument) || IsNamed(definition, kAnnotationsDocument)))
    return true;
  if ((row.flags & ArchiveAnnotationsOpen) && IsNamed(definition, kAnnotationsDocument)) return true;
  return CheckAccessRights(call.accessLevel, definition.alDocNo, row.right) != 0;
}

DocumentAccess CheckRequestDocument(const ArchiveCall& call, const DocumentDefinition* definition) {
  // The checks run unknown, locked, right, so a locked document is reported as locked even to a
  // caller without the right.
  if (definition == nullptr) return DocumentAccess::Unknown;
  if (definition->locked != 0) return DocumentAccess::Locked;
  if (!CallerHasRight(call, *definition)) return DocumentAccess::NoRight;
  return DocumentAccess::Usable;
}

std::optional<std::string> ReadDocumentName(ArchiveCall& call, const char* readFailure) {
  // The header's value is the name's byte count: a value of 2000 is refused with a failure reply
  // before any byte is read.
  if (call.header.length > kMaxDocumentNameBytes) {
    ZorbReportError("Unable to allocate buffer for table name");
    ReplyFailure(call.connection);
    return std::nullopt;
  }
  std::optional<std::string> name = ZorbRecvString(call.connection, call.header, kMaxDocumentNameBytes);
  if (!name) ZorbReportError("%s", readFailure);
  return name;
}

bool ReadInt(ArchiveCall& call, int32_t& value) { return ZorbRecvInt(call.connection, value) == 0; }

std::optional<std::string> ReadCountedText(ArchiveCall& call, uint32_t limit) {
  int32_t length = 0;
  if (!ReadInt(call, length)) return std::nullopt;
  // The count is checked before any buffer is made; -1 or a count over the limit is reported and
  // the connection is closed without a reply.
  if (length < 0 || static_cast<uint32_t>(length) > limit) {
    ZorbReportOversize(static_cast<uint32_t>(length), limit);
    ZorbDisconnect(call.connection);
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(length), '\0');
  if (ZorbRecvBuffer(call.connection, text.data(), text.size()) != 0) return std::nullopt;
  // The text ends at the first NUL: the six bytes "ab\0cd\0" give "ab", and a count of 0 gives an
  // empty string.
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::optional<SearchArguments> ReadSearchArguments(ArchiveCall& call, int32_t (*range)[2]) {
  ZorbConnection& connection = call.connection;
  std::optional<std::string> name =
      ReadDocumentName(call, "Cannot get table name for search from Archive Client");
  if (!name) return std::nullopt;
  int32_t length = 0;
  // Wire order is name, list length, the optional first and last words, then the list; the length
  // is checked only after the range words are read.
  if (ZorbRecvInt(connection, length) != 0) return std::nullopt;
  if (range && (ZorbRecvInt(connection, (*range)[0]) != 0 || ZorbRecvInt(connection, (*range)[1]) != 0))
    return std::nullopt;
  if (length < 0 || static_cast<uint32_t>(length) > kMaxSearchCriteriaBytes) {
    ZorbReportError("Cannot get buffer to hold search request from Archive client");
    ReplyFailure(connection);
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> criteria = ZorbRecvAllocBuffer(connection, static_cast<uint32_t>(length), false);
  if (!criteria) {
    ZorbReportError("Cannot fill search request with data from Archive client");
    return std::nullopt;
  }
  // Four 0xFF bytes form the i32 -1 that ends the list, appended even when the client sent one: a
  // length of 8 yields 12 bytes.
  const uint8_t end[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  criteria->insert(criteria->end(), end, end + sizeof end);
  return SearchArguments{std::move(*name), std::move(*criteria)};
}
