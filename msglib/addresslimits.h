// Limits per peer address on what only an attacker does often: guessing and stalling.
// Each is counted per address (per /64 network for IPv6, where one host holds a whole
// /64) in a window that starts with the address's first count; past the limit the
// address is refused for the rest of the window, the refusal logged once per window.
// Other addresses are never slowed, and sessions are never ended.
//
// Guesses: logon ids are 32-bit secrets, so a client that names ids without a session,
// enters wrong pass phrases or fails password logons is guessing. Past the limit that
// address's guesses are refused at once.
//
// Stalls: a request closed because its client did not send it in time (its start or the
// bytes its handler reads first), or dropped because it moved no byte while others waited
// or ran out of time. Past the limit every new connection from the address is closed as
// soon as it is accepted.
#pragma once

#include "msglib/connection.h"

#include <chrono>
#include <cstdint>

#include <sys/socket.h>

// Counts one guess from the connection's peer.
void ZorbCountGuess(const ZorbConnection& connection);

// True while the peer's address has made more guesses than the limit allows in the
// current window. The first refusal of each window is logged.
bool ZorbGuessLimitReached(const ZorbConnection& connection);

// While the limit is reached (as ZorbGuessLimitReached, logged the same), how long until
// the peer's window ends and its guesses are heard again; 0 when it is not reached.
std::chrono::milliseconds ZorbGuessLimitWait(const ZorbConnection& connection);

// The guesses allowed per window and the window (default 20 per minute); forgets every
// count.
void ZorbSetGuessLimit(uint32_t guesses, std::chrono::milliseconds window);

// Back to the default limit with no counts (for tests).
void ZorbResetGuessLimits();

// Counts one stalled request from the address.
void ZorbCountStall(const sockaddr_storage& address);

// True while the address has stalled more requests than the limit allows in the current
// window. The first refusal of each window is logged.
bool ZorbStallLimitReached(const sockaddr_storage& address);

// The stalls allowed per window and the window (default 20 per minute); forgets every
// count.
void ZorbSetStallLimit(uint32_t stalls, std::chrono::milliseconds window);

// Back to the default limit with no counts (for tests).
void ZorbResetStallLimits();
