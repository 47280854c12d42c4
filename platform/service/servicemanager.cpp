/*
 * Keeps installed services as directories under the service database, each holding a config file,
 * a status file of "key=value" lines, a history of reported states, a start-arguments file and a
 * console log. StartServiceEntry records start-pending and then forks a launcher. The launcher
 * detaches and forks a monitor, which forks and execs the program with CORVANE_SERVICE_START
 * naming the service, waits for it, and writes a stopped status if the program did not. Inside the
 * service, RunServiceDispatcher must run first: it sets the process's own service name, which
 * RegisterServiceControlHandler and ReportServiceStatus require. ControlServiceEntry turns a stop
 * into SIGTERM and polls the status file for the answer.
 */
#include "platform/service/servicemanager.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/service/controlsignals.h"
#include "platform/service/machinekeys.h"
#include "platform/service/serviceerrors.h"
#include "foundation/replacefile.h"
#include "platform/service/servicefiles.h"

extern char** environ;

namespace {

// StartServiceEntry puts this in the program's environment, and RunServiceDispatcher reads it and
// then unsets it.
const char kStartVariable[] = "CORVANE_SERVICE_START";
// DeleteServiceEntry appends the service name to this to find the service's machine key.
const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";
// How long ControlServiceEntry polls for a service's answer to a stop before giving
// ServiceErrorRequestTimeout.
constexpr int kControlAnswerSeconds = 30;

// The service this process runs as (set by RunServiceDispatcher).
std::string ownServiceName;
// Atomic because OnServiceStopSignal reads it inside a signal handler while
// RegisterServiceControlHandler stores it; until it is stored it is null, and a stop signal calls
// nothing.
std::atomic<ServiceControlFunction> ownControlHandler{nullptr};

std::string ServiceDirectory(const std::string& name)
{
    return ServiceDatabaseDirectory() + "services/" + name;
}

std::string StartArgumentsPath(const std::string& name)
{
    // Written by StartServiceEntry, then read and removed by RunServiceDispatcher.
    return ServiceDirectory(name) + "/startargs";
}

// Values of the config and status files are single lines: '\' and line breaks escaped.
std::string Escape(const std::string& text)
{
    // The backslash is doubled so an escaped line break can be told from a real backslash followed
    // by n: a, newline, b becomes a\nb, while the typed text a\n becomes a\\n.
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// After a backslash, any character except n and r stands for itself; a lone backslash at the very
// end is kept, because no character follows it.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Each line is split at its first '=', so a value may itself contain '='; lines without '=' are
// skipped, and a later repeat of a key wins.
std::map<std::string, std::string> ParseKeyValues(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = Unescape(line.substr(eq + 1));
    }
    return values;
}

uint32_t NumberOf(const std::map<std::string, std::string>& values, const char* key)
{
    auto it = values.find(key);
    // A missing key gives 0, as does text that strtoul cannot read as a decimal number.
    return it == values.end() ? 0 : static_cast<uint32_t>(strtoul(it->second.c_str(), nullptr, 10));
}

std::string FormatStatus(const ServiceStatus& status)
{
    std::ostringstream out;
    // state_name is only for people and tests reading the file; QueryServiceEntryStatus reads back
    // the number under state.
    out << "state=" << status.currentState << "\n"
        << "state_name=" << ServiceStateName(status.currentState) << "\n"
        << "service_type=" << status.serviceType << "\n"
        << "controls_accepted=" << status.controlsAccepted << "\n"
        << "win32_exit_code=" << status.win32ExitCode << "\n"
        << "service_exit_code=" << status.serviceExitCode << "\n"
        << "checkpoint=" << status.checkPoint << "\n"
        << "wait_hint=" << status.waitHint << "\n"
        << "pid=" << status.processId << "\n";
    return out.str();
}

// The history line goes first, so whoever sees a status has its line in the history too.
int WriteStatus(const std::string& name, const ServiceStatus& status)
{
    std::ostringstream line;
    // Each history line is the state name and the two exit codes, e.g. "running 0 0".
    line << ServiceStateName(status.currentState) << " " << status.win32ExitCode << " "
         << status.serviceExitCode;
    // If the history append fails, the status file is left as it was, so no status is shown that
    // the history lacks.
    if (AppendServiceFile(ServiceStatesPath(name), line.str()) != 0) return -1;
    return ReplaceFileContents(ServiceStatusPath(name), FormatStatus(status)) ? 0 : -1;
}

bool CheckName(const std::string& name)
{
    // A backslash is refused on top of what IsValidServiceComponent checks, because the name also
    // becomes one component of the machine key kServicesKey + name, whose components are separated
    // by backslashes.
    if (IsValidServiceComponent(name) && name.find('\\') == std::string::npos) return true;
    errno = ServiceErrorInvalidName;
    return false;
}

// The monitor's part once the service program has ended: a program that did not report
// itself stopped is reported stopped with its exit status.
void ReportEndedProgram(const std::string& name, pid_t pid, int waitStatus)
{
    std::optional<ServiceStatus> status = QueryServiceEntryStatus(name);
    // A program that reported itself stopped keeps its own exit codes; an unreadable status counts
    // as not stopped, so the stopped status below is written.
    if (status && status->currentState == ServiceStopped) return;
    ServiceStatus ended;
    ended.currentState = ServiceStopped;
    ended.win32ExitCode = ServiceErrorProcessAborted;
    // A normal exit keeps its code, e.g. exit(3) gives 3; a death by signal gives 128 plus the
    // signal number, e.g. SIGKILL (9) gives 137.
    ended.serviceExitCode = WIFEXITED(waitStatus) ? static_cast<uint32_t>(WEXITSTATUS(waitStatus))
                                                  : 128u + static_cast<uint32_t>(WTERMSIG(waitStatus));
    ended.processId = pid;
    WriteStatus(name, ended);
}

int DeleteKeyWithSubkeys(const std::string& key)
{
    // Depth first: every subkey, and its own subkeys in turn, is deleted before the key itself;
    // the first failure stops the walk, and subkeys already deleted stay deleted.
    std::optional<std::vector<std::string>> subkeys = EnumMachineSubkeys(key);
    if (!subkeys) return -1;
    for (const std::string& subkey : *subkeys) {
        if (DeleteKeyWithSubkeys(key + "\\" + subkey) != 0) return -1;
    }
    return DeleteMachineKey(key);
}

void OnServiceStopSignal(int)
{
    // Runs in signal context, so it only loads the atomic and calls the handler, which therefore
    // also runs inside the signal handler.
    ServiceControlFunction handler = ownControlHandler.load();
    if (handler != nullptr) handler(ServiceControlStop);
}

}  // namespace

