/*
 * Client side of the BLOB requests: each function sends a request header and its words over a
 * ZorbConnection and reads the server's answer into a BLOBClientReply. The exchange runs in
 * stages: a first header (reply.first) that is success when the request's handler takes over; for
 * some requests a mid-request acknowledgement before more input goes out; then the handler's own
 * header (reply.second), perhaps followed by a text, a handle header, records or file bytes. The
 * functions return -1 when sending or receiving breaks and 0 once a reply was read, whatever it
 * says; reply.answered tells whether the handler's header came.
 */
#include "blobs/blobclient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/sockets.h"
#include "msglib/client.h"
#include "msglib/client_requests.h"
#include "msglib/report.h"
#include "msglib/scramble.h"
#include "msglib/transfer.h"

namespace {

// Upper bound on the buffer used to read a file for upload or to drain an unwanted BLOB: 1 MiB.
constexpr size_t kPiece = 1 << 20;
// A failure text longer than this is not read; the connection is closed regardless.
constexpr uint32_t kTextReplyMax = 65536;

// The first header; true when the handler's part follows ({2, 1}).
bool RecvFirst(ZorbConnection& server, BLOBClientReply& reply, int& result) {
  // result carries the receive's error; when the header arrives but is not success, result stays 0
  // and the caller returns 0 with the refusal in reply.first.
  result = ZorbClientRecvReply(server, reply.first);
  return result == 0 && reply.first.MessageID == ZorbReplySuccess;
}

// The handler's header and, for a text reply, its text; then the connection is closed.
int RecvAnswer(ZorbConnection& server, BLOBClientReply& reply) {
  if (ZorbClientRecvReply(server, reply.second) != 0) return -1;
  reply.answered = true;
  // The failure text is read only when its length is 1 to kTextReplyMax and the socket is still
  // open; a zero length carries no text.
  if (reply.second.MessageID == ZorbReplyFailure && reply.second.length > 0 &&
      reply.second.length <= kTextReplyMax && server.socket != NO_SOCKET) {
    std::string text(reply.second.length, '\0');
    if (ZorbRecvBuffer(server, text.data(), text.size()) != 0) return -1;
    reply.text = text.c_str();
  }
  ZorbDisconnect(server);
  return 0;
}

// The handler's mid-request acknowledgement: 1 when it came, 0 when the handler answered
// something else instead (the reply, then closed), -1 when the exchange broke.
int RecvAck(ZorbConnection& server, BLOBClientReply& reply) {
  ZorbMsgHeader ack;
  if (ZorbClientRecvReply(server, ack) != 0) return -1;
  // Any success header counts as the acknowledgement, whatever its length.
  if (ack.MessageID == ZorbReplySuccess) return 1;
  reply.second = ack;
  reply.answered = true;
  ZorbDisconnect(server);
  return 0;
}

// The words in one send.
int SendWords(ZorbConnection& server, std::initializer_list<int32_t> words) {
  // Each word goes as four little-endian bytes, all in one buffer so they leave in one send.
  std::vector<uint8_t> bytes(4 * words.size());
  size_t at = 0;
  for (int32_t word : words) {
    PutU32LE(bytes.data() + at, static_cast<uint32_t>(word));
    at += 4;
  }
  return ZorbSendBuffer(server, bytes.data(), bytes.size());
}

int SendCountedText(ZorbConnection& server, const std::string& text) {
  // The length counts the terminating NUL, which is sent too: "abc" goes as the word 4, then a, b,
  // c and 0.
  const int32_t length = static_cast<int32_t>(text.size() + 1);
  return ZorbSendInt(server, length) == 0 && ZorbSendBuffer(server, text.c_str(), text.size() + 1) == 0 ? 0 : -1;
}

}  // namespace

