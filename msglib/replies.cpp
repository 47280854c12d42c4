/*
 * Builds the reply forms as thin layers over the wire sends. Header-only replies go through one
 * final-header send. Replies with bytes send the header, then the bytes, then disconnect, and a
 * failed send returns -1 at once without reaching the disconnect here.
 */
#include "msglib/replies.h"

#include <cstdarg>
#include <vector>

#include "foundation/log.h"
#include "msglib/report.h"
#include "msglib/transfer.h"
#include "msglib/wire.h"

namespace {

int HeaderAndClose(ZorbConnection& connection, uint32_t code, int32_t value) {
  // The signed value is sent as its 32-bit two's complement, so a failure code of -1 goes out as
  // 0xFFFFFFFF.
  return ZorbSendFinalHeader(connection, code, static_cast<uint32_t>(value));
}

}  // namespace

int ReplyWithBytes(ZorbConnection& connection, uint32_t code, uint32_t value,
                   std::span<const uint8_t> bytes) {
  if (ZorbSendHeader(connection, code, value) != 0) return -1;
  if (ZorbSendBuffer(connection, bytes.data(), bytes.size()) != 0) return -1;
  ZorbDisconnect(connection);
  return 0;
}

int ReplyResult(ZorbConnection& connection, int32_t value) {
  return HeaderAndClose(connection, ZorbReplySuccess, value);
}

int ReplyData(ZorbConnection& connection, std::span<const uint8_t> data) {
  return ReplyWithBytes(connection, ZorbReplySuccess, static_cast<uint32_t>(data.size()), data);
}

int ReplyFailure(ZorbConnection& connection, int32_t value) {
  return HeaderAndClose(connection, ZorbReplyFailure, value);
}

int ReplyFailureText(ZorbConnection& connection, std::string_view text, uint32_t code) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  // The NUL is counted: the text "bad" is sent as 4 bytes with header value 4.
  bytes.push_back(0);
  return ReplyWithBytes(connection, code, static_cast<uint32_t>(bytes.size()), bytes);
}

int ReplyDenied(ZorbConnection& connection, int32_t value) {
  return HeaderAndClose(connection, ZorbReplyPermissionDenied, value);
}

// Closes without sending any bytes, so the client sees only the end of the connection.
int ReplySilent(ZorbConnection& connection) {
  ZorbDisconnect(connection);
  return 0;
}

int ReplyNotSupported(ZorbConnection& connection) {
  return ZorbSendReply(connection, ZorbReplyRejected);
}

int LogErrorAndClose(ZorbConnection& connection, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ZorbReportErrorV(format, arguments);
  va_end(arguments);
  // Always returns -1, so a handler can end with return LogErrorAndClose(...).
  ZorbDisconnect(connection);
  return -1;
}

void RefuseUnsupported(ZorbConnection& connection, uint32_t messageId) {
  LogMessage(1, "Message ID:%u is not supported by this server", messageId);
  ReplyNotSupported(connection);
}
