// Commands for the access levels, the users and their rights: show the levels, the users
// and a user's rights; fetch the access-level table into a file, edit a level's rights on
// a document there, send it back or release it; change one's password; one's user name
// and filter list.
//
// A fetched table file holds the 50 access-level records as the server keeps them
// (2644 bytes each, unscrambled).
#include "commands.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

#include "access_requests.h"
#include "definition_requests.h"
#include "meanings.h"
#include "reports.h"
#include "secrets.h"

namespace {

// Request ids sent through ClientAccessResultRequest to give a checked-out table back. 3009 ends
// an access-level fetch (LookAtAccessLevels, a failed save in RunLevelsFetch, RunLevelsRelease).
// 3013 ends a user-table fetch (LookAtUsers).
enum : uint32_t {
    kReleaseAccessLevels = 3009,
    kReleaseUserTable = 3013,
};

// The rights bits by the names the commands take and print.
struct RightName {
    const char* name;
    uint32_t bit;
};
// The order here sets the order RightsText prints names in. These are the only names ApplyRights
// accepts, matched without regard to case.
constexpr RightName kRightNames[] = {
    {"read", RightRead}, {"add", RightAdd}, {"update", RightUpdate}, {"delete", RightDelete}, {"export", RightExport},
};

// Returns "none" for 0. Otherwise each named bit that is set is listed in table order, joined by
// ", ". Any set bits no name covers are shown together in hex at the end. For example, read and
// delete plus one unnamed bit gives "read, delete, other bits 0x…", where the hex holds only the
// unnamed part.
std::string RightsText(uint32_t rights)
{
    if (rights == 0) return "none";
    std::string text;
    // Collects every bit that got a name, so the test below sees only the leftover bits.
    uint32_t named = 0;
    for (const RightName& right : kRightNames) {
        if ((rights & right.bit) == 0) continue;
        text += text.empty() ? "" : ", ";
        text += right.name;
        named |= right.bit;
    }
    if (rights & ~named) {
        // 32 bytes is enough for the ", other bits 0x" prefix plus at most 8 hex digits of a
        // 32-bit word.
        char other[32];
        std::snprintf(other, sizeof other, "%sother bits 0x%X", text.empty() ? "" : ", ", rights & ~named);
        text += other;
    }
    return text;
}

// "+name" adds a right, "-name" takes it away, "name,name" or a number sets the word.
bool ApplyRights(const std::string& text, uint32_t& rights)
{
    // Case-insensitive lookup in kRightNames. An unknown or empty name gives nullopt, which makes
    // the whole call fail.
    auto bitOf = [](const std::string& name) -> std::optional<uint32_t> {
        for (const RightName& right : kRightNames)
            if (strcasecmp(name.c_str(), right.name) == 0) return right.bit;
        return std::nullopt;
    };
    // The signed form changes one bit and keeps the others. A bare "+" or "-" names the empty
    // string and fails.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        const std::optional<uint32_t> bit = bitOf(text.substr(1));
        if (!bit) return false;
        rights = text[0] == '+' ? rights | *bit : rights & ~*bit;
        return true;
    }
    // A number from 0 to UINT32_MAX replaces the whole word, so bits with no name can be set this
    // way too.
    int64_t number = 0;
    if (ParseWholeNumber(text, 0, UINT32_MAX, number)) {
        rights = static_cast<uint32_t>(number);
        return true;
    }
    // List form: every comma-separated piece must be a known name. An empty piece fails, as in
    // empty text, "read,,add" or a trailing comma. `rights` is written only after all pieces pass,
    // so a failure leaves it unchanged.
    uint32_t word = 0;
    size_t start = 0;
    // When the text ends in a comma, start reaches text.size(). The loop runs once more, gets an
    // empty name, and fails.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::optional<uint32_t> bit = bitOf(name);
        if (!bit) return false;
        word |= *bit;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    rights = word;
    return true;
}

bool IsAdministrator(const AccessLevelRecord& level) { return (level.flags[0] & AdministratorFlag) != 0; }

