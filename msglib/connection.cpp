#include "msglib/connection.h"

#include "msglib/deadline.h"

#include "msglib/state.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <unistd.h>

namespace {

// Bytes the peer already sent that closing may discard before the kernel would answer
// them with a reset. Bounded so that a peer still streaming cannot hold the close.
constexpr size_t kDisconnectDrainLimit = 1u << 20;

void DrainPendingInput(int socket) {
    char scratch[4096];
    size_t drained = 0;
    while (drained < kDisconnectDrainLimit) {
        ssize_t got = recv(socket, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        drained += static_cast<size_t>(got);
    }
}

}  // namespace

ZorbConnection::~ZorbConnection() {
    if (socket != NO_SOCKET) close(socket);
}

int ZorbDisconnect(ZorbConnection& connection) {
    if (connection.socket == NO_SOCKET) return -1;
    std::vector<uint8_t>().swap(connection.readAhead);
    connection.readAheadUsed = 0;
    connection.listener = nullptr;
    int savedErrno = errno;
    // A reply held back still reaches the peer.
    ZorbSendHeld(connection);
    if (!connection.inputDone) {
        shutdown(connection.socket, SHUT_WR);
        DrainPendingInput(connection.socket);
    }
    close(connection.socket);
    connection.socket = NO_SOCKET;
    connection.inputDone = false;
    errno = savedErrno;
    return 0;
}

std::string ZorbNumericHostText(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST];
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return ZorbUnknownHost;
    }
    return host;
}

int ZorbApplySocketTimeouts(int socket) { return SetSocketTimeouts(socket, ZorbClientTimeout()); }

bool ZorbIsLoopbackAddress(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, &address, sizeof v4);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, &address, sizeof v6);
        if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}
