// Accepting one request: the peer, its 32-bit logon id and the 8-byte header, and the
// three messages the library answers itself (1 handshake, 7 directory list, 8 stop).
#pragma once

#include "msglib/connection.h"
#include "msglib/wire.h"

#include <chrono>
#include <optional>

// Serves the next connection whose logon id, header and the first bytes its handler reads
// (ZorbLookupFirstRead) are complete into the reused connection record; those bytes wait
// in the record for the handler's receives. Accepted connections wait in one poll set, so
// a connection that sends slowly or nothing never holds up one that is ready; one whose
// start is not complete within the start time-out is closed without a word and counted as
// a stall against its address, and an address past its stalls has its connections closed
// as soon as they are accepted. 1 when the caller must
// handle the request (the connection stays open with the header filled in and the
// request's deadline set); 0 when the request could not be read, the library answered it
// (1 handshake, 7 directory list, 8 stop) or refused it (an address past its guesses),
// or the run flag was cleared (the connection is then closed).
int ZorbAcceptRequest(ZorbConnection& listener, ZorbConnection& connection, ZorbMsgHeader& header);

// The same, giving up at giveUpAt when no start is complete by then: the header's id is
// then ZorbReplyTimeout (9) and the result 1.
int ZorbAcceptRequestUntil(ZorbConnection& listener, ZorbConnection& connection, ZorbMsgHeader& header,
                           std::optional<std::chrono::steady_clock::time_point> giveUpAt);

// ZorbAcceptRequestUntil after waiting at most seconds.
int ZorbAcceptRequestTimeout(ZorbConnection& listener, ZorbConnection& connection,
                             ZorbMsgHeader& header, int seconds);

// Message 7: reads and discards the payload, reports that directory listing is not
// offered and answers {3, 0}. 0, or -1 when the payload could not be read.
int ZorbRefuseDirectoryList(ZorbConnection& connection, const ZorbMsgHeader& header);

// Whether connections wait for the server while it serves a request: some that it
// accepted have not been served yet, or new ones wait in the backlog.
bool ZorbConnectionsWaiting(ZorbConnection& listener);

// Whether the peer of an accepted connection may stop the server: a loopback peer, or a
// logon id of an administrator's session.
bool ZorbMayStopServer(const ZorbConnection& connection);
