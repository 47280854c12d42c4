/*
 * Defines the client's table of subcommands and the small helpers their handlers share. Each row
 * of the table gives a command name, an argument synopsis, its help text, two counts that match
 * the synopsis's fewest and most arguments, and the function that runs it; some rows add a second
 * function for checking arguments, and one checker often serves several rows. ClientCommands
 * exposes the whole table in its written order, and FindClientCommand picks one row by name. The
 * helpers parse bounded whole numbers, report usage errors, read a local file whole, and print a
 * server's refusal, each returning or reporting in a way handlers can pass straight back as their
 * exit code.
 */
#include "commands.h"

#include "meanings.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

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
                  "add a field to a document that has no rows yet (archive locked, administrator)", 3, 4, RunAddField},
    ClientCommand{"docflags", "DOC [+FLAG|-FLAG|parent=DOC|child=FIELD:PREFIX...]",
                  "show a document's flags, or set and clear them: AuditAdd, AuditUpdate, AuditDelete (rows audited "
                  "in _AUDIT), Hidden, System, VerifyWithDef, NoMuxleyOnAdd, AutoCreateChild; parent=DOC makes it a "
                  "child of DOC, child=FIELD:PREFIX a parent whose FIELD names its children (administrator)",
                  1, 20, RunDocFlags, CheckDocFlagsArguments},
    ClientCommand{"deletedoc", "NAME", "delete an empty document (archive locked, administrator)", 1, 1,
                  RunDeleteDocument},
    ClientCommand{"lock", "", "lock the archive for definition changes; other sessions end (administrator)", 0, 0,
                  RunLockArchive},
    ClientCommand{"unlock", "", "unlock the archive (administrator)", 0, 0, RunUnlockArchive},
    ClientCommand{"initialise", "[--again]", "set up a new archive: built-in documents, default access levels and "
                  "users (archive locked, administrator); an archive set up already is refused, with the levels and "
                  "users it would reset, unless --again", 0, 1, RunInitialiseArchive, CheckInitialiseArguments},
    ClientCommand{"put", "FILE [TYPE]",
                  "store the file as a new BLOB of the type and print its handle; TYPE is a number: 1 PCL, 2 TIFF, "
                  "3 text, 4 fax, 5 PCX, 8 PDF, 9 HTML, 10 XML, 11 JPEG, or a mime id of 1000 and above (mimelist); "
                  "default 0, unknown, which gives no pages",
                  1, 2, RunPut, CheckPutArguments},
    ClientCommand{"get", "HANDLE FILE", "write the BLOB to the file", 2, 2, RunGet, CheckHandleArgument},
    ClientCommand{"blobinfo", "HANDLE", "print the BLOB's type and size", 1, 1, RunBLOBInfo, CheckHandleArgument},
    ClientCommand{"entries", "CONTAINER", "list the entries of a container BLOB: their handles and types", 1, 1,
                  RunEntries, CheckHandleArgument},
    ClientCommand{"extract", "CONTAINER DIR", "write every entry of a container BLOB to a file in DIR", 2, 2,
                  RunExtract, CheckHandleArgument},
    ClientCommand{"rowblobs", "DOC [COND...]",
                  "show which BLOBs the rows of a document name (conditions as for search), with their types and "
                  "a container's entries",
                  1, 256, RunRowBLOBs},
    ClientCommand{"pages", "HANDLE TYPE [DIR]",
                  "convert the BLOB to page files of the type (2 Group 4 TIFF, 5 PCX, 6 fax TIFF, 7 TIFF, 8 PDF, "
                  "11 JPEG), write them into DIR (default: here) and print how many, or why there are none. Pages "
                  "come from BLOBs of type 2 (TIFF), 3 (text), 4 (fax), 5 (PCX) and 11 (JPEG), and from containers of "
                  "types 255 (DL: any of these), 256 (FL: faxes), 257 (JL: JPEGs) and of faxes or JPEGs; a "
                  "container's first entry describes it and gives no page, each further entry its first page. PDF, "
                  "PCL and unknown (0) BLOBs, and containers of other types (deposit --container --type 2 makes a "
                  "TIFF container), give none",
                  2, 3, RunPages, CheckPagesArguments},
    ClientCommand{"mimelist", "", "list the mime types", 0, 0, RunMimeList},
    ClientCommand{"mimeadd", "MIME EXT", "add a mime type with its extension and print its id", 2, 2, RunMimeAdd},
    ClientCommand{"faxcmd", "HANDLE NUMBER NAME SUBJECT",
                  "fax the BLOB in landscape through the server's fax command (the server reports nothing back)", 4, 4,
                  RunFaxCommand, CheckHandleArgument},
    ClientCommand{"fax", "HANDLE portrait|landscape NUMBER NAME COMPANY SUBJECT MESSAGE [USER]",
                  "fax the BLOB (a container as its pages) with a message", 7, 8, RunFax, CheckFaxArguments},
    ClientCommand{"email", "HANDLE ADDRESSES SUBJECT [MESSAGE]",
                  "e-mail the BLOB (a container as its pages) to the addresses (separated by ','); without a "
                  "message the server's default message is sent",
                  3, 4, RunEmail, CheckEmailArguments},
    ClientCommand{"emailmany", "ADDRESSES SUBJECT MESSAGE HANDLE...",
                  "e-mail the BLOBs in one message, each as a file of its kind (MESSAGE '' sends the server's default)",
                  4, 1003, RunEmailMany, CheckEmailManyArguments},
    ClientCommand{"faxmany", "NUMBER NAME COMPANY SUBJECT MESSAGE HANDLE...",
                  "fax the BLOBs as one document of at most 59 pages", 6, 1005, RunFaxMany, CheckFaxManyArguments},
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
    ClientCommand{"regcreate", "", "create the settings store and open it (administrator)", 0, 0, RunRegCreate},
    ClientCommand{"regopen", "", "open the settings store, which is closed at every start of the server "
                  "(administrator)", 0, 0, RunRegOpen},
    ClientCommand{"regclose", "", "close the settings store (administrator)", 0, 0, RunRegClose},
    ClientCommand{"regkey", "PATH", "create a settings key and the keys above it (administrator)", 1, 1, RunRegKey,
                  CheckRegPathArguments},
    ClientCommand{"regset", "PATH TYPE VALUE",
                  "set a setting: PATH under SYSTEM, DOCUMENTS, USERS or ME (your own key), TYPE dword, "
                  "string or binary (in hex)",
                  3, 3, RunRegSet, CheckRegSetArguments},
    ClientCommand{"regget", "PATH TYPE", "print a setting (PATH and TYPE as for regset)", 2, 2, RunRegGet,
                  CheckRegGetArguments},
    ClientCommand{"reglist", "[PATH]", "list the keys and values under a settings key (default: the top)", 0, 1,
                  RunRegList, CheckRegPathArguments},
    ClientCommand{"levels", "[FILE]", "list the access levels in use (administrator), or those of a fetched FILE", 0, 1,
                  RunLevels},
    ClientCommand{"users", "", "list the users and their access levels (administrator)", 0, 0, RunUsers},
    ClientCommand{"rights", "[USER]", "your rights on each document, or a user's (administrator)", 0, 1, RunRights},
    ClientCommand{"levels-fetch", "FILE", "check the access-level table out to this logon and save it in FILE "
                  "(administrator)", 1, 1, RunLevelsFetch},
    ClientCommand{"levels-edit", "FILE LEVEL DOCUMENT RIGHTS", "set a level's rights on a document in a fetched FILE: "
                  "+read, -delete, read,add,... or a number", 4, 4, RunLevelsEdit},
    ClientCommand{"levels-name", "FILE LEVEL NAME", "put level 0-49 of a fetched FILE in use under NAME (\"\" takes "
                  "it out of use)", 3, 3, RunLevelsName},
    ClientCommand{"levels-send", "FILE", "send a fetched and edited FILE back as the access-level table", 1, 1,
                  RunLevelsSend},
    ClientCommand{"levels-release", "", "give the checked-out access-level table back unchanged (a stale one of "
                  "another logon too)", 0, 0, RunLevelsRelease},
    ClientCommand{"password", "[OLD [NEW]]", "change your password (asked for when left out)", 0, 2, RunPassword},
    ClientCommand{"whoami", "", "print the user name of this logon", 0, 0, RunWhoAmI},
    ClientCommand{"filters", "[USER]", "print your filter list, or a user's (administrator)", 0, 1, RunFilters},
    ClientCommand{"link-add", "SRCDOC SRCFIELD DESTDOC DESTFIELD [DESCRIPTION]",
                  "link a field of one document to a field of another; fields by number or name (administrator)", 4, 5,
                  RunLinkAdd},
    ClientCommand{"annotate", "BLOB PAGE TEXT [X Y WIDTH HEIGHT]",
                  "annotate a page of a row's BLOB; the annotation is signed with your name", 3, 7, RunAnnotate},
    ClientCommand{"links", "", "list the links, numbered from 0 (administrator)", 0, 0, RunLinks},
    ClientCommand{"link-delete", "N", "delete link N as links numbers them (administrator)", 1, 1, RunLinkDelete},
    ClientCommand{"annotations", "BLOB [--keep]",
                  "list the annotations of a BLOB; --keep keeps their search for deleterow HANDLE ROW", 1, 2,
                  RunAnnotations},
    ClientCommand{"deposit", "[OPTIONS] TAGFILE [BLOB...]",
                  "deposit a tag file, with the BLOB files its rows refer to; options: --handle N (a stored "
                  "BLOB), --type T, --container, --fts FILE, --no-transform, --source TEXT (keep what fails as "
                  "failed entries), --rows (print the identifiers of the rows added)",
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
    ClientCommand{"dbhive", "DOC [COND...] --to DATABASE --user NAME [--related] [--move]",
                  "move the rows a search finds (--related: and the other documents' rows sharing their BLOBs) with "
                  "their BLOBs into another database: an SQLite file or a PostgreSQL URI; copied, or with --move "
                  "deleted here once copied (the password is asked for; administrator)",
                  3, 260, RunDatabaseHive, CheckDatabaseHiveArguments},
    ClientCommand{"hive-search", "DOC [COND...]", "database hive step: take the hive lock and gather the rows a search "
                  "finds as candidates (administrator)", 1, 256, RunHiveSearch},
    ClientCommand{"hive-related", "DOC", "database hive step: gather the other documents' rows sharing the candidates' "
                  "BLOBs (administrator)", 1, 1, RunHiveRelated},
    ClientCommand{"hive-blobs", "DOC", "database hive step: list the candidates' BLOBs, containers' contents included "
                  "(administrator)", 1, 1, RunHiveBLOBs},
    ClientCommand{"hive-test", "DATABASE USER [PASSWORD]", "see whether the server can log on to a hive database "
                  "(administrator)", 2, 3, RunHiveTest},
    ClientCommand{"hive-todb", "MODE [DATABASE USER [PASSWORD]]", "database hive step: copy the candidates and their "
                  "BLOBs (copy), copy and delete them here (move), or delete what an earlier copy of these "
                  "candidates copied (delete) (administrator)", 1, 4, RunHiveToDB, CheckHiveModeArguments},
    ClientCommand{"hive-clear", "", "drop the database hive's candidate tables (administrator)", 0, 0, RunHiveClear},
    ClientCommand{"hive-unlock", "", "remove the database hive's lock once no hive is in process (administrator)", 0,
                  0, RunHiveUnlock},
    ClientCommand{"dirhive", "DOC [COND...] [--to DIR] [--mode 1|2] [--keep]",
                  "move the rows of an older archive's data file that meet the conditions, with their BLOBs of the "
                  "older BLOB store (--mode 2: and the other documents' rows sharing them) into the directory DIR "
                  "(default: the server's hive directory); --keep copies and leaves the archive as it was "
                  "(administrator; the archive is locked meanwhile)",
                  1, 260, RunDirectoryHive, CheckDirectoryHiveArguments},
    ClientCommand{"dirhive-status", "", "print the directory hive's BLOB count, hived count and size (administrator)",
                  0, 0, RunDirectoryHiveStatus},
    ClientCommand{"dirhive-end", "", "end a directory hive and unlock the archive (administrator)", 0, 0,
                  RunDirectoryHiveEnd},
    ClientCommand{"export", "DOC NAME [--header]",
                  "write every row of a document to the CSV file NAME in the server's import/export directory "
                  "(--header: a first line of field names; export right)",
                  2, 3, RunExportCSV, CheckCSVArguments},
    ClientCommand{"import", "DOC NAME [--header]",
                  "add the rows of the CSV file NAME in the import/export directory to a document, all or none "
                  "(--header: skip the file's first line; add right)",
                  2, 3, RunImportCSV, CheckCSVArguments},
    ClientCommand{"upload", "FILE [NAME]",
                  "store FILE in the import/export directory as NAME (default: its own name; administrator)", 1, 2,
                  RunUpload},
    ClientCommand{"download", "NAME FILE", "write the file NAME of the import/export directory to FILE (administrator)",
                  2, 2, RunDownload},
    ClientCommand{"files", "", "list the import/export directory: name, size and date (administrator)", 0, 0,
                  RunListFiles},
    ClientCommand{"deletefile", "NAME", "delete the file NAME of the import/export directory (administrator)", 1, 1,
                  RunDeleteFile},
    ClientCommand{"eventlog", "", "print the server's event log, oldest entry first (administrator)", 0, 0,
                  RunEventLog},
    ClientCommand{"ftsearch", "DOC WORD... [--where COND]... [--csv] [--range F:L] [--keep]",
                  "find the rows whose full text holds every WORD (up to 100), and with --where only those that also "
                  "meet each condition (as search takes them); prints them as search does",
                  2, 512, RunFTSearch, CheckFTSearchArguments},
    ClientCommand{"fttext", "DOC ROWID", "print the text of a row's full-text file", 2, 2, RunFTText,
                  CheckFTRowArguments},
    ClientCommand{"ftattach", "DOC ROWID FILE",
                  "make FILE, a file in the server's import/export directory, the row's full-text file; it is indexed "
                  "again (administrator)",
                  3, 3, RunFTAttach, CheckFTRowArguments},
    ClientCommand{"ftaddword", "DOC ROWID WORD", "add a word to a row's full-text entry (administrator)", 3, 3,
                  RunFTAddWord, CheckFTRowArguments},
    ClientCommand{"ftdelword", "DOC ROWID WORD", "remove a word from a row's full-text entry (administrator)", 3, 3,
                  RunFTDeleteWord, CheckFTRowArguments},
    ClientCommand{"ftfix", "DOC", "queue the rows the full-text index lacks for indexing (administrator)", 1, 1,
                  RunFTFix},
    ClientCommand{"ftmissing", "DOC", "queue the rows with an image BLOB but no full-text file (administrator)", 1, 1,
                  RunFTMissing},
    ClientCommand{"ftwordcounts", "DOC",
                  "write the index's words and their row counts to DOC.wc in the home directory (administrator)", 1,
                  1, RunFTWordCounts},
    ClientCommand{"ftdefrag", "", "ask the indexer to rebuild every document's chain file compactly", 0, 0,
                  RunFTDefrag},
};

}  // namespace

