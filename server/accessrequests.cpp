#include "server/accessrequests.h"

#include <strings.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "docstore/row_hooks.h"
#include "foundation/log.h"
#include "foundation/scramblekeys.h"
#include "foundation/serverstate.h"
#include "foundation/strings.h"
#include "msglib/replies.h"
#include "msglib/scramble.h"
#include "msglib/transfer.h"
#include "rowstore/filterlist.h"
#include "users/accesslevels.h"
#include "users/checkouts.h"
#include "users/sessions.h"
#include "users/usertable.h"

namespace {

// Each password of a password change: 20 bytes on the wire, scrambled on their own.
constexpr size_t kPasswordBytes = 20;

// The audit-server event of a replaced access-level table.
constexpr int kAuditUpdateAccess = 8;

uint32_t Caller(const ArchiveCall& call) { return call.connection.logonId; }

int ReleaseTable(ArchiveCall& call, CheckedOutTable table) {
  const CheckOutRelease released = ReleaseCheckOut(table, Caller(call));
  return ReplyResult(call.connection, released == CheckOutRelease::HeldByAnother ? kCheckOutHeldByAnother : 0);
}

// The user table's framing: the user count, then the header {code, value}.
int ReplyUserTableWithoutRecords(ZorbConnection& connection, uint32_t code) {
  if (ZorbSendInt(connection, 0) != 0) return -1;
  return ReplyWithBytes(connection, code, 0, {});
}

// Whether the name is the caller's own: the name it logged on with, or its user's.
bool IsCallersName(uint32_t logonId, const char* name) {
  const std::optional<SessionRecord> session = FindSession(logonId);
  if (!session) return false;
  return strcasecmp(name, session->userName.c_str()) == 0 ||
         (!session->tableName.empty() && strcasecmp(name, session->tableName.c_str()) == 0);
}

// A text sent with its NUL, the length counting it.
int ReplyText(ZorbConnection& connection, const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return ReplyData(connection, bytes);
}

}  // namespace

int IPGetAccessLevels(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  if (IsCheckedOut(CheckedOutTable::AccessLevels)) return ReplyResult(connection, 0);
  // The copy sent is scrambled, never the live table.
  std::vector<uint8_t> bytes = EncodeAccessLevelTable(AccessLevelTable().data(), NumAccessLevels);
  ZorbScramble(bytes.data(), bytes.size(), AccessLevelsKey);
  if (ReplyData(connection, bytes) != 0) return LogErrorAndClose(connection, "Cannot send Access Levels to the client");
  TakeCheckOut(CheckedOutTable::AccessLevels, Caller(call));
  return 0;
}

int IPReleaseAccessLevels(ArchiveCall& call) { return ReleaseTable(call, CheckedOutTable::AccessLevels); }

int IPUpdateAccessLevels(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  if (!HoldsCheckOut(CheckedOutTable::AccessLevels, Caller(call))) return ReplyDenied(connection, 0);
  std::vector<uint8_t> bytes(static_cast<size_t>(NumAccessLevels) * AccessLevelRecordSize);
  if (ZorbRecvBuffer(connection, bytes.data(), bytes.size()) != 0)
    return LogErrorAndClose(connection, "Cannot get Access Levels from the client");
  // The table waited aside while it arrived: the check-out may have ended meanwhile.
  if (!HoldsCheckOut(CheckedOutTable::AccessLevels, Caller(call))) return ReplyDenied(connection, 0);
  // A read-only archive refuses once the table has been read, so the client that sent
  // it sees the connection close rather than a reset.
  if (IsReadOnly()) {
    LogMessage(0, "%s:Archive read only", call.request.name);
    return ReplySilent(connection);
  }
  ZorbScramble(bytes.data(), bytes.size(), AccessLevelsKey);
  const int result = UpdateAccessLevels(DecodeAccessLevelTable(bytes.data(), NumAccessLevels));
  if (result == 0) HookSendAuditServerMessage(kAuditUpdateAccess, "UpdateAccess", "Updated access levels", nullptr);
  return ReplyResult(connection, result);
}

