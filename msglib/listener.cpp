/*
 * Opens, stops and closes the server's listening TCP socket and reads back its port.
 * ZorbCreateListener picks the address, either the wildcard or the first address a bind name
 * resolves to. It creates a non-blocking socket, falling back from IPv6 to IPv4 only for the
 * wildcard, then binds, reads back the bound address and listens; the returned record holds the
 * descriptor. ZorbStopListener may run from another thread and only shuts the socket down, leaving
 * ZorbCloseListener to close it.
 */
#include "msglib/listener.h"

#include "foundation/files.h"
#include "foundation/log.h"
#include "msglib/report.h"
#include "msglib/state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool NamesWildcard(const std::string& bindName) {
    return strcasecmp(bindName.c_str(), "any") == 0 || strcasecmp(bindName.c_str(), "local") == 0;
}

// The port goes in network byte order, and the address length is set to match the family so that
// bind gets the right size.
void SetWildcardAddress(ZorbConnection& listener, int family, uint16_t port) {
    listener.address = sockaddr_storage{};
    if (family == AF_INET6) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_any;
        v6.sin6_port = htons(port);
        std::memcpy(&listener.address, &v6, sizeof v6);
        listener.addressLength = sizeof v6;
    } else {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_ANY);
        v4.sin_port = htons(port);
        std::memcpy(&listener.address, &v4, sizeof v4);
        listener.addressLength = sizeof v4;
    }
}

}  // namespace

int ZorbSystemMaxBacklog() {
    int most = SOMAXCONN;
    // The "e" mode flag opens the file close-on-exec. When the file cannot be read or holds no
    // positive number, SOMAXCONN stands.
    if (std::FILE* file = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
        int value = 0;
        if (std::fscanf(file, "%d", &value) == 1 && value > 0) most = value;
        std::fclose(file);
    }
    return most;
}

namespace {

// The address a bind name stands for; false (reported) when it names none.
bool ResolveBindAddress(ZorbConnection& listener, const std::string& bindName, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV because the service is the port's decimal text, so no service lookup is made;
    // AI_PASSIVE because the address is for bind.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int result = getaddrinfo(bindName.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (result != 0 || found == nullptr) {
        ZorbReportError("Cannot find the address %s to listen on: %s", bindName.c_str(),
                        gai_strerror(result));
        return false;
    }
    ZorbAddressList list(found);
    // Only the first address getaddrinfo returns is used, whatever its family.
    std::memcpy(&listener.address, found->ai_addr, found->ai_addrlen);
    listener.addressLength = found->ai_addrlen;
    return true;
}

}  // namespace

std::unique_ptr<ZorbConnection> ZorbCreateListener(uint16_t port, int backlog,
                                                   const std::string& bindName) {
    auto listener = std::make_unique<ZorbConnection>();
    const bool wildcard = bindName.empty() || NamesWildcard(bindName);
    if (!wildcard) listener->hostText = bindName;
    ZorbLogMessage("Server conected on ip adderss %s", listener->hostText.c_str());

    int family = AF_INET6;
    if (!wildcard) {
        if (!ResolveBindAddress(*listener, bindName, port)) return nullptr;
        family = listener->address.ss_family;
    }
    // Non-blocking: connections are taken only when poll says one waits, and one that is
    // gone by then must not block the loop.
    const int type = SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK;
    UniqueFd socket(::socket(family, type, 0));
    // A host without IPv6 fails with EAFNOSUPPORT, and the wildcard listener then retries as IPv4;
    // a resolved address keeps its family.
    if (!socket.Valid() && errno == EAFNOSUPPORT && wildcard) {
        family = AF_INET;
        socket.Reset(::socket(AF_INET, type, 0));
    }
    if (!socket.Valid()) {
        ZorbReportError("Cannot create listener socket: SockErr %d", errno);
        return nullptr;
    }
    if (wildcard) SetWildcardAddress(*listener, family, port);

    int off = 0;
    // Clearing IPV6_V6ONLY lets the IPv6 wildcard also accept IPv4 peers as mapped addresses. If
    // it cannot be cleared, or the family is IPv4, the log says IPv4-only.
    if (!wildcard) {
        ZorbLogMessage("Socket bound to %s only", bindName.c_str());
    } else if (family == AF_INET6 &&
               setsockopt(socket.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) {
        ZorbLogMessage("Socket in dual IPv6/IPv4 mode");
    } else {
        ZorbLogMessage("Socket in IPv4-only mode");
    }
    // A restarted server must not fail on its port while old connections sit in TIME_WAIT.
    int on = 1;
    setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    // Computed before bind so that a bind failure can report the numeric address.
    listener->hostText = ZorbNumericHostText(reinterpret_cast<const sockaddr*>(&listener->address),
                                             listener->addressLength);
    if (bind(socket.Get(), reinterpret_cast<const sockaddr*>(&listener->address),
             listener->addressLength) != 0) {
        ZorbReportError("Bind to %s failed: SockErr %d", listener->hostText.c_str(), errno);
        return nullptr;
    }
    // With port 0 the system chose the port: keep the address as bound.
    listener->addressLength = sizeof listener->address;
    getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&listener->address),
                &listener->addressLength);
    if (backlog <= 0) backlog = ZorbSystemMaxBacklog();
    if (listen(socket.Get(), backlog) != 0) {
        ZorbReportError("Cannot listen on port (backlog=%d): SockErr %d", backlog, errno);
        return nullptr;
    }
    // Release hands the descriptor to the record; on every earlier return it stayed with socket.
    listener->socket = socket.Release();
    LogMessage(0, "Server active on %s", listener->hostText.c_str());
    return listener;
}

void ZorbCloseListener(std::unique_ptr<ZorbConnection> listener) {
    // Shutdown comes before close. The record itself is freed when the unique_ptr parameter leaves
    // scope.
    if (listener && listener->socket != NO_SOCKET) {
        shutdown(listener->socket, SHUT_RDWR);
        close(listener->socket);
        listener->socket = NO_SOCKET;
    }
}

void ZorbStopListener(const ZorbConnection& listener) {
    // The run flag is cleared first, so a loop woken by the shutdown finds it cleared. The socket
    // is not closed here, so the main thread's descriptor stays valid until it closes it.
    ZorbSetRunning(false);
    if (listener.socket != NO_SOCKET) shutdown(listener.socket, SHUT_RDWR);
}

uint16_t ZorbListenerPort(const ZorbConnection& listener) {
    // Reads the port from whichever family was bound; after getsockname this is the system's
    // choice when port 0 was asked for.
    if (listener.address.ss_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, &listener.address, sizeof v6);
        return ntohs(v6.sin6_port);
    }
    sockaddr_in v4;
    std::memcpy(&v4, &listener.address, sizeof v4);
    return ntohs(v4.sin_port);
}
