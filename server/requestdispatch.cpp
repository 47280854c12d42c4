#include "server/requestdispatch.h"

#include <any>
#include <ctime>
#include <string>

#include "foundation/eventlog.h"
#include "foundation/fibers.h"
#include "foundation/log.h"
#include "foundation/serverstate.h"
#include "platform/process/outsideprogram.h"
#include "msglib/replies.h"
#include "msglib/state.h"
#include "msglib/transfer.h"
#include "rowstore/connection.h"
#include "server/requesttable.h"
#include "users/accesslevels.h"
#include "users/sessions.h"

namespace {

void LogDuration(time_t start)
{
    long seconds = static_cast<long>(time(nullptr) - start);
    const char* prefix = seconds >= 60 ? "<-<- " : seconds >= 10 ? "<< " : "";
    LogMessage(0, "%sFinished processing message, took approx %ld seconds", prefix, seconds);
}

// Why the RC5 gate or the table turns a request away before any access check.
enum class GateRefusal { None, Locked, NotLocked, Unsupported };

GateRefusal GateRefusalOf(const RequestRoute* route, const RC5Gate& gate)
{
    const uint32_t flags = route != nullptr ? route->flags : 0;
    if (gate.Locked() && (flags & RequestPassPhrase) == 0) return GateRefusal::Locked;
    if ((flags & RequestOnlyWhileLocked) != 0 && !gate.Locked()) return GateRefusal::NotLocked;
    if (route == nullptr || ((flags & RequestNeedsRC5) != 0 && !gate.rc5)) return GateRefusal::Unsupported;
    return GateRefusal::None;
}

bool UsesAccessLevel(uint32_t flags) { return (flags & (RequestNeedsAccessLevel | RequestCallerLevel)) != 0; }

// What of the process's state belongs to the request being served, kept for a request
// while it waits aside and another runs: its caller (the session's logon id, and its
// level and whether that was an administrator's when the request began waiting) with the
// rest of what is current.
struct RequestState {
    uint32_t logonId = 0;
    std::string peer;
    int32_t sessionLevel = -1;
    bool administrator = false;
    int32_t accessLevel = -1;
    std::string userName;
    std::string eventLogUser;
    std::string lastMessage;
};

// The request being served: the caller it came from.
RequestState& Serving()
{
    static RequestState serving;
    return serving;
}

void SaveRequestState(std::any& slot)
{
    RequestState state = Serving();
    state.sessionLevel = state.logonId != 0 ? GetSessionAccessLevel(state.logonId) : -1;
    state.administrator = IsAdministratorLevel(state.sessionLevel) != 0;
    state.accessLevel = GetCurrentAccessLevel();
    state.userName = GetCurrentUserName();
    state.eventLogUser = GetEventLogRequestUser();
    state.lastMessage = GetLastMessage();
    slot = std::move(state);
}

void RestoreRequestState(const std::any& slot)
{
    const RequestState& state = std::any_cast<const RequestState&>(slot);
    Serving() = state;
    SetCurrentAccessLevel(state.accessLevel);
    RestoreCurrentUserName(state.userName);
    SetEventLogRequestUser(state.eventLogUser.c_str());
    SetLastMessage(0, "%s", state.lastMessage.c_str());
}

// A request that waited goes on only while its caller's session is as it was: a logoff,
// a session kept by another alone, a new access level (its own put out of use), or a
// level no longer an administrator's meanwhile take effect now. A request checks the
// rights it needs on a document again after its waits, but what it did as an
// administrator before (a check passed, a handle of another session's used) it cannot
// take back: it does not go on as one once its caller is no longer one.
bool RequestMayGoOn()
{
    const RequestState& state = Serving();
    if (state.logonId == 0 || state.sessionLevel < 0) return true;
    const int32_t level = GetSessionAccessLevel(state.logonId);
    const bool demoted = state.administrator && IsAdministratorLevel(level) == 0;
    if (level == state.sessionLevel && !demoted) return true;
    const char* change = level < 0                     ? "ended"
                         : level != state.sessionLevel ? "changed its access level"
                                                       : "lost the administrator's rights";
    LogMessage(0, "Dropped the request from %s: its session %s while it waited", state.peer.c_str(), change);
    return false;
}

// A query's rows left open mean a loop over them is under way (a query run once ends its
// rows at its first row, one read to its end or given up ends them too): the next
// request's statement would end them, and the loop would end short.
const char* ParkFault() { return RowStoreFetchingRows() ? "it reads a query's rows" : nullptr; }

}  // namespace

