// The administrator's session of the timed tools that drive the server binary on a new
// home.
#pragma once

#include <cstdint>
#include <memory>

#include "msglib/client.h"
#include "tools/corvane-client/session_requests.h"

// The first logon of a new home locks it until the access levels and users are set up;
// they are, and then a logon of its own is made. Its id, 0 on failure.
inline uint32_t SetUpSession(uint16_t port)
{
    auto logon = [port] {
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
        ClientLogonReply reply;
        return connection && ClientLogon(*connection, "Administrator", "brackenfolder", reply) == 0 ? reply.logonId
                                                                                                    : 0u;
    };
    const uint32_t first = logon();
    if (first == 0) return 0;
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
    ZorbMsgHeader reply{};
    connection->logonId = first;
    if (ClientResetAccessLevelsAndUsers(*connection, reply) != 0 || ClientLogoff(*connection, first, reply) != 0)
        return 0;
    return logon();
}
