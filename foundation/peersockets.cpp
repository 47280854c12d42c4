/*
 * Implements the deadline-bounded socket calls. Each blocking step becomes an attempt that never
 * waits. When that attempt would block, a poll follows whose time-out is recomputed from the one
 * shared deadline, so retries and partial transfers never stretch it. Sends and receives share one
 * byte-moving loop that differs only in the call it makes and the event it waits for. A connect
 * switches the socket to non-blocking only for its own duration.
 */
#include "foundation/peersockets.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>

#include "foundation/log.h"

namespace {

using Clock = std::chrono::steady_clock;

// What poll may wait for the deadline: -1 for one that never ends, 0 once it passed.
int PollMilliseconds(SocketDeadline deadline)
{
    if (deadline == SocketDeadline::max())
        return -1;
    // Rounding up keeps poll from being handed 0 while time is left: 0.3 ms remaining becomes 1 ms
    // instead of a busy 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline gives a negative count, clamped to 0 so poll only checks. A span beyond
    // int range is cut to INT_MAX, and WaitReady simply polls again when that runs out.
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// Waits until the socket is ready for the events or the deadline passes: true when
// ready (or in error, which the next call reports); false with errno set otherwise.
bool WaitReady(int socket, short events, SocketDeadline deadline)
{
    for (;;) {
        pollfd entry{socket, events, 0};
        const int ready = ::poll(&entry, 1, PollMilliseconds(deadline));
        if (ready > 0)
            return true;
        if (ready == 0) {
            // poll may wake a little early on a coarse clock; only a passed deadline ends.
            if (DeadlinePassed(deadline)) {
                errno = ETIMEDOUT;
                return false;
            }
            continue;
        }
        // An interrupted poll is retried with a fresh time-out; any other failure leaves poll's
        // errno for the caller.
        if (errno != EINTR)
            return false;
    }
}

// Moves `length` bytes with `step(done)`, a send or receive that never waits, and waits
// for `events` between steps until the deadline. A step that moves nothing means the
// peer closed the connection.
template <class Step>
bool MoveAllBefore(int socket, size_t length, short events, SocketDeadline deadline, size_t& done, Step step)
{
    done = 0;
    while (done < length) {
        // The step is tried before any wait, so bytes the socket can already take or holds still
        // move after the deadline. The deadline ends the call only once a step would block.
        const ssize_t n = step(done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // recv returns 0 only at the end of the stream; ECONNRESET tells that apart from a
        // time-out.
        if (n == 0) {
            errno = ECONNRESET;
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (DeadlinePassed(deadline)) {
            errno = ETIMEDOUT;
            return false;
        }
        if (!WaitReady(socket, events, deadline))
            return false;
    }
    return true;
}

} // namespace

SocketDeadline DeadlineAfter(std::chrono::milliseconds timeout)
{
    if (timeout.count() <= 0)
        return SocketDeadline::max();
    const auto now = Clock::now();
    // now + timeout would overflow the clock when the time-out exceeds what is left before max(),
    // so such a time-out is endless too.
    if (timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(SocketDeadline::max() - now))
        return SocketDeadline::max();
    return now + timeout;
}

bool DeadlinePassed(SocketDeadline deadline)
{
    return deadline != SocketDeadline::max() && Clock::now() >= deadline;
}

int ConnectBefore(int socket, const sockaddr* address, socklen_t length, SocketDeadline deadline)
{
    if (DeadlinePassed(deadline))
        return ETIMEDOUT;
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    int error = 0;
    // A non-blocking connect returns EINPROGRESS instead of waiting for the handshake, and EINTR
    // leaves the attempt running. Both cases wait for the socket to become writable.
    if (::connect(socket, address, length) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            if (!WaitReady(socket, POLLOUT, deadline)) {
                error = errno;
            } else {
                // Writability only says the attempt ended; SO_ERROR holds its result, 0 when
                // connected, for example ECONNREFUSED otherwise.
                socklen_t size = sizeof error;
                if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
            }
        }
    }
    // Blocking mode is restored on every path after it was set. A failure to restore it is
    // reported only when the connect itself succeeded, so it never hides the connect's error.
    if (fcntl(socket, F_SETFL, flags) != 0 && error == 0)
        error = errno;
    return error;
}

bool SendAllBefore(int socket, const void* data, size_t length, SocketDeadline deadline, size_t& sent)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    return MoveAllBefore(socket, length, POLLOUT, deadline, sent, [&](size_t done) {
        // MSG_DONTWAIT makes this one call non-blocking without touching the socket's flags.
        return ::send(socket, bytes + done, length - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    });
}

bool RecvAllBefore(int socket, void* buffer, size_t size, SocketDeadline deadline, size_t& received)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    return MoveAllBefore(socket, size, POLLIN, deadline, received, [&](size_t done) {
        return ::recv(socket, bytes + done, size - done, MSG_DONTWAIT);
    });
}

bool PeerSpokeOutOfTurn(int socket)
{
    uint8_t byte;
    ssize_t n;
    // MSG_PEEK leaves the byte queued. n > 0 is unsolicited data, n == 0 an orderly close, and an
    // error other than EAGAIN (such as ECONNRESET) a broken connection; all three count as out of
    // turn.
    do
        n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

uint16_t PeerPortNumber(const std::string& text)
{
    uint32_t port = 0;
    // Empty text skips the loop and gives 0; leading zeros pass, so "080" is 80.
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return 0;
        port = port * 10 + static_cast<uint32_t>(ch - '0');
        // Checked after each digit, so port never exceeds 655359 and cannot wrap: "65536" returns
        // 0 at its last digit.
        if (port > 65535)
            return 0;
    }
    return static_cast<uint16_t>(port);
}

bool ResolvePeerHost(const std::string& host, in_addr& address, int& error)
{
    if (inet_pton(AF_INET, host.c_str(), &address) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0 || list == nullptr) {
        // EAI_SYSTEM puts the real failure in errno; any other value is the resolver's own EAI_
        // code.
        error = rc == EAI_SYSTEM ? errno : rc;
        if (list != nullptr)
            freeaddrinfo(list);
        LogMessage(0, "Cannot resolve host '%s': SockErr %d", host.c_str(), error);
        return false;
    }
    // The AF_INET hint makes each entry a sockaddr_in; only the first is used.
    address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
    freeaddrinfo(list);
    return true;
}
