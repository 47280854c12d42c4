// The real server binary with the stand-in tag server: the start connects to a configured
// tag server and refuses to serve without it; the shut-down closes the connection.
#include "harness.h"

namespace {

class TagServerStartUp : public e2e::ServerTest {
protected:
    TagServerStartUp() : tagServer(dir) {}

    void UseTagServer(const std::string& port)
    {
        server.Setting("TAGSERVERNAME", "127.0.0.1");
        server.Setting("TAGSERVERPORT", port);
    }

    e2e::TagServer tagServer;
};

TEST_F(TagServerStartUp, TheServerStartsOnlyWhenItsTagServerIsThere)
{
    ASSERT_TRUE(login.Start());
    UseTagServer(std::to_string(e2e::FreeLoopbackPort()));
    EXPECT_EQ(server.RunToEnd(login.Port(), {std::to_string(server.Port()), server.WriteIni(login.Port())}), 16);
    EXPECT_NE(server.ErrorOutput().find("Unable to connect to tag server, socket error=111"), std::string::npos);
    EXPECT_NE(server.ErrorOutput().find("Unable to connect to tag server\n"), std::string::npos);
    // The failed start ended the server's own logon at the login server.
    EXPECT_NE(login.Log().find("6004 logoff user=a"), std::string::npos) << login.Log();

    ASSERT_TRUE(tagServer.Start());
    UseTagServer(std::to_string(tagServer.Port()));
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    EXPECT_TRUE(e2e::WaitFor([&] { return tagServer.Connections() == 1; })) << tagServer.Log();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(e2e::WaitFor([&] { return tagServer.Log().find("disconnect peer=") != std::string::npos; }))
        << tagServer.Log();
}

TEST_F(TagServerStartUp, ATagServerPortThatIsNotANumberEndsTheStart)
{
    ASSERT_TRUE(login.Start());
    const struct {
        const char* port;
        const char* message;
    } cases[] = {
        {"abc", "ConnectToTagServer:Cannot use names"},
        {"99999", "ConnectToTagServer:Port '99999' is not a port number from 1 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        UseTagServer(c.port);
        EXPECT_EQ(server.RunToEnd(login.Port(), {std::to_string(server.Port()), server.WriteIni(login.Port())}), 16);
        EXPECT_NE(server.ErrorOutput().find(c.message), std::string::npos) << server.ErrorOutput();
    }
}

TEST_F(TagServerStartUp, WithoutATagServerNameTheServerRunsWithoutOne)
{
    server.Setting("TAGSERVERPORT", "abc");  // not read without a host
    ASSERT_TRUE(StartAll()) << server.ErrorOutput();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.ErrorOutput().find("tag server"), std::string::npos);
}

}  // namespace
