// The connection record shared by the listener, every accepted request and the client
// half.
#pragma once

#include "foundation/files.h"
#include "foundation/sockets.h"

#include <chrono>
#include <cstdint>
#include <deque>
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

// A piece of a reply that waits to leave: bytes, or a range of an open file (a file
// named in a reply, or the file the bytes spilled into).
struct ZorbOutgoing {
    std::string bytes;
    int file = -1;  // held open by the connection's outgoingFiles
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t done = 0;  // bytes of the piece already sent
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
    // A served request: the listener that accepted it (nullptr for a client's connection).
    ZorbConnection* listener = nullptr;
    // When the last byte of a served request arrived or left.
    ZorbClock::time_point lastMoved{};
    // What arrived while the request waited to be served (the bytes its handler reads
    // first); receives take these before they read the socket.
    std::vector<uint8_t> readAhead;
    size_t readAheadUsed = 0;
    // The peer has sent all it will, so closing needs no shutdown and no drain.
    bool inputDone = false;
    // The peer ended its sending before its request was served: reading past what it sent
    // meets the end at once, without a wait.
    bool peerEnded = false;
    // Reply bytes that have not left yet, in order (msglib/exchange.h): a header held to
    // leave with what follows it, and whatever the socket did not take at once. They go
    // before any wait for the peer and at the close, so a peer never waits for them.
    std::deque<ZorbOutgoing> outgoing;
    size_t outgoingMemory = 0;          // bytes of outgoing held in memory
    std::vector<UniqueFd> outgoingFiles;  // the files outgoing ranges are read from
    int spillFile = -1;                 // one of them: where bytes past the memory bound go
    uint64_t spillSize = 0;
    // A request served on a fiber: its close, when reply bytes still wait, is left to the
    // end of the request (ZorbFinishRequest), so that no handler waits for a reader.
    bool closeAtEnd = false;
    int closingSocket = NO_SOCKET;
    // A listener: accepted connections not served yet, and whether one of them is ready
    // but waits for a request in flight to end.
    size_t waitingStarts = 0;
    bool readyStartWaits = false;
    // A listener's connections still sending their start.
    std::unique_ptr<ZorbPendingStarts, ZorbPendingStartsFree> pending;

    ZorbConnection() = default;
    ZorbConnection(const ZorbConnection&) = delete;
    ZorbConnection& operator=(const ZorbConnection&) = delete;
    ~ZorbConnection();
};

// The numeric text of an address ("127.0.0.1", "::1"), or "<<unknown>>".
std::string ZorbNumericHostText(const sockaddr* address, socklen_t length);

// Gives a client's socket the receive and send time-outs of ZorbClientTimeout(). 0, or -1
// with errno set.
int ZorbApplySocketTimeouts(int socket);

// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool ZorbIsLoopbackAddress(const sockaddr_storage& address);
