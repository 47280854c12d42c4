// Typed sends and receives on a connection: headers, integers, counted buffers and
// strings.
//
// Every operation keeps one contract on failure: the failure is reported once
// (ZorbReportError), the connection is closed (ZorbDisconnect) and the operation returns
// -1 or nullopt. A handler can therefore stop at its first failure without closing
// anything itself; later calls on the closed connection fail quietly.
#pragma once

#include "msglib/connection.h"
#include "msglib/exchange.h"
#include "msglib/wire.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Sends the 8-byte header {id, length}. 0 or -1.
int ZorbSendHeader(ZorbConnection& connection, uint32_t id, uint32_t length);
// Holds the header {id, length} back to go out with what the handler sends next (before
// it waits for the peer, or at the close at the latest): the same bytes in one segment
// instead of two, and one system call less. 0 or -1 (the connection closed).
int ZorbHoldHeader(ZorbConnection& connection, uint32_t id, uint32_t length);
// Sends the header {id, length} as the last of the reply and closes the connection: the
// header and the connection's end leave in one segment. 0 or -1.
int ZorbSendFinalHeader(ZorbConnection& connection, uint32_t id, uint32_t length);
// Sends the header {id, 0} and closes the connection (ZorbSendFinalHeader). 0 or -1.
int ZorbSendReply(ZorbConnection& connection, uint32_t id);
// Sends one 4-byte little-endian integer. 0 or -1.
int ZorbSendInt(ZorbConnection& connection, int32_t value);
// Sends size bytes, each piece as soon as the socket takes it (a client that stops reading
// is dropped at the request's deadline, which the bytes that leave extend at the floor
// rate, or sooner while others wait). Size 0 sends nothing. 0 or -1.
int ZorbSendBuffer(ZorbConnection& connection, const void* data, size_t size);
// Sends size bytes of an open file from offset as ZorbSendBuffer sends a buffer, straight
// from the file (no copy through this process). 0; -1 when they could not be sent, or
// -2 when the file ended before them (reported as a read failure of the file at path).
int ZorbSendFileBytes(ZorbConnection& connection, int fd, uint64_t offset, uint64_t size, const char* path);

// Receives one 4-byte little-endian integer. 0 or -1.
int ZorbRecvInt(ZorbConnection& connection, int32_t& value);
int ZorbRecvInt(ZorbConnection& connection, uint32_t& value);
// Receives exactly size bytes into the caller's buffer before the request's deadline, which
// the bytes that arrive extend at the floor rate. 0 or -1.
int ZorbRecvBuffer(ZorbConnection& connection, void* buffer, size_t size);

// What a receive that falls short does besides reporting it: closes the connection (the
// contract above), or leaves it open for a request whose protocol answers a payload
// that did not arrive with a failure reply (the peer may still be reading).
enum class ZorbShortfall { Close, KeepOpen };
int ZorbRecvBuffer(ZorbConnection& connection, void* buffer, size_t size, ZorbShortfall shortfall);

// Receives a text whose byte count is the header's length (a request's text payload).
// A length above maxLength (by default the largest request, ZorbMaxRequestSize()) is
// refused before anything is allocated, and the text grows only with the bytes that
// arrive. The text ends at the first NUL the peer sent,
// so "name\0" and "name" both give "name"; a length of 0 gives "".
std::optional<std::string> ZorbRecvString(ZorbConnection& connection,
                                          const ZorbMsgHeader& header);
std::optional<std::string> ZorbRecvString(ZorbConnection& connection,
                                          const ZorbMsgHeader& header, uint32_t maxLength);

// Receives size bytes into a new buffer, size being bounded by ZorbMaxRequestSize(). The
// buffer grows with the bytes that arrive, so a size a client only announces takes no
// memory. Size 0 gives an empty buffer and leaves the connection open. On success the
// connection is closed only when closeAfter is set.
std::optional<std::vector<uint8_t>> ZorbRecvAllocBuffer(ZorbConnection& connection,
                                                        uint32_t size, bool closeAfter);
// The same, leaving the connection open when the bytes fall short and the shortfall is
// KeepOpen.
std::optional<std::vector<uint8_t>> ZorbRecvAllocBuffer(ZorbConnection& connection, uint32_t size,
                                                        ZorbShortfall shortfall);

// Reports that a peer announced more bytes than the limit allows (nothing is read).
void ZorbReportOversize(uint32_t size, uint32_t limit);

// The outcome of receiving bytes without a report, for callers that report in their own
// words: bytes received, the last recv() result and the socket error. ZorbRecvQuietly
// blocks on a plain socket (the client half's, with its socket time-outs).
struct ZorbRecvOutcome {
    size_t received = 0;
    ssize_t lastResult = 0;
    int socketError = 0;
    bool complete = false;
};
ZorbRecvOutcome ZorbRecvQuietly(int socket, void* buffer, size_t size);
