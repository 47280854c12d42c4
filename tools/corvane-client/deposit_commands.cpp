// Commands for the add-document and tag-data requests: deposit a tag file (with BLOB
// files and a full-text file), transform a tag file through the forms tool, validate one.
#include "commands.h"

#include <strings.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "deposit_requests.h"
#include "reports.h"

namespace {

constexpr const char* kKindNames[] = {"Unknown", "AddDocument", "Fax",         "Email",         "Print",
                                      "Lookup",  "Validate",    "MultiPrint",  "FEAddDocument", "FELookup"};
constexpr uint32_t kContainerBit = 0x80000000u;

struct DepositArguments {
    std::string tagFile;
    std::vector<std::string> blobFiles;
    std::string fullTextFile;
    std::string handleText;  // 3006's BLOB handle
    uint32_t blobType = 0;
    bool container = false;
    bool noTransform = false;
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

bool ReadFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "corvane-client: cannot read %s\n", path.c_str());
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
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

// The first header and the handler's reply: refusals in words.
int PrintDepositAnswer(const char* what, int sent, const ClientArchiveReply& answer, bool givesHandle)
{
    if (sent != 0) return ReportFailure(what);
    if (answer.first.MessageID != ZorbReplySuccess) return PrintRefusal(what, answer.first);
    if (answer.reply.MessageID != ZorbReplySuccess) {
        std::printf("%s: reply %u (failed), value %d\n", what, answer.reply.MessageID,
                    static_cast<int32_t>(answer.reply.length));
        return ClientExitFailed;
    }
    if (givesHandle && answer.reply.length != 0)
        std::printf("%s: deposited; the rows refer to BLOB handle %u\n", what, answer.reply.length);
    else
        std::printf("%s: deposited\n", what);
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
    if (!ReadFile(parsed.tagFile, tags)) return ClientExitUsage;
    std::vector<std::string> blobs(parsed.blobFiles.size());
    for (size_t i = 0; i < blobs.size(); ++i)
        if (!ReadFile(parsed.blobFiles[i], blobs[i])) return ClientExitUsage;
    std::string fullText;
    if (!parsed.fullTextFile.empty() && !ReadFile(parsed.fullTextFile, fullText)) return ClientExitUsage;
    ClientArchiveReply answer;
    const bool simple = parsed.fullTextFile.empty() && !parsed.noTransform && parsed.source.empty() && !parsed.container;
    if (simple && blobs.empty())
        return PrintDepositAnswer("deposit", ClientAddDocument(server, parsed.handleText, tags, NewKey(), answer), answer,
                                  false);
    if (simple && blobs.size() == 1)
        return PrintDepositAnswer(
            "deposit", ClientFastAddDocument(server, parsed.blobType, blobs[0], tags, NewKey(), answer), answer, false);
    ClientUniversalDeposit deposit;
    // Versions end in the bits 01 (no source) or 10 (a source follows).
    deposit.version = (parsed.source.empty() ? 1 : 2) | (parsed.noTransform ? 8 : 0);
    deposit.source = parsed.source;
    deposit.blobType = parsed.blobType | (parsed.container ? kContainerBit : 0);
    deposit.blobs = std::move(blobs);
    if (!parsed.fullTextFile.empty()) deposit.fullText = fullText;
    deposit.tags = tags;
    return PrintDepositAnswer("deposit", ClientUniversalAddDocument(server, deposit, NewKey(), answer), answer, true);
}

int RunTransform(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::string tags;
    if (!ReadFile(arguments[1], tags)) return ClientExitUsage;
    ClientArchiveReply answer;
    const int sent = ClientTransformTagData(server, KindNumber(arguments[0]), tags, NewKey(), answer);
    if (sent != 0) return ReportFailure("transform");
    if (answer.first.MessageID != ZorbReplySuccess) return PrintRefusal("transform", answer.first);
    if (answer.reply.MessageID != ZorbReplySuccess)
        return PrintRefusal("transform", answer.reply, "failed: no forms tool result for these tags and kind");
    std::fwrite(answer.data.data(), 1, answer.data.size(), stdout);
    return ClientExitOk;
}

int RunValidate(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::string tags;
    if (!ReadFile(arguments[0], tags)) return ClientExitUsage;
    ClientArchiveReply answer;
    const int sent = ClientValidateTagData(server, tags, NewKey(), answer);
    if (sent != 0) return ReportFailure("validate");
    if (answer.first.MessageID != ZorbReplySuccess) return PrintRefusal("validate", answer.first);
    if (answer.reply.MessageID != ZorbReplySuccess) return PrintRefusal("validate", answer.reply, "failed: an empty tag file");
    std::printf("%s\n", answer.data.c_str());
    const bool valid = answer.data.size() >= 7 && strncasecmp(answer.data.c_str(), "VALID", 5) == 0 &&
                       answer.data[5] == ':' && answer.data[6] == '1';
    return valid ? ClientExitOk : ClientExitFailed;
}
