// corvane-client as its users meet it: the help text, usage errors in one line, answers
// printed with the meaning of their numbers, secrets asked for without echo or read from
// standard input, the connection's chatter only with --verbose, and failures that carry
// the system's own text.
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "msglib/client.h"
#include "platform/process/outsideprogram.h"
#include "tools/corvane-client/session_requests.h"

namespace {

class ClientTool : public e2e::ServerTest {
protected:
    // The client reads the server's host and port from these; a test sets them itself.
    void SetUp() override
    {
        unsetenv("CORVANE_HOST");
        unsetenv("CORVANE_PORT");
    }
    void TearDown() override { SetUp(); }

    ProgramResult Client(const std::vector<std::string>& words, const std::string& input = "")
    {
        program_ = OutsideProgram{};
        program_.arguments = {e2e::BinaryPath("corvane-client")};
        program_.arguments.insert(program_.arguments.end(), words.begin(), words.end());
        if (!input.empty()) {
            e2e::WriteFile(dir.File("client.in"), input);
            program_.inputFile = dir.File("client.in");
        }
        program_.timeout = std::chrono::seconds(30);
        return RunOutsideProgram(program_);
    }
    // The client against the test's server.
    ProgramResult Server(const std::vector<std::string>& words, const std::string& input = "")
    {
        std::vector<std::string> all{"--host", "127.0.0.1", "--port", std::to_string(server.Port())};
        all.insert(all.end(), words.begin(), words.end());
        return Client(all, input);
    }
    static int Code(const ProgramResult& result) { return result.exited ? result.exitCode : -1; }
    static size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

    OutsideProgram program_;
};

TEST_F(ClientTool, HelpNamesEveryCommandOnStandardOutput)
{
    for (const char* help : {"--help", "-h", "help"}) {
        SCOPED_TRACE(help);
        ProgramResult result = Client({"--port", "1", help});
        EXPECT_EQ(Code(result), 0);
        EXPECT_EQ(result.errorOutput, "");
        for (const char* line : {"  handshake ", "  stop ", "  logon NAME [PASSWORD] ", "  sidlogon SID ", "  logoff [ID] ",
                                 "  resetusers ", "  env ", "  passphrase N [PHRASE] ", "  passstatus N ", "--host H",
                                 "--port P", "--logon ID", "--timeout S", "--verbose", "Exit status", "CORVANE_PORT",
                                 "CORVANE_HOST", "  entries CONTAINER ", "  extract CONTAINER DIR ", "  rowblobs DOC ",
                                 // Which BLOB types a user gives put, and which give pages.
                                 "1 PCL, 2 TIFF, 3 text, 4", "8 PDF", "default 0, unknown,", "first entry describes it",
                                 "type 2 (TIFF), 3 (text), 4 (fax), 5 (PCX) and 11", "--container --type 2"}) {
            EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
        }
        // Every line fits a terminal of 80 columns.
        size_t at = 0;
        for (size_t end; (end = result.output.find('\n', at)) != std::string::npos; at = end + 1)
            EXPECT_LE(end - at, 80u) << result.output.substr(at, end - at);
    }
}

TEST_F(ClientTool, UsageErrorsSayInOneLineWhatWasWrong)
{
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    const Case cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--colour", "red", "handshake"}, "unknown option '--colour'"},
        {{"--port"}, "option --port needs a value"},
        {{"--port", "70000", "handshake"}, "--port must be a number from 1 to 65535, not '70000'"},
        {{"--logon", "-1", "handshake"}, "--logon must be a number from 0 to 4294967295, not '-1'"},
        {{"--timeout", "soon", "handshake"}, "--timeout must be a number of seconds from 0 to 86400, not 'soon'"},
        {{"stop", "now"}, "stop takes no arguments"},
        {{"logon"}, "missing arguments for logon: logon NAME [PASSWORD]"},
        {{"logoff", "1", "2"}, "too many arguments for logoff: logoff [ID]"},
        {{"logoff", "me"}, "the logon id must be a number from 0 to 4294967295, not 'me'"},
        {{"passphrase", "3"}, "the pass phrase number must be 1 or 2, not '3'"},
        {{"passstatus", "01x"}, "the pass phrase number must be 1 or 2, not '01x'"},
        {{"entries", "0"}, "HANDLE must be a BLOB handle, a number above 0"},
        {{"deposit", "--rows"}, "a tag file is needed"},
        {{"emailmany", "", "May", "text", "1"}, "ADDRESSES is empty: give at least one e-mail address"},
        {{"email", "1", "", "May"}, "ADDRESSES is empty: give at least one e-mail address"},
        {{"regkey", "SYSTEM..Printing"}, "a part of the path 'SYSTEM..Printing' is empty"},
        {{"docflags", "INVOICES", "+Child"}, "+Child goes with the parent document: parent=DOCUMENT"},
    };
    // Nothing listens on the port: a usage error is found before the server is asked.
    const std::string port = std::to_string(e2e::FreeLoopbackPort());
    for (const Case& c : cases) {
        std::vector<std::string> words{"--port", port};
        words.insert(words.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(c.error);
        ProgramResult result = Client(words);
        EXPECT_EQ(Code(result), 2);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errorOutput, "corvane-client: " + c.error + " (see corvane-client --help)\n");
    }
}

