// Commands for full text: find rows by their words (and conditions), print a row's
// full-text file, give a row a new one, add and remove single words of a row's entry,
// and the administrator's maintenance runs (queue the rows the index lacks, write the
// word counts, ask the indexer for a defrag).
#include "commands.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "docstore/field_values.h"
#include "fulltext_requests.h"

namespace {

// The row id is read as a 64-bit whole number limited to 1 through UINT32_MAX. This rejects 0 but
// accepts 4294967295, which an int32 parse could not hold.
bool ParseRowId(const std::string& text, uint32_t& rowId)
{
    int64_t value = 0;
    if (!ParseWholeNumber(text, 1, UINT32_MAX, value)) return false;
    rowId = static_cast<uint32_t>(value);
    return true;
}

// Prints what the server answered and the text of a refusal; the exit code.
int Answer(const std::string& what, int sent, const FullTextReply& reply)
{
    // A failure text says why; the reply's value is only its length.
    if (sent == 0 && reply.first.MessageID == ZorbReplySuccess && reply.second.MessageID == ZorbReplyFailure &&
        !reply.text.empty()) {
        std::printf("%s: failed: %s\n", what.c_str(), reply.text.c_str());
        return ClientExitFailed;
    }
    // Unlike Refused in the failed-entry commands, the exchange result goes to PrintReply, and its
    // code is returned as is.
    const int code = PrintReply(what, sent, reply);
    if (!reply.text.empty()) std::printf("%s: %s\n", what.c_str(), reply.text.c_str());
    return code;
}

// What ftsearch was asked.
struct FTSearchOptions {
    SearchPrintOptions print;
    std::string document;
    std::string words;                    // joined by blanks
    std::vector<std::string> conditions;  // the --where texts
};

// Each argument is first offered to TakeSearchPrintOption, which may consume it and advance i.
// What is left is read this way: --where takes the next argument as a condition, the first plain
// argument is the document, and later ones are words. "Invoices alpha beta --where NUMBER>=10"
// gives the document Invoices, the words "alpha beta" and one condition.
std::string ReadFTSearchOptions(const std::vector<std::string>& arguments, FTSearchOptions& options)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string why;
        const int taken = TakeSearchPrintOption(arguments, i, options.print, why);
        if (taken < 0) return why;
        if (taken > 0) continue;
        const std::string& argument = arguments[i];
        if (argument == "--where") {
            if (++i == arguments.size()) return "--where takes a condition such as 'NUMBER>=10'";
            options.conditions.push_back(arguments[i]);
        } else if (argument.starts_with("--")) {
            return "unknown ftsearch option '" + argument + "'";
        } else if (options.document.empty()) {
            options.document = argument;
        } else if (argument.find(' ') != std::string::npos || argument.empty()) {
            return "a word holds no blank: '" + argument + "'";
        } else {
            options.words += (options.words.empty() ? "" : " ") + argument;
        }
    }
    // A document given without words, or no arguments at all, both end here. An empty string means
    // the options are complete.
    return options.words.empty() ? "ftsearch needs a document and a word" : "";
}

// A maintenance run on the document the argument names.
int Maintenance(ZorbConnection& server, uint32_t id, const char* what, const std::vector<std::string>& arguments)
{
    FullTextReply reply;
    // arguments[0] names the document the maintenance run works on.
    return Answer(what, ClientFullTextMaintenance(server, id, arguments[0], reply), reply);
}

int Word(ZorbConnection& server, uint32_t id, const char* what, const std::vector<std::string>& arguments)
{
    uint32_t rowId = 0;
    // The parse result is ignored because CheckFTRowArguments has checked arguments[1].
    // arguments[2] is the word.
    ParseRowId(arguments[1], rowId);
    FullTextReply reply;
    return Answer(what, ClientFTSWord(server, id, arguments[0], rowId, arguments[2], reply), reply);
}

}  // namespace

std::string CheckFTSearchArguments(const std::vector<std::string>& arguments)
{
    // The same parse runs into throwaway options, so the argument check and RunFTSearch accept
    // exactly the same arguments.
    FTSearchOptions options;
    return ReadFTSearchOptions(arguments, options);
}

std::string CheckFTRowArguments(const std::vector<std::string>& arguments)
{
    uint32_t rowId = 0;
    return ParseRowId(arguments[1], rowId) ? "" : "the row identifier must be a number above 0";
}

