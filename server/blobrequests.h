// The BLOB request series (message ids 4000-4999): one table row per served id with its
// handler's name and handler, and ProcessBLOBRequest, the entry the server's request
// table gives the series. Every handler reads its arguments in the order of the wire
// form, bounded before anything is sized by them, replies and closes the connection;
// ids without a row get {3, 0}.
#pragma once

#include <cstdint>
#include <span>

#include "msglib/connection.h"
#include "msglib/requestcall.h"
#include "msglib/wire.h"

struct BLOBCall {
  ZorbConnection& connection;
  const ZorbMsgHeader& header;  // the id and the header's value (an argument for several ids)
  int32_t accessLevel;
};

// Returns 0 after replying, -1 when the request could not be read (closed either way).
using BLOBHandler = int (*)(BLOBCall& call);

struct BLOBRequest {
  uint32_t id;
  const char* name;
  BLOBHandler handler;
  // What the handler reads before it first answers (msglib/firstread.h): the request is
  // served once these bytes are in. Default: nothing beyond the header.
  ZorbFirstRead firstRead{};
};

// Every served id, ascending.
std::span<const BLOBRequest> BLOBRequests();
const BLOBRequest* FindBLOBRequest(uint32_t messageId);

// The series' entry from the server's request table. Always 0.
int ProcessBLOBRequest(RequestCall& call);
// What the handler of an id reads first (for any caller): its row's firstRead.
ZorbFirstRead BLOBFirstRead(uint32_t messageId, int32_t accessLevel);

// Largest counts and texts a client may send.
inline constexpr uint32_t kBLOBNameMax = 256;          // 4000's name
inline constexpr uint32_t kContainerEntriesMax = 1u << 20;  // 4006's entries
inline constexpr int32_t kMimeTypeTextMax = 256;       // mime type texts, with room for the NUL
inline constexpr int32_t kMimeExtensionTextMax = 64;   // extension texts, with room for the NUL
// The texts of the fax and e-mail requests, in bytes (a NUL the client sends included):
inline constexpr uint32_t kFaxMailTextMax = 256;       // names, company, subject, user name
inline constexpr uint32_t kFaxMailAddressMax = 1024;   // fax numbers and e-mail addresses
inline constexpr uint32_t kFaxMailMessageMax = 65536;  // message texts
inline constexpr uint32_t kFaxParametersMax = 4096;    // 4017's parameter lines
inline constexpr int32_t kFaxMailHandlesMax = 1000;    // BLOBs of 4016 and 4017

int IPAddBLOB(BLOBCall& call);
int IPGetBLOB(BLOBCall& call);
int IPFaxBLOBByCommand(BLOBCall& call);
int EmailBLOB(BLOBCall& call);
int IPCreateBLOBContainer(BLOBCall& call);
int IPUnpackBLOBContainer(BLOBCall& call);
int IPGetBLOBType(BLOBCall& call);
int GetContainerEntryHandle(BLOBCall& call);
int IPGetContainerEntryBLOB(BLOBCall& call);
int IPGetContainerEntryCount(BLOBCall& call);
int IPFaxBLOB(BLOBCall& call);
int IPEmailMultipleBLOB(BLOBCall& call);
int IPFaxMultipleBLOB(BLOBCall& call);
int IPAddBLOBMimeType(BLOBCall& call);
int IPHideBLOBMimeType(BLOBCall& call);
int IPGetBLOBTypeForMime(BLOBCall& call);
int IPGetBLOBMimeArray(BLOBCall& call);
int IPUpdateBLOBMimeType(BLOBCall& call);
int IPExpandBLOBContainers(BLOBCall& call);
