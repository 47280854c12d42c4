// The runner for outside programs, against small system programs: exit codes and
// signals, programs that cannot start, the time-out, a run whose request may not go on,
// the server's stop, arguments that a shell would split or interpret, the descriptors and
// signal actions a program inherits, its working directory and its standard streams.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "foundation/fibers.h"
#include "foundation/files.h"
#include "platform/process/outsideprogram.h"
#include "tests/foundation/fiber_loop.h"

namespace {

using namespace std::chrono_literals;

class OutsideProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/corvane-program-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static OutsideProgram Shell(const std::string& script)
    {
        OutsideProgram program;
        program.arguments = {"/bin/sh", "-c", script};
        program.timeout = 20s;
        return program;
    }
    std::string File(const std::string& name) const { return dir_ + "/" + name; }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir_;
};

TEST_F(OutsideProgramTest, ExitCodesAndSignals)
{
    struct Case {
        std::vector<std::string> arguments;
        bool exited;
        int exitCode;
        int signalNumber;
        const char* description;
    };
    const Case cases[] = {
        {{"/bin/true"}, true, 0, 0, "/bin/true ended with exit code 0"},
        {{"false"}, true, 1, 0, "false ended with exit code 1"},  // found in PATH
        {{"/bin/sh", "-c", "exit 77"}, true, 77, 0, "/bin/sh ended with exit code 77"},
        {{"/bin/sh", "-c", "kill -TERM $$"}, false, -1, SIGTERM, "/bin/sh was ended by signal 15 (Terminated)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        OutsideProgram program;
        program.arguments = c.arguments;
        ProgramResult result = RunOutsideProgram(program);
        EXPECT_EQ(result.startError, 0);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exited, c.exited);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.signalNumber, c.signalNumber);
        EXPECT_EQ(result.Succeeded(), c.exited && c.exitCode == 0);
        EXPECT_EQ(DescribeProgramResult(result, program), c.description);
    }
}

TEST_F(OutsideProgramTest, WhatCannotStartSaysWhy)
{
    struct Case {
        const char* name;
        OutsideProgram program;
        int error;
        std::string failure;
    };
    OutsideProgram base;
    base.arguments = {"/bin/true"};
    std::vector<Case> cases;
    cases.push_back({"no program", {}, EINVAL, "no program to start: Invalid argument"});
    OutsideProgram missing = base;
    missing.arguments = {File("no-such-tool"), "x"};
    cases.push_back({"missing path", missing, ENOENT, "cannot start " + File("no-such-tool") + ": No such file or directory"});
    OutsideProgram unknown = base;
    unknown.arguments = {"corvane-no-such-tool"};
    cases.push_back({"not in PATH", unknown, ENOENT, "cannot start corvane-no-such-tool: No such file or directory"});
    std::ofstream(File("not-executable")) << "#!/bin/sh\n";
    OutsideProgram plain = base;
    plain.arguments = {File("not-executable")};
    cases.push_back({"not executable", plain, EACCES, "cannot start " + File("not-executable") + ": Permission denied"});
    OutsideProgram input = base;
    input.inputFile = File("no-input");
    cases.push_back({"input file", input, ENOENT, "cannot open standard input " + File("no-input") + ": No such file or directory"});
    OutsideProgram output = base;
    output.outputFile = File("no-dir/out");
    cases.push_back({"output file", output, ENOENT, "cannot open standard output " + File("no-dir/out") + ": No such file or directory"});
    OutsideProgram directory = base;
    directory.workingDirectory = File("no-dir");
    cases.push_back({"working directory", directory, ENOENT,
                     "cannot enter the working directory " + File("no-dir") + ": No such file or directory"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramResult result = RunOutsideProgram(c.program);
        EXPECT_EQ(result.startError, c.error);
        EXPECT_EQ(result.startFailure, c.failure);
        EXPECT_EQ(DescribeProgramResult(result, c.program), c.failure);
        EXPECT_FALSE(result.exited);
        EXPECT_FALSE(result.Succeeded());
    }
}

TEST_F(OutsideProgramTest, TimeOutKillsTheProgramAndWhatItStarted)
{
    // The background sleep keeps the output pipe open after its parent is gone, as a tool
    // that leaves a helper behind would. The time-out leaves a loaded machine room to
    // start the shell and its helper and to print the helper's id.
    OutsideProgram program = Shell("sleep 30 & echo $!; sleep 30");
    program.timeout = 2500ms;
    const auto start = std::chrono::steady_clock::now();
    ProgramResult result = RunOutsideProgram(program);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signalNumber, SIGKILL);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_LT(took, 15s);  // the program would run 30 s
    EXPECT_EQ(DescribeProgramResult(result, program), "/bin/sh was killed: it ran longer than its time-out of 2.5 s");

    const pid_t helper = static_cast<pid_t>(atol(result.output.c_str()));
    ASSERT_GT(helper, 0) << result.output;
    // Killed with its group: gone, or a zombie waiting for its new parent.
    bool gone = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        const std::string stat = Read("/proc/" + std::to_string(helper) + "/stat");
        const size_t close = stat.rfind(')');
        gone = stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0);
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "helper " << helper << " outlived the time-out";

    // A helper that holds the output after the program has ended is waited for only
    // until the time-out; the program's own exit status is kept.
    OutsideProgram leaves = Shell("sleep 30 & exit 3");
    leaves.timeout = 2500ms;  // room for the shell to start its helper and end
    result = RunOutsideProgram(leaves);
    EXPECT_TRUE(result.timedOut);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 3);
}

