// corvane-client: talks to a Corvane server from the command line, one request per
// command, and prints the answer with the meaning of every number in it.
//
//   corvane-client [--host H] [--port P] [--logon ID] [--timeout S] [--verbose] COMMAND [ARGS...]
//
// CORVANE_HOST and CORVANE_PORT in the environment stand for --host and --port, as
// scripts/run reads CORVANE_PORT; the options win over them.
#include "commands.h"
#include "reports.h"

#include "foundation/strings.h"
#include "msglib/client.h"
#include "msglib/state.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Help lines are kept within this many columns.
constexpr size_t kHelpWidth = 80;

void PrintHelp()
{
    std::printf("usage: corvane-client [options] COMMAND [ARGUMENTS...]\n"
                "Sends one request to a Corvane archive server and prints its answer, each\n"
                "number with its meaning.\n"
                "\n"
                "options:\n"
                "  --host H      server host name or address (default $CORVANE_HOST, else\n"
                "                localhost)\n"
                "  --port P      server port (default $CORVANE_PORT, else %u)\n"
                "  --logon ID    logon id sent with the request, as printed by logon (default 0)\n"
                "  --timeout S   seconds a stalled server is waited for (default 60; 0 waits\n"
                "                for ever)\n"
                "  --verbose     show the connection's progress on standard error\n"
                "  --help        print this text\n"
                "\n"
                "commands:\n",
                kDefaultPort);
    // Each command's usage, and its summary beside it, or below it when the usage is long.
    constexpr size_t kSummaryColumn = 26;
    for (const ClientCommand& command : ClientCommands()) {
        std::string usage = command.name;
        if (command.arguments[0] != '\0') usage += std::string(" ") + command.arguments;
        if (usage.size() + 4 > kSummaryColumn) {
            std::printf("  %s%*s", WrapWords(usage, 6, 2, kHelpWidth).c_str(), static_cast<int>(kSummaryColumn), "");
        } else {
            std::printf("  %-*s", static_cast<int>(kSummaryColumn - 2), usage.c_str());
        }
        std::printf("%s", WrapWords(command.summary, kSummaryColumn, kSummaryColumn, kHelpWidth).c_str());
    }
    std::printf("\n"
                "A password or pass phrase left off the command line is asked for without echo\n"
                "when standard input is a terminal, and read as one line of standard input\n"
                "otherwise. KORMIT_IP=4 or 6 in the environment restricts the address family.\n"
                "Dates print as dd/mm/yyyy, moments as dd/mm/yyyy HH:MM:SS, both in UTC.\n"
                "Exit status: 0 done, 1 refused by the server or the server not reached, 2 a\n"
                "usage error.\n");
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

// The host and port of the environment, as the options would give them. "" when they
// will do, else what is wrong with them.
std::string ReadEnvironment(ClientOptions& options)
{
    if (const char* host = std::getenv("CORVANE_HOST"); host != nullptr && host[0] != '\0') options.host = host;
    if (const char* port = std::getenv("CORVANE_PORT"); port != nullptr && port[0] != '\0') {
        if (!ParseNumber<uint16_t>(port, options.port, 1, 65535))
            return "CORVANE_PORT must be a number from 1 to 65535, not '" + std::string(port) + "'";
    }
    return "";
}

// Options come before the command; everything after the command is its arguments. "" when
// the command line will do, else what is wrong with it. An option given wins over the
// environment, so a bad CORVANE_PORT matters only when --port is not given.
std::string ParseCommandLine(int argc, char** argv, ClientOptions& options)
{
    const std::string environment = ReadEnvironment(options);
    bool portGiven = false;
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
            portGiven = true;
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
    return portGiven ? "" : environment;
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
