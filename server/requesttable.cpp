#include "server/requesttable.h"

#include "foundation/log.h"
#include "msglib/replies.h"
#include "server/archiverequests.h"
#include "server/sessionhandlers.h"

namespace {

// Ids 1, 7 and 8 never reach this table: the message library answers them itself.
// Rows without a handler are filled by SetRequestSeriesHandler.
RequestRoute routes[] = {
    {3000, 3999, "ProcessArchiveRequest", ProcessArchiveRequest, RequestNeedsAccessLevel},
    {4000, 4999, "ProcessBLOBRequest", nullptr, RequestNeedsAccessLevel},
    {5000, 5999, "ProcessBLOBPageRequest", nullptr, RequestNeedsAccessLevel},
    {6003, 6003, "IPLogon", IPLogon, 0},
    {6004, 6004, "IPLogoff", IPLogoff, 0},
    {6005, 6005, "IPResetAccessLevelsAndUsers", IPResetAccessLevelsAndUsers, RequestCallerLevel},
    {6006, 6006, "IPSIDLogon", IPSIDLogon, 0},
    {6007, 6007, "IPGetEnv", IPGetEnv, 0},
    {7000, 7999, "ProcessRegistryMessage", nullptr, RequestNeedsAccessLevel},
    {8000, 8000, "IPRC5PassPhrase", IPRC5PassPhrase,
     RequestPassPhrase | RequestOnlyWhileLocked | RequestUnlocks},
    {8001, 8001, "IPRC5PassStatus", IPRC5PassStatus, RequestPassPhrase | RequestNeedsRC5},
};

}  // namespace

std::span<const RequestRoute> RequestRoutes() { return routes; }

const RequestRoute* FindRequestRoute(uint32_t messageId)
{
    for (const RequestRoute& route : routes) {
        if (messageId >= route.firstId && messageId <= route.lastId) return &route;
    }
    return nullptr;
}

int SetRequestSeriesHandler(uint32_t firstId, RequestHandler handler)
{
    for (RequestRoute& route : routes) {
        if (route.firstId == firstId) {
            route.handler = handler;
            return 0;
        }
    }
    return -1;
}

void RefuseUnsupported(ZorbConnection& connection, uint32_t messageId)
{
    LogMessage(1, "Message ID:%u is not supported by this server", messageId);
    ReplyNotSupported(connection);
}
