// The client's subcommands: one row per command in the table of commands.cpp. A command
// runs against a server that has already answered the handshake, sends its request and
// prints the answer, every number with its meaning.
#pragma once

#include "msglib/connection.h"
#include "msglib/wire.h"
#include "docstore/definition_records.h"
#include "definition_requests.h"
#include "docstore/search_criteria.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

// Exit codes of the client.
inline constexpr int ClientExitOk = 0;
inline constexpr int ClientExitFailed = 1;   // the server refused, failed or could not be reached
inline constexpr int ClientExitUsage = 2;    // the command line, or a secret, was missing or wrong

struct ClientCommand {
    const char* name;
    const char* arguments;  // shown in the help text
    const char* summary;    // one line: what the command does
    size_t minArguments;    // counted before the server is contacted
    size_t maxArguments;
    // Runs the command with the arguments after its name; returns an exit code.
    int (*run)(ZorbConnection& server, const std::vector<std::string>& arguments);
    // Optional: looks at the arguments before the server is contacted; "" when they will
    // do, else what is wrong with them.
    std::string (*check)(const std::vector<std::string>& arguments) = nullptr;
};

std::span<const ClientCommand> ClientCommands();
const ClientCommand* FindClientCommand(const std::string& name);

// A whole number in decimal, or in hexadecimal after "0x"; value is set only when the
// text is one within least..most.
bool ParseWholeNumber(const std::string& text, int64_t least, int64_t most, int64_t& value);

// Prints "corvane-client: <text> (see corvane-client --help)" on standard error; returns
// ClientExitUsage.
int ReportUsageError(const std::string& text);

// A date as the client prints every date, in UTC: dd/mm/yyyy, with the time of day
// (HH:MM:SS) after it for a moment or a date that holds one; "" for 0 (no date).
std::string DateText(uint32_t seconds, bool moment);

// The access levels in use and the users, as "access levels 0 (Administrators), 1
// (Guests) and users Administrator (level 0), guest (level 1)"; false after what refused
// them was printed (what names the command).
bool DescribeAccessLevelsAndUsers(ZorbConnection& server, const char* what, std::string& text);

// The whole of a local file the command line names; false after printing
// "corvane-client: cannot read <path>: <the system's reason>" on standard error.
bool ReadLocalFile(const std::string& path, std::string& bytes);

// Prints "<what>: reply <code> (<meaning>)" on standard output, the meaning of a refusal
// where the command knows it better than the reply code says; returns ClientExitFailed.
int PrintRefusal(const char* what, const ZorbMsgHeader& reply, const char* because = nullptr);


// Prints what the server answered an archive request, "<what>: reply <code> (<meaning>),
// result <value>"; a negative result is printed as a failure, with what it means for the
// request when given, and a handler's permission refusal with who may make the request
// when given. The exit code: success only for a reply 2 whose result is not negative.
// sent is the request function's result (a failed exchange is reported with its reason).
int PrintReply(const std::string& what, int sent, const ArchiveReply& reply, const char* negative = nullptr,
               const char* denied = nullptr);

// Whether the server shows the document to every logon, which may search it whatever its
// rights: the first document of the list and _ANNOTATIONS.
bool ShownToEveryLogon(const ClientDocument& document);

// A document the caller may read, with its fields; false (what the server said printed)
// otherwise.
bool FetchDocument(ZorbConnection& server, const std::string& name, ClientDocument& document);

// The condition list of the texts (FIELD OP VALUE, as the search command takes them) on
// the document, as requests carry it; false (said why on standard error) when one does
// not read.
bool ParseConditions(const DocumentDefinition& document, const std::vector<std::string>& texts,
                     std::vector<uint8_t>& criteria);

// A column a command puts before a table's fields: its heading and each row's text.
struct RowLabel {
    std::string heading;
    std::function<std::string(const uint8_t* row)> text;
};

// Prints rows of the document (numbered from first) as an aligned table, each value on
// one line, or as CSV lines, with a header line when asked and the label column when
// given. An empty date (0: none was given) prints empty.
void PrintRows(const DocumentDefinition& document, const std::vector<uint8_t>& rows, int32_t first, bool csv,
               bool header, const RowLabel* label = nullptr);

// The rows of a document that match conditions written as text (FIELD OP VALUE, as the
// search command takes them), read from result row firstOf(count) on (from 0 without
// firstOf): the document, the search's row count, the first row read and the row images.
struct FoundRows {
    ClientDocument document;
    int32_t count = 0;
    int32_t first = 0;
    std::vector<uint8_t> rows;
};
// The exit code: ClientExitOk when read, else what was refused has been said.
int FindRows(ZorbConnection& server, const std::string& document, const std::vector<std::string>& conditions,
             const std::function<int32_t(int32_t)>& firstOf, FoundRows& found);
// A condition written as text, "FIELD OP VALUE" (see search_commands.cpp); false (said
// why on standard error) when it does not read.
bool ParseConditionText(const DocumentDefinition& document, const std::string& text, SearchCondition& condition);

// How the search commands print a search: --csv, --range FIRST:LAST, --keep.
struct SearchPrintOptions {
    bool csv = false;
    bool keep = false;
    bool ranged = false;
    int32_t first = 0;
    int32_t last = -1;
};
// Takes arguments[i] when it is one of those options (i then at its value): 1 taken, 0
// not one of them, -1 malformed (why says how).
int TakeSearchPrintOption(const std::vector<std::string>& arguments, size_t& i, SearchPrintOptions& options,
                          std::string& why);
