/*
 * Runs the program under the service manager or at a console, and installs, removes, starts and
 * stops it from the command line. ServiceMain registers ServiceControlHandler, reports
 * start-pending, runs RunArchiveServer and then reports stopped with the server's result. A STOP
 * control, or SIGINT or another watched signal at the console, ends up in StopArchiveServer.
 * Status reports from the main and control threads share currentState and the checkpoint counter
 * under statusLock. The command-line actions print their progress and follow the service's state
 * with WaitWhilePending, while LogServiceMessage writes to the event log as a service and to
 * standard error otherwise.
 */
#include "server/servicehost.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/service/accountrights.h"
#include "platform/service/controlsignals.h"
#include "platform/service/machinekeys.h"
#include "platform/service/serviceerrors.h"
#include "platform/service/serviceevents.h"
#include "platform/service/servicemanager.h"
#include "server/servermain.h"
#include "server/settings.h"

namespace {

const char kManifestKey[] = "Software\\V9 Ovoruze\\Manifest\\Services\\ZorbArchiveServer";
const char kEventSourceKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
const char kLogonRight[] = "SeServiceLogonRight";

ServiceDescription description;
// Both flags decide, in SetServiceState and LogServiceMessage, whether anything goes to the
// service manager: reports and events go there only as a service and outside the debugging
// console.
std::atomic<bool> runningAsService{false};
std::atomic<bool> debugConsole{false};
// Stays -1 when the control handler cannot be registered or the start-pending report fails;
// GetServiceResult hands it out.
int serviceResult = 0;

// Status reports come from the main thread and from the control thread.
std::mutex statusLock;
// The last reported state, which ServiceControlHandler reports again for any control other than
// STOP.
uint32_t currentState = ServiceStopped;
// Starts at 1 and only grows, so each pending report carries a new checkpoint that
// WaitWhilePending can read as progress.
uint32_t checkPointCounter = 1;

std::string ManifestKey() { return std::string(kManifestKey) + "\\" + description.name; }

// Waits while the service is in the pending state, printing a dot a second, and gives
// up when the service stops advancing its checkpoint for longer than its wait hint. The
// state is looked at often, so the wait ends as soon as the service has got there.
ServiceStatus WaitWhilePending(uint32_t pending, ServiceStatus status)
{
    using Clock = std::chrono::steady_clock;
    // The state is polled every 20 ms, but a dot is printed only once a second; nextDot moves by a
    // fixed step so the dots keep that rhythm.
    constexpr std::chrono::milliseconds kLook{20};
    constexpr std::chrono::milliseconds kDot{1000};
    uint32_t checkPoint = status.checkPoint;
    Clock::time_point progress = Clock::now();
    Clock::time_point nextDot = progress + kDot;
    while (status.currentState == pending) {
        std::this_thread::sleep_for(kLook);
        if (Clock::now() >= nextDot) {
            printf(".");
            fflush(stdout);
            nextDot += kDot;
        }
        std::optional<ServiceStatus> now = QueryServiceEntryStatus(description.name);
        // A failed query ends the wait with the last status seen.
        if (!now) break;
        status = *now;
        if (status.checkPoint != checkPoint) {
            checkPoint = status.checkPoint;
            progress = Clock::now();
        } else if (Clock::now() - progress > std::chrono::milliseconds(status.waitHint + 10000)) {
            break;
        }
    }
    return status;
}

// Why a service did not reach a state, from its reported exit codes.
std::string ReasonFromStatus(const ServiceStatus& status)
{
    // FormatLastError reads errno, so the reported exit code is placed there first, overwriting
    // errno.
    errno = static_cast<int>(status.win32ExitCode);
    std::string reason = FormatLastError();
    if (status.serviceExitCode != 0) reason += ", exit code " + std::to_string(status.serviceExitCode);
    return reason;
}

}  // namespace

ServiceDescription& GetServiceDescription() { return description; }

std::string ServiceNameFromProgram(const std::string& programPath)
{
    // With no '/', find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept.
    std::string name = programPath.substr(programPath.find_last_of('/') + 1);
    // The length check keeps a bare ".exe" whole; "/opt/srv/Arch.EXE" gives "Arch".
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) {
        name.resize(name.size() - 4);
    }
    return name;
}

