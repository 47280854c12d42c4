/*
 * Handles the session requests: password and SID logons, logoff, reloading access levels and
 * users, the environment text, and RC5 pass phrases from clients or phrase files. Logons and
 * phrase entries check the connection's guess limit first and count a refused secret as a guess,
 * so an address that fails often is turned away unchecked. Secrets from clients are unscrambled
 * with ZorbScramble and a key for each kind, handed on and then wiped. The logon and logoff
 * handlers end with a final header, while the environment and pass-phrase handlers disconnect
 * after replying.
 */
#include "server/sessionhandlers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/scramblekeys.h"
#include "foundation/serverstate.h"
#include "foundation/strings.h"
#include "msglib/addresslimits.h"
#include "msglib/report.h"
#include "msglib/scramble.h"
#include "msglib/transfer.h"
#include "server/settings.h"
#include "users/accesslevels.h"
#include "users/archivesetup.h"
#include "users/passphrases.h"
#include "users/sessions.h"

namespace {
// Longest user name, SID or pass phrase a client may send, in bytes.
constexpr uint32_t MaxSessionText = 1024;
// The password field has this fixed size on the wire, whatever the password's length.
constexpr size_t LogonPasswordBytes = 20;
// fgets keeps at most this many characters of a phrase file's first line.
constexpr size_t PhraseFileLimit = 99;

// The result code goes first as an int, then a final header carrying the logon id, which is 0 when
// none was issued.
int SendLogonResult(ZorbConnection& connection, int32_t code, uint32_t logonId)
{
    if (ZorbSendInt(connection, code) != 0) return -1;
    return ZorbSendFinalHeader(connection, ZorbReplySuccess, logonId);
}

// A logon from an address that guessed too often is refused unchecked; the code says how
// many whole seconds (at least 1) it must wait. 0 when it may be checked.
int32_t GuessesWaitCode(const ZorbConnection& connection)
{
    const std::chrono::milliseconds wait = ZorbGuessLimitWait(connection);
    if (wait.count() <= 0)
        return 0;
    // Milliseconds are rounded up: a 1500 ms wait gives LogonGuessesWait + 2, and a 1 ms wait
    // gives LogonGuessesWait + 1.
    return LogonGuessesWait + static_cast<int32_t>(std::max<int64_t>(1, (wait.count() + 999) / 1000));
}

// A logon refused for its password or its SID is a guess at a secret.
bool FailedLogon(uint32_t logonId, int32_t code)
{
    // Only refusals that return no logon id count, so other failure codes do not feed the guess
    // limit.
    return logonId == 0 && (code == LogonRefused || code == LogonArchiveNotSetUp);
}

int SendResultHeader(ZorbConnection& connection, int32_t result)
{
    return ZorbSendFinalHeader(connection, ZorbReplySuccess, static_cast<uint32_t>(result));
}
}  // namespace

int IPLogon(RequestCall& call)
{
    ZorbConnection& connection = call.connection;
    // A locked-out address is answered before the name and password are read, so no secret is
    // checked.
    if (const int32_t wait = GuessesWaitCode(connection); wait != 0)
        return SendLogonResult(connection, wait, 0);
    std::optional<std::string> name = ZorbRecvString(connection, call.header, MaxSessionText);
    if (!name)
        return -1;
    // Twenty bytes on the wire, one more for the terminator the client may not send.
    char password[LogonPasswordBytes + 1] = {};
    if (ZorbRecvBuffer(connection, password, LogonPasswordBytes) != 0) {
        ZorbReportError("Cannot get password from Archive Client");
        return -1;
    }
    // The password is unscrambled in place; the extra byte stays zero so LogonArchiveUser can read
    // it as text.
    ZorbScramble(password, LogonPasswordBytes, LogonPasswordKey);
    int32_t code = 0;
    const uint32_t logonId = LogonArchiveUser(name->c_str(), password, &code);
    WipeSecret(password, sizeof password);
    if (FailedLogon(logonId, code))
        ZorbCountGuess(connection);
    return SendLogonResult(connection, code, logonId);
}