// Prints a search the command made: its count ("search handle H, N rows" when kept) and
// its rows as a table or CSV; deletes it unless kept. The exit code.
int PrintSearchResult(ZorbConnection& server, const DocumentDefinition& document, int32_t handle, int32_t count,
                      const SearchPrintOptions& options);
// The row count of a search; -1 (what the server said printed) when it names none for
// this logon.
int32_t SearchRowCount(ZorbConnection& server, int32_t handle);

// The commands of each request family, listed by the table.
int RunHandshake(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunStop(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunLogon(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunSIDLogon(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunLogoff(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunResetUsers(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunEnv(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunPassPhrase(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunPassStatus(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunDeposit(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunTransform(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunValidate(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFailedEntries(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFEMessages(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFETags(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFELock(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFEUnlock(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFEResubmit(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFEDelete(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunAuditMessage(ZorbConnection& server, const std::vector<std::string>& arguments);
std::string CheckUIDArguments(const std::vector<std::string>& arguments);
std::string CheckDepositArguments(const std::vector<std::string>& arguments);
std::string CheckTransformArguments(const std::vector<std::string>& arguments);
std::string CheckLogoffArguments(const std::vector<std::string>& arguments);
std::string CheckPhraseNumber(const std::vector<std::string>& arguments);
int RunDocuments(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunDocument(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunCreateDocument(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunAddField(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunDocFlags(ZorbConnection& server, const std::vector<std::string>& arguments);
std::string CheckDocFlagsArguments(const std::vector<std::string>& arguments);
int RunDeleteDocument(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunLockArchive(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunUnlockArchive(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunInitialiseArchive(ZorbConnection& server, const std::vector<std::string>& arguments);
std::string CheckInitialiseArguments(const std::vector<std::string>& arguments);
int RunPut(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunGet(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunBLOBInfo(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunMimeList(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunMimeAdd(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunEntries(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunExtract(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunRowBLOBs(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFaxCommand(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFax(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunEmail(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunEmailMany(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFaxMany(ZorbConnection& server, const std::vector<std::string>& arguments);
std::string CheckHandleList(const std::vector<std::string>& arguments, size_t first);
std::string CheckFaxArguments(const std::vector<std::string>& arguments);
std::string CheckEmailArguments(const std::vector<std::string>& arguments);
std::string CheckEmailManyArguments(const std::vector<std::string>& arguments);
std::string CheckFaxManyArguments(const std::vector<std::string>& arguments);
int RunPages(ZorbConnection& server, const std::vector<std::string>& arguments);
std::string CheckPagesArguments(const std::vector<std::string>& arguments);
std::string CheckPutArguments(const std::vector<std::string>& arguments);
std::string CheckHandleArgument(const std::vector<std::string>& arguments);
std::string CheckSearchArguments(const std::vector<std::string>& arguments);
std::string CheckRowsArguments(const std::vector<std::string>& arguments);
std::string CheckHandleArguments(const std::vector<std::string>& arguments);
std::string CheckUpdateRowArguments(const std::vector<std::string>& arguments);
std::string CheckRemoveRowArguments(const std::vector<std::string>& arguments);
int RunSearch(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunSearchRows(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunSearchCount(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunEndSearch(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunDeleteSearchRow(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunUpdateRow(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunRemoveRow(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunRegCreate(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunRegOpen(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunRegClose(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunRegKey(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunRegSet(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunRegGet(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunRegList(ZorbConnection& server, const std::vector<std::string>& arguments);
std::string CheckRegSetArguments(const std::vector<std::string>& arguments);
std::string CheckRegGetArguments(const std::vector<std::string>& arguments);
std::string CheckRegPathArguments(const std::vector<std::string>& arguments);
int RunLevels(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunLevelsFetch(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunLevelsEdit(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunLevelsName(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunLevelsSend(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunLevelsRelease(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunUsers(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunRights(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunPassword(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunWhoAmI(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFilters(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunLinkAdd(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunLinks(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunLinkDelete(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunAnnotations(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunAnnotate(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunHiveSearch(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunHiveClear(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunHiveRelated(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunHiveBLOBs(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunHiveTest(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunHiveToDB(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunHiveUnlock(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunDatabaseHive(ZorbConnection& server, const std::vector<std::string>& arguments);
std::string CheckHiveModeArguments(const std::vector<std::string>& arguments);
std::string CheckDatabaseHiveArguments(const std::vector<std::string>& arguments);
int RunDirectoryHive(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunDirectoryHiveStatus(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunDirectoryHiveEnd(ZorbConnection& server, const std::vector<std::string>& arguments);
std::string CheckDirectoryHiveArguments(const std::vector<std::string>& arguments);
int RunExportCSV(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunImportCSV(ZorbConnection& server, const std::vector<std::string>& arguments);
std::string CheckCSVArguments(const std::vector<std::string>& arguments);
int RunUpload(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunDownload(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunListFiles(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunDeleteFile(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunEventLog(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFTSearch(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFTAttach(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFTText(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFTFix(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFTMissing(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFTWordCounts(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFTDefrag(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFTAddWord(ZorbConnection& server, const std::vector<std::string>& arguments);
int RunFTDeleteWord(ZorbConnection& server, const std::vector<std::string>& arguments);
std::string CheckFTSearchArguments(const std::vector<std::string>& arguments);
std::string CheckFTRowArguments(const std::vector<std::string>& arguments);
