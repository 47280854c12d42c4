#include "commands.h"

#include <array>

namespace {

// Later request families add their rows here.
constexpr std::array kCommands{
    ClientCommand{"handshake", "", "print the server's handshake reply and client id", RunHandshake},
    ClientCommand{"stop", "", "stop the server (loopback or an administrator's logon id)", RunStop},
};

}  // namespace

std::span<const ClientCommand> ClientCommands() { return kCommands; }

const ClientCommand* FindClientCommand(const std::string& name) {
    for (const ClientCommand& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}