// A request waits aside while its program runs; when it may not go on after the wait
// (its caller's session ended meanwhile), the run is abandoned: a program still running
// is killed, and one that ended well is no success of the request's either.
TEST_F(OutsideProgramTest, ARunWhoseRequestMayNotGoOnIsAbandoned)
{
    FiberSetSwitchHooks({nullptr, nullptr, [] { return false; }});
    const struct {
        const char* script;
        bool exited;
        int signalNumber;
    } cases[] = {
        {"exit 0", true, 0},
        // Its first line wakes the request, which ends it.
        {"echo started; sleep 30", false, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const OutsideProgram program = Shell(c.script);
        ProgramResult result;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(FiberStart([&] { result = RunOutsideProgram(program); }));
        fibertest::RunFibers();
        EXPECT_TRUE(result.abandoned);
        EXPECT_EQ(result.exited, c.exited);
        EXPECT_EQ(result.signalNumber, c.signalNumber);
        EXPECT_FALSE(result.Succeeded());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // the second would run 30 s
        EXPECT_EQ(DescribeProgramResult(result, program),
                  "/bin/sh was abandoned: the request it ran for may not go on");
    }
    FiberSetSwitchHooks({});
}

// The server's stop as the runner watches it, raised by the test.
class StopWake {
public:
    StopWake() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { SetOutsideProgramStopWake(fd_.Get()); }
    ~StopWake() { SetOutsideProgramStopWake(-1); }
    StopWake(const StopWake&) = delete;
    StopWake& operator=(const StopWake&) = delete;
    bool Valid() const { return fd_.Valid(); }
    bool Raise() const
    {
        const uint64_t one = 1;
        return write(fd_.Get(), &one, sizeof one) == static_cast<ssize_t>(sizeof one);
    }

private:
    UniqueFd fd_;
};

// The server's stop reaches a run at once, whatever it waits for: the program and what
// it started in its group are killed, and the run ends as stopped. A program that ended
// by itself while a helper it left behind holds its output is no exception: the helper
// goes with the stop, not at the time-out. The program tells the test its own id and its
// helper's through a FIFO once both run; the test raises the stop then, or, for the
// program that ends, once the program has ended and its run has seen it end.
TEST_F(OutsideProgramTest, AStopKillsTheProgramAndItsGroupAtOnce)
{
    const std::string fifo = File("started");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* script;
        bool endsFirst;
        bool exited;
        int exitCode;
        int signalNumber;
    } cases[] = {
        {"sleep 600 & echo $$ $! > started; wait", false, false, -1, SIGKILL},
        {"sleep 600 & echo $$ $! > started; exit 3", true, true, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const StopWake stop;
        ASSERT_TRUE(stop.Valid());
        const UniqueFd started(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(started.Valid());
        OutsideProgram program = Shell(c.script);
        program.workingDirectory = dir_;
        program.timeout = 120s;  // far past the ceiling below: only the stop ends it in time
        ProgramResult result;
        ASSERT_TRUE(FiberStart([&] { result = RunOutsideProgram(program); }));

        UniqueFd tool, helper;
        std::optional<std::chrono::steady_clock::time_point> raised;
        while (FibersInFlight() > 0) {
            if (raised) {
                fibertest::RunOnce();
                continue;
            }
            // What the test waits for next: the ids, then (for the program that ends) its end.
            pollfd own{helper.Valid() ? tool.Get() : started.Get(), POLLIN, 0};
            fibertest::RunOnce(&own);
            if (own.revents == 0) continue;
            if (!helper.Valid()) {
                char line[64] = {};
                ASSERT_GT(read(started.Get(), line, sizeof line - 1), 0);
                int toolId = 0, helperId = 0;
                ASSERT_EQ(sscanf(line, "%d %d", &toolId, &helperId), 2) << line;
                // Neither is collected yet: the runner holds the program, the helper runs.
                tool.Reset(static_cast<int>(syscall(SYS_pidfd_open, toolId, 0)));
                helper.Reset(static_cast<int>(syscall(SYS_pidfd_open, helperId, 0)));
                ASSERT_TRUE(tool.Valid() && helper.Valid()) << strerror(errno);
                if (c.endsFirst) continue;
            }
            ASSERT_TRUE(stop.Raise());
            raised = std::chrono::steady_clock::now();
        }
        ASSERT_TRUE(raised) << DescribeProgramResult(result, program);
        EXPECT_LT(std::chrono::steady_clock::now() - *raised, 15s);
        EXPECT_TRUE(result.stopped);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exited, c.exited);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.signalNumber, c.signalNumber);
        EXPECT_FALSE(result.Succeeded());
        EXPECT_EQ(DescribeProgramResult(result, program), "/bin/sh was killed as the server stopped");
        // The helper was killed with the group; its end follows the kill.
        pollfd helperEnd{helper.Get(), POLLIN, 0};
        EXPECT_EQ(poll(&helperEnd, 1, 15000), 1) << "the helper outlived the stop";
    }
}

