// Commands for the session and pass-phrase messages.
#include "commands.h"

#include <cstdio>

#include "meanings.h"
#include "reports.h"
#include "secrets.h"
#include "session_requests.h"
#include "users/passphrases.h"

namespace {

// A logon id of 0 means the server refused; a code of 0 then reads "no reason given", while after
// a successful logon it reads "accepted", and any other code is spelled out by LogonCodeMeaning.
int PrintLogon(const char* what, int sent, const ClientLogonReply& reply)
{
    if (sent != 0) return ReportFailure(what);
    if (reply.logonId == 0) {
        std::printf("%s refused: logon code %d (%s)\n", what, reply.code,
                    reply.code == 0 ? "no reason given" : LogonCodeMeaning(reply.code).c_str());
        return ClientExitFailed;
    }
    std::printf("logged on: logon id %u (give it with --logon), logon code %d (%s)\n", reply.logonId, reply.code,
                reply.code == 0 ? "accepted" : LogonCodeMeaning(reply.code).c_str());
    return ClientExitOk;
}

// A request answered by one header whose value is the result: 0 or more is done, a
// negative value refused.
int PrintResult(const char* what, int sent, const ZorbMsgHeader& reply, const char* done, const char* refused)
{
    if (sent != 0) return ReportFailure(what);
    if (reply.MessageID != ZorbReplySuccess) return PrintRefusal(what, reply);
    // The header's length carries the result, and the cast to int32_t is what makes a refusal
    // visible: a length of 0xFFFFFFFF reads as -1, so it is reported with the refused text and
    // ClientExitFailed.
    const int32_t result = static_cast<int32_t>(reply.length);
    std::printf("%s: reply %u (success), result %d (%s)\n", what, reply.MessageID, result, result >= 0 ? done : refused);
    return result >= 0 ? ClientExitOk : ClientExitFailed;
}

int32_t PhraseNumber(const std::vector<std::string>& arguments)
{
    // number keeps its 0 start unless the parse sets it to 1 or 2, and CheckPhraseNumber relies on
    // that 0 to refuse any other argument; arguments[0] must exist.
    int64_t number = 0;
    ParseWholeNumber(arguments[0], 1, 2, number);
    return static_cast<int32_t>(number);
}

// The server main's first header, then the pass-phrase code. A status is a success
// whatever it says; an entered phrase when it was taken.
int PrintPassPhrase(const char* what, int sent, const ZorbMsgHeader& first, int32_t code, bool status)
{
    // A rejected first header is checked before sent, so it is reported as the feature being off
    // whatever the exchange returned.
    if (first.MessageID == ZorbReplyRejected) return PrintRefusal(what, first, "not supported: RC5 is off");
    if (sent != 0) return ReportFailure(what);
    if (first.MessageID != ZorbReplySuccess) {
        return PrintRefusal(what, first,
                            first.MessageID == ZorbReplyPermissionDenied
                                ? "permission denied: RC5 is off, or the server is unlocked already"
                                : nullptr);
    }
    std::printf("%s: code %d (%s)\n", what, code, PassPhraseCodeMeaning(code));
    // Only these three codes mean an entered phrase was taken; for a status request (status true),
    // any code that arrived after a successful first header is a success.
    const bool taken = code == PassPhraseVerified || code == PassPhraseWaitingForOther || code == PassPhraseInitialised;
    return status || taken ? ClientExitOk : ClientExitFailed;
}

}  // namespace

std::string CheckLogoffArguments(const std::vector<std::string>& arguments)
{
    int64_t id = 0;
    // No argument is allowed here; RunLogoff then logs off the connection's own logon id.
    if (!arguments.empty() && !ParseWholeNumber(arguments[0], 0, UINT32_MAX, id)) {
        return "the logon id must be a number from 0 to 4294967295, not '" + arguments[0] + "'";
    }
    return "";
}

std::string CheckPhraseNumber(const std::vector<std::string>& arguments)
{
    if (PhraseNumber(arguments) == 0) return "the pass phrase number must be 1 or 2, not '" + arguments[0] + "'";
    return "";
}

int RunLogon(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::string password;
    // arguments[1] is the password when it is given; otherwise it is typed without echo or read
    // from standard input, and none at all ends the command as a usage error.
    if (!GetSecret(arguments, 1, "Password for " + arguments[0] + ": ", "password", password)) return ClientExitUsage;
    ClientLogonReply reply;
    const int sent = ClientLogon(server, arguments[0], password, reply);
    // The password's bytes are zeroed as soon as ClientLogon has returned, whether or not the
    // exchange went.
    std::fill(password.begin(), password.end(), '\0');
    return PrintLogon("logon", sent, reply);
}

int RunSIDLogon(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    ClientLogonReply reply;
    return PrintLogon("SID logon", ClientSIDLogon(server, arguments[0], reply), reply);
}

int RunLogoff(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    // id is 64 bits wide so that the whole range from 0 to 4294967295 fits before the cast to
    // uint32_t; a given argument replaces the connection's own id.
    int64_t id = server.logonId;
    if (!arguments.empty()) ParseWholeNumber(arguments[0], 0, UINT32_MAX, id);
    ZorbMsgHeader reply;
    return PrintResult("logoff", ClientLogoff(server, static_cast<uint32_t>(id), reply), reply, "logged off",
                       "refused: no such session, or not the caller's own and the caller is no administrator");
}

int RunResetUsers(ZorbConnection& server, const std::vector<std::string>&)
{
    ZorbMsgHeader reply;
    return PrintResult("reset", ClientResetAccessLevelsAndUsers(server, reply), reply,
                       "the access levels and users are back at their defaults",
                       "refused or failed: only an administrator may reset them, and the files must be writable");
}

int RunEnv(ZorbConnection& server, const std::vector<std::string>&)
{
    std::string environment;
    if (ClientGetEnv(server, environment) != 0) return ReportFailure("env");
    // An empty environment name is shown as "(none set)" rather than as a blank.
    std::printf("environment: %s\n", environment.empty() ? "(none set)" : environment.c_str());
    return ClientExitOk;
}

int RunPassPhrase(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    const int32_t number = PhraseNumber(arguments);
    std::string phrase;
    // The phrase is prompted by its number ("Pass phrase 1: "), and it is zeroed right after the
    // exchange, like the password in RunLogon.
    if (!GetSecret(arguments, 1, "Pass phrase " + arguments[0] + ": ", "pass phrase", phrase)) return ClientExitUsage;
    ZorbMsgHeader first;
    int32_t code = 0;
    const int sent = ClientRC5PassPhrase(server, phrase, number, first, code);
    std::fill(phrase.begin(), phrase.end(), '\0');
    return PrintPassPhrase("pass phrase", sent, first, code, false);
}

int RunPassStatus(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    ZorbMsgHeader first;
    int32_t code = 0;
    // The phrase number travels in the request header, and passing true for status makes any
    // pass-phrase code count as a success.
    const int sent = ClientRC5PassStatus(server, PhraseNumber(arguments), first, code);
    return PrintPassPhrase("pass status", sent, first, code, true);
}
