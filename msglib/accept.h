// Accepting one request: the peer, its 32-bit logon id and the 8-byte header, and the
// three messages the library answers itself (1 handshake, 7 directory list, 8 stop).
#pragma once

#include "msglib/connection.h"
#include "msglib/wire.h"

// Accepts the next connection into the reused connection record and reads the logon id
// and the header. 1 when the caller must handle the request (the connection stays open
// with the header filled in); 0 when the accept failed, the request could not be read or
// the library answered it (the connection is then closed). Every accepted socket has the
// client time-outs, so a client that stalls is dropped and the server goes on.
int ZorbAcceptRequest(const ZorbConnection& listener, ZorbConnection& connection,
                      ZorbMsgHeader& header);

// The same after waiting at most seconds for a client; when none came the header's id is
// ZorbReplyTimeout (9) and the result is 1.
int ZorbAcceptRequestTimeout(const ZorbConnection& listener, ZorbConnection& connection,
                             ZorbMsgHeader& header, int seconds);

// Message 7: reads and discards the payload, reports that directory listing is not
// offered and answers {3, 0}. 0, or -1 when the payload could not be read.
int ZorbRefuseDirectoryList(ZorbConnection& connection, const ZorbMsgHeader& header);

// Whether the peer of an accepted connection may stop the server: a loopback peer, or a
// logon id of an administrator's session.
bool ZorbMayStopServer(const ZorbConnection& connection);
