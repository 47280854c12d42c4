// Commands for hives. The database hive moves the rows a search finds, the rows of other
// documents that share their BLOBs and those BLOBs into another database: dbhive runs the
// whole road, and the hive-* commands run its steps one request at a time. The server's
// progress texts are printed as they arrive. The directory hive moves the same out of an
// older archive's data files and BLOB store into a directory: dirhive runs it whole.
#include "commands.h"

#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hive_requests.h"
#include "search_requests.h"
#include "reports.h"
#include "secrets.h"

namespace {

constexpr int32_t kHiveInProcess = -9999;
// The longest hive directory the server takes, with its NUL.
constexpr size_t kMaxHiveDirectory = 1024;

void PrintProgress(const std::string& text)
{
    std::printf("  %s\n", text.c_str());
    std::fflush(stdout);
}

// Prints a refused request with the server's text; the exit code.
int Refused(const std::string& what, const HiveReply& reply)
{
    PrintReply(what, 0, reply, nullptr, "administrators only");
    if (!reply.text.empty()) std::printf("%s: %s\n", what.c_str(), reply.text.c_str());
    return ClientExitFailed;
}

// "copy", "move", "delete" or their numbers 1, 2, 4; 0 for anything else.
int32_t ParseHiveMode(const std::string& text)
{
    static constexpr struct {
        const char* name;
        const char* number;
        int32_t mode;
    } kModes[] = {{"copy", "1", 1}, {"move", "2", 2}, {"delete", "4", 4}};
    for (const auto& mode : kModes)
        if (strcasecmp(text.c_str(), mode.name) == 0 || text == mode.number) return mode.mode;
    return 0;
}

// The target of a command: database and user from the arguments, the password from the
// argument after them or asked for.
bool ReadTarget(const std::vector<std::string>& arguments, size_t first, HiveTarget& target)
{
    target.database = arguments[first];
    target.user = arguments[first + 1];
    return GetSecret(arguments, first + 2, "Password of " + target.user + " on the hive database: ",
                     "password", target.password);
}

// 3094 for the document and the conditions; the number of candidates, or -1 (printed).
int32_t MakeCandidates(ZorbConnection& server, const std::string& name, const std::vector<std::string>& conditions)
{
    ClientDocument found;
    if (!FetchDocument(server, name, found)) return -1;
    std::vector<uint8_t> criteria;
    if (!ParseConditions(found.definition, conditions, criteria)) return -1;
    HiveReply reply;
    if (ClientCreateHiveSearch(server, found.definition.name, criteria, reply) != 0) return -1;
    if (!reply.Succeeded() || reply.Value() < 0) {
        Refused("hive-search", reply);
        if (reply.Succeeded() && reply.Value() == kHiveInProcess)
            std::printf("hive-search: when no hive is in process any more, hive-unlock removes its lock\n");
        return -1;
    }
    std::printf("hive-search: %d candidate rows in %s\n", reply.Value(), found.definition.name);
    return reply.Value();
}

bool FindRelated(ZorbConnection& server, const std::string& source)
{
    HiveReply reply;
    if (ClientHiveRelated(server, source, reply, PrintProgress) != 0) return false;
    if (reply.first.MessageID != ZorbReplySuccess || !reply.ended || reply.end != 0) {
        if (!reply.ended) Refused("hive-related", reply);
        else std::printf("hive-related: failed\n");
        return false;
    }
    return true;
}

bool ListBLOBs(ZorbConnection& server, const std::string& source)
{
    HiveReply reply;
    if (ClientExpandHCBLOBList(server, source, reply) != 0) return false;
    if (!reply.Succeeded()) {
        Refused("hive-blobs", reply);
        return false;
    }
    std::printf("hive-blobs: %s\n", reply.text.c_str());
    return true;
}

bool Transfer(ZorbConnection& server, int32_t mode, const HiveTarget& target)
{
    HiveReply reply;
    if (ClientHiveToDB(server, mode, target, reply, PrintProgress) != 0) return false;
    if (!reply.ended) {
        Refused("hive-todb", reply);
        return false;
    }
    std::printf("hive-todb: %s\n", reply.Succeeded() ? "completed" : "failed");
    return reply.Succeeded();
}

bool RemoveLock(ZorbConnection& server)
{
    HiveReply reply;
    return ClientRemoveHiveLock(server, reply) == 0 && reply.first.MessageID == ZorbReplySuccess;
}

// What dbhive was asked.
struct DatabaseHiveOptions {
    std::vector<std::string> words;  // the document, then the conditions
    std::string database, user;
    bool related = false;
    bool move = false;
};

std::string ReadDatabaseHiveOptions(const std::vector<std::string>& arguments, DatabaseHiveOptions& options)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--related") {
            options.related = true;
        } else if (argument == "--move") {
            options.move = true;
        } else if (argument == "--to" || argument == "--user") {
            if (++i == arguments.size()) return argument + " needs a value";
            (argument == "--to" ? options.database : options.user) = arguments[i];
        } else if (argument.starts_with("--")) {
            return "unknown dbhive option '" + argument + "'";
        } else {
            options.words.push_back(argument);
        }
    }
    if (options.words.empty()) return "dbhive needs a document";
    if (options.database.empty() || options.user.empty()) return "dbhive needs --to DATABASE and --user NAME";
    return "";
}


