/*
 * Helpers for the connection record. The destructor closes whichever of the record's two sockets
 * are still open. Host text is formed with NI_NUMERICHOST, so no name lookup is made. The loopback
 * test picks its IPv4 or IPv6 view by the stored family.
 */
#include "msglib/connection.h"

#include "msglib/state.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <unistd.h>

ZorbConnection::~ZorbConnection() {
    if (socket != NO_SOCKET) close(socket);
    if (closingSocket != NO_SOCKET) close(closingSocket);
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
        // In ::ffff:a.b.c.d, byte 12 holds a, the first IPv4 octet.
        return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}
