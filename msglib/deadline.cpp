#include "msglib/deadline.h"

#include "msglib/accept.h"
#include "msglib/addresslimits.h"
#include "msglib/report.h"
#include "msglib/state.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <climits>
#include <cstring>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

namespace {

// Milliseconds to pass to poll until the time: the time left rounded up, -1 for ever.
int MillisecondsUntil(ZorbClock::time_point when) {
    if (when == ZorbNoDeadline) return -1;
    auto left = when - ZorbClock::now();
    if (left <= ZorbClock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// Milliseconds to pass to poll for a deadline: without one, the client time-out.
int PollTimeout(ZorbClock::time_point deadline) {
    if (deadline == ZorbNoDeadline) {
        auto ms = ZorbClientTimeout().count();
        return ms <= 0 ? -1 : static_cast<int>(std::min<long long>(ms, INT_MAX));
    }
    return MillisecondsUntil(deadline);
}

enum class RequestWait { Ready, TimedOut, Stalled, Stopped, Failed };

// A served request's wait for its socket: until the socket is ready, the deadline passes,
// the server stops, or (while other connections wait for the server) the request has moved
// no byte for the stall time, counted from the later of its last byte and the start of
// this wait, so a client always has that long to answer what the server just did.
RequestWait WaitForRequest(const ZorbConnection& connection, short events) {
    const ZorbClock::time_point began = ZorbClock::now();
    const ZorbClock::time_point stallAt = std::max(connection.lastMoved, began) + ZorbStallTime;
    for (;;) {
        const bool othersWait = ZorbConnectionsWaiting(*connection.listener);
        const ZorbClock::time_point wakeAt = othersWait ? std::min(connection.deadline, stallAt) : connection.deadline;
        // While nobody else waits, a new connection on the listener ends the wait early.
        pollfd entries[3] = {{connection.socket, events, 0},
                             {ZorbStopWakeFd(), POLLIN, 0},
                             {othersWait ? -1 : connection.listener->socket, POLLIN, 0}};
        const int ready = poll(entries, 3, MillisecondsUntil(wakeAt));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return RequestWait::Failed;
        if (!ZorbRunning()) return RequestWait::Stopped;
        if (entries[0].revents != 0) return RequestWait::Ready;
        const ZorbClock::time_point now = ZorbClock::now();
        if (now >= connection.deadline) return RequestWait::TimedOut;
        if (othersWait && now >= stallAt) return RequestWait::Stalled;
    }
}

// Waits before the next try of a transfer; false (errno set) when the transfer must end.
// A served request dropped for its time or for stalling is logged and counted.
bool WaitToMove(const ZorbConnection& connection, short events) {
    if (connection.listener == nullptr) {
        return ZorbWaitForSocket(connection.socket, events, connection.deadline) == ZorbWaitResult::Ready;
    }
    const char* why = nullptr;
    switch (WaitForRequest(connection, events)) {
        case RequestWait::Ready: return true;
        case RequestWait::Stopped: errno = ECANCELED; return false;
        case RequestWait::Failed: return false;
        case RequestWait::TimedOut: why = "its time ran out"; break;
        case RequestWait::Stalled: why = "it moved no byte for a second while other clients waited"; break;
    }
    ZorbReportError("Dropped the request from %s: %s", connection.peerName.c_str(), why);
    ZorbCountStall(connection.address);
    errno = ETIMEDOUT;
    return false;
}

// Moves size bytes with one call that never blocks (a recv or a send), waiting for the
// socket between calls until the connection's deadline. Each byte moved extends the
// deadline at the floor rate.
template <typename Move>
ssize_t MoveBefore(ZorbConnection& connection, size_t size, size_t* moved, short events, Move move) {
    size_t total = 0;
    ssize_t result = static_cast<ssize_t>(size);
    while (total < size) {
        ssize_t went = move(total);
        if (went > 0) {
            total += static_cast<size_t>(went);
            ZorbExtendDeadline(connection, static_cast<uint64_t>(went));
            connection.lastMoved = ZorbClock::now();
            continue;
        }
        if (went < 0 && errno == EINTR) continue;
        if (went < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitToMove(connection, events)) continue;
        result = went < 0 ? -1 : 0;
        break;
    }
    if (moved != nullptr) *moved = total;
    return result;
}

}  // namespace

ZorbWaitResult ZorbWaitForSocket(int socket, short events, ZorbClock::time_point deadline) {
    for (;;) {
        int timeout = PollTimeout(deadline);
        pollfd entries[2] = {{socket, events, 0}, {ZorbStopWakeFd(), POLLIN, 0}};
        int ready = poll(entries, entries[1].fd >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ZorbWaitResult::Failed;
        if (!ZorbRunning()) {
            errno = ECANCELED;
            return ZorbWaitResult::Stopped;
        }
        if (entries[0].revents != 0) return ZorbWaitResult::Ready;
        // poll rounds to milliseconds and may wake a little early; a wake-up of a stop
        // already taken back is passed over.
        if (ready == 0 && (deadline == ZorbNoDeadline || ZorbClock::now() >= deadline)) {
            errno = ETIMEDOUT;
            return ZorbWaitResult::TimedOut;
        }
    }
}

void ZorbExtendDeadline(ZorbConnection& connection, uint64_t bytes) {
    if (connection.deadline == ZorbNoDeadline) return;
    auto extra = std::chrono::duration_cast<ZorbClock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / ZorbFloorBytesPerSecond));
    connection.deadline += extra;
}

namespace {

ssize_t SendBytes(ZorbConnection& connection, const uint8_t* bytes, size_t size, size_t* sent) {
    return MoveBefore(connection, size, sent, POLLOUT, [&](size_t done) {
        return send(connection.socket, bytes + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    });
}

// Held bytes and a small send leave together; a large one is not copied for it.
constexpr size_t kJoinedSendMax = 64 * 1024;

// A served request's receive of fewer bytes than this reads up to this many.
constexpr size_t kReadAheadPiece = 4096;

}  // namespace

int ZorbSendHeld(ZorbConnection& connection) {
    if (connection.held.empty()) return 0;
    std::string held = std::move(connection.held);
    connection.held.clear();
    return SendBytes(connection, reinterpret_cast<const uint8_t*>(held.data()), held.size(), nullptr) ==
                   static_cast<ssize_t>(held.size())
               ? 0
               : -1;
}

ssize_t ZorbRecvBefore(ZorbConnection& connection, void* buffer, size_t size, size_t* received) {
    auto* bytes = static_cast<uint8_t*>(buffer);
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
    // Held reply bytes go before the peer is waited for: it may wait for them.
    if (ahead < size && ZorbSendHeld(connection) != 0) {
        if (received != nullptr) *received = ahead;
        return -1;
    }
    size_t rest = 0;
    uint8_t* into = bytes + ahead;
    const size_t want = size - ahead;
    ssize_t result = MoveBefore(connection, want, &rest, POLLIN, [&](size_t done) -> ssize_t {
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

namespace {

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

}  // namespace

ssize_t ZorbSendFileBefore(ZorbConnection& connection, int fd, uint64_t offset, size_t size,
                           size_t* sent) {
    if (ZorbSendHeld(connection) != 0) {
        if (sent != nullptr) *sent = 0;
        return -1;
    }
    return MoveBefore(connection, size, sent, POLLOUT, [&](size_t done) {
        off_t at = static_cast<off_t>(offset + done);
        return SendFileQuietly(connection.socket, fd, &at, size - done);
    });
}

ssize_t ZorbSendBefore(ZorbConnection& connection, const void* data, size_t size, size_t* sent) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (connection.held.empty()) return SendBytes(connection, bytes, size, sent);
    if (size > kJoinedSendMax) {
        if (ZorbSendHeld(connection) != 0) {
            if (sent != nullptr) *sent = 0;
            return -1;
        }
        return SendBytes(connection, bytes, size, sent);
    }
    std::string joined = std::move(connection.held);
    connection.held.clear();
    const size_t heldSize = joined.size();
    joined.append(reinterpret_cast<const char*>(bytes), size);
    size_t went = 0;
    const ssize_t result =
        SendBytes(connection, reinterpret_cast<const uint8_t*>(joined.data()), joined.size(), &went);
    if (sent != nullptr) *sent = went > heldSize ? went - heldSize : 0;
    return went == joined.size() ? static_cast<ssize_t>(size) : result;
}
