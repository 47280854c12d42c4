/*
 * Handles the failed-entry requests over the _FAILED_ENTRIES document and a client's audit
 * message. Each handler reads its arguments from the connection in a fixed order, usually with the
 * FEUID carried as the header value. It then checks the caller's right on _FAILED_ENTRIES, calls
 * the failed-entry or audit operation, and answers with a result, a failure text or rows. Listings
 * go through a one-criterion search on the FEUID field, built by ReplyFailedEntryRows. inputDone
 * is set once a request's body has been read in full, before the operation runs.
 */
#include "server/failedentryrequests.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "deposit/auditrecords.h"
#include "deposit/failed_entries.h"
#include "docstore/builtin_tables.h"
#include "docstore/document_list.h"
#include "docstore/rows.h"
#include "docstore/searches.h"
#include "foundation/byteorder.h"
#include "foundation/fibers.h"
#include "foundation/log.h"
#include "foundation/scramblekeys.h"
#include "foundation/strings.h"
#include "msglib/replies.h"
#include "msglib/scramble.h"
#include "msglib/state.h"
#include "msglib/transfer.h"
#include "rowstore/rows.h"
#include "users/accesslevels.h"

namespace {

// Longest source (with its NUL) and error text (with its NUL) of 3078.
constexpr uint32_t kMaxSourceBytes = 128;
// Signed, to compare with the i32 length the client sends.
constexpr int32_t kMaxErrorBytes = 256;
// Longest document name of 3090 (names hold at most 127 characters).
constexpr uint32_t kMaxAuditNameBytes = 1024;
// "All rows" of 3079 and 3080.
constexpr int32_t kAllRows = 1000000000;

constexpr const char* kNoDeleteRight = "You do not have permission to delete entries from the failed entries table";
constexpr const char* kNoChangeRight = "You do not have permission to change entries of the failed entries table";

// The header value carries the FEUID in every request that names an entry.
uint32_t FEUIDOf(const ArchiveCall& call) { return call.header.length; }

// Bytes as text: up to the first NUL, or all of them.
std::string TextOf(const std::vector<uint8_t>& bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return std::string(bytes.begin(), end);
}

// The rows of _FAILED_ENTRIES that the condition {FEUID op value} finds, at most
// maxRows of them (0: all): {2, rows x rowSize} and the rows.
int ReplyFailedEntryRows(ArchiveCall& call, int32_t op, uint32_t value, int32_t maxRows, const char* criteriaFailure) {
  ZorbConnection& connection = call.connection;
  const DocumentDefinition* definition = FindDocument(kFailedEntriesDocument);
  if (definition == nullptr) return ReplyFailureText(connection, "Unable to find document _FAILED_ENTRIES");
  if (!CallerHasRight(call, *definition))
    return ReplyFailureText(connection, "You do not have permission to read the failed entries table",
                            ZorbReplyPermissionDenied);
  // One criterion is added, then closed by EndSearchCriteria before the search is created.
  SearchCriteriaBuffer criteria(kFESearchCriteriaSize);
  uint8_t word[4];
  // The compared value is sent to the search as 4 little-endian bytes.
  PutU32LE(word, value);
  if (AddSearchCriterion(definition, criteria, kFEFieldFEUID, op, word, sizeof word) != 0)
    return ReplyFailureText(connection, criteriaFailure);
  int slot = -1;
  SearchResults* set = CreateSearch(kFailedEntriesDocument, EndSearchCriteria(criteria), &slot, 1, 0);
  if (set == nullptr) return ReplyFailureText(connection, "Unable to create search to retrieve entries");
  // A limit of 0 or less means all rows. A limit of 50 over 12 matches gives 12 rows, and a limit
  // of 0 over 12 matches gives min(1000000000, 12) = 12.
  const int32_t wanted = maxRows <= 0 ? kAllRows : maxRows;
  const int32_t count = std::min(wanted, GetSearchRowCount(set));
  // Nothing to list is an empty list, not a failure.
  std::vector<uint8_t> rows = count > 0 ? GetSearchRows(set, 0, count - 1) : std::vector<uint8_t>();
  // The rows were copied out, so the search is deleted before the reply and is never left open.
  DeleteSearch(set);
  // Rows were expected but none came back; this differs from an empty match.
  if (count > 0 && rows.empty()) return ReplyFailureText(connection, "Unable to get rows from search results");
  return ReplyData(connection, rows);
}

// Whether the caller has the row's right on _FAILED_ENTRIES, which an operator needs
// to lock an entry and to change it (an entry that is processed goes once it is
// stored). Answered with the refusal when not.
bool MayChangeEntries(ArchiveCall& call) {
  const DocumentDefinition* definition = FindDocument(kFailedEntriesDocument);
  if (definition == nullptr) {
    ReplyFailureText(call.connection, "Unable to find failed entries table");
    return false;
  }
  if (CallerHasRight(call, *definition)) return true;
  ReplyFailureText(call.connection, kNoChangeRight, ZorbReplyPermissionDenied);
  return false;
}

// Reads an i32 length and that many bytes of notes, unscrambled with the audit-notes key;
// none for a length of 0 or notes that begin with NUL. False when the request was closed
// or answered.
bool ReceiveAuditNotes(ZorbConnection& connection, const char* what, const char* lengthFailure, int32_t allocReply,
                       const char* readFailure, std::optional<std::string>& notes) {
  int32_t length = 0;
  if (ZorbRecvInt(connection, length) != 0) {
    LogErrorAndClose(connection, "%s", lengthFailure);
    return false;
  }
  if (length == 0) return true;
  // A negative length, or one above the request size limit, is answered with the caller's code
  // (-82 for notes, -83 for extended notes), not by closing.
  if (length < 0 || static_cast<uint32_t>(length) > ZorbMaxRequestSize()) {
    LogMessage(0, "IPLogAuditMessage:Unable to allocate %d bytes for %s", length, what);
    ReplyFailure(connection, allocReply);
    return false;
  }
  std::optional<std::vector<uint8_t>> bytes = ZorbRecvAllocBuffer(connection, static_cast<uint32_t>(length), false);
  if (!bytes) {
    LogErrorAndClose(connection, "%s", readFailure);
    return false;
  }
  // Unscrambled in place before the text is taken, so a NUL is found in the plain bytes.
  ZorbScramble(bytes->data(), bytes->size(), AuditNotesKey);
  std::string text = TextOf(*bytes);
  // Notes whose first plain byte is NUL leave notes unset, so the operation receives none.
  if (!text.empty()) notes = std::move(text);
  return true;
}

}  // namespace