TEST_F(OutsideProgramTest, ArgumentsArriveWhole)
{
    const std::vector<std::string> texts = {
        "two words", "it's \"quoted\"", "a; rm -rf /tmp/x", "$(id) `id` $HOME", "*", "| > <", "", "new\nline",
    };
    OutsideProgram program;
    program.arguments = {"printf", "[%s]\n"};
    program.arguments.insert(program.arguments.end(), texts.begin(), texts.end());
    ProgramResult result = RunOutsideProgram(program);
    ASSERT_TRUE(result.Succeeded()) << DescribeProgramResult(result, program);
    std::string expected;
    for (const std::string& text : texts) expected += "[" + text + "]\n";
    EXPECT_EQ(result.output, expected);
}

TEST_F(OutsideProgramTest, InheritsOnlyTheStandardStreamsAndDefaultSignals)
{
    // A descriptor the server left open across exec, and an ignored signal.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);

    // ls lists the shell's descriptors, not its own.
    OutsideProgram program = Shell("ls /proc/$$/fd; grep SigIgn /proc/$$/status");
    ProgramResult result = RunOutsideProgram(program);
    sigaction(SIGPIPE, &previous, nullptr);
    close(leaked);

    ASSERT_TRUE(result.Succeeded()) << DescribeProgramResult(result, program) << result.errorOutput;
    const size_t at = result.output.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << result.output;
    EXPECT_EQ(result.output.substr(0, at), "0\n1\n2\n");
    // No ordinary signal is ignored (the C library keeps its own real-time ones to itself).
    const unsigned long long ignored = std::stoull(result.output.substr(at + 8), nullptr, 16);
    EXPECT_EQ(ignored & 0x7fffffffull, 0u) << result.output;  // signals 1 to 31
}

