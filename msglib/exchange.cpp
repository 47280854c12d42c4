#include "msglib/exchange.h"

#include "foundation/fibers.h"
#include "msglib/deadline.h"
#include "msglib/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Bytes the peer already sent that closing may discard before the kernel would answer
// them with a reset. Bounded so that a peer still streaming cannot hold the close.
constexpr size_t kDisconnectDrainLimit = 1u << 20;
// A served request's receive of fewer bytes than this reads up to this many.
constexpr size_t kReadAheadPiece = 4096;
// Small sends join the piece before them, so a header and what follows it leave in one
// segment.
constexpr size_t kJoinedPieceMax = 64 * 1024;
// The most one send offers: each takes only what the socket has room for.
constexpr size_t kSendPiece = 1 << 20;
// Pieces handed to one sendmsg().
constexpr size_t kPiecesPerSend = 16;

void DrainPendingInput(int socket) {
    char scratch[4096];
    size_t drained = 0;
    while (drained < kDisconnectDrainLimit) {
        ssize_t got = recv(socket, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        drained += static_cast<size_t>(got);
    }
}

// sendfile() with no SIGPIPE for a peer that went away (it takes no MSG_NOSIGNAL): the
// signal is held back for this thread during the call and, when the call raised it,
// taken back, so the peer's going is an EPIPE failure as with send().
ssize_t SendFileQuietly(int socket, int fd, off_t* offset, size_t size) {
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const ssize_t result = sendfile(socket, fd, offset, size);
    const int error = errno;
    if (result < 0 && error == EPIPE && !alreadyPending) {
        const timespec now{};
        while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return result;
}

// Each byte moved extends the deadline at the floor rate.
void Moved(ZorbConnection& connection, size_t bytes) {
    ZorbExtendDeadline(connection, bytes);
    connection.lastMoved = ZorbClock::now();
}

// Whether a send may wait for the socket rather than let the bytes go into a file: a
// client's connection, a request served on no fiber, or a fiber that may park.
bool MayWait(const ZorbConnection& connection) {
    return connection.listener == nullptr || !OnFiber() || FiberMayPark();
}

// One send of the waiting pieces at the front, without blocking: several pieces of memory
// in one sendmsg, or a file range with sendfile. 0 when a file ended before its range.
// Before the close, a send that offers the last bytes of the reply holds them for it
// (MSG_MORE): the connection's end then leaves with them in one segment instead of one of
// its own. Only the last send does, right before the close: bytes that a full socket takes
// only in part are pushed out by the kernel, so nothing is held while the close waits.
ssize_t SendFront(ZorbConnection& connection, bool beforeClose) {
    ZorbOutgoing& front = connection.outgoing.front();
    if (front.file >= 0) {
        off_t at = static_cast<off_t>(front.offset + front.done);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(front.size - front.done, kSendPiece));
        return SendFileQuietly(connection.socket, front.file, &at, want);
    }
    iovec pieces[kPiecesPerSend];
    size_t count = 0;
    size_t offered = 0;
    for (const ZorbOutgoing& piece : connection.outgoing) {
        if (piece.file >= 0 || count == kPiecesPerSend || offered >= kSendPiece) break;
        const size_t skip = count == 0 ? static_cast<size_t>(piece.done) : 0;
        pieces[count].iov_base = const_cast<char*>(piece.bytes.data() + skip);
        pieces[count].iov_len = piece.bytes.size() - skip;
        offered += pieces[count].iov_len;
        ++count;
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    const bool last = beforeClose && count == connection.outgoing.size();
    return sendmsg(connection.socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL | (last ? MSG_MORE : 0));
}

// Takes the bytes that went off the front of the queue.
void Consume(ZorbConnection& connection, size_t went) {
    while (went > 0) {
        ZorbOutgoing& front = connection.outgoing.front();
        const uint64_t whole = front.file >= 0 ? front.size : front.bytes.size();
        const uint64_t left = whole - front.done;
        if (went < left) {
            front.done += went;
            return;
        }
        went -= static_cast<size_t>(left);
        if (front.file < 0) connection.outgoingMemory -= front.bytes.size();
        connection.outgoing.pop_front();
    }
}

// Forgets what waits and closes the files it came from.
void DropOutgoing(ZorbConnection& connection) {
    connection.outgoing.clear();
    connection.outgoingMemory = 0;
    connection.outgoingFiles.clear();
    connection.spillFile = -1;
    connection.spillSize = 0;
}

uint64_t OutgoingBytes(const ZorbConnection& connection) {
    uint64_t total = 0;
    for (const ZorbOutgoing& piece : connection.outgoing)
        total += (piece.file >= 0 ? piece.size : piece.bytes.size()) - piece.done;
    return total;
}

enum class Flush { Try, All };

// Sends what waits: as much as the socket takes now, or (All) everything, waiting for the
// socket between sends; beforeClose when the connection is closed right after (SendFront).
// 0; -1 (errno set) when it could not go; kSendFileEndedEarly when a file ended before
// its range.
int FlushOutgoing(ZorbConnection& connection, Flush how, bool beforeClose = false) {
    while (!connection.outgoing.empty()) {
        const ssize_t went = SendFront(connection, beforeClose);
        if (went > 0) {
            Consume(connection, static_cast<size_t>(went));
            Moved(connection, static_cast<size_t>(went));
            continue;
        }
        if (went < 0 && errno == EINTR) continue;
        if (went < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (how == Flush::Try) return 0;
            if (ZorbWaitToMove(connection, POLLOUT)) continue;
            return -1;
        }
        if (went == 0 && connection.outgoing.front().file >= 0) {
            errno = EIO;
            return kSendFileEndedEarly;
        }
        return -1;
    }
    DropOutgoing(connection);
    return 0;
}

// A file of the system's temporary directory that no name leads to.
int MakeSpillFile() {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    return open(error ? "/tmp" : directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Puts the bytes after those waiting into the spill file; false when no file would take
// them.
bool Spill(ZorbConnection& connection, const void* data, size_t size) {
    if (connection.spillFile < 0) {
        UniqueFd file(MakeSpillFile());
        if (!file.Valid()) return false;
        connection.spillFile = file.Get();
        connection.outgoingFiles.push_back(std::move(file));
    }
    if (!WriteAllToFdAt(connection.spillFile, data, size, connection.spillSize)) return false;
    ZorbOutgoing* back = connection.outgoing.empty() ? nullptr : &connection.outgoing.back();
    if (back != nullptr && back->file == connection.spillFile && back->offset + back->size == connection.spillSize) {
        back->size += size;
    } else {
        connection.outgoing.push_back(ZorbOutgoing{{}, connection.spillFile, connection.spillSize, size, 0});
    }
    connection.spillSize += size;
    return true;
}

void Append(ZorbConnection& connection, const void* data, size_t size) {
    if (size == 0) return;
    if (connection.outgoingMemory + size > ZorbOutgoingMemory && !MayWait(connection) &&
        Spill(connection, data, size))
        return;
    const char* bytes = static_cast<const char*>(data);
    ZorbOutgoing* back = connection.outgoing.empty() ? nullptr : &connection.outgoing.back();
    if (back != nullptr && back->file < 0 && back->bytes.size() + size <= kJoinedPieceMax) {
        back->bytes.append(bytes, size);
    } else {
        connection.outgoing.push_back(ZorbOutgoing{std::string(bytes, size), -1, 0, 0, 0});
    }
    connection.outgoingMemory += size;
}

// After something joined the queue: a client's bytes all go now; a served request's go
// as far as the socket takes them, or on until the memory bound when it may wait.
int Push(ZorbConnection& connection) {
    if (connection.listener == nullptr) return FlushOutgoing(connection, Flush::All);
    const int tried = FlushOutgoing(connection, Flush::Try);
    if (tried != 0) return tried;
    return connection.outgoingMemory > ZorbOutgoingMemory ? FlushOutgoing(connection, Flush::All) : 0;
}

// Moves size bytes with one call that never blocks, waiting for the socket between calls
// until the connection's deadline.
template <typename Move>
ssize_t MoveBefore(ZorbConnection& connection, size_t size, size_t* moved, Move move) {
    size_t total = 0;
    ssize_t result = static_cast<ssize_t>(size);
    while (total < size) {
        ssize_t went = move(total);
        if (went > 0) {
            total += static_cast<size_t>(went);
            Moved(connection, static_cast<size_t>(went));
            continue;
        }
        if (went < 0 && errno == EINTR) continue;
        if (went < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ZorbWaitToMove(connection, POLLIN)) continue;
        result = went < 0 ? -1 : 0;
        break;
    }
    if (moved != nullptr) *moved = total;
    return result;
}

// A request that would read its client's bytes holding the thread: a client that sends
// them slowly would hold every other client up meanwhile.
void ReportReadOnTheThread(const ZorbConnection& connection) {
    ZorbReportError("A request from %s reads its client's bytes without waiting aside",
                    connection.peerName.c_str());
#ifndef NDEBUG
    std::abort();
#endif
}

}  // namespace

ssize_t ZorbRecvBefore(ZorbConnection& connection, void* buffer, size_t size, size_t* received) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    // A served request waits aside for its client's bytes: it never holds the thread for
    // them.
    const FiberWaitScope aside;
    // What arrived before the request was served comes first.
    const size_t ahead = std::min(size, connection.readAhead.size() - connection.readAheadUsed);
    if (ahead > 0) {
        std::memcpy(bytes, connection.readAhead.data() + connection.readAheadUsed, ahead);
        connection.readAheadUsed += ahead;
        if (connection.readAheadUsed == connection.readAhead.size()) {
            std::vector<uint8_t>().swap(connection.readAhead);
            connection.readAheadUsed = 0;
        }
    }
    if (ahead < size && connection.listener != nullptr && OnFiber() && !connection.peerEnded) {
        // Bytes past what the request is served with are read by a handler its table row
        // lets wait aside; anything else is a fault of the table or of the handler.
        if (!FiberMayPark()) ReportReadOnTheThread(connection);
        if (FiberYield() != 0) {
            if (received != nullptr) *received = ahead;
            return -1;
        }
    }
    // Reply bytes go before the peer is waited for: it may wait for them.
    if (ahead < size && FlushOutgoing(connection, Flush::All) != 0) {
        if (received != nullptr) *received = ahead;
        return -1;
    }
    size_t rest = 0;
    uint8_t* into = bytes + ahead;
    const size_t want = size - ahead;
    ssize_t result = MoveBefore(connection, want, &rest, [&](size_t done) -> ssize_t {
        const size_t left = want - done;
        if (connection.listener == nullptr || left >= kReadAheadPiece)
            return recv(connection.socket, into + done, left, MSG_DONTWAIT);
        // A served request's fields arrive together and are read a few bytes at a time:
        // a small read takes what came with it, for the reads that follow.
        uint8_t piece[kReadAheadPiece];
        const ssize_t got = recv(connection.socket, piece, sizeof piece, MSG_DONTWAIT);
        if (got <= 0) return got;
        const size_t used = std::min(left, static_cast<size_t>(got));
        std::memcpy(into + done, piece, used);
        if (static_cast<size_t>(got) > used) {
            connection.readAhead.assign(piece + used, piece + got);
            connection.readAheadUsed = 0;
            ZorbExtendDeadline(connection, static_cast<uint64_t>(got) - used);
        }
        return static_cast<ssize_t>(used);
    });
    if (received != nullptr) *received = ahead + rest;
    return result == static_cast<ssize_t>(size - ahead) ? static_cast<ssize_t>(size) : result;
}

int ZorbSendBytes(ZorbConnection& connection, const void* data, size_t size) {
    // With nothing waiting the bytes go straight from the caller's buffer, as far as the
    // socket takes them.
    size_t went = 0;
    while (connection.outgoing.empty() && went < size) {
        const ssize_t sent = send(connection.socket, static_cast<const char*>(data) + went, size - went,
                                  MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            went += static_cast<size_t>(sent);
            Moved(connection, static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return -1;
    }
    Append(connection, static_cast<const char*>(data) + went, size - went);
    return Push(connection) == 0 ? 0 : -1;
}

int ZorbHoldBytes(ZorbConnection& connection, const void* data, size_t size) {
    Append(connection, data, size);
    return 0;
}

int ZorbSendFileRange(ZorbConnection& connection, int fd, uint64_t offset, uint64_t size) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return -1;
    // A file shorter than the range gives the bytes it has, and then the failure.
    const uint64_t end = static_cast<uint64_t>(info.st_size);
    const uint64_t there = end > offset ? std::min(size, end - offset) : 0;
    if (there > 0) {
        UniqueFd file(fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!file.Valid()) return -1;
        connection.outgoing.push_back(ZorbOutgoing{{}, file.Get(), offset, there, 0});
        connection.outgoingFiles.push_back(std::move(file));
        const int pushed = Push(connection);
        if (pushed != 0) return pushed;
    }
    return there == size ? 0 : kSendFileEndedEarly;
}

namespace {

// ZorbDisconnect, telling whether the reply bytes waiting left: 0, or -1 with the error of
// the send that failed.
int CloseConnection(ZorbConnection& connection) {
    // Bytes the peer sent past what its request was read for: it may send more still, so
    // its close waits for them as for any request not read whole, or a reset could take
    // the reply away from it.
    if (connection.readAheadUsed < connection.readAhead.size()) connection.inputDone = false;
    std::vector<uint8_t>().swap(connection.readAhead);
    connection.readAheadUsed = 0;
    int savedErrno = errno;
    // A handler on a fiber does not wait for its reader: the rest of its reply leaves
    // once the request has ended.
    if (connection.closeAtEnd && FlushOutgoing(connection, Flush::Try, true) == 0 && !connection.outgoing.empty()) {
        connection.closingSocket = connection.socket;
        connection.socket = NO_SOCKET;
        errno = savedErrno;
        return 0;
    }
    // A reply still waiting reaches the peer.
    const int flushed = FlushOutgoing(connection, Flush::All, true) == 0 ? 0 : -1;
    if (flushed != 0) savedErrno = errno;
    DropOutgoing(connection);
    connection.listener = nullptr;
    if (!connection.inputDone) {
        shutdown(connection.socket, SHUT_WR);
        DrainPendingInput(connection.socket);
    }
    close(connection.socket);
    connection.socket = NO_SOCKET;
    connection.inputDone = false;
    errno = savedErrno;
    return flushed;
}

}  // namespace

int ZorbDisconnect(ZorbConnection& connection) {
    if (connection.socket == NO_SOCKET) return -1;
    CloseConnection(connection);
    return 0;
}

int ZorbSendAndClose(ZorbConnection& connection, const void* data, size_t size) {
    if (connection.socket == NO_SOCKET) return -1;
    Append(connection, data, size);
    return CloseConnection(connection);
}

void ZorbFinishRequest(ZorbConnection& connection) {
    // The rest of the reply leaves as its reader takes it, the request waiting aside.
    const FiberWaitScope aside;
    connection.closeAtEnd = false;
    if (connection.closingSocket != NO_SOCKET) {
        connection.socket = connection.closingSocket;
        connection.closingSocket = NO_SOCKET;
    }
    if (connection.socket == NO_SOCKET) return;
    const uint64_t waiting = OutgoingBytes(connection);
    if (FlushOutgoing(connection, Flush::All, true) != 0) {
        ZorbReportError("Cannot send %llu bytes: Got %d, SockErr %d", static_cast<unsigned long long>(waiting), -1,
                        errno);
        DropOutgoing(connection);
    }
    ZorbDisconnect(connection);
}