int IPFELogMessage(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  // The header value is the source length with its NUL, at most 128.
  const uint32_t sourceLength = call.header.length;
  if (sourceLength > kMaxSourceBytes)
    return LogErrorAndClose(connection, "IPFELogMessage:Source exceeded maxmimum of 127 characters");
  std::vector<uint8_t> source(sourceLength);
  // A length of 0 reads nothing and gives an empty source.
  if (sourceLength > 0 && ZorbRecvBuffer(connection, source.data(), source.size()) != 0)
    return LogErrorAndClose(connection, "IPFELogMessage:Error getting source message from client");
  int32_t errorLength = 0;
  if (ZorbRecvInt(connection, errorLength) != 0)
    return LogErrorAndClose(connection, "IPFELogMessage:Error getting error length from client");
  // The error length runs from 0 to 256; a negative length is closed as well.
  if (errorLength < 0 || errorLength > kMaxErrorBytes)
    return LogErrorAndClose(connection, "IPFELogMessage:Error message exceeded maxmimum of 255 characters");
  std::vector<uint8_t> error(static_cast<size_t>(errorLength));
  if (errorLength > 0 && ZorbRecvBuffer(connection, error.data(), error.size()) != 0)
    return LogErrorAndClose(connection, "IPFELogMessage:Error getting error message from client");
  // The whole body has been read, so the connection can be answered, or left unanswered here.
  connection.inputDone = true;
  // An empty error text is a message all the same: the source says what sent it.
  LogFEMessage(TextOf(source).c_str(), TextOf(error).c_str());
  // The message request expects no answer.
  return ReplySilent(connection);
}