// The printed number is the record's index in the table, which is the level number. Unused slots
// are skipped.
void PrintLevels(const std::vector<AccessLevelRecord>& table)
{
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i].inUse) continue;
        std::printf("%2zu %s%s\n", i, table[i].description.data(), IsAdministrator(table[i]) ? " (administrator)" : "");
    }
}

// A fetched table: refused (printed) unless the reply carried one.
bool FetchedTable(const char* what, const ArchiveReply& reply, const std::vector<AccessLevelRecord>& table)
{
    // The refusal shown is the first header that is not a success. Only a permission-denied second
    // header gets the administrators-only hint.
    if (!reply.Succeeded()) {
        PrintRefusal(what, reply.first.MessageID != ZorbReplySuccess ? reply.first : reply.second,
                     reply.second.MessageID == ZorbReplyPermissionDenied ? "permission denied: administrators only"
                                                                         : nullptr);
        return false;
    }
    // A successful reply with no table bytes is the server's way of saying the table is checked
    // out already.
    if (table.empty()) {
        std::printf("%s: the access-level table is checked out already (send it back or release it: "
                    "levels-send, levels-release)\n", what);
        return false;
    }
    return true;
}

// The access levels for a look: fetched and given back at once. False when refused.
bool LookAtAccessLevels(ZorbConnection& server, const char* what, std::vector<AccessLevelRecord>& table)
{
    // A successful fetch checks the table out, so this sends release 3009 right away. The release
    // reply is not examined. A refused or empty fetch sends no release.
    ArchiveReply reply;
    if (ClientGetAccessLevels(server, reply, table) != 0) {
        ReportFailure(what);
        return false;
    }
    if (!FetchedTable(what, reply, table)) return false;
    ArchiveReply released;
    ClientAccessResultRequest(server, kReleaseAccessLevels, 0, released);
    return true;
}

// The user table for a look: fetched and given back at once. False when refused.
bool LookAtUsers(ZorbConnection& server, const char* what, std::vector<UserRecord>& users)
{
    ArchiveReply reply;
    // Filled by ClientGetUserTable from the count the server sends ahead of the records.
    int32_t count = 0;
    if (ClientGetUserTable(server, reply, count, users) != 0) {
        ReportFailure(what);
        return false;
    }
    if (!reply.Succeeded()) {
        PrintRefusal(what, reply.first.MessageID != ZorbReplySuccess ? reply.first : reply.second,
                     reply.second.MessageID == ZorbReplyPermissionDenied ? "permission denied: administrators only"
                     : reply.second.MessageID == ZorbReplyFailure ? "the user list could not be loaded"
                                                                   : nullptr);
        return false;
    }
    // A successful reply with no records is read as the table being held by another
    // administrator's session.
    if (users.empty()) {
        std::printf("%s: the user table is checked out by another administrator's session\n", what);
        return false;
    }
    ArchiveReply released;
    ClientAccessResultRequest(server, kReleaseUserTable, 0, released);
    // Trims the records to the announced count, with a negative count taken as 0, and never grows
    // the vector. For example, count 3 with 5 records keeps 3, and count -1 keeps none.
    users.resize(std::min(users.size(), static_cast<size_t>(std::max(count, 0))));
    return true;
}

// The file must hold exactly NumAccessLevels records and nothing else. A missing file reads as no
// bytes and fails the same check with the same message. Files hold unscrambled records, so they
// are decoded directly.
bool ReadTableFile(const std::string& path, std::vector<AccessLevelRecord>& table)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || bytes.size() != NumAccessLevels * AccessLevelRecordSize) {
        std::fprintf(stderr, "corvane-client: %s is not an access-level table fetched with levels-fetch\n",
                     path.c_str());
        return false;
    }
    table = DecodeAccessLevelTable(bytes.data(), NumAccessLevels);
    return true;
}

