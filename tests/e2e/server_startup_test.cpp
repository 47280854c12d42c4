// Start-up of the real server binary: every way it can fail has its own result code,
// which the console run exits with; a good start serves until it is told to stop.
#include "harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using e2e::ServerTest;

class StartUp : public ServerTest {};

TEST_F(StartUp, MissingIniOrHomeDirectoryGives15)
{
    ASSERT_TRUE(login.Start());
    EXPECT_EQ(server.RunToEnd(login.Port(), {std::to_string(server.Port()), dir.File("missing.ini")}), 15);
    EXPECT_NE(server.Output().find("Unable to read settings"), std::string::npos);

    e2e::WriteFile(dir.File("nohome.ini"), "[SETTINGS]\nPASTORELSERVERNAME=127.0.0.1\n");
    EXPECT_EQ(server.RunToEnd(login.Port(), {std::to_string(server.Port()), dir.File("nohome.ini")}), 15);
}

TEST_F(StartUp, NoLoginServerHostGives19)
{
    server.Setting("PASTORELSERVERNAME", "");
    EXPECT_EQ(server.RunToEnd(1, {std::to_string(server.Port()), dir.File("corvane.ini")}), 19);
    EXPECT_NE(server.ErrorOutput().find("requires the PastorelServerName set in the ini file"), std::string::npos);
}

TEST_F(StartUp, LoginServerDownGives19)
{
    uint16_t nobody = e2e::FreeLoopbackPort();
    EXPECT_EQ(server.RunToEnd(nobody, {std::to_string(server.Port()), dir.File("corvane.ini")}), 19);
    EXPECT_NE(server.ErrorOutput().find("Cannot connect to Pastorel server 127.0.0.1 on port " + std::to_string(nobody)),
              std::string::npos);
}

TEST_F(StartUp, OwnLogonRefusedGives19)
{
    ASSERT_TRUE(login.Start({"--refuse", "6"}));
    EXPECT_EQ(server.RunToEnd(login.Port(), {std::to_string(server.Port()), dir.File("corvane.ini")}), 19);
    EXPECT_NE(server.ErrorOutput().find("Cannot login to the Pastorel server"), std::string::npos);
}

// The server's own account is a setting, and its password never reaches a log.
TEST_F(StartUp, OwnAccountComesFromTheSettings)
{
    e2e::WriteFile(dir.File("users.txt"), "user svc s3cret-pw\n");
    ASSERT_TRUE(login.Start({}, dir.File("users.txt")));
    server.Setting("PASTORELUSER", "svc");
    server.Setting("PASTORELPASSWORD", "B64:czNjcmV0LXB3");  // s3cret-pw
    ASSERT_TRUE(server.Start(login.Port()));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_NE(login.Log().find("user=svc"), std::string::npos) << login.Log();
    EXPECT_EQ(server.ErrorOutput().find("s3cret"), std::string::npos);
    EXPECT_EQ(server.EventLog().find("s3cret"), std::string::npos);
}

TEST_F(StartUp, PortInUseGives1)
{
    ASSERT_TRUE(login.Start());
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    EXPECT_EQ(server.RunToEnd(login.Port(), {std::to_string(server.Port()), dir.File("corvane.ini")}), 1);
    close(holder);
    // The server's own logon at the login server ended with the failed start.
    EXPECT_NE(login.Log().find("6004 logoff user=a"), std::string::npos) << login.Log();
}

TEST_F(StartUp, PortZeroIsRefused)
{
    // "readonly" in the port position reads as port 0.
    EXPECT_EQ(server.RunToEnd(1, {"readonly"}), 1);
    EXPECT_NE(server.ErrorOutput().find("The listener port 'readonly' is not a port number from 1 to 65535"),
              std::string::npos);
}

TEST_F(StartUp, ServesUntilStopped)
{
    ASSERT_TRUE(StartAll());
    EXPECT_EQ(e2e::Handshake(server.Port()), std::make_pair(290u, 0u));
    EXPECT_NE(server.Output().find("Serving files from: " + server.Home() + "/ (port " +
                                   std::to_string(server.Port()) + ")"),
              std::string::npos);
    EXPECT_NE(server.Output().find("Listening for archive client requests..."), std::string::npos);

    EXPECT_TRUE(e2e::StopServerRequest(server.Port()));
    EXPECT_EQ(server.WaitForExit(), 0);
    EXPECT_NE(server.ErrorOutput().find("Archive server is stopping"), std::string::npos);
    EXPECT_NE(server.EventLog().find("Archive server is stopping"), std::string::npos);
    EXPECT_NE(login.Log().find("6004 logoff user=a"), std::string::npos);
}

TEST_F(StartUp, InterruptAndTerminateStopCleanly)
{
    for (int signalNumber : {SIGINT, SIGTERM}) {
        ASSERT_TRUE(StartAll());
        EXPECT_EQ(server.Stop(signalNumber), 0);
        EXPECT_NE(server.Output().find("Stopping Corvane Server."), std::string::npos);
        EXPECT_NE(server.ErrorOutput().find("Archive server is stopping"), std::string::npos);
    }
}

}  // namespace