// Returns a read-only view over the whole table in the order it is written. The span refers to the
// namespace-scope constant array, which lives for the whole program, so callers may keep the span
// or pointers into it without copying rows.
std::span<const ClientCommand> ClientCommands() { return kCommands; }

// Looks a command up by its exact name and returns a pointer into the constant table, which the
// caller must not free. The comparison is exact and case-sensitive, so "Search" or "search " find
// nothing. Every name in the table is non-empty, so an empty string also yields nullptr.
const ClientCommand* FindClientCommand(const std::string& name)
{
    // Plain linear scan in table order. Its cost grows with the table, and if two rows ever shared
    // a name, only the earlier one could be reached.
    for (const ClientCommand& command : kCommands) {
        // The pointer returned is the address of the row inside the static array, so it stays
        // valid after this function returns.
        if (name == command.name) return &command;
    }
    // No row matched. The caller decides how to report an unknown command; nothing is printed
    // here.
    return nullptr;
}

// Parses text as one whole integer and accepts it only if it lies within least to most, both ends
// included. Decimal is the default; a leading 0x or 0X switches to hexadecimal, so "0x1F" gives 31
// and "31" gives 31. The whole string must be consumed: "12a", " 12" and "+12" are refused, and a
// leading minus is read as a sign. On any failure, value keeps whatever the caller put there, so a
// preset default survives a rejected argument.
bool ParseWholeNumber(const std::string& text, int64_t least, int64_t most, int64_t& value)
{
    // Both spellings of the prefix are accepted. "0x" on its own leaves nothing after the prefix
    // and is refused below by the begin == end test.
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    // Parsing starts after the two prefix characters for hex, so std::from_chars never sees the
    // "0x". It would stop at the x and leave the rest unconsumed.
    const char* begin = text.data() + (hex ? 2 : 0);
    // End of the text, so the stop pointer can be compared against it to require that every
    // character was used.
    const char* end = text.data() + text.size();
    // Written only by from_chars and copied out only after every check passes.
    int64_t parsed = 0;
    // std::from_chars skips no whitespace, ignores the locale and reports where it stopped. An
    // error code of result_out_of_range marks a number too large for int64_t, such as twenty
    // nines, and invalid_argument marks text with no digits at the start.
    auto [stop, error] = std::from_chars(begin, end, parsed, hex ? 16 : 10);
    // Refuses, in order: empty input (also an empty string or a bare prefix), no digits or
    // overflow, trailing characters, and values outside the caller's bounds. For example, with
    // least 1 and most 2, "3" parses cleanly but fails the range test.
    if (begin == end || error != std::errc() || stop != end || parsed < least || parsed > most) return false;
    // Only a fully checked value reaches the caller's variable.
    value = parsed;
    return true;
}

