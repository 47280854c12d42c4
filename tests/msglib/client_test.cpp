// The client half against an in-process listener.
#include "listener_fixture.h"

#include "msglib/client.h"
#include "msglib/client_requests.h"
#include "msglib/files.h"
#include "msglib/listener.h"
#include "msglib/state.h"
#include "msglib/transfer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

constexpr uint32_t kAddInts = 3100;     // i32 argument: replies {2, argument + logon id}
constexpr uint32_t kEchoBuffer = 3101;  // replies {2, n} and the n bytes it received
constexpr uint32_t kSendFile = 3102;    // replies with the file named by the test

// The handler serves the three test ids above and rejects any other id. filePath_ is set before
// the listener starts, because the handler reads it.
class ClientTest : public ListenerTest {
protected:
    void SetUp() override {
        ListenerTest::SetUp();
        filePath_ = dir_.path + "served.bin";
        StartListener([this](ZorbConnection& connection, const ZorbMsgHeader& header) {
            switch (header.MessageID) {
                case kAddInts: {
                    int32_t argument = 0;
                    // If the argument cannot be read, the handler returns without any reply.
                    if (ZorbRecvInt(connection, argument) != 0) return;
                    ZorbSendHeader(connection, ZorbReplySuccess,
                                   static_cast<uint32_t>(argument) + connection.logonId);
                    ZorbDisconnect(connection);
                    return;
                }
                case kEchoBuffer: {
                    auto bytes = ZorbRecvAllocBuffer(connection, header.length, false);
                    if (!bytes) return;
                    ZorbSendHeader(connection, ZorbReplySuccess, header.length);
                    ZorbSendBuffer(connection, bytes->data(), bytes->size());
                    ZorbDisconnect(connection);
                    return;
                }
                case kSendFile:
                    // The path is read when the request arrives, so a test writes the file before
                    // it sends the request.
                    ZorbSendFile(connection, filePath_, false, true);
                    return;
                default:
                    ZorbSendReply(connection, ZorbReplyRejected);
            }
        });
    }

    ScratchDir dir_;
    std::string filePath_;
};

}  // namespace

TEST_F(ClientTest, ConnectMakesTheHandshake) {
    auto server = ZorbConnect("127.0.0.1", port_);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->serverReplyId, 290);
    EXPECT_EQ(server->clientId, 0);
    EXPECT_EQ(server->socket, NO_SOCKET);  // one request per connection
}

// KORMIT_IP set to 4 or 6 limits connections to that family, so a host of the other family gets no
// connection. The variable is unset right after each attempt so that it cannot reach later cases
// or tests.
TEST_F(ClientTest, KormitIpRestrictsTheAddressFamily) {
    if (listener_->address.ss_family != AF_INET6) GTEST_SKIP() << "no IPv6 on this host";
    struct Case {
        const char* family;
        const char* host;
        int connectedFamily;  // AF_UNSPEC: no connection
    };
    const Case cases[] = {
        {"4", "127.0.0.1", AF_INET},
        {"6", "::1", AF_INET6},
        {"4", "::1", AF_UNSPEC},
        {"6", "127.0.0.1", AF_UNSPEC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.host);
        setenv("KORMIT_IP", c.family, 1);
        auto server = ZorbConnect(c.host, port_);
        unsetenv("KORMIT_IP");
        if (c.connectedFamily == AF_UNSPEC) {
            EXPECT_EQ(server, nullptr);
        } else {
            ASSERT_NE(server, nullptr);
            EXPECT_EQ(server->currentAddress->ai_family, c.connectedFamily);
        }
    }
}