int IPSIDLogon(RequestCall& call)
{
    ZorbConnection& connection = call.connection;
    if (const int32_t wait = GuessesWaitCode(connection); wait != 0)
        return SendLogonResult(connection, wait, 0);
    std::optional<std::string> sid = ZorbRecvString(connection, call.header, MaxSessionText);
    if (!sid) {
        ZorbReportError("IPSIDLogon:Cannot get SID from client");
        return -1;
    }
    const int setting = GetServerSettings().sidLogon;
    // The setting is checked after the SID is read; a refusal here replies LogonRefused and is not
    // counted as a guess.
    if (!SIDLogonAllowed(setting, connection.address)) {
        LogMessage(0, "IPSIDLogon:SID logon from %s refused (setting SIDLOGON is %d)",
                   connection.peerName.c_str(), setting);
        return SendLogonResult(connection, LogonRefused, 0);
    }
    int32_t code = 0;
    const uint32_t logonId = SIDLogonArchiveUser(sid->c_str(), &code);
    if (FailedLogon(logonId, code))
        ZorbCountGuess(connection);
    return SendLogonResult(connection, code, logonId);
}

bool SIDLogonAllowed(int setting, const sockaddr_storage& peer)
{
    return setting == SIDLogonAnyPeer || (setting == SIDLogonLoopback && ZorbIsLoopbackAddress(peer));
}

int IPLogoff(RequestCall& call)
{
    ZorbConnection& connection = call.connection;
    // The header's length field carries the logon id to log off, not a body length.
    const uint32_t target = call.header.length;
    const uint32_t caller = connection.logonId;
    // A session logs off itself; only an administrator's session logs off others.
    int32_t result = -1;
    // The caller's own logon id can always be logged off; any other id needs an administrator
    // level for the caller's session.
    if (target == caller || IsAdministratorLevel(GetSessionAccessLevel(caller)))
        result = LogoffArchiveUser(target);
    else
        LogMessage(0, "IPLogoff:Logon id may only log off its own session");
    return SendResultHeader(connection, result);
}

int IPResetAccessLevelsAndUsers(RequestCall& call)
{
    ZorbConnection& connection = call.connection;
    const int32_t level = call.accessLevel;
    int32_t result = -1;
    // A read-only archive is never reset, and a negative access level also gets -1 without a
    // reset.
    if (IsReadOnly())
        LogMessage(0, "IPResetAccessLevelsAndUsers:Archive read only");
    else if (level >= 0)
        result = ResetAccessLevelsAndUsers(level);
    return SendResultHeader(connection, result);
}

int IPGetEnv(RequestCall& call)
{
    ZorbConnection& connection = call.connection;
    const std::string& environment = GetServerSettings().environment;
    LogMessage(0, "IPGetEnv:%s", environment.c_str());
    int sent = 0;
    if (environment.empty()) {
        sent = ZorbSendInt(connection, 0);
    } else {
        // The length counts the terminator, so "PROD" is sent as 5 followed by five bytes; an
        // empty environment sends only 0.
        const size_t length = environment.size() + 1;
        sent = ZorbSendInt(connection, static_cast<int32_t>(length));
        if (sent == 0)
            sent = ZorbSendBuffer(connection, environment.c_str(), length);
    }
    if (sent != 0)
        return -1;
    ZorbDisconnect(connection);
    return 0;
}

