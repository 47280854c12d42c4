/*
 * Runs a real listener inside the test process and gives tests a raw client to drive it.
 * StartListener opens the listener on a system-chosen port and starts a thread that accepts
 * requests while ZorbRunning holds. Each request it accepts goes to the test's handler, or gets
 * the rejected reply when there is none. StopListener has to come before the listener is closed,
 * and TearDown calls it. The client helpers build request bytes, send them, shut the sending side
 * and read until the server closes. WaitUntilTheListenerReadAll finds the listener's own socket
 * among this process's descriptors to see what it has read.
 */
#include "listener_fixture.h"

#include "foundation/eventlog.h"
#include "msglib/accept.h"
#include "msglib/listener.h"
#include "msglib/state.h"
#include "msglib/transfer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

void ListenerTest::SetUp() {
    // Both resets run before any setting, so no test inherits a previous test's configuration; the
    // handshake reply id set here is the 290 that the tests expect in handshake replies.
    ZorbResetState();
    ResetEventLogState();
    ZorbSetHandshakeReplyId(290);
    ZorbSetProgramName("msglib-test");
}

void ListenerTest::TearDown() {
    // Stopping first means the loop thread has been joined before the shared state is reset under
    // it.
    StopListener();
    ZorbResetState();
    ResetEventLogState();
}

void ListenerTest::StartListener(RequestHandler handler) {
    // This must be set before the thread starts, or the loop's condition would already be false
    // and the thread would end at once.
    ZorbSetRunning(true);
    listener_ = ZorbCreateListener(0, 16);
    ASSERT_NE(listener_, nullptr);
    port_ = ZorbListenerPort(*listener_);
    // The handler is captured by value, so the caller's function object may go out of scope;
    // listener_ is reached through this and must outlive the thread.
    loop_ = std::thread([this, handler] {
        ZorbConnection connection;
        ZorbMsgHeader header;
        while (ZorbRunning()) {
            // Any result other than 1 passes nothing to a handler, and the loop goes back to
            // re-check ZorbRunning.
            if (ZorbAcceptRequest(*listener_, connection, header) != 1) continue;
            if (handler) {
                handler(connection, header);
            } else {
                ZorbSendReply(connection, ZorbReplyRejected);
            }
        }
    });
}

void ListenerTest::StopListener() {
    if (loop_.joinable()) {
        // The stop comes before the join so that the loop's wait returns, and the listener is
        // closed only once the thread no longer uses it.
        ZorbStopListener(*listener_);
        loop_.join();
    }
    ZorbCloseListener(std::move(listener_));
}

void ListenerTest::JoinLoop() {
    if (loop_.joinable()) loop_.join();
}