void RegisterRequestSwitching()
{
    FiberSetSwitchHooks({SaveRequestState, RestoreRequestState, RequestMayGoOn});
    // Another request may run on the one row-store connection while this one waits: its
    // statements would commit or undo a transaction left open.
    FiberSetParkRule([] { return !RowStoreInTransaction(); });
    FiberSetParkFault(ParkFault);
    // A stop reaches every wait of the requests: an outside program running for one is
    // ended with the stop.
    SetOutsideProgramStopWake(ZorbStopWakeFd());
}

void UnregisterRequestSwitching()
{
    FiberSetSwitchHooks({});
    FiberSetParkRule(nullptr);
    FiberSetParkFault(nullptr);
    SetOutsideProgramStopWake(-1);
}

ZorbFirstRead RequestFirstRead(const RC5Gate& gate, uint32_t messageId, uint32_t logonId)
{
    const RequestRoute* route = FindRequestRoute(messageId);
    if (GateRefusalOf(route, gate) != GateRefusal::None || route->handler == nullptr || route->firstRead == nullptr)
        return {};
    const int32_t level = UsesAccessLevel(route->flags) ? GetSessionAccessLevel(logonId) : -1;
    if ((route->flags & RequestNeedsAccessLevel) != 0 && level < 0) return {};
    return route->firstRead(messageId, level);
}

void ServeArchiveRequest(ZorbConnection& listener, ZorbConnection& connection, ZorbMsgHeader& header,
                         RC5Gate& gate)
{
    time_t start = time(nullptr);
    const uint32_t id = header.MessageID;
    const RequestRoute* route = FindRequestRoute(id);
    const uint32_t flags = route != nullptr ? route->flags : 0;

    switch (GateRefusalOf(route, gate)) {
        case GateRefusal::None:
            break;
        case GateRefusal::Locked:
            LogMessage(0, "Permission denied as server is using RC5 encryption but has not had pass phrase(s) entered");
            ZorbSendReply(connection, ZorbReplyPermissionDenied);
            return;
        case GateRefusal::NotLocked:
            ZorbSendReply(connection, ZorbReplyPermissionDenied);
            return;
        case GateRefusal::Unsupported:
            SetCurrentAccessLevel(-1);
            RefuseUnsupported(connection, id);
            LogDuration(start);
            return;
    }
    SetCurrentAccessLevel(-1);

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
        Serving() = RequestState{};
        Serving().logonId = connection.logonId;
        Serving().peer = connection.peerName;
        // Where a request may wait aside while others run. Its start and the rest of its
        // reply, before and after its handler, hold nothing. Inside its handler only
        // where its table row says so (a series' own dispatch sets it from the request's
        // row of the series' table): such a handler holds nothing another request may
        // change across its waits. And no request waits aside with a row-store
        // transaction open (the park rule above).
        FiberSetMayWaitAside(route->waitsAside);
        int result = route->handler(call);
        if ((flags & RequestUnlocks) != 0 && result == 1) gate.unlocked = 1;
        // Every handler closes its connection; one that forgot must not leave the client
        // waiting.
        ZorbDisconnect(connection);
        // Work the handler left pending is committed as the request ends, before what is
        // left of its reply leaves, so a request waiting for its reader holds none.
        RowStoreCommitPendingWork();
        // What is left of the reply reaches the client whatever becomes of the caller's
        // session: the work it answers is done.
        Serving() = RequestState{};
        FiberSetMayWaitAside(true);
    }
    if ((flags & RequestPassPhrase) == 0) LogDuration(start);
}

