// The service host: the program as a service of the service manager (installed,
// removed, started, stopped and checked from the command line), reporting its states,
// turning a STOP control or a console interrupt into StopArchiveServer, and writing its
// messages to the event log (or, in the debugging console, to standard error).
#pragma once

#include <cstdint>
#include <string>

struct ServiceDescription {
    std::string name = "ZorbArchiveServer";   // replaced by the program file's name
    std::string displayName = "Corvane Server";
    std::string description = "Corvane Server";
    std::string user;       // account the service runs under; "" for the system account
    std::string password;   // that account's password; never logged or shown
};

// The process-wide description the command line fills in.
ServiceDescription& GetServiceDescription();

// The service name a program path gives: its file name without directory and without a
// ".exe" ending (any case).
std::string ServiceNameFromProgram(const std::string& programPath);

// Running as a service (set before the dispatcher is called); the debugging console
// (-debug: no status reports, messages to standard error).
void SetServiceMode(bool service);
bool IsRunningAsService();
void SetDebugConsole(bool debug);

// The service's main: argv[0] names the service, the rest are the server arguments.
void ServiceMain(int argc, char** argv);
// ServiceMain's server result (the service process's exit code).
int GetServiceResult();
// STOP reports stop-pending and stops the server; any other control re-reports the state.
void ServiceControlHandler(uint32_t control);
// Reports the service's state (only when running as a service): the checkpoint is 0 when
// running or stopped and the next count otherwise. A non-zero serviceExitCode is reported
// as the service's own exit code. 1 when reported (or nothing to report), 0 on failure.
int SetServiceState(uint32_t state, uint32_t exitCode, uint32_t waitHint, uint32_t serviceExitCode = 0);

// The console run: interrupts and terminate requests stop the server cleanly. Returns the
// server's result.
int RunAsConsole(int argc, char** argv);
// Console events: 0 interrupt, 1 terminate request. Returns true when handled.
bool ConsoleControlHandler(int event);

// A message of the service host. A first '=' forgets the noted system error; then '!'
// makes it an error, '?' a warning, '-' (or anything else) information. Errors and
// warnings carry the system error noted at the call as a second string.
void LogServiceMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "<text> (0x<code>)" for the current system error.
std::string FormatLastError();
// The text of a system error, "[error message too long]" when there is none or it is
// longer than 512 characters.
std::string FormatSystemMessage(int code);

// Grants the account a right such as "SeServiceLogonRight" (a leading ".\" is dropped).
// 0, or -1 after printing what failed.
int GrantServiceLogonRight(const std::string& account, const std::string& right);

// The manifest key "Software\V9 Ovoruze\Manifest\Services\ZorbArchiveServer\<name>" with
// the value "User" when an account is given; 0 or the system error.
int CreateManifestEntry();
int RemoveManifestEntry();
// Deletes a key with every key below it, depth first. 0 or the system error.
int DeleteRegistryTree(const std::string& key);

// The event source "SYSTEM\CurrentControlSet\Services\EventLog\Application\<name>".
int AddEventSourceToRegistry(const std::string& programPath);

// 16 start (with the check word as the one start argument when withArgument), 32 stop;
// waits for the state and prints the progress. 0 when the awaited state was reached,
// 1 when not, 160 for another command.
int ControlInstalledService(int command, bool withArgument);
// Installs the service; argv[0] is the display name, the rest go to WriteServiceSettings.
void InstallService(int argc, char** argv);
// Stops and removes the service.
void RemoveService();