// The logon id set on the connection travels with each request: 234 + 1000 gives the reply's 1234.
// The same object serves a second request after ZorbDisconnect, because each request makes its own
// connection.
TEST_F(ClientTest, RequestFormsCarryTheLogonId) {
    auto server = ZorbConnect("127.0.0.1", port_);
    ASSERT_NE(server, nullptr);
    server->logonId = 1000;
    ZorbMsgHeader reply;
    ASSERT_EQ(ZorbClientRequestInt(*server, kAddInts, 234, reply), 0);
    EXPECT_EQ(reply, (ZorbMsgHeader{2, 1234}));
    ZorbDisconnect(*server);

    const std::string text = "payload bytes";
    ASSERT_EQ(ZorbClientRequestBuffer(*server, kEchoBuffer, text.data(),
                                      static_cast<uint32_t>(text.size()), reply), 0);
    EXPECT_EQ(reply, (ZorbMsgHeader{2, static_cast<uint32_t>(text.size())}));
    std::string echoed(text.size(), '\0');
    // The echoed bytes follow the reply header on the same connection and are read after it.
    EXPECT_EQ(ZorbRecvBuffer(*server, echoed.data(), echoed.size()), 0);
    EXPECT_EQ(echoed, text);
    ZorbDisconnect(*server);
}

// A deposit sends its text right after its first field, with no reply between: were the
// second piece held until the server acknowledged the first, every such request would wait
// out the server's delayed acknowledgement (40 ms).
TEST_F(ClientTest, ARequestsPiecesLeaveWithoutWaitingForTheServersAcknowledgement) {
    auto server = ZorbConnect("127.0.0.1", port_);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(ZorbClientSendRequest(*server, kAddInts, 0), 0);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    // The option is checked after the request header has gone out, on the socket the next piece
    // uses.
    ASSERT_EQ(getsockopt(server->socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
    ASSERT_EQ(ZorbSendInt(*server, 5), 0);
    ZorbMsgHeader reply;
    ASSERT_EQ(ZorbClientRecvReply(*server, reply), 0);
    EXPECT_EQ(reply, (ZorbMsgHeader{2, 5}));
    ZorbDisconnect(*server);
}

// A rejection returns -1 and still fills in the reply header with {3, 0}, and the client's socket
// is closed.
TEST_F(ClientTest, RejectedRequestFailsAndCloses) {
    auto server = ZorbConnect("127.0.0.1", port_);
    ASSERT_NE(server, nullptr);
    ZorbMsgHeader reply;
    EXPECT_EQ(ZorbClientRequestInt(*server, 3999, 0, reply), -1);
    EXPECT_EQ(reply, (ZorbMsgHeader{3, 0}));
    EXPECT_EQ(server->socket, NO_SOCKET);
}

// Every 97th byte is changed so that a dropped or reordered piece shows in the comparison. The
// reply's length, 100000, is the file size, and it tells ZorbClientRecvFile how much to write.
TEST_F(ClientTest, ReceivesAFileIntoAPath) {
    std::string content(100000, 'x');
    for (size_t i = 0; i < content.size(); i += 97) content[i] = static_cast<char>(i);
    std::ofstream(filePath_, std::ios::binary) << content;
    auto server = ZorbConnect("127.0.0.1", port_);
    ASSERT_NE(server, nullptr);
    ZorbMsgHeader reply;
    ASSERT_EQ(ZorbClientSendRequest(*server, kSendFile, 0), 0);
    ASSERT_EQ(ZorbClientRecvReply(*server, reply), 0);
    ASSERT_EQ(reply, (ZorbMsgHeader{2, 100000}));
    const std::string target = dir_.path + "received.bin";
    ASSERT_EQ(ZorbClientRecvFile(*server, reply, target), 0);
    std::ifstream file(target, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), {}), content);
}

TEST_F(ClientTest, StopEndsTheServerLoop) {
    auto server = ZorbConnect("127.0.0.1", port_);
    ASSERT_NE(server, nullptr);
    ZorbMsgHeader reply;
    EXPECT_EQ(ZorbClientStopServer(*server, reply), 0);
    EXPECT_EQ(reply, (ZorbMsgHeader{2, 0}));
    JoinLoop();
    EXPECT_FALSE(ZorbRunning());
}

TEST_F(ClientTest, NoServerNoConnection) {
    StopListener();
    EXPECT_EQ(ZorbConnect("127.0.0.1", port_), nullptr);
}
