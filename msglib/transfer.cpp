/*
 * Implements typed sends and receives on a ZorbConnection by moving bytes through the exchange
 * calls (ZorbSendBytes, ZorbHoldBytes, ZorbSendAndClose, ZorbRecvBefore, ZorbSendFileRange). Each
 * connection operation first checks IsOpen, so a socket already at NO_SOCKET fails at once with no
 * report. A failed transfer is reported once and then closed through FailAndClose or
 * ZorbDisconnect. Receives of a peer-announced size are checked against a limit by RefuseOversize
 * before any memory is taken. RecvGrowing then fills the container piece by piece and returns a
 * ZorbRecvOutcome that the caller turns into its own report.
 */
#include "msglib/transfer.h"

#include "msglib/exchange.h"
#include "msglib/report.h"
#include "msglib/state.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/socket.h>

namespace {

// A large buffer is handed to the exchange a piece at a time, so the bytes that wait for
// the socket stay within its memory bound.
constexpr size_t kSendPiece = 1 << 20;

// A connection counts as open only while its socket differs from NO_SOCKET; every public operation
// that touches the connection tests this before any I/O.
bool IsOpen(const ZorbConnection& connection) { return connection.socket != NO_SOCKET; }

// Closes the connection and yields -1, the failure value of the int-returning operations, so an
// error path can end with one return.
int FailAndClose(ZorbConnection& connection) {
    ZorbDisconnect(connection);
    return -1;
}

// The optional-returning twin of FailAndClose, for receives that hand back a container.
template <typename Bytes>
std::optional<Bytes> FailAndCloseEmpty(ZorbConnection& connection) {
    ZorbDisconnect(connection);
    return std::nullopt;
}

// Bytes received at a time into a buffer that grows with what arrived.
constexpr size_t kGrowthPiece = 64 * 1024;

// Receives exactly size bytes before the connection's deadline, without a report.
ZorbRecvOutcome RecvBeforeDeadline(ZorbConnection& connection, void* buffer, size_t size) {
    // ZorbRecvBefore reports the bytes it got through outcome.received, so a partial receive still
    // says how far it came.
    ZorbRecvOutcome outcome;
    outcome.lastResult = ZorbRecvBefore(connection, buffer, size, &outcome.received);
    outcome.complete = outcome.received == size;
    // errno is read only when the last receive returned a negative value; a short receive ending
    // on 0 (the peer closed) records socketError 0.
    if (!outcome.complete) outcome.socketError = outcome.lastResult < 0 ? errno : 0;
    return outcome;
}

// Returns true once it has reported and closed, so a caller just returns. A size equal to the
// limit is still accepted.
bool RefuseOversize(ZorbConnection& connection, uint32_t size, uint32_t limit) {
    if (size <= limit) return false;
    ZorbReportOversize(size, limit);
    ZorbDisconnect(connection);
    return true;
}

// Receives size bytes into the container, which grows with the bytes that arrived (never
// beyond size), so a size that is only announced takes no memory. Without a report.
enum class Growth { Complete, NoMemory, Broken };
// Gives the caller Complete, NoMemory or Broken and leaves reporting to it; on Broken,
// outcome.received counts every byte in the container, not only the last piece.
template <typename Bytes>
Growth RecvGrowing(ZorbConnection& connection, Bytes& bytes, size_t size, ZorbRecvOutcome& outcome) {
    // Clearing first means that whatever the container held before never counts toward size.
    bytes.clear();
    try {
        while (bytes.size() < size) {
            const size_t have = bytes.size();
            const size_t piece = std::min(size - have, kGrowthPiece);
            // Capacity at least doubles but never passes size. For size 200000: reserve 65536,
            // then 131072, then min(200000, 262144) = 200000, and the last 3392-byte piece needs
            // no reserve.
            if (bytes.capacity() < have + piece) bytes.reserve(std::min(size, std::max(2 * have, have + piece)));
            bytes.resize(have + piece);
            outcome = RecvBeforeDeadline(connection, bytes.data() + have, piece);
            // The outcome counts only the last piece, so the bytes already held are added.
            // Example: a break after 10 bytes of the second piece gives 65536 + 10.
            outcome.received += have;
            if (!outcome.complete) return Growth::Broken;
        }
    } catch (const std::bad_alloc&) {
        // reserve or resize threw; the container may hold part of the data, and the caller
        // discards it.
        return Growth::NoMemory;
    }
    return Growth::Complete;
}

}  // namespace

// Only reports; the caller closes the connection, as RefuseOversize does.
void ZorbReportOversize(uint32_t size, uint32_t limit) {
    ZorbReportError("Refused a payload of %u bytes: the limit is %u bytes", size, limit);
}