const char* ServiceStateName(uint32_t state)
{
    switch (state) {
    case ServiceStopped: return "stopped";
    case ServiceStartPending: return "start-pending";
    case ServiceStopPending: return "stop-pending";
    case ServiceRunning: return "running";
    default: return "unknown";
    }
}

std::string ServiceStatusPath(const std::string& name) { return ServiceDirectory(name) + "/status"; }
std::string ServiceStatesPath(const std::string& name) { return ServiceDirectory(name) + "/states"; }
std::string ServiceConsolePath(const std::string& name) { return ServiceDirectory(name) + "/console.log"; }

// Makes the "services" directory when it is missing; CreateServiceEntry calls this every time, so
// the first install works on an empty database.
int OpenServiceDatabase() { return MakeServiceDirectory(ServiceDatabaseDirectory() + "services"); }

int CreateServiceEntry(const ServiceConfig& config, const std::string& password)
{
    if (!CheckName(config.name)) return -1;
    std::string dir = ServiceDirectory(config.name);
    if (OpenServiceDatabase() != 0) return -1;
    // mkdir serves as the existence test: of two creates of one name only one can make the
    // directory, and the other gets EEXIST, reported as ServiceErrorExists.
    if (mkdir(dir.c_str(), 0755) != 0) {
        if (errno == EEXIST) errno = ServiceErrorExists;
        return -1;
    }
    ServiceConfig stored = config;
    // The password itself is never written, only whether one was given.
    stored.hasPassword = !password.empty();
    std::ostringstream out;
    out << "display_name=" << Escape(stored.displayName) << "\n"
        << "description=" << Escape(stored.description) << "\n"
        << "program=" << Escape(stored.programPath) << "\n"
        << "start_type=automatic\n"
        << "account=" << Escape(stored.account) << "\n"
        << "password_given=" << (stored.hasPassword ? 1 : 0) << "\n";
    // A default ServiceStatus is stopped, so a new service reads as stopped. On failure the
    // half-made directory is removed and errno is restored, because the removal may change it.
    if (!ReplaceFileContents(dir + "/config", out.str()) ||
        WriteStatus(config.name, ServiceStatus{}) != 0) {
        int saved = errno;
        RemoveServiceTree(dir);
        errno = saved;
        return -1;
    }
    return 0;
}

