// Commands for the import/export directory and the server's files: export a document's
// rows to a CSV file there and import one back, upload, download, list and delete its
// files, and print the server's event log.
#include "commands.h"

#include <cstdio>

#include "foundation/eventlog.h"
#include "foundation/replacefile.h"
#include "importexport_requests.h"
#include "reports.h"

namespace {

// --header as the optional last argument of import and export; false for another word.
bool HeaderFlag(const std::vector<std::string>& arguments, int32_t& flag)
{
    // The flag is 1 whenever a third argument is present, whatever it says, and the return value
    // tells whether that word was --header. For example, {"doc", "rows.csv", "--header"} gives
    // flag 1 and true, {"doc", "rows.csv", "x"} gives flag 1 and false, and two arguments give
    // flag 0 and true.
    flag = arguments.size() > 2 ? 1 : 0;
    return arguments.size() <= 2 || arguments[2] == "--header";
}

// Who may make the requests of this directory that the server refuses with reply 6000.
constexpr const char* kExportAdministratorsOnly = "administrators only";

// Prints "<what>: reply ..." for a failed exchange or refusal, with who may make the
// request and why it failed when given; the exit code.
int Refused(const std::string& what, int sent, const ArchiveReply& reply, const char* denied = kExportAdministratorsOnly,
            const char* failed = nullptr)
{
    // This branch applies only when the exchange went and the server accepted the request but then
    // answered failure, and the caller gave a reason for that case. Every other case is printed by
    // PrintReply.
    if (sent == 0 && reply.first.MessageID == ZorbReplySuccess && reply.second.MessageID == ZorbReplyFailure &&
        failed != nullptr) {
        std::printf("%s: reply %u (failed: %s)\n", what.c_str(), reply.second.MessageID, failed);
        return ClientExitFailed;
    }
    const int code = PrintReply(what, sent, reply, nullptr, denied);
    // Refused is reached only on failure paths, so an Ok from PrintReply is turned into Failed and
    // a refusal never exits as success.
    return code == ClientExitOk ? ClientExitFailed : code;
}

}  // namespace

std::string CheckCSVArguments(const std::vector<std::string>& arguments)
{
    int32_t flag = 0;
    // arguments[2] is read only when HeaderFlag returned false, which needs more than two
    // arguments, so the index is in range. The empty string means the arguments are acceptable.
    return HeaderFlag(arguments, flag) ? "" : "the last argument may only be --header, not '" + arguments[2] + "'";
}

namespace {
// Runs an import or an export and says what it did.
int RunCSVRequest(ZorbConnection& server, const std::vector<std::string>& arguments, uint32_t id, const char* what,
                  const char* failed, const char* done, const char* denied)
{
    int32_t flag = 0;
    // The return value is ignored here; only the flag is sent.
    HeaderFlag(arguments, flag);
    ArchiveReply reply;
    std::string why;
    const int sent = ClientCSVRequest(server, id, arguments[0], arguments[1], flag, reply, why);
    // The exchange went and the server sent failure text (for an import, what is wrong and on
    // which line). That text is printed in place of the generic refusal.
    if (sent == 0 && !why.empty()) {
        std::printf("%s: %s: %s\n", what, failed, why.c_str());
        return ClientExitFailed;
    }
    // There are three ways to fail: the exchange failed, the server refused, or it answered
    // success with a nonzero result. In the last case the operation's own failed text follows the
    // printed reply.
    if (sent != 0 || !reply.Succeeded() || reply.Value() != 0) {
        const int code = Refused(what, sent, reply, denied, "no such document");
        if (reply.Succeeded()) std::printf("%s: %s\n", what, failed);
        return code;
    }
    std::printf("%s: ", what);
    // Both done formats take the document first and the CSV file's name second, in the order of
    // the arguments.
    std::printf(done, arguments[0].c_str(), arguments[1].c_str());
    std::printf("\n");
    return ClientExitOk;
}
}  // namespace

int RunExportCSV(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    return RunCSVRequest(server, arguments, kExportDocumentToCSV, "export",
                         "nothing was written (the server's log says why)",
                         "%s written to %s in the import/export directory",
                         "exporting takes the export right on the document (see rights)");
}

