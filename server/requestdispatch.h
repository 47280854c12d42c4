// Serving one accepted request: the RC5 gate, the access check, the first reply header
// and the handler, as the request table says.
#pragma once

#include "msglib/connection.h"
#include "msglib/firstread.h"
#include "msglib/wire.h"

// State of the RC5 gate for one run.
struct RC5Gate {
    bool rc5 = false;
    int unlocked = 1;
    bool Locked() const { return rc5 && !unlocked; }
};

// What the handler of a message id reads first when the logon id sends it (the message
// library's ZorbFirstReadLookup): its row's answer, or nothing when the gate or the access
// check turns the request away before its handler runs.
ZorbFirstRead RequestFirstRead(const RC5Gate& gate, uint32_t messageId, uint32_t logonId);

// Registers what is saved and restored of the per-request state at each switch between
// requests in flight (the caller, its access level, the event log's user, the last
// message; no query's rows are left open) and the park rule (no row-store transaction
// open); and takes them back at the shut-down.
void RegisterRequestSwitching();
void UnregisterRequestSwitching();

// Serves the request whose header the message library read, answers it and closes the
// connection. A pass phrase that verifies opens the gate.
void ServeArchiveRequest(ZorbConnection& listener, ZorbConnection& connection, ZorbMsgHeader& header,
                         RC5Gate& gate);
