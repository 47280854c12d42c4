// Start-up of the real server binary: every way it can fail has its own result code,
// which the console run exits with; a good start serves until it is told to stop.
#include "harness.h"

#include <arpa/inet.h>
#include <filesystem>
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

// A numeric setting out of its range refuses the start with a line naming the key:
// MAXUSERS 1 used to write past the user table, 0 crashed the first logon and
// 2147483647 aborted the start.
TEST_F(StartUp, MaxUsersOutOfRangeGives15)
{
    ASSERT_TRUE(login.Start());
    for (const char* value : {"0", "1", "2147483647"}) {
        server.Setting("MAXUSERS", value);
        EXPECT_EQ(server.RunToEnd(login.Port(), {std::to_string(server.Port()), server.WriteIni(login.Port())}), 15)
            << value;
        EXPECT_NE(server.ErrorOutput().find(std::string("Setting MAXUSERS must be a whole number from 2 to 100000, not '") +
                                            value + "'"),
                  std::string::npos)
            << server.ErrorOutput();
    }
    server.Setting("MAXUSERS", "2");
    ASSERT_TRUE(server.Start(login.Port()));
    EXPECT_EQ(server.Stop(), 0);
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
    // A new home: the row store is named, and the access levels not saved yet are no alarm.
    EXPECT_NE(server.ErrorOutput().find("This server keeps its rows in the SQLite file " + server.Home() + "/"),
              std::string::npos)
        << server.ErrorOutput();
    EXPECT_EQ(server.ErrorOutput().find("This server uses Oracle"), std::string::npos);
    EXPECT_EQ(server.ErrorOutput().find("Unable to read access levels"), std::string::npos) << server.ErrorOutput();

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

// The README's quick start: scripts/run serves in the foreground, says how to reach the
// server with the client, and ends with the server's result when the client stops it. A run
// with the SMTP sink points the mail tool at it, and a later run without it points the tool
// back at the relay named before.
TEST(QuickStart, RunScriptServesUntilTheClientStopsIt)
{
    e2e::TempDir dir;
    const uint16_t port = e2e::FreeLoopbackPort();
    uint16_t loginPort = e2e::FreeLoopbackPort();
    while (loginPort == port) loginPort = e2e::FreeLoopbackPort();
    const std::string out = dir.File("run.out");
    const std::string err = dir.File("run.err");
    // A corvane.ini the user edited is kept; only the stand-in's port follows the script.
    std::filesystem::create_directories(dir.File("run"));
    const std::string ini = dir.File("run/corvane.ini");
    const std::string edited = "; mine\n[SETTINGS]\nHOMEDIR=" + dir.File("run/home") +
                               "\nPASTORELSERVERNAME=127.0.0.1\nPASTORELSERVERPORT=%\nORACLEUSERNAME=u\n"
                               "ORACLEPASSWORD=p\nPASTORELENVIRONMENT=Edited\nEMAILDIR=" + dir.File("run/mail/") + "\n";
    auto withLoginPort = [&](const std::string& loginPortText) {
        std::string text = edited;
        return text.replace(text.find('%'), 1, loginPortText);
    };
    e2e::WriteFile(ini, withLoginPort("1"));
    // The SMTP sink, so that a new user sees a message arrive; the relay the mail tool's
    // settings are written with is the one it goes back to without the sink.
    uint16_t sinkPort = e2e::FreeLoopbackPort();
    while (sinkPort == port || sinkPort == loginPort) sinkPort = e2e::FreeLoopbackPort();
    e2e::ProcessOptions plainOptions{dir.Path(),
                                     {{"CORVANE_PORT", std::to_string(port)},
                                      {"CORVANE_LOGIN_PORT", std::to_string(loginPort)},
                                      {"CORVANE_RUN_DIR", dir.File("run")},
                                      {"CORVANE_BUILD_DIR", CORVANE_BINARY_DIR}},
                                     dir.File("plain.out"), dir.File("plain.err"), ""};
    e2e::ProcessOptions options = plainOptions;
    options.environment.insert({{"CORVANE_SMTP_SINK_PORT", std::to_string(sinkPort)},
                                {"CORVANE_SMTP_HOST", "relay.example.test"},
                                {"CORVANE_SMTP_PORT", "2526"}});
    options.outputFile = out;
    options.errorFile = err;
    e2e::Process script({e2e::SourcePath("scripts/run")}, options);
    // Whatever fails, neither the server nor the script's login server is left behind.
    struct Ender {
        e2e::Process& script;
        uint16_t port;
        ~Ender()
        {
            if (!script.Running()) return;
            e2e::StopServerRequest(port);
            if (script.Wait(std::chrono::seconds(10))) return;
            script.Signal(SIGTERM);
            script.Wait(std::chrono::seconds(10));
        }
    } ender{script, port};
    ASSERT_TRUE(e2e::WaitFor([&] { return !script.Running() || e2e::PortAccepts(port); }));
    ASSERT_TRUE(script.Running()) << e2e::ReadFile(out) << e2e::ReadFile(err);

    const std::string client = e2e::BinaryPath("corvane-client");
    EXPECT_NE(e2e::ReadFile(out).find(client + " --port " + std::to_string(port) + " handshake"), std::string::npos)
        << e2e::ReadFile(out);
    auto run = [&](const std::string& command) {
        const std::string file = dir.File(command + ".out");
        int code = e2e::RunProgram({client, "--port", std::to_string(port), command}, {"", {}, file, file, ""},
                                   std::chrono::seconds(30));
        return std::make_pair(code, e2e::ReadFile(file));
    };
    auto [handshakeCode, handshake] = run("handshake");
    EXPECT_EQ(handshakeCode, 0) << handshake;
    EXPECT_NE(handshake.find("handshake reply 290"), std::string::npos) << handshake;
    // The client finds the server by CORVANE_PORT, as the script does; the user's setting
    // took effect.
    const std::string envOut = dir.File("env.out");
    EXPECT_EQ(e2e::RunProgram({client, "env"}, {"", {{"CORVANE_PORT", std::to_string(port)}}, envOut, envOut, ""},
                              std::chrono::seconds(30)),
              0)
        << e2e::ReadFile(envOut);
    EXPECT_EQ(e2e::ReadFile(envOut), "environment: Edited\n");
    EXPECT_EQ(e2e::ReadFile(ini), withLoginPort(std::to_string(loginPort)));
    // An e-mail lands in the sink's directory, as the script said it would.
    EXPECT_NE(e2e::ReadFile(out).find(dir.File("run/mail/sent/")), std::string::npos) << e2e::ReadFile(out);
    const std::string mailIni = dir.File("run/mail/corvane-mail.ini");
    EXPECT_NE(e2e::ReadFile(mailIni).find("\nRELAYHOST=127.0.0.1\nRELAYPORT=" + std::to_string(sinkPort) + "\n"),
              std::string::npos)
        << e2e::ReadFile(mailIni);
    const uint32_t admin = e2e::ReadyNewHome(port);
    ASSERT_NE(admin, 0u);
    e2e::WriteFile(dir.File("note.txt"), "A note\n");
    std::string printed;
    ASSERT_EQ(e2e::RunClient(port, admin, {"put", dir.File("note.txt"), "3"}, dir.File("put.out"), printed), 0) << printed;
    const std::string handle = printed.substr(7, printed.find(' ', 7) - 7);
    EXPECT_EQ(e2e::RunClient(port, admin, {"email", handle, "reader@example.test", "From the quick start", "Hello"},
                             dir.File("email.out"), printed),
              0)
        << printed;
    const std::string sent = e2e::ReadFile(dir.File("run/mail/sent/1.eml"));
    EXPECT_NE(sent.find("Subject: From the quick start"), std::string::npos) << sent;
    auto [stopCode, stop] = run("stop");
    EXPECT_EQ(stopCode, 0) << stop;
    EXPECT_EQ(script.Wait(std::chrono::seconds(30)), 0);
    EXPECT_NE(e2e::ReadFile(err).find("Archive server is stopping"), std::string::npos) << e2e::ReadFile(err);

    // Run again without the sink, the mail tool's relay is the one named before.
    e2e::Process plain({e2e::SourcePath("scripts/run")}, plainOptions);
    Ender plainEnder{plain, port};
    ASSERT_TRUE(e2e::WaitFor([&] { return !plain.Running() || e2e::PortAccepts(port); }));
    ASSERT_TRUE(plain.Running()) << e2e::ReadFile(dir.File("plain.out")) << e2e::ReadFile(dir.File("plain.err"));
    const std::string relay = e2e::ReadFile(mailIni);
    EXPECT_NE(relay.find("\nRELAYHOST=relay.example.test\nRELAYPORT=2526\n"), std::string::npos) << relay;
    EXPECT_EQ(relay.find("127.0.0.1"), std::string::npos) << relay;
    EXPECT_FALSE(std::filesystem::exists(mailIni + ".before-sink"));
    EXPECT_EQ(run("stop").first, 0);
    EXPECT_EQ(plain.Wait(std::chrono::seconds(30)), 0);
}

// A port that something else holds is named, with the variable that picks another,
// before anything is built or started.
TEST(QuickStart, RunScriptNamesTheVariableForATakenPort)
{
    // Something listening on loopback, as another program on the machine would, on a port
    // whose next one is kept free too (the example must never offer it).
    const uint16_t pair = e2e::FreeLoopbackPort(2);
    ASSERT_NE(pair, 0);
    e2e::LoopbackListener holder(pair);
    const std::string taken = std::to_string(pair), next = std::to_string(pair + 1);
    const std::string free = std::to_string(e2e::FreeLoopbackPort());

    struct Case {
        std::string port, loginPort, error;
    };
    // The port after the taken one is the login server's: the example never offers it.
    const Case cases[] = {
        {taken, free, "the archive server's port " + taken + " is taken; set CORVANE_PORT to pick another"},
        {taken, next, "the archive server's port " + taken + " is taken; set CORVANE_PORT to pick another (for example "},
        {free, taken, "the stand-in login server's port " + taken + " is taken; set CORVANE_LOGIN_PORT to pick another"},
        {taken, taken, "CORVANE_PORT and CORVANE_LOGIN_PORT are both " + taken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        e2e::TempDir dir;
        const std::string err = dir.File("run.err");
        e2e::ProcessOptions options{dir.Path(),
                                    {{"CORVANE_PORT", c.port},
                                     {"CORVANE_LOGIN_PORT", c.loginPort},
                                     {"CORVANE_RUN_DIR", dir.File("run")},
                                     {"CORVANE_BUILD_DIR", dir.File("no-build")}},
                                    dir.File("run.out"), err, ""};
        EXPECT_EQ(e2e::RunProgram({e2e::SourcePath("scripts/run")}, options), 1);
        const std::string text = e2e::ReadFile(err);
        EXPECT_NE(text.find("run: " + c.error), std::string::npos) << text;
        // An example pair is free and keeps the ports that were free.
        if (c.port != c.loginPort && c.loginPort != taken) {
            const size_t at = text.find("(for example CORVANE_PORT=");
            ASSERT_NE(at, std::string::npos) << text;
            const std::string example = text.substr(at);
            EXPECT_NE(example.find(" CORVANE_LOGIN_PORT=" + c.loginPort + " scripts/run)"), std::string::npos) << text;
            const std::string offered = example.substr(26, example.find(' ', 26) - 26);
            EXPECT_NE(offered, c.loginPort);
            EXPECT_NE(offered, taken);
        }
        // Refused before anything was built.
        EXPECT_FALSE(std::filesystem::exists(dir.File("no-build")));
    }
}

}  // namespace
