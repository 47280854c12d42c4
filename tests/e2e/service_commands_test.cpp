// The service commands of the real binary against a temporary service database:
// install, start, check, stop and remove, the registry values read at start, and a
// failed start-up shown as the service's exit code.
#include "harness.h"

#include "platform/process/outsideprogram.h"

#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace {

// Each test works on one service, kName, kept in a service database under dir/services, which the
// binary is pointed at through CORVANE_SERVICEDIR; the destructor ends a service a failed test
// left running.
class ServiceCommands : public e2e::ServerTest {
protected:
    // Runs after each test, pass or fail. If the status file is missing or holds no "pid=", there
    // is nothing to kill.
    ~ServiceCommands() override
    {
        // A service a failed test left running is ended by its process id.
        std::string status = e2e::ReadFile(StatusPath());
        size_t at = status.find("pid=");
        // Only a service whose status is not stopped and that names a process is killed, so a test
        // that stopped its service cleanly is left alone.
        if (status.find("state_name=stopped") == std::string::npos && at != std::string::npos) {
            // atol reads the digits just after the four characters of "pid=", stopping at the
            // first non-digit, so "pid=4321\n" gives 4321.
            pid_t pid = static_cast<pid_t>(atol(status.c_str() + at + 4));
            // The pid > 0 guard matters: kill with 0 signals the caller's whole process group and
            // -1 signals every process it may signal, so a garbled status would otherwise take
            // down the test run.
            if (pid > 0) kill(pid, SIGKILL);
        }
    }

    // Runs corvane with the words and returns its exit code; the output is kept.
    int Corvane(const std::vector<std::string>& words, const std::string& input = "")
    {
        // "-name kName" comes before the test's words, so every command acts on the test service.
        std::vector<std::string> argv{e2e::BinaryPath("corvane"), "-name", kName};
        argv.insert(argv.end(), words.begin(), words.end());
        std::string out = dir.File("command.out");
        // Removed first, so the text read back below can only come from this run and not from an
        // earlier command.
        std::filesystem::remove(out);
        // Standard output and error go to one file, so output holds both streams. input is fed to
        // standard input, which "-passfile -" reads.
        e2e::ProcessOptions options{dir.Path(), {{"CORVANE_SERVICEDIR", dir.File("services")}}, out, out, input};
        int code = e2e::RunProgram(argv, options);
        output = e2e::ReadFile(out);
        return code;
    }

    // For example, ServicePath("status") gives dir/services/services/corvane-test/status.
    std::string ServicePath(const std::string& file) const { return dir.File("services/services/") + kName + "/" + file; }
    std::string StatusPath() const { return ServicePath("status"); }
    std::string Status() const { return e2e::ReadFile(StatusPath()); }

    static constexpr const char* kName = "corvane-test";
    // Combined output of the last Corvane call; each call overwrites it.
    std::string output;
};

