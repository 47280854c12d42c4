// What the server's main loop hands the handler of a request series, and the handler's
// shape. The series below the server (BLOBs, pages, the settings store) serve their
// requests through it; the server's request table names their entries.
#pragma once

#include <cstdint>

#include "msglib/connection.h"
#include "msglib/firstread.h"
#include "msglib/wire.h"

// What a handler gets from the main loop.
struct RequestCall {
    ZorbConnection& listener;
    ZorbConnection& connection;
    ZorbMsgHeader& header;
    int32_t accessLevel;  // the caller's access level (RequestNeedsAccessLevel and
                          // RequestCallerLevel rows; -1 otherwise or when it has none)
    int unlocked;         // 1 once the RC5 gate is open (always 1 with RC5 off)
};

// Answers the client and closes the connection. The result matters only for
// RequestUnlocks rows.
using RequestHandler = int (*)(RequestCall& call);

// What the handler of a message id reads first (msglib/firstread.h) for a caller of that
// access level (-1: none): a series' entry in the server's request table answers it from
// its own table's column, and with nothing for a request its own checks refuse before the
// handler runs.
using RequestFirstReadOf = ZorbFirstRead (*)(uint32_t messageId, int32_t accessLevel);
