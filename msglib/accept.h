// Accepting one request: the peer, its 32-bit logon id and the 8-byte header, and the
// three messages the library answers itself (1 handshake, 7 directory list, 8 stop).
#pragma once

#include "msglib/connection.h"
#include "msglib/wire.h"

#include <chrono>
#include <functional>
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

// What serves a request that ZorbAcceptRequest would hand its caller: answers it and
// closes the connection.
using ZorbRequestServer = std::function<void(ZorbConnection& connection, ZorbMsgHeader& header)>;

// The server's main loop: serves the requests of the listener until the run flag is
// cleared, each on a fiber of its own (foundation/fibers.h), so that a request waiting for
// its client, or for an outside program, lets the others run. At most FiberLimit()
// requests are in flight; a start that is complete waits in the poll set for one of them
// to end. Each request is begun as ZorbAcceptRequest begins it (the library's own
// messages answered, the request line logged) and then handed to serve; what its reply
// still holds then leaves (ZorbFinishRequest). After a stop, returns once every request
// in flight has ended.
void ZorbServeRequests(ZorbConnection& listener, const ZorbRequestServer& serve);

// One turn of that loop: waits for the next complete start (until giveUpAt, if given) and
// begins it, a handshake answered at once and any other request started on its fiber,
// which runs until it first waits or ends. False when no start was complete in time or
// the run flag was cleared.
bool ZorbServeNextRequest(ZorbConnection& listener, const ZorbRequestServer& serve,
                          std::optional<std::chrono::steady_clock::time_point> giveUpAt);

// Runs the requests in flight until every one has ended, serving no new one.
void ZorbEndRequestsInFlight();

// ZorbAcceptRequest, giving up at giveUpAt when no start is complete by then: the
// header's id is then ZorbReplyTimeout (9) and the result 1.
int ZorbAcceptRequestUntil(ZorbConnection& listener, ZorbConnection& connection, ZorbMsgHeader& header,
                           std::optional<std::chrono::steady_clock::time_point> giveUpAt);

// ZorbAcceptRequestUntil after waiting at most seconds.
int ZorbAcceptRequestTimeout(ZorbConnection& listener, ZorbConnection& connection,
                             ZorbMsgHeader& header, int seconds);

// Message 7: reads and discards the payload, reports that directory listing is not
// offered and answers {3, 0}. 0, or -1 when the payload could not be read.
int ZorbRefuseDirectoryList(ZorbConnection& connection, const ZorbMsgHeader& header);

// Whether the peer of an accepted connection may stop the server: a loopback peer, or a
// logon id of an administrator's session.
bool ZorbMayStopServer(const ZorbConnection& connection);
