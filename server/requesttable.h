// What each client message is: one table of message-id ranges with the handler that
// serves them and what the main loop does before and around it (RC5 gate, access check,
// first reply header, whether it may wait aside). The main loop finds the row and applies
// its flags; a handler holds only its own work. A request series is added by giving its
// row a handler.
#pragma once

#include <cstdint>
#include <span>

#include "msglib/requestcall.h"

enum RequestFlags : uint32_t {
    // The caller's session must give an access level: without one the client gets
    // {6000, 1}; with one {2, 1} goes first and the handler writes the second header.
    RequestNeedsAccessLevel = 1,
    // The caller's access level is looked up and passed on unchecked (negative: none).
    RequestCallerLevel = 2,
    // A pass-phrase message: served while RC5 keeps the server locked, after a first
    // header {2, 1}, and without a duration line.
    RequestPassPhrase = 4,
    // Answered {6000, 0} unless RC5 keeps the server locked.
    RequestOnlyWhileLocked = 8,
    // Not supported while RC5 is off.
    RequestNeedsRC5 = 16,
    // A handler result of 1 opens the RC5 gate.
    RequestUnlocks = 32,
};

struct RequestRoute {
    uint32_t firstId;
    uint32_t lastId;
    const char* name;
    RequestHandler handler;  // nullptr: the series is not served ("not supported")
    uint32_t flags;
    // Whether the handler may wait aside (foundation/fibers.h): it holds nothing another
    // request may change across its waits. For a series' row, whether the series' entry
    // may, which then sets it from the request's own row of the series' table before that
    // row's handler runs. Every row says it.
    bool waitsAside;
    // What the handler of each id reads first, so that the request is served only once
    // those bytes are in (a series answers from its own table); nullptr: nothing beyond
    // the header.
    RequestFirstReadOf firstRead = nullptr;
};

// Every row, in ascending id order, ranges never overlapping.
std::span<const RequestRoute> RequestRoutes();

// The row of a message id, or nullptr for an id no row covers.
const RequestRoute* FindRequestRoute(uint32_t messageId);

