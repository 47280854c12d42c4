/*
 * Serves the hive requests. IPCreateHive takes an archive lock, and IPEndHive releases it. While
 * the lock is held, searches can be added to the hive. PerformHive then writes the hive into a
 * directory: either the configured default or one the client names. Search handles arrive as the
 * header value and are resolved through GetSearchFromHandle. IPPerformHive reads its directory
 * text and then three i32 in that order, and refuses a name holding a control character or the
 * home directory itself.
 */
#include "server/directoryhiverequests.h"

#include <cstdint>
#include <optional>
#include <string>

#include "deposit/hive.h"
#include "docstore/document_list.h"
#include "docstore/searches.h"
#include "foundation/byteorder.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "msglib/replies.h"
#include "msglib/report.h"
#include "msglib/transfer.h"
#include "users/archivelock.h"

namespace {

// Longest hive directory a client may name, with its NUL.
constexpr uint32_t kMaxHiveDirectory = 1024;
// Highest client version of IPPerformHive accepted; any lower value, 0 or negative included,
// passes the check below.
constexpr int32_t kPerformHiveVersion = 1;

// The search a header's value names; nullptr (logged with the handler's text, answered
// {4, 0}) when it names none.
SearchResults* RequestSearch(ArchiveCall& call, const char* invalid) {
  // The header value is read as a search handle, not as a byte count.
  SearchResults* search = GetSearchFromHandle(call.header.length);
  if (search == nullptr) {
    ZorbReportError("%s", invalid);
    ReplyFailure(call.connection);
  }
  return search;
}

// Bytes below 0x20 and DEL count; bytes of 0x80 and above pass, since each is taken unsigned.
bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

std::string DefaultHiveDirectory() {
  const std::string& configured = GetServerSettings().hiveDir;
  return configured.empty() ? JoinPath(GetArchiveHomeDir(), "hive/") : configured;
}

int IPCreateHive(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  // On success the lock is kept past the reply, until IPEndHive releases it.
  if (LockArchive(connection.logonId, call.accessLevel, 1) != 0) {
    ZorbReportError("IPCreateHive:Could not lock archive");
    return ReplyDenied(connection);
  }
  SearchResults* search = GetSearchFromHandle(call.header.length);
  if (search == nullptr) {
    // The lock was already taken, so it is released before the refusal.
    UnlockArchive(connection.logonId, call.accessLevel);
    ZorbReportError("IPCreateHive:Passed invalid search handle from Archive client");
    return ReplyFailure(connection);
  }
  const int result = CreateHive(search);
  // A non-negative result (the BLOB count) leaves the archive locked for the hive.
  if (result < 0) UnlockArchive(connection.logonId, call.accessLevel);
  return ReplyResult(connection, result);
}

int IPAddSearchToHive(ArchiveCall& call) {
  SearchResults* search = RequestSearch(call, "IPAddSearchToHive:Passed invalid search handle from Archive client");
  if (search == nullptr) return 0;
  return ReplyResult(call.connection, AddSearchToHive(search));
}

int IPEndHive(ArchiveCall& call) {
  // Unlocks without checking that IPCreateHive locked, then ends the hive and frees all searches,
  // so no handle from before stays valid.
  UnlockArchive(call.connection.logonId, call.accessLevel);
  EndHive();
  FreeAllSearches();
  return ReplyResult(call.connection, 0);
}

int IPGetHiveStatus(ArchiveCall& call) {
  // Zeroed so that each word GetHiveStatus leaves untouched is sent as 0.
  int32_t words[5] = {};
  GetHiveStatus(&words[0], &words[1], &words[2], &words[3], &words[4]);
  uint8_t bytes[sizeof words];
  // Each word goes little-endian into 4 bytes: 5 words make the 20-byte answer.
  for (size_t w = 0; w < 5; ++w) PutU32LE(bytes + 4 * w, static_cast<uint32_t>(words[w]));
  ZorbSendBuffer(call.connection, bytes, sizeof bytes);
  // The raw words are the whole answer: no reply header follows, and the connection is closed.
  ZorbDisconnect(call.connection);
  return 0;
}

int IPPerformDefaultHive(ArchiveCall& call) {
  // The header value is taken as the hive mode; the keep flag is always 0 here.
  const int32_t mode = static_cast<int32_t>(call.header.length);
  return ReplyResult(call.connection, PerformHive(DefaultHiveDirectory(), mode, 0));
}

int IPPerformHive(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  // Checked before anything is received, so an overlong name is never read.
  if (call.header.length > kMaxHiveDirectory)
    return LogErrorAndClose(connection, "Unable to allocate space for hive dir name");
  std::optional<std::string> directory = ZorbRecvString(connection, call.header, kMaxHiveDirectory);
  if (!directory) return -1;
  if (HasControlCharacter(*directory)) {
    ZorbReportError("IPPerformHive:The hive directory holds a control character");
    return ReplyFailure(connection);
  }
  // A relative name lies under the home directory: "backup" becomes the home directory joined with
  // "backup", then gains a trailing '/'.
  if (!directory->empty() && directory->front() != '/') *directory = JoinPath(GetArchiveHomeDir(), *directory);
  // A trailing '/' gives the path the same form as the home directory it is compared with next.
  if (!directory->empty() && directory->back() != '/') directory->push_back('/');
  // An empty name skips both rewrites and this check.
  if (!directory->empty() && IsHomeDirectory(*directory))
    return LogErrorAndClose(connection, "You cannot hive into the current archive home dir");
  int32_t version = 0, mode = 0, keep = 0;
  if (ZorbRecvInt(connection, version) != 0) {
    ZorbReportError("Unable to get version for Perform Hive");
    return -1;
  }
  // A newer client is answered {4, 0} before its mode and keep flag are read.
  if (version > kPerformHiveVersion) {
    ZorbReportError("Unable to perform hive as client Perform Hive > 1");
    return ReplyFailure(connection);
  }
  if (ZorbRecvInt(connection, mode) != 0) {
    ZorbReportError("Unable to get hive handle for Perform Hive");
    return -1;
  }
  if (ZorbRecvInt(connection, keep) != 0) {
    ZorbReportError("Unable to get keep documents setting for Perform Hive");
    return -1;
  }
  return ReplyResult(connection, PerformHive(*directory, mode, keep));
}
