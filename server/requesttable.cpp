#include "server/requesttable.h"

#include "pages/pagerequests.h"
#include "server/archiverequests.h"
#include "server/blobrequests.h"
#include "server/sessionhandlers.h"
#include "settingsstore/registryrequests.h"

namespace {

// A name of the header's length and the 20 scrambled password bytes.
ZorbFirstRead LogonFirstRead(uint32_t, int32_t) { return ZorbReadsText(20); }
// A text of the header's length.
ZorbFirstRead TextFirstRead(uint32_t, int32_t) { return ZorbReadsText(); }
// The scrambled phrase of the header's length and the phrase's number.
ZorbFirstRead PhraseFirstRead(uint32_t, int32_t) { return ZorbReadsText(4); }

// Whether a row waits aside: no row here does. A series' entry only finds the request's
// row in the series' table, whose column decides for the request's handler; each single
// request reads no more than its first read holds and answers at once (a logon's wait for
// the login server holds the thread, as every wait for a peer server does).
constexpr bool kHoldsTheThread = false;

// Ids 1, 7 and 8 never reach this table: the message library answers them itself.
// {firstId, lastId, name, handler, flags, waitsAside, firstRead}
const RequestRoute routes[] = {
    {3000, 3999, "ProcessArchiveRequest", ProcessArchiveRequest, RequestNeedsAccessLevel, kHoldsTheThread,
     ArchiveFirstRead},
    {4000, 4999, "ProcessBLOBRequest", ProcessBLOBRequest, RequestNeedsAccessLevel, kHoldsTheThread, BLOBFirstRead},
    {5000, 5999, "ProcessBLOBPageRequest", ProcessBLOBPageRequest, RequestNeedsAccessLevel, kHoldsTheThread,
     PageFirstRead},
    {6003, 6003, "IPLogon", IPLogon, 0, kHoldsTheThread, LogonFirstRead},
    {6004, 6004, "IPLogoff", IPLogoff, 0, kHoldsTheThread},
    {6005, 6005, "IPResetAccessLevelsAndUsers", IPResetAccessLevelsAndUsers, RequestCallerLevel, kHoldsTheThread},
    {6006, 6006, "IPSIDLogon", IPSIDLogon, 0, kHoldsTheThread, TextFirstRead},
    {6007, 6007, "IPGetEnv", IPGetEnv, 0, kHoldsTheThread},
    {7000, 7999, "ProcessRegistryMessage", ProcessRegistryMessage, RequestNeedsAccessLevel, kHoldsTheThread,
     RegistryFirstRead},
    {8000, 8000, "IPRC5PassPhrase", IPRC5PassPhrase, RequestPassPhrase | RequestOnlyWhileLocked | RequestUnlocks,
     kHoldsTheThread, PhraseFirstRead},
    {8001, 8001, "IPRC5PassStatus", IPRC5PassStatus, RequestPassPhrase | RequestNeedsRC5, kHoldsTheThread},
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


