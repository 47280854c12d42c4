#include "commands.h"

#include "meanings.h"

#include <array>
#include <cstdio>

namespace {

// Later request families add their rows here.
constexpr std::array kCommands{
    ClientCommand{"handshake", "", "ask the server who it is: its handshake reply and a client id", 0, 0,
                  RunHandshake},
    ClientCommand{"stop", "", "stop the server (from loopback, or with an administrator's --logon id)", 0, 0,
                  RunStop},
    ClientCommand{"logon", "NAME [PASSWORD]", "log on and print the logon id for --logon (password asked for when left out)",
                  1, 2, RunLogon},
    ClientCommand{"sidlogon", "SID", "log on by Windows SID, where the server allows it", 1, 1, RunSIDLogon},
    ClientCommand{"logoff", "[ID]", "log off a session (default: the --logon id)", 0, 1, RunLogoff,
                  CheckLogoffArguments},
    ClientCommand{"resetusers", "", "reset the access levels and users to their defaults (administrator)", 0, 0,
                  RunResetUsers},
    ClientCommand{"env", "", "print the login-server environment the server uses", 0, 0, RunEnv},
    ClientCommand{"passphrase", "N [PHRASE]", "enter RC5 pass phrase N, 1 or 2 (asked for when left out)", 1, 2,
                  RunPassPhrase, CheckPhraseNumber},
    ClientCommand{"passstatus", "N", "print the state of RC5 pass phrase N, 1 or 2", 1, 1, RunPassStatus,
                  CheckPhraseNumber},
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
    ClientCommand{"put", "FILE [TYPE]", "store the file as a new BLOB of the type (a number, default 0) and print its handle",
                  1, 2, RunPut, CheckPutArguments},
    ClientCommand{"get", "HANDLE FILE", "write the BLOB to the file", 2, 2, RunGet, CheckHandleArgument},
    ClientCommand{"blobinfo", "HANDLE", "print the BLOB's type and size", 1, 1, RunBLOBInfo, CheckHandleArgument},
    ClientCommand{"mimelist", "", "list the mime types", 0, 0, RunMimeList},
    ClientCommand{"mimeadd", "MIME EXT", "add a mime type with its extension and print its id", 2, 2, RunMimeAdd},
    ClientCommand{"search", "DOC [COND...] [--csv] [--range F:L] [--keep|--update]",
                  "search a document by conditions such as NUMBER>=10 or 'NAME BEGINS An' and print the count and "
                  "the rows; --keep keeps the search for the commands below, --update keeps one made for update",
                  1, 256, RunSearch, CheckSearchArguments},
    ClientCommand{"rows", "DOC HANDLE FIRST LAST [--csv]", "print rows FIRST to LAST of a kept search", 4, 5,
                  RunSearchRows, CheckRowsArguments},
    ClientCommand{"count", "HANDLE", "print the row count of a kept search", 1, 1, RunSearchCount,
                  CheckHandleArguments},
    ClientCommand{"endsearch", "HANDLE", "delete a kept search", 1, 1, RunEndSearch, CheckHandleArguments},
    ClientCommand{"deleterow", "HANDLE ROW", "delete the row behind result row ROW of a search kept with --update", 2,
                  2, RunDeleteSearchRow, CheckHandleArguments},
    ClientCommand{"updaterow", "DOC HANDLE ROW FIELD=VALUE...", "set fields of result row ROW of a kept search", 4,
                  256, RunUpdateRow, CheckUpdateRowArguments},
    ClientCommand{"removerow", "DOC POSITION", "delete a row by its position (its row identifier)", 2, 2,
                  RunRemoveRow, CheckRemoveRowArguments},
    ClientCommand{"deposit", "[OPTIONS] TAGFILE [BLOB...]",
                  "deposit a tag file, with the BLOB files its rows refer to; options: --handle N (a stored "
                  "BLOB), --type T, --container, --fts FILE, --no-transform, --source TEXT",
                  1, 1000, RunDeposit, CheckDepositArguments},
    ClientCommand{"transform", "KIND TAGFILE",
                  "send a tag file through the server's forms tool (KIND 0-9 or AddDocument, Fax, Email, Print, "
                  "Lookup, ...) and print the result",
                  2, 2, RunTransform, CheckTransformArguments},
    ClientCommand{"validate", "TAGFILE", "validate a tag file against its document and print the server's report", 1,
                  1, RunValidate},
    ClientCommand{"failedentries", "[FIRST [MAX]]",
                  "list the failed entries from number FIRST on (at most MAX rows; 0 or none: all)", 0, 2,
                  RunFailedEntries},
    ClientCommand{"femessages", "[MAX]", "list the failed-entry messages (at most MAX rows; 0 or none: all)", 0, 1,
                  RunFEMessages},
    ClientCommand{"fetags", "UID", "print the tag files of failed entry UID", 1, 1, RunFETags, CheckUIDArguments},
    ClientCommand{"felock", "UID", "lock failed entry UID to work on it", 1, 1, RunFELock, CheckUIDArguments},
    ClientCommand{"feunlock", "UID [--force]", "unlock failed entry UID (--force: another's lock, administrators only)",
                  1, 2, RunFEUnlock, CheckUIDArguments},
    ClientCommand{"feresubmit", "UID D S TAGFILE [--replace|--transform]",
                  "store the corrected TAGFILE for document D.S of a failed entry you locked (--transform: through "
                  "the forms tool; --replace: only keep it as the entry's tag file)",
                  4, 5, RunFEResubmit, CheckUIDArguments},
    ClientCommand{"fedelete", "UID D S", "delete document D.S of failed entry UID (every file once none is left)", 3,
                  3, RunFEDelete, CheckUIDArguments},
    ClientCommand{"auditmessage", "DOC NOTES [--extended TEXT] [--blob N] [--all]",
                  "record an audit message on a document", 2, 7, RunAuditMessage},
};

}  // namespace

std::span<const ClientCommand> ClientCommands() { return kCommands; }

const ClientCommand* FindClientCommand(const std::string& name)
{
    for (const ClientCommand& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

int ReportUsageError(const std::string& text)
{
    std::fprintf(stderr, "corvane-client: %s (see corvane-client --help)\n", text.c_str());
    return ClientExitUsage;
}

int PrintRefusal(const char* what, const ZorbMsgHeader& reply, const char* because)
{
    std::printf("%s: reply %u (%s)\n", what, reply.MessageID,
                because != nullptr ? because : ReplyCodeMeaning(reply.MessageID));
    return ClientExitFailed;
}
