// Commands for failed entries and audit messages: list the entries and the failed-entry
// messages, show an entry's tag files, lock and unlock an entry, resubmit (or only
// replace) a tag file with a corrected one, delete an entry's document, and log an
// audit message.
#include "commands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "docstore/field_values.h"
#include "failedentry_requests.h"
#include "reports.h"

namespace {

// The document whose definition gives the layout of the rows the failed-entry listings return, and
// which fetags searches by FEUID.
constexpr const char* kFailedEntries = "_FAILED_ENTRIES";

// Accepts only text that from_chars reads to its last character, so "12x" and "" both fail. A
// leading '-' is read but a leading '+' or blank is not. Values outside int32 fail as out of
// range.
bool ParseNumber(const std::string& text, int32_t& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Rejects 0 and negatives. Because the text is read as int32 first, the largest uid it takes is
// 2147483647. On failure uid keeps whatever the caller put there.
bool ParseUID(const std::string& text, uint32_t& uid)
{
    int32_t value = 0;
    if (!ParseNumber(text, value) || value <= 0) return false;
    uid = static_cast<uint32_t>(value);
    return true;
}

// An entry's document as the arguments UID D S name it (checked by CheckUIDArguments).
struct EntryDocument {
    uint32_t uid = 0;
    int32_t document = 0;
    int32_t subDocument = 0;
};
// Ignores every parse result and relies on CheckUIDArguments having checked UID, D and S. It reads
// arguments[0] to [2], so the caller must pass at least three.
EntryDocument ParseEntryDocument(const std::vector<std::string>& arguments)
{
    EntryDocument entry;
    ParseUID(arguments[0], entry.uid);
    ParseNumber(arguments[1], entry.document);
    ParseNumber(arguments[2], entry.subDocument);
    return entry;
}

// Who may make the failed-entry requests the server refuses with reply 6000.
constexpr const char* kReadRight = "reading failed entries takes the read right on _FAILED_ENTRIES (see rights)";
constexpr const char* kDeleteRight =
    "locking, changing and deleting failed entries take the delete right on _FAILED_ENTRIES (see rights)";

// Prints a failed request's reply and the server's text; the exit code.
int Refused(const char* what, const FailedEntryReply& reply, const char* denied)
{
    // A failure text says why; the reply's value is only its length.
    if (reply.first.MessageID == ZorbReplySuccess && reply.second.MessageID == ZorbReplyFailure && !reply.text.empty()) {
        std::printf("%s: failed: %s\n", what, reply.text.c_str());
        return ClientExitFailed;
    }
    // Refused is reached only for replies that did not succeed, so an OK code from PrintReply is
    // turned into ClientExitFailed. The function therefore never returns ClientExitOk.
    const int code = PrintReply(what, 0, reply, nullptr, denied);
    if (!reply.text.empty()) std::printf("%s: %s\n", what, reply.text.c_str());
    return code == ClientExitOk ? ClientExitFailed : code;
}

// An entry's document as feresubmit, fedelete and the listings name it: "UID D S", the
// row's FEUID, PRE_DEF and POST_DEF.
struct EntryNumbers {
    uint32_t uid = 0;
    int32_t document = 0;
    int32_t subDocument = 0;
};
// Looks up each field by name in the definition and reads it from the row as an integer. FEUID is
// cast to unsigned to match the uid the commands print and take.
EntryNumbers NumbersOfRow(const DocumentDefinition& definition, const uint8_t* row)
{
    auto field = [&](const char* name) { return GetFieldAsInt(&definition, GetFieldIndex(&definition, name), row); };
    return {static_cast<uint32_t>(field("FEUID")), field("PRE_DEF"), field("POST_DEF")};
}

// Prints _FAILED_ENTRIES rows as the search commands print rows; an entry's rows lead
// with the numbers feresubmit and fedelete take.
int PrintFailedEntryRows(ZorbConnection& server, const char* what, const FailedEntryReply& reply, bool entries)
{
    // A refused listing is reported before the definition is fetched. The definition is needed
    // only to split and print the returned row bytes.
    if (!reply.Succeeded()) return Refused(what, reply, kReadRight);
    ClientDocument document;
    if (!FetchDocument(server, kFailedEntries, document)) return ClientExitFailed;
    const DocumentDefinition& definition = document.definition;
    const size_t rowSize = static_cast<size_t>(definition.rowSize);
    // The row count is the byte count divided by the row size, so 360 bytes of 120-byte rows print
    // "3 rows". A zero row size prints 0 instead of dividing by zero.
    std::printf("%zu rows\n", rowSize == 0 ? 0 : reply.rows.size() / rowSize);
    // The label column is handed to PrintRows only when entries is set. Message rows carry no
    // entry numbers to show.
    const RowLabel label{"UID D S", [&](const uint8_t* row) {
                             const EntryNumbers numbers = NumbersOfRow(definition, row);
                             return std::to_string(numbers.uid) + " " + std::to_string(numbers.document) + " " +
                                    std::to_string(numbers.subDocument);
                         }};
    // With no rows, only the "0 rows" line is printed.
    if (!reply.rows.empty()) PrintRows(definition, reply.rows, 0, false, true, entries ? &label : nullptr);
    return ClientExitOk;
}

// Prints "<what>: done" for a request answered {2, 0}; the exit code.
int Done(const char* what, int sent, const FailedEntryReply& reply, const char* denied)
{
    // A nonzero sent means the exchange itself failed. It is reported as such, and the reply is
    // not read.
    if (sent != 0) return ReportFailure(what);
    if (!reply.Succeeded()) return Refused(what, reply, denied);
    std::printf("%s: done\n", what);
    return ClientExitOk;
}

// The label of one of an entry's tag files: the document whose row names it, or what
// the file holds when no row does. The files are named as the rows' numbers name them:
// document (0, D) by the one number D, document (D, S) by the two.
std::string TagFileLabel(const ClientFETag& tag, const std::vector<EntryNumbers>& documents, std::string& resubmit)
{
    // The first row that names the file wins. A file (D, 0) is named by a row (0, D), and a file
    // (D, S) with S nonzero by a row (D, S). For example, file (5, 0) matches row (0, 5), and
    // resubmit becomes "0 5".
    for (const EntryNumbers& numbers : documents) {
        const bool named = tag.subDocument == 0 ? numbers.document == 0 && numbers.subDocument == tag.document
                                                : numbers.document == tag.document && numbers.subDocument == tag.subDocument;
        if (!named) continue;
        resubmit = std::to_string(numbers.document) + " " + std::to_string(numbers.subDocument);
        return "document " + std::to_string(numbers.document) + "." + std::to_string(numbers.subDocument);
    }
    // No row names this file. Its numbers alone decide the wording: document 0 is the whole list,
    // and subDocument 0 is one list document before the forms tool.
    if (tag.document == 0) return "the deposit's whole tag list, kept while any of its documents is left";
    if (tag.subDocument == 0)
        return "the tags of the list's document " + std::to_string(tag.document) +
               " before the forms tool; its documents that failed are " + std::to_string(tag.document) + ".S";
    return "tags that no failed document of the entry names";
}

}  // namespace

// The first argument must be a uid above 0. Arguments starting with "--" are skipped. Only
// positions 1 and 2 must be numbers, so "7 0 3 fix.xml --replace" passes with the file name
// unchecked. An empty string means the arguments are acceptable.
std::string CheckUIDArguments(const std::vector<std::string>& arguments)
{
    uint32_t uid = 0;
    if (arguments.empty() || !ParseUID(arguments[0], uid)) return "the failed entry number must be a number above 0";
    for (size_t i = 1; i < arguments.size(); ++i) {
        int32_t number = 0;
        if (arguments[i].starts_with("--")) continue;
        if (i < 3 && !ParseNumber(arguments[i], number)) return "'" + arguments[i] + "' is not a number";
    }
    return "";
}

int RunFailedEntries(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    // Without arguments the listing starts at FEUID 1, and a most of 0 asks for all rows.
    int32_t first = 1;
    int32_t most = 0;
    if ((arguments.size() > 0 && !ParseNumber(arguments[0], first)) ||
        (arguments.size() > 1 && !ParseNumber(arguments[1], most)))
        return ReportUsageError("FIRST and MAX must be numbers");
    FailedEntryReply reply;
    if (ClientFEGetEntries(server, static_cast<uint32_t>(first), most, reply) != 0) return ReportFailure("failedentries");
    return PrintFailedEntryRows(server, "failedentries", reply, true);
}

int RunFEMessages(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    int32_t most = 0;
    if (!arguments.empty() && !ParseNumber(arguments[0], most)) return ReportUsageError("MAX must be a number");
    FailedEntryReply reply;
    if (ClientFEGetMessages(server, most, reply) != 0) return ReportFailure("femessages");
    return PrintFailedEntryRows(server, "femessages", reply, false);
}

int RunFETags(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    uint32_t uid = 0;
    // The parse result is ignored because CheckUIDArguments has already checked arguments[0].
    ParseUID(arguments[0], uid);
    FailedEntryReply reply;
    if (ClientFEGetTags(server, uid, reply) != 0) return ReportFailure("fetags");
    if (!reply.Succeeded()) return Refused("fetags", reply, kReadRight);
    // The entry's failed documents are its rows: each tag file is labelled by the row
    // that names it.
    FoundRows found;
    // FindRows' own exit code is passed through unchanged when the search of _FAILED_ENTRIES
    // fails.
    if (const int code = FindRows(server, kFailedEntries, {"FEUID=" + std::to_string(uid)}, nullptr, found);
        code != ClientExitOk)
        return code;
    const size_t rowSize = static_cast<size_t>(found.document.definition.rowSize);
    std::vector<EntryNumbers> documents;
    // Only whole rows are taken. A zero row size stops the loop at once, and a trailing partial
    // row is dropped.
    for (size_t at = 0; rowSize > 0 && at + rowSize <= found.rows.size(); at += rowSize)
        documents.push_back(NumbersOfRow(found.document.definition, found.rows.data() + at));
    for (const ClientFETag& tag : reply.tags) {
        std::string resubmit;
        const std::string label = TagFileLabel(tag, documents, resubmit);
        std::printf("--- %s (%zu bytes)%s\n", label.c_str(), tag.text.size(),
                    resubmit.empty() ? "" : (": feresubmit " + std::to_string(uid) + " " + resubmit + " FILE").c_str());
        // A newline is added only when the text lacks one, so the next "---" header starts on its
        // own line.
        std::printf("%s%s", tag.text.c_str(), tag.text.empty() || tag.text.back() == '\n' ? "" : "\n");
    }
    // This is the reverse check, built with the same rule as TagFileLabel: row (0, S) expects file
    // (S, 0), and row (D, S) expects file (D, S). A row with no such file is reported together
    // with the fedelete command that removes it.
    for (const EntryNumbers& numbers : documents) {
        const ClientFETag named{numbers.document == 0 ? numbers.subDocument : numbers.document,
                                numbers.document == 0 ? 0 : numbers.subDocument, ""};
        const bool hasFile = std::any_of(reply.tags.begin(), reply.tags.end(), [&](const ClientFETag& tag) {
            return tag.document == named.document && tag.subDocument == named.subDocument;
        });
        if (!hasFile)
            std::printf("--- document %d.%d: its tag file is gone (fedelete %u %d %d drops it)\n", numbers.document,
                        numbers.subDocument, uid, numbers.document, numbers.subDocument);
    }
    return ClientExitOk;
}

int RunFELock(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    uint32_t uid = 0;
    ParseUID(arguments[0], uid);
    FailedEntryReply reply;
    return Done("felock", ClientFELockEntry(server, uid, reply), reply, kDeleteRight);
}

int RunFEUnlock(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    uint32_t uid = 0;
    ParseUID(arguments[0], uid);
    // Only "--force" may follow the uid; any other second argument is a usage error. Arguments
    // after the second are not looked at.
    const bool force = arguments.size() > 1 && arguments[1] == "--force";
    if (arguments.size() > 1 && !force) return ReportUsageError("unknown option '" + arguments[1] + "'");
    FailedEntryReply reply;
    return Done("feunlock", ClientFEUnlockEntry(server, uid, force, reply), reply, kDeleteRight);
}

int RunFEResubmit(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    // The arguments are UID D S FILE and an optional fifth. --replace only swaps the tag file,
    // --transform resubmits through the forms tool, and no option resubmits as-is.
    const EntryDocument entry = ParseEntryDocument(arguments);
    int32_t mode = kFEResubmit;
    if (arguments.size() > 4) {
        if (arguments[4] == "--replace")
            mode = kFEReplaceTagFile;
        else if (arguments[4] == "--transform")
            mode = kFEResubmitTransformed;
        else
            return ReportUsageError("unknown option '" + arguments[4] + "'");
    }
    std::string tags;
    // An unreadable file ends with ClientExitUsage, with no message printed here.
    if (!ReadLocalFile(arguments[3], tags)) return ClientExitUsage;
    // An empty tag file is refused before any request is sent.
    if (tags.empty()) return ReportUsageError("the tag file " + arguments[3] + " is empty");
    FailedEntryReply reply;
    return Done("feresubmit",
                ClientFEProcessEntry(server, entry.uid, mode, entry.document, entry.subDocument, tags, reply), reply,
                kDeleteRight);
}

int RunFEDelete(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    const EntryDocument entry = ParseEntryDocument(arguments);
    FailedEntryReply reply;
    return Done("fedelete", ClientFEDeleteEntry(server, entry.uid, entry.document, entry.subDocument, reply), reply,
                kDeleteRight);
}

int RunAuditMessage(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::string extended;
    int32_t blob = 0;
    bool logAll = false;
    // Arguments 0 and 1 are the document and the notes; options start at index 2. A trailing
    // --extended or --blob with no value falls through to the unknown-option error, so "--blob"
    // given last prints "unknown option '--blob'".
    for (size_t i = 2; i < arguments.size(); ++i) {
        if (arguments[i] == "--all") {
            logAll = true;
        } else if (arguments[i] == "--extended" && i + 1 < arguments.size()) {
            extended = arguments[++i];
        } else if (arguments[i] == "--blob" && i + 1 < arguments.size()) {
            // The handle is read as int32 and later cast to uint32, so handles above 2147483647
            // must be given as negatives.
            if (!ParseNumber(arguments[++i], blob)) return ReportUsageError("the BLOB handle must be a number");
        } else {
            return ReportUsageError("unknown option '" + arguments[i] + "'");
        }
    }
    FailedEntryReply reply;
    if (ClientLogAuditMessage(server, arguments[0], static_cast<uint32_t>(blob), logAll, arguments[1], extended,
                              reply) != 0)
        return ReportFailure("auditmessage");
    // The text handed to PrintReply explains why no _AUDIT row may be added.
    return PrintReply("auditmessage", 0, reply,
                      "no _AUDIT row could be added: the archive keeps _AUDIT only with AUDIT=1 in its corvane.ini "
                      "(a home made without it gets it from one start with -u 1)");
}