TEST_F(ServiceCommands, InstallStartCheckStopRemove)
{
    ASSERT_TRUE(login.Start());
    const std::string port = std::to_string(server.Port());
    const std::string ini = server.WriteIni(login.Port());

    // The options (-desc) come before the command; the three words after -install are the display
    // name, the port and the ini file that the service is started with later.
    ASSERT_EQ(Corvane({"-desc", "Test archive", "-install", "Test Server", port, ini}), 0);
    EXPECT_NE(output.find("Service name will be 'corvane-test'"), std::string::npos) << output;
    EXPECT_NE(output.find("Display name will be 'Test Server'"), std::string::npos) << output;
    EXPECT_NE(output.find("Test Server installed."), std::string::npos) << output;
    EXPECT_NE(output.find("Created Manifest entry 'ZorbArchiveServer\\corvane-test'"), std::string::npos) << output;
    EXPECT_NE(e2e::ReadFile(ServicePath("config")).find("description=Test archive"), std::string::npos);
    EXPECT_NE(Status().find("state_name=stopped"), std::string::npos);

    // Started without arguments, the service finds its port and ini file in the registry.
    ASSERT_EQ(Corvane({"-start"}), 0);
    EXPECT_NE(output.find("Corvane Server started."), std::string::npos) << output;
    EXPECT_NE(Status().find("state_name=running"), std::string::npos) << Status();
    // A handshake reply of 290 shows the service is serving on the port that was installed.
    EXPECT_EQ(e2e::Handshake(server.Port()), std::make_pair(290u, 0u));
    std::string events = e2e::ReadFile(dir.File("services/eventlog"));
    EXPECT_NE(events.find("corvane-test information: Serving files from: " + server.Home() + "/ (port " + port + ")"),
              std::string::npos)
        << events;

    // A running service cannot be started again.
    EXPECT_EQ(Corvane({"-check"}), 1);
    // While the service runs, -check exits 1 and reports that an instance is already running.
    EXPECT_NE(output.find("failed to start - An instance of the service is already running"), std::string::npos)
        << output;

    ASSERT_EQ(Corvane({"-stop"}), 0);
    EXPECT_NE(output.find("Corvane Server stopped."), std::string::npos) << output;
    EXPECT_NE(Status().find("state_name=stopped"), std::string::npos);
    EXPECT_NE(Status().find("service_exit_code=0"), std::string::npos);
    EXPECT_NE(e2e::ReadFile(dir.File("services/eventlog")).find("Corvane service stopped"), std::string::npos);
    EXPECT_FALSE(e2e::PortAccepts(server.Port()));
    // The states file logs each transition in order, so this shows the stop passed through
    // stop-pending.
    EXPECT_NE(e2e::ReadFile(ServicePath("states")).find("running 0 0\nstop-pending 0 0\nstopped 0 0\n"),
              std::string::npos);

    // The check start runs on the configured port: the check word is not a port.
    ASSERT_EQ(Corvane({"-check"}), 0);
    EXPECT_NE(output.find("Corvane Server started."), std::string::npos) << output;
    EXPECT_EQ(e2e::Handshake(server.Port()), std::make_pair(290u, 0u));
    ASSERT_EQ(Corvane({"-stop"}), 0);
    // A second stop still exits 0, but its output reports that the service was not started.
    EXPECT_EQ(Corvane({"-stop"}), 0);
    EXPECT_NE(output.find("failed to stop - The service has not been started"), std::string::npos) << output;

    // A start-up that fails reaches the service's exit code.
    e2e::WriteFile(ini, "[SETTINGS]\n");
    // With an ini file that holds only the section header, start-up fails, and the server's result
    // 15 comes back in the output and in service_exit_code.
    EXPECT_EQ(Corvane({"-check"}), 1);
    EXPECT_NE(output.find("Corvane Server failed to start"), std::string::npos) << output;
    EXPECT_NE(output.find("exit code 15"), std::string::npos) << output;
    EXPECT_NE(Status().find("state_name=stopped"), std::string::npos);
    EXPECT_NE(Status().find("win32_exit_code=1066"), std::string::npos) << Status();
    EXPECT_NE(Status().find("service_exit_code=15"), std::string::npos) << Status();

    ASSERT_EQ(Corvane({"-remove"}), 0);
    EXPECT_NE(output.find("Corvane Server removed."), std::string::npos) << output;
    EXPECT_NE(output.find("Removed Manifest entry 'ZorbArchiveServer\\corvane-test'"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(ServicePath("config")));
    // After removal, -start still exits 0; the missing service shows only in the output.
    EXPECT_EQ(Corvane({"-start"}), 0);
    EXPECT_NE(output.find("OpenService failed - The specified service does not exist"), std::string::npos) << output;
}

// A script that captures the output of -start sees its end while the service runs on:
// the service keeps nothing of the command's standard streams and writes to its console
// log instead.
TEST_F(ServiceCommands, CommandsWithCapturedOutputEndWhileTheServiceRuns)
{
    ASSERT_TRUE(login.Start());
    const std::string port = std::to_string(server.Port());
    ASSERT_EQ(Corvane({"-install", "", port, server.WriteIni(login.Port())}), 0);
    // Run through RunOutsideProgram, which captures the streams and gives up after 20 seconds. If
    // the service kept the command's streams open, reading them would not end, and timedOut would
    // be set.
    auto captured = [&](const std::string& command) {
        OutsideProgram program;
        program.arguments = {"/usr/bin/env", "CORVANE_SERVICEDIR=" + dir.File("services"), e2e::BinaryPath("corvane"),
                             "-name", kName, command};
        program.workingDirectory = dir.Path();
        program.timeout = std::chrono::seconds(20);
        return RunOutsideProgram(program);
    };

    // Each round stops the service again, so the second start word finds it stopped, as the first
    // did.
    for (const char* start : {"-start", "-check"}) {
        SCOPED_TRACE(start);
        ProgramResult started = captured(start);
        EXPECT_FALSE(started.timedOut) << "the output of " << start << " did not end";
        EXPECT_TRUE(started.Succeeded()) << started.output << started.errorOutput;
        EXPECT_NE(started.output.find("Corvane Server started."), std::string::npos) << started.output;
        EXPECT_EQ(e2e::Handshake(server.Port()), std::make_pair(290u, 0u));
        // With the command's streams let go, the server's own output lands in the service's
        // console.log.
        EXPECT_NE(e2e::ReadFile(ServicePath("console.log")).find("Listening for archive client requests"),
                  std::string::npos);

        ProgramResult stopped = captured("-stop");
        EXPECT_FALSE(stopped.timedOut);
        EXPECT_TRUE(stopped.Succeeded()) << stopped.output << stopped.errorOutput;
        EXPECT_NE(stopped.output.find("Corvane Server stopped."), std::string::npos) << stopped.output;
        EXPECT_FALSE(e2e::PortAccepts(server.Port()));
    }
    ASSERT_EQ(Corvane({"-remove"}), 0);
}

TEST_F(ServiceCommands, AccountAndPasswordFromStandardInput)
{
    // The current user is named because that account is sure to exist.
    const std::string me = getpwuid(getuid())->pw_name;
    // "-passfile -" reads the password from standard input, here one line ending in a newline.
    ASSERT_EQ(Corvane({"-user", me, "-passfile", "-", "-install", ""}, "pa55-word\n"), 0);
    EXPECT_NE(output.find("Service will run as user '" + me + "'"), std::string::npos) << output;
    EXPECT_NE(output.find("Display name will be 'Corvane Server'"), std::string::npos) << output;
    EXPECT_NE(output.find("Granted 'SeServiceLogonRight' to '" + me + "'"), std::string::npos) << output;
    EXPECT_NE(e2e::ReadFile(dir.File("services/accountrights")).find(me + " SeServiceLogonRight"), std::string::npos);
    EXPECT_NE(e2e::ReadFile(ServicePath("config")).find("password_given=1"), std::string::npos);
    // "pa55" is part of the password given, so finding it in either stored file or in the output
    // would mean the password was written out.
    for (const std::string& file : {ServicePath("config"), dir.File("services/accountrights")}) {
        EXPECT_EQ(e2e::ReadFile(file).find("pa55"), std::string::npos) << file;
    }
    EXPECT_EQ(output.find("pa55"), std::string::npos);
    ASSERT_EQ(Corvane({"-remove"}), 0);
}

TEST_F(ServiceCommands, HelpPrintsTheWholeCommandLine)
{
    // Three spellings of help, one of them after -name, must all print the same full usage text.
    for (std::vector<std::string> words : {std::vector<std::string>{"--help"}, {"-name", "other", "-help"}, {"/?"}}) {
        SCOPED_TRACE(words.front());
        OutsideProgram program;
        program.arguments = {e2e::BinaryPath("corvane")};
        program.arguments.insert(program.arguments.end(), words.begin(), words.end());
        program.timeout = std::chrono::seconds(20);
        ProgramResult help = RunOutsideProgram(program);
        EXPECT_TRUE(help.Succeeded()) << DescribeProgramResult(help, program);
        EXPECT_EQ(help.errorOutput, "");
        for (const char* part : {"-install <displayname>", "[port[@address]] [inifile] [readonly]", "-remove [internalname]",
                                 "-debug <params>", "-start ", "-stop ", "-check ", "-name <internalname>",
                                 "-desc <description>", "-user <username>", "-pass <password>", "-passfile <file>",
                                 "normalise ", "-u <flag>", "-l ", "<port>[@<address>]", "<inifile>", "readonly ",
                                 "<backlog>", "CORVANE_SERVICEDIR"}) {
            EXPECT_NE(help.output.find(part), std::string::npos) << part << "\n" << help.output;
        }
        // Help only: no service is described, none is looked for.
        EXPECT_EQ(help.output.find("Service name will be"), std::string::npos) << help.output;
        // With every key of the settings file, and within 80 columns.
        EXPECT_NE(help.output.find("  CLIENTTIMEOUT (default: 60; 1 to 86400)\n      seconds a request"), std::string::npos)
            << help.output;
        // Walks the output line by line: at is the start of a line and end its newline. For
        // "abc\n" at 0, end is 3, so the width is 3. A last line with no newline is not checked.
        size_t at = 0;
        for (size_t end; (end = help.output.find('\n', at)) != std::string::npos; at = end + 1)
            EXPECT_LE(end - at, 80u) << help.output.substr(at, end - at);
    }
}

TEST_F(ServiceCommands, WithoutACommandOnlyTheServiceManagerMayStartIt)
{
    // With no command the binary tries to run as a service. Outside a service manager this exits 1
    // and prints the usage, so only the manager can start it.
    EXPECT_EQ(Corvane({}), 1);
    EXPECT_NE(output.find("-install <displayname>  to install the service"), std::string::npos) << output;
    EXPECT_NE(output.find("StartServiceCtrlDispatcher failed."), std::string::npos) << output;
}

}  // namespace
