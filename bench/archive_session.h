// What the timed tools that drive the archive server share beyond the loopback servers:
// the administrator's session on a new home or on one set up before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msglib/client.h"
#include "tools/corvane-client/session_requests.h"

namespace archive_session {

// The login server's users for an archive the administrator sets up.
inline constexpr const char* kUsers =
    "user a a\nuser Administrator brackenfolder\n"
    "access Administrator Live Corvane Administrator - full access to everything\n";

// A logon of the administrator: its logon id, 0 on failure.
inline uint32_t LogonAdministrator(uint16_t port)
{
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
    ClientLogonReply reply;
    return connection && ClientLogon(*connection, "Administrator", "brackenfolder", reply) == 0 ? reply.logonId : 0u;
}

// The administrator's session on a new home: the first logon locks it until the access
// levels and users are set up; then a logon of its own. 0 on failure.
inline uint32_t SetUpSession(uint16_t port)
{
    const uint32_t first = LogonAdministrator(port);
    if (first == 0) return 0;
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
    ZorbMsgHeader reply{};
    connection->logonId = first;
    if (ClientResetAccessLevelsAndUsers(*connection, reply) != 0 || ClientLogoff(*connection, first, reply) != 0)
        return 0;
    return LogonAdministrator(port);
}

}  // namespace archive_session
