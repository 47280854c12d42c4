#include "msglib/deadline.h"

#include "msglib/state.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <climits>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

namespace {

// Milliseconds to pass to poll: the time left rounded up, -1 for ever.
int PollTimeout(ZorbClock::time_point deadline) {
    if (deadline == ZorbNoDeadline) {
        auto ms = ZorbClientTimeout().count();
        return ms <= 0 ? -1 : static_cast<int>(std::min<long long>(ms, INT_MAX));
    }
    auto left = deadline - ZorbClock::now();
    if (left <= ZorbClock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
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

// Moves size bytes with one call that never blocks (a recv or a send), waiting for the
// socket between calls until the connection's deadline; beforeWait runs before each wait
// and may end the move (false).
template <typename Move, typename BeforeWait>
ssize_t MoveBefore(const ZorbConnection& connection, size_t size, size_t* moved, short events, Move move,
                   BeforeWait beforeWait) {
    size_t total = 0;
    ssize_t result = static_cast<ssize_t>(size);
    while (total < size) {
        ssize_t went = move(total);
        if (went > 0) {
            total += static_cast<size_t>(went);
            continue;
        }
        if (went < 0 && errno == EINTR) continue;
        if (went < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && beforeWait() &&
            ZorbWaitForSocket(connection.socket, events, connection.deadline) == ZorbWaitResult::Ready) {
            continue;
        }
        result = went < 0 ? -1 : 0;
        break;
    }
    if (moved != nullptr) *moved = total;
    return result;
}

ssize_t SendBytes(const ZorbConnection& connection, const uint8_t* bytes, size_t size, size_t* sent) {
    return MoveBefore(connection, size, sent, POLLOUT, [&](size_t done) {
        return send(connection.socket, bytes + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    }, [] { return true; });
}

// Held bytes and a small send leave together; a large one is not copied for it.
constexpr size_t kJoinedSendMax = 64 * 1024;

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
    return MoveBefore(connection, size, received, POLLIN, [&](size_t done) {
        return recv(connection.socket, bytes + done, size - done, MSG_DONTWAIT);
    }, [&] { return ZorbSendHeld(connection) == 0; });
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

ssize_t ZorbSendFileBefore(ZorbConnection& connection, int fd, uint64_t offset, size_t size, size_t* sent) {
    if (ZorbSendHeld(connection) != 0) {
        if (sent != nullptr) *sent = 0;
        return -1;
    }
    return MoveBefore(connection, size, sent, POLLOUT, [&](size_t done) {
        off_t at = static_cast<off_t>(offset + done);
        return SendFileQuietly(connection.socket, fd, &at, size - done);
    }, [] { return true; });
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
