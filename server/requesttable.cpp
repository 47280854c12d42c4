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

// Ids 1, 7 and 8 never reach this table: the message library answers them itself.
const RequestRoute routes[] = {
    {3000, 3999, "ProcessArchiveRequest", ProcessArchiveRequest, RequestNeedsAccessLevel, ArchiveFirstRead},
    {4000, 4999, "ProcessBLOBRequest", ProcessBLOBRequest, RequestNeedsAccessLevel, BLOBFirstRead},
    {5000, 5999, "ProcessBLOBPageRequest", ProcessBLOBPageRequest, RequestNeedsAccessLevel, PageFirstRead},
    {6003, 6003, "IPLogon", IPLogon, 0, LogonFirstRead},
    {6004, 6004, "IPLogoff", IPLogoff, 0},
    {6005, 6005, "IPResetAccessLevelsAndUsers", IPResetAccessLevelsAndUsers, RequestCallerLevel},
    {6006, 6006, "IPSIDLogon", IPSIDLogon, 0, TextFirstRead},
    {6007, 6007, "IPGetEnv", IPGetEnv, 0},
    {7000, 7999, "ProcessRegistryMessage", ProcessRegistryMessage, RequestNeedsAccessLevel, RegistryFirstRead},
    {8000, 8000, "IPRC5PassPhrase", IPRC5PassPhrase,
     RequestPassPhrase | RequestOnlyWhileLocked | RequestUnlocks, PhraseFirstRead},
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


