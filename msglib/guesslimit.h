// A limit on guessing from one address. Logon ids are 32-bit secrets: a client that names
// ids without a session, enters wrong pass phrases or fails password logons is guessing.
// Guesses are counted per peer address (per /64 network for IPv6, where one host holds a
// whole /64); past the limit in one window that address's guesses are refused at once,
// and the refusal is logged once per window. Other addresses are never slowed.
#pragma once

#include "msglib/connection.h"

#include <chrono>
#include <cstdint>

// Counts one guess from the connection's peer.
void ZorbCountGuess(const ZorbConnection& connection);

// True while the peer's address has made more guesses than the limit allows in the
// current window. The first refusal of each window is logged.
bool ZorbGuessLimitReached(const ZorbConnection& connection);

// The guesses allowed per window and the window (default 20 per minute); forgets every
// count.
void ZorbSetGuessLimit(uint32_t guesses, std::chrono::milliseconds window);

// Back to the default limit with no counts (for tests).
void ZorbResetGuessLimits();
