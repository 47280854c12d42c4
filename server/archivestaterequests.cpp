/*
 * Three archive-state requests, each passing the caller's logon and access level to the lock,
 * unlock or initialise routine and answering that routine's result code with ReplyResult.
 */
#include "server/archivestaterequests.h"

#include "docstore/document_list.h"
#include "msglib/replies.h"
#include "server/archivestart.h"
#include "users/archivelock.h"

int IPLockArchive(ArchiveCall& call) {
  return ReplyResult(call.connection, LockArchive(call.connection.logonId, call.accessLevel, 0));
}

int IPUnlockArchive(ArchiveCall& call) {
  return ReplyResult(call.connection, UnlockArchive(call.connection.logonId, call.accessLevel));
}

int IPInitialiseArchive(ArchiveCall& call) {
  return ReplyResult(call.connection, InitialiseArchive(call.accessLevel, GetArchiveHomeDir()));
}
