// The client's subcommands: one row per command, each running against a server that
// has already answered the handshake.
#pragma once

#include "msglib/connection.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

// Exit codes of the client.
inline constexpr int ClientExitOk = 0;
inline constexpr int ClientExitFailed = 1;   // the server refused, failed or could not be reached
inline constexpr int ClientExitUsage = 2;

struct ClientCommand {
    const char* name;
    const char* arguments;  // shown in the usage text
    const char* summary;
    size_t minArguments;    // checked before the server is contacted
    size_t maxArguments;
    // Runs the command with the arguments after its name; returns an exit code.
    int (*run)(ZorbConnection& server, const std::vector<std::string>& arguments);
};

std::span<const ClientCommand> ClientCommands();
const ClientCommand* FindClientCommand(const std::string& name);

// The commands of each request family, listed by the table.
int RunHandshake(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunStop(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunLogon(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunSIDLogon(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunLogoff(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunResetUsers(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunEnv(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunPassPhrase(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunPassStatus(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunDocuments(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunDocument(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunCreateDocument(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunAddField(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunDeleteDocument(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunLockArchive(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunUnlockArchive(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunInitialiseArchive(ZorbConnection& server, const std::vector<std::string>& arguments);
