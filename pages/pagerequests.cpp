#include "pages/pagerequests.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "blobs/blobstore.h"
#include "docstore/row_hooks.h"
#include "foundation/fibers.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/serversettings.h"
#include "msglib/files.h"
#include "msglib/replies.h"
#include "msglib/transfer.h"
#include "pages/pagecache.h"
#include "pages/pageconversion.h"

namespace {

// Both read the BLOB's handle, then the rest after their go-ahead {2, 1}; they convert
// in a work directory of their own and put its pages in place in one step, so they wait
// aside for their client and for the viewer.
constexpr bool kAside = true;
constexpr PageRequest kPageRequests[] = {
    {5000, "GetBLOBPage", GetBLOBPage, ZorbReadsBytes(4), kAside},
    {5001, "GetConvertedBLOBPage", GetConvertedBLOBPage, ZorbReadsBytes(4), kAside},
};
static_assert(std::ranges::is_sorted(kPageRequests, {}, &PageRequest::id));

// An i32 from the client; false (reported, closed) when it cannot be read.
bool RecvInt(ZorbConnection& connection, int32_t& value, const char* failure) {
  if (ZorbRecvInt(connection, value) == 0) return true;
  LogErrorAndClose(connection, "%s", failure);
  return false;
}

// The handle, the mid-request ack, then two more words.
bool RecvPageRequest(ZorbConnection& connection, int32_t& handle, int32_t& first, const char* firstFailure,
                     int32_t& second, const char* secondFailure) {
  return RecvInt(connection, handle, "Cannot get BLOB handle from connection") &&
         ZorbSendHeader(connection, ZorbReplySuccess, 1) == 0 && RecvInt(connection, first, firstFailure) &&
         RecvInt(connection, second, secondFailure);
}

}  // namespace

std::span<const PageRequest> PageRequests() { return kPageRequests; }

ZorbFirstRead PageFirstRead(uint32_t messageId, int32_t) {
  auto row = std::ranges::find(kPageRequests, messageId, &PageRequest::id);
  return row != std::end(kPageRequests) ? row->firstRead : ZorbFirstRead{};
}

int ProcessBLOBPageRequest(RequestCall& call) {
  const uint32_t id = call.header.MessageID;
  auto row = std::ranges::find(kPageRequests, id, &PageRequest::id);
  if (row == std::end(kPageRequests)) {
    RefuseUnsupported(call.connection, id);
    return 0;
  }
  FiberSetMayWaitAside(row->waitsAside);
  row->handler(call.connection);
  ZorbDisconnect(call.connection);
  return 0;
}

int GetBLOBPage(ZorbConnection& connection) {
  int32_t signedHandle = 0, requested = 0, rotation = 0;
  if (!RecvPageRequest(connection, signedHandle, requested, "Cannot get requested type for GetBLOBPage from connection",
                       rotation, "Cannot get rotation for GetBLOBPage from connection"))
    return -1;
  const BLOBHandle handle = static_cast<BLOBHandle>(signedHandle);
  if (!IsServedPageType(requested)) {
    LogMessage(0, "GetBLOBPage:Pages of type %d cannot be fetched, BLOB %08x not converted", requested, handle);
    return ReplyResult(connection, PagesCannotConvert);
  }
  // The pages of an earlier request go first: whatever happens now, they are never
  // served again as if this conversion had made them.
  ClearPages(handle, requested);
  std::optional<ScopedTempDirectory> work = MakeConversionDirectory();
  if (!work) return LogErrorAndClose(connection, "Unable to make a conversion directory for BLOB %08x", handle);
  const int converted = ConvertPagesInDirectory(work->Path(), handle, requested, rotation, PageCaller::Request);
  if (converted < 0) {
    LogMessage(0, "GetBLOBPage:BLOB %08x gave no pages of type %d: %s", handle, requested, PageResultMeaning(converted));
    return ReplyResult(connection, converted);
  }
  // The viewer ran with the request waiting aside: a BLOB deleted or hived meanwhile had
  // its pages purged, and gets none back.
  if (GetBLOBType(handle) == kBLOBTypeUnknownResult) {
    LogMessage(0, "GetBLOBPage:BLOB %08x went while its pages of type %d were made; they are not kept", handle,
               requested);
    return ReplyResult(connection, PagesNoSuchBLOB);
  }
  // Pages that the conversion did not make under the requested type's names are not
  // reported as pages.
  if (converted > 0) {
    if (const int published = PublishPages(work->Path(), handle, requested, converted); published != 0) {
      LogMessage(0, "GetBLOBPage:BLOB %08x gave no pages of type %d: %s", handle, requested,
                 PageResultMeaning(published));
      return ReplyResult(connection, published);
    }
  }
  return ReplyResult(connection, converted);
}

int GetConvertedBLOBPage(ZorbConnection& connection) {
  int32_t signedHandle = 0, page = 0, requested = 0;
  if (!RecvPageRequest(connection, signedHandle, page, "Cannot get page number for GetConvertedBLOBPage from connection",
                       requested, "Cannot get BLOB Type for GetConvertedBLOBPage from connection"))
    return -1;
  const BLOBHandle handle = static_cast<BLOBHandle>(signedHandle);
  if (handle == 0) return LogErrorAndClose(connection, "Cannot get BLOB dir");
  if (!IsServedPageType(requested)) return LogErrorAndClose(connection, "Unknown format request for BLOB %d", signedHandle);
  if (GetServerSettings().auditViews) {
    char notes[80];
    std::snprintf(notes, sizeof notes, "GetConvertedBLOBPage:Type=%d, page=%d", requested, page);
    HookLogAuditMessage(handle, nullptr, kAuditActionViewImage, notes, nullptr, 0);
  }
  const std::string path = PageFileName(PageDirectory(handle, requested), handle, requested, page);
  if ((requested != PagesPDF && page < 1) || !FileExists(path)) return ReplyResult(connection, 0);
  return ZorbSendFile(connection, path, false, true);
}
