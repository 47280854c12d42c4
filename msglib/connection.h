// The connection record shared by the listener, every accepted request and the client
// half, and closing a connection.
#pragma once

#include "foundation/sockets.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <netdb.h>
#include <sys/socket.h>

struct ZorbAddressListFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using ZorbAddressList = std::unique_ptr<addrinfo, ZorbAddressListFree>;

// Shown where a numeric host text cannot be formed.
inline constexpr const char* ZorbUnknownHost = "<<unknown>>";
inline constexpr size_t ZorbPeerNameMax = 63;

// Connections accepted by a listener that have not yet sent their logon id and header
// (msglib/accept.cpp).
struct ZorbPendingStarts;
struct ZorbPendingStartsFree {
    void operator()(ZorbPendingStarts* pending) const;
};

using ZorbClock = std::chrono::steady_clock;
inline constexpr ZorbClock::time_point ZorbNoDeadline = ZorbClock::time_point::max();

// The server holds one record for the listener and reuses one for every request; a
// client holds one per server it talks to. The record owns its socket: destroying it
// closes a socket still open.
struct ZorbConnection {
    std::string peerName;          // the peer's numeric address, at most 63 characters
    sockaddr_storage address{};    // the peer after accept; the bound address of a listener
    socklen_t addressLength = 0;
    ZorbAddressList addressList;   // client half: the resolved addresses of the server
    const addrinfo* currentAddress = nullptr;  // client half: the address in use
    int socket = NO_SOCKET;
    int32_t clientId = 0;          // client half: the value of the handshake reply
    uint32_t logonId = 0;          // the first 4 bytes the client sent on this connection
    int32_t serverReplyId = 0;     // client half: the id of the handshake reply
    std::string hostText;          // numeric host text of the peer, or of a listener's address
    // When every wait for this peer ends: set at accept from the client time-out and
    // extended by the bytes that arrive or leave, at the floor rate. ZorbNoDeadline (the
    // client half) makes every wait last at most the client time-out instead.
    ZorbClock::time_point deadline = ZorbNoDeadline;
    // A served request: the listener that accepted it, whose waiting connections a
    // request that stalls must not hold up (nullptr for a client's connection).
    ZorbConnection* listener = nullptr;
    // When the last byte of a served request arrived or left.
    ZorbClock::time_point lastMoved{};
    // What arrived while the request waited to be served (the bytes its handler reads
    // first); receives take these before they read the socket.
    std::vector<uint8_t> readAhead;
    size_t readAheadUsed = 0;
    // The peer has sent all it will, so closing needs no shutdown and no drain.
    bool inputDone = false;
    // Reply bytes held back to leave with the next send, so that a header and what
    // follows it go out in one segment; sent before any wait for the peer and at the
    // close, so a peer never waits for them.
    std::string held;
    // A listener's connections still sending their start.
    std::unique_ptr<ZorbPendingStarts, ZorbPendingStartsFree> pending;

    ZorbConnection() = default;
    ZorbConnection(const ZorbConnection&) = delete;
    ZorbConnection& operator=(const ZorbConnection&) = delete;
    ~ZorbConnection();
};

// Shuts the socket down, discards what the peer already sent (so that closing does not
// reset the connection and lose the reply just written), closes it and sets it to -1.
// When the peer has sent all it will (inputDone) the socket is simply closed.
// 0, or -1 when it was already closed; calling it twice is harmless.
int ZorbDisconnect(ZorbConnection& connection);

// The numeric text of an address ("127.0.0.1", "::1"), or "<<unknown>>".
std::string ZorbNumericHostText(const sockaddr* address, socklen_t length);

// Gives a client's socket the receive and send time-outs of ZorbClientTimeout(). 0, or -1
// with errno set.
int ZorbApplySocketTimeouts(int socket);

// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool ZorbIsLoopbackAddress(const sockaddr_storage& address);