// What dirhive was asked.
struct DirectoryHiveOptions {
    std::vector<std::string> words;  // the document, then the conditions
    std::string directory;           // empty: the server's own hive directory
    int32_t mode = 1;
    bool keep = false;
};

std::string ReadDirectoryHiveOptions(const std::vector<std::string>& arguments, DirectoryHiveOptions& options)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--keep") {
            options.keep = true;
        } else if (argument == "--to" || argument == "--mode") {
            if (++i == arguments.size()) return argument + " needs a value";
            if (argument == "--to") options.directory = arguments[i];
            else if (arguments[i] == "1" || arguments[i] == "2") options.mode = arguments[i][0] - '0';
            else return "--mode is 1 (the searched document) or 2 (also the documents sharing its BLOBs)";
        } else if (argument.starts_with("--")) {
            return "unknown dirhive option '" + argument + "'";
        } else {
            options.words.push_back(argument);
        }
    }
    if (options.words.empty()) return "dirhive needs a document";
    if (options.keep && options.directory.empty()) return "--keep needs --to DIRECTORY";
    if (options.directory.size() >= kMaxHiveDirectory) return "--to DIRECTORY takes at most 1023 bytes";
    return "";
}

// What a failed perform's code means: the steps' own codes are in the server's log.
std::string PerformFailure(int32_t code, const std::string& directory)
{
    const std::string named = directory.empty() ? "the server's hive directory" : directory;
    switch (code) {
    case -1: return "the server refused " + named + " as the hive directory: it is the archive's home directory";
    case -2: return named + " cannot be made (the server's log says why)";
    case -3: return "the server holds no hive (dirhive-end of another client may have ended it)";
    case -4:
        return "a move into another directory was stopped before it finished: run it again into that directory first "
               "(the server's log names it)";
    case -5: return "the record of a stopped move cannot be read or written (the server's log says why)";
    default: return "failed with code " + std::to_string(code) + " (the server's log says why)";
    }
}

// A search kept on the server for the hive: its handle, or 0 (printed).
int32_t KeptSearch(ZorbConnection& server, const std::string& name, const std::vector<std::string>& conditions)
{
    ClientDocument found;
    if (!FetchDocument(server, name, found)) return 0;
    std::vector<uint8_t> criteria;
    if (!ParseConditions(found.definition, conditions, criteria)) return 0;
    SearchReply made;
    if (ClientCreateSearch(server, 3065, found.definition.name, criteria, found.definition.rowSize, made) != 0)
        return 0;
    if (!made.Succeeded() || made.Value() <= 0) {
        PrintReply("dirhive", 0, made);
        return 0;
    }
    return made.Value();
}

}  // namespace

std::string CheckDirectoryHiveArguments(const std::vector<std::string>& arguments)
{
    DirectoryHiveOptions options;
    return ReadDirectoryHiveOptions(arguments, options);
}

std::string CheckHiveModeArguments(const std::vector<std::string>& arguments)
{
    const int32_t mode = ParseHiveMode(arguments[0]);
    if (mode == 0) return "the mode is copy, move or delete (1, 2 or 4)";
    if (mode != 4 && arguments.size() < 3) return "copy and move need the DATABASE and USER of the hive database";
    if (mode == 4 && arguments.size() > 1) return "delete takes no hive database";
    return "";
}

std::string CheckDatabaseHiveArguments(const std::vector<std::string>& arguments)
{
    DatabaseHiveOptions options;
    return ReadDatabaseHiveOptions(arguments, options);
}

int RunHiveSearch(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    return MakeCandidates(server, arguments[0], {arguments.begin() + 1, arguments.end()}) < 0
               ? ClientExitFailed
               : ClientExitOk;
}

int RunHiveClear(ZorbConnection& server, const std::vector<std::string>&)
{
    HiveReply reply;
    if (ClientClearHiveCandidates(server, reply) != 0) return ReportFailure("hive-clear");
    if (!reply.Succeeded() || reply.Value() != 0) return Refused("hive-clear", reply);
    std::printf("hive-clear: done\n");
    return ClientExitOk;
}

int RunHiveRelated(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    return FindRelated(server, arguments[0]) ? ClientExitOk : ClientExitFailed;
}