int IPFEGetEntries(ArchiveCall& call) {
  // The row limit comes in the body, because the header value holds the lowest FEUID.
  int32_t maxRows = 0;
  if (ZorbRecvInt(call.connection, maxRows) != 0)
    return LogErrorAndClose(call.connection, "Unable to get max results from client");
  // FEUID >= the header value lists the entries from that one on.
  return ReplyFailedEntryRows(call, SearchGreaterEqual, FEUIDOf(call), maxRows,
                              "Unable to create search to retrieve entries");
}

int IPFEGetMessages(ArchiveCall& call) {
  // Messages are the rows with FEUID 0. The header value is the row limit, and a value above
  // INT32_MAX turns negative here and so means all rows.
  return ReplyFailedEntryRows(call, SearchEqual, 0, static_cast<int32_t>(call.header.length),
                              "Unable to create search to retrieve failed entry messages");
}

int IPFEProcessEntry(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  int32_t mode = 0;
  int32_t document = 0;
  int32_t subDocument = 0;
  int32_t length = 0;
  if (ZorbRecvInt(connection, mode) != 0)
    return LogErrorAndClose(connection, "IPFEProcessEntry:Failed to get force unlock flag from client");
  if (ZorbRecvInt(connection, document) != 0 || ZorbRecvInt(connection, subDocument) != 0)
    return LogErrorAndClose(connection, "IPFEProcessEntry:Error getting specific tag file to delete from client");
  if (ZorbRecvInt(connection, length) != 0)
    return LogErrorAndClose(connection, "IPFEProcessEntry:Error getting tag data length from client");
  // The length is checked before the right, so a bad length is refused even for a caller without
  // the right.
  if (length < 1 || static_cast<uint32_t>(length) > ZorbMaxRequestSize()) {
    const std::string message = length < 1 ? std::string("Tag data length < 1 which is invalid")
                                           : FormatString("Unable to allocate %d bytes for tag data", length);
    LogMessage(0, "IPFEProcessEntry:%s", message.c_str());
    return ReplyFailureText(connection, message);
  }
  // The right is checked before the tags are read, so a refused caller's tags are not received.
  if (!MayChangeEntries(call)) return 0;
  std::optional<std::vector<uint8_t>> tags = ZorbRecvAllocBuffer(connection, static_cast<uint32_t>(length), false);
  if (!tags) return LogErrorAndClose(connection, "IPFEProcessEntry:Unable to get tag data from client");
  connection.inputDone = true;
  std::string message;
  // A NUL inside the tags stays, for validation to refuse the value holding it.
  const std::string text =
      TextWithoutTrailingNULs(std::string_view(reinterpret_cast<const char*>(tags->data()), tags->size()));
  // The operation gets the session's logon, which must hold the entry's lock, and it fills message
  // on failure.
  if (ProcessFailedEntry(FEUIDOf(call), connection.logonId, mode, document, subDocument, call.accessLevel, text,
                         message) < 0)
    return ReplyFailureText(connection, message);
  return ReplyResult(connection, 0);
}