int ClientPutBLOB(ZorbConnection& server, const std::string& path, uint32_t type, uint32_t scrambleKey,
                  BLOBClientReply& reply) {
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  // The size must fit the 32-bit word sent below; errno is reported only when open failed,
  // otherwise the fixed text.
  if (!file.Valid() || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > INT32_MAX) {
    ZorbReportError("Cannot read file %s: %s", path.c_str(), file.Valid() ? "not a regular file of at most 2 GB" : strerror(errno));
    return -1;
  }
  // Without a '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is the name;
  // "dir/a.pdf" gives "a.pdf". Names are cut to 255 bytes.
  const std::string name = path.substr(path.rfind('/') + 1).substr(0, 255);
  if (ZorbClientSendRequest(server, 4000, static_cast<uint32_t>(name.size() + 1)) != 0) return -1;
  // A server that refuses the request on its header (no session) may close before it has
  // read the name: sending it then fails, and the refusal is read all the same.
  std::vector<uint8_t> start(name.begin(), name.end());
  // After the name go five zero bytes: the NUL counted in the header's length, then a zero word.
  start.resize(start.size() + 5, 0);
  SendAll(server.socket, start.data(), start.size(), MSG_NOSIGNAL);
  int result = 0;
  if (!RecvFirst(server, reply, result)) return result;
  // Only after the acknowledgement do the scramble key, type and size go out.
  const int acked = RecvAck(server, reply);
  if (acked != 1) return acked;
  const uint32_t size = static_cast<uint32_t>(info.st_size);
  if (SendWords(server, {static_cast<int32_t>(scrambleKey), static_cast<int32_t>(type), static_cast<int32_t>(size)}) != 0)
    return -1;
  // Unscrambled, the bytes go straight from the file.
  const int sent = scrambleKey == 0 ? ZorbSendFileBytes(server, file.Get(), 0, size, path.c_str()) : 1;
  if (sent < 0) return -1;
  std::vector<uint8_t> piece(sent == 0 ? 0 : std::min<size_t>(size, kPiece));
  // Each piece is scrambled from the state the previous piece returned, starting from the key.
  uint32_t state = scrambleKey;
  for (uint32_t left = sent == 0 ? 0 : size; left > 0;) {
    const size_t n = std::min<size_t>(left, piece.size());
    size_t got = 0;
    while (got < n) {
      const ssize_t r = read(file.Get(), piece.data() + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      // End of file before size bytes means the file shrank since fstat; the server still awaits
      // the rest, so the connection is dropped.
      if (r <= 0) {
        ZorbReportError("Cannot read file %s", path.c_str());
        ZorbDisconnect(server);
        return -1;
      }
      got += static_cast<size_t>(r);
    }
    if (scrambleKey != 0) state = ZorbScramble(piece.data(), n, state);
    if (ZorbSendBuffer(server, piece.data(), n) != 0) return -1;
    left -= static_cast<uint32_t>(n);
  }
  // {2, 1} and then {2, handle}; a refusal comes as one header.
  ZorbMsgHeader header;
  if (ZorbClientRecvReply(server, header) != 0) return -1;
  // Success with length 1 means a second header carries the handle, read by RecvAnswer; any other
  // header is the final answer.
  if (header.MessageID != ZorbReplySuccess || header.length != 1 || server.socket == NO_SOCKET) {
    reply.second = header;
    reply.answered = true;
    ZorbDisconnect(server);
    return 0;
  }
  return RecvAnswer(server, reply);
}

namespace {

// The BLOB a {2, n} header announces, into the file; an empty path reads the bytes and
// keeps none.
int RecvBLOBAnswer(ZorbConnection& server, const std::string& path, BLOBClientReply& reply) {
  if (ZorbClientRecvReply(server, reply.second) != 0) return -1;
  reply.answered = true;
  if (reply.second.MessageID != ZorbReplySuccess) {
    ZorbDisconnect(server);
    return 0;
  }
  if (!path.empty()) return ZorbClientRecvFile(server, reply.second, path);
  // With no path the bytes are read and dropped in pieces of at most kPiece, keeping the stream in
  // step: a 60 MiB BLOB takes 60 reads, and a zero length takes none.
  std::vector<uint8_t> piece(std::min<size_t>(reply.second.length, kPiece));
  for (uint32_t left = reply.second.length; left > 0;) {
    const size_t n = std::min<size_t>(left, piece.size());
    if (ZorbRecvBuffer(server, piece.data(), n) != 0) return -1;
    left -= static_cast<uint32_t>(n);
  }
  ZorbDisconnect(server);
  return 0;
}

// 4009 and 4010: the container's handle, the server's {2, 1}, then the entry number.
// True when the handler's answer follows.
bool SendContainerEntry(ZorbConnection& server, uint32_t id, uint32_t container, int32_t number,
                        BLOBClientReply& reply, int& result) {
  // -1 covers send failures; RecvFirst and the acknowledgement's receive overwrite it on their
  // paths.
  result = -1;
  if (ZorbClientSendRequest(server, id, 4) != 0 || ZorbSendInt(server, static_cast<int32_t>(container)) != 0)
    return false;
  if (!RecvFirst(server, reply, result)) return false;
  ZorbMsgHeader ack;
  if ((result = ZorbClientRecvReply(server, ack)) != 0) return false;
  // A refusal in place of the acknowledgement is kept as the answer; result is then 0, so the
  // caller returns 0 without sending the entry number.
  if (ack.MessageID != ZorbReplySuccess) {
    reply.second = ack;
    reply.answered = true;
    ZorbDisconnect(server);
    return false;
  }
  if ((result = ZorbSendInt(server, number)) != 0) return false;
  return true;
}

}  // namespace

int ClientGetBLOB(ZorbConnection& server, uint32_t handle, const std::string& path, BLOBClientReply& reply) {
  // The handle follows a header of length 4; the same shape opens 4011 and 4008 below.
  if (ZorbClientSendRequest(server, 4001, 4) != 0 || ZorbSendInt(server, static_cast<int32_t>(handle)) != 0) return -1;
  int result = 0;
  if (!RecvFirst(server, reply, result)) return result;
  return RecvBLOBAnswer(server, path, reply);
}

int ClientGetContainerEntryCount(ZorbConnection& server, uint32_t container, BLOBClientReply& reply) {
  if (ZorbClientSendRequest(server, 4011, 4) != 0 || ZorbSendInt(server, static_cast<int32_t>(container)) != 0)
    return -1;
  int result = 0;
  if (!RecvFirst(server, reply, result)) return result;
  return RecvAnswer(server, reply);
}

int ClientGetContainerEntryHandle(ZorbConnection& server, uint32_t container, int32_t number,
                                  BLOBClientReply& reply) {
  int result = 0;
  if (!SendContainerEntry(server, 4009, container, number, reply, result)) return result;
  return RecvAnswer(server, reply);
}

int ClientGetContainerEntryBLOB(ZorbConnection& server, uint32_t container, int32_t number, const std::string& path,
                                BLOBClientReply& reply) {
  int result = 0;
  if (!SendContainerEntry(server, 4010, container, number, reply, result)) return result;
  return RecvBLOBAnswer(server, path, reply);
}

int ClientGetBLOBType(ZorbConnection& server, uint32_t handle, BLOBClientReply& reply) {
  if (ZorbClientSendRequest(server, 4008, 4) != 0 || ZorbSendInt(server, static_cast<int32_t>(handle)) != 0) return -1;
  int result = 0;
  if (!RecvFirst(server, reply, result)) return result;
  return RecvAnswer(server, reply);
}

namespace {

// A page request: the handle, then (after the server's acknowledgement) two more words.
// The words go out together; the server reads the last two after its acknowledgement.
// True when the handler's answer follows.
bool SendPageRequest(ZorbConnection& server, uint32_t id, uint32_t handle, int32_t first, int32_t second,
                     BLOBClientReply& reply, int& result) {
  result = -1;
  if (ZorbClientSendRequest(server, id, 4) != 0 ||
      SendWords(server, {static_cast<int32_t>(handle), first, second}) != 0)
    return false;
  if (!RecvFirst(server, reply, result)) return false;
  ZorbMsgHeader ack;
  if (ZorbClientRecvReply(server, ack) != 0) return false;
  // A non-success header, or success of a length other than 1, is the handler's answer, and result
  // becomes 0; only success with length 1 lets the caller read on.
  if (ack.MessageID != ZorbReplySuccess || ack.length != 1 || server.socket == NO_SOCKET) {
    reply.second = ack;
    reply.answered = true;
    ZorbDisconnect(server);
    result = 0;
    return false;
  }
  return true;
}

}  // namespace

int ClientGetBLOBPage(ZorbConnection& server, uint32_t handle, int32_t requested, int32_t rotation,
                      BLOBClientReply& reply) {
  int result = 0;
  // Words after the handle: for 5000 the requested value and rotation, for 5001 the page and
  // requested value.
  if (!SendPageRequest(server, 5000, handle, requested, rotation, reply, result)) return result;
  return RecvAnswer(server, reply);
}

int ClientGetConvertedBLOBPage(ZorbConnection& server, uint32_t handle, int32_t page, int32_t requested,
                               const std::string& path, BLOBClientReply& reply) {
  int result = 0;
  if (!SendPageRequest(server, 5001, handle, page, requested, reply, result)) return result;
  if (ZorbClientRecvReply(server, reply.second) != 0) return -1;
  reply.answered = true;
  // A zero-length success carries no file, so nothing is written to path.
  if (reply.second.MessageID != ZorbReplySuccess || reply.second.length == 0 || server.socket == NO_SOCKET) {
    ZorbDisconnect(server);
    return 0;
  }
  // A page is a copy the server keeps: it is not waited for onto the disk.
  return ZorbClientRecvFile(server, reply.second, path);
}

int ClientAddMimeType(ZorbConnection& server, uint32_t version, const std::string& mimeType,
                      const std::string& extension, BLOBClientReply& reply) {
  // The version goes in the header's third argument, where other requests put a length; 4021 does
  // the same.
  if (ZorbClientSendRequest(server, 4018, version) != 0 || SendCountedText(server, mimeType) != 0 ||
      SendCountedText(server, extension) != 0)
    return -1;
  int result = 0;
  if (!RecvFirst(server, reply, result)) return result;
  return RecvAnswer(server, reply);
}

int ClientGetMimeArray(ZorbConnection& server, uint32_t version, std::vector<BLOBMimeRecord>& records,
                       BLOBClientReply& reply) {
  records.clear();
  if (ZorbClientSendRequest(server, 4021, version) != 0) return -1;
  int result = 0;
  if (!RecvFirst(server, reply, result)) return result;
  if (ZorbClientRecvReply(server, reply.second) != 0) return -1;
  reply.answered = true;
  // Version 1 uses the V1 record layout; any other version uses the current one.
  const size_t size = version == 1 ? kMimeRecordV1Size : kMimeRecordSize;
  if (reply.second.MessageID == ZorbReplySuccess && reply.second.length > 0 && server.socket != NO_SOCKET) {
    // More than 100,000 records fails the call with -1 instead of allocating a buffer for them.
    if (reply.second.length > 100000) {
      ZorbDisconnect(server);
      return -1;
    }
    // All records arrive in one read and are decoded in order into records.
    std::vector<uint8_t> bytes(size * reply.second.length);
    if (ZorbRecvBuffer(server, bytes.data(), bytes.size()) != 0) return -1;
    for (size_t r = 0; r < reply.second.length; ++r)
      records.push_back(version == 1 ? DecodeMimeRecordV1(bytes.data() + size * r) : DecodeMimeRecord(bytes.data() + size * r));
  } else if (reply.second.MessageID == ZorbReplyFailure && reply.second.length > 0 && server.socket != NO_SOCKET &&
             reply.second.length <= kTextReplyMax) {
    std::string text(reply.second.length, '\0');
    if (ZorbRecvBuffer(server, text.data(), text.size()) != 0) return -1;
    reply.text = text.c_str();
  }
  ZorbDisconnect(server);
  return 0;
}

namespace {

// The handle, the server's acknowledgement, then the texts. 1 when the texts went (the
// answer follows), else the request's result (the reply says why).
int SendHandleAndTexts(ZorbConnection& server, uint32_t id, uint32_t handle, const std::vector<std::string>& texts,
                       BLOBClientReply& reply) {
  if (ZorbClientSendRequest(server, id, 4) != 0 || ZorbSendInt(server, static_cast<int32_t>(handle)) != 0) return -1;
  int result = 0;
  if (!RecvFirst(server, reply, result)) return result;
  const int acked = RecvAck(server, reply);
  // 0 means the handler answered instead of acknowledging; it is returned as is, with the texts
  // unsent.
  if (acked != 1) return acked;
  for (const std::string& text : texts)
    if (SendCountedText(server, text) != 0) return -1;
  // 1, distinct from 0, tells the caller the texts went and the answer is still to be read.
  return 1;
}

// The count and the handles, then the texts, then the answer.
int SendHandleList(ZorbConnection& server, uint32_t id, const std::vector<uint32_t>& handles,
                   const std::vector<std::string>& texts, BLOBClientReply& reply) {
  // The header's length is 0 here; the count, each handle and every text all go before any reply
  // is read.
  if (ZorbClientSendRequest(server, id, 0) != 0 || ZorbSendInt(server, static_cast<int32_t>(handles.size())) != 0)
    return -1;
  for (uint32_t handle : handles)
    if (ZorbSendInt(server, static_cast<int32_t>(handle)) != 0) return -1;
  for (const std::string& text : texts)
    if (SendCountedText(server, text) != 0) return -1;
  int result = 0;
  if (!RecvFirst(server, reply, result)) return result;
  return RecvAnswer(server, reply);
}

}  // namespace

int ClientFaxBLOBByCommand(ZorbConnection& server, uint32_t handle, const std::string& name, const std::string& number,
                           const std::string& subject, BLOBClientReply& reply) {
  // 4004 reads no answer after the texts: the connection is closed and 0 returned, so
  // reply.answered stays false unless the handler refused earlier.
  const int sent = SendHandleAndTexts(server, 4004, handle, {name, number, subject}, reply);
  if (sent != 1) return sent;
  ZorbDisconnect(server);
  return 0;
}

int ClientFaxBLOB(ZorbConnection& server, uint32_t handle, const std::string& name, const std::string& number,
                  const std::string& company, const std::string& subject, const std::string& message, bool landscape,
                  const std::string& user, BLOBClientReply& reply) {
  const int sent = SendHandleAndTexts(server, 4013, handle, {name, number, company, subject, message}, reply);
  if (sent != 1) return sent;
  // 0x4000 marks that a user name follows, bit 0 asks for landscape: a user with landscape gives
  // 0x4001, neither gives 0.
  const int32_t flags = (user.empty() ? 0 : 0x4000) | (landscape ? 1 : 0);
  if (ZorbSendInt(server, flags) != 0 || (!user.empty() && SendCountedText(server, user) != 0)) return -1;
  return RecvAnswer(server, reply);
}

int ClientEmailBLOB(ZorbConnection& server, uint32_t handle, const std::string& addresses, const std::string& subject,
                    const std::string& message, BLOBClientReply& reply) {
  const int sent = SendHandleAndTexts(server, 4005, handle, {addresses, subject, message}, reply);
  if (sent != 1) return sent;
  return RecvAnswer(server, reply);
}

int ClientEmailMultipleBLOB(ZorbConnection& server, const std::vector<uint32_t>& handles, const std::string& addresses,
                            const std::string& subject, const std::string& message, BLOBClientReply& reply) {
  return SendHandleList(server, 4016, handles, {addresses, subject, message}, reply);
}

int ClientFaxMultipleBLOB(ZorbConnection& server, const std::vector<uint32_t>& handles, const std::string& parameters,
                          const std::string& message, BLOBClientReply& reply) {
  return SendHandleList(server, 4017, handles, {parameters, message}, reply);
}

