// The page request series (message ids 5000-5999): 5000 turns a BLOB into page files of a
// requested type in the cache and answers how many there are; 5001 sends one of them.
// ProcessBLOBPageRequest is the entry the server's request table gives the series, after
// the caller's access level was found and {2, 1} sent; other ids of the series get
// {3, 0}. Every handler reads its arguments in the order of the wire form, replies and
// closes the connection.
//
//   5000  int handle; ack {2, 1}; int requested type; int rotation (not 0: a quarter
//         turn)  ->  {2, pages} (1 for a PDF), or {2, a PageResult below 0} (pagecache.h)
//         saying why no pages were made: no such BLOB, a BLOB type that gives no pages of
//         the requested type (a fax asked for as JPEG pages, a PDF asked for as TIFF pages),
//         a source the page converter refuses, a conversion past MAXPAGES, MAXPAGEBYTES or
//         MAXPAGEPIXELS; a type 5001 does not serve gets {2, -1}
//   5001  int handle; ack {2, 1}; int page number (from 1); int requested type  ->  {2,
//         size} and the page's bytes, {2, 0} when there is no such page; an unknown type
//         closes the connection
#pragma once

#include <cstdint>
#include <span>

#include "msglib/connection.h"
#include "msglib/requestcall.h"

using PageHandler = int (*)(ZorbConnection& connection);

struct PageRequest {
  uint32_t id;
  const char* name;
  PageHandler handler;
  // What the handler reads before it first answers (msglib/firstread.h): the request is
  // served once these bytes are in. Default: nothing beyond the header.
  ZorbFirstRead firstRead{};
  // Whether the handler may wait aside (foundation/fibers.h) for its client and the
  // viewer: it holds nothing another request may change across those waits.
  bool waitsAside = false;
};

// Every served id, ascending.
std::span<const PageRequest> PageRequests();

// The series' entry from the server's request table. Always 0.
int ProcessBLOBPageRequest(RequestCall& call);
// What the handler of an id reads first (for any caller): its row's firstRead.
ZorbFirstRead PageFirstRead(uint32_t messageId, int32_t accessLevel);

// Each returns 0 after replying, -1 when the request ended without a reply (closed either
// way).
int GetBLOBPage(ZorbConnection& connection);
int GetConvertedBLOBPage(ZorbConnection& connection);