void SetServiceMode(bool service) { runningAsService = service; }
bool IsRunningAsService() { return runningAsService; }
void SetDebugConsole(bool debug) { debugConsole = debug; }

int SetServiceState(uint32_t state, uint32_t exitCode, uint32_t waitHint, uint32_t serviceExitCode)
{
    // With nothing to report, success is returned, so ServiceMain still goes on to run the server
    // at a console.
    if (debugConsole || !runningAsService) return 1;
    std::lock_guard<std::mutex> guard(statusLock);
    ServiceStatus status;
    status.currentState = state;
    // While starting, no controls are accepted; every other state accepts STOP.
    status.controlsAccepted = state == ServiceStartPending ? 0 : ServiceAcceptStop;
    // A service-specific exit code replaces exitCode with ServiceErrorSpecific, so the manager
    // takes serviceExitCode as the result.
    status.win32ExitCode = serviceExitCode != 0 ? static_cast<uint32_t>(ServiceErrorSpecific) : exitCode;
    status.serviceExitCode = serviceExitCode;
    // Checkpoint 0 marks a settled state; pending states take the next counter value, incremented
    // under the lock.
    status.checkPoint = state == ServiceRunning || state == ServiceStopped ? 0 : checkPointCounter++;
    status.waitHint = waitHint;
    currentState = state;
    // Cleared so that the error logged on failure is the one left by ReportServiceStatus.
    errno = 0;
    if (ReportServiceStatus(status) != 0) {
        LogServiceMessage("!SetServiceStatus(%u,%u,%u)", state, exitCode, waitHint);
        return 0;
    }
    return 1;
}

void ServiceControlHandler(uint32_t control)
{
    if (control == ServiceControlStop) {
        // Stop-pending is reported before StopArchiveServer; the stopped state itself comes from
        // ServiceMain once the server returns.
        SetServiceState(ServiceStopPending, 0, 3000);
        StopArchiveServer();
        return;
    }
    // currentState is copied under the lock and the lock released before SetServiceState, which
    // locks the same non-recursive mutex again.
    uint32_t state;
    {
        std::lock_guard<std::mutex> guard(statusLock);
        state = currentState;
    }
    SetServiceState(state, 0, 3000);
}

void ServiceMain(int argc, char** argv)
{
    // The manager passes the service name as argv[0]; with no arguments the default name stays.
    if (argc != 0) description.name = argv[0];
    if (RegisterServiceControlHandler(description.name, ServiceControlHandler) != 0) {
        LogServiceMessage("!Could not register service-control handler");
        serviceResult = -1;
        return;
    }
    // Set again here so that a failed start-pending report leaves -1, which then becomes the
    // stopped state's service exit code.
    serviceResult = -1;
    if (SetServiceState(ServiceStartPending, 0, 3000)) serviceResult = RunArchiveServer(argc, argv);
    // A failed start goes straight from start-pending to stopped, with the server's result
    // as the service's own exit code.
    SetServiceState(ServiceStopped, 0, 0, static_cast<uint32_t>(serviceResult));
}

int GetServiceResult() { return serviceResult; }

bool ConsoleControlHandler(int event)
{
    if (event != 0 && event != 1) return false;
    printf("Stopping %s.\n", description.displayName.c_str());
    fflush(stdout);
    StopArchiveServer();
    return true;
}

int RunAsConsole(int argc, char** argv)
{
    // SIGINT maps to event 0 and every other watched signal to 1, so both stop the server.
    WatchStopSignals([](int signalNumber) { ConsoleControlHandler(signalNumber == SIGINT ? 0 : 1); });
    return RunArchiveServer(argc, argv);
}

void LogServiceMessage(const char* format, ...)
{
    // errno is captured before vsnprintf and the rest can change it.
    int noted = errno;
    // The prefixes are read in this order, so '=' must come before '!', '?' or '-'.
    if (*format == '=') {
        noted = 0;
        ++format;
    }
    ServiceEventType type = ServiceEventInformation;
    if (*format == '!') {
        type = ServiceEventError;
        ++format;
    } else if (*format == '?') {
        type = ServiceEventWarning;
        ++format;
    } else if (*format == '-') {
        ++format;
    }
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    errno = 0;

    std::string second;
    // Information messages never carry the system error, even when one was noted.
    if (noted != 0 && type != ServiceEventInformation) {
        second = "GetLastError() returned " + std::to_string(noted) + " - " + FormatSystemMessage(noted);
    }
    if (debugConsole || !runningAsService) {
        fprintf(stderr, "%s\n", text);
        if (!second.empty()) fprintf(stderr, "%s\n", second.c_str());
        return;
    }
    // As a service, the text and the optional error line go to the event log as separate strings
    // under the service's name.
    std::vector<std::string> strings{text};
    if (!second.empty()) strings.push_back(second);
    ReportServiceEvent(description.name, type, strings);
}

