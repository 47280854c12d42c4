// How the main loop routes a request: the RC5 gate, the access check and the table of
// message ranges, and a server that outlives broken clients.
#include "harness.h"

#include "msglib/wire.h"

namespace {

using e2e::Headers;

class Routing : public e2e::ServerTest {};

TEST_F(Routing, WithoutRC5)
{
    ASSERT_TRUE(StartAll());
    const uint16_t port = server.Port();
    EXPECT_EQ(e2e::Request(port, 0, 8000, 0).headers, (Headers{{6000, 0}}));
    EXPECT_EQ(e2e::Request(port, 0, 8001, 1).headers, (Headers{{3, 0}}));

    // A logon id without a session is refused for every range that needs an access level.
    for (uint32_t id : {3000u, 3999u, 4000u, 5999u, 7000u, 7999u}) {
        EXPECT_EQ(e2e::Request(port, 0x1234, id, 0).headers, (Headers{{6000, 1}})) << id;
    }
    for (uint32_t id : {2u, 999u, 2999u, 6000u, 6002u, 6008u, 8002u, 9000u}) {
        EXPECT_EQ(e2e::Request(port, 0, id, 0).headers, (Headers{{3, 0}})) << id;
    }
    EXPECT_NE(server.ErrorOutput().find("No access level found, message denied"), std::string::npos);
    EXPECT_NE(server.ErrorOutput().find("Message ID:9000 is not supported by this server"), std::string::npos);
    EXPECT_NE(server.ErrorOutput().find("Finished processing message, took approx 0 seconds"), std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Routing, RC5LocksTheServerUntilAPhraseIsEntered)
{
    server.RC5Setting("ENABLE", "1");
    ASSERT_TRUE(StartAll());
    const uint16_t port = server.Port();
    EXPECT_EQ(e2e::Request(port, 0, 3000, 0).headers, (Headers{{6000, 0}}));
    EXPECT_EQ(e2e::Request(port, 0, 6003, 0).headers, (Headers{{6000, 0}}));
    EXPECT_EQ(e2e::Request(port, 0, 9000, 0).headers, (Headers{{6000, 0}}));
    // The pass-phrase messages get through the gate, after a first header {2, 1}.
    EXPECT_EQ(e2e::Request(port, 0, 8001, 1).headers.at(0), (std::pair<uint32_t, uint32_t>{2, 1}));
    EXPECT_NE(server.ErrorOutput().find("Permission denied as server is using RC5 encryption but has not had "
                                        "pass phrase(s) entered"),
              std::string::npos);
    EXPECT_NE(server.ErrorOutput().find("*** Server is using RC5 encryption mode ***"), std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Routing, BrokenClientsDoNotStopTheServer)
{
    ASSERT_TRUE(StartAll());
    const uint16_t port = server.Port();
    std::string logon(4, '\0');
    auto header = [](uint32_t id, uint32_t length) {
        std::string bytes(ZorbHeaderSize, '\0');
        ZorbPutU32(reinterpret_cast<uint8_t*>(bytes.data()), id);
        ZorbPutU32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, length);
        return bytes;
    };
    e2e::SendAndClose(port, "");                                       // connects and goes
    e2e::SendAndClose(port, logon.substr(0, 3));                       // part of the logon id
    e2e::SendAndClose(port, logon + header(3000, 100).substr(0, 5));   // part of the header
    e2e::SendAndClose(port, logon + header(3000, 100));                // a request without its payload
    e2e::SendAndClose(port, logon + header(6003, 100) + "part");       // a handler left reading
    EXPECT_EQ(e2e::Handshake(port), std::make_pair(290u, 0u));
    EXPECT_EQ(e2e::Request(port, 0, 9000, 0).headers, (Headers{{3, 0}}));
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
