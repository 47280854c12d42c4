// The archive server itself: start-up from the server arguments and the settings, the
// main loop that serves one connection at a time, and the shut-down.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Results of ArchiveServerMain.
enum ServerResult : int {
    ServerEndedNormally = 0,
    ServerNoListener = 1,          // the listener cannot be created (or the port is not valid)
    ServerNoArchive = 2,           // the archive cannot be started from the tables file
    ServerNormaliseFailed = 3,
    ServerUnwired = 4,             // a hook the server needs is unset: a fault of the build, not the home
    ServerNoSettings = 15,         // missing or unreadable ini file, no [SETTINGS], no HOMEDIR
    ServerNoPeerServer = 16,       // the BLOB server or tag server could not be reached
    ServerNoLoginServer = 19,      // no login-server host, login server down, own logon refused
};

// The word the service's check start passes as its one start argument.
inline constexpr const char* kStartCheckWord = "::startcheck::";

// What the server arguments (and, for a service, the registry) give.
struct ServerArguments {
    uint32_t port = 31417;
    std::string portText = "31417";
    std::optional<std::string> bindAddress;
    std::string iniPath = "corvane.ini";
    int32_t readOnly = 0;
    int32_t normalise = 0;
    int32_t listen = 0;
    int32_t upgrade = 0;
    std::optional<int> backlog;
    bool startCheck = false;
};

// Reads the service's "Settings" key values "Listener Port", "Corvane INI file" and
// "ReadOnly" into the arguments; a missing key changes nothing.
void ReadServiceRegistryValues(const std::string& serviceName, ServerArguments& arguments);

// Consumes the server arguments argv[1..] from the left: the check word, normalise, -u,
// -l, the port with an optional "@" and bind address, the ini path, readonly, the
// listen backlog.
void ParseServerArguments(int argc, char** argv, ServerArguments& arguments);

// Runs the server; argv[0] (the program path or service name) is skipped. Returns a
// ServerResult.
int ArchiveServerMain(int argc, char** argv);

// Keeps the heap memory that a request frees in the process for the next requests, which
// the allocator would otherwise map afresh, fault in page by page and unmap again each
// time. Memory above 512 MiB free at the top of the heap still goes back; result sets
// give theirs back at once (docstore/search_memory.h). Done at the start of
// ArchiveServerMain.
void KeepHeapMemory();
// What the service main and the console runner call.
int RunArchiveServer(int argc, char** argv);
// Ends the main loop: clears the run flag and shuts the listener down so that a waiting
// accept returns; only the main thread closes it. Safe from a control thread.
void StopArchiveServer();
