// Handlers of the database hive requests: rows of the archive request table
// (server/archivetable.cpp). A progress text is i32 length + 1, then the text and its
// NUL; a failure text reply is {code, length + 1} and the text with its NUL.
//
//   3094 IPCreateHiveSearch        header value n, n bytes document name, i32 m, m bytes
//                                  condition list (administrators; the read right on the
//                                  document unless _LINKS or _ANNOTATIONS). Takes the hive
//                                  lock file "archhive.lck" and fills the candidate tables:
//                                  {2, candidates}; {2, -9999} and the text when a hive is
//                                  in process; {2, negative} and the reason otherwise.
//   3095 IPClearHiveCandidateTables  (administrators) {2, 0}, or {2, n} and the reason.
//   3096 IPHiveRelated             header value n (at most 128), n bytes source name.
//                                  Progress texts for each related document, then i32
//                                  -1 and i32 0; or a text and i32 -1, i32 -1.
//   3097 IPExpandHCBLOBList        as 3096. {2, n} "Got N BLOBs taking up M MB", or
//                                  {4, n} and the reason; {6000, n} and the text for a
//                                  caller who is no administrator.
//   3098 IPHiveTestConnect         header value n, n bytes target database; i32 length and
//                                  user name; i32 length and password scrambled with the
//                                  hive-password key (each at most 1024 bytes with its
//                                  NUL; administrators). {2, 0} or a failure text.
//   3099 IPHiveToDB                header value: mode 1 (copy), 2 (copy, then delete from
//                                  the archive) or 4 (delete what an earlier transfer of
//                                  these candidates copied); unless 4, i32 length and
//                                  target database, user name and password as for 3098
//                                  (administrators; refused on a read-only archive).
//                                  {2, 1}, progress texts, i32 -1, then {2, 0} completed
//                                  or {4, 0} failed.
//   3100 IPRemoveHiveLock          an administrator's request deletes the lock file;
//                                  closed without a reply for every caller.
#pragma once

#include "server/archiverequests.h"

int IPCreateHiveSearch(ArchiveCall& call);
int IPClearHiveCandidateTables(ArchiveCall& call);
int IPHiveRelated(ArchiveCall& call);
int IPExpandHCBLOBList(ArchiveCall& call);
int IPHiveTestConnect(ArchiveCall& call);
int IPHiveToDB(ArchiveCall& call);
int IPRemoveHiveLock(ArchiveCall& call);

// The database hive's process-wide state: the source document of the candidates ("" when
// none) and whether related documents were gathered.
const std::string& GetHiveSourceName();
int GetHiveRelatedFlag();
// Forgets both (tests).
void ResetDatabaseHiveState();
