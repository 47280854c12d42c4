// Commands for the session and pass-phrase messages.
#include "commands.h"

#include <charconv>
#include <cstdio>
#include <iostream>

#include "session_requests.h"

namespace {

// A secret given on the command line, or else one line read from standard input, so it
// need not appear in the process list.
bool SecretArgument(const std::vector<std::string>& arguments, size_t index, std::string& secret)
{
    if (arguments.size() > index) {
        secret = arguments[index];
        return true;
    }
    return static_cast<bool>(std::getline(std::cin, secret));
}

bool ParseInt(const std::string& text, int64_t least, int64_t most, int64_t& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= least && value <= most;
}

int PrintLogon(int sent, const ClientLogonReply& reply)
{
    if (sent != 0)
        return ClientExitFailed;
    std::printf("logon code %d, logon id %u\n", reply.code, reply.logonId);
    return reply.logonId != 0 ? ClientExitOk : ClientExitFailed;
}

int PrintResult(const char* what, int sent, const ZorbMsgHeader& reply)
{
    if (sent != 0)
        return ClientExitFailed;
    const int32_t result = static_cast<int32_t>(reply.length);
    std::printf("%s: reply %u, result %d\n", what, reply.MessageID, result);
    return reply.MessageID == ZorbReplySuccess && result >= 0 ? ClientExitOk : ClientExitFailed;
}

int PrintPassPhrase(const char* what, int sent, const ZorbMsgHeader& first, int32_t code)
{
    if (sent != 0)
        return ClientExitFailed;
    if (first.MessageID != ZorbReplySuccess) {
        std::printf("%s refused: reply %u\n", what, first.MessageID);
        return ClientExitFailed;
    }
    std::printf("%s code %d\n", what, code);
    return ClientExitOk;
}

}  // namespace

int RunLogon(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::string password;
    if (arguments.empty() || arguments.size() > 2 || !SecretArgument(arguments, 1, password))
        return ClientExitUsage;
    ClientLogonReply reply;
    return PrintLogon(ClientLogon(server, arguments[0], password, reply), reply);
}

int RunSIDLogon(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
        return ClientExitUsage;
    ClientLogonReply reply;
    return PrintLogon(ClientSIDLogon(server, arguments[0], reply), reply);
}

int RunLogoff(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    int64_t id = server.logonId;
    if (arguments.size() > 1 || (arguments.size() == 1 && !ParseInt(arguments[0], 0, UINT32_MAX, id)))
        return ClientExitUsage;
    ZorbMsgHeader reply;
    return PrintResult("logoff", ClientLogoff(server, static_cast<uint32_t>(id), reply), reply);
}

int RunResetUsers(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    if (!arguments.empty())
        return ClientExitUsage;
    ZorbMsgHeader reply;
    return PrintResult("reset", ClientResetAccessLevelsAndUsers(server, reply), reply);
}

int RunEnv(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    if (!arguments.empty())
        return ClientExitUsage;
    std::string environment;
    if (ClientGetEnv(server, environment) != 0)
        return ClientExitFailed;
    std::printf("%s\n", environment.c_str());
    return ClientExitOk;
}

int RunPassPhrase(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    int64_t number = 0;
    std::string phrase;
    if (arguments.empty() || arguments.size() > 2 || !ParseInt(arguments[0], 1, 2, number) ||
        !SecretArgument(arguments, 1, phrase))
        return ClientExitUsage;
    ZorbMsgHeader first;
    int32_t code = 0;
    const int sent = ClientRC5PassPhrase(server, phrase, static_cast<int32_t>(number), first, code);
    std::fill(phrase.begin(), phrase.end(), '\0');
    return PrintPassPhrase("pass phrase", sent, first, code);
}

int RunPassStatus(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    int64_t number = 0;
    if (arguments.size() != 1 || !ParseInt(arguments[0], 1, 2, number))
        return ClientExitUsage;
    ZorbMsgHeader first;
    int32_t code = 0;
    return PrintPassPhrase("pass status", ClientRC5PassStatus(server, static_cast<int32_t>(number), first, code),
                           first, code);
}
