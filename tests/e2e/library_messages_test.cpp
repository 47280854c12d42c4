// The messages the message library answers by itself, and its guards against stalled
// clients, as the server binary serves them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "harness.h"
#include "msglib/wire.h"

namespace {

using e2e::Headers;

class LibraryMessages : public e2e::ServerTest {};

// A loopback IPv4 connection to the server's dual-stack listener, for bytes sent by hand.
int ConnectIPv4(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string RequestBytes(uint32_t logonId, uint32_t id, uint32_t length)
{
    std::string bytes(4 + ZorbHeaderSize, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    ZorbPutU32(p, logonId);
    ZorbPutU32(p + 4, id);
    ZorbPutU32(p + 8, length);
    return bytes;
}

TEST_F(LibraryMessages, HandshakeDirectoryListAndStop)
{
    ASSERT_TRUE(StartAll());
    const uint16_t port = server.Port();
    EXPECT_EQ(e2e::Request(port, 0, 1, 5, "hello").headers, (Headers{{290, 0}}));
    EXPECT_EQ(e2e::Request(port, 0, 7, 0).headers, (Headers{{3, 0}}));
    EXPECT_EQ(e2e::Request(port, 0, 8, 4, std::string(4, '\0')).headers, (Headers{{2, 0}}));
    EXPECT_EQ(server.WaitForExit(), 0);
    EXPECT_NE(server.ErrorOutput().find("Archive server is stopping"), std::string::npos);
}

// A client that sends its header and then nothing is dropped after CLIENTTIMEOUT, and
// the next client is served.
TEST_F(LibraryMessages, StalledClientIsDropped)
{
    server.Setting("CLIENTTIMEOUT", "1");
    ASSERT_TRUE(StartAll());
    const uint16_t port = server.Port();
    int fd = ConnectIPv4(port);
    ASSERT_GE(fd, 0);
    const std::string request = RequestBytes(0, 6003, 100);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // The server closes; a generous receive time-out only keeps a broken server from
    // hanging the test.
    timeval wait{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
    EXPECT_EQ(e2e::Handshake(port), std::make_pair(290u, 0u));
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
