#include "server/hiverequests.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "blobs/blobcontainers.h"
#include "docstore/document_list.h"
#include "foundation/byteorder.h"
#include "foundation/fibers.h"
#include "foundation/lockfile.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/scramblekeys.h"
#include "foundation/serversettings.h"
#include "foundation/strings.h"
#include "msglib/replies.h"
#include "msglib/report.h"
#include "msglib/scramble.h"
#include "msglib/state.h"
#include "msglib/transfer.h"
#include "rowstore/connection.h"
#include "rowstore/hivetransfer.h"
#include "server/requestclaims.h"
#include "users/accesslevels.h"

namespace {

constexpr const char* kHiveLockFile = "archhive.lck";
constexpr int32_t kHiveInProcess = -9999;
constexpr uint32_t kMaxSourceName = 128;
// Longest target database, user name and password, with their NULs.
constexpr uint32_t kMaxConnectText = 1024;
constexpr int32_t kBLOBBatch = 1000;
constexpr int32_t kEndOfTexts = -1;
constexpr const char* kHiveAdministratorsOnly = "Only an administrator may use this function";

enum HiveMode : int32_t { kHiveCopy = 1, kHiveCopyAndDelete = 2, kHiveDeleteOnly = 4 };

struct DatabaseHiveState {
  std::string sourceName;
  int related = 0;
};

DatabaseHiveState& State() {
  static DatabaseHiveState state;
  return state;
}

std::string HiveLockPath() { return JoinPath(GetArchiveHomeDir(), kHiveLockFile); }

// The claims of a database hive request, taken once its input is in and before it reads
// or changes anything of the hive, held until it ends: a request that expands containers
// (and waits aside while their uncompressing tool runs) holds the expansion as well. Empty
// when the request ended without them (the connection is closed). Waiting for them, the
// request waits aside.
struct HiveClaims {
  HeldClaim hive, expansion;
  explicit operator bool() const { return static_cast<bool>(hive); }
};

HiveClaims ClaimHive(ZorbConnection& connection, bool expands) {
  HiveClaims claims;
  claims.hive = TakeRequestClaim(RequestClaim::DatabaseHive, connection);
  if (claims.hive && expands) {
    claims.expansion = TakeRequestClaim(RequestClaim::ContainerExpansion, connection);
    if (!claims.expansion) claims.hive.Release();
  }
  return claims;
}

// i32 length + 1, the text and its NUL.
std::vector<uint8_t> CountedText(const std::string& text) {
  std::vector<uint8_t> bytes(4 + text.size() + 1, 0);
  PutU32LE(bytes.data(), static_cast<uint32_t>(text.size() + 1));
  std::memcpy(bytes.data() + 4, text.data(), text.size());
  return bytes;
}

bool SendProgress(ZorbConnection& connection, const std::string& text) {
  const std::vector<uint8_t> bytes = CountedText(text);
  return ZorbSendBuffer(connection, bytes.data(), bytes.size()) == 0;
}

bool SendInts(ZorbConnection& connection, int32_t first, int32_t second) {
  return ZorbSendInt(connection, first) == 0 && ZorbSendInt(connection, second) == 0;
}

// A text of length bytes (its NUL counted or not) when the length lies within the limit:
// unscrambled with the key when one is given, ending at its first NUL. nullopt after the
// length was refused with tooBig (length and limit) or the bytes could not be read
// (readFailure); the connection is closed either way.
std::optional<std::string> ReadConnectText(ArchiveCall& call, int64_t length, const char* tooBig,
                                           const char* readFailure, uint32_t key = 0) {
  if (length < 0 || length > kMaxConnectText) {
    ZorbReportError(tooBig, static_cast<int>(length), static_cast<int>(kMaxConnectText));
    ZorbDisconnect(call.connection);
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(length), '\0');
  if (ZorbRecvBuffer(call.connection, text.data(), text.size()) != 0) {
    ZorbReportError("%s", readFailure);
    return std::nullopt;
  }
  if (key != 0 && !text.empty()) ZorbScramble(text.data(), text.size(), key);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The target database, user name and password of 3098 and 3099.
struct ConnectArguments {
  std::string database, user, password;
};

struct ConnectTexts {
  const char* lengthFailure;
  const char* databaseTooBig;
  const char* databaseFailure;
  const char* userTooBig;
  const char* userFailure;
  const char* passwordTooBig;
  const char* passwordFailure;
};

// Reads the three texts; the database's length is the header's value when given, else
// an i32 before it as for the others.
std::optional<ConnectArguments> ReadConnectArguments(ArchiveCall& call, std::optional<uint32_t> databaseLength,
                                                     const ConnectTexts& texts) {
  auto length = [&](int32_t& value) {
    if (ZorbRecvInt(call.connection, value) == 0) return true;
    ZorbReportError("%s", texts.lengthFailure);
    return false;
  };
  int32_t announced = 0;
  if (!databaseLength && !length(announced)) return std::nullopt;
  const int64_t databaseBytes = databaseLength ? static_cast<int64_t>(*databaseLength) : announced;
  std::optional<std::string> database =
      ReadConnectText(call, databaseBytes, texts.databaseTooBig, texts.databaseFailure);
  if (!database || !length(announced)) return std::nullopt;
  std::optional<std::string> user = ReadConnectText(call, announced, texts.userTooBig, texts.userFailure);
  if (!user || !length(announced)) return std::nullopt;
  std::optional<std::string> password =
      ReadConnectText(call, announced, texts.passwordTooBig, texts.passwordFailure, HivePasswordKey);
  if (!password) return std::nullopt;
  return ConnectArguments{std::move(*database), std::move(*user), std::move(*password)};
}

// The source name of 3096 and 3097, whose length with its NUL is the header's value.
std::optional<std::string> ReadSourceName(ArchiveCall& call, const char* operation) {
  if (call.header.length > kMaxSourceName) {
    LogErrorAndClose(call.connection, "%s:Table name being passed is too big at %d, max is %d", operation,
                     static_cast<int>(call.header.length), static_cast<int>(kMaxSourceName));
    return std::nullopt;
  }
  std::optional<std::string> name = ZorbRecvString(call.connection, call.header, kMaxSourceName);
  if (!name) ZorbReportError("%s:Error getting source table name", operation);
  return name;
}

// Ends a 3096 stream with a text: the text, then i32 -1 twice.
int EndRelatedWithText(ZorbConnection& connection, const std::string& text) {
  if (SendProgress(connection, text)) SendInts(connection, kEndOfTexts, kEndOfTexts);
  ZorbDisconnect(connection);
  return 0;
}

enum class HiveOutcome { Completed, Failed, Unsent };

// Without a hive search (none made since the server started, or the candidates cleared)
// there are no candidates to work on.
constexpr const char* kNoHiveSearch = "No hive search is in process: run hive-search (and hive-related) first";

// Sends a progress text of the transfer; false after logging the failure.
bool Progress(ZorbConnection& connection, const std::string& text, const std::string& failure) {
  if (SendProgress(connection, text)) return true;
  LogMessage(1, "%s", failure.c_str());
  return false;
}

// A step's failure: its message as progress, and the transfer ends as failed.
HiveOutcome Failed(ZorbConnection& connection, const std::string& message, const std::string& failure) {
  return Progress(connection, message, failure) ? HiveOutcome::Failed : HiveOutcome::Unsent;
}

// A stop of the server ends the transfer between batches; what was committed stays, and
// running the hive again continues it.
bool Stopping(ZorbConnection& connection, HiveOutcome& outcome, const std::string& failure) {
  if (ZorbRunning()) return false;
  outcome = Failed(connection, "The server is stopping: run the hive again to finish it", failure);
  return true;
}

// Sends a step's note (what stays in the archive, and why) when it has one.
bool Note(ZorbConnection& connection, const std::string& note, const std::string& failure) {
  return note.empty() || Progress(connection, note, failure);
}

// The copy: the candidates' BLOBs first, then the rows, each row only once every BLOB it
// names is in the hive as the archive holds it.
HiveOutcome CopyToHive(ZorbConnection& connection) {
  std::string message;
  HiveOutcome outcome = HiveOutcome::Failed;
  const std::string blobFailure = "DoHiveToDB:Error sending fail reason of transfer BLOBs to client";
  // After a restart of the server no hive search is in process: its candidates are not
  // this server's to copy.
  if (State().sourceName.empty()) return Failed(connection, kNoHiveSearch, blobFailure);
  // The BLOB list is made from the candidates as they are now: 3097 is optional, and
  // 3096 may have changed them after it.
  if (ExpandHCBLOBListOracle(State().sourceName.c_str(), State().related, ExpandBLOBContainerOracle, message) != 0)
    return Failed(connection, message, blobFailure);
  const long long clashes = HiveFindBLOBClashesRowStore(message);
  if (clashes < 0) return Failed(connection, message, blobFailure);
  if (clashes > 0 &&
      !Progress(connection,
                FormatString("The hive holds other bytes under %lld BLOB handles of this hive (or inside them): those "
                             "BLOBs and the rows that name them stay in the archive (the server's log names each)",
                             clashes),
                blobFailure))
    return HiveOutcome::Unsent;
  uint32_t upTo = 0;
  for (;;) {
    if (Stopping(connection, outcome, blobFailure)) return outcome;
    if (HiveBLOBSOracle(kBLOBBatch, &upTo, message) != 0) return Failed(connection, message, blobFailure);
    if (upTo == 0) break;
    if (!Progress(connection, FormatString("Transferred BLOBs upto %u", upTo),
                  "DoHiveToDB:Error sending transferred BLOBs message to client"))
      return HiveOutcome::Unsent;
  }
  if (!Progress(connection, "Done BLOB transfer", "DoHiveToDB:Error sending transferred BLOBs message to client"))
    return HiveOutcome::Unsent;
  // The documents by name: sending progress may wait aside, and the list may change.
  std::vector<std::string> documents;
  if (HivedDocuments(State().sourceName.c_str(), State().related, documents, message) != 0)
    return Failed(connection, message, "DoHiveToDB:Error sending fail reason of transfer tag data to client");
  for (const std::string& name : documents) {
    const std::string sendFailure =
        FormatString("DoHiveToDB:Error sending about to transfer tag data from %s message to client", name.c_str());
    if (Stopping(connection, outcome, sendFailure)) return outcome;
    if (!Progress(connection, FormatString("About to transfer tag data from %s", name.c_str()), sendFailure))
      return HiveOutcome::Unsent;
    const bool copied = HiveTagTableOracle(name.c_str(), message) == 0;
    const std::string resultFailure =
        FormatString("DoHiveToDB:Error sending result of transfer tag data from %s message to client", name.c_str());
    if (copied && !Note(connection, message, resultFailure)) return HiveOutcome::Unsent;
    if (copied) message = FormatString("Done transfer of tag data from %s", name.c_str());
    if (!Progress(connection, message, resultFailure)) return HiveOutcome::Unsent;
    if (!copied) return HiveOutcome::Failed;
  }
  return HiveOutcome::Completed;
}

// The deletion from the archive of what the copy recorded, in one transaction.
HiveOutcome DeleteFromArchive(ZorbConnection& connection) {
  std::string message;
  if (!Progress(connection, "About to delete hived tags from source archive",
                "DoHiveToDB:Error sending about to delete tags message to client"))
    return HiveOutcome::Unsent;
  const std::string tagsFailure = "DoHiveToDB:Error sending fail reason for delete tags to client";
  if (DeleteHivedTagsOracle(ExpandBLOBContainerOracle, message) != 0) return Failed(connection, message, tagsFailure);
  if (!Note(connection, message, tagsFailure)) return HiveOutcome::Unsent;
  if (!Progress(connection, "About to delete hived BLOBs from source archive",
                "DoHiveToDB:Error sending about to delete BLOBs message to client"))
    return HiveOutcome::Unsent;
  if (DeleteHivedBLOBsOracle(message) != 0)
    return Failed(connection, message, "DoHiveToDB:Error sending fail reason for delete BLOBs to client");
  return HiveOutcome::Completed;
}

HiveOutcome DoHiveToDB(ZorbConnection& connection, int32_t mode) {
  if (mode == kHiveCopy || mode == kHiveCopyAndDelete) {
    const HiveOutcome copied = CopyToHive(connection);
    if (copied != HiveOutcome::Completed) return copied;
  }
  if (mode == kHiveCopyAndDelete || mode == kHiveDeleteOnly) {
    const HiveOutcome deleted = DeleteFromArchive(connection);
    if (deleted != HiveOutcome::Completed) return deleted;
  }
  // A copy keeps its candidates and the record of what it copied, so that a delete can
  // follow it; a delete has used them.
  std::string message;
  if (mode != kHiveCopy) ClearHiveCandidateTables(message);
  ClearBLOBTransferTable(message);
  if (!Progress(connection, "*** HIVE COMPLETE ***", "DoHiveToDB:Error hive complete message to client"))
    return HiveOutcome::Unsent;
  return HiveOutcome::Completed;
}

}  // namespace

const std::string& GetHiveSourceName() { return State().sourceName; }
int GetHiveRelatedFlag() { return State().related; }
void ResetDatabaseHiveState() { State() = DatabaseHiveState{}; }

int IPCreateHiveSearch(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const std::optional<SearchArguments> arguments = ReadSearchArguments(call);
  if (!arguments) return -1;
  const HiveClaims claims = ClaimHive(connection, false);
  if (!claims) return -1;
  const DocumentDefinition* definition = FindDocument(arguments->document.c_str());
  if (CheckRequestDocument(call, definition) != DocumentAccess::Usable) return ReplyDenied(connection);
  const std::string lockPath = HiveLockPath();
  std::string message;
  long long result;
  const int taken = TryCreateLockFile(lockPath);
  if (taken != 0) {
    // Another hive's state is left alone.
    result = kHiveInProcess;
    message = taken > 0 ? "A hive is already in process" : "Unable to create the hive lock file";
    if (taken < 0) LogMessage(1, "IPCreateHiveSearch:Unable to create %s", lockPath.c_str());
  } else {
    State().related = 0;
    result = CreateHiveSearchOracle(definition->name, arguments->criteria, message);
    State().sourceName = definition->name;
    if (result <= 0) unlink(lockPath.c_str());
  }
  const int32_t value = result > INT32_MAX ? INT32_MAX : static_cast<int32_t>(result);
  if (value >= 0) return ReplyResult(connection, value);
  return ReplyWithBytes(connection, ZorbReplySuccess, static_cast<uint32_t>(value), CountedText(message));
}

int IPClearHiveCandidateTables(ArchiveCall& call) {
  const HiveClaims claims = ClaimHive(call.connection, false);
  if (!claims) return -1;
  State() = DatabaseHiveState{};
  std::string message;
  if (ClearHiveCandidateTables(message) != 0) return ReplyFailureText(call.connection, message, ZorbReplySuccess);
  return ReplyResult(call.connection, 0);
}

int IPHiveRelated(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const std::optional<std::string> source = ReadSourceName(call, "IPHiveRelated");
  if (!source) return -1;
  if (!IsAdministratorLevel(call.accessLevel)) return EndRelatedWithText(connection, kHiveAdministratorsOnly);
  const HiveClaims claims = ClaimHive(connection, false);
  if (!claims) return -1;
  if (State().sourceName.empty()) return EndRelatedWithText(connection, kNoHiveSearch);
  State().related = 1;
  std::string message;
  std::vector<std::string> documents;
  if (HivedDocuments(source->c_str(), 1, documents, message) != 0) return EndRelatedWithText(connection, message);
  for (const std::string& name : documents) {
    if (strcasecmp(name.c_str(), source->c_str()) == 0) continue;
    if (!SendProgress(connection, FormatString("About to look for related documents in %s", name.c_str()))) return -1;
    if (HiveFindRelatedOracle(name.c_str(), source->c_str(), message) != 0)
      return EndRelatedWithText(connection, message);
    if (!SendProgress(connection, FormatString("Done related documents for %s", name.c_str()))) return -1;
  }
  const long long total = GetHCRelatedCount(source->c_str(), message);
  if (total < 0) return EndRelatedWithText(connection, message);
  if (SendProgress(connection, FormatString("Total related documents found is %lld", total)))
    SendInts(connection, kEndOfTexts, 0);
  ZorbDisconnect(connection);
  return 0;
}

int IPExpandHCBLOBList(ArchiveCall& call) {
  const std::optional<std::string> source = ReadSourceName(call, "IPExpandHCBLOBList");
  if (!source) return -1;
  if (!IsAdministratorLevel(call.accessLevel))
    return ReplyFailureText(call.connection, kHiveAdministratorsOnly, ZorbReplyPermissionDenied);
  const HiveClaims claims = ClaimHive(call.connection, true);
  if (!claims) return -1;
  if (State().sourceName.empty()) return ReplyFailureText(call.connection, kNoHiveSearch, ZorbReplyFailure);
  std::string message;
  const int result = ExpandHCBLOBListOracle(source->c_str(), State().related, ExpandBLOBContainerOracle, message);
  return ReplyFailureText(call.connection, message, result < 0 ? ZorbReplyFailure : ZorbReplySuccess);
}

int IPHiveTestConnect(ArchiveCall& call) {
  static constexpr ConnectTexts kTexts{
      "IPHiveTestConnect:Error getting string length from client",
      "IPHiveTestConnect:Server/SID identifier too big at %d bytes, max is %d",
      "IPHiveTestConnect:Error getting server/SID identifier from client",
      "IPHiveTestConnect:Username too big at %d bytes, max is %d",
      "IPHiveTestConnect:Error getting username from client",
      "IPHiveTestConnect:Password too big at %d bytes, max is %d",
      "IPHiveTestConnect:Error getting password from client"};
  const std::optional<ConnectArguments> target = ReadConnectArguments(call, call.header.length, kTexts);
  if (!target) return -1;
  if (strcasecmp(target->database.c_str(), GetServerSettings().oracleDbName.c_str()) == 0)
    return ReplyFailureText(call.connection, "You cannot hive to the database you are hiving from");
  // The test logs on through the hive's target connection, which a transfer may hold.
  const HiveClaims claims = ClaimHive(call.connection, false);
  if (!claims) return -1;
  std::string message;
  if (HiveTestConnectOracle(target->database.c_str(), target->user.c_str(), target->password.c_str(), message) != 0)
    return ReplyFailureText(call.connection, message);
  return ReplyResult(call.connection, 0);
}

int IPHiveToDB(ArchiveCall& call) {
  static constexpr ConnectTexts kTexts{
      "IPHiveToDB:Error getting string length from client",
      "IPHiveToDB:Server/SID identifier too big at %d bytes, max is %d",
      "IPHiveToDB:Error getting server/SID identifier from client",
      "IPHiveToDB:Username too big at %d bytes, max is %d",
      "IPHiveToDB:Error getting username from client",
      "IPHiveToDB:Password too big at %d bytes, max is %d",
      "IPHiveToDB:Error getting password from client"};
  ZorbConnection& connection = call.connection;
  const int32_t mode = static_cast<int32_t>(call.header.length);
  if (mode != kHiveCopy && mode != kHiveCopyAndDelete && mode != kHiveDeleteOnly)
    return ReplyFailureText(connection, FormatString("IPHiveToDB:Unknown hive mode %d", mode));
  std::optional<ConnectArguments> target;
  if (mode != kHiveDeleteOnly && !(target = ReadConnectArguments(call, std::nullopt, kTexts))) return -1;
  // Every mode expands containers: a copy those of its list, a deletion those its rows
  // hold.
  const HiveClaims claims = ClaimHive(connection, true);
  if (!claims) return -1;
  if (target) {
    std::string message;
    if (HiveConnectOracle(target->database.c_str(), target->user.c_str(), target->password.c_str(), message) != 0)
      return ReplyFailureText(connection, message);
  }
  HiveOutcome outcome = HiveOutcome::Unsent;
  if (ZorbSendHeader(connection, ZorbReplySuccess, 1) == 0) outcome = DoHiveToDB(connection, mode);
  // A transfer that ended between deleting the rows and their BLOBs deletes neither.
  if (outcome != HiveOutcome::Completed) RollbackOn(kRowStoreMainConnection);
  OracleFreeHiveHandles();
  if (outcome != HiveOutcome::Unsent && ZorbSendInt(connection, kEndOfTexts) == 0)
    ZorbSendReply(connection, outcome == HiveOutcome::Completed ? ZorbReplySuccess : ZorbReplyFailure);
  ZorbDisconnect(connection);
  return 0;
}

int IPRemoveHiveLock(ArchiveCall& call) {
  if (IsAdministratorLevel(call.accessLevel)) unlink(HiveLockPath().c_str());
  return ReplySilent(call.connection);
}
