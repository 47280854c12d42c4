#include "commands.h"

#include <array>

namespace {

// Later request families add their rows here.
constexpr std::array kCommands{
    ClientCommand{"handshake", "", "print the server's handshake reply and client id", 0, 0,
                  RunHandshake},
    ClientCommand{"stop", "", "stop the server (from loopback, or with an administrator's logon id)",
                  0, 0, RunStop},
    ClientCommand{"logon", "NAME [PASSWORD]",
                  "log on (the password from standard input when not given)", 1, 2, RunLogon},
    ClientCommand{"sidlogon", "SID", "log on by Windows SID", 1, 1, RunSIDLogon},
    ClientCommand{"logoff", "[ID]", "log off a session (default: the --logon id)", 0, 1, RunLogoff},
    ClientCommand{"resetusers", "", "reset the access levels and users (administrator)", 0, 0,
                  RunResetUsers},
    ClientCommand{"env", "", "print the server's login-server environment", 0, 0, RunEnv},
    ClientCommand{"passphrase", "N [PHRASE]",
                  "enter RC5 pass phrase N (from standard input when not given)", 1, 2,
                  RunPassPhrase},
    ClientCommand{"passstatus", "N", "status of RC5 pass phrase N", 1, 1, RunPassStatus},
};

}  // namespace

std::span<const ClientCommand> ClientCommands() { return kCommands; }

const ClientCommand* FindClientCommand(const std::string& name) {
    for (const ClientCommand& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}