int IPFEGetTagsForUID(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const DocumentDefinition* definition = FindDocument(kFailedEntriesDocument);
  if (definition != nullptr && !CallerHasRight(call, *definition))
    return ReplyFailureText(connection, "You do not have permission to read the failed entries table",
                            ZorbReplyPermissionDenied);
  std::string message;
  const std::optional<std::vector<FETagEntry>> entries = GetFETagsForFEUID(FEUIDOf(call), message);
  if (!entries) return ReplyFailureText(connection, message);
  // Each tag file becomes a 12-byte head (document, sub-document, length with NUL) and its text
  // with a NUL. For example, text "ab" gives 3 as the length and takes 15 bytes.
  std::vector<uint8_t> bytes;
  for (const FETagEntry& entry : *entries) {
    uint8_t words[12];
    PutU32LE(words, static_cast<uint32_t>(entry.document));
    PutU32LE(words + 4, static_cast<uint32_t>(entry.subDocument));
    PutU32LE(words + 8, static_cast<uint32_t>(entry.text.size() + 1));
    bytes.insert(bytes.end(), words, words + sizeof words);
    bytes.insert(bytes.end(), entry.text.begin(), entry.text.end());
    bytes.push_back(0);
  }
  // The entry count goes in the header value, ahead of the packed bytes.
  return ReplyWithBytes(connection, ZorbReplySuccess, static_cast<uint32_t>(entries->size()), bytes);
}

int IPFELockEntry(ArchiveCall& call) {
  if (!MayChangeEntries(call)) return 0;
  std::string message;
  if (LockFailedEntry(FEUIDOf(call), call.connection.logonId, message) < 0)
    return ReplyFailureText(call.connection, message);
  return ReplyResult(call.connection, 0);
}

int IPFEUnlockEntry(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  int32_t force = 0;
  if (ZorbRecvInt(connection, force) != 0)
    return LogErrorAndClose(connection, "IPFEUnlockEntry:Failed to get force unlock flag from client");
  // Only an administrator may open another session's lock.
  if (force != 0 && !IsAdministratorLevel(call.accessLevel)) force = 0;
  std::string message;
  if (UnlockFailedEntry(FEUIDOf(call), connection.logonId, force, message) < 0)
    return ReplyFailureText(connection, message);
  return ReplyResult(connection, 0);
}

int IPFEDeleteEntry(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  int32_t document = 0;
  int32_t subDocument = 0;
  if (ZorbRecvInt(connection, document) != 0 || ZorbRecvInt(connection, subDocument) != 0)
    return LogErrorAndClose(connection, "IPFEDeleteEntry:Error getting specific tag file to delete from client");
  // Both numbers are read before the document lookup, so a refusal still consumes the whole
  // request.
  const DocumentDefinition* definition = FindDocument(kFailedEntriesDocument);
  if (definition == nullptr) return ReplyFailureText(connection, "Unable to find failed entries table");
  if (!CallerHasRight(call, *definition))
    return ReplyFailureText(connection, kNoDeleteRight, ZorbReplyPermissionDenied);
  std::string message;
  if (DeleteFailedEntry(FEUIDOf(call), document, subDocument, message) < 0)
    return ReplyFailureText(connection, message);
  return ReplyResult(connection, 0);
}

int IPFEDeleteMessages(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const uint32_t byteCount = call.header.length;
  const DocumentDefinition* definition = FindDocument(kFailedEntriesDocument);
  if (definition == nullptr) return ReplyFailureText(connection, "Cannot find failed entries table");
  if (!CallerHasRight(call, *definition))
    return ReplyFailureText(connection, kNoDeleteRight, ZorbReplyPermissionDenied);
  // The byte count must hold whole rows. With rowSize 200, 600 bytes make 3 rows and 650 bytes are
  // refused, as is any count when rowSize is 0.
  const uint32_t rowSize = static_cast<uint32_t>(definition->rowSize);
  if (rowSize == 0 || byteCount % rowSize != 0) {
    const std::string message =
        FormatString("Buffer size passed (%d) does not seem to be an exact multiple or failed entry size (%d)",
                     static_cast<int32_t>(byteCount), definition->rowSize);
    LogMessage(0, "IPFEDeleteMessages:%s", message.c_str());
    return ReplyFailureText(connection, message);
  }
  // Checked after the row-size test and before any buffer is sized by the count.
  if (byteCount > ZorbMaxRequestSize()) {
    const std::string message =
        FormatString("Unable to allocate %d bytes for failed entry message buffer", static_cast<int32_t>(byteCount));
    LogMessage(0, "IPFEDeleteMessages:%s", message.c_str());
    return ReplyFailureText(connection, message);
  }
  std::optional<std::vector<uint8_t>> rows = ZorbRecvAllocBuffer(connection, byteCount, false);
  if (!rows)
    return LogErrorAndClose(connection,
                            "IPFEDeleteMessages:Unable to get failed entry message data from client to delete messages");
  connection.inputDone = true;
  const int32_t passed = static_cast<int32_t>(byteCount / rowSize);
  int32_t deleted = 0;
  for (int32_t r = 0; r < passed; ++r) {
    const uint8_t* row = rows->data() + static_cast<size_t>(r) * rowSize;
    // A row identifier of 0xFFFFFFFF counts as done without a delete; any other row counts only
    // when DeleteOracleFEMessage returns 0.
    if (GetRowId(*definition, row) == 0xFFFFFFFFu || DeleteOracleFEMessage(definition, row) == 0) ++deleted;
  }
  // Success only when every row counted. Otherwise the counts are reported, for example "Deleted 2
  // message(s) of 3 passed".
  if (deleted == passed) return ReplyResult(connection, 0);
  const std::string message = FormatString("Deleted %d message(s) of %d passed", deleted, passed);
  LogMessage(0, "IPFEDeleteMessages:%s", message.c_str());
  return ReplyFailureText(connection, message);
}

