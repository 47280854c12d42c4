// The service manager stand-in: registry keys and values, service entries and their
// states, the event log and account rights, in a temporary service database.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/service/accountrights.h"
#include "platform/service/controlsignals.h"
#include "platform/service/machinekeys.h"
#include "platform/service/serviceerrors.h"
#include "platform/service/serviceevents.h"
#include "platform/service/servicemanager.h"

namespace {

class ServiceDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/corvane-servicedb-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("CORVANE_SERVICEDIR", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("CORVANE_SERVICEDIR");
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ServiceDatabase, KeysHoldTypedValues)
{
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\corvane\\Settings";
    EXPECT_FALSE(MachineKeyExists(key));
    EXPECT_EQ(SetMachineText(key, "Listener Port", "31417"), -1);
    EXPECT_EQ(errno, ENOENT);

    ASSERT_EQ(CreateMachineKey(key), 0);
    EXPECT_TRUE(MachineKeyExists("SYSTEM\\CurrentControlSet"));
    ASSERT_EQ(SetMachineText(key, "Listener Port", "31417@local"), 0);
    ASSERT_EQ(SetMachineNumber(key, "ReadOnly", 1), 0);
    EXPECT_EQ(GetMachineText(key, "Listener Port"), "31417@local");
    EXPECT_EQ(GetMachineNumber(key, "ReadOnly"), 1u);
    EXPECT_FALSE(GetMachineNumber(key, "Listener Port"));
    EXPECT_FALSE(GetMachineText(key, "Corvane INI file"));

    // A value set with the other type replaces the first.
    ASSERT_EQ(SetMachineNumber(key, "Listener Port", 7), 0);
    EXPECT_FALSE(GetMachineText(key, "Listener Port"));
    EXPECT_EQ(GetMachineNumber(key, "Listener Port"), 7u);
}

TEST_F(ServiceDatabase, SubkeysAreListedAndGuardTheirParent)
{
    ASSERT_EQ(CreateMachineKey("Software\\V9 Ovoruze\\Manifest\\Services\\ZorbArchiveServer\\b"), 0);
    ASSERT_EQ(CreateMachineKey("Software\\V9 Ovoruze\\Manifest\\Services\\ZorbArchiveServer\\a"), 0);
    const std::string parent = "Software\\V9 Ovoruze\\Manifest\\Services\\ZorbArchiveServer";
    // A value of the same name as a subkey is not taken for one.
    ASSERT_EQ(SetMachineText(parent, "c", "x"), 0);
    EXPECT_EQ(EnumMachineSubkeys(parent), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(DeleteMachineKey(parent), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(DeleteMachineKey(parent + "\\a"), 0);
    EXPECT_EQ(DeleteMachineKey(parent + "\\a"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(EnumMachineSubkeys("No\\Such\\Key"));
}

TEST_F(ServiceDatabase, NamesThatLeaveTheDatabaseAreRefused)
{
    const char* keys[] = {"", "SYSTEM\\..\\x", "SYSTEM\\\\x", "a/b", "SYSTEM\\.", "x\ny"};
    for (const char* key : keys) {
        EXPECT_EQ(CreateMachineKey(key), -1) << key;
        EXPECT_EQ(errno, ServiceErrorInvalidName) << key;
    }
    ASSERT_EQ(CreateMachineKey("SYSTEM"), 0);
    EXPECT_EQ(SetMachineText("SYSTEM", "../escape", "x"), -1);
    EXPECT_EQ(SetMachineText("SYSTEM", "..", "x"), -1);
    EXPECT_EQ(SetMachineText("SYSTEM", "ok", std::string("a\0b", 3)), -1);

    ServiceConfig config;
    for (const char* name : {"", "..", "a/b", "a\\b"}) {
        config.name = name;
        EXPECT_EQ(CreateServiceEntry(config, ""), -1) << name;
        EXPECT_EQ(errno, ServiceErrorInvalidName) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_).parent_path() / "escape"));
}

TEST_F(ServiceDatabase, ServicesAreInstalledOnceAndRemovedWithTheirKey)
{
    ServiceConfig config{"corvane", "Corvane Server", "Corvane Server", "/bin/true", "", false};
    ASSERT_EQ(CreateServiceEntry(config, "secret"), 0);
    EXPECT_EQ(CreateServiceEntry(config, ""), -1);
    EXPECT_EQ(errno, ServiceErrorExists);

    std::optional<ServiceConfig> read = OpenServiceEntry("corvane");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->displayName, "Corvane Server");
    EXPECT_EQ(read->programPath, "/bin/true");
    EXPECT_TRUE(read->hasPassword);
    EXPECT_EQ(ReadAll(dir_ + "/services/corvane/config").find("secret"), std::string::npos);

    ASSERT_EQ(ChangeServiceDescription("corvane", "two\nlines"), 0);
    EXPECT_EQ(OpenServiceEntry("corvane")->description, "two\nlines");

    std::optional<ServiceStatus> status = QueryServiceEntryStatus("corvane");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->currentState, ServiceStopped);

    ServiceStatus current;
    EXPECT_EQ(ControlServiceEntry("corvane", ServiceControlStop, current), -1);
    EXPECT_EQ(errno, ServiceErrorNotActive);

    const std::string settings = "SYSTEM\\CurrentControlSet\\Services\\corvane\\Settings";
    ASSERT_EQ(CreateMachineKey(settings), 0);
    ASSERT_EQ(DeleteServiceEntry("corvane"), 0);
    EXPECT_FALSE(MachineKeyExists("SYSTEM\\CurrentControlSet\\Services\\corvane"));
    EXPECT_TRUE(MachineKeyExists("SYSTEM\\CurrentControlSet\\Services"));
    EXPECT_FALSE(OpenServiceEntry("corvane"));
    EXPECT_EQ(errno, ServiceErrorDoesNotExist);
    EXPECT_EQ(DeleteServiceEntry("corvane"), -1);
}

ServiceStatus WaitUntilStopped(const std::string& name)
{
    std::optional<ServiceStatus> status;
    for (int i = 0; i < 600; ++i) {
        status = QueryServiceEntryStatus(name);
        if (status && status->currentState == ServiceStopped) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status.value_or(ServiceStatus{});
}

// A program that ends without reporting is reported stopped by the monitor, with its
// exit status, and the service can be started again.
TEST_F(ServiceDatabase, AProgramThatEndsSilentlyIsReportedStopped)
{
    ServiceConfig config{"silent", "Silent", "", "/bin/false", "", false};
    ASSERT_EQ(CreateServiceEntry(config, ""), 0);
    ASSERT_EQ(StartServiceEntry("silent", {"::startcheck::"}), 0);
    ServiceStatus status = WaitUntilStopped("silent");
    EXPECT_EQ(status.currentState, ServiceStopped);
    EXPECT_EQ(status.win32ExitCode, static_cast<uint32_t>(ServiceErrorProcessAborted));
    EXPECT_EQ(status.serviceExitCode, 1u);
    EXPECT_EQ(ReadAll(ServiceStatesPath("silent")), "stopped 0 0\nstart-pending 0 0\nstopped 1067 1\n");

    config.name = "missing";
    config.programPath = "/no/such/program";
    ASSERT_EQ(CreateServiceEntry(config, ""), 0);
    ASSERT_EQ(StartServiceEntry("missing", {}), 0);
    EXPECT_EQ(WaitUntilStopped("missing").serviceExitCode, 127u);
    ASSERT_EQ(StartServiceEntry("missing", {}), 0);
    EXPECT_EQ(WaitUntilStopped("missing").serviceExitCode, 127u);
}

TEST_F(ServiceDatabase, TheDispatcherRefusesAProgramNotStartedAsAService)
{
    unsetenv("CORVANE_SERVICE_START");
    static bool called = false;
    EXPECT_EQ(RunServiceDispatcher([](int, char**) { called = true; }), 0);
    EXPECT_EQ(errno, ServiceErrorNoController);
    EXPECT_FALSE(called);
    EXPECT_EQ(RegisterServiceControlHandler("corvane", [](uint32_t) {}), -1);
    EXPECT_EQ(ReportServiceStatus(ServiceStatus{}), -1);
}

TEST_F(ServiceDatabase, EventsAreWrittenOneLineEach)
{
    ASSERT_EQ(ReportServiceEvent("corvane", ServiceEventError, {"Could not start", "line\nbreak"}), 0);
    ASSERT_EQ(ReportServiceEvent("corvane", ServiceEventInformation, {"Corvane service stopped"}), 0);
    std::string log = ReadAll(ServiceEventLogPath());
    EXPECT_NE(log.find(" corvane error: Could not start | line break\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" corvane information: Corvane service stopped\n"), std::string::npos) << log;
}

TEST_F(ServiceDatabase, RightsAreGrantedOnceToKnownAccounts)
{
    const char* me = getpwuid(getuid())->pw_name;
    EXPECT_EQ(LookupServiceAccount(me), 0);
    EXPECT_EQ(LookupServiceAccount("no-such-corvane-account"), -1);
    EXPECT_EQ(errno, ServiceErrorNoneMapped);

    EXPECT_EQ(EnumerateAccountRights(me), std::vector<std::string>{});
    ASSERT_EQ(AddAccountRight(me, "SeServiceLogonRight"), 0);
    ASSERT_EQ(AddAccountRight(me, "SeServiceLogonRight"), 0);
    EXPECT_EQ(EnumerateAccountRights(me), std::vector<std::string>{"SeServiceLogonRight"});
    EXPECT_EQ(AddAccountRight("two words", "SeServiceLogonRight"), -1);
}

// Stop signals reach the control function on a thread of its own. A burst of them while
// that function is busy fills the pipe between the two; the signalled thread must still
// never wait, and the signals that fitted still arrive. Run in a child process, so that
// a handler that blocks shows as a failure rather than a hung test.
TEST(ControlSignals, ABurstWhileTheControlFunctionIsBusyNeverBlocks)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static std::atomic<int> calls{0};
        static std::atomic<bool> release{false};
        if (WatchStopSignals([](int) {
                if (calls++ == 0) {
                    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }) != 0) {
            _exit(2);
        }
        // More signals than a pipe holds.
        for (int i = 0; i < 100000; ++i) raise(SIGTERM);
        release = true;
        while (calls < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        _exit(0);
    }
    // A burst takes seconds on a loaded machine; a blocked thread never ends it.
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (done == 0 && std::chrono::steady_clock::now() < deadline) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the signalled thread blocked";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
