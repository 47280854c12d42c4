// The service manager: the database of installed services, their reported states, and
// starting and stopping them. Each service is a directory "services/<name>/" of the
// service database (see ServiceDatabaseDirectory) holding
//   config   the installed service: display name, description, program path, account
//   status   the last reported status, "key=value" lines (state, exit codes, process id)
//   states   every reported state in order, one line each: "<state> <win32> <service>"
//   console.log  standard output and error of the running service
// so that tests can read them.
//
// Starting a service launches its program without arguments, with the environment
// variable CORVANE_SERVICE_START naming the service; the program hands itself to
// RunServiceDispatcher, which calls its service main with the service name and the start
// arguments. A monitor process waits for the program and reports it stopped, with the
// program's exit status, when it ended without saying so. A stop control reaches the
// service as SIGTERM and its control handler as the STOP control.
//
// Operations return 0 (or a value) on success and -1 (or nullopt) with errno set, to one
// of the ServiceError codes or a system error, on failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum ServiceState : uint32_t {
    ServiceStopped = 1,
    ServiceStartPending = 2,
    ServiceStopPending = 3,
    ServiceRunning = 4,
};

inline constexpr uint32_t ServiceOwnProcess = 16;   // service type
inline constexpr uint32_t ServiceAcceptStop = 1;    // controls accepted
inline constexpr uint32_t ServiceControlStop = 1;   // control codes
inline constexpr uint32_t ServiceControlInterrogate = 4;

struct ServiceConfig {
    std::string name;
    std::string displayName;
    std::string description;
    std::string programPath;
    std::string account;        // "" runs as the system account
    bool hasPassword = false;   // the stand-in never stores the password itself
};

struct ServiceStatus {
    uint32_t serviceType = ServiceOwnProcess;
    uint32_t currentState = ServiceStopped;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
    int64_t processId = 0;
};

// "stopped", "start-pending", "stop-pending", "running" (or "unknown").
const char* ServiceStateName(uint32_t state);

// The service database, created when missing.
int OpenServiceDatabase();

// Installs a service; ServiceErrorExists when one of that name is installed,
// ServiceErrorInvalidName for a name that cannot be a service name.
int CreateServiceEntry(const ServiceConfig& config, const std::string& password);
// The installed service; ServiceErrorDoesNotExist when there is none.
std::optional<ServiceConfig> OpenServiceEntry(const std::string& name);
int ChangeServiceDescription(const std::string& name, const std::string& description);
// Removes the service and its key "SYSTEM\CurrentControlSet\Services\<name>".
int DeleteServiceEntry(const std::string& name);

// The last reported status (a newly installed service is stopped).
std::optional<ServiceStatus> QueryServiceEntryStatus(const std::string& name);
// Paths of the service's files, for tests and for the console of a running service.
std::string ServiceStatusPath(const std::string& name);
std::string ServiceStatesPath(const std::string& name);
std::string ServiceConsolePath(const std::string& name);

// Starts a stopped service with the start arguments (ServiceErrorAlreadyRunning when it
// is not stopped); the service is start-pending when this returns. Call it from a
// program with a single thread: the launching processes are forked from it.
int StartServiceEntry(const std::string& name, const std::vector<std::string>& arguments);
// Sends a control (ServiceControlStop, or ServiceControlInterrogate) and gives the
// status the service reported in answer (a stop waits, at most 30 seconds, for the
// service to report a new state or end): ServiceErrorNotActive when stopped,
// ServiceErrorCannotAcceptControl when the service does not accept the control now,
// ServiceErrorRequestTimeout when it did not answer.
int ControlServiceEntry(const std::string& name, uint32_t control, ServiceStatus& status);

// In the service's own process.
using ServiceMainFunction = void (*)(int argc, char** argv);
using ServiceControlFunction = void (*)(uint32_t control);

// Calls serviceMain with argv[0] the service name and then the start arguments, and
// returns 1 when it has returned. 0 with ServiceErrorNoController when the process was
// not started by the service manager.
int RunServiceDispatcher(ServiceMainFunction serviceMain);
// Routes the service's controls (a stop signal arrives as ServiceControlStop) to the
// handler. -1 with ServiceErrorNoController outside a service started by the manager.
int RegisterServiceControlHandler(const std::string& name, ServiceControlFunction handler);
// Records the service's status, stamped with this process's id.
int ReportServiceStatus(const ServiceStatus& status);