int IPFECompactionCheck(ArchiveCall& call) {
  // Answers the same failure text to every caller.
  return ReplyFailureText(call.connection, "This archive is running on a database and so will never need compacting");
}

int IPCompressFailedEntries(ArchiveCall& call) {
  // Without _FAILED_ENTRIES the answer is {4, -21}; otherwise there is no work to do.
  if (FindDocument(kFailedEntriesDocument) == nullptr) return ReplyFailure(call.connection, -21);
  // The rows live in the row store, which keeps itself compact: there is nothing to do.
  return ReplyResult(call.connection, 0);
}

int IPLogAuditMessage(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  // The name's length is refused before anything is sized by it.
  if (call.header.length > kMaxAuditNameBytes)
    return LogErrorAndClose(connection, "IPLogAuditMessage:Document name of %u bytes is too long", call.header.length);
  const std::optional<std::string> name = ZorbRecvString(connection, call.header, kMaxAuditNameBytes);
  if (!name) return LogErrorAndClose(connection, "IPLogAuditMessage:Unable to get document name from client");
  int32_t blob = 0;
  int32_t logAll = 0;
  if (ZorbRecvInt(connection, blob) != 0)
    return LogErrorAndClose(connection, "IPLogAuditMessage:Unable to get BLOB from client");
  if (ZorbRecvInt(connection, logAll) != 0)
    return LogErrorAndClose(connection, "IPLogAuditMessage:Unable to get log all flag from client");
  std::optional<std::string> notes;
  std::optional<std::string> extended;
  // Notes are read before extended notes. If the notes fail, the extended notes are not read, and
  // the request is left answered or closed by the helper.
  if (!ReceiveAuditNotes(connection, "notes", "IPLogAuditMessage:Unable to get notes length from client", -82,
                         "IPLogAuditMessage:Unable to get notes from client", notes) ||
      !ReceiveAuditNotes(connection, "extended notes",
                         "IPLogAuditMessage:Unable to get extended notes length from client", -83,
                         "IPLogAuditMessage:Unable to get extended notes from client", extended))
    return -1;
  connection.inputDone = true;
  // The notes reach the audit record's XML escaped (LogAuditMessage escapes every text).
  const int result = LogAuditMessage(static_cast<uint32_t>(blob), name->c_str(), AuditActionMessage,
                                     notes ? notes->c_str() : nullptr, extended ? extended->c_str() : nullptr, nullptr,
                                     logAll);
  // A failed send is only logged, and the handler still reports 0.
  if (ReplyResult(connection, result) != 0) LogMessage(0, "IPLogAuditMessage:Unable to send result to client");
  return 0;
}
