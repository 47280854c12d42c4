// corvane-loginserver: a stand-in for the outside login and user-directory server. It
// speaks the server side of the login-server protocol from a small users file (see
// directory.h), so the archive server can be started, tested and tried without the real
// one, and it records every request it was asked, one line each, so tests can check what
// reached it. Switches make it refuse logons, ask for the credentials again (27) or drop
// the connection, so every path of the client can be reached.
//
//   corvane-loginserver [--port N] [--bind ADDRESS] [--port-file FILE] [--log FILE]
//                       [--refuse STATUS] [--resend ID[:COUNT]] [--drop ID[:COUNT]] USERSFILE
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "directory.h"
#include "foundation/files.h"
#include "foundation/scramblekeys.h"
#include "foundation/scrambler.h"
#include "foundation/sockets.h"
#include "tools/standin/standin.h"

namespace {

using standin::Printable;
using standin::Record;
using standin::TakeSwitch;

// Status codes this server answers with.
constexpr int32_t StatusOK = 0;
constexpr int32_t StatusInvalidParameter = 2;
constexpr int32_t StatusUserNotFound = 6;
constexpr int32_t StatusApplicationNotFound = 18;
constexpr int32_t StatusResendCredentials = 27;
constexpr int32_t StatusAuthModeNotSupported = 28;
constexpr int32_t StatusClientIdNotSet = 35;

// Reason words sent after a refused logon.
constexpr int32_t ReasonUnknownUser = 1;
constexpr int32_t ReasonWrongPassword = 2;
constexpr int32_t ReasonAuthTypeNotAllowed = 3;
constexpr int32_t ReasonRefusedBySwitch = 4;
constexpr int32_t ReasonOther = 5;

constexpr int32_t MaxCredentials = 1024;
constexpr int32_t MaxRequestText = 65536;

struct Options {
    std::string usersFile;
    standin::ListenOptions listen{"127.0.0.1", "32000", "", ""};
    int32_t refuse = 0;
    std::map<int32_t, int> resend;   // request id -> how many more times to answer 27
    std::map<int32_t, int> drop;     // request id -> how many more times to drop
};

struct Connection : standin::Peer {
    bool loggedOn = false;
    std::string user;
};

Options options;
Directory directory;
struct timespec directoryTime {};
off_t directorySize = -1;
uint32_t nextToken = 0xC0DE0001;
std::map<std::string, std::string> tokens;   // token hex -> user name, for the unique logons

// Takes the users file again when it changed, so a test can edit it between requests.
void RefreshDirectory()
{
    struct stat st {};
    if (::stat(options.usersFile.c_str(), &st) != 0)
        return;
    if (st.st_mtim.tv_sec == directoryTime.tv_sec && st.st_mtim.tv_nsec == directoryTime.tv_nsec &&
        st.st_size == directorySize)
        return;
    std::string error;
    std::optional<Directory> loaded = LoadDirectory(options.usersFile, error);
    if (!loaded) {
        Record("reload-failed %s", error.c_str());
        return;
    }
    directory = std::move(*loaded);
    directoryTime = st.st_mtim;
    directorySize = st.st_size;
}

void PutInt(std::vector<uint8_t>& out, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutText(std::vector<uint8_t>& out, const std::string& text)
{
    PutInt(out, static_cast<int32_t>(text.size() + 1));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

bool Send(const Connection& c, const std::vector<uint8_t>& bytes)
{
    return SendAll(c.fd.Get(), bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

bool SendStatus(const Connection& c, int32_t status)
{
    std::vector<uint8_t> bytes;
    PutInt(bytes, status);
    return Send(c, bytes);
}

bool ReadInt(const Connection& c, int32_t& value)
{
    return SockRecvInt(c.fd.Get(), value) == 4;
}

// A counted string from the client: "" for none; false when it cannot be read or is
// longer than any request needs.
bool ReadText(const Connection& c, std::string& text)
{
    int status = SOCK_OK;
    std::optional<std::string> bytes = SockRecvBuffer(c.fd.Get(), status, MaxRequestText);
    if (status != SOCK_OK)
        return false;
    text = bytes ? bytes->c_str() : "";
    return true;
}

std::string TokenHex(uint32_t token)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", token);
    return text;
}

enum class CredentialsMode {
    Logon,          // answered with the token, or a reason word after a refusal
    ResentForPlain  // re-sent after a 27 to another request: the status alone
};

// Reads the rest of a credentials request {6003, n, type, client id, n bytes} and answers
// it. False when the connection must close.
bool ServeCredentials(Connection& c, int32_t n, int32_t authType, CredentialsMode mode)
{
    int32_t clientId = 0;
    if (!ReadInt(c, clientId))
        return false;
    if (n < 0 || n > MaxCredentials) {
        Record("6003 bad-frame length=%d", n);
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    if (n > 0 && SockRecv(c.fd.Get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(n))
        return false;
    if (mode == CredentialsMode::Logon && TakeSwitch(options.drop, 6003)) {
        Record("6003 drop");
        return false;
    }
    if (mode == CredentialsMode::Logon && TakeSwitch(options.resend, 6003)) {
        Record("6003 resend");
        return SendStatus(c, StatusResendCredentials);
    }

    // user NUL password NUL, scrambled, filling the n bytes exactly.
    SockScramble(bytes.data(), bytes.size(), LoginCredentialsKey);
    std::string user;
    std::string password;
    bool wellFormed = false;
    if (n >= 2 && bytes.back() == 0) {
        auto firstNul = std::find(bytes.begin(), bytes.end(), uint8_t{0});
        user.assign(bytes.begin(), firstNul);
        password.assign(firstNul + 1, bytes.end() - 1);
        wellFormed = password.find('\0') == std::string::npos;
    }
    explicit_bzero(bytes.data(), bytes.size());

    int32_t status = StatusOK;
    int32_t reason = 0;
    const DirectoryUser* entry = nullptr;
    if (options.refuse != 0) {
        status = options.refuse;
        reason = ReasonRefusedBySwitch;
    } else if (clientId == 0) {
        status = StatusClientIdNotSet;
        reason = ReasonOther;
    } else if (authType != 1 && authType != 2) {
        status = StatusAuthModeNotSupported;
        reason = ReasonOther;
    } else if (!wellFormed || user.empty()) {
        status = StatusInvalidParameter;
        reason = ReasonOther;
    } else if ((entry = FindDirectoryUser(directory, user)) == nullptr) {
        status = StatusUserNotFound;
        reason = ReasonUnknownUser;
    } else if (entry->password != password) {
        status = StatusUserNotFound;
        reason = ReasonWrongPassword;
    } else if ((authType == 1 && !entry->allowsType1) || (authType == 2 && !entry->allowsType2)) {
        status = StatusUserNotFound;
        reason = ReasonAuthTypeNotAllowed;
    }
    explicit_bzero(password.data(), password.size());

    std::vector<uint8_t> reply;
    PutInt(reply, status);
    std::string token;
    if (status == StatusOK) {
        c.loggedOn = true;
        c.user = entry->name;
        token = TokenHex(nextToken);
        tokens[token] = entry->name;
        if (mode == CredentialsMode::Logon) {
            PutInt(reply, 1);
            PutInt(reply, 4);
            for (int shift = 24; shift >= 0; shift -= 8)
                reply.push_back(static_cast<uint8_t>(nextToken >> shift));
        }
        ++nextToken;
    } else if (mode == CredentialsMode::Logon && status != StatusResendCredentials) {
        // A request for the credentials is no refusal: no reason word follows it.
        PutInt(reply, reason);
    }
    Record("6003 logon type=%d user=%s client=0x%X status=%d%s%s%s", authType, Printable(user).c_str(),
           static_cast<uint32_t>(clientId), status, token.empty() ? "" : " token=", token.c_str(),
           mode == CredentialsMode::ResentForPlain ? " resent" : "");
    return Send(c, reply);
}

// Answers a request whose status was 0: reads its fields and sends what it reads.
bool ServeFields(Connection& c, int32_t id)
{
    std::vector<uint8_t> reply;
    switch (id) {
    case 6631: {
        int32_t kind = 0, count1 = 0, count2 = 0;
        std::string environment;
        if (!ReadInt(c, kind) || !ReadInt(c, count1) || !ReadInt(c, count2) || !ReadText(c, environment))
            return false;
        Record("6631 green environment=%s kind=%d count1=%d count2=%d", Printable(environment).c_str(), kind,
               count1, count2);
        return SendStatus(c, StatusOK);
    }
    case 6636: {
        std::string sid;
        if (!ReadText(c, sid))
            return false;
        const std::string* name = nullptr;
        for (const auto& [key, user] : directory.sids)
            if (key == sid)
                name = &user;
        Record("6636 sid sid=%s status=%d user=%s", Printable(sid).c_str(),
               name ? StatusOK : StatusUserNotFound, name ? Printable(*name).c_str() : "");
        if (name == nullptr)
            return SendStatus(c, StatusUserNotFound);
        PutInt(reply, StatusOK);
        PutText(reply, *name);
        return Send(c, reply);
    }
    case 6649: {
        std::string name;
        if (!ReadText(c, name))
            return false;
        const DirectoryUser* user = FindDirectoryUser(directory, name);
        Record("6649 user name=%s status=%d", Printable(name).c_str(), user ? StatusOK : StatusUserNotFound);
        if (user == nullptr)
            return SendStatus(c, StatusUserNotFound);
        PutInt(reply, StatusOK);
        PutText(reply, UserXML(*user));
        return Send(c, reply);
    }
    case 6660: {
        std::string environment, application;
        if (!ReadText(c, environment) || !ReadText(c, application))
            return false;
        std::optional<std::string> xml = AppUsersXML(directory, environment, application);
        Record("6660 users environment=%s application=%s status=%d", Printable(environment).c_str(),
               Printable(application).c_str(), xml ? StatusOK : StatusUserNotFound);
        if (!xml)
            return SendStatus(c, StatusUserNotFound);
        PutInt(reply, StatusOK);
        PutText(reply, *xml);
        return Send(c, reply);
    }
    case 6662: {
        std::string token;
        if (!ReadText(c, token))
            return false;
        auto it = tokens.find(token);
        Record("6662 logoff-unique token=%s user=%s", Printable(token).c_str(),
               it != tokens.end() ? Printable(it->second).c_str() : "");
        if (it != tokens.end())
            tokens.erase(it);
        return true;   // nothing is answered
    }
    case 6683: {
        std::string environment, application, instance;
        if (!ReadText(c, environment) || !ReadText(c, application) || !ReadText(c, instance))
            return false;
        const DirectoryLocation* found = nullptr;
        for (const DirectoryLocation& l : directory.locations)
            if (SameText(l.environment, environment) && SameText(l.application, application) &&
                SameText(l.instance, instance))
                found = &l;
        Record("6683 location environment=%s application=%s instance=%s status=%d",
               Printable(environment).c_str(), Printable(application).c_str(), Printable(instance).c_str(),
               found ? StatusOK : StatusApplicationNotFound);
        if (found == nullptr)
            return SendStatus(c, StatusApplicationNotFound);
        PutInt(reply, StatusOK);
        PutInt(reply, found->port);
        PutText(reply, found->host);
        return Send(c, reply);
    }
    default:
        return false;
    }
}

bool IsKnownPlainRequest(int32_t id)
{
    switch (id) {
    case 6004: case 6631: case 6636: case 6649: case 6660: case 6662: case 6683:
        return true;
    default:
        return false;
    }
}

// Serves one request of a connection; false when the connection must close.
bool ServeRequest(Connection& c)
{
    std::array<int32_t, 3> words{};
    for (int32_t& word : words)
        if (!ReadInt(c, word))
            return false;
    RefreshDirectory();
    int32_t id = words[0];
    if (id == 6003)
        return ServeCredentials(c, words[1], words[2], CredentialsMode::Logon);
    if (TakeSwitch(options.drop, id)) {
        Record("%d drop", id);
        return false;
    }
    if (!IsKnownPlainRequest(id)) {
        Record("%d unsupported", id);
        return SendStatus(c, StatusInvalidParameter);
    }
    // A connection that has not logged on is asked for its credentials, as the switch
    // asks for them once more; the client sends them and then repeats the request.
    bool asked = TakeSwitch(options.resend, id);
    if (asked || !c.loggedOn) {
        Record("%d %s", id, asked ? "resend" : "not-logged-on resend");
        if (!SendStatus(c, StatusResendCredentials))
            return false;
        for (int32_t& word : words)
            if (!ReadInt(c, word))
                return false;
        if (words[0] != 6003) {
            Record("%d expected-credentials", words[0]);
            return false;
        }
        return ServeCredentials(c, words[1], words[2], CredentialsMode::ResentForPlain);
    }
    if (id == 6004) {
        Record("6004 logoff user=%s", Printable(c.user).c_str());
        c.loggedOn = false;
        c.user.clear();
        return SendStatus(c, StatusOK);
    }
    return SendStatus(c, StatusOK) && ServeFields(c, id);
}

bool ParseSwitch(const char* text, std::map<int32_t, int>& counts)
{
    return standin::ParseCountedSwitch(text, counts, 1);
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: corvane-loginserver [--port N] [--bind ADDRESS] [--port-file FILE] [--log FILE]\n"
                 "                           [--refuse STATUS] [--resend ID[:COUNT]] [--drop ID[:COUNT]] USERSFILE\n"
                 "  --port N           port to listen on (default 32000; 0 picks a free one)\n"
                 "  --bind ADDRESS     address to listen on (default 127.0.0.1)\n"
                 "  --port-file FILE   write the port listened on to FILE once listening\n"
                 "  --log FILE         append one line per request to FILE (default standard output)\n"
                 "  --refuse STATUS    answer every logon with STATUS\n"
                 "  --resend ID[:N]    answer the first N requests ID with 27, asking for the credentials again\n"
                 "  --drop ID[:N]      close the connection instead of answering the first N requests ID\n");
    return 2;
}

bool ParseOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (standin::TakeListenOption(argc, argv, i, options.listen)) {
            continue;
        } else if (arg == "--refuse" && hasValue) {
            options.refuse = std::atoi(argv[++i]);
            if (options.refuse == 0)
                return false;
        } else if (arg == "--resend" && hasValue) {
            if (!ParseSwitch(argv[++i], options.resend))
                return false;
        } else if (arg == "--drop" && hasValue) {
            if (!ParseSwitch(argv[++i], options.drop))
                return false;
        } else if (arg.starts_with("-") || !options.usersFile.empty()) {
            return false;
        } else {
            options.usersFile = arg;
        }
    }
    return !options.usersFile.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    if (!ParseOptions(argc, argv))
        return Usage();
    std::string error;
    std::optional<Directory> loaded = LoadDirectory(options.usersFile, error);
    if (!loaded) {
        std::fprintf(stderr, "corvane-loginserver: %s\n", error.c_str());
        return 1;
    }
    directory = std::move(*loaded);
    RefreshDirectory();

    UniqueFd listener = standin::StartListening("corvane-loginserver", options.listen);
    if (!listener.Valid())
        return 1;
    standin::ServeUntilStopped<Connection>(
        listener.Get(), [](const Connection&) -> short { return POLLIN; },
        [](Connection& c, short) { return ServeRequest(c); });
    return 0;
}