bool WriteTableFile(const std::string& path, const std::vector<AccessLevelRecord>& table)
{
    const std::vector<uint8_t> bytes = EncodeAccessLevelTable(table.data(), table.size());
    // Truncates the file first. The stream state is checked after close(), so a failed final flush
    // also counts as a write failure.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "corvane-client: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// A level by its number or its name, -1 (printed) when the table has none in use.
int32_t FindLevel(const std::vector<AccessLevelRecord>& table, const std::string& text)
{
    int64_t number = 0;
    // A number wins only if that level is in use. Otherwise the same text is tried as a
    // description, so text like "7" can still match a level named "7". The first in-use match by
    // name is returned.
    if (ParseWholeNumber(text, 0, NumAccessLevels - 1, number) && table[static_cast<size_t>(number)].inUse)
        return static_cast<int32_t>(number);
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].inUse && strcasecmp(table[i].description.data(), text.c_str()) == 0) return static_cast<int32_t>(i);
    std::fprintf(stderr, "corvane-client: no access level in use is numbered or named '%s' (name one first: "
                         "levels-name)\n", text.c_str());
    return -1;
}

// A document's access-level number: the number itself, or the number of the document of
// that name (looked up on the server). -1 (printed) when there is none.
int32_t FindDocumentNumber(ZorbConnection& server, const std::string& text)
{
    int64_t number = 0;
    // Any number in range is taken without asking the server, even if no document has it. Only
    // names cost a document-list request. The first listed document whose name matches without
    // regard to case is used.
    if (ParseWholeNumber(text, 0, NumALDocNos - 1, number)) return static_cast<int32_t>(number);
    std::vector<ClientDocument> documents;
    ArchiveReply reply;
    if (ClientGetDocumentList(server, documents, reply) != 0) return -1;
    for (const ClientDocument& document : documents)
        if (document.listed && strcasecmp(document.definition.name, text.c_str()) == 0) return document.definition.alDocNo;
    std::fprintf(stderr, "corvane-client: no readable document is named '%s'\n", text.c_str());
    return -1;
}

// The documents' names by access-level number, as far as the caller may read them.
std::vector<std::string> DocumentNames(ZorbConnection& server)
{
    // One slot per document number, left empty when no listed document has it. Numbers outside
    // 0..NumALDocNos-1 are ignored. If the list request fails, every name stays empty.
    std::vector<std::string> names(NumALDocNos);
    std::vector<ClientDocument> documents;
    ArchiveReply reply;
    if (ClientGetDocumentList(server, documents, reply) == 0)
        for (const ClientDocument& document : documents) {
            const int32_t number = document.definition.alDocNo;
            if (document.listed && number >= 0 && number < NumALDocNos) names[static_cast<size_t>(number)] = document.definition.name;
        }
    return names;
}

void PrintLevelRights(const AccessLevelRecord& level, const std::vector<std::string>& names)
{
    for (int32_t i = 0; i < NumALDocNos; ++i) {
        const uint32_t rights = level.docs[static_cast<size_t>(i)].rights;
        // Documents without a name (unlisted or unknown to the caller) are skipped whatever rights
        // the level gives them.
        if (names[static_cast<size_t>(i)].empty()) continue;
        std::printf("    %3d %-24s %s\n", i, names[static_cast<size_t>(i)].c_str(), RightsText(rights).c_str());
    }
}

int PrintResultReply(const char* what, int sent, const ArchiveReply& reply, const char* done,
                     const char* (*meaning)(int32_t))
{
    // Checked in order: a failed exchange, then a refusal, then the result value. A result of 0 or
    // more counts as done, and a negative one is explained by `meaning`.
    if (sent != 0) return ReportFailure(what);
    if (!reply.Succeeded()) {
        // A successful first header with a zero second header means the connection ended before
        // the handler's reply arrived. SendTableAndRecvReply leaves the second header zeroed in
        // that case.
        if (reply.second.MessageID == 0 && reply.first.MessageID == ZorbReplySuccess) {
            std::printf("%s: the server closed without a reply\n", what);
            return ClientExitFailed;
        }
        const ZorbMsgHeader& refusal = reply.first.MessageID != ZorbReplySuccess ? reply.first : reply.second;
        return PrintRefusal(what, refusal,
                            refusal.MessageID == ZorbReplyPermissionDenied
                                ? "permission denied: administrators only; a table is sent back or released only by "
                                  "the session that fetched it"
                                : nullptr);
    }
    const int32_t result = reply.Value();
    std::printf("%s: result %d (%s)\n", what, result, result >= 0 ? done : meaning(result));
    return result >= 0 ? ClientExitOk : ClientExitFailed;
}

