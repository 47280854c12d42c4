/*
 * Wraps send() and recv() in single calls that retry on EINTR, then builds loops on them: SendAll
 * and RecvAll move every byte or stop at the first call returning 0 or less, SockSend sends in
 * pieces of at most 8000 bytes, and the discard and skip loops read into a stack buffer. The
 * counted operations sit on top: integers travel as four bytes through SendAll and RecvAll, and
 * SockRecvBuffer reads its length with SockRecvInt before the bytes. Nothing is kept between
 * calls.
 */
#include "foundation/sockets.h"

#include "foundation/byteorder.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

constexpr size_t SendPiece = 8000;
constexpr size_t DiscardPiece = 256;
constexpr size_t SkipPiece = 1024;

// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure instead of a SIGPIPE that
// would end the process.
ssize_t SendOnce(int socket, const void* data, size_t length, int flags)
{
    ssize_t sent;
    do
        sent = send(socket, data, length, flags | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

ssize_t RecvOnce(int socket, void* buffer, size_t size, int flags)
{
    ssize_t got;
    do
        got = recv(socket, buffer, size, flags);
    while (got < 0 && errno == EINTR);
    return got;
}

} // namespace

int SetSocketTimeouts(int socket, std::chrono::milliseconds timeout)
{
    const auto ms = timeout.count();
    // Returning before setsockopt leaves any time-outs set earlier in place rather than clearing
    // them.
    if (ms <= 0)
        return 0;
    timeval limit{};
    // 2500 ms, for example, becomes tv_sec 2 and tv_usec 500000.
    limit.tv_sec = static_cast<time_t>(ms / 1000);
    limit.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    // When the receive option is set and the send option fails, the receive time-out stays
    // although -1 is returned.
    if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        return -1;
    return 0;
}

ssize_t SendAll(int socket, const void* data, size_t length, int flags)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t total = 0;
    while (total < length) {
        const ssize_t sent = SendOnce(socket, bytes + total, length - total, flags);
        if (sent <= 0)
            return sent;
        total += static_cast<size_t>(sent);
    }
    return static_cast<ssize_t>(total);
}

ssize_t RecvAll(int socket, void* buffer, size_t size, int flags, size_t* received)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    // Starts as size, so a completed loop returns the full count; a recv() of 0 or less replaces
    // it, while received still reports the bytes taken before.
    ssize_t result = static_cast<ssize_t>(size);
    while (total < size) {
        const ssize_t got = RecvOnce(socket, bytes + total, size - total, flags);
        if (got <= 0) {
            result = got;
            break;
        }
        total += static_cast<size_t>(got);
    }
    if (received != nullptr)
        *received = total;
    return result;
}

ssize_t RecvDiscard(int socket, size_t count, int flags)
{
    uint8_t scratch[DiscardPiece];
    size_t total = 0;
    while (total < count) {
        const ssize_t got = RecvOnce(socket, scratch, std::min(count - total, DiscardPiece), flags);
        if (got <= 0)
            return got;
        total += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

ssize_t SockSend(int socket, const void* data, size_t length, int flags)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t total = 0;
    while (total < length) {
        const ssize_t sent = SendOnce(socket, bytes + total, std::min(length - total, SendPiece), flags);
        // A send() of 0 ends the loop without error, so callers see it only as a total below
        // length.
        if (sent < 0)
            return -1;
        if (sent == 0)
            break;
        total += static_cast<size_t>(sent);
    }
    return static_cast<ssize_t>(total);
}

ssize_t SockSendAll(int socket, const void* data, size_t length, int flags)
{
    return SockSend(socket, data, length, flags);
}

ssize_t SockRecv(int socket, void* buffer, size_t size, int flags)
{
    return RecvAll(socket, buffer, size, flags);
}

int SockSendInt(int socket, int32_t value)
{
    uint8_t word[4];
    PutU32LE(word, static_cast<uint32_t>(value));
    return static_cast<int>(SendAll(socket, word, sizeof word, 0));
}

int SockRecvInt(int socket, int32_t& value)
{
    uint8_t word[4];
    const ssize_t got = RecvAll(socket, word, sizeof word, 0);
    // On a short read value keeps what the caller put in it.
    if (got == static_cast<ssize_t>(sizeof word))
        value = static_cast<int32_t>(GetU32LE(word));
    return static_cast<int>(got);
}

int SockSendString(int socket, const char* text)
{
    // The count includes the NUL: "abc" goes as the integer 4 and four bytes; nullptr goes as the
    // integer 0 alone.
    const size_t length = text == nullptr ? 0 : std::char_traits<char>::length(text) + 1;
    // The count travels as an i32, so a longer text cannot be described.
    if (length > INT32_MAX)
        return SOCK_FAILED;
    if (SockSendInt(socket, static_cast<int32_t>(length)) != 4)
        return SOCK_FAILED;
    if (length > 0 && SockSend(socket, text, length, 0) != static_cast<ssize_t>(length))
        return SOCK_FAILED;
    return SOCK_OK;
}

int SockSkip(int socket, size_t count)
{
    uint8_t scratch[SkipPiece];
    while (count > 0) {
        const size_t piece = std::min(count, SkipPiece);
        // A short piece's bytes are already consumed, so the stream is out of step after a
        // failure.
        if (RecvAll(socket, scratch, piece, 0) != static_cast<ssize_t>(piece))
            return SOCK_FAILED;
        count -= piece;
    }
    return SOCK_OK;
}

std::optional<std::string> SockRecvBuffer(int socket, int& status, size_t maxLength)
{
    int32_t announced = 0;
    if (SockRecvInt(socket, announced) != 4) {
        status = SOCK_FAILED;
        return std::nullopt;
    }
    if (announced <= 0) {
        status = SOCK_OK;
        return std::nullopt;
    }
    const auto length = static_cast<size_t>(announced);
    // Checked before allocating, so the announced length alone cannot make the server reserve more
    // than maxLength.
    if (length > maxLength) {
        status = SOCK_FAILED;
        return std::nullopt;
    }
    std::string buffer;
    try {
        // std::string keeps a NUL after its last byte, so the text is terminated.
        buffer.assign(length, '\0');
    } catch (const std::bad_alloc&) {
        // Skipping the announced bytes keeps the stream aligned with the next message, so
        // SOCK_NO_MEMORY leaves the connection usable.
        status = SockSkip(socket, length) == SOCK_OK ? SOCK_NO_MEMORY : SOCK_FAILED;
        return std::nullopt;
    }
    if (RecvAll(socket, buffer.data(), length, 0) != static_cast<ssize_t>(length)) {
        status = SOCK_FAILED;
        return std::nullopt;
    }
    status = SOCK_OK;
    return buffer;
}
