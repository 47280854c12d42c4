#include "deposit/adddocument_requests.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "deposit/deposit_road.h"
#include "deposit/forms_tool.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "foundation/scramblekeys.h"
#include "foundation/strings.h"
#include "msglib/replies.h"
#include "msglib/scramble.h"
#include "msglib/transfer.h"
#include "server/serverstate.h"

namespace {

// The longest BLOB-handle text of 3006, and the longest document name of a first line.
constexpr uint32_t kHandleTextLimit = 255;
constexpr size_t kNameLimit = 127;

// The bytes as text: unscrambled with the client's key and cut at a NUL, as the tag
// text of a client ends there.
std::string TagText(std::vector<uint8_t>& bytes, int32_t key) {
  ZorbScramble(bytes.data(), bytes.size(), static_cast<uint32_t>(key));
  std::string text(bytes.begin(), bytes.end());
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Reads i32 scrambling key, i32 tag size and the tag bytes. 1 with the text; 0 for a size
// of 0 (nothing more is read); -1 when the request could not be read (logged, closed).
int ReceiveTagData(ZorbConnection& connection, const char* handler, std::string& tags) {
  int32_t key = 0;
  int32_t size = 0;
  if (ZorbRecvInt(connection, key) != 0)
    return LogErrorAndClose(connection, "%s:Cannot get encryption key from connection", handler);
  if (ZorbRecvInt(connection, size) != 0)
    return LogErrorAndClose(connection, "%s:Cannot get file size of tag file from connection", handler);
  if (size == 0) return 0;
  if (size < 0) return LogErrorAndClose(connection, "%s:Tag file size %d is not a size", handler, size);
  std::optional<std::vector<uint8_t>> bytes = ZorbRecvAllocBuffer(connection, static_cast<uint32_t>(size), false);
  if (!bytes) return -1;
  tags = TagText(*bytes, key);
  return 1;
}

// The first line of tag data (up to its first CR or LF); false when the data has no line
// end.
bool FirstLine(const std::string& tags, std::string& line) {
  const size_t end = tags.find_first_of("\r\n");
  if (end == std::string::npos) return false;
  line = tags.substr(0, end);
  return true;
}

// Data sent back to the client: {2, n} and the bytes scrambled with the client data key.
int ReplyClientData(ZorbConnection& connection, std::string_view text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  ZorbScramble(bytes.data(), bytes.size(), ClientDataKey);
  return ReplyData(connection, bytes);
}

}  // namespace

int IPAddDocument(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const uint32_t handleLength = call.header.length;
  if (handleLength > kHandleTextLimit)
    return LogErrorAndClose(connection, "IPAddDocument:BLOB handle text of %u bytes is longer than %u", handleLength,
                            kHandleTextLimit);
  char handleText[kHandleTextLimit + 1] = {};
  if (handleLength > 0 && ZorbRecvBuffer(connection, handleText, handleLength) != 0) return -1;
  int32_t clientKey = 0;
  if (ZorbRecvInt(connection, clientKey) != 0)
    return LogErrorAndClose(connection, "IPAddDocument:Cannot get client key from connection");
  if (ZorbSendHeader(connection, ZorbReplySuccess, 1) != 0) return -1;
  std::string tags;
  const int received = ReceiveTagData(connection, "IPAddDocument", tags);
  if (received < 0) return -1;
  if (received == 0) return ReplyFailure(connection, 0);
  if (IsReadOnly()) return LogErrorAndClose(connection, "IPAddDocument:Archive is read only");
  DepositOptions options;
  options.blobHandle = ParseUnsigned32(handleText);
  options.accessLevel = call.accessLevel;
  options.transform = true;
  if (DepositTagList(tags, options) < 0) return ReplyFailure(connection, 0);
  return ReplyResult(connection, 0);
}

int IPTransformTagData(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const int32_t kind = static_cast<int32_t>(call.header.length);
  std::string tags;
  const int received = ReceiveTagData(connection, "IPTransformTagData", tags);
  if (received < 0) return -1;
  std::string name;
  if (received == 0 || !FirstLine(tags, name) || name.empty() || name.size() > kNameLimit)
    return ReplyFailure(connection, 0);
  std::optional<std::string> result = TransformTagData(name.c_str(), std::move(tags), kind, 0);
  if (!result) return ReplyFailure(connection, 0);
  return ReplyClientData(connection, *result);
}

int IPValidateTagData(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  std::string tags;
  const int received = ReceiveTagData(connection, "IPValidateTagData", tags);
  if (received < 0) return -1;
  if (received == 0) return ReplyFailure(connection, 0);
  std::string name;
  std::string report;
  const DocumentDefinition* definition = nullptr;
  if (!FirstLine(tags, name)) {
    report = "This tag file doesnt seem to have more than one line, so cant have table and fields";
  } else if (name.empty()) {
    report = "This tag file doesnt seem to have a table specified";
  } else if (name.size() > kNameLimit || (definition = FindDocument(name.c_str())) == nullptr) {
    report = FormatString("The table %.*s cannot be found", static_cast<int>(std::min(name.size(), kNameLimit)),
                          name.c_str());
  } else if (VerifyTagData(definition, tags, report) < 0) {
    report = "Error during validating tag data";
  }
  return ReplyClientData(connection, report);
}

void RegisterDepositRequests() {
  SetArchiveRequestHandler(3006, IPAddDocument);
  SetArchiveRequestHandler(3036, IPTransformTagData);
  SetArchiveRequestHandler(3052, IPValidateTagData);
}