int RunHiveBLOBs(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    return ListBLOBs(server, arguments[0]) ? ClientExitOk : ClientExitFailed;
}

int RunHiveTest(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    HiveTarget target;
    if (!ReadTarget(arguments, 0, target)) return ClientExitUsage;
    HiveReply reply;
    if (ClientHiveTestConnect(server, target, reply) != 0) return ReportFailure("hive-test");
    if (!reply.Succeeded()) return Refused("hive-test", reply);
    std::printf("hive-test: the server can log on to %s\n", target.database.c_str());
    return ClientExitOk;
}

int RunHiveToDB(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    const int32_t mode = ParseHiveMode(arguments[0]);
    HiveTarget target;
    if (mode != 4 && !ReadTarget(arguments, 1, target)) return ClientExitUsage;
    return Transfer(server, mode, target) ? ClientExitOk : ClientExitFailed;
}

int RunHiveUnlock(ZorbConnection& server, const std::vector<std::string>&)
{
    if (!RemoveLock(server)) return ReportFailure("hive-unlock");
    std::printf("hive-unlock: done (an administrator's request removes the hive lock)\n");
    return ClientExitOk;
}

int RunDatabaseHive(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    DatabaseHiveOptions options;
    ReadDatabaseHiveOptions(arguments, options);
    HiveTarget target{options.database, options.user, ""};
    if (!AskForSecret("Password of " + target.user + " on the hive database: ", "password", target.password))
        return ClientExitUsage;
    const std::string& source = options.words[0];
    const int32_t candidates = MakeCandidates(server, source, {options.words.begin() + 1, options.words.end()});
    if (candidates < 0) return ClientExitFailed;
    if (candidates == 0) return ClientExitOk;  // nothing to move, and no hive in process
    // The hive is this command's from here on: its lock goes whatever happens.
    const bool moved = (!options.related || FindRelated(server, source)) && ListBLOBs(server, source) &&
                       Transfer(server, options.move ? 2 : 1, target);
    RemoveLock(server);
    return moved ? ClientExitOk : ClientExitFailed;
}

int RunDirectoryHive(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    DirectoryHiveOptions options;
    ReadDirectoryHiveOptions(arguments, options);
    const int32_t search = KeptSearch(server, options.words[0], {options.words.begin() + 1, options.words.end()});
    if (search == 0) return ClientExitFailed;
    HiveReply reply;
    if (ClientCreateHive(server, search, reply) != 0) return ReportFailure("dirhive");
    if (!reply.Succeeded() || reply.Value() < 0) return Refused("dirhive", reply);
    std::printf("dirhive: %d BLOBs to hive\n", reply.Value());
    // The hive and the archive's lock are this command's from here on: both end whatever
    // happens.
    const int performed = ClientPerformHive(server, options.directory, options.mode, options.keep, reply);
    HiveReply status;
    const bool counted = performed == 0 && reply.Succeeded() && reply.Value() == 0 &&
                         ClientGetHiveStatus(server, status) == 0 && status.status.size() == 5;
    HiveReply ended;
    ClientEndHive(server, ended);
    if (performed != 0) return ReportFailure("dirhive");
    // The server refuses its home directory as a hive directory by closing without a
    // reply; nothing else of a whole request does.
    if (reply.first.MessageID == ZorbReplySuccess && reply.second.MessageID == 0) {
        std::printf("dirhive: %s\n", PerformFailure(-1, options.directory).c_str());
        return ClientExitFailed;
    }
    if (!reply.Succeeded() || reply.Value() != 0) {
        if (reply.Succeeded()) std::printf("dirhive: %s\n", PerformFailure(reply.Value(), options.directory).c_str());
        else Refused("dirhive", reply);
        return ClientExitFailed;
    }
    if (counted && !options.keep)
        std::printf("dirhive: done: %d BLOBs in the hive, %d marked hived in the archive\n", status.status[0],
                    status.status[1]);
    else std::printf("dirhive: done\n");
    return ClientExitOk;
}

int RunDirectoryHiveStatus(ZorbConnection& server, const std::vector<std::string>&)
{
    HiveReply reply;
    if (ClientGetHiveStatus(server, reply) != 0) return ReportFailure("dirhive-status");
    if (reply.status.size() != 5) return Refused("dirhive-status", reply);
    std::printf("dirhive-status: %d BLOBs, %d hived, %d KB\n", reply.status[0], reply.status[1], reply.status[2]);
    return ClientExitOk;
}

int RunDirectoryHiveEnd(ZorbConnection& server, const std::vector<std::string>&)
{
    HiveReply reply;
    if (ClientEndHive(server, reply) != 0) return ReportFailure("dirhive-end");
    if (!reply.Succeeded()) return Refused("dirhive-end", reply);
    std::printf("dirhive-end: the hive is ended and the archive unlocked\n");
    return ClientExitOk;
}