std::optional<ServiceConfig> OpenServiceEntry(const std::string& name)
{
    if (!CheckName(name)) return std::nullopt;
    std::optional<std::string> text = ReadServiceFile(ServiceDirectory(name) + "/config");
    if (!text) {
        // OpenServiceEntry is also the existence check for the other operations: a missing config
        // file (ENOENT) becomes ServiceErrorDoesNotExist.
        if (errno == ENOENT) errno = ServiceErrorDoesNotExist;
        return std::nullopt;
    }
    std::map<std::string, std::string> values = ParseKeyValues(*text);
    ServiceConfig config;
    config.name = name;
    config.displayName = values["display_name"];
    config.description = values["description"];
    config.programPath = values["program"];
    config.account = values["account"];
    config.hasPassword = values["password_given"] == "1";
    return config;
}

int ChangeServiceDescription(const std::string& name, const std::string& description)
{
    std::optional<ServiceConfig> config = OpenServiceEntry(name);
    if (!config) return -1;
    // The raw lines are copied back rather than rebuilt from the parsed config, so every other
    // line, start_type included, stays as written.
    std::string path = ServiceDirectory(name) + "/config";
    std::optional<std::string> text = ReadServiceFile(path);
    if (!text) return -1;
    std::istringstream lines(*text);
    std::string line, out;
    while (std::getline(lines, line)) {
        // Only a line that starts with "description=" is replaced; a file with no such line is
        // written back unchanged.
        if (line.compare(0, 12, "description=") == 0) line = "description=" + Escape(description);
        out += line + "\n";
    }
    return ReplaceFileContents(path, out) ? 0 : -1;
}

int DeleteServiceEntry(const std::string& name)
{
    if (!OpenServiceEntry(name)) return -1;
    // The service's own registry key goes with it, as the settings under it do.
    std::string key = kServicesKey + name;
    // A service without a machine key is not an error; if the key cannot be removed, the directory
    // stays and the service remains installed.
    if (MachineKeyExists(key) && DeleteKeyWithSubkeys(key) != 0) return -1;
    return RemoveServiceTree(ServiceDirectory(name));
}

std::optional<ServiceStatus> QueryServiceEntryStatus(const std::string& name)
{
    if (!OpenServiceEntry(name)) return std::nullopt;
    std::optional<std::string> text = ReadServiceFile(ServiceStatusPath(name));
    if (!text) return std::nullopt;
    std::map<std::string, std::string> values = ParseKeyValues(*text);
    ServiceStatus status;
    status.serviceType = NumberOf(values, "service_type");
    status.currentState = NumberOf(values, "state");
    status.controlsAccepted = NumberOf(values, "controls_accepted");
    status.win32ExitCode = NumberOf(values, "win32_exit_code");
    status.serviceExitCode = NumberOf(values, "service_exit_code");
    status.checkPoint = NumberOf(values, "checkpoint");
    status.waitHint = NumberOf(values, "wait_hint");
    // A missing pid reads as 0, which ControlServiceEntry treats as no process to signal.
    status.processId = strtoll(values["pid"].c_str(), nullptr, 10);
    return status;
}

