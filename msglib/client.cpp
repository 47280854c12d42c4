/*
 * Connects to the server and sends requests, one per TCP connection. ZorbConnect resolves the host
 * and tries each address in turn. For each address, ZorbClientSendRequest opens a socket through
 * OpenConnection when the record has none, and ZorbClientRecvReply reads the reply. The first
 * address whose handshake is answered stays as currentAddress, and its socket is then closed. Each
 * later request opens a new socket to that address, so the record's addressList has to live as
 * long as the record does, because currentAddress points into it.
 */
#include "msglib/client.h"

#include "foundation/files.h"
#include "msglib/report.h"
#include "msglib/transfer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Any value of KORMIT_IP other than exactly "4" or "6", and an unset one, leaves both families
// open.
int RequestedFamily() {
    const char* family = std::getenv("KORMIT_IP");
    if (family == nullptr) return AF_UNSPEC;
    if (std::strcmp(family, "4") == 0) return AF_INET;
    if (std::strcmp(family, "6") == 0) return AF_INET6;
    return AF_UNSPEC;
}

const char* FamilyName(int family) {
    switch (family) {
        case AF_INET: return "IPv4";
        case AF_INET6: return "IPv6";
        default: return "IP???";
    }
}

// connect() that survives a signal: an interrupted connect goes on in the background, so
// wait for it and take its outcome.
int ConnectSocket(int socket, const addrinfo& address) {
    // A failure other than EINTR returns at once, with errno as connect left it.
    if (connect(socket, address.ai_addr, address.ai_addrlen) == 0) return 0;
    if (errno != EINTR) return -1;
    pollfd entry{socket, POLLOUT, 0};
    int ready;
    do {
        // POLLOUT on a connecting socket marks the end of the attempt, whether it succeeded or
        // failed; SO_ERROR then tells which, and an error is copied into errno for the caller's
        // report.
        ready = poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    if (ready < 0 || getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int OpenConnection(ZorbConnection& connection) {
    const addrinfo& address = *connection.currentAddress;
    // The descriptor is released into the record only after connect succeeds; every failure path
    // returns while UniqueFd still holds it.
    UniqueFd socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC,
                                 address.ai_protocol));
    if (!socket.Valid()) {
        ZorbReportError("socket() call failed: SockErr %d", errno);
        return -1;
    }
    // A request often goes as a few small pieces with no reply between them (a deposit's
    // text after its first field, a BLOB after its header). Held back until the server
    // acknowledged the last one, each would wait out the server's delayed ACK: 40 ms.
    const int on = 1;
    setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The address and its text are recorded before connect so that the failure report can name the
    // host; peerName keeps at most ZorbPeerNameMax (63) characters of that text.
    std::memcpy(&connection.address, address.ai_addr, address.ai_addrlen);
    connection.addressLength = address.ai_addrlen;
    connection.hostText = ZorbNumericHostText(address.ai_addr, address.ai_addrlen);
    connection.peerName = connection.hostText.substr(0, ZorbPeerNameMax);
    if (ZorbApplySocketTimeouts(socket.Get()) != 0 || ConnectSocket(socket.Get(), address) != 0) {
        ZorbReportError("Connect to %s failed: SockErr %d", connection.hostText.c_str(), errno);
        return -1;
    }
    connection.socket = socket.Release();
    return 0;
}

}  // namespace

std::unique_ptr<ZorbConnection> ZorbConnect(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = RequestedFamily();
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) {
        ZorbReportError("Unable to connect to server");
        return nullptr;
    }
    auto connection = std::make_unique<ZorbConnection>();
    // From here on the record owns the list, so currentAddress stays usable for every later
    // request on this record.
    connection->addressList.reset(list);
    for (const addrinfo* address = list; address != nullptr; address = address->ai_next) {
        ZorbLogMessage("Trying to connect %s", FamilyName(address->ai_family));
        connection->currentAddress = address;
        ZorbMsgHeader reply;
        // The handshake carries length 0 and no payload; when it fails, the address's socket is
        // closed and the next address is tried.
        if (ZorbClientSendRequest(*connection, ZorbMsgHandshake, 0) == 0 &&
            ZorbClientRecvReply(*connection, reply) == 0) {
            // The handshake's socket is closed even on success, because every later request
            // reopens one to currentAddress.
            ZorbDisconnect(*connection);
            connection->serverReplyId = static_cast<int32_t>(reply.MessageID);
            connection->clientId = static_cast<int32_t>(reply.length);
            return connection;
        }
        ZorbDisconnect(*connection);
    }
    ZorbReportError("Cannot establish connection to Zorb");
    return nullptr;
}

int ZorbClientSendRequest(ZorbConnection& connection, uint32_t id, uint32_t length) {
    if (connection.socket == NO_SOCKET) {
        // A record on which no address was ever chosen has nothing to reconnect to.
        if (connection.currentAddress == nullptr) {
            ZorbReportError("Unable to connect to server");
            return -1;
        }
        if (OpenConnection(connection) != 0) return -1;
    }
    // The logon id and the header leave in one segment.
    uint8_t logon[4];
    ZorbPutU32(logon, connection.logonId);
    ZorbHoldBytes(connection, logon, sizeof logon);
    return ZorbSendHeader(connection, id, length);
}

int ZorbClientRecvReply(ZorbConnection& connection, ZorbMsgHeader& header) {
    if (connection.socket == NO_SOCKET) return -1;
    ZorbHeaderBytes bytes{};
    ZorbRecvOutcome got = ZorbRecvQuietly(connection.socket, bytes.data(), bytes.size());
    if (!got.complete) {
        // After a partial read this reports how many bytes came; when none came, it reports the
        // result of the last receive call instead.
        ZorbReportError("Cannot receive ZorbMsgHeader: Got %d, SockErr %d",
                        got.received > 0 ? static_cast<int>(got.received)
                                         : static_cast<int>(got.lastResult),
                        got.socketError);
        ZorbDisconnect(connection);
        return -1;
    }
    header = ZorbDecodeHeader(bytes.data());
    if (header.MessageID == ZorbReplyRejected) {
        ZorbReportError("Message rejected by server");
        ZorbDisconnect(connection);
        return -1;
    }
    // A zero length means nothing follows the header, so the socket is closed here and 0 is still
    // returned; a non-zero length leaves the socket open for the caller to read that many bytes.
    if (header.length == 0) ZorbDisconnect(connection);
    return 0;
}
