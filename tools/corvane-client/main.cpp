// corvane-client: talks to a Corvane server from the command line.
//
//   corvane-client [--host H] [--port P] [--logon ID] [--timeout S] COMMAND [ARGS...]
#include "commands.h"

#include "msglib/client.h"
#include "msglib/state.h"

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
    std::string command;
    std::vector<std::string> arguments;
};

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: corvane-client [--host H] [--port P] [--logon ID] [--timeout S] "
                 "COMMAND [ARGS...]\n"
                 "  --host H      server host name or address (default localhost)\n"
                 "  --port P      server port (default %u)\n"
                 "  --logon ID    logon id sent with every request (default 0)\n"
                 "  --timeout S   seconds a stalled server is waited for (default 60)\n"
                 "  KORMIT_IP=4 or 6 in the environment restricts the address family.\n"
                 "commands:\n",
                 kDefaultPort);
    for (const ClientCommand& command : ClientCommands()) {
        std::fprintf(out, "  %-10s %-12s %s\n", command.name, command.arguments, command.summary);
    }
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value, Number least, Number most) {
    Number parsed{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (parsed < least || parsed > most) return false;
    value = parsed;
    return true;
}

// Options come before the command; everything after the command is its arguments.
bool ParseCommandLine(int argc, char** argv, ClientOptions& options) {
    int index = 1;
    for (; index < argc && argv[index][0] == '-'; ++index) {
        std::string_view option = argv[index];
        if (index + 1 >= argc) return false;
        std::string_view value = argv[++index];
        bool parsed;
        if (option == "--host") {
            options.host = value;
            parsed = !value.empty();
        } else if (option == "--port") {
            parsed = ParseNumber<uint16_t>(value, options.port, 1, 65535);
        } else if (option == "--logon") {
            parsed = ParseNumber<uint32_t>(value, options.logonId, 0, UINT32_MAX);
        } else if (option == "--timeout") {
            parsed = ParseNumber<int>(value, options.timeoutSeconds, 0, 86400);
        } else {
            return false;
        }
        if (!parsed) return false;
    }
    if (index >= argc) return false;
    options.command = argv[index++];
    options.arguments.assign(argv + index, argv + argc);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0)) {
        PrintUsage(stdout);
        return ClientExitOk;
    }
    ClientOptions options;
    const ClientCommand* command = nullptr;
    if (ParseCommandLine(argc, argv, options)) command = FindClientCommand(options.command);
    if (command != nullptr && (options.arguments.size() < command->minArguments ||
                               options.arguments.size() > command->maxArguments)) {
        command = nullptr;
    }
    if (command == nullptr) {
        PrintUsage(stderr);
        return ClientExitUsage;
    }

    ZorbSetProgramName("corvane-client");
    ZorbSetClientTimeout(std::chrono::seconds(options.timeoutSeconds));
    auto server = ZorbConnect(options.host, options.port);
    if (!server) return ClientExitFailed;
    server->logonId = options.logonId;
    int result = command->run(*server, options.arguments);
    if (result == ClientExitUsage) PrintUsage(stderr);
    return result;
}
