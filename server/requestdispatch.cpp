#include "server/requestdispatch.h"

#include <ctime>

#include "foundation/log.h"
#include "foundation/serverstate.h"
#include "msglib/replies.h"
#include "msglib/transfer.h"
#include "server/requesttable.h"
#include "users/sessions.h"

namespace {

void LogDuration(time_t start)
{
    long seconds = static_cast<long>(time(nullptr) - start);
    const char* prefix = seconds >= 60 ? "<-<- " : seconds >= 10 ? "<< " : "";
    LogMessage(0, "%sFinished processing message, took approx %ld seconds", prefix, seconds);
}

}  // namespace

void ServeArchiveRequest(ZorbConnection& listener, ZorbConnection& connection, ZorbMsgHeader& header,
                         RC5Gate& gate)
{
    time_t start = time(nullptr);
    const uint32_t id = header.MessageID;
    const RequestRoute* route = FindRequestRoute(id);
    const uint32_t flags = route != nullptr ? route->flags : 0;

    if (gate.Locked() && (flags & RequestPassPhrase) == 0) {
        LogMessage(0, "Permission denied as server is using RC5 encryption but has not had pass phrase(s) entered");
        ZorbSendReply(connection, ZorbReplyPermissionDenied);
        return;
    }
    if ((flags & RequestOnlyWhileLocked) != 0 && !gate.Locked()) {
        ZorbSendReply(connection, ZorbReplyPermissionDenied);
        return;
    }
    SetCurrentAccessLevel(-1);
    if (route == nullptr || ((flags & RequestNeedsRC5) != 0 && !gate.rc5)) {
        RefuseUnsupported(connection, id);
        LogDuration(start);
        return;
    }

    int32_t level = -1;
    if ((flags & RequestNeedsAccessLevel) != 0) {
        SetCurrentUser(connection.logonId);
        level = GetSessionAccessLevel(connection.logonId);
        if (level < 0) {
            ZorbSendHeader(connection, ZorbReplyPermissionDenied, 1);
            LogMessage(0, "No access level found, message denied");
            ZorbDisconnect(connection);
            return;
        }
        // The first header leaves with the handler's first bytes.
        if (ZorbHoldHeader(connection, ZorbReplySuccess, 1) != 0) return;
        SetCurrentAccessLevel(level);
    } else if ((flags & RequestCallerLevel) != 0) {
        level = GetSessionAccessLevel(connection.logonId);
    }
    if ((flags & RequestPassPhrase) != 0 && ZorbSendHeader(connection, ZorbReplySuccess, 1) != 0) {
        return;
    }

    if (route->handler == nullptr) {
        RefuseUnsupported(connection, id);
    } else {
        RequestCall call{listener, connection, header, level, gate.unlocked};
        int result = route->handler(call);
        if ((flags & RequestUnlocks) != 0 && result == 1) gate.unlocked = 1;
        // Every handler closes its connection; one that forgot must not leave the client
        // waiting.
        ZorbDisconnect(connection);
    }
    if ((flags & RequestPassPhrase) == 0) LogDuration(start);
}

