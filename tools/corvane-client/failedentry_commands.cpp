// Commands for failed entries and audit messages: list the entries and the failed-entry
// messages, show an entry's tag files, lock and unlock an entry, resubmit (or only
// replace) a tag file with a corrected one, delete an entry's document, and log an
// audit message.
#include "commands.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "failedentry_requests.h"

namespace {

constexpr const char* kFailedEntries = "_FAILED_ENTRIES";

bool ParseNumber(const std::string& text, int32_t& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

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
EntryDocument ParseEntryDocument(const std::vector<std::string>& arguments)
{
    EntryDocument entry;
    ParseUID(arguments[0], entry.uid);
    ParseNumber(arguments[1], entry.document);
    ParseNumber(arguments[2], entry.subDocument);
    return entry;
}

// Prints a failed request's reply and the server's text; the exit code.
int Refused(const char* what, const FailedEntryReply& reply)
{
    const int code = PrintReply(what, 0, reply);
    if (!reply.text.empty()) std::printf("%s: %s\n", what, reply.text.c_str());
    return code == ClientExitOk ? ClientExitFailed : code;
}

// Prints _FAILED_ENTRIES rows as the search commands print rows.
int PrintFailedEntryRows(ZorbConnection& server, const char* what, const FailedEntryReply& reply)
{
    if (!reply.Succeeded()) return Refused(what, reply);
    ClientDocument document;
    if (!FetchDocument(server, kFailedEntries, document)) return ClientExitFailed;
    const size_t rowSize = static_cast<size_t>(document.definition.rowSize);
    std::printf("%zu rows\n", rowSize == 0 ? 0 : reply.rows.size() / rowSize);
    if (!reply.rows.empty()) PrintRows(document.definition, reply.rows, 0, false, true);
    return ClientExitOk;
}

// Prints "<what>: done" for a request answered {2, 0}; the exit code.
int Done(const char* what, int sent, const FailedEntryReply& reply)
{
    if (sent != 0) return ClientExitFailed;
    if (!reply.Succeeded()) return Refused(what, reply);
    std::printf("%s: done\n", what);
    return ClientExitOk;
}

}  // namespace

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
    int32_t first = 1;
    int32_t most = 0;
    if ((arguments.size() > 0 && !ParseNumber(arguments[0], first)) ||
        (arguments.size() > 1 && !ParseNumber(arguments[1], most)))
        return ReportUsageError("FIRST and MAX must be numbers");
    FailedEntryReply reply;
    if (ClientFEGetEntries(server, static_cast<uint32_t>(first), most, reply) != 0) return ClientExitFailed;
    return PrintFailedEntryRows(server, "failedentries", reply);
}

int RunFEMessages(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    int32_t most = 0;
    if (!arguments.empty() && !ParseNumber(arguments[0], most)) return ReportUsageError("MAX must be a number");
    FailedEntryReply reply;
    if (ClientFEGetMessages(server, most, reply) != 0) return ClientExitFailed;
    return PrintFailedEntryRows(server, "femessages", reply);
}

int RunFETags(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    uint32_t uid = 0;
    ParseUID(arguments[0], uid);
    FailedEntryReply reply;
    if (ClientFEGetTags(server, uid, reply) != 0) return ClientExitFailed;
    if (!reply.Succeeded()) return Refused("fetags", reply);
    for (const ClientFETag& tag : reply.tags) {
        // A file of one number is the entry's row (0, D): printed as feresubmit and
        // fedelete take it, which find the row by both numbers.
        const bool single = tag.subDocument == 0 && tag.document > 0;
        std::printf("--- document %d.%d (%zu bytes)\n", single ? 0 : tag.document, single ? tag.document : tag.subDocument,
                    tag.text.size());
        std::printf("%s%s", tag.text.c_str(), tag.text.empty() || tag.text.back() == '\n' ? "" : "\n");
    }
    return ClientExitOk;
}

int RunFELock(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    uint32_t uid = 0;
    ParseUID(arguments[0], uid);
    FailedEntryReply reply;
    return Done("felock", ClientFELockEntry(server, uid, reply), reply);
}

int RunFEUnlock(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    uint32_t uid = 0;
    ParseUID(arguments[0], uid);
    const bool force = arguments.size() > 1 && arguments[1] == "--force";
    if (arguments.size() > 1 && !force) return ReportUsageError("unknown option '" + arguments[1] + "'");
    FailedEntryReply reply;
    return Done("feunlock", ClientFEUnlockEntry(server, uid, force, reply), reply);
}

int RunFEResubmit(ZorbConnection& server, const std::vector<std::string>& arguments)
{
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
    std::ifstream file(arguments[3], std::ios::binary);
    if (!file) return ReportUsageError("cannot read the tag file " + arguments[3]);
    const std::string tags{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (tags.empty()) return ReportUsageError("the tag file " + arguments[3] + " is empty");
    FailedEntryReply reply;
    return Done("feresubmit",
                ClientFEProcessEntry(server, entry.uid, mode, entry.document, entry.subDocument, tags, reply), reply);
}

int RunFEDelete(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    const EntryDocument entry = ParseEntryDocument(arguments);
    FailedEntryReply reply;
    return Done("fedelete", ClientFEDeleteEntry(server, entry.uid, entry.document, entry.subDocument, reply), reply);
}

int RunAuditMessage(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::string extended;
    int32_t blob = 0;
    bool logAll = false;
    for (size_t i = 2; i < arguments.size(); ++i) {
        if (arguments[i] == "--all") {
            logAll = true;
        } else if (arguments[i] == "--extended" && i + 1 < arguments.size()) {
            extended = arguments[++i];
        } else if (arguments[i] == "--blob" && i + 1 < arguments.size()) {
            if (!ParseNumber(arguments[++i], blob)) return ReportUsageError("the BLOB handle must be a number");
        } else {
            return ReportUsageError("unknown option '" + arguments[i] + "'");
        }
    }
    FailedEntryReply reply;
    if (ClientLogAuditMessage(server, arguments[0], static_cast<uint32_t>(blob), logAll, arguments[1], extended,
                              reply) != 0)
        return ClientExitFailed;
    return PrintReply("auditmessage", 0, reply);
}
