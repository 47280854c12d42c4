// Commands for the messages the server's message library answers itself.
#include "commands.h"

#include "msglib/client_requests.h"
#include "reports.h"

#include <cstdio>

namespace {

// The handshake reply that names an archive server; a bare message-library server
// answers with another.
constexpr int32_t kArchiveServerReply = 290;

}  // namespace

int RunHandshake(ZorbConnection& server, const std::vector<std::string>&)
{
    // ZorbConnect has already made the handshake.
    std::printf("handshake reply %d (%s), client id %d\n", server.serverReplyId,
                server.serverReplyId == kArchiveServerReply ? "a Corvane archive server" : "not an archive server",
                server.clientId);
    return ClientExitOk;
}

int RunStop(ZorbConnection& server, const std::vector<std::string>&)
{
    ZorbMsgHeader reply;
    if (ZorbClientStopServer(server, reply) == 0) {
        std::printf("stop: reply %u (success): the server is stopping\n", reply.MessageID);
        return ClientExitOk;
    }
    if (reply.MessageID == 0) return ReportFailure("stop");
    return PrintRefusal("stop refused", reply,
                        reply.MessageID == ZorbReplyPermissionDenied
                            ? "permission denied: only a loopback peer or an administrator's logon id may stop the server"
                            : nullptr);
}