// Every negative result gets the same text. The value is ignored.
const char* ReleaseMeaning(int32_t) { return "another session holds the table and is still active"; }

const char* UpdateLevelsMeaning(int32_t)
{
    return "refused: the administrator and guest levels must stay in use and the administrator level an "
           "administrator's, and the file must be writable (see the server's log)";
}

// Only the listed codes get their own text. Every result of -10 or below shares one message. Any
// other negative value, such as -4, prints "refused".
const char* PasswordMeaning(int32_t result)
{
    switch (result) {
    case -9: return "not changed: passwords are kept by the login server";
    case -6: return "the user table is checked out by an administrator";
    case -3: return "your user is not in the user table";
    case -2: return "your session names no user";
    case -1: return "refused: a password is missing";
    default: return result <= -10 ? "the user list could not be reloaded from the login server" : "refused";
    }
}

}  // namespace

// Given a path, this lists levels from a saved table file without contacting the server, and a bad
// file is a usage error. Without a path, the table is fetched and released at once.
int RunLevels(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::vector<AccessLevelRecord> table;
    if (!arguments.empty()) {
        if (!ReadTableFile(arguments[0], table)) return ClientExitUsage;
    } else if (!LookAtAccessLevels(server, "levels", table)) {
        return ClientExitFailed;
    }
    PrintLevels(table);
    return ClientExitOk;
}

int RunRights(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    // With no user named, this shows the caller's own rights from the document list, which needs
    // no administrator tables. The note marks documents shown to every logon on which the caller
    // lacks the read right.
    if (arguments.empty()) {
        std::vector<ClientDocument> documents;
        ArchiveReply reply;
        if (ClientGetDocumentList(server, documents, reply) != 0) return ReportFailure("rights");
        if (!reply.Succeeded()) return PrintReply("rights", 0, reply);
        for (const ClientDocument& document : documents) {
            if (!document.listed) continue;
            std::printf("%-24s %s%s\n", document.definition.name, RightsText(document.rights).c_str(),
                        ShownToEveryLogon(document) && (document.rights & RightRead) == 0
                            ? " (every logon may search it)"
                            : "");
        }
        return ClientExitOk;
    }
    std::vector<UserRecord> users;
    std::vector<AccessLevelRecord> table;
    // Both tables are fetched and released one after the other, users first. A refusal there skips
    // the access-level fetch.
    if (!LookAtUsers(server, "rights", users) || !LookAtAccessLevels(server, "rights", table)) return ClientExitFailed;
    const std::vector<std::string> names = DocumentNames(server);
    for (const UserRecord& user : users) {
        // The first user whose name matches without regard to case is reported, and the function
        // returns there.
        if (strcasecmp(user.name.data(), arguments[0].c_str()) != 0) continue;
        const int32_t level = user.accessLevel;
        // The level must be a valid index and in use. Otherwise the user is reported as having
        // none.
        if (level < 0 || level >= NumAccessLevels || !table[static_cast<size_t>(level)].inUse) {
            std::printf("%s has no access level\n", user.name.data());
            return ClientExitFailed;
        }
        const AccessLevelRecord& record = table[static_cast<size_t>(level)];
        std::printf("%s: access level %d, %s%s\n", user.name.data(), level, record.description.data(),
                    IsAdministrator(record) ? " (administrator)" : "");
        PrintLevelRights(record, names);
        return ClientExitOk;
    }
    // The archive's user table takes a user at its first logon: one the login server knows
    // is not in it before.
    std::printf("rights: no user named %s: a user is known to the archive once it has logged on (users lists "
                "those it knows)\n",
                arguments[0].c_str());
    return ClientExitFailed;
}