// Prints a usage complaint to stderr with the program prefix and a pointer to --help, then returns
// ClientExitUsage. A checker or handler can therefore end with return ReportUsageError(...) and
// the usage exit code passes straight through.
int ReportUsageError(const std::string& text)
{
    // Goes to stderr, so output a command writes to stdout (for example its CSV rows) is not mixed
    // with the complaint.
    std::fprintf(stderr, "corvane-client: %s (see corvane-client --help)\n", text.c_str());
    // Distinct from ClientExitFailed, which PrintRefusal returns when the server, not the command
    // line, is at fault.
    return ClientExitUsage;
}

// Reads the named file whole into bytes, in binary mode so no line-ending translation alters the
// data. On success it returns true; an empty file gives true with an empty string. On failure it
// prints the path and the system's error text to stderr and returns false. bytes is cleared first,
// so it never keeps an earlier caller's content, but after a read error it may hold the part read
// before the error.
bool ReadLocalFile(const std::string& path, std::string& bytes)
{
    // Cleared before opening, so a failed open leaves bytes empty rather than stale.
    bytes.clear();
    // Opened with "rb" so the file's bytes arrive unchanged on every platform.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // errno is captured at once, because later library calls could overwrite it before the message
    // is printed.
    int error = file == nullptr ? errno : 0;
    // Nothing to read or close when the open failed; the error captured above is reported below.
    if (file != nullptr) {
        // Reads in 64 KiB chunks on the stack and appends each chunk, so the file's size need not
        // be known beforehand.
        char buffer[65536];
        // The count of bytes from the last fread. A short or zero count ends the loop, whether at
        // end of file or on an error.
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
        // ferror tells a read error apart from a normal end of file after the loop. EIO stands in
        // when fread set no errno, so error is never left at zero, which would be taken for
        // success.
        if (std::ferror(file)) error = errno != 0 ? errno : EIO;
        // Closed on both paths before any message is printed, so no handle stays open.
        std::fclose(file);
    }
    // Zero means the open worked and no read error was seen.
    if (error == 0) return true;
    // Names the path and the strerror text of the captured code, so the user can tell a missing
    // file from a permission or read problem.
    std::fprintf(stderr, "corvane-client: cannot read %s: %s\n", path.c_str(), std::strerror(error));
    // The caller only needs true or false, since the reason has already been printed here.
    return false;
}

// Reports that the server refused a request. It prints what was asked, the reply's MessageID, and
// either the caller's own reason or, when because is null, the text ReplyCodeMeaning gives for
// that code. It then returns ClientExitFailed so a handler can return its result directly.
int PrintRefusal(const char* what, const ZorbMsgHeader& reply, const char* because)
{
    // Written to stdout, unlike usage errors, so it appears in line with the command's other
    // output. MessageID is printed as a number, so the raw code stays visible even when the
    // explanation is generic.
    std::printf("%s: reply %u (%s)\n", what, reply.MessageID,
                because != nullptr ? because : ReplyCodeMeaning(reply.MessageID));
    // The failure exit code, kept apart from ClientExitUsage so scripts can tell a refused request
    // from a malformed command line.
    return ClientExitFailed;
}