TEST_F(ClientTool, FailuresCarryTheSystemsText)
{
    const std::string port = std::to_string(e2e::FreeLoopbackPort());
    ProgramResult refused = Client({"--host", "127.0.0.1", "--port", port, "handshake"});
    EXPECT_EQ(Code(refused), 1);
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(refused.errorOutput, "corvane-client: cannot connect to 127.0.0.1 port " + port + ": Connection refused\n");

    ProgramResult unknown = Client({"--host", "no-such-host.invalid", "handshake"});
    EXPECT_EQ(Code(unknown), 1);
    EXPECT_EQ(Lines(unknown.errorOutput), 1u) << unknown.errorOutput;
    EXPECT_NE(unknown.errorOutput.find("corvane-client: cannot connect to no-such-host.invalid port 31417: "),
              std::string::npos)
        << unknown.errorOutput;
    EXPECT_EQ(unknown.errorOutput.find("Cannot establish"), std::string::npos) << unknown.errorOutput;

    // A server that takes the connection and never answers.
    ProgramResult stalled;
    std::string silentPort;
    {
        e2e::LoopbackListener silent;
        silentPort = std::to_string(silent.Port());
        stalled = Client({"--host", "127.0.0.1", "--port", silentPort, "--timeout", "1", "handshake"});
    }
    EXPECT_EQ(Code(stalled), 1);
    EXPECT_EQ(stalled.errorOutput,
              "corvane-client: cannot connect to 127.0.0.1 port " + silentPort + ": no answer within the time-out\n");

    // With --verbose the connection's progress comes too, on standard error.
    ProgramResult verbose = Client({"--verbose", "--host", "127.0.0.1", "--port", port, "handshake"});
    EXPECT_NE(verbose.errorOutput.find("corvane-client: Trying to connect IPv4\n"), std::string::npos)
        << verbose.errorOutput;
    EXPECT_NE(verbose.errorOutput.find("failed: SockErr 111\n"), std::string::npos) << verbose.errorOutput;
}

