/*
 * Serves the BLOB requests 4000 to 4023 through a table sorted by message id. ProcessBLOBRequest
 * finds a row by binary search, sets whether the fiber may wait aside, runs the handler and then
 * disconnects, whatever the handler returned. Handlers read their input with RecvInt and RecvText,
 * which log and close the connection on a failed read. Several handlers read a first part, send
 * the go-ahead {2, 1} and only then read the rest, so the order of reads and acks is part of the
 * protocol. The handlers cover adding and fetching BLOBs, building and unpacking containers, the
 * mime-type list, and faxing or e-mailing BLOBs.
 */
#include "server/blobrequests.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "blobs/blobcontainers.h"
#include "blobs/blobstore.h"
#include "blobs/mimetypes.h"
#include "docstore/row_hooks.h"
#include "foundation/byteorder.h"
#include "foundation/fibers.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/serversettings.h"
#include "foundation/serverstate.h"
#include "foundation/tempfile.h"
#include "msglib/files.h"
#include "msglib/replies.h"
#include "msglib/scramble.h"
#include "msglib/state.h"
#include "msglib/transfer.h"
#include "pages/blobemail.h"
#include "pages/blobfax.h"
#include "pages/faxmailtools.h"
#include "server/requestclaims.h"

namespace {

// The mid-request acknowledgement after which the client sends the rest.
int SendAck(ZorbConnection& connection) { return ZorbSendHeader(connection, ZorbReplySuccess, 1); }

// Sends a header with no body. The signed value is carried as its unsigned bit pattern, so -1 goes
// out as 0xffffffff.
int ReplyHeader(ZorbConnection& connection, uint32_t code, int32_t value) {
  return ReplyWithBytes(connection, code, static_cast<uint32_t>(value), {});
}

// An i32 from the client; false (reported, closed) when it cannot be read.
bool RecvInt(BLOBCall& call, int32_t& value, const char* failure) {
  // ZorbRecvInt returns 0 on success, and any other result counts as failure. The failure text is
  // passed as an argument to "%s", so any percent signs in it are never read as format directives.
  if (ZorbRecvInt(call.connection, value) == 0) return true;
  LogErrorAndClose(call.connection, "%s", failure);
  return false;
}

// n bytes of text from the client, ending at the first NUL it sent; n was bounded.
std::optional<std::string> RecvText(BLOBCall& call, uint32_t n, const char* failure) {
  // The buffer starts as n NULs and strlen cuts it at the first NUL. For example, n = 5 with bytes
  // "ab\0cd" gives "ab", and five non-NUL bytes give all five. When n is 0, nothing is read and
  // the result is empty.
  std::string text(n, '\0');
  if (n > 0 && ZorbRecvBuffer(call.connection, text.data(), n) != 0) {
    LogErrorAndClose(call.connection, "%s", failure);
    return std::nullopt;
  }
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Output longer than the 200-byte buffer is truncated by snprintf, and the result is always
// NUL-terminated.
std::string Format(const char* format, int value) {
  char text[200];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A counted text of a mime request: its length (not negative, at most max, else the
// text reply tooLong with max - 1) and its bytes. nullopt when the request ended.
std::optional<std::string> RecvMimeText(BLOBCall& call, int32_t max, const char* tooLong, const char* lengthFailure,
                                        const char* textFailure, const char* logPrefix) {
  // The length is checked before any text bytes are read. When it is refused, the request ends
  // with the text reply and the client's text is never read. The reply names max - 1 because max
  // counts the NUL a client may send, and a negative length gets the same reply.
  int32_t n = 0;
  if (!RecvInt(call, n, lengthFailure)) return std::nullopt;
  if (n < 0 || n > max) {
    const std::string text = Format(tooLong, max - 1);
    if (logPrefix) LogMessage(0, "%s%s", logPrefix, text.c_str());
    ReplyFailureText(call.connection, text);
    return std::nullopt;
  }
  return RecvText(call, static_cast<uint32_t>(n), textFailure);
}

// With AUDITVIEWS on, a fetched BLOB leaves a "View Image" audit record, unless it is a
// container, an audit record's own details or one of the list types.
void AuditBLOBView(BLOBHandle handle) {
  // The setting is tested first, so no type lookup is made when views are not audited. A handle
  // whose type cannot be found is skipped as well.
  if (!GetServerSettings().auditViews) return;
  const uint32_t type = GetBLOBType(handle);
  if (type == kBLOBTypeUnknownResult || IsContainerType(type)) return;
  switch (type) {
    case BLOBTypeAuditInformation:
    case BLOBTypeDL:
    case BLOBTypeFL:
    case BLOBTypeJL: return;
    default: break;
  }
  HookLogAuditMessage(handle, nullptr, kAuditActionViewImage, nullptr, nullptr, 0);
}

// Retrieves a BLOB and answers with its bytes (the file reply); a failure answers
// {4, -1}, or {4, 0} when no temporary file could be had.
int SendRetrievedBLOB(BLOBCall& call, BLOBHandle handle) {
  // temporary starts true, and RetrieveBLOBForSending may change it along with the path; both go
  // to ZorbSendFile. The view is audited after a successful retrieval but before the file is sent,
  // so the audit record exists even when the send then fails.
  std::string path;
  bool temporary = true;
  const int status = RetrieveBLOBForSending(handle, BLOBCacheDirectory(), &path, &temporary);
  if (status == kNoTempFile) {
    LogMessage(0, "Unable to get temporary file name");
    return ReplyFailure(call.connection, 0);
  }
  if (status != 0) {
    LogMessage(0, "Unable to get BLOB");
    return ReplyFailure(call.connection, -1);
  }
  AuditBLOBView(handle);
  return ZorbSendFile(call.connection, path, temporary, true);
}

// {2, 1} and then {2, handle}: 4000's answer, 0 when the add failed.
int ReplyAdded(BLOBCall& call, BLOBHandle handle) {
  // If the go-ahead cannot be sent, -1 is returned and the handle header is never sent. IPAddBLOB
  // already sends a go-ahead after the client key, so on its success path and its refusal paths
  // the client receives a second {2, 1} just before the handle.
  if (SendAck(call.connection) != 0) return -1;
  return ReplyHeader(call.connection, ZorbReplySuccess, static_cast<int32_t>(handle));
}

// Returns 1 only for versions 1 and 2, and 0 for any other value, including 0 and negatives.
int MimeVersionOk(int32_t version) { return version == 1 || version == 2; }

// {id, name, handler, what the handler reads first, whether it waits aside}; 4000, 4004,
// 4005, 4009, 4010 and 4013 read the rest after their go-ahead {2, 1}, and the mime
// requests their second text as it comes.
//
// A handler waits aside when it reads its input before it touches any shared table, and
// what it does after holds only its own files: a BLOB is retrieved into a file of its
// own (uncompressed by an outside program when it was stored compressed), pages are
// converted and faxes and e-mails made in a work directory of the request's own. 4023
// works through a list of containers that another expansion beside it would take too:
// it claims the expansion (server/requestclaims.h) before it lists them.
constexpr bool kAside = true;
// Ids with no row, such as 4002, 4003, 4012, 4014 and 4015, are answered as unsupported. A row
// without kAside runs with waiting aside turned off. 4007 and 4021 read nothing first: 4007 takes
// its handle from the header's length and 4021 its version.
constexpr BLOBRequest kBLOBRequests[] = {
    {4000, "IPAddBLOB", IPAddBLOB, ZorbReadsText(4), kAside},
    {4001, "IPGetBLOB", IPGetBLOB, ZorbReadsBytes(4), kAside},
    {4004, "IPFaxBLOBByCommand", IPFaxBLOBByCommand, ZorbReadsBytes(4), kAside},
    {4005, "EmailBLOB", EmailBLOB, ZorbReadsBytes(4), kAside},
    {4006, "IPCreateBLOBContainer", IPCreateBLOBContainer, ZorbReadsRecords(4, 4), kAside},
    {4007, "IPUnpackBLOBContainer", IPUnpackBLOBContainer, {}, kAside},
    {4008, "IPGetBLOBType", IPGetBLOBType, ZorbReadsBytes(4)},
    {4009, "GetContainerEntryHandle", GetContainerEntryHandle, ZorbReadsBytes(4), kAside},
    {4010, "IPGetContainerEntryBLOB", IPGetContainerEntryBLOB, ZorbReadsBytes(4), kAside},
    {4011, "IPGetContainerEntryCount", IPGetContainerEntryCount, ZorbReadsBytes(4)},
    {4013, "IPFaxBLOB", IPFaxBLOB, ZorbReadsBytes(4), kAside},
    // The count of handles: the handles and texts follow as they come.
    {4016, "IPEmailMultipleBLOB", IPEmailMultipleBLOB, ZorbReadsBytes(4), kAside},
    {4017, "IPFaxMultipleBLOB", IPFaxMultipleBLOB, ZorbReadsBytes(4), kAside},
    {4018, "IPAddBLOBMimeType", IPAddBLOBMimeType, ZorbReadsBytes(4, 0), kAside},
    {4019, "IPHideBLOBMimeType", IPHideBLOBMimeType, ZorbReadsBytes(4)},
    {4020, "IPGetBLOBTypeForMime", IPGetBLOBTypeForMime, ZorbReadsText()},
    {4021, "IPGetBLOBMimeArray", IPGetBLOBMimeArray},
    {4022, "IPUpdateBLOBMimeType", IPUpdateBLOBMimeType, ZorbReadsBytes(8, 4), kAside},
    {4023, "IPExpandBLOBContainers", IPExpandBLOBContainers, ZorbReadsBytes(8), kAside},
};
// A row added out of order fails the build instead of silently making FindBLOBRequest miss ids.
static_assert(std::ranges::is_sorted(kBLOBRequests, {}, &BLOBRequest::id));

}  // namespace

std::span<const BLOBRequest> BLOBRequests() { return kBLOBRequests; }

// lower_bound gives the first row whose id is not below messageId, and that row counts only when
// its id is equal. For example, 4002 lands on the 4004 row and yields nullptr.
const BLOBRequest* FindBLOBRequest(uint32_t messageId) {
  auto row = std::ranges::lower_bound(kBLOBRequests, messageId, {}, &BLOBRequest::id);
  return row != std::end(kBLOBRequests) && row->id == messageId ? &*row : nullptr;
}

// The second argument is ignored. An unknown id gets a default ZorbFirstRead, so nothing is
// awaited for it.
ZorbFirstRead BLOBFirstRead(uint32_t messageId, int32_t) {
  const BLOBRequest* row = FindBLOBRequest(messageId);
  return row ? row->firstRead : ZorbFirstRead{};
}

// Returns 0 in every case, and the handler's own result is dropped. The disconnect runs after
// every handler, including those that have already closed or disconnected.
int ProcessBLOBRequest(RequestCall& call) {
  const BLOBRequest* row = FindBLOBRequest(call.header.MessageID);
  if (!row) {
    RefuseUnsupported(call.connection, call.header.MessageID);
    return 0;
  }
  // The handler sees only the connection, the header and the caller's access level.
  BLOBCall blobCall{call.connection, call.header, call.accessLevel};
  FiberSetMayWaitAside(row->waitsAside);
  row->handler(blobCall);
  ZorbDisconnect(call.connection);
  return 0;
}

// The header's length is the name's length. The order of reads is name, client key, go-ahead,
// scramble key, type, size and then the size bytes. The read-only, container and zero-size checks
// come only after the size, so the client has sent all its numbers before any refusal. An oversize
// request is dropped without a reply.
int IPAddBLOB(BLOBCall& call) {
  ZorbConnection& connection = call.connection;
  const uint32_t nameLength = call.header.length;
  if (nameLength > kBLOBNameMax)
    return LogErrorAndClose(connection, "Cannot get blob filename from connection as filename exceeds 256 chars");
  // The name is only shown in log lines; it ends at the first NUL or after its bytes.
  std::optional<std::string> name = RecvText(call, nameLength, "Cannot get blob filename from connection");
  if (!name) return -1;
  int32_t clientKey = 0, scrambleKey = 0, type = 0, size = 0;
  if (!RecvInt(call, clientKey, "Cannot get client key from connection")) return -1;
  if (SendAck(connection) != 0) return -1;
  if (!RecvInt(call, scrambleKey, "Cannot get encryption key from connection")) return -1;
  if (!RecvInt(call, type, "Cannot get BLOB type from connection")) return -1;
  if (ZorbRecvInt(connection, size) != 0)
    return LogErrorAndClose(connection, "Cannot get file size of %s from connection", name->c_str());
  // A negative size would wrap to a huge unsigned value in the checks below, so it is refused
  // first.
  if (size < 0)
    return LogErrorAndClose(connection, "IPAddBLOB:Refused the size %d of %s", size, name->c_str());
  if (static_cast<uint32_t>(size) > ZorbMaxRequestSize()) {
    ZorbReportOversize(static_cast<uint32_t>(size), ZorbMaxRequestSize());
    ZorbDisconnect(connection);
    return -1;
  }
  // This check comes before the read-only check, so a container type is answered with handle 0
  // even when the archive is read-only.
  if (IsContainerType(static_cast<uint32_t>(type))) {
    // Containers are made from their entries by 4006, which checks them.
    LogMessage(0, "IPAddBLOB:Refused the container type %08x for %s", static_cast<uint32_t>(type), name->c_str());
    return ReplyAdded(call, 0);
  }
  if (IsReadOnly()) {
    LogMessage(0, "IPAddBLOB:Archive read only");
    return ZorbSendReply(connection, ZorbReplyFailure);
  }
  if (size == 0) {
    LogMessage(0, "Not allowed to store 0 byte BLOBs, file is %s", name->c_str());
    return ReplyAdded(call, 0);
  }
  IncomingBLOB incoming;
  // The incoming BLOB is sized before any data bytes are read, and a failure is answered with a
  // bare failure reply.
  if (!incoming.Create(static_cast<uint32_t>(size))) return ZorbSendReply(connection, ZorbReplyFailure);
  // The scramble key is passed as its unsigned bit pattern. Each received piece goes to
  // incoming.Written as it arrives. When the transfer fails, the handler returns -1 without a
  // reply.
  if (ZorbRecvToFile(connection, incoming.Fd(), static_cast<uint32_t>(size), static_cast<uint32_t>(scrambleKey),
                     ZorbShortfall::Close, [&](const uint8_t* piece, size_t n) { incoming.Written(piece, n); }) != 0)
    return -1;
  // The handle returned here is sent back as it is, including 0 when the add fails.
  const BLOBHandle handle = AddIncomingBLOB(incoming, 0, 1, static_cast<uint32_t>(type));
  return ReplyAdded(call, handle);
}

// The handle goes out as its unsigned bit pattern, so a negative i32 names a large handle.
int IPGetBLOB(BLOBCall& call) {
  int32_t handle = 0;
  if (!RecvInt(call, handle, "Cannot get BLOB handle from connection")) return -1;
  return SendRetrievedBLOB(call, static_cast<BLOBHandle>(handle));
}

// The header's length is the number of entries and the body holds one 32-bit handle per entry. The
// type is read before the count is checked, and both happen before the read-only check. The count
// limit is enforced before anything is allocated or read, so a count of 3 reads exactly 12 bytes.
int IPCreateBLOBContainer(BLOBCall& call) {
  ZorbConnection& connection = call.connection;
  const uint32_t count = call.header.length;
  LogMessage(0, "IPCreateBLOBContainer:NumBlobs is %d", static_cast<int32_t>(count));
  int32_t type = 0;
  if (!RecvInt(call, type, "Unable to get BLOB container type from client")) return -1;
  if (count > kContainerEntriesMax)
    return LogErrorAndClose(connection, "IPCreateBLOBContainer:Refused %u entries, the limit is %u", count,
                            kContainerEntriesMax);
  if (IsReadOnly()) {
    LogMessage(0, "IPCreateBLOBContainer:Archive read only");
    return ZorbSendReply(connection, ZorbReplyFailure);
  }
  const std::optional<std::vector<uint8_t>> bytes = ZorbRecvAllocBuffer(connection, 4 * count, false);
  if (!bytes) {
    LogMessage(0, "Cannot write value to BLOB container");
    return -1;
  }
  std::vector<uint32_t> handles(count);
  // The handles are read as little-endian, whatever the host's byte order.
  for (uint32_t i = 0; i < count; ++i) handles[i] = GetU32LE(bytes->data() + 4 * i);
  const BLOBHandle handle = CreateBLOBContainerFromBuffer(count, static_cast<uint32_t>(type), handles.data(), "");
  LogMessage(0, "IPCreateBLOBContainer:BLOBHandle is %d", static_cast<int32_t>(handle));
  return ReplyHeader(connection, ZorbReplySuccess, static_cast<int32_t>(handle));
}

// The header's length is the container handle, and IsBLOBContainer must return exactly 1. The
// container is extracted to its cache file, and each entry to its own cache file. The reply is the
// entry count minus one, followed by the first entry's file. With 3 entries the client gets 2 and
// then entry one. If any entry fails, the connection closes before the count is sent.
int IPUnpackBLOBContainer(BLOBCall& call) {
  ZorbConnection& connection = call.connection;
  const BLOBHandle handle = call.header.length;
  if (IsBLOBContainer(handle) != 1)
    return LogErrorAndClose(connection, "%u does not seem to be a BLOB container", handle);
  const std::string cache = BLOBCacheFile(handle);
  if (RetrieveBLOBEntry(handle, cache.c_str(), nullptr) != 0)
    return LogErrorAndClose(connection, "Unable to extract BLOB container for unpacking");
  const std::optional<std::vector<uint32_t>> entries = ReadBLOBContainerFile(cache, "IPUnpackBLOBContainer");
  if (!entries) return LogErrorAndClose(connection, "Unable to get number of BLOBs in container");
  std::string first;
  for (uint32_t entry : *entries) {
    const std::string entryCache = BLOBCacheFile(entry);
    if (RetrieveBLOBEntry(entry, entryCache.c_str(), nullptr) != 0)
      return LogErrorAndClose(connection, "Unable to extract BLOB from container");
    if (first.empty()) first = entryCache;
  }
  // With no entries the count sent is -1, which tells the client that no file follows the empty
  // result.
  if (ZorbSendInt(connection, static_cast<int32_t>(entries->size()) - 1) != 0) return -1;
  // A container without entries answers an empty result.
  if (first.empty()) return ReplyResult(connection, 0);
  // The third argument is false here, where SendRetrievedBLOB passes its temporary flag. The first
  // entry is sent from its cache file.
  return ZorbSendFile(connection, first, false, true);
}

// There is no check that the handle exists: whatever GetBLOBType returns, including the
// unknown-type result, goes back as the header's value.
int IPGetBLOBType(BLOBCall& call) {
  LogMessage(0, "IPGetBLOBType:About to get BLOBHandle from client");
  int32_t handle = 0;
  if (!RecvInt(call, handle, "Unable to get BLOB Handle from client in GetBLOBType")) return -1;
  LogMessage(0, "IPGetBLOBType:About to get BLOB Type for BLOB %08x", static_cast<uint32_t>(handle));
  return ReplyHeader(call.connection, ZorbReplySuccess, static_cast<int32_t>(GetBLOBType(static_cast<BLOBHandle>(handle))));
}

namespace {

// 4009 and 4010: the container handle, the ack, the entry number.
bool RecvContainerAndEntry(BLOBCall& call, int32_t& container, int32_t& number) {
  // The go-ahead sits between the two numbers because the client sends the entry number only after
  // receiving {2, 1}.
  if (!RecvInt(call, container, "Unable to get BLOB Handle from client in GetBLOBType")) return false;
  if (SendAck(call.connection) != 0) return false;
  return RecvInt(call, number, "Cannot get BLOB handle for GetContainerEntryHandle from connection");
}

}  // namespace

// Only a result of 0 from IsBLOBContainer is refused, with {4, -1}; 4007, by contrast, needs
// exactly 1. The entry handle found is returned as it is, so an entry that cannot be found answers
// 0.
int GetContainerEntryHandle(BLOBCall& call) {
  int32_t container = 0, number = 0;
  if (!RecvContainerAndEntry(call, container, number)) return -1;
  if (IsBLOBContainer(static_cast<BLOBHandle>(container)) == 0) return ReplyFailure(call.connection, -1);
  return ReplyResult(call.connection,
                     static_cast<int32_t>(GetContainerEntry(static_cast<BLOBHandle>(container), number)));
}

int IPGetContainerEntryBLOB(BLOBCall& call) {
  int32_t container = 0, number = 0;
  if (!RecvContainerAndEntry(call, container, number)) return -1;
  if (IsBLOBContainer(static_cast<BLOBHandle>(container)) == 0) return ReplyFailure(call.connection, -1);
  const BLOBHandle entry = GetContainerEntry(static_cast<BLOBHandle>(container), number);
  // This differs from 4009: a missing entry closes the connection after logging, instead of
  // answering 0.
  if (entry == 0)
    return LogErrorAndClose(call.connection, "Cannot get handle for entry %d in container %d", number, container);
  return SendRetrievedBLOB(call, entry);
}

int IPGetContainerEntryCount(BLOBCall& call) {
  int32_t container = 0;
  if (!RecvInt(call, container, "Unable to get BLOB Handle from client in GetBLOBType")) return -1;
  // A handle that is not a container answers -2, unlike the -1 that 4009 and 4010 use.
  if (IsBLOBContainer(static_cast<BLOBHandle>(container)) == 0) return ReplyFailure(call.connection, -2);
  return ReplyResult(call.connection, GetContainerEntryCount(static_cast<BLOBHandle>(container)));
}

// The header's length is the version. Both texts are read before the version is checked, so a
// wrong version is refused only after all of the client's input has been consumed. An id of 0 from
// AddAndSaveBLOBMimeType means failure, and its error text is sent back.
int IPAddBLOBMimeType(BLOBCall& call) {
  const int32_t version = static_cast<int32_t>(call.header.length);
  std::optional<std::string> mime =
      RecvMimeText(call, kMimeTypeTextMax, "Mime type you gave is longer than the maximum of %d characters",
                   "IPAddBLOBMimeType:Error getting name length from client",
                   "IPAddBLOBMimeType:Error getting mime type from client", "IPAddBLOBMimeType:");
  if (!mime) return -1;
  std::optional<std::string> extension =
      RecvMimeText(call, kMimeExtensionTextMax, "Extension you gave is longer than the maximum of %d characters",
                   "IPAddBLOBMimeType:Error getting extension length from client",
                   "IPAddBLOBMimeType:Error getting extension from client", "IPAddBLOBMimeType:");
  if (!extension) return -1;
  if (!MimeVersionOk(version)) {
    const std::string text = Format(
        "Unable to add BLOB mime type as you want to use version %d, this server only supports version 1 and 2", version);
    LogMessage(0, "IPAddBLOBMimeType:%s", text.c_str());
    return ReplyFailureText(call.connection, text);
  }
  std::string error;
  const uint32_t id = AddAndSaveBLOBMimeType(mime->c_str(), extension->c_str(), &error);
  if (id == 0) return ReplyFailureText(call.connection, error);
  return ReplyResult(call.connection, static_cast<int32_t>(id));
}

int IPHideBLOBMimeType(BLOBCall& call) {
  int32_t flag = 0;
  if (!RecvInt(call, flag, "IPHideBLOBMimeType:Unable to get hide flag for BLOB")) return -1;
  std::string error;
  // The header's length carries the mime type id, and the body carries the hide flag. Any non-zero
  // result sends back the error text.
  if (HideBLOBMimeType(call.header.length, static_cast<uint32_t>(flag), &error) != 0)
    return ReplyFailureText(call.connection, error);
  return ReplyResult(call.connection, 0);
}

int IPGetBLOBTypeForMime(BLOBCall& call) {
  const uint32_t length = call.header.length;
  // A length equal to kMimeTypeTextMax passes, since it counts the NUL, and the text reply names
  // the limit as max - 1.
  if (length > static_cast<uint32_t>(kMimeTypeTextMax)) {
    const std::string text = Format("Mime type you have given is longer than the maximum of %d chars", kMimeTypeTextMax - 1);
    return ReplyFailureText(call.connection, text);
  }
  std::optional<std::string> text = RecvText(call, length, "Error getting mime type from client");
  if (!text) return -1;
  return ReplyResult(call.connection, static_cast<int32_t>(FindBLOBMimeType(text->c_str())));
}

// The header's length is the version. A version-1 list can fail and then answers {4, 0}, while
// version 2 is wrapped so that both paths share one type. Each record is encoded at a fixed size
// for its version. For example, 3 version-2 records give a header value of 3 and 3 *
// kMimeRecordSize body bytes.
int IPGetBLOBMimeArray(BLOBCall& call) {
  const int32_t version = static_cast<int32_t>(call.header.length);
  if (!MimeVersionOk(version)) {
    const std::string text =
        Format("Mime array version %d requested but this server only supports versions 1 and 2", version);
    LogMessage(0, "IPGetBLOBMimeArray:%s", text.c_str());
    return ReplyFailureText(call.connection, text);
  }
  std::optional<std::vector<BLOBMimeRecord>> records =
      version == 1 ? GetVersion1BLOBMimeArray() : std::optional(GetBLOBMimeArray());
  if (!records) return ReplyFailure(call.connection, 0);
  const size_t size = version == 1 ? kMimeRecordV1Size : kMimeRecordSize;
  std::vector<uint8_t> bytes(size * records->size());
  for (size_t r = 0; r < records->size(); ++r) {
    if (version == 1)
      EncodeMimeRecordV1((*records)[r], bytes.data() + size * r);
    else
      EncodeMimeRecord((*records)[r], bytes.data() + size * r);
  }
  return ReplyWithBytes(call.connection, ZorbReplySuccess, static_cast<uint32_t>(records->size()), bytes);
}

int IPUpdateBLOBMimeType(BLOBCall& call) {
  const int32_t version = static_cast<int32_t>(call.header.length);
  // Unlike 4018, the version is checked before anything is read. The version chooses nothing
  // further: the same record goes to UpdateBLOBMimeType for version 1 or 2.
  if (!MimeVersionOk(version)) {
    const std::string text = Format(
        "Unable to update BLOB mime type as you want to use version %d, this server only supports versions 1 and 2",
        version);
    return ReplyFailureText(call.connection, text);
  }
  int32_t id = 0;
  if (!RecvInt(call, id, "IPUpdateBLOBMimeType:Error getting BLOB type from client")) return -1;
  // With a null log prefix, a too-long text here is answered but not logged.
  std::optional<std::string> mime =
      RecvMimeText(call, kMimeTypeTextMax, "Mime type you gave is longer than the maximum of %d characters",
                   "IPUpdateBLOBMimeType:Error getting name length from client",
                   "IPUpdateBLOBMimeType:Error getting mime type from client", nullptr);
  if (!mime) return -1;
  std::optional<std::string> extension =
      RecvMimeText(call, kMimeExtensionTextMax, "Extension you gave is longer than the maximum of %d characters",
                   "IPUpdateBLOBMimeType:Error getting extension length from client",
                   "IPUpdateBLOBMimeType:Error getting extension from client", nullptr);
  if (!extension) return -1;
  BLOBMimeRecord record;
  record.id = static_cast<uint32_t>(id);
  record.mimeType = *mime;
  record.extension = *extension;
  std::string error;
  if (UpdateBLOBMimeType(record, &error) != 0) return ReplyFailureText(call.connection, error);
  return ReplyResult(call.connection, 0);
}

// A maximum of 0 or less answers -1 before the claim is taken. The claim lives in an inner block,
// so it is released before any reply is written. A negative result is shifted down by one, so -1
// is answered as failure -2. Success sends the count in the header and then the last handle
// reached.
int IPExpandBLOBContainers(BLOBCall& call) {
  int32_t maximum = 0, start = 0;
  if (!RecvInt(call, maximum, "Unable to get max entries from client in IPExpandBLOBContainers")) return -1;
  if (!RecvInt(call, start, "Unable to get start BLOB from client in IPExpandBLOBContainers")) return -1;
  if (maximum <= 0) return ReplyResult(call.connection, -1);
  BLOBHandle last = 0;
  int expanded = 0;
  {
    // Another expansion beside this one would take the same containers: it waits aside
    // until this one is done.
    const HeldClaim expansion = TakeRequestClaim(RequestClaim::ContainerExpansion, call.connection);
    // When no claim can be had, the handler returns -1 without sending a reply.
    if (!expansion) return -1;
    expanded = ExpandBLOBContainersOracle(maximum, static_cast<BLOBHandle>(start), &last);
  }
  if (expanded < 0) return ReplyFailure(call.connection, expanded - 1);
  if (ZorbSendHeader(call.connection, ZorbReplySuccess, static_cast<uint32_t>(expanded)) != 0 ||
      ZorbSendInt(call.connection, static_cast<int32_t>(last)) != 0)
    return -1;
  ZorbDisconnect(call.connection);
  return 0;
}

namespace {

// How a fax or e-mail request answers a text longer than its limit: the connection
// closed (4004 answers nothing more), or a text reply saying so (4005, 4013, 4016,
// 4017).
enum class TooLong { Close, TextReply };

// A counted text of a fax or e-mail request: its length (0 to max) and its bytes, ending
// at the first NUL. nullopt when the request ended (a read failure, logged with failure,
// or a length out of bounds, answered as tooLong says).
std::optional<std::string> RecvFaxMailText(BLOBCall& call, uint32_t max, const char* what, const char* failure,
                                           TooLong tooLong) {
  int32_t n = 0;
  if (!RecvInt(call, n, failure)) return std::nullopt;
  std::optional<std::string> received;
  // max counts the NUL a client may send: max - 1 characters at most.
  const bool fits = n >= 0 && static_cast<uint32_t>(n) <= max;
  // received is filled only when the length fits. When it does not, the || in the next test
  // short-circuits before received is dereferenced.
  if (fits && !(received = RecvText(call, static_cast<uint32_t>(n), failure))) return std::nullopt;
  if (!fits || received->size() > max - 1) {
    char text[200];
    std::snprintf(text, sizeof text, "The %s you gave is longer than the maximum of %u characters", what, max - 1);
    // A negative length replaces the limit text with one that names the length it got.
    if (n < 0) std::snprintf(text, sizeof text, "The %s you gave has the length %d", what, n);
    LogMessage(0, "%s", text);
    if (tooLong == TooLong::Close)
      ZorbDisconnect(call.connection);
    else
      ReplyFailureText(call.connection, text);
    return std::nullopt;
  }
  return received;
}

// Texts of a fax or e-mail request, in order: false when the request ended.
struct FaxMailField {
  // Where the received text is moved on success.
  std::string* into;
  // The length bound, including the NUL.
  uint32_t max;
  // The word used in the too-long reply.
  const char* what;
  // The log text for a failed read.
  const char* failure;
};
// Stops at the first text that fails. Fields before it are already filled and those after it are
// left untouched.
bool RecvFaxMailTexts(BLOBCall& call, const std::vector<FaxMailField>& fields, TooLong tooLong) {
  for (const FaxMailField& field : fields) {
    std::optional<std::string> text = RecvFaxMailText(call, field.max, field.what, field.failure, tooLong);
    if (!text) return false;
    *field.into = std::move(*text);
  }
  return true;
}

// The texts of 4005 and 4016.
std::vector<FaxMailField> EmailFields(std::string& address, std::string& subject, std::string& message) {
  // The client sends the texts in this order: address, subject, message.
  return {{&address, kFaxMailAddressMax, "e-mail address", "Cannot get email contact address from client"},
          {&subject, kFaxMailTextMax, "subject", "Cannot get subject from client"},
          {&message, kFaxMailMessageMax, "message", "Cannot get email message from client"}};
}

// The handles of 4016 and 4017: a count of 1 to 1000 (else the text reply saying so) and
// that many words.
std::optional<std::vector<BLOBHandle>> RecvHandleList(BLOBCall& call) {
  int32_t count = 0;
  if (!RecvInt(call, count, "Cannot get BLOB count from connection")) return std::nullopt;
  // The count is checked before any handle is read, so a refused count leaves the client's handles
  // unread.
  if (count < 1 || count > kFaxMailHandlesMax) {
    ReplyFailureText(call.connection, Format("You must supply 1-1000 BLOB id values, you passed %d", count));
    return std::nullopt;
  }
  std::vector<BLOBHandle> handles(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    int32_t handle = 0;
    // The formatted text lives until the end of this full expression, so its c_str stays valid
    // throughout RecvInt. Handles are numbered from 1 in the log.
    if (!RecvInt(call, handle, Format("Error retrieving BLOB id %d from client", i + 1).c_str())) return std::nullopt;
    handles[static_cast<size_t>(i)] = static_cast<BLOBHandle>(handle);
  }
  return handles;
}

}  // namespace

// Reads the handle, sends the go-ahead, then reads three texts, and a too-long text closes the
// connection. The BLOB is extracted into the job directory under its handle as eight hex digits,
// so handle 255 becomes "000000ff". The client is disconnected before the fax is run, and
// ProcessBLOBRequest disconnects again afterwards.
int IPFaxBLOBByCommand(BLOBCall& call) {
  int32_t handle = 0;
  if (!RecvInt(call, handle, "Cannot get BLOB handle from connection")) return -1;
  if (SendAck(call.connection) != 0) return -1;
  FaxTexts texts;
  if (!RecvFaxMailTexts(call,
                        {{&texts.name, kFaxMailTextMax, "contact name", "Cannot get fax contact name from client"},
                         {&texts.address, kFaxMailAddressMax, "contact address", "Cannot get fax contact address from client"},
                         {&texts.subject, kFaxMailTextMax, "subject", "Cannot get subject from client"}},
                        TooLong::Close))
    return -1;
  std::optional<ScopedTempDirectory> job = MakeFaxMailJobDirectory();
  char name[16];
  std::snprintf(name, sizeof name, "%08x", static_cast<uint32_t>(handle));
  // Without a job directory, the path stays empty and is refused by the test below. The job
  // directory lasts until the handler returns, so the file remains while FaxBLOBByCommand runs.
  const std::string document = job ? job->File(name) : "";
  if (document.empty() || RetrieveBLOBEntry(static_cast<BLOBHandle>(handle), document.c_str(), nullptr) != 0)
    return LogErrorAndClose(call.connection, "Unable to extract BLOB for fax/email");
  // The client gets no further reply: the fax goes on after it has gone.
  ZorbDisconnect(call.connection);
  FaxBLOBByCommand(document, texts);
  return 0;
}

int IPFaxBLOB(BLOBCall& call) {
  int32_t handle = 0;
  if (!RecvInt(call, handle, "Cannot get BLOB handle from connection")) return -1;
  if (SendAck(call.connection) != 0) return -1;
  FaxTexts texts;
  if (!RecvFaxMailTexts(call,
                        {{&texts.name, kFaxMailTextMax, "contact name", "Cannot get fax contact name from client"},
                         {&texts.address, kFaxMailAddressMax, "contact address", "Cannot get fax contact address from client"},
                         {&texts.company, kFaxMailTextMax, "company", "Cannot get fax company from client"},
                         {&texts.subject, kFaxMailTextMax, "subject", "Cannot get subject from client"},
                         {&texts.message, kFaxMailMessageMax, "message", "Cannot get fax message from client"}},
                        TooLong::TextReply))
    return -1;
  int32_t flags = 0;
  if (!RecvInt(call, flags, "Cannot get fax flags from client")) return -1;
  // With bit 0x4000 a user name follows and bit 0 alone asks for landscape pages.
  constexpr int32_t kUserNameFollows = 0x4000;
  // Without bit 0x4000, any non-zero flags mean landscape, so flags 2 means landscape. With bit
  // 0x4000 set, a user name is read and only bit 0 counts: 0x4000 is portrait and 0x4001 is
  // landscape.
  bool landscape = flags != 0;
  if (flags & kUserNameFollows) {
    std::optional<std::string> user = RecvFaxMailText(call, kFaxMailTextMax, "user name",
                                                      "Cannot get fax user name from client", TooLong::TextReply);
    if (!user) return -1;
    texts.user = std::move(*user);
    landscape = (flags & 1) != 0;
  }
  std::string error;
  // FaxBLOB's own error text is sent back as the failure reply.
  if (FaxBLOB(static_cast<BLOBHandle>(handle), texts, landscape, &error) != 0)
    return ReplyFailureText(call.connection, error);
  return ZorbSendReply(call.connection, ZorbReplySuccess);
}

int EmailBLOB(BLOBCall& call) {
  int32_t handle = 0;
  if (!RecvInt(call, handle, "Cannot get BLOB handle from connection")) return -1;
  if (SendAck(call.connection) != 0) return -1;
  std::string address, subject, message;
  if (!RecvFaxMailTexts(call, EmailFields(address, subject, message), TooLong::TextReply)) return -1;
  int mailed = -1;
  // The error starts with a text of its own, so a failure before any mail is attempted still has
  // something to report.
  std::string error = "Email BLOB: couldnt create temporary file";
  {
    // The message file goes with its job before the client hears of the outcome.
    std::optional<ScopedTempDirectory> job = MakeFaxMailJobDirectory();
    std::string messageFile;
    if (!job || !EmailMessageFile(message, *job, &messageFile)) {
      LogMessage(1, "Email BLOB: couldnt create temporary file");
    } else if (GetServerSettings().forceMultipleEmail) {
      mailed = EmailBLOBList(address, subject, messageFile, {static_cast<BLOBHandle>(handle)}, &error);
    } else {
      mailed = EmailOneBLOB(static_cast<BLOBHandle>(handle), address, subject, messageFile, &error);
    }
  }
  if (mailed != 0) {
    LogMessage(0, "EmailBLOB:%s", error.c_str());
    return ReplyFailureText(call.connection, error);
  }
  return ZorbSendReply(call.connection, ZorbReplySuccess);
}

// Unlike 4005, there is no go-ahead: the handle list and then the three texts are read as they
// arrive. Success is answered with ReplyResult(0) instead of a bare success reply.
int IPEmailMultipleBLOB(BLOBCall& call) {
  std::optional<std::vector<BLOBHandle>> handles = RecvHandleList(call);
  if (!handles) return -1;
  std::string address, subject, message;
  if (!RecvFaxMailTexts(call, EmailFields(address, subject, message), TooLong::TextReply)) return -1;
  std::string error = "Unable to make the message file";
  int mailed = -1;
  {
    // The message file goes with its job before the client hears of the outcome.
    std::optional<ScopedTempDirectory> job = MakeFaxMailJobDirectory();
    std::string messageFile;
    // If either the job directory or the message file fails, mailed stays -1 and the preset error
    // text is sent back.
    if (job && EmailMessageFile(message, *job, &messageFile))
      mailed = EmailBLOBList(address, subject, messageFile, *handles, &error);
  }
  if (mailed != 0) return ReplyFailureText(call.connection, error);
  return ReplyResult(call.connection, 0);
}

// The handle list comes first, then the parameter text and the message. No job directory is made
// here, and FaxMultipleBLOB's error text is returned on failure.
int IPFaxMultipleBLOB(BLOBCall& call) {
  std::optional<std::vector<BLOBHandle>> handles = RecvHandleList(call);
  if (!handles) return -1;
  std::string parameters, message, error;
  if (!RecvFaxMailTexts(call,
                        {{&parameters, kFaxParametersMax, "fax parameter text", "Cannot get fax parameters from client"},
                         {&message, kFaxMailMessageMax, "message", "Cannot get fax message from client"}},
                        TooLong::TextReply))
    return -1;
  if (FaxMultipleBLOB(*handles, parameters, message, &error) != 0) return ReplyFailureText(call.connection, error);
  return ReplyResult(call.connection, 0);
}

