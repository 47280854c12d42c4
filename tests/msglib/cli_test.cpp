// corvane-client as a child process against an in-process listener.
#include "listener_fixture.h"

#include "msglib/state.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Passed to posix_spawn so the child runs with this process's environment.
extern char** environ;

namespace {

// exitCode stays -1 when the client could not be started or did not exit normally.
struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output
};

// The strings in all own the argument text that argv points into, so all must outlive the spawn.
// Only standard output is captured. The parent closes its write end before reading: otherwise read
// would never see end of file. O_CLOEXEC keeps the read end out of the child.
RunResult RunClient(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{CORVANE_BINARY_DIR "/bin/corvane-client"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);

    RunResult result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }
    char piece[4096];
    ssize_t n;
    while ((n = read(out[0], piece, sizeof piece)) > 0) result.output.append(piece, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

// A stop from the client ends the server loop by itself, so the test joins it instead of stopping
// the listener.
TEST_F(ListenerTest, ClientHandshakeAndStop) {
    StartListener();
    const std::string port = std::to_string(port_);

    RunResult handshake = RunClient({"--host", "127.0.0.1", "--port", port, "handshake"});
    EXPECT_EQ(handshake.exitCode, 0);
    EXPECT_NE(handshake.output.find("handshake reply 290 (a Corvane archive server), client id 0"), std::string::npos)
        << handshake.output;

    RunResult stop = RunClient({"--host", "127.0.0.1", "--port", port, "stop"});
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_NE(stop.output.find("stop: reply 2 (success): the server is stopping"), std::string::npos) << stop.output;
    JoinLoop();
    EXPECT_FALSE(ZorbRunning());
}

// Each usage error exits with 2 without touching the server, which is still running afterwards.
// Port 70000 is above 65535. Once the listener is stopped, a well-formed handshake exits with 1.
TEST_F(ListenerTest, ClientFailures) {
    StartListener();
    const std::string port = std::to_string(port_);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"unknown command", {"--port", port, "frobnicate"}, 2},
        {"no command", {"--port", port}, 2},
        {"bad port", {"--port", "70000", "handshake"}, 2},
        {"unknown option", {"--colour", "red", "handshake"}, 2},
        {"extra argument", {"--host", "127.0.0.1", "--port", port, "stop", "now"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunClient(c.arguments).exitCode, c.exitCode);
    }
    EXPECT_TRUE(ZorbRunning());
    StopListener();
    EXPECT_EQ(RunClient({"--host", "127.0.0.1", "--port", port, "handshake"}).exitCode, 1);
}