// Builds one line such as "access levels 0 (Admin), 3 (Staff) and users ann (level 0)", with
// "none" when there are no users. `text` is assigned only once both fetches have succeeded.
bool DescribeAccessLevelsAndUsers(ZorbConnection& server, const char* what, std::string& text)
{
    std::vector<AccessLevelRecord> table;
    std::vector<UserRecord> users;
    if (!LookAtAccessLevels(server, what, table) || !LookAtUsers(server, what, users)) return false;
    text = "access levels";
    const char* separator = " ";
    for (size_t level = 0; level < table.size(); ++level) {
        if (!table[level].inUse) continue;
        // The separator starts as one space and becomes ", " after the first item. The same trick
        // is reused for the users below.
        text += separator + std::to_string(level) + " (" + table[level].description.data() + ")";
        separator = ", ";
    }
    text += " and users";
    separator = " ";
    for (const UserRecord& user : users) {
        text += separator + std::string(user.name.data()) + " (level " + std::to_string(user.accessLevel) + ")";
        separator = ", ";
    }
    if (users.empty()) text += " none";
    return true;
}

int RunUsers(ZorbConnection& server, const std::vector<std::string>&)
{
    std::vector<UserRecord> users;
    if (!LookAtUsers(server, "users", users)) return ClientExitFailed;
    // Each user is printed with the raw level number from its record, which is not checked against
    // the access-level table.
    for (const UserRecord& user : users) std::printf("%-32s access level %d\n", user.name.data(), user.accessLevel);
    std::printf("%zu user(s)\n", users.size());
    return ClientExitOk;
}

// After success the table stays checked out to this logon until levels-send or levels-release. If
// the file cannot be saved, the table is released at once so it is not left checked out with no
// copy.
int RunLevelsFetch(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::vector<AccessLevelRecord> table;
    ArchiveReply reply;
    if (ClientGetAccessLevels(server, reply, table) != 0) return ReportFailure("levels-fetch");
    if (!FetchedTable("levels-fetch", reply, table)) return ClientExitFailed;
    if (!WriteTableFile(arguments[0], table)) {
        ArchiveReply released;
        ClientAccessResultRequest(server, kReleaseAccessLevels, 0, released);
        return ClientExitFailed;
    }
    PrintLevels(table);
    std::printf("the access-level table is checked out to this logon and saved in %s: edit it with levels-edit "
                "and levels-name, send it back with levels-send, or give it back with levels-release\n",
                arguments[0].c_str());
    return ClientExitOk;
}

// Arguments are FILE LEVEL DOCUMENT RIGHTS. Only the saved file changes. The server is contacted
// only to turn a document name into its number. The file is rewritten only after every step has
// succeeded.
int RunLevelsEdit(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::vector<AccessLevelRecord> table;
    if (!ReadTableFile(arguments[0], table)) return ClientExitUsage;
    const int32_t level = FindLevel(table, arguments[1]);
    if (level < 0) return ClientExitUsage;
    const int32_t document = FindDocumentNumber(server, arguments[2]);
    if (document < 0) return ClientExitUsage;
    // A reference into the loaded table, so ApplyRights edits the record in place. The change is
    // then saved by WriteTableFile.
    uint32_t& rights = table[static_cast<size_t>(level)].docs[static_cast<size_t>(document)].rights;
    if (!ApplyRights(arguments[3], rights))
        return ReportUsageError("rights are +NAME, -NAME, NAME[,NAME...] or a number; names: read, add, update, "
                                "delete, export");
    if (!WriteTableFile(arguments[0], table)) return ClientExitFailed;
    std::printf("level %d (%s), document number %d: %s\n", level, table[static_cast<size_t>(level)].description.data(),
                document, RightsText(rights).c_str());
    return ClientExitOk;
}

// Works on the file alone. The description must leave room for its terminating NUL, so at most
// AccessLevelDescriptionSize - 1 characters. An empty name marks the level unused, and any other
// name marks it in use.
int RunLevelsName(ZorbConnection&, const std::vector<std::string>& arguments)
{
    std::vector<AccessLevelRecord> table;
    if (!ReadTableFile(arguments[0], table)) return ClientExitUsage;
    int64_t level = 0;
    if (!ParseWholeNumber(arguments[1], 0, NumAccessLevels - 1, level))
        return ReportUsageError("the level must be a number from 0 to 49, not '" + arguments[1] + "'");
    AccessLevelRecord& record = table[static_cast<size_t>(level)];
    if (arguments[2].size() >= AccessLevelDescriptionSize) return ReportUsageError("the name is too long");
    SetAccessLevelDescription(record, arguments[2].c_str());
    record.inUse = arguments[2].empty() ? 0 : 1;
    if (!WriteTableFile(arguments[0], table)) return ClientExitFailed;
    if (record.inUse)
        std::printf("level %lld is in use as %s\n", static_cast<long long>(level), record.description.data());
    else
        std::printf("level %lld is no longer in use\n", static_cast<long long>(level));
    return ClientExitOk;
}

