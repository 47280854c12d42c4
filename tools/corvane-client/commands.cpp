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
    ClientCommand{"documents", "", "list the documents you may read, with their fields", 0, 0, RunDocuments},
    ClientCommand{"document", "NAME", "show one document and its fields", 1, 1, RunDocument},
    ClientCommand{"createdoc", "FILE",
                  "create a document from a definition file (see tools/corvane-client/sample-document.txt; "
                  "archive locked, administrator)",
                  1, 1, RunCreateDocument},
    ClientCommand{"addfield", "DOC NAME TYPE [SIZE]",
                  "add a field to a document, also one with rows (archive locked, administrator)", 3, 4, RunAddField},
    ClientCommand{"deletedoc", "NAME", "delete an empty document (archive locked, administrator)", 1, 1,
                  RunDeleteDocument},
    ClientCommand{"lock", "", "lock the archive for definition changes; other sessions end (administrator)", 0, 0,
                  RunLockArchive},
    ClientCommand{"unlock", "", "unlock the archive (administrator)", 0, 0, RunUnlockArchive},
    ClientCommand{"initialise", "", "set up a new archive: built-in documents, default access levels and users "
                  "(archive locked, administrator)", 0, 0, RunInitialiseArchive},
};

}  // namespace

std::span<const ClientCommand> ClientCommands() { return kCommands; }

const ClientCommand* FindClientCommand(const std::string& name) {
    for (const ClientCommand& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}
