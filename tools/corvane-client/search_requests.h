// Client side of the search and row requests (3002-3005, 3037-3039, 3064-3066), shared
// by the command-line client and the end-to-end tests. Each opens a new connection,
// sends one request and reads its answer: the server main's first header, then (after
// {2, 1}) the handler's reply and what follows it. Each returns 0 when the exchange went
// (the reply says what the server answered) and -1 when it failed (reported, closed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/byteorder.h"
#include "msglib/client.h"
#include "msglib/transfer.h"

struct SearchReply {
  ZorbMsgHeader first;            // {2, 1} once the caller's session was accepted
  ZorbMsgHeader second;           // the handler's reply; {0, 0} when it sent none
  int32_t count = 0;              // the row count that 3065 and 3066 send after it
  std::vector<uint8_t> rows;      // rows sent with the reply (3005, 3066)
  bool Succeeded() const { return first.MessageID == ZorbReplySuccess && second.MessageID == ZorbReplySuccess; }
  int32_t Value() const { return static_cast<int32_t>(second.length); }
};

namespace search_requests_detail {

// Largest block of rows the client takes in one reply.
inline constexpr uint32_t kMaxRows = 256u << 20;

inline int RecvHeader(ZorbConnection& server, ZorbMsgHeader& header) {
  uint8_t bytes[ZorbHeaderSize];
  ZorbRecvOutcome outcome = ZorbRecvQuietly(server.socket, bytes, sizeof bytes);
  if (!outcome.complete) return -1;
  header = ZorbDecodeHeader(bytes);
  return 0;
}

// Sends the request and reads both headers; the connection stays open for what follows.
inline int Exchange(ZorbConnection& server, uint32_t id, uint32_t argument, const std::vector<uint8_t>& payload,
                    SearchReply& reply) {
  reply = SearchReply{};
  if (ZorbClientSendRequest(server, id, argument) != 0) return -1;
  if (!payload.empty() && ZorbSendBuffer(server, payload.data(), payload.size()) != 0) return -1;
  if (RecvHeader(server, reply.first) != 0) {
    ZorbDisconnect(server);
    return -1;
  }
  // A handler that closes without a reply answers too: the second header stays {0, 0}.
  if (reply.first.MessageID == ZorbReplySuccess) RecvHeader(server, reply.second);
  return 0;
}

inline int RecvRows(ZorbConnection& server, uint64_t bytes, SearchReply& reply) {
  if (bytes > kMaxRows) return -1;
  reply.rows.assign(static_cast<size_t>(bytes), 0);
  return bytes == 0 ? 0 : ZorbRecvBuffer(server, reply.rows.data(), reply.rows.size());
}

inline int Finish(ZorbConnection& server, int result) {
  ZorbDisconnect(server);
  return result;
}

inline void PutI32(std::vector<uint8_t>& bytes, int32_t value) {
  const size_t at = bytes.size();
  bytes.resize(at + 4);
  PutU32LE(bytes.data() + at, static_cast<uint32_t>(value));
}

}  // namespace search_requests_detail

// 3002, 3064, 3065 or 3066: the document name with its NUL, the list's byte count and
// the list. For 3065 and 3066 the count follows the handle, and for 3066 the rows
// (count x rowSize bytes) when the count is 50 or less.
inline int ClientCreateSearch(ZorbConnection& server, uint32_t id, const std::string& document,
                              const std::vector<uint8_t>& criteria, int32_t rowSize, SearchReply& reply) {
  using namespace search_requests_detail;
  std::vector<uint8_t> payload(document.begin(), document.end());
  payload.push_back(0);
  PutI32(payload, static_cast<int32_t>(criteria.size()));
  payload.insert(payload.end(), criteria.begin(), criteria.end());
  if (Exchange(server, id, static_cast<uint32_t>(document.size() + 1), payload, reply) != 0) return -1;
  if (!reply.Succeeded() || (id != 3065 && id != 3066)) return Finish(server, 0);
  if (ZorbRecvInt(server, reply.count) != 0) return -1;
  if (id == 3066 && reply.count >= 0 && reply.count <= 50 &&
      RecvRows(server, static_cast<uint64_t>(reply.count) * static_cast<uint64_t>(rowSize), reply) != 0)
    return Finish(server, -1);
  return Finish(server, 0);
}

// 3003 (delete) and 3004 (row count): the handle in the header.
inline int ClientSearchRequest(ZorbConnection& server, uint32_t id, int32_t handle, SearchReply& reply) {
  using namespace search_requests_detail;
  if (Exchange(server, id, static_cast<uint32_t>(handle), {}, reply) != 0) return -1;
  return Finish(server, 0);
}

// 3005: rows first..last of a search.
inline int ClientGetSearchRows(ZorbConnection& server, int32_t handle, int32_t first, int32_t last,
                               SearchReply& reply) {
  using namespace search_requests_detail;
  std::vector<uint8_t> payload;
  PutI32(payload, first);
  PutI32(payload, last);
  if (Exchange(server, 3005, static_cast<uint32_t>(handle), payload, reply) != 0) return -1;
  if (reply.Succeeded() && RecvRows(server, reply.second.length, reply) != 0) return Finish(server, -1);
  return Finish(server, 0);
}

// 3039: deletes the row behind result row index of a search made for update.
inline int ClientDeleteSearchRow(ZorbConnection& server, int32_t handle, int32_t index, SearchReply& reply) {
  using namespace search_requests_detail;
  std::vector<uint8_t> payload;
  PutI32(payload, index);
  if (Exchange(server, 3039, static_cast<uint32_t>(handle), payload, reply) != 0) return -1;
  return Finish(server, 0);
}

// 3038: the document name, then the whole new row image (its row identifier last).
inline int ClientUpdateRow(ZorbConnection& server, const std::string& document, const std::vector<uint8_t>& row,
                           SearchReply& reply) {
  using namespace search_requests_detail;
  std::vector<uint8_t> payload(document.begin(), document.end());
  payload.push_back(0);
  payload.insert(payload.end(), row.begin(), row.end());
  if (Exchange(server, 3038, static_cast<uint32_t>(document.size() + 1), payload, reply) != 0) return -1;
  return Finish(server, 0);
}

// 3037: the document name, then the row's position (its row identifier).
inline int ClientDeleteRow(ZorbConnection& server, const std::string& document, int32_t position,
                           SearchReply& reply) {
  using namespace search_requests_detail;
  std::vector<uint8_t> payload(document.begin(), document.end());
  payload.push_back(0);
  PutI32(payload, position);
  if (Exchange(server, 3037, static_cast<uint32_t>(document.size() + 1), payload, reply) != 0) return -1;
  return Finish(server, 0);
}