// Sends the saved file's table, scrambled by ClientUpdateAccessLevels. The table is not released.
// The extra note covers a server that accepted the request but closed before answering.
int RunLevelsSend(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::vector<AccessLevelRecord> table;
    if (!ReadTableFile(arguments[0], table)) return ClientExitUsage;
    ArchiveReply reply;
    const int result = PrintResultReply("levels-send", ClientUpdateAccessLevels(server, table, reply), reply,
                                        "stored; the table stays checked out until levels-release",
                                        UpdateLevelsMeaning);
    if (reply.first.MessageID == ZorbReplySuccess && reply.second.MessageID == 0)
        std::printf("(the server closes without a reply while the archive is read-only)\n");
    return result;
}

int RunLevelsRelease(ZorbConnection& server, const std::vector<std::string>&)
{
    ArchiveReply reply;
    // Releases whatever access-level checkout this session holds. No file is involved.
    return PrintResultReply("levels-release", ClientAccessResultRequest(server, kReleaseAccessLevels, 0, reply), reply,
                            "released", ReleaseMeaning);
}

int RunPassword(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::string oldPassword, newPassword;
    // GetSecret takes the password from an argument or prompts for it. Both plain copies are
    // overwritten with NULs on every path after they are read.
    if (!GetSecret(arguments, 0, "Old password: ", "old password", oldPassword)) return ClientExitUsage;
    if (!GetSecret(arguments, 1, "New password: ", "new password", newPassword)) {
        std::fill(oldPassword.begin(), oldPassword.end(), '\0');
        return ClientExitUsage;
    }
    ArchiveReply reply;
    const int sent = ClientUpdatePassword(server, oldPassword, newPassword, reply);
    std::fill(oldPassword.begin(), oldPassword.end(), '\0');
    std::fill(newPassword.begin(), newPassword.end(), '\0');
    return PrintResultReply("password", sent, reply, "changed", PasswordMeaning);
}

int RunWhoAmI(ZorbConnection& server, const std::vector<std::string>&)
{
    ArchiveReply reply;
    std::string name;
    // A transport failure, a refusal, or an empty name (a session without a user) is each reported
    // differently.
    if (ClientGetUserName(server, reply, name) != 0) return ReportFailure("whoami");
    if (!reply.Succeeded()) return PrintRefusal("whoami", reply.first.MessageID != ZorbReplySuccess ? reply.first : reply.second);
    std::printf("%s\n", name.empty() ? "(this session names no user)" : name.c_str());
    return ClientExitOk;
}

int RunFilters(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::string user;
    ArchiveReply reply;
    // With no argument, the caller's own name is used. An empty name stops here, because the
    // filter request needs a user.
    if (arguments.empty()) {
        if (ClientGetUserName(server, reply, user) != 0) return ReportFailure("filters");
        if (user.empty()) {
            std::printf("filters: this session names no user\n");
            return ClientExitFailed;
        }
    } else {
        user = arguments[0];
    }
    std::string list;
    if (ClientGetFilterList(server, user, reply, list) != 0) return ReportFailure("filters");
    if (!reply.Succeeded()) {
        const ZorbMsgHeader& refusal = reply.first.MessageID != ZorbReplySuccess ? reply.first : reply.second;
        return PrintRefusal("filters", refusal,
                            refusal.MessageID == ZorbReplyPermissionDenied
                                ? "permission denied: another user's filter list is for administrators"
                            : refusal.MessageID == ZorbReplyFailure ? "the filter list could not be read"
                                                                    : nullptr);
    }
    // The list is printed as the server sent it, up to its first NUL.
    std::printf("%s\n", list.empty() ? "(no filter values)" : list.c_str());
    return ClientExitOk;
}
