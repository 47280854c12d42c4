// The waits of the request path. Every receive and send on a connection first tries the
// call without blocking; only when the socket is not ready does it wait here, for the time
// left before the connection's deadline, and a stop (the run flag cleared) ends the wait
// at once. A served request's deadline grows only with the bytes that actually arrive or
// leave, at the floor rate, so an announced size that never comes buys no time.
//
// A served request on a fiber that may park (foundation/fibers.h) waits parked: the
// server serves the others meanwhile, and the request stays until its deadline, unless
// every fiber is taken and another request is ready to be served, when one that has
// moved no byte for ZorbStallTime gives way. A request that may not park holds the
// server's one thread for its wait, and gives way after ZorbStallTime without a byte as
// soon as any other connection waits to be served. Either way a request holds the thread
// for at most about a second, however its client behaves.
#pragma once

#include "msglib/connection.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

// The slowest transfer an honest peer is allowed: a request's deadline grows by the time
// the bytes that arrived or left need at this rate.
inline constexpr uint64_t ZorbFloorBytesPerSecond = 64 * 1024;

// How long a served request may move no byte while others wait for what it holds (the
// thread, or the last free fiber). Honest clients send a request whole and read their
// reply as it comes.
inline constexpr std::chrono::milliseconds ZorbStallTime{1000};

enum class ZorbWaitResult { Ready, TimedOut, Stopped, Failed };

// Waits until the socket is ready for events (POLLIN or POLLOUT), the deadline has passed
// or the run flag is cleared. With ZorbNoDeadline the wait lasts at most the client
// time-out (for ever when that is 0). errno is ETIMEDOUT after a time-out and ECANCELED
// after a stop.
ZorbWaitResult ZorbWaitForSocket(int socket, short events, ZorbClock::time_point deadline);

// Moves the connection's deadline on by what bytes need at the floor rate (nothing for a
// connection without a deadline).
void ZorbExtendDeadline(ZorbConnection& connection, uint64_t bytes);

// The wait before the next try of a transfer on the connection: true once the socket is
// ready for events; false (errno set: ETIMEDOUT, ECANCELED after a stop) when the transfer
// must end. A served request dropped for its deadline or for stalling is logged with its
// peer and counted against its address (ZorbCountStall).
bool ZorbWaitToMove(const ZorbConnection& connection, short events);

// The wait of a served request for something another request holds, as it would wait for
// its socket (parked, until its deadline, giving way when every fiber is taken and another
// request is ready): true once fd is readable. False when the request must end without
// it, logged with its peer and what it waited for (not counted against its address): its
// time ran out or it gave way (errno ETIMEDOUT), the server stops (ECANCELED), or it may
// not park here, so that the holder could never run (EBUSY).
bool ZorbWaitAsideFor(const ZorbConnection& connection, int fd, const char* what);