int RunImportCSV(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    return RunCSVRequest(server, arguments, kImportDocumentFromCSV, "import",
                         "no row went in", "every row went into %s from %s",
                         "importing takes the add right on the document (see rights)");
}

int RunUpload(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::string contents;
    if (!ReadLocalFile(arguments[0], contents)) return ClientExitUsage;
    std::vector<uint8_t> bytes(contents.begin(), contents.end());
    // Without a second argument the stored name is the last part of the local path, so
    // "data/rows.csv" is stored as "rows.csv". A given second argument is used as it stands.
    std::string name = arguments.size() > 1 ? arguments[1] : arguments[0];
    if (arguments.size() == 1 && name.rfind('/') != std::string::npos) name = name.substr(name.rfind('/') + 1);
    ArchiveReply reply;
    // The bytes are moved because ClientUploadFile takes them by value and scrambles them in place
    // with ClientDataKey.
    const int sent = ClientUploadFile(server, name, std::move(bytes), ClientDataKey, reply);
    if (sent != 0) return ReportFailure("upload");
    if (!reply.Succeeded()) {
        // A final header of 0 means none was read after the go-ahead, since ClientUploadFile
        // clears it before that read. This is shown as the server rejecting the name or the
        // contents rather than as a numbered refusal.
        if (reply.second.MessageID == 0)
            std::printf("upload: the server refused the name '%s' or the file\n", name.c_str());
        return reply.second.MessageID == 0 ? ClientExitFailed : Refused("upload", sent, reply);
    }
    std::printf("upload: %s stored\n", name.c_str());
    return ClientExitOk;
}

int RunDownload(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::vector<uint8_t> bytes;
    ArchiveReply reply;
    const int sent = ClientDownloadFile(server, arguments[0], bytes, reply);
    // A nonzero sent means the exchange itself failed, so there is no reply to show.
    if (sent != 0) return ReportFailure("download");
    if (!reply.Succeeded())
        return Refused("download", sent, reply, kExportAdministratorsOnly,
                       "no file of that name in the import/export directory, or it cannot be read (see files)");
    // The bytes are already unscrambled by RecvScrambledBytes. A local write failure is reported
    // as a usage error, not as a server failure.
    if (!ReplaceFileContents(arguments[1], std::string(bytes.begin(), bytes.end())))
        return ReportUsageError("cannot write " + arguments[1]);
    std::printf("download: %zu bytes written to %s\n", bytes.size(), arguments[1].c_str());
    return ClientExitOk;
}

int RunListFiles(ZorbConnection& server, const std::vector<std::string>&)
{
    std::vector<std::string> lines;
    ArchiveReply reply;
    const int sent = ClientListFiles(server, lines, reply);
    if (sent != 0) return ReportFailure("files");
    if (!reply.Succeeded()) return Refused("files", sent, reply);
    // The count comes first, then one "name,size,dd/mm/yyyy" line per file, with the line ends
    // stripped by ClientListFiles.
    std::printf("%zu files\n", lines.size());
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    return ClientExitOk;
}

int RunDeleteFile(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    ArchiveReply reply;
    const int sent = ClientNameRequest(server, kImportExportDelete, arguments[0], reply);
    if (sent != 0) return ReportFailure("deletefile");
    if (!reply.Succeeded())
        return Refused("deletefile", sent, reply, kExportAdministratorsOnly,
                       "no file of that name in the import/export directory, or it cannot be deleted (see files)");
    std::printf("deletefile: %s deleted\n", arguments[0].c_str());
    return ClientExitOk;
}

int RunEventLog(ZorbConnection& server, const std::vector<std::string>&)
{
    std::vector<uint8_t> bytes;
    ArchiveReply reply;
    const int sent = ClientGetServerLog(server, bytes, reply);
    if (sent != 0) return ReportFailure("eventlog");
    if (!reply.Succeeded()) return Refused("eventlog", sent, reply);
    // The raw circular log file is turned into text here. An empty optional means the bytes were
    // not recognised as an event log.
    const std::optional<std::string> text = EventLogFileText(bytes);
    if (!text) {
        std::printf("eventlog: the server sent %zu bytes that are not an event log\n", bytes.size());
        return ClientExitFailed;
    }
    // fputs prints the text as it is, so a % in the log is never read as a format.
    std::fputs(text->c_str(), stdout);
    return ClientExitOk;
}