TEST_F(OutsideProgramTest, WorkingDirectory)
{
    OutsideProgram program;
    program.arguments = {"/bin/pwd"};
    program.workingDirectory = dir_;
    ProgramResult result = RunOutsideProgram(program);
    ASSERT_TRUE(result.Succeeded()) << DescribeProgramResult(result, program);
    EXPECT_EQ(result.output, std::filesystem::canonical(dir_).string() + "\n");

    // A relative program path is found from the working directory, as exec finds it.
    std::ofstream(File("tool.sh")) << "#!/bin/sh\necho tool ran in \"$(pwd)\"\n";
    std::filesystem::permissions(File("tool.sh"), std::filesystem::perms::owner_all);
    program.arguments = {"./tool.sh"};
    result = RunOutsideProgram(program);
    ASSERT_TRUE(result.Succeeded()) << DescribeProgramResult(result, program);
    EXPECT_EQ(result.output, "tool ran in " + std::filesystem::canonical(dir_).string() + "\n");
}

TEST_F(OutsideProgramTest, StandardStreams)
{
    // Without an input file the program reads an empty /dev/null and does not wait.
    OutsideProgram reads = Shell("cat; echo done");
    ProgramResult result = RunOutsideProgram(reads);
    ASSERT_TRUE(result.Succeeded());
    EXPECT_EQ(result.output, "done\n");

    // Input from a file, output and error to files (emptied first).
    std::ofstream(File("in")) << "line one\nline two\n";
    std::ofstream(File("out")) << "old text that must go away\n";
    OutsideProgram files = Shell("cat; echo to error >&2; exit 2");
    files.inputFile = File("in");
    files.outputFile = File("out");
    files.errorFile = File("err");
    result = RunOutsideProgram(files);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(Read(File("out")), "line one\nline two\n");
    EXPECT_EQ(Read(File("err")), "to error\n");
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(std::filesystem::status(File("err")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // One file for both streams keeps their order.
    OutsideProgram both = Shell("echo one; echo two >&2; echo three");
    both.outputFile = both.errorFile = File("both");
    ASSERT_TRUE(RunOutsideProgram(both).Succeeded());
    EXPECT_EQ(Read(File("both")), "one\ntwo\nthree\n");

    // Both captured, apart.
    OutsideProgram captured = Shell("echo out; echo err >&2");
    result = RunOutsideProgram(captured);
    EXPECT_EQ(result.output, "out\n");
    EXPECT_EQ(result.errorOutput, "err\n");

    // A program that writes more than the capture keeps is not blocked by it.
    OutsideProgram flood;
    flood.arguments = {"head", "-c", "3000000", "/dev/zero"};
    flood.captureLimit = 1000;
    result = RunOutsideProgram(flood);
    ASSERT_TRUE(result.Succeeded()) << DescribeProgramResult(result, flood);
    EXPECT_EQ(result.output.size(), 1000u);
    EXPECT_TRUE(result.outputCut);
    EXPECT_FALSE(result.errorOutputCut);
}

// A program started to keep running: the start returns at once, the program runs in a
// session of its own with its output where it was sent, and it is collected once it ends.
TEST_F(OutsideProgramTest, AStartedProgramIsNeverWaitedForAndCollectedWhenItEnds)
{
    const std::string gate = File("gate");
    OutsideProgram program = Shell("echo $$ $(ps -o sid= -p $$) > " + File("pid.new") + "; mv " + File("pid.new") +
                                   " " + File("pid") + "; while [ ! -e " + gate + " ]; do sleep 0.01; done; echo done");
    program.outputFile = File("out");
    pid_t pid = -1;
    const auto started = std::chrono::steady_clock::now();
    const ProgramResult result = StartOutsideProgram(program, &pid);
    ASSERT_EQ(result.startError, 0) << result.startFailure;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(File("pid")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    std::istringstream ids(Read(File("pid")));
    pid_t shell = 0, session = 0;
    ids >> shell >> session;
    EXPECT_EQ(shell, pid);
    EXPECT_EQ(session, pid) << "a session of its own";
    EXPECT_EQ(ReapStartedPrograms(), 0) << "still running";
    EXPECT_EQ(kill(pid, 0), 0);

    std::ofstream(gate) << "";
    int collected = 0;
    while (collected == 0 && std::chrono::steady_clock::now() < deadline) {
        collected = ReapStartedPrograms();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(collected, 1);
    EXPECT_NE(kill(pid, 0), 0) << "collected: no zombie left";
    EXPECT_EQ(Read(File("out")), "done\n");

    OutsideProgram missing;
    missing.arguments = {File("no-such-program")};
    EXPECT_NE(StartOutsideProgram(missing, &pid).startError, 0);
}

}  // namespace
