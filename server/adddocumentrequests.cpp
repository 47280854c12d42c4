#include "server/adddocumentrequests.h"

#include <fcntl.h>

#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "blobs/blobstore.h"
#include "deposit/deposit_road.h"
#include "deposit/forms_tool.h"
#include "docstore/tag_list.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "foundation/fibers.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/scramblekeys.h"
#include "foundation/serverstate.h"
#include "foundation/strings.h"
#include "foundation/tempfile.h"
#include "msglib/files.h"
#include "msglib/replies.h"
#include "msglib/report.h"
#include "msglib/scramble.h"
#include "msglib/state.h"
#include "msglib/transfer.h"
#include "rowstore/blobnames.h"
#include "rowstore/blobtable.h"
#include "server/blobrequests.h"
#include "server/settings.h"
#include "users/loginclient.h"

namespace {

// The longest BLOB-handle text of 3006, and the longest document name of a first line.
constexpr uint32_t kHandleTextLimit = 255;
constexpr size_t kNameLimit = 127;

// The bytes as text: unscrambled with the client's key, without the NULs a client ends
// its tag text with. A NUL inside stays, for validation to refuse the value holding it.
std::string TagText(std::vector<uint8_t>& bytes, int32_t key) {
  ZorbScramble(bytes.data(), bytes.size(), static_cast<uint32_t>(key));
  return TextWithoutTrailingNULs(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Reads i32 scrambling key, i32 tag size and the tag bytes. 1 with the text; 0 for a size
// of 0 (nothing more is read); -1 when the request could not be read (logged, closed).
// A refusal (its text logged, the connection closed) that does not depend on the tags
// comes before they are read.
int ReceiveTagData(ZorbConnection& connection, const char* handler, std::string& tags,
                   const char* refusal = nullptr) {
  int32_t key = 0;
  int32_t size = 0;
  if (ZorbRecvInt(connection, key) != 0)
    return LogErrorAndClose(connection, "%s:Cannot get encryption key from connection", handler);
  if (ZorbRecvInt(connection, size) != 0)
    return LogErrorAndClose(connection, "%s:Cannot get file size of tag file from connection", handler);
  if (size == 0) return 0;
  if (size < 0) return LogErrorAndClose(connection, "%s:Tag file size %d is not a size", handler, size);
  if (refusal != nullptr) return LogErrorAndClose(connection, "%s", refusal);
  std::optional<std::vector<uint8_t>> bytes = ZorbRecvAllocBuffer(connection, static_cast<uint32_t>(size), false);
  if (!bytes) return -1;
  tags = TagText(*bytes, key);
  return 1;
}

// Data sent back to the client: {2, n} and the bytes scrambled with the client data key.
int ReplyClientData(ZorbConnection& connection, std::string_view text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  ZorbScramble(bytes.data(), bytes.size(), ClientDataKey);
  return ReplyData(connection, bytes);
}

// A new private file of the BLOB cache directory for a payload, going with its holder;
// nullopt (logged) when none can be made.
std::optional<ScopedTempFile> MakePayloadFile() { return MakeScopedTempFile(BLOBCacheDirectory()); }

// Receives size bytes, unscrambled with the key (0: as they come) as one stream, into the
// file: false (reported) when they cannot be received or written. The connection is
// closed then, unless the bytes did not arrive and shortfall keeps it open.
bool ReceiveIntoFile(ZorbConnection& connection, const ScopedTempFile& file, uint32_t size, int32_t key,
                     ZorbShortfall shortfall = ZorbShortfall::Close) {
  UniqueFd fd(open(file.Path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd.Valid()) {
    LogErrorAndClose(connection, "Cannot open the temporary file %s: WinErr %d", file.Path().c_str(), errno);
    return false;
  }
  return ZorbRecvToFile(connection, fd.Get(), size, static_cast<uint32_t>(key), shortfall) == 0;
}

// The handles as "12, 13 and 14", for the log lines that say what became of the BLOBs of
// a failed deposit.
std::string HandleList(std::span<const uint32_t> handles) {
  std::string text;
  for (size_t i = 0; i < handles.size(); ++i) {
    if (i > 0) text += i + 1 == handles.size() ? " and " : ", ";
    text += std::to_string(handles[i]);
  }
  return text;
}

// The BLOBs a request stored for its deposit: a container (0 when none) holding the
// entries, or the one BLOB as its only entry, and the full-text BLOB (0 when none).
struct StoredForDeposit {
  uint32_t container = 0;
  std::vector<uint32_t> entries;
  uint32_t fullText = 0;
};

// Logs what became of some of the BLOBs of a failed deposit: "BLOBs 3 and 4 stored for it
// <what>", the verb in the singular for one BLOB.
void LogBLOBsOfFailedDeposit(const char* handler, const std::vector<uint32_t>& handles, const char* one,
                             const char* several) {
  if (handles.empty()) return;
  LogMessage(0, "%s:The deposit failed; BLOB%s %s stored for it %s", handler, handles.size() == 1 ? "" : "s",
             HandleList(handles).c_str(), handles.size() == 1 ? one : several);
}

// A failed deposit keeps none of the BLOBs stored for it, unless a row names one in a
// BLOB field: a document of the same deposit that went in before the one that failed, a
// failed entry recording the deposit, or another client's row naming the new handle
// while the deposit waited aside for the forms tool. Nothing waits in here, so no row
// can come to name a BLOB between its look-up and its deletion. A container goes before
// its entries, so none is ever left holding an entry that is gone; a container that
// stays keeps its entries. The log says which went and which stay.
void RemoveBLOBsOfFailedDeposit(const char* handler, const StoredForDeposit& stored) {
  std::vector<uint32_t> deleted, named, left;
  // Deletes the BLOB unless a row names it; whether it went.
  auto release = [&](uint32_t handle) {
    const int naming = IsBLOBNamedByAnyRow(handle, handler);
    if (naming == 1) {
      named.push_back(handle);
      return false;
    }
    // A look-up or deletion that failed has said why in the log.
    if (naming != 0 || DeleteBLOBRow(handle) != 0) {
      left.push_back(handle);
      return false;
    }
    deleted.push_back(handle);
    return true;
  };
  const bool containerGone = stored.container == 0 || release(stored.container);
  for (uint32_t entry : stored.entries) {
    if (containerGone)
      release(entry);
    else
      named.push_back(entry);
  }
  if (stored.fullText != 0) release(stored.fullText);
  LogBLOBsOfFailedDeposit(handler, deleted, "was deleted", "were deleted");
  LogBLOBsOfFailedDeposit(handler, named, "stays: a row names it", "stay: rows name them or the container holding them");
  LogBLOBsOfFailedDeposit(handler, left, "stays: it could not be deleted", "stay: they could not be deleted");
}

// The bytes announced so far and the largest request: false when size is negative or
// takes the total above the limit; the size is added otherwise.
bool Announce(uint64_t& total, int32_t size) {
  if (size < 0 || total + static_cast<uint64_t>(size) > ZorbMaxRequestSize()) return false;
  total += static_cast<uint64_t>(size);
  return true;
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
  // A read-only archive refuses before the tags are read: they could change nothing.
  const int received =
      ReceiveTagData(connection, "IPAddDocument", tags, IsReadOnly() ? "IPAddDocument:Archive is read only" : nullptr);
  if (received < 0) return -1;
  // The whole request is in: the connection closes without a shutdown and a drain.
  connection.inputDone = true;
  if (received == 0) return ReplyFailure(connection, 0);
  DepositOptions options;
  options.blobHandle = ParseUnsigned32(handleText).value_or(0);
  options.accessLevel = call.accessLevel;
  options.transform = true;
  if (DepositTagList(tags, options) < 0) return ReplyFailure(connection, 0);
  return ReplyResult(connection, 0);
}

int IPFastAddDocument(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  int32_t headerSize = 0;
  int32_t key = 0;
  int32_t type = 0;
  int32_t blobSize = 0;
  int32_t tagSize = 0;
  const struct {
    int32_t* value;
    const char* failure;
  } words[] = {
      {&headerSize, "IPFastAddDocument:Cannot get header size from connection"},
      {&key, "Cannot get encryption key from connection"},
      {&type, "Cannot get BLOB type from connection"},
      {&blobSize, "Cannot get file size of BLOB file from connection"},
      {&tagSize, "Cannot get file size of tag file from connection"},
  };
  for (const auto& [value, failure] : words)
    if (ZorbRecvInt(connection, *value) != 0) return LogErrorAndClose(connection, "%s", failure);
  if (IsReadOnly()) return LogErrorAndClose(connection, "IPFastAddDocument:Archive read only");
  // Sizes are checked before anything is made for them; one the largest request cannot
  // hold is answered as a buffer that cannot be had.
  uint64_t announced = 0;
  if (!Announce(announced, blobSize)) {
    LogMessage(0, "IPFastAddDocument:Refused a BLOB of %d bytes", blobSize);
    return ReplyFailure(connection, -2);
  }
  if (!Announce(announced, tagSize)) {
    LogMessage(0, "IPFastAddDocument:Refused a tag file of %d bytes", tagSize);
    return ReplyFailure(connection, -5);
  }
  // The whole request is read before anything is stored, so one that breaks off stores
  // nothing.
  // Bytes that do not arrive are answered (-3 the BLOB's, -7 the tags'), for a client
  // that stopped sending and waits for the verdict.
  std::optional<ScopedTempFile> blobFile;
  if (blobSize > 0) {
    blobFile = MakePayloadFile();
    if (!blobFile) return ReplyFailure(connection, -4);
    if (!ReceiveIntoFile(connection, *blobFile, static_cast<uint32_t>(blobSize), key, ZorbShortfall::KeepOpen))
      return ReplyFailure(connection, -3);
  }
  // Without tags no row could refer to the BLOB: it is not stored.
  if (tagSize == 0) return ReplyFailure(connection, 0);
  // The buffer grows with the bytes that arrive (a size past the largest request was
  // refused above as one that cannot be had).
  std::optional<std::vector<uint8_t>> bytes =
      ZorbRecvAllocBuffer(connection, static_cast<uint32_t>(tagSize), ZorbShortfall::KeepOpen);
  if (!bytes) return ReplyFailure(connection, -7);
  connection.inputDone = true;
  std::string tags = TagText(*bytes, key);

  BLOBHandle handle = 0;
  if (blobFile) {
    // Containers are made from their entries (request 4006), which checks them.
    if (IsContainerType(static_cast<uint32_t>(type))) {
      LogMessage(0, "IPFastAddDocument:Refused the container type %08x", static_cast<uint32_t>(type));
      return ReplyFailure(connection, -6);
    }
    handle = AddBLOBEntryNoTable(blobFile->Path().c_str(), 0, 1, static_cast<uint32_t>(type));
    blobFile->Remove();
    if (handle == 0) return ReplyFailure(connection, -6);
  }
  DepositOptions options;
  options.blobHandle = handle;
  options.accessLevel = call.accessLevel;
  options.transform = true;
  if (DepositTagList(tags, options) < 0) {
    if (handle != 0) RemoveBLOBsOfFailedDeposit("IPFastAddDocument", {0, {handle}, 0});
    return ReplyFailure(connection, -6);
  }
  return ReplyResult(connection, 0);
}

uint32_t MapUniversalBLOBType(uint32_t type, size_t index) {
  if (!IsContainerType(type)) return type;
  const uint32_t contents = type & ~kBLOBContainerBit;
  if (index == 0) return contents;
  switch (contents) {
    case BLOBTypeDL:
      return BLOBTypeTIF;
    case BLOBTypeFL:
      return BLOBTypeFax;
    case BLOBTypeJL:
      return BLOBTypeJPG;
    default:
      return contents;
  }
}

bool IsUniversalAddVersion(int32_t version) {
  return version >= 1 && version <= 14 && ((version & 3) == 1 || (version & 3) == 2);
}

namespace {

// One 3062 request: everything it carries is read into this first, then the BLOBs and
// the full-text file are stored and the tags deposited. The payload files go with it on
// every path.
struct UniversalAddRequest {
  int32_t version = 0;
  int32_t flags = 0;
  int32_t key = 0;
  int32_t pageCount = 0;
  int32_t documentCount = 0;
  std::string source;
  uint32_t blobType = 0;
  std::vector<int32_t> blobSizes;
  std::vector<ScopedTempFile> blobFiles;
  StoredForDeposit stored;  // what was stored for the request
  int32_t ftsSize = 0;
  ScopedTempFile ftsFile;
  uint32_t ftsHandle = 0;
  int32_t tagSize = 0;
  std::string tags;
  std::string tableName;
  uint32_t blobHandle = 0;  // what the rows refer to
};

constexpr const char* kUniversal = "IPUniversalAddDocument";

// Logs the failure with the handler's name and closes without a reply; false.
bool FailUniversal(ZorbConnection& connection, const char* text) {
  LogErrorAndClose(connection, "%s:%s", kUniversal, text);
  return false;
}

bool RecvUniversalWord(ZorbConnection& connection, int32_t& value, const char* failure) {
  return ZorbRecvInt(connection, value) == 0 || FailUniversal(connection, failure);
}

bool RecvUniversalHandle(ZorbConnection& connection, uint32_t& handle, const char* failure) {
  return ZorbRecvInt(connection, handle) == 0 || FailUniversal(connection, failure);
}

// A payload's size, added to what the request announced so far; refused with tooLarge
// ("Cannot allocate <size> bytes for buffer" when none) when the total passes the largest
// request.
bool RecvUniversalSize(ZorbConnection& connection, int32_t& size, uint64_t& announced, const char* failure,
                       const char* tooLarge = nullptr) {
  if (!RecvUniversalWord(connection, size, failure)) return false;
  if (Announce(announced, size)) return true;
  if (tooLarge != nullptr) return FailUniversal(connection, tooLarge);
  return FailUniversal(connection,
                       FormatString("Cannot allocate %u bytes for buffer", static_cast<uint32_t>(size)).c_str());
}

// A payload's bytes into a new file of the request.
bool RecvUniversalFile(ZorbConnection& connection, int32_t size, int32_t key, ScopedTempFile& file) {
  std::optional<ScopedTempFile> made = MakePayloadFile();
  if (!made) return FailUniversal(connection, "Unable to create temporary file for BLOB");
  if (!ReceiveIntoFile(connection, *made, static_cast<uint32_t>(size), key))
    return FailUniversal(connection, "Could not read BLOB data");
  file = std::move(*made);
  return true;
}

// Reads the whole request; false when it could not be read (logged, closed). Every count
// and size is checked against the largest request before anything is sized by it.
bool ReadUniversalAddRequest(ZorbConnection& connection, UniversalAddRequest& request) {
  if (!RecvUniversalWord(connection, request.version, "Cannot get version from connection")) return false;
  if (!IsUniversalAddVersion(request.version)) return FailUniversal(connection, "Unsupported version number");
  if (request.version & UniversalAddCounts) {
    if (!RecvUniversalWord(connection, request.pageCount, "Unable to get page count") ||
        !RecvUniversalWord(connection, request.documentCount, "Unable to get document count"))
      return false;
  }
  if (request.version & UniversalAddSource) {
    int32_t length = 0;
    if (!RecvUniversalWord(connection, length, "Unable to get source length")) return false;
    if (length < 0) return FailUniversal(connection, "Unable to get source length");
    if (length > static_cast<int32_t>(kUniversalSourceMax))
      return FailUniversal(connection, "Source length exceeds max of 255");
    request.source.assign(static_cast<size_t>(length), '\0');
    if (length > 0 && ZorbRecvBuffer(connection, request.source.data(), request.source.size()) != 0)
      return FailUniversal(connection, "Unable to get source from client");
    request.source.resize(std::strlen(request.source.c_str()));
  }
  if (!RecvUniversalWord(connection, request.flags, "Cannot get flags from connection") ||
      !RecvUniversalWord(connection, request.key, "Cannot get encryption key from connection"))
    return false;

  uint64_t announced = 0;
  if (request.flags & UniversalAddBLOBs) {
    int32_t count = 0;
    if (!RecvUniversalWord(connection, count, "Cannot get BLOB count from connection") ||
        !RecvUniversalHandle(connection, request.blobType, "Cannot get BLOB type from connection"))
      return false;
    if (count < 1 || static_cast<uint32_t>(count) > kContainerEntriesMax || !Announce(announced, 4 * count))
      return FailUniversal(connection, "Unable to allocate space for BLOB sizes");
    // The rows name one BLOB: several are held by a container, or some would be stored
    // that no row names.
    if (count > 1 && !IsContainerType(request.blobType))
      return FailUniversal(connection,
                           FormatString("%d BLOBs of the type %u, which is no container: only a container holds "
                                        "several",
                                        count, request.blobType)
                               .c_str());
    // The sizes are kept as they come, so a count that is only announced takes no memory.
    for (int32_t i = 0; i < count; ++i) {
      int32_t size = 0;
      if (!RecvUniversalSize(connection, size, announced, "Cannot read BLOB file sizes from connection")) return false;
      request.blobSizes.push_back(size);
    }
  } else if (request.flags & UniversalAddBLOBHandle) {
    if (!RecvUniversalHandle(connection, request.blobHandle, "Cannot get BLOB handle from connection")) return false;
  }
  if (request.flags & UniversalAddFullText) {
    if (!RecvUniversalSize(connection, request.ftsSize, announced, "Cannot get FTS size from connection"))
      return false;
  } else if (request.flags & UniversalAddFullTextHandle) {
    if (!RecvUniversalHandle(connection, request.ftsHandle, "Cannot get FTS handle from connection")) return false;
  }
  if ((request.flags & UniversalAddTags) &&
      !RecvUniversalSize(connection, request.tagSize, announced, "Cannot get tag file size from connection",
                         "Unable to allocate buffer for tag file"))
    return false;

  request.blobFiles.resize(request.blobSizes.size());
  for (size_t i = 0; i < request.blobSizes.size(); ++i)
    if (!RecvUniversalFile(connection, request.blobSizes[i], request.key, request.blobFiles[i])) return false;
  if ((request.flags & UniversalAddFullText) &&
      !RecvUniversalFile(connection, request.ftsSize, request.key, request.ftsFile))
    return false;
  if (request.flags & UniversalAddTags) {
    std::optional<std::vector<uint8_t>> bytes =
        ZorbRecvAllocBuffer(connection, static_cast<uint32_t>(request.tagSize), false);
    if (!bytes) return FailUniversal(connection, "Unable to read tag data from client");
    request.tags = TagText(*bytes, request.key);
    if (GetFirstDocumentNameInTagList(request.tags, request.tableName) != 0)
      return FailUniversal(connection, "Unable to find table name in tag file");
  }
  return true;
}

// Stores the request's BLOBs, then its container, then its full-text file; false when one
// cannot be stored (logged, closed).
bool StoreUniversalBLOBs(ZorbConnection& connection, UniversalAddRequest& request) {
  for (size_t i = 0; i < request.blobFiles.size(); ++i) {
    const uint32_t handle = AddBLOBEntry(request.blobFiles[i].Path().c_str(), 0, 1,
                                         MapUniversalBLOBType(request.blobType, i), request.tableName.c_str());
    request.blobFiles[i].Remove();
    if (handle == 0) return FailUniversal(connection, "Unable to add BLOB to archive");
    request.stored.entries.push_back(handle);
  }
  const std::vector<uint32_t>& handles = request.stored.entries;
  if (!handles.empty()) {
    request.blobHandle = IsContainerType(request.blobType)
                             ? CreateBLOBContainerFromBuffer(static_cast<uint32_t>(handles.size()), request.blobType,
                                                             handles.data(), request.tableName.c_str())
                             : handles.front();
    if (request.blobHandle == 0) return FailUniversal(connection, "Error adding BLOB to archive");
    if (IsContainerType(request.blobType)) request.stored.container = request.blobHandle;
  }
  if (request.flags & UniversalAddFullText) {
    request.ftsHandle = AddBLOBEntryNoTable(request.ftsFile.Path().c_str(), 0, 1, BLOBTypeText);
    request.ftsFile.Remove();
    if (request.ftsHandle == 0) return FailUniversal(connection, "Unable to add FTS file");
    request.stored.fullText = request.ftsHandle;
  }
  return true;
}

}  // namespace

int IPUniversalAddDocument(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  UniversalAddRequest request;
  if (!ReadUniversalAddRequest(connection, request)) return -1;
  if (!StoreUniversalBLOBs(connection, request)) {
    RemoveBLOBsOfFailedDeposit(kUniversal, request.stored);
    return -1;
  }
  if (request.flags & UniversalAddTags) {
    DepositOptions options;
    options.blobHandle = request.blobHandle;
    options.ftsHandle = request.ftsHandle;
    options.accessLevel = call.accessLevel;
    options.transform = !(request.version & UniversalAddUntransformed);
    if (request.version & UniversalAddSource) {
      options.mode = FailedEntriesRecord;
      options.source = request.source;
    }
    if (DepositTagList(request.tags, options) < 0) {
      RemoveBLOBsOfFailedDeposit(kUniversal, request.stored);
      ReplyFailure(connection, -6);
      ZorbReportError("%s:Unable to add tag data", kUniversal);
      return 0;
    }
    if (request.pageCount != 0 && request.documentCount != 0) {
      const int updated = ZorbUpdateGreenValues(GetServerSettings().environment.c_str(), 2, request.pageCount,
                                                request.documentCount);
      if (updated != 0) LogMessage(0, "%s:Updating green values failed with %d", kUniversal, updated);
    }
  }
  return ReplyResult(connection, static_cast<int32_t>(request.blobHandle));
}

int IPTransformTagData(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const int32_t kind = static_cast<int32_t>(call.header.length);
  std::string tags;
  const int received = ReceiveTagData(connection, "IPTransformTagData", tags);
  if (received < 0) return -1;
  const std::optional<std::string_view> line = received == 0 ? std::nullopt : GetTagListFirstLine(tags);
  // A NUL byte names no document.
  if (!line || line->empty() || line->size() > kNameLimit || line->find('\0') != std::string_view::npos)
    return ReplyFailure(connection, 0);
  const std::string name(*line);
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
  const std::optional<std::string_view> line = GetTagListFirstLine(tags);
  const std::string name(line.value_or(""));
  std::string report;
  const DocumentDefinition* definition = nullptr;
  if (!line) {
    report = "This tag file doesnt seem to have more than one line, so cant have table and fields";
  } else if (name.empty()) {
    report = "This tag file doesnt seem to have a table specified";
  } else if (name.size() > kNameLimit || name.find('\0') != std::string::npos ||
             (definition = FindDocument(name.c_str())) == nullptr) {
    report = FormatString("The table %.*s cannot be found", static_cast<int>(std::min(name.size(), kNameLimit)),
                          name.c_str());
  } else if (VerifyTagData(definition, tags, report) < 0) {
    report = "Error during validating tag data";
  } else if (FindDocument(name.c_str()) == nullptr) {
    // The forms tool's run waited aside while other requests ran: a report on a document
    // deleted meanwhile would pass tags that no deposit takes.
    report = FormatString("The table %s was removed while its tags were validated", name.c_str());
    LogMessage(0, "IPValidateTagData:%s", report.c_str());
  }
  return ReplyClientData(connection, report);
}