// Works on a bare socket with no deadline and no report, filling the same outcome fields as
// RecvBeforeDeadline so callers can word their own error.
ZorbRecvOutcome ZorbRecvQuietly(int socket, void* buffer, size_t size) {
    ZorbRecvOutcome outcome;
    outcome.lastResult = RecvAll(socket, buffer, size, 0, &outcome.received);
    outcome.complete = outcome.received == size;
    if (!outcome.complete) outcome.socketError = outcome.lastResult < 0 ? errno : 0;
    return outcome;
}

namespace {

// Sends the header {id, length} with send (ZorbSendBytes, or ZorbSendAndClose for the last
// of a reply), as every typed operation fails.
int SendHeaderWith(ZorbConnection& connection, uint32_t id, uint32_t length,
                   int (*send)(ZorbConnection&, const void*, size_t)) {
    // A closed connection fails without a second report.
    if (!IsOpen(connection)) return -1;
    ZorbHeaderBytes bytes = ZorbEncodeHeader(ZorbMsgHeader{id, length});
    // The 8 header bytes go out in one call to whichever sender was chosen; any nonzero result is
    // a failure and closes the connection.
    if (send(connection, bytes.data(), bytes.size()) == 0) return 0;
    ZorbReportError("Cannot send message header %d (0x%X) length %d: Sent %d, SockErr %d",
                    static_cast<int>(id), id, static_cast<int>(length), -1, errno);
    return FailAndClose(connection);
}

}  // namespace

int ZorbSendHeader(ZorbConnection& connection, uint32_t id, uint32_t length) {
    return SendHeaderWith(connection, id, length, ZorbSendBytes);
}

// Unlike the sending variants, this neither reports nor closes here; it passes on ZorbHoldBytes'
// result.
int ZorbHoldHeader(ZorbConnection& connection, uint32_t id, uint32_t length) {
    if (!IsOpen(connection)) return -1;
    ZorbHeaderBytes bytes = ZorbEncodeHeader(ZorbMsgHeader{id, length});
    return ZorbHoldBytes(connection, bytes.data(), bytes.size());
}

int ZorbSendFinalHeader(ZorbConnection& connection, uint32_t id, uint32_t length) {
    return SendHeaderWith(connection, id, length, ZorbSendAndClose);
}

// A reply with no payload: the header {id, 0} is the final bytes before the close.
int ZorbSendReply(ZorbConnection& connection, uint32_t id) { return ZorbSendFinalHeader(connection, id, 0); }

int ZorbSendInt(ZorbConnection& connection, int32_t value) {
    if (!IsOpen(connection)) return -1;
    uint8_t bytes[4];
    // The signed value is sent as its 32-bit two's-complement pattern, so -1 travels as
    // 0xFFFFFFFF.
    ZorbPutU32(bytes, static_cast<uint32_t>(value));
    if (ZorbSendBytes(connection, bytes, sizeof bytes) == 0) return 0;
    ZorbReportError("Cannot send integer: Got %d, SockErr %d", -1, errno);
    return FailAndClose(connection);
}

int ZorbSendBuffer(ZorbConnection& connection, const void* data, size_t size) {
    if (!IsOpen(connection)) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Sends in pieces of at most kSendPiece. For 2.5 MiB that is 1 MiB, 1 MiB, then 0.5 MiB. Size
    // 0 skips the loop and returns 0.
    for (size_t left = size; left > 0;) {
        const size_t piece = std::min(left, kSendPiece);
        if (ZorbSendBytes(connection, bytes, piece) != 0) {
            // The count reported is what was still unsent, including the piece that failed.
            ZorbReportError("Cannot send %d bytes: Got %d, SockErr %d", static_cast<int>(left), -1, errno);
            return FailAndClose(connection);
        }
        bytes += piece;
        left -= piece;
    }
    return 0;
}

int ZorbRecvBuffer(ZorbConnection& connection, void* buffer, size_t size) {
    return ZorbRecvBuffer(connection, buffer, size, ZorbShortfall::Close);
}

// KeepOpen still reports the shortfall but leaves the connection for the caller's failure reply.
int ZorbRecvBuffer(ZorbConnection& connection, void* buffer, size_t size, ZorbShortfall shortfall) {
    if (!IsOpen(connection)) return -1;
    ZorbRecvOutcome outcome = RecvBeforeDeadline(connection, buffer, size);
    if (outcome.complete) return 0;
    ZorbReportError("Cannot receive %d bytes: Got %d, SockErr %d",
                    static_cast<int>(size - outcome.received),
                    static_cast<int>(outcome.lastResult), outcome.socketError);
    return shortfall == ZorbShortfall::Close ? FailAndClose(connection) : -1;
}

