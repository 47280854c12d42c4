// corvane-client: talks to a Corvane server from the command line, one request per
// command, and prints the answer with the meaning of every number in it.
//
//   corvane-client [--host H] [--port P] [--logon ID] [--timeout S] [--verbose] COMMAND [ARGS...]
#include "commands.h"
#include "reports.h"

#include "msglib/client.h"
#include "msglib/state.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint16_t kDefaultPort = 31417;

struct ClientOptions {
    std::string host = "localhost";
    uint16_t port = kDefaultPort;
    uint32_t logonId = 0;
    int timeoutSeconds = 60;
    bool verbose = false;
    bool help = false;
    std::string command;
    std::vector<std::string> arguments;
};

void PrintHelp()
{
    std::printf("usage: corvane-client [options] COMMAND [ARGUMENTS...]\n"
                "Sends one request to a Corvane archive server and prints its answer, each number\n"
                "with its meaning.\n"
                "\n"
                "options:\n"
                "  --host H      server host name or address (default localhost)\n"
                "  --port P      server port (default %u)\n"
                "  --logon ID    logon id sent with the request, as printed by logon (default 0)\n"
                "  --timeout S   seconds a stalled server is waited for (default 60; 0 waits for ever)\n"
                "  --verbose     show the connection's progress on standard error\n"
                "  --help        print this text\n"
                "\n"
                "commands:\n",
                kDefaultPort);
    size_t width = 0;
    for (const ClientCommand& command : ClientCommands()) {
        width = std::max(width, std::strlen(command.name) + 1 + std::strlen(command.arguments));
    }
    for (const ClientCommand& command : ClientCommands()) {
        const std::string usage = std::string(command.name) + " " + command.arguments;
        std::printf("  %-*s  %s\n", static_cast<int>(width), usage.c_str(), command.summary);
    }
    std::printf("\n"
                "A password or pass phrase left off the command line is asked for without echo when\n"
                "standard input is a terminal, and read as one line of standard input otherwise.\n"
                "KORMIT_IP=4 or 6 in the environment restricts the address family.\n"
                "Exit status: 0 done, 1 refused by the server or the server not reached, 2 a usage error.\n");
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value, Number least, Number most)
{
    Number parsed{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (parsed < least || parsed > most) return false;
    value = parsed;
    return true;
}

bool IsHelp(std::string_view word) { return word == "--help" || word == "-h" || word == "help"; }

// Options come before the command; everything after the command is its arguments. "" when
// the command line will do, else what is wrong with it.
std::string ParseCommandLine(int argc, char** argv, ClientOptions& options)
{
    int index = 1;
    for (; index < argc && argv[index][0] == '-'; ++index) {
        std::string_view option = argv[index];
        if (IsHelp(option)) {
            options.help = true;
            return "";
        }
        if (option == "--verbose" || option == "-v") {
            options.verbose = true;
            continue;
        }
        const bool known = option == "--host" || option == "--port" || option == "--logon" || option == "--timeout";
        if (!known) return "unknown option '" + std::string(option) + "'";
        if (index + 1 >= argc) return "option " + std::string(option) + " needs a value";
        std::string_view value = argv[++index];
        if (option == "--host") {
            if (value.empty()) return "--host needs a host name or address";
            options.host = value;
        } else if (option == "--port") {
            if (!ParseNumber<uint16_t>(value, options.port, 1, 65535)) {
                return "--port must be a number from 1 to 65535, not '" + std::string(value) + "'";
            }
        } else if (option == "--logon") {
            if (!ParseNumber<uint32_t>(value, options.logonId, 0, UINT32_MAX)) {
                return "--logon must be a number from 0 to 4294967295, not '" + std::string(value) + "'";
            }
        } else if (!ParseNumber<int>(value, options.timeoutSeconds, 0, 86400)) {
            return "--timeout must be a number of seconds from 0 to 86400, not '" + std::string(value) + "'";
        }
    }
    if (index >= argc) return "no command given";
    options.command = argv[index++];
    if (IsHelp(options.command)) {
        options.help = true;
        return "";
    }
    options.arguments.assign(argv + index, argv + argc);
    return "";
}

// What is wrong with the command's arguments, "" when nothing.
std::string CheckArguments(const ClientCommand& command, const std::vector<std::string>& arguments)
{
    const std::string name = command.name;
    const std::string usage = name + " " + command.arguments;
    if (arguments.size() < command.minArguments) return "missing arguments for " + name + ": " + usage;
    if (arguments.size() > command.maxArguments) {
        return command.maxArguments == 0 ? name + " takes no arguments" : "too many arguments for " + name + ": " + usage;
    }
    return command.check != nullptr ? command.check(arguments) : "";
}

}  // namespace

int main(int argc, char** argv)
{
    ClientOptions options;
    if (std::string wrong = ParseCommandLine(argc, argv, options); !wrong.empty()) return ReportUsageError(wrong);
    if (options.help) {
        PrintHelp();
        return ClientExitOk;
    }
    const ClientCommand* command = FindClientCommand(options.command);
    if (command == nullptr) return ReportUsageError("unknown command '" + options.command + "'");
    if (std::string wrong = CheckArguments(*command, options.arguments); !wrong.empty()) return ReportUsageError(wrong);

    ZorbSetProgramName("corvane-client");
    CaptureLibraryReports(options.verbose);
    ZorbSetClientTimeout(std::chrono::seconds(options.timeoutSeconds));
    auto server = ZorbConnect(options.host, options.port);
    if (!server) return ReportConnectFailure(options.host, options.port);
    server->logonId = options.logonId;
    return command->run(*server, options.arguments);
}
