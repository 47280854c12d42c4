// Commands for the messages the server's message library answers itself.
#include "commands.h"

#include "msglib/client_requests.h"

#include <cstdio>

int RunHandshake(ZorbConnection& server, const std::vector<std::string>&) {
    // ZorbConnect has already made the handshake.
    std::printf("handshake reply %d, client id %d\n", server.serverReplyId, server.clientId);
    return ClientExitOk;
}

int RunStop(ZorbConnection& server, const std::vector<std::string>&) {
    ZorbMsgHeader reply;
    if (ZorbClientStopServer(server, reply) == 0) {
        std::printf("server stopping\n");
        return ClientExitOk;
    }
    if (reply.MessageID != 0) std::printf("stop refused: reply %u\n", reply.MessageID);
    return ClientExitFailed;
}