std::string FormatLastError()
{
    int code = errno;
    char text[600];
    snprintf(text, sizeof text, "%s (0x%x)", FormatSystemMessage(code).c_str(), static_cast<unsigned>(code));
    return text;
}

std::string FormatSystemMessage(int code)
{
    const char* text = ServiceErrorText(code);
    // Empty, missing and over-long texts all become the same placeholder, which keeps the result
    // within FormatLastError's 600-byte buffer.
    if (text == nullptr || *text == '\0' || strlen(text) > 512) return "[error message too long]";
    return text;
}

int GrantServiceLogonRight(const std::string& accountName, const std::string& right)
{
    std::string account = accountName.compare(0, 2, ".\\") == 0 ? accountName.substr(2) : accountName;
    if (LookupServiceAccount(account) != 0) {
        printf("LookupAccountName() failed, error %d\n", errno);
        return -1;
    }
    if (OpenServiceDatabase() != 0) {
        printf("LsaOpenPolicy() failed, error %d\n", errno);
        return -1;
    }
    std::optional<std::vector<std::string>> rights = EnumerateAccountRights(account);
    if (!rights) {
        printf("LsaEnumerateAccountRights() failed, error %d\n", errno);
        return -1;
    }
    // An account that already holds the right is left unchanged, and that counts as success.
    for (const std::string& held : *rights) {
        if (held == right) {
            printf("User '%s' already has '%s'\n", account.c_str(), right.c_str());
            return 0;
        }
    }
    if (AddAccountRight(account, right) != 0) {
        printf("LsaAddAccountRights() failed, error %d\n", errno);
        return -1;
    }
    printf("Granted '%s' to '%s'\n", right.c_str(), account.c_str());
    return 0;
}

int CreateManifestEntry()
{
    std::string key = ManifestKey();
    if (CreateMachineKey(key) != 0) return errno;
    // The "User" value is written only when an account was given; the first failure returns its
    // errno.
    if (!description.user.empty() && SetMachineText(key, "User", description.user) != 0) return errno;
    return 0;
}

int RemoveManifestEntry() { return DeleteRegistryTree(ManifestKey()); }

int DeleteRegistryTree(const std::string& key)
{
    // Each subkey is deleted recursively before its parent; the first error stops the walk and
    // leaves the rest in place.
    std::optional<std::vector<std::string>> subkeys = EnumMachineSubkeys(key);
    if (!subkeys) return errno;
    for (const std::string& subkey : *subkeys) {
        int error = DeleteRegistryTree(key + "\\" + subkey);
        if (error != 0) return error;
    }
    return DeleteMachineKey(key) == 0 ? 0 : errno;
}

int AddEventSourceToRegistry(const std::string& programPath)
{
    std::string key = kEventSourceKey + description.name;
    if (CreateMachineKey(key) != 0) {
        printf("Could not create the registry key.\n");
        return -1;
    }
    if (SetMachineText(key, "EventMessageFile", programPath) != 0) {
        printf("Could not set the event message file.\n");
        return -1;
    }
    if (SetMachineNumber(key, "TypesSupported", 7) != 0) {
        printf("Could not set the supported types.\n");
        return -1;
    }
    if (SetMachineText(key, "CategoryMessageFile", programPath) != 0) {
        printf("Could not set the category message file.\n");
        return -1;
    }
    if (SetMachineNumber(key, "CategoryCount", 0) != 0) {
        printf("Could not set the category count.\n");
        return -1;
    }
    return 0;
}

