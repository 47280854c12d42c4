#include "commands.h"

#include <array>

namespace {

// Later request families add their rows here.
constexpr std::array kCommands{
    ClientCommand{"handshake", "", "print the server's handshake reply and client id", 0, 0,
                  RunHandshake},
    ClientCommand{"stop", "", "stop the server (from loopback, or with an administrator's logon id)",
                  0, 0, RunStop},
};

}  // namespace

std::span<const ClientCommand> ClientCommands() { return kCommands; }

const ClientCommand* FindClientCommand(const std::string& name) {
    for (const ClientCommand& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}
