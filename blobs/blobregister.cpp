#include "blobs/blobregister.h"

#include <cstdint>

#include "blobs/blobrequests.h"
#include "blobs/blobserver.h"
#include "blobs/mimetypes.h"
#include "oracle/blobtable.h"
#include "server/archivestart.h"
#include "server/requesttable.h"
#include "server/servermain.h"
#include "users/accesslevels.h"

namespace {

// The older store's master file is never sorted in place by this server, so it always
// counts as sorted.
int IsBLOBDatSorted() { return 1; }

int CreateBLOBTableForArchive(int32_t level) {
  if (!IsAdministratorLevel(level)) return -2;
  return EnsureBLOBSQLTableExists() == 0 ? 0 : -1;
}

}  // namespace

void RegisterBLOBStore() {
  SetRequestSeriesHandler(4000, ProcessBLOBRequest);
  ArchiveStartHooks hooks = GetArchiveStartHooks();
  hooks.checkBLOBSorted = IsBLOBDatSorted;
  hooks.loadBLOBMimeFile = LoadBLOBMimeFile;
  hooks.ensureBLOBTable = EnsureBLOBSQLTableExists;
  hooks.createBLOBTableForArchive = CreateBLOBTableForArchive;
  SetArchiveStartHooks(hooks);
  SetBLOBServerHooks([] { return ConnectToBLOBServer() < 0 ? -1 : 0; }, CloseBLOBServer);
}
