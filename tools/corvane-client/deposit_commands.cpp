// Commands for the add-document and tag-data requests: deposit a tag file (with BLOB
// files and a full-text file), transform a tag file through the forms tool, validate one.
// A deposit that fails is followed by the server's validation of the same tags, so the
// user sees which tag is wrong and why; a failed deposit of several documents says which
// of them went in and which was refused, and why. With --rows the identifiers of the rows
// it added are printed.
#include "commands.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <random>
#include <string_view>

#include "docstore/tag_list.h"
#include "docstore/definition_check.h"
#include "docstore/field_values.h"
#include "deposit_requests.h"
#include "foundation/byteorder.h"
#include "meanings.h"
#include "reports.h"
#include "users/accesslevelrecord.h"

namespace {

constexpr const char* kKindNames[] = {"Unknown", "AddDocument", "Fax",         "Email",         "Print",
                                      "Lookup",  "Validate",    "MultiPrint",  "FEAddDocument", "FELookup"};
constexpr uint32_t kContainerBit = 0x80000000u;
// The request that reads a document's highest row identifier.
constexpr uint32_t kGetDocumentHighestRowId = 3102;

// The version word of 3062: 1 without a source, 2 with one (failures are then kept as
// failed entries); bit 8 deposits without the forms tool.
constexpr int32_t kUniversalPlain = 1;
constexpr int32_t kUniversalWithSource = 2;
constexpr int32_t kUniversalNoTransform = 8;

// Which add request a deposit is sent with.
enum class AddRequest { Tags /* 3006 */, OneBLOB /* 3061 */, Universal /* 3062 */ };

struct DepositArguments {
    std::string tagFile;
    std::vector<std::string> blobFiles;
    std::string fullTextFile;
    std::string handleText;  // 3006's BLOB handle
    uint32_t blobType = 0;
    bool container = false;
    bool noTransform = false;
    bool rows = false;  // print the identifiers of the rows it added
    std::string source;
};

bool ParseUnsigned(const std::string& text, uint32_t& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// "" when the arguments will do, else what is wrong.
std::string ParseDepositArguments(const std::vector<std::string>& arguments, DepositArguments& parsed)
{
    size_t i = 0;
    for (; i < arguments.size() && arguments[i].starts_with("--"); ++i) {
        const std::string& option = arguments[i];
        if (option == "--container") {
            parsed.container = true;
            continue;
        }
        if (option == "--no-transform") {
            parsed.noTransform = true;
            continue;
        }
        if (option == "--rows") {
            parsed.rows = true;
            continue;
        }
        if (i + 1 >= arguments.size()) return option + " needs a value";
        const std::string& value = arguments[++i];
        if (option == "--type") {
            if (!ParseUnsigned(value, parsed.blobType) || parsed.blobType >= kContainerBit)
                return "the BLOB type must be a number below 2147483648, not '" + value + "'";
        } else if (option == "--handle") {
            uint32_t handle = 0;
            if (!ParseUnsigned(value, handle)) return "the BLOB handle must be a number, not '" + value + "'";
            parsed.handleText = value;
        } else if (option == "--fts") {
            parsed.fullTextFile = value;
        } else if (option == "--source") {
            if (value.size() > 255) return "the source text is longer than 255 bytes";
            parsed.source = value;
        } else {
            return "unknown option " + option;
        }
    }
    if (i >= arguments.size()) return "a tag file is needed";
    parsed.tagFile = arguments[i++];
    parsed.blobFiles.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    if (!parsed.handleText.empty() && (!parsed.blobFiles.empty() || !parsed.fullTextFile.empty()))
        return "--handle names a stored BLOB: it goes without BLOB files";
    return "";
}


// A scrambling key for one request, never 0.
uint32_t NewKey()
{
    std::random_device random;
    return random() | 1u;
}

int32_t KindNumber(const std::string& text)
{
    uint32_t number = 0;
    if (ParseUnsigned(text, number)) return number <= 9 ? static_cast<int32_t>(number) : -1;
    for (int32_t kind = 0; kind <= 9; ++kind)
        if (strcasecmp(text.c_str(), kKindNames[kind]) == 0) return kind;
    return -1;
}

// What a failed add request's value means.
const char* DepositFailureMeaning(AddRequest request, int32_t value)
{
    if (request == AddRequest::OneBLOB) {
        switch (value) {
        case -2: return "the server had no memory for the BLOB";
        case -3: return "the BLOB did not arrive whole";
        case -4: return "the BLOB could not be written on the server";
        case -5: return "the server had no memory for the tags";
        case -6: return "the BLOB could not be stored, or the tags were not deposited";
        case -7: return "the tags did not arrive whole";
        default: break;
        }
    }
    return "the tags were not deposited";
}

// Whether a validation report says valid: "VALID:1..." (the word in any letter case).
bool IsValidReport(const std::string& report)
{
    return report.size() >= 7 && strncasecmp(report.c_str(), "VALID", 5) == 0 && report[5] == ':' && report[6] == '1';
}

// Prints the server's validation of the tags (3052), which names the tag and the reason
// a deposit failed; whether it says they are valid.
bool PrintValidation(ZorbConnection& server, const std::string& tags)
{
    ClientArchiveReply answer;
    if (ClientValidateTagData(server, tags, NewKey(), answer) != 0 || answer.first.MessageID != ZorbReplySuccess ||
        answer.reply.MessageID != ZorbReplySuccess) {
        std::printf("deposit: the server's validation of the tags could not be had\n");
        return false;
    }
    std::printf("the server's validation of these tags:\n%s%s", answer.data.c_str(),
                !answer.data.empty() && answer.data.back() == '\n' ? "" : "\n");
    return IsValidReport(answer.data);
}

// One document of a tag list as the server splits it: its name and its text (the name
// line and its tags).
struct TagDocument {
    std::string name;
    std::string text;
};

std::vector<TagDocument> SplitDocuments(const std::string& tags)
{
    std::string text = tags;
    StripCarriageReturns(text);
    std::vector<TagDocument> documents;
    std::optional<std::string_view> rest = std::string_view(text);
    TagDocument document;
    std::string message;
    int code = 0;
    while (rest && GetNextDocumentInTagList(*rest, document.text, rest, document.name, code, message))
        documents.push_back(document);
    return documents;
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The names of the documents a tag list names, each once, in order.
std::vector<std::string> DocumentNames(const std::string& tags)
{
    std::vector<std::string> names;
    for (const TagDocument& document : SplitDocuments(tags)) {
        const bool known = std::any_of(names.begin(), names.end(),
                                       [&](const std::string& seen) { return SameName(seen, document.name); });
        if (!known) names.push_back(document.name);
    }
    return names;
}

// Why the server would refuse this logon's rows of the document, among the documents it
// may read: it is not among them, the logon lacks the add right, or the document cannot
// take the BLOBs or the full-text file the deposit came with; "" when none of these.
std::string DocumentCause(const std::vector<ClientDocument>& documents, const std::string& name, bool blobs,
                          bool fullText)
{
    const auto document = std::find_if(documents.begin(), documents.end(), [&](const ClientDocument& candidate) {
        return candidate.listed && SameName(candidate.definition.name, name);
    });
    if (document == documents.end())
        return name + " is no document this logon may read: it does not exist, or the logon lacks the read and add "
                      "rights on it (see documents and rights)";
    const std::string own = document->definition.name;
    if ((document->rights & RightAdd) == 0)
        return "this logon lacks the add right on document " + own + " (see rights; an administrator gives it with "
                                                                     "levels-edit)";
    if (blobs && GetFieldIndex(&document->definition, "BLOB") < 0)
        return "document " + own + " has no field BLOB, so it takes no deposit that comes with BLOBs";
    if (fullText && !TableHasFTSField(&document->definition)) return "document " + own + " has no field FTS, so it takes no full-text file";
    return "";
}

// The documents this logon may read, as the server lists them; nullopt when the list
// cannot be had.
std::optional<std::vector<ClientDocument>> ReadableDocuments(ZorbConnection& server)
{
    std::vector<ClientDocument> documents;
    ArchiveReply reply;
    if (ClientGetDocumentList(server, documents, reply) != 0 || !reply.Succeeded()) return std::nullopt;
    return documents;
}

// Says which documents of the tags this logon may not add rows to, as the server would
// refuse them, and which cannot take the BLOBs the deposit came with; true when it named
// one.
bool PrintDocumentCauses(ZorbConnection& server, const std::string& tags, bool blobs, bool fullText)
{
    const std::optional<std::vector<ClientDocument>> documents = ReadableDocuments(server);
    if (!documents) return false;
    bool named = false;
    for (const std::string& name : DocumentNames(tags)) {
        const std::string cause = DocumentCause(*documents, name, blobs, fullText);
        if (cause.empty()) continue;
        std::printf("deposit: %s\n", cause.c_str());
        named = true;
    }
    return named;
}

// What the server's validation of one document's tags finds wrong, on one line: "" when
// they are valid, nullopt when the validation cannot be had.
std::optional<std::string> ValidationCause(ZorbConnection& server, const std::string& tags)
{
    ClientArchiveReply answer;
    if (ClientValidateTagData(server, tags, NewKey(), answer) != 0 || answer.first.MessageID != ZorbReplySuccess ||
        answer.reply.MessageID != ZorbReplySuccess)
        return std::nullopt;
    if (IsValidReport(answer.data)) return "";
    // "VALID:0:Tags invalid" and a line a tag, or "VALID:0:" and the forms tool's report,
    // or a text of its own (a document that cannot be found).
    std::string_view report = answer.data;
    if (report.size() >= 8 && strncasecmp(report.data(), "VALID:0:", 8) == 0) report.remove_prefix(8);
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < report.size();) {
        const size_t end = std::min(report.find_first_of("\r\n", at), report.size());
        if (end > at) lines.push_back(report.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() > 1 && lines.front() == "Tags invalid") lines.erase(lines.begin());
    std::string cause;
    for (std::string_view line : lines) cause += (cause.empty() ? "" : "; ") + std::string(line);
    return cause.empty() ? std::string("the server's validation finds them invalid") : cause;
}

// The highest row identifier of each document the tags name, before the deposit, so
// that the rows it added can be told afterwards: they are the rows above it. Both are
// answered by the document's index of row identifiers, whatever its size.
struct DocumentMark {
    std::string name;
    uint32_t highest = 0;
    bool read = false;
};

uint32_t RowIdAt(const FoundRows& found, size_t index)
{
    const size_t rowSize = static_cast<size_t>(found.document.definition.rowSize);
    return GetU32LE(found.rows.data() + (index + 1) * rowSize - 4);
}

std::vector<DocumentMark> MarkDocuments(ZorbConnection& server, const std::string& tags)
{
    std::vector<DocumentMark> marks;
    for (const std::string& name : DocumentNames(tags)) {
        DocumentMark mark;
        mark.name = name;
        ArchiveReply reply;
        mark.read = ClientNameRequest(server, kGetDocumentHighestRowId, name, reply) == 0 && reply.Succeeded() &&
                    reply.Value() >= 0;
        if (mark.read) mark.highest = static_cast<uint32_t>(reply.Value());
        marks.push_back(mark);
    }
    return marks;
}

// The rows above the mark, by identifier: those the deposit added, and any another client
// added to the same document meanwhile; nullopt when they cannot be read. The document's
// own spelling of its name in name.
std::optional<std::vector<uint32_t>> NewRows(ZorbConnection& server, const DocumentMark& mark, std::string& name)
{
    FoundRows found;
    if (!mark.read || FindRows(server, mark.name, {std::string(kRowIdColumnName) + ">" + std::to_string(mark.highest)},
                               nullptr, found) != ClientExitOk)
        return std::nullopt;
    name = found.document.definition.name;
    std::vector<uint32_t> ids;
    const size_t rowSize = static_cast<size_t>(found.document.definition.rowSize);
    for (size_t i = 0; rowSize > 0 && i < found.rows.size() / rowSize; ++i) ids.push_back(RowIdAt(found, i));
    return ids;
}

// Prints the rows above each mark.
void PrintNewRows(ZorbConnection& server, const std::vector<DocumentMark>& marks)
{
    for (const DocumentMark& mark : marks) {
        std::string name;
        const std::optional<std::vector<uint32_t>> rows = NewRows(server, mark, name);
        if (!rows) {
            std::printf("rows of %s: not read\n", mark.name.c_str());
            continue;
        }
        std::string ids;
        for (uint32_t id : *rows) ids += " " + std::to_string(id);
        std::printf("new rows of %s:%s\n", name.c_str(), ids.empty() ? " none" : ids.c_str());
    }
}

// The documents of a refused deposit of several, told apart. A deposit stops at its first
// refused document, and those before it stay added: the first document with a cause (a
// right the logon lacks, a BLOB it cannot take, tags the server's validation of that
// document alone refuses) is the refused one. Where no document has such a cause (the forms
// tool failed, say), the new rows above the marks read before the deposit tell how far it
// went. "document 1 (NOTES) went in; document 2 (INVOICES) was refused: <why>", and the new
// rows of the documents that went in, which confirm it; false (nothing printed) when it
// cannot be told.
bool PrintRefusedDocument(ZorbConnection& server, const std::string& heading, const std::vector<TagDocument>& parts,
                          const std::vector<DocumentMark>& marks, bool blobs, bool fullText)
{
    const std::optional<std::vector<ClientDocument>> documents = ReadableDocuments(server);
    size_t refused = parts.size();
    std::string why;
    for (size_t i = 0; i < parts.size() && refused == parts.size(); ++i) {
        why = documents ? DocumentCause(*documents, parts[i].name, blobs, fullText) : "";
        if (why.empty()) why = ValidationCause(server, parts[i].text).value_or("");
        if (!why.empty()) refused = i;
    }
    if (refused == parts.size()) {
        // Each document that went in left a row of its own name above its mark.
        std::vector<std::pair<const DocumentMark*, size_t>> left;
        for (const DocumentMark& mark : marks) {
            std::string name;
            const std::optional<std::vector<uint32_t>> rows = NewRows(server, mark, name);
            if (!rows) return false;
            left.emplace_back(&mark, rows->size());
        }
        for (size_t i = 0; i < parts.size() && refused == parts.size(); ++i) {
            const auto entry = std::find_if(left.begin(), left.end(),
                                            [&](const auto& e) { return SameName(e.first->name, parts[i].name); });
            if (entry == left.end() || entry->second == 0)
                refused = i;
            else
                --entry->second;
        }
        if (refused == parts.size()) return false;
        why = "its tags are valid and this logon may add them: the server's log says why no row was added";
    }
    std::string told;
    for (size_t i = 0; i < refused; ++i) told += "document " + std::to_string(i + 1) + " (" + parts[i].name + ") went in; ";
    told += "document " + std::to_string(refused + 1) + " (" + parts[refused].name + ") was refused: " + why;
    const size_t after = parts.size() - refused - 1;
    if (after == 1) told += "; document " + std::to_string(parts.size()) + " (" + parts.back().name + ") was not deposited";
    if (after > 1)
        told += "; documents " + std::to_string(refused + 2) + (after == 2 ? " and " : " to ") +
                std::to_string(parts.size()) + " were not deposited";
    std::printf("%s%s\n", heading.c_str(), told.c_str());
    std::vector<DocumentMark> wentIn;
    for (const DocumentMark& mark : marks)
        if (std::any_of(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(refused),
                        [&](const TagDocument& part) { return SameName(part.name, mark.name); }))
            wentIn.push_back(mark);
    PrintNewRows(server, wentIn);
    return true;
}


// The first header and the handler's reply, every number in words; a failure is
// followed by its cause: the add rights the logon lacks, else the server's validation
// of the tags.
int PrintDepositAnswer(ZorbConnection& server, AddRequest request, int sent, const ClientArchiveReply& answer,
                       const DepositArguments& parsed, const std::string& tags, const std::vector<DocumentMark>& marks)
{
    if (sent != 0) return ReportFailure("deposit");
    if (answer.first.MessageID != ZorbReplySuccess)
        return PrintRefusal("deposit", answer.first,
                            answer.first.MessageID == ZorbReplyPermissionDenied
                                ? "permission denied: the --logon id names no session (log on, or again)"
                                : nullptr);
    if (answer.reply.MessageID != ZorbReplySuccess) {
        const int32_t value = static_cast<int32_t>(answer.reply.length);
        const std::string heading = "deposit: reply " + std::to_string(answer.reply.MessageID) + " (" +
                                    ReplyCodeMeaning(answer.reply.MessageID) + "), value " + std::to_string(value) + ": ";
        const bool blobs = !parsed.blobFiles.empty() || !parsed.handleText.empty();
        const std::vector<TagDocument> parts = SplitDocuments(tags);
        if (parts.size() > 1 && PrintRefusedDocument(server, heading, parts, marks, blobs, !parsed.fullTextFile.empty()))
            return ClientExitFailed;
        std::printf("%s%s\n", heading.c_str(), DepositFailureMeaning(request, value));
        if (!PrintDocumentCauses(server, tags, blobs, !parsed.fullTextFile.empty()) && PrintValidation(server, tags))
            std::printf("deposit: the tags are valid and this logon may add them: the server's log says why no row "
                        "was added\n");
        return ClientExitFailed;
    }
    std::printf("deposit: deposited");
    if (request == AddRequest::Universal && answer.reply.length != 0)
        std::printf("; the rows refer to BLOB handle %u", answer.reply.length);
    std::printf("\n");
    if (!parsed.source.empty())
        std::printf("(documents that failed are kept as failed entries: see failedentries)\n");
    return ClientExitOk;
}

}  // namespace

std::string CheckDepositArguments(const std::vector<std::string>& arguments)
{
    DepositArguments parsed;
    return ParseDepositArguments(arguments, parsed);
}

std::string CheckTransformArguments(const std::vector<std::string>& arguments)
{
    if (KindNumber(arguments[0]) < 0) return "the kind must be 0 to 9 or its name (AddDocument, Fax, ...), not '" + arguments[0] + "'";
    return "";
}

int RunDeposit(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    DepositArguments parsed;
    ParseDepositArguments(arguments, parsed);
    std::string tags;
    if (!ReadLocalFile(parsed.tagFile, tags)) return ClientExitUsage;
    if (tags.empty()) return ReportUsageError("the tag file " + parsed.tagFile + " is empty");
    std::vector<std::string> blobs(parsed.blobFiles.size());
    for (size_t i = 0; i < blobs.size(); ++i)
        if (!ReadLocalFile(parsed.blobFiles[i], blobs[i])) return ClientExitUsage;
    std::string fullText;
    if (!parsed.fullTextFile.empty() && !ReadLocalFile(parsed.fullTextFile, fullText)) return ClientExitUsage;
    // The marks tell the rows a deposit added: those --rows prints, and those of the
    // documents of a refused deposit of several that went in.
    const std::vector<DocumentMark> marks =
        parsed.rows || SplitDocuments(tags).size() > 1 ? MarkDocuments(server, tags) : std::vector<DocumentMark>{};
    ClientArchiveReply answer;
    const bool simple = parsed.fullTextFile.empty() && !parsed.noTransform && parsed.source.empty() && !parsed.container;
    AddRequest request = AddRequest::Universal;
    int sent = 0;
    if (simple && blobs.empty()) {
        request = AddRequest::Tags;
        sent = ClientAddDocument(server, parsed.handleText, tags, NewKey(), answer);
    } else if (simple && blobs.size() == 1) {
        request = AddRequest::OneBLOB;
        sent = ClientFastAddDocument(server, parsed.blobType, blobs[0], tags, NewKey(), answer);
    } else {
        ClientUniversalDeposit deposit;
        deposit.version = (parsed.source.empty() ? kUniversalPlain : kUniversalWithSource) |
                          (parsed.noTransform ? kUniversalNoTransform : 0);
        deposit.source = parsed.source;
        deposit.blobType = parsed.blobType | (parsed.container ? kContainerBit : 0);
        deposit.blobs = std::move(blobs);
        if (!parsed.fullTextFile.empty()) deposit.fullText = fullText;
        deposit.tags = tags;
        sent = ClientUniversalAddDocument(server, deposit, NewKey(), answer);
    }
    const int code = PrintDepositAnswer(server, request, sent, answer, parsed, tags, marks);
    if (code == ClientExitOk && parsed.rows) PrintNewRows(server, marks);
    return code;
}

int RunTransform(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::string tags;
    if (!ReadLocalFile(arguments[1], tags)) return ClientExitUsage;
    ClientArchiveReply answer;
    const int sent = ClientTransformTagData(server, KindNumber(arguments[0]), tags, NewKey(), answer);
    if (sent != 0) return ReportFailure("transform");
    if (answer.first.MessageID != ZorbReplySuccess) return PrintRefusal("transform", answer.first);
    if (answer.reply.MessageID != ZorbReplySuccess)
        return PrintRefusal("transform", answer.reply,
                            "failed: no forms tool result for these tags and kind: the server names no forms tool "
                            "(MUXLEY), has no definition file for the document and kind, or the tool failed (the "
                            "server's log says which)");
    std::fwrite(answer.data.data(), 1, answer.data.size(), stdout);
    return ClientExitOk;
}

int RunValidate(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::string tags;
    if (!ReadLocalFile(arguments[0], tags)) return ClientExitUsage;
    ClientArchiveReply answer;
    const int sent = ClientValidateTagData(server, tags, NewKey(), answer);
    if (sent != 0) return ReportFailure("validate");
    if (answer.first.MessageID != ZorbReplySuccess) return PrintRefusal("validate", answer.first);
    if (answer.reply.MessageID != ZorbReplySuccess) return PrintRefusal("validate", answer.reply, "failed: an empty tag file");
    std::printf("%s\n", answer.data.c_str());
    return IsValidReport(answer.data) ? ClientExitOk : ClientExitFailed;
}