// Returns a connected descriptor or -1. The 10 s receive time-out makes a silent server fail a
// test instead of hanging it. TCP_NODELAY sends each small piece at once.
int ConnectLoopback(uint16_t port, int family) {
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int result;
    if (family == AF_INET6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (result != 0) {
        // close may overwrite errno, so the connect error is kept for callers that print it with
        // strerror.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void SendBytes(int socket, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error rather than a SIGPIPE
        // that would end the test process.
        ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the server closed; the reply tells the rest
        sent += static_cast<size_t>(n);
    }
}

std::vector<uint8_t> ReadUntilClose(int socket) {
    std::vector<uint8_t> bytes;
    uint8_t piece[4096];
    for (;;) {
        ssize_t n = recv(socket, piece, sizeof piece, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed; a negative result also stops the loop, so a receive time-out
        // returns whatever came so far.
        if (n <= 0) break;
        bytes.insert(bytes.end(), piece, piece + n);
    }
    return bytes;
}

namespace {

uint16_t PortOf(const sockaddr_storage& address) {
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// The listener's end of the client's connection among this process's descriptors: the
// socket whose own port is the client's peer port and whose peer port is the client's.
// -1 while the listener has not accepted it.
int ListenerEnd(int client) {
    sockaddr_storage near{}, far{};
    socklen_t length = sizeof near;
    if (getsockname(client, reinterpret_cast<sockaddr*>(&near), &length) != 0) return -1;
    length = sizeof far;
    if (getpeername(client, reinterpret_cast<sockaddr*>(&far), &length) != 0) return -1;
    // Descriptors that are not sockets, or are not connected (such as the listening socket), fail
    // getsockname or getpeername and are skipped. Only ports are compared: a client on port 50000
    // connected to 40000 matches the socket whose own port is 40000 and whose peer is 50000.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage own{}, peer{};
        length = sizeof own;
        if (fd == client || getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0) continue;
        length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        if (PortOf(own) == PortOf(far) && PortOf(peer) == PortOf(near)) return fd;
    }
    return -1;
}

}  // namespace

bool WaitUntilTheListenerReadAll(int socket) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // Bytes the listener's end acknowledged are in its receive queue until read, so an
        // empty send queue here and then an empty receive queue there mean all was read.
        int unacknowledged = -1;
        int unread = -1;
        const bool arrived = ioctl(socket, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
        // The descriptor scan runs only after the client's queue has drained; -1 means the
        // connection has not been accepted yet, so the poll goes on.
        const int end = arrived ? ListenerEnd(socket) : -1;
        if (end >= 0 && ioctl(end, SIOCINQ, &unread) == 0 && unread == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::vector<uint8_t> RequestBytes(uint32_t logonId, uint32_t id, uint32_t length,
                                  const std::vector<uint8_t>& payload) {
    // The length goes into the header as given, not as the payload size, so a test can announce 10
    // bytes and send "abc".
    std::vector<uint8_t> bytes(4 + ZorbHeaderSize + payload.size());
    ZorbPutU32(bytes.data(), logonId);
    ZorbHeaderBytes header = ZorbEncodeHeader(ZorbMsgHeader{id, length});
    std::copy(header.begin(), header.end(), bytes.begin() + 4);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 4 + ZorbHeaderSize);
    return bytes;
}

void EchoText(ZorbConnection& connection, const ZorbMsgHeader& header) {
    auto text = ZorbRecvString(connection, header);
    // On a failed read no reply is sent and the connection is left as the library left it.
    if (!text) return;
    ZorbSendHeader(connection, ZorbReplySuccess, static_cast<uint32_t>(text->size()));
    ZorbSendBuffer(connection, text->data(), text->size());
    ZorbDisconnect(connection);
}

std::vector<uint8_t> Handshake() { return RequestBytes(0, ZorbMsgHandshake, 0); }

std::vector<uint8_t> Int32Bytes(int32_t value) {
    std::vector<uint8_t> bytes(4);
    // The cast keeps the two's-complement bits, so -7 goes out as 0xFFFFFFF9.
    ZorbPutU32(bytes.data(), static_cast<uint32_t>(value));
    return bytes;
}

std::vector<uint8_t> TextBytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Exchange(uint16_t port, const std::vector<uint8_t>& request, int family) {
    int fd = ConnectLoopback(port, family);
    // A failed connect is recorded with its errno, and the empty reply returned next then also
    // fails the caller's comparison.
    EXPECT_GE(fd, 0) << "connect: " << std::strerror(errno);
    if (fd < 0) return {};
    SendBytes(fd, request);
    shutdown(fd, SHUT_WR);  // all sent: a server waiting for more sees the end
    std::vector<uint8_t> reply = ReadUntilClose(fd);
    close(fd);
    return reply;
}

ZorbMsgHeader ReplyHeader(const std::vector<uint8_t>& reply) {
    // An empty reply from a connection that was closed without a word decodes as {0, 0}.
    if (reply.size() < ZorbHeaderSize) return ZorbMsgHeader{};
    return ZorbDecodeHeader(reply.data());
}

void PrintTo(const ZorbMsgHeader& header, std::ostream* out) {
    *out << "{" << header.MessageID << ", " << header.length << "}";
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "msglib-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the created name; on failure path
    // still holds the unfilled pattern.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path = pattern + "/";
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path, ignored);
}