int ControlInstalledService(int command, bool withArgument)
{
    // Any other command is refused before the service is opened.
    if (command != 16 && command != 32) return 160;
    const bool start = command == 16;
    const char* verb = start ? "start" : "stop";
    const char* display = description.displayName.c_str();
    if (!OpenServiceEntry(description.name)) {
        printf("OpenService failed - %s\n", FormatLastError().c_str());
        return 1;
    }
    ServiceStatus status;
    // A start passes the check word as the only start argument when asked to; a stop sends STOP
    // and fills status.
    int sent = start ? StartServiceEntry(description.name,
                                         withArgument ? std::vector<std::string>{kStartCheckWord}
                                                      : std::vector<std::string>{})
                     : ControlServiceEntry(description.name, ServiceControlStop, status);
    if (sent != 0) {
        printf("%s failed to %s - %s.\n", display, verb, FormatLastError().c_str());
        return 1;
    }
    printf("%s %s.", start ? "Starting" : "Stopping", display);
    fflush(stdout);
    // The status is queried afresh after sending, because the start call returns none.
    std::optional<ServiceStatus> now = QueryServiceEntryStatus(description.name);
    if (!now) {
        printf("\n%s failed to %s - %s.\n", display, verb, FormatLastError().c_str());
        return 1;
    }
    status = WaitWhilePending(start ? ServiceStartPending : ServiceStopPending, *now);
    if (status.currentState == (start ? ServiceRunning : ServiceStopped)) {
        printf("\n%s %s.\n", display, start ? "started" : "stopped");
        return 0;
    }
    printf("\n%s failed to %s - %s.\n", display, verb, ReasonFromStatus(status).c_str());
    return 1;
}

void InstallService(int argc, char** argv)
{
    const char* display = description.displayName.c_str();
    char path[4096];
    // readlink does not terminate the path, so one byte is kept free for the terminator added
    // below.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        printf("Unable to install %s - %s\n", display, FormatLastError().c_str());
        return;
    }
    path[length] = '\0';
    // Its result is not checked: a failure is printed and the installation carries on.
    AddEventSourceToRegistry(path);
    if (OpenServiceDatabase() != 0) {
        printf("OpenSCManager failed - %s\n", FormatLastError().c_str());
        return;
    }
    ServiceConfig config{description.name, description.displayName, description.description, path,
                         description.user, false};
    if (CreateServiceEntry(config, description.password) != 0) {
        printf("CreateService failed - %s\n", FormatLastError().c_str());
        return;
    }
    printf("%s installed.\n", display);
    // The server arguments are stored only once the service exists; the logon right and the
    // manifest entry follow.
    WriteServiceSettings(description.name, argc, argv);
    if (!description.user.empty()) GrantServiceLogonRight(description.user, kLogonRight);
    int error = CreateManifestEntry();
    if (error != 0) {
        printf("CreateManifestEntry failed - %s\n", FormatSystemMessage(error).c_str());
    } else {
        printf("Created Manifest entry '%s\\%s'\n", "ZorbArchiveServer", description.name.c_str());
    }
}

void RemoveService()
{
    const char* display = description.displayName.c_str();
    if (!OpenServiceEntry(description.name)) {
        printf("OpenService failed - %s\n", FormatLastError().c_str());
        return;
    }
    ServiceStatus status;
    // When the stop control is not accepted, the wait is skipped and the removal goes ahead.
    if (ControlServiceEntry(description.name, ServiceControlStop, status) == 0) {
        printf("Stopping %s.", display);
        fflush(stdout);
        std::optional<ServiceStatus> now = QueryServiceEntryStatus(description.name);
        // If the query fails, the state returned by the stop control is judged instead.
        if (now) status = WaitWhilePending(ServiceStopPending, *now);
        printf(status.currentState == ServiceStopped ? "\n%s stopped.\n" : "\n%s failed to stop.\n", display);
    }
    if (DeleteServiceEntry(description.name) == 0) {
        printf("%s removed.\n", display);
    } else {
        printf("DeleteService failed - %s\n", FormatLastError().c_str());
    }
    // The manifest entry is removed whether or not the service deletion succeeded.
    int error = RemoveManifestEntry();
    if (error != 0) {
        printf("RemoveManifestEntry failed - %s\n", FormatSystemMessage(error).c_str());
    } else {
        printf("Removed Manifest entry '%s\\%s'\n", "ZorbArchiveServer", description.name.c_str());
    }
}