int IPRC5PassPhrase(RequestCall& call)
{
    ZorbConnection& connection = call.connection;
    const uint32_t length = call.header.length;
    // At the guess limit the phrase is not read at all; the client gets PassPhraseError and is
    // disconnected.
    if (ZorbGuessLimitReached(connection)) {
        ZorbSendInt(connection, PassPhraseError);
        ZorbDisconnect(connection);
        return PassPhraseError;
    }
    // The length comes from the header and is capped before any buffer is allocated.
    if (length > MaxSessionText) {
        ZorbReportOversize(length, MaxSessionText);
        ZorbDisconnect(connection);
        return -1;
    }
    // The scrambled bytes may hold a NUL, so they are taken as bytes, not as text.
    std::optional<std::vector<uint8_t>> bytes = ZorbRecvAllocBuffer(connection, length, false);
    if (!bytes)
        return -1;
    ZorbScramble(bytes->data(), bytes->size(), PassPhraseKey);
    bytes->push_back(0);
    // After unscrambling, the phrase ends at its first zero byte; the pushed zero ends it when
    // there is none.
    std::string phrase(reinterpret_cast<const char*>(bytes->data()));
    WipeSecret(bytes->data(), bytes->size());

    int32_t number = 0;
    if (ZorbRecvInt(connection, number) != 0) {
        WipeSecret(phrase.data(), phrase.size());
        LogMessage(1, "IPRC5PassPhrase:Error getting phrase number from client");
        return -1;
    }
    // The first phrases make the archive's key: only someone at the server's own host
    // may choose them.
    int32_t code = PassPhraseError;
    // While the archive awaits its first phrases, a peer that is not loopback gets PassPhraseError
    // and nothing is entered.
    if (RC5AwaitsInitialisation() && !ZorbIsLoopbackAddress(connection.address))
        LogMessage(0, "IPRC5PassPhrase:Initialisation is accepted from loopback peers only, not from %s",
                   connection.peerName.c_str());
    else
        code = EnterRC5PassPhrase(phrase.c_str(), number);
    WipeSecret(phrase.data(), phrase.size());
    // Only a wrong phrase counts as a guess.
    if (code == PassPhraseWrong)
        ZorbCountGuess(connection);
    if (ZorbSendInt(connection, code) != 0) {
        LogMessage(1, "IPRC5PassPhrase:Error sending results to client");
        return -1;
    }
    ZorbDisconnect(connection);
    return code;
}

int IPRC5PassStatus(RequestCall& call)
{
    ZorbConnection& connection = call.connection;
    const int32_t code =
        GetRC5PassStatus(call.unlocked, static_cast<int32_t>(call.header.length));
    if (ZorbSendInt(connection, code) != 0) {
        LogMessage(1, "IPRC5PassStatus:Error sending results to client");
        return -1;
    }
    ZorbDisconnect(connection);
    return 0;
}

const char* ReadPhraseFile(const char* path)
{
    // The phrase lives in a static buffer: the returned pointer stays valid only until the next
    // call, which wipes and overwrites it.
    static char phrase[PhraseFileLimit + 1];
    if (!path)
        return nullptr;
    WipeSecret(phrase, sizeof phrase);
    FILE* file = std::fopen(path, "re");
    if (!file) {
        LogMessage(1, "Unable to open phrase file %s", path);
        return nullptr;
    }
    const bool read = std::fgets(phrase, sizeof phrase, file) != nullptr;
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (!read || failed) {
        LogMessage(1, "Error reading phrase from file %s", path);
        return nullptr;
    }
    // Cutting at the first CR and then at the first LF drops the line ending of both CRLF and LF
    // files.
    phrase[std::strcspn(phrase, "\r")] = '\0';
    phrase[std::strcspn(phrase, "\n")] = '\0';
    return phrase;
}

int LoadRC5PhrasesFromFiles()
{
    const ServerSettings& settings = GetServerSettings();
    // With RC5 disabled there is nothing to load, which counts as success.
    if (!settings.rc5Enable)
        return 1;
    const std::string* files[] = {&settings.phrase1File, &settings.phrase2File};
    // Files are tried as phrase numbers 1 and 2, skipping empty paths and unreadable files; the
    // first verified phrase returns 1, and 0 means neither was verified.
    for (int32_t number = 1; number <= 2; ++number) {
        const std::string& path = *files[number - 1];
        if (path.empty())
            continue;
        const char* phrase = ReadPhraseFile(path.c_str());
        if (!phrase)
            continue;
        const int32_t code = EnterRC5PassPhrase(phrase, number);
        // The static buffer from ReadPhraseFile is wiped as soon as the phrase has been entered.
        WipeSecret(const_cast<char*>(phrase), std::strlen(phrase));
        if (code == PassPhraseVerified)
            return 1;
    }
    return 0;
}