int StartServiceEntry(const std::string& name, const std::vector<std::string>& arguments)
{
    std::optional<ServiceConfig> config = OpenServiceEntry(name);
    if (!config) return -1;
    std::optional<ServiceStatus> current = QueryServiceEntryStatus(name);
    if (!current) return -1;
    // Start-pending, stop-pending and running all refuse a start; only a stopped status allows
    // one.
    if (current->currentState != ServiceStopped) {
        errno = ServiceErrorAlreadyRunning;
        return -1;
    }
    std::string packed;
    // Each argument is followed by a NUL, the last one too: {"a", "bc"} packs as a\0bc\0, and no
    // arguments give an empty file.
    for (const std::string& argument : arguments) packed += argument + '\0';
    if (!ReplaceFileContents(StartArgumentsPath(name), packed)) return -1;
    ServiceStatus pending;
    pending.currentState = ServiceStartPending;
    pending.waitHint = 2000;
    // Written before forking, so the status already reads start-pending when this returns.
    if (WriteStatus(name, pending) != 0) return -1;

    // Everything the launched processes need is made before forking.
    std::string program = config->programPath;
    // These strings, the environment array and argv are built in the parent. The children use the
    // copies fork gives them, so the pointers stay valid up to execve.
    std::string console = ServiceConsolePath(name);
    std::string variable = std::string(kStartVariable) + "=" + name;
    std::vector<char*> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        // An inherited CORVANE_SERVICE_START is dropped in favour of the one naming this service;
        // the '=' test keeps variables whose names merely begin with it, such as
        // CORVANE_SERVICE_STARTED.
        if (strncmp(*e, kStartVariable, sizeof kStartVariable - 1) != 0 ||
            (*e)[sizeof kStartVariable - 1] != '=') {
            environment.push_back(*e);
        }
    }
    environment.push_back(variable.data());
    environment.push_back(nullptr);
    char* argv[] = {program.data(), nullptr};

    pid_t launcher = fork();
    if (launcher < 0) return -1;
    if (launcher == 0) {
        // The launcher leaves the caller's session and standard streams at once: the
        // monitor and the service keep nothing of the command that started them (a
        // script that captures that command's output sees its end when the command ends),
        // and the service writes to its console log. Its child, the monitor, is then
        // nobody's child but init's and outlives the command.
        int null = open("/dev/null", O_RDONLY);
        int out = open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // A failure to set up the streams exits 1, which the parent below takes as a failed
        // launch.
        if (null < 0 || out < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(out, STDERR_FILENO) < 0) {
            _exit(1);
        }
        // Closes every descriptor above standard error, so the service inherits none of the
        // caller's other open files.
        closefrom(STDERR_FILENO + 1);
        setsid();
        pid_t monitor = fork();
        // The launcher ends here, with 0 only when the monitor was forked; that exit is all the
        // parent waits for.
        if (monitor != 0) _exit(monitor < 0 ? 1 : 0);
        pid_t service = fork();
        // execve returns only on failure, and 127 then becomes the service exit code the monitor
        // reports.
        if (service == 0) {
            execve(program.c_str(), argv, environment.data());
            _exit(127);
        }
        if (service < 0) _exit(1);
        int waitStatus = 0;
        // Retries when a signal interrupts the wait, so the program's real exit status is what
        // gets reported.
        while (waitpid(service, &waitStatus, 0) < 0 && errno == EINTR) {
        }
        ReportEndedProgram(name, service, waitStatus);
        _exit(0);
    }
    int launcherStatus = 0;
    // Only the short-lived launcher is waited for, never the service, so the start returns at
    // once.
    while (waitpid(launcher, &launcherStatus, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(launcherStatus) || WEXITSTATUS(launcherStatus) != 0) {
        // A default status is stopped, so a failed launch leaves the service stopped with
        // ServiceErrorProcessAborted, and it can be started again.
        ServiceStatus failed;
        failed.win32ExitCode = ServiceErrorProcessAborted;
        WriteStatus(name, failed);
        errno = ServiceErrorProcessAborted;
        return -1;
    }
    return 0;
}