TEST_F(ClientTool, AnswersComeWithTheirMeaning)
{
    ASSERT_TRUE(StartAll());
    struct Case {
        std::vector<std::string> words;
        int code;
        std::string output;  // the whole of standard output; a trailing '*' matches the rest
    };
    const Case beforeLogon[] = {
        {{"handshake"}, 0, "handshake reply 290 (a Corvane archive server), client id 0\n"},
        {{"env"}, 0, "environment: Live\n"},
        // A new home takes nobody but the built-in administrator.
        {{"logon", "guest", "guest"}, 1, "logon refused: logon code 4 (the archive is not set up)\n"},
        {{"logoff", "12345"}, 1,
         "logoff: reply 2 (success), result -1 (refused: no such session, or not the caller's own and the caller is no "
         "administrator)\n"},
        {{"sidlogon", "S-1-5-21-0"}, 1, "SID logon refused: logon code 1*"},
        {{"passstatus", "1"}, 1, "pass status: reply 3 (not supported: RC5 is off)\n"},
        {{"passphrase", "1", "a phrase"}, 1,
         "pass phrase: reply 6000 (permission denied: RC5 is off, or the server is unlocked already)\n"},
        {{"logon", "Administrator", "brackenfolder"}, 0,
         "logged on: logon id *"},
    };
    auto check = [&](const Case& c) {
        SCOPED_TRACE(c.words.front());
        ProgramResult result = Server(c.words);
        EXPECT_EQ(Code(result), c.code) << result.errorOutput;
        // No connection chatter without --verbose.
        EXPECT_EQ(result.errorOutput, "");
        if (c.output.back() == '*') {
            EXPECT_EQ(result.output.substr(0, c.output.size() - 1), c.output.substr(0, c.output.size() - 1));
            EXPECT_EQ(Lines(result.output), 1u) << result.output;
        } else {
            EXPECT_EQ(result.output, c.output);
        }
        return result.output;
    };
    std::string admin;
    for (const Case& c : beforeLogon) admin = check(c);
    // The administrator's logon on a new home says why the others cannot log on yet.
    EXPECT_NE(admin.find(" (give it with --logon), logon code 4 (the archive is not set up)\n"), std::string::npos) << admin;
    const std::string id = admin.substr(std::string("logged on: logon id ").size(),
                                        admin.find(' ', std::string("logged on: logon id ").size()) -
                                            std::string("logged on: logon id ").size());
    const Case asAdministrator[] = {
        {{"--logon", id, "resetusers"}, 0,
         "reset: reply 2 (success), result 0 (the access levels and users are back at their defaults)\n"},
        {{"--logon", id, "logoff"}, 0, "logoff: reply 2 (success), result 0 (logged off)\n"},
        {{"stop"}, 0, "stop: reply 2 (success): the server is stopping\n"},
    };
    // The server's host and port may come from the environment, as scripts/run reads
    // CORVANE_PORT; --port wins over it, and a bad one is named.
    setenv("CORVANE_HOST", "127.0.0.1", 1);
    setenv("CORVANE_PORT", std::to_string(server.Port()).c_str(), 1);
    ProgramResult fromEnvironment = Client({"handshake"});
    EXPECT_EQ(Code(fromEnvironment), 0) << fromEnvironment.errorOutput;
    EXPECT_EQ(fromEnvironment.output, "handshake reply 290 (a Corvane archive server), client id 0\n");
    const std::string closed = std::to_string(e2e::FreeLoopbackPort());
    ProgramResult elsewhere = Client({"--port", closed, "handshake"});
    EXPECT_EQ(Code(elsewhere), 1);
    EXPECT_EQ(elsewhere.errorOutput, "corvane-client: cannot connect to 127.0.0.1 port " + closed + ": Connection refused\n");
    setenv("CORVANE_PORT", "31417x", 1);
    ProgramResult bad = Client({"handshake"});
    EXPECT_EQ(Code(bad), 2);
    EXPECT_EQ(bad.errorOutput,
              "corvane-client: CORVANE_PORT must be a number from 1 to 65535, not '31417x' (see corvane-client --help)\n");
    EXPECT_EQ(Code(Client({"--port", std::to_string(server.Port()), "handshake"})), 0);
    unsetenv("CORVANE_PORT");

    for (const Case& c : asAdministrator) check(c);
    EXPECT_EQ(server.WaitForExit(), 0);
}