int IPGetUserTable(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  if (IsCheckedOut(CheckedOutTable::Users))
    return ReplyUserTableWithoutRecords(connection, ZorbReplySuccess);
  if (EnsureUserListLoaded() != 0) return ReplyUserTableWithoutRecords(connection, ZorbReplyFailure);
  // Records carry no password: the encoder writes those fields as zeros.
  const std::vector<UserRecord> records = GetUserTableRecords();
  std::vector<uint8_t> bytes = EncodeUserTable(records.data(), records.size());
  ZorbScramble(bytes.data(), bytes.size(), UserTableKey);
  if (ZorbSendInt(connection, GetUserCount()) != 0 || ReplyData(connection, bytes) != 0)
    return LogErrorAndClose(connection, "Cannot send user table to the client");
  TakeCheckOut(CheckedOutTable::Users, Caller(call));
  return 0;
}

int IPReleaseUserTable(ArchiveCall& call) { return ReleaseTable(call, CheckedOutTable::Users); }

int IPUpdateUserTable(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  auto holdsBoth = [&] {
    return HoldsCheckOut(CheckedOutTable::AccessLevels, Caller(call)) &&
           HoldsCheckOut(CheckedOutTable::Users, Caller(call));
  };
  if (!holdsBoth()) return ReplyDenied(connection, 0);
  const size_t count = GetUserTableCapacity();
  std::vector<uint8_t> bytes(count * UserRecordSize);
  if (ZorbRecvBuffer(connection, bytes.data(), bytes.size()) != 0)
    return LogErrorAndClose(connection, "Cannot get user table from the client");
  // The table waited aside while it arrived: the check-outs may have ended meanwhile.
  if (!holdsBoth()) return ReplyDenied(connection, 0);
  ZorbScramble(bytes.data(), bytes.size(), UserTableKey);
  const std::vector<UserRecord> table = DecodeUserTable(bytes.data(), count);
  // A client may have filled the password fields: they are read by nobody.
  WipeSecret(bytes.data(), bytes.size());
  return ReplyResult(connection, ApplyUserTable(table, static_cast<int32_t>(call.header.length)));
}

int IPGetDocumentRights(ArchiveCall& call) {
  const uint32_t rights = GetAccessRights(call.accessLevel, static_cast<int32_t>(call.header.length));
  return ReplyResult(call.connection, static_cast<int32_t>(rights));
}

int IPKeepOnlySession(ArchiveCall& call) {
  return ReplyResult(call.connection, KeepOnlySession(Caller(call), call.accessLevel, 0));
}

int IPUpdatePassword(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  // Each password gets one more byte, so it ends inside its buffer whatever was sent.
  char oldPassword[kPasswordBytes + 1] = {};
  char newPassword[kPasswordBytes + 1] = {};
  const bool received = ZorbRecvBuffer(connection, oldPassword, kPasswordBytes) == 0 &&
                        ZorbRecvBuffer(connection, newPassword, kPasswordBytes) == 0;
  if (!received) {
    // Either may have been read, whole or in part.
    WipeSecret(oldPassword, sizeof oldPassword);
    WipeSecret(newPassword, sizeof newPassword);
    LogMessage(1, "Error getting old or new password for update password");
    return -1;
  }
  ZorbScramble(oldPassword, kPasswordBytes, PasswordsKey);
  ZorbScramble(newPassword, kPasswordBytes, PasswordsKey);
  // The change is always the caller's own: the session names the user.
  const int result = UpdateUserPassword(Caller(call), oldPassword, newPassword);
  WipeSecret(oldPassword, sizeof oldPassword);
  WipeSecret(newPassword, sizeof newPassword);
  return ReplyResult(connection, result);
}

int IPGetUserName(ArchiveCall& call) {
  const std::optional<UserRecord> user = GetLogonUser(Caller(call));
  if (!user) return ReplyResult(call.connection, 0);
  return ReplyText(call.connection, user->name.data());
}

int IPGetFilterList(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const std::optional<std::string> name = ZorbRecvString(connection, call.header, kMaxFilterUserName);
  if (!name) return -1;
  // A user's filter list says which rows the user may see: it is the user's own business
  // and the administrators'.
  if (!IsCallersName(Caller(call), name->c_str()) && !IsAdministratorLevel(call.accessLevel)) {
    LogMessage(0, "IPGetFilterList:Filter list of another user refused");
    return ReplyDenied(connection, 0);
  }
  const std::optional<std::string> list = GetFilterListOracle(name->c_str());
  if (!list) return ReplyFailure(connection, 0);
  return ReplyText(connection, *list);
}