int RunFTSearch(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    FTSearchOptions options;
    if (std::string wrong = ReadFTSearchOptions(arguments, options); !wrong.empty()) return ReportUsageError(wrong);
    ClientDocument found;
    // The definition is needed before searching. Its name goes to the requests, and its layout is
    // needed to parse conditions and print rows.
    if (!FetchDocument(server, options.document, found)) return ClientExitFailed;
    const DocumentDefinition& document = found.definition;
    FullTextReply made;
    int sent = 0;
    // Without --where a plain full-text search is made. With conditions, they are encoded against
    // the definition into criteria bytes and sent as a compound search.
    if (options.conditions.empty()) {
        sent = ClientCreateFTSSearch(server, document.name, options.words, made);
    } else {
        std::vector<uint8_t> criteria;
        if (!ParseConditions(document, options.conditions, criteria)) return ClientExitUsage;
        sent = ClientCreateCompoundSearch(server, document.name, options.words, criteria, made);
    }
    if (sent != 0) return ClientExitFailed;
    if (!made.Succeeded()) return Answer("ftsearch", 0, made);
    // A success whose value is 0 gave no search handle. The message picks its likely cause from
    // whether the table has a full-text field.
    if (made.Value() == 0) {
        if (!TableHasFTSField(&document))
            std::printf("ftsearch: no search made: %s has no full-text field (a BLOB field named FTS), so its rows "
                        "have no words to find\n",
                        document.name);
        else
            std::printf("ftsearch: no search made: %s has no full-text index yet (corvane-indexer makes it from the "
                        "full-text files deposited with its rows, within seconds of the first), or this session "
                        "keeps as many searches as it may (endsearch frees them)\n",
                        document.name);
        return ClientExitFailed;
    }
    // The row count of the search handle is fetched first. A negative count means that request
    // failed.
    const int32_t count = SearchRowCount(server, made.Value());
    if (count < 0) return ClientExitFailed;
    return PrintSearchResult(server, document, made.Value(), count, options.print);
}

int RunFTText(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    uint32_t rowId = 0;
    ParseRowId(arguments[1], rowId);
    ClientDocument found;
    if (!FetchDocument(server, arguments[0], found)) return ClientExitFailed;
    FullTextReply reply;
    if (ClientGetFTSFileForRow(server, found.definition.name, found.definition.rowSize, rowId, reply) != 0)
        return ClientExitFailed;
    // A failure reply to this request carries no reason, so one message lists the cases it covers.
    if (reply.first.MessageID == ZorbReplySuccess && reply.second.MessageID == ZorbReplyFailure) {
        std::printf("fttext: no text: %s has no row %u, or the row has no full-text file, or the file cannot be "
                    "read\n",
                    found.definition.name, rowId);
        return ClientExitFailed;
    }
    if (!reply.Succeeded())
        return PrintReply("fttext", 0, reply, nullptr, "reading a row's text takes the read right on its document");
    std::printf("%s", reply.text.c_str());
    // A newline is added when the text lacks one, so the shell prompt starts on its own line.
    if (!reply.text.empty() && reply.text.back() != '\n') std::printf("\n");
    return ClientExitOk;
}

int RunFTAttach(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    uint32_t rowId = 0;
    ParseRowId(arguments[1], rowId);
    FullTextReply reply;
    if (ClientUpdateFTS(server, arguments[0], rowId, arguments[2], reply) != 0) return ClientExitFailed;
    // A success with value 0 means the server stored nothing. A nonzero value is the new full-text
    // file's handle, which is printed in hex.
    if (reply.Succeeded() && reply.Value() == 0) {
        std::printf("ftattach: nothing stored (is %s a file of the import/export directory, and row %u a row of %s? "
                    "see the server's log)\n",
                    arguments[2].c_str(), rowId, arguments[0].c_str());
        return ClientExitFailed;
    }
    if (reply.Succeeded()) {
        std::printf("ftattach: full-text file 0x%08x of row %u\n", static_cast<uint32_t>(reply.Value()), rowId);
        return ClientExitOk;
    }
    return Answer("ftattach", 0, reply);
}

int RunFTFix(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    return Maintenance(server, kFixUnindexedFTSEntries, "ftfix", arguments);
}

int RunFTMissing(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    return Maintenance(server, kBuildMissingFTSEntries, "ftmissing", arguments);
}

int RunFTWordCounts(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    return Maintenance(server, kBuildFTSWCFile, "ftwordcounts", arguments);
}

// The defrag request names no document, so the arguments are ignored.
int RunFTDefrag(ZorbConnection& server, const std::vector<std::string>&)
{
    FullTextReply reply;
    return Answer("ftdefrag", ClientWriteFTSDefragList(server, reply), reply);
}

int RunFTAddWord(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    return Word(server, kAddFTSWord, "ftaddword", arguments);
}

int RunFTDeleteWord(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    return Word(server, kDeleteFTSWord, "ftdelword", arguments);
}
