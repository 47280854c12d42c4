// The reply forms every request handler ends with. Each writes its bytes (the reply
// header {code, value} and any data after it) and closes the connection; a handler ends
// in exactly one of them. Each returns 0 when the reply went out, -1 when it could not be
// sent (reported and closed by the send).
//
//   result          {2, value}                   success with the operation's result
//   data            {2, n}, n bytes               success with data
//   failure         {4, value}                    failure, value 0 or a negative code
//   failure text    {4, n}, n bytes of text + NUL failure with an explanation
//   denied          {6000, value}                 not permitted, read-only, unknown document
//   silent          close only                    the request could not be read or is refused
//                                                 without a reply
//   not supported   {3, 0}                        unknown message id
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "msglib/connection.h"

int ReplyResult(ZorbConnection& connection, int32_t value);
int ReplyData(ZorbConnection& connection, std::span<const uint8_t> data);
int ReplyFailure(ZorbConnection& connection, int32_t value = 0);
// The text with its NUL; code 4 unless a request answers its text with another code.
int ReplyFailureText(ZorbConnection& connection, std::string_view text,
                     uint32_t code = 4);
int ReplyDenied(ZorbConnection& connection, int32_t value = 0);
int ReplySilent(ZorbConnection& connection);
int ReplyNotSupported(ZorbConnection& connection);
// Logs "Message ID:<id> is not supported by this server" and answers {3, 0}.
void RefuseUnsupported(ZorbConnection& connection, uint32_t messageId);

// The header {code, value} followed by the bytes, then close: the replies whose value is
// not the byte count (a descriptor list, a block after its own count word).
int ReplyWithBytes(ZorbConnection& connection, uint32_t code, uint32_t value,
                   std::span<const uint8_t> bytes);

// Reports the formatted text through the message library's error report, closes the
// connection without a reply and returns -1.
int LogErrorAndClose(ZorbConnection& connection, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