int ControlServiceEntry(const std::string& name, uint32_t control, ServiceStatus& status)
{
    std::optional<ServiceStatus> current = QueryServiceEntryStatus(name);
    if (!current) return -1;
    status = *current;
    // Interrogate answers from the last reported status without contacting the service.
    if (control == ServiceControlInterrogate) return 0;
    if (control != ServiceControlStop) {
        errno = EINVAL;
        return -1;
    }
    if (current->currentState == ServiceStopped) {
        errno = ServiceErrorNotActive;
        return -1;
    }
    // A stop needs both the accept-stop flag in the last report and a process id; a status the
    // service never reported itself, such as start-pending, has neither.
    if ((current->controlsAccepted & ServiceAcceptStop) == 0 || current->processId <= 0) {
        errno = ServiceErrorCannotAcceptControl;
        return -1;
    }
    const pid_t pid = static_cast<pid_t>(current->processId);
    // kill's own errno is passed on, e.g. ESRCH when the process has already gone.
    if (kill(pid, SIGTERM) != 0) return -1;
    // Like a control handler's answer, the control returns once the service has reported
    // a new state (or has gone), within the manager's time for an answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kControlAnswerSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::optional<ServiceStatus> now = QueryServiceEntryStatus(name);
        if (!now) return -1;
        // Any of three signs counts as the answer: a new state, a different process id, or the
        // process gone (kill with signal 0 fails). Polling every 10 ms for 30 seconds makes up to
        // about 3000 checks.
        if (now->currentState != current->currentState || now->processId != current->processId ||
            kill(pid, 0) != 0) {
            status = *now;
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    errno = ServiceErrorRequestTimeout;
    return -1;
}

int RunServiceDispatcher(ServiceMainFunction serviceMain)
{
    const char* name = getenv(kStartVariable);
    // Returns 0 rather than -1, so a program can tell it was not started by the service manager.
    if (name == nullptr || *name == '\0' || !CheckName(name)) {
        errno = ServiceErrorNoController;
        return 0;
    }
    // Kept for the rest of the process; RegisterServiceControlHandler and ReportServiceStatus
    // refuse to work until it is set.
    ownServiceName = name;
    // Programs the service starts are not services themselves.
    unsetenv(kStartVariable);

    std::vector<std::string> words{ownServiceName};
    std::string argumentsPath = StartArgumentsPath(ownServiceName);
    if (std::optional<std::string> packed = ReadServiceFile(argumentsPath)) {
        size_t start = 0;
        while (start < packed->size()) {
            // Splits at each NUL; the NUL after the last argument ends the loop. So a\0bc\0 gives
            // "a" and "bc", and an empty argument written as a lone NUL survives as "".
            size_t end = packed->find('\0', start);
            if (end == std::string::npos) end = packed->size();
            words.push_back(packed->substr(start, end - start));
            start = end + 1;
        }
        // Removed once read; a missing file simply means no start arguments.
        unlink(argumentsPath.c_str());
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    serviceMain(static_cast<int>(words.size()), argv.data());
    return 1;
}

int RegisterServiceControlHandler(const std::string& name, ServiceControlFunction handler)
{
    if (ownServiceName.empty() || name != ownServiceName) {
        errno = ServiceErrorNoController;
        return -1;
    }
    // Stored before the stop signals are watched, so the first signal already finds the handler.
    ownControlHandler.store(handler);
    return WatchStopSignals(OnServiceStopSignal);
}

int ReportServiceStatus(const ServiceStatus& status)
{
    if (ownServiceName.empty()) {
        errno = ServiceErrorNoController;
        return -1;
    }
    ServiceStatus stamped = status;
    // The real process id replaces whatever the caller set; ControlServiceEntry signals this id
    // and compares it to tell whether the service is still the same process.
    stamped.processId = getpid();
    return WriteStatus(ownServiceName, stamped);
}