TEST_F(ClientTool, SecretsFromStandardInputOrMissing)
{
    ASSERT_TRUE(StartAll());
    ProgramResult given = Server({"logon", "Administrator"}, "brackenfolder\n");
    EXPECT_EQ(Code(given), 0) << given.errorOutput;
    EXPECT_EQ(given.output.rfind("logged on: logon id ", 0), 0u) << given.output;
    EXPECT_EQ(given.errorOutput, "");

    ProgramResult missing = Server({"logon", "Administrator"});
    EXPECT_EQ(Code(missing), 2);
    EXPECT_EQ(missing.output, "");
    EXPECT_EQ(missing.errorOutput,
              "corvane-client: no password given: standard input ended before it (give it as an argument, or on "
              "standard input)\n");
    ProgramResult noPhrase = Server({"passphrase", "2"});
    EXPECT_EQ(Code(noPhrase), 2);
    EXPECT_NE(noPhrase.errorOutput.find("corvane-client: no pass phrase given"), std::string::npos) << noPhrase.errorOutput;
    EXPECT_EQ(server.Stop(), 0);
}

// On a terminal the password is asked for and not shown as it is typed, and the terminal
// is left as it was.
TEST_F(ClientTool, PasswordPromptOnATerminalDoesNotEcho)
{
    ASSERT_TRUE(StartAll());
    const std::string client = e2e::BinaryPath("corvane-client");
    const std::string port = std::to_string(server.Port());
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(client.c_str(), client.c_str(), "--host", "127.0.0.1", "--port", port.c_str(), "logon", "Administrator",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Reads what the terminal shows until the text appears or the terminal closes.
    std::string shown;
    auto readUntil = [&](const std::string& text) {
        while (shown.find(text) == std::string::npos) {
            pollfd entry{terminal, POLLIN, 0};
            if (poll(&entry, 1, 20000) <= 0) return false;
            char piece[256];
            ssize_t n = read(terminal, piece, sizeof piece);
            if (n <= 0) return false;
            shown.append(piece, static_cast<size_t>(n));
        }
        return true;
    };
    EXPECT_TRUE(readUntil("Password for Administrator: ")) << shown;
    const std::string typed = "brackenfolder\n";
    ASSERT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    readUntil("\n(never shown)");  // to the end
    termios after{};
    const bool settings = tcgetattr(terminal, &after) == 0;
    // A client still waiting for its password would hold the test for ever.
    int status = 0;
    for (int tries = 0; waitpid(pid, &status, WNOHANG) == 0; ++tries) {
        if (tries == 200) kill(pid, SIGKILL);
        usleep(100 * 1000);
    }
    close(terminal);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("logged on: logon id "), std::string::npos) << shown;
    EXPECT_EQ(shown.find("brackenfolder"), std::string::npos) << shown;
    ASSERT_TRUE(settings);
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo left off";
    EXPECT_EQ(server.Stop(), 0);
}

// A server may refuse a pass phrase on its header alone and close before the phrase has
// come; sending the rest then fails, and the refusal is still read.
TEST(ClientRequests, ARefusalOnTheHeaderIsReadWhenTheRestCannotBeSent)
{
    e2e::LoopbackListener listener;
    // The handshake, then the pass phrase: each answered after the logon id and header.
    std::thread server([fd = listener.Fd()] {
        for (uint32_t answer : {290u, 6000u}) {
            const int connection = accept(fd, nullptr, nullptr);
            if (connection < 0) return;
            uint8_t request[12];
            size_t got = 0;
            while (got < sizeof request) {
                ssize_t n = recv(connection, request + got, sizeof request - got, 0);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            uint8_t reply[8] = {};
            ZorbPutU32(reply, answer);
            send(connection, reply, sizeof reply, MSG_NOSIGNAL);
            close(connection);  // whatever else the client sends is refused
        }
    });
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", listener.Port());
    ASSERT_TRUE(connection);
    ZorbMsgHeader first;
    int32_t code = -1;
    // Far more than the sockets hold, so the send is still going when the server closes.
    EXPECT_EQ(ClientRC5PassPhrase(*connection, std::string(16 << 20, 'p'), 1, first, code), 0);
    EXPECT_EQ(first.MessageID, ZorbReplyPermissionDenied);
    server.join();
}

}  // namespace