// On any failure the connection is closed, but the sender's own result is returned, so callers can
// tell a short file from a send error.
int ZorbSendFileBytes(ZorbConnection& connection, int fd, uint64_t offset, uint64_t size, const char* path) {
    if (!IsOpen(connection)) return -1;
    const int result = ZorbSendFileRange(connection, fd, offset, size);
    if (result == 0) return 0;
    if (result == kSendFileEndedEarly) {
        // The file ended early: the peer must not take a short file.
        ZorbReportError("Unable to read %s into memory", path);
    } else {
        ZorbReportError("Cannot send %llu bytes: Got %d, SockErr %d", static_cast<unsigned long long>(size), -1, errno);
    }
    FailAndClose(connection);
    return result;
}

// Needs no open check of its own: ZorbRecvBuffer makes it and closes on a shortfall, and value is
// left untouched on failure.
int ZorbRecvInt(ZorbConnection& connection, uint32_t& value) {
    uint8_t bytes[4];
    if (ZorbRecvBuffer(connection, bytes, sizeof bytes) != 0) return -1;
    value = ZorbGetU32(bytes);
    return 0;
}

int ZorbRecvInt(ZorbConnection& connection, int32_t& value) {
    uint32_t word = 0;
    if (ZorbRecvInt(connection, word) != 0) return -1;
    // Reinterprets the received bits, so 0xFFFFFFFF becomes -1.
    value = static_cast<int32_t>(word);
    return 0;
}

std::optional<std::string> ZorbRecvString(ZorbConnection& connection,
                                          const ZorbMsgHeader& header) {
    return ZorbRecvString(connection, header, ZorbMaxRequestSize());
}

std::optional<std::string> ZorbRecvString(ZorbConnection& connection,
                                          const ZorbMsgHeader& header, uint32_t maxLength) {
    // A closed connection gives nullopt without a report or a read.
    if (!IsOpen(connection)) return std::nullopt;
    if (RefuseOversize(connection, header.length, maxLength)) return std::nullopt;
    std::string text;
    ZorbRecvOutcome outcome;
    // A length of 0 skips RecvGrowing's loop and arrives here as Complete with an empty text.
    switch (RecvGrowing(connection, text, header.length, outcome)) {
        case Growth::Complete: break;
        case Growth::NoMemory:
            ZorbReportError("Cannot allocate buffer");
            return FailAndCloseEmpty<std::string>(connection);
        case Growth::Broken:
            ZorbReportError("Cannot receive %d bytes: Got %d, SockErr %d",
                            static_cast<int>(header.length - outcome.received),
                            static_cast<int>(outcome.lastResult), outcome.socketError);
            return FailAndCloseEmpty<std::string>(connection);
    }
    // Cuts the text at the first NUL received. For example, the 8 bytes "ab\0cdefg" become "ab",
    // and bytes after the NUL are read but dropped.
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Shortfalls always close here; on success closeAfter closes as well, and a size of 0 counts as
// success, so it closes too.
std::optional<std::vector<uint8_t>> ZorbRecvAllocBuffer(ZorbConnection& connection,
                                                        uint32_t size, bool closeAfter) {
    std::optional<std::vector<uint8_t>> buffer = ZorbRecvAllocBuffer(connection, size, ZorbShortfall::Close);
    if (buffer && closeAfter) ZorbDisconnect(connection);
    return buffer;
}

std::optional<std::vector<uint8_t>> ZorbRecvAllocBuffer(ZorbConnection& connection, uint32_t size,
                                                        ZorbShortfall shortfall) {
    if (!IsOpen(connection)) return std::nullopt;
    // Checked before the limit, so an empty payload is accepted whatever the limit and reads
    // nothing.
    if (size == 0) return std::vector<uint8_t>();
    if (RefuseOversize(connection, size, ZorbMaxRequestSize())) return std::nullopt;
    std::vector<uint8_t> buffer;
    ZorbRecvOutcome outcome;
    switch (RecvGrowing(connection, buffer, size, outcome)) {
        case Growth::Complete: return buffer;
        case Growth::NoMemory:
            ZorbReportError("Cannot allocate %d byte': WinErr %d", static_cast<int>(size), ENOMEM);
            break;
        case Growth::Broken:
            ZorbReportError("Cannot read buffer from server");
            break;
    }
    // With KeepOpen, both memory failure and a short read leave the connection open; oversize
    // always closed it above.
    if (shortfall == ZorbShortfall::Close) ZorbDisconnect(connection);
    return std::nullopt;
}
