// The bytes of one connection, in and out: the one layer every receive and every reply of
// the request path goes through, below the typed operations of msglib/transfer.h.
//
// A reply leaves as the socket takes it. What the socket does not take at once waits on
// the connection, in order (a header held back joins the bytes that follow it in one
// segment), and goes before any wait for the peer and at the close. A served request's
// handler therefore never waits for a slow reader: what waits beyond ZorbOutgoingMemory
// goes on into a temporary file, unless the handler may wait there (a client's
// connection, a request served on no fiber, or a fiber that may park), and a request
// served on a fiber leaves the rest of its reply to ZorbFinishRequest, after the handler
// has ended and given back everything it held.
#pragma once

#include "msglib/connection.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Bytes of a reply held in memory while they wait for the socket.
inline constexpr size_t ZorbOutgoingMemory = 1u << 20;

// recv() on the connection's socket that waits at most until its deadline (msglib/
// deadline.h); the bytes that arrived before the request was served come first, and reply
// bytes still waiting go out before the peer is waited for. Returns the bytes received;
// on a shortfall the failing call's result (0 when the peer closed, -1 with errno set,
// ETIMEDOUT and ECANCELED included), with received telling how many came before it.
ssize_t ZorbRecvBefore(ZorbConnection& connection, void* buffer, size_t size, size_t* received);

// Sends the bytes after those still waiting, as described above. 0, or -1 (errno set) when
// the bytes waiting could not leave before the deadline or the peer went away.
int ZorbSendBytes(ZorbConnection& connection, const void* data, size_t size);
// Holds the bytes back to leave with what is sent next (or before a wait, or at the
// close). 0.
int ZorbHoldBytes(ZorbConnection& connection, const void* data, size_t size);
// Sends size bytes of the open file from offset, straight from the file when they go (the
// file is held open until then). 0; -1 as ZorbSendBytes; kSendFileEndedEarly when the
// file is shorter.
inline constexpr int kSendFileEndedEarly = -2;
int ZorbSendFileRange(ZorbConnection& connection, int fd, uint64_t offset, uint64_t size);

// Shuts the socket down, discards what the peer already sent (so that closing does not
// reset the connection and lose the reply just written), closes it and sets it to -1; the
// reply bytes still waiting go first. When the peer has sent all it will (inputDone) the
// socket is simply closed. A request served on a fiber (closeAtEnd) whose reply still
// waits only hands its socket to ZorbFinishRequest. 0, or -1 when it was already
// closed; calling it twice is harmless.
int ZorbDisconnect(ZorbConnection& connection);

// Sends the bytes after those still waiting as the last of the reply and closes the
// connection as ZorbDisconnect does: the last of them and the connection's end leave in
// one segment. 0, or -1 (errno set) when the bytes could not leave or the connection was
// already closed; it is closed either way.
int ZorbSendAndClose(ZorbConnection& connection, const void* data, size_t size);

// The end of a request served on a fiber: what its reply still holds leaves (the fiber
// parks while the reader is slow), and the connection is closed.
void ZorbFinishRequest(ZorbConnection& connection);
