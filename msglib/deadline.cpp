#include "msglib/deadline.h"

#include "foundation/fibers.h"
#include "msglib/addresslimits.h"
#include "msglib/report.h"
#include "msglib/state.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <poll.h>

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

// Whether a connection waits for the thread a request holds: one accepted and not served
// yet, one still in the listener's backlog, or a ready one waiting for a fiber.
bool OthersWaitForThread(const ZorbConnection& listener) {
    if (listener.waitingStarts > 0 || listener.readyStartWaits) return true;
    if (listener.socket == NO_SOCKET) return false;
    pollfd entry{listener.socket, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

enum class RequestWait { Ready, TimedOut, Stalled, Stopped, Failed };

// A served request's wait for a descriptor (its socket, or what tells that another
// request gave something back): until it is ready, the deadline passes, the server stops,
// or, while others wait for what the request holds, the request has moved no byte for the
// stall time, counted from the later of its last byte and the start of this wait, so a
// client always has that long to answer what the server just did. Parked, it looks again
// every stall time whether others wait; holding the thread, a new connection on the
// listener ends the wait early to look.
RequestWait WaitForRequest(const ZorbConnection& connection, int fd, short events) {
    const ZorbConnection& listener = *connection.listener;
    const ZorbClock::time_point began = ZorbClock::now();
    const ZorbClock::time_point stallAt = std::max(connection.lastMoved, began) + ZorbStallTime;
    ZorbClock::time_point lookAt = stallAt;
    for (;;) {
        const bool parks = FiberMayPark();
        const bool othersWait = parks ? listener.readyStartWaits : OthersWaitForThread(listener);
        const bool lookForNew = !parks && !othersWait;
        const ZorbClock::time_point wakeAt =
            parks ? std::min(connection.deadline, lookAt) : othersWait ? std::min(connection.deadline, stallAt)
                                                                       : connection.deadline;
        pollfd entries[3] = {{fd, events, 0},
                             {ZorbStopWakeFd(), POLLIN, 0},
                             {lookForNew ? listener.socket : -1, POLLIN, 0}};
        const int ready = FiberPoll(entries, 3, MillisecondsUntil(wakeAt));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return RequestWait::Failed;
        if (!ZorbRunning()) return RequestWait::Stopped;
        if (entries[0].revents != 0) return RequestWait::Ready;
        const ZorbClock::time_point now = ZorbClock::now();
        if (now >= connection.deadline) return RequestWait::TimedOut;
        const bool stillOthers = FiberMayPark() ? listener.readyStartWaits : OthersWaitForThread(listener);
        if (now >= stallAt && stillOthers) return RequestWait::Stalled;
        if (now >= lookAt) lookAt = now + ZorbStallTime;
    }
}

}  // namespace

bool ZorbWaitToMove(const ZorbConnection& connection, short events) {
    if (connection.listener == nullptr) {
        return ZorbWaitForSocket(connection.socket, events, connection.deadline) == ZorbWaitResult::Ready;
    }
    const char* why = nullptr;
    switch (WaitForRequest(connection, connection.socket, events)) {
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

bool ZorbWaitAsideFor(const ZorbConnection& connection, int fd, const char* what) {
    const FiberWaitScope aside;
    const char* why = nullptr;
    if (connection.listener == nullptr || !FiberMayPark()) {
        // The holder cannot run while this request holds the thread.
        why = "it could not wait aside here";
        errno = EBUSY;
    } else {
        switch (WaitForRequest(connection, fd, POLLIN)) {
            case RequestWait::Ready: return true;
            case RequestWait::Stopped: errno = ECANCELED; return false;
            case RequestWait::Failed: why = "its wait failed"; break;
            case RequestWait::TimedOut: why = "its time ran out"; errno = ETIMEDOUT; break;
            case RequestWait::Stalled: why = "it gave its stack to a ready client"; errno = ETIMEDOUT; break;
        }
    }
    ZorbReportError("Dropped the request from %s while %s was in use by another request: %s",
                    connection.peerName.c_str(), what, why);
    return false;
}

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
