// The waits of the request path. Every receive and send on a connection first tries the
// call without blocking; only when the socket is not ready does it wait, with poll, for
// the time left before the connection's deadline, and a stop (the run flag cleared) ends
// the wait at once. A served request's deadline grows only with the bytes that actually
// arrive or leave, at the floor rate, so an announced size that never comes buys no time;
// and while other connections wait, a served request that moves no byte for ZorbStallTime
// is dropped. A request therefore holds the server's one thread for at most its deadline,
// and a stalled one for about a second, however its client behaves.
#pragma once

#include "msglib/connection.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The slowest transfer an honest peer is allowed: a request's deadline grows by the time
// the bytes that arrived or left need at this rate.
inline constexpr uint64_t ZorbFloorBytesPerSecond = 64 * 1024;

// How long a served request may move no byte while other connections wait for the
// server. Honest clients send a request whole and read their reply as it comes.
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

// recv() and send() on the connection's socket that wait at most until its deadline; a
// receive takes the bytes that arrived before the request was served first. Each returns
// the bytes moved; on a shortfall it returns the failing call's result (0 when the peer
// closed, -1 with errno set, ETIMEDOUT and ECANCELED included) and tells how many bytes
// went before it. A served request dropped for its deadline or for stalling is logged with
// its peer and counted against its address (ZorbCountStall). Held reply bytes go out
// first: with the data of the send, or before the receive waits for the peer.
ssize_t ZorbRecvBefore(ZorbConnection& connection, void* buffer, size_t size, size_t* received);
ssize_t ZorbSendBefore(ZorbConnection& connection, const void* data, size_t size, size_t* sent);
// Sends the held reply bytes, waiting at most until the deadline: 0, or -1 (errno set)
// when they could not all go.
int ZorbSendHeld(ZorbConnection& connection);
// The same as ZorbSendBefore for size bytes of an open file from offset, which go from
// the file to the socket without a copy through this process (0 also when the file ends
// early); held bytes go first.
ssize_t ZorbSendFileBefore(ZorbConnection& connection, int fd, uint64_t offset, size_t size, size_t* sent);
