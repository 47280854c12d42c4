#include "server/fulltextrequests.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "blobs/blobstore.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/fulltext_searches.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "docstore/searches.h"
#include "foundation/byteorder.h"
#include "foundation/eventlog.h"
#include "foundation/fibers.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/strings.h"
#include "foundation/tempfile.h"
#include "fulltext/depositqueue.h"
#include "fulltext/wordsplit.h"
#include "msglib/replies.h"
#include "msglib/report.h"
#include "msglib/transfer.h"
#include "rowstore/rows.h"
#include "rowstore/search_sql.h"
#include "users/accesslevels.h"

namespace {

// The longest search text: a document name, then 100 words of the longest kept length.
constexpr uint32_t kMaxSearchTextBytes = kMaxDocumentNameBytes + kMaxFTSSearchWords * (kMaxIndexedWordLength + 1);
// The longest file name of 3068, with its NUL.
constexpr int32_t kMaxFTSFileNameBytes = 1024;
// The longest word a word request may announce, with its NUL; longer ones are refused
// without being read.
constexpr int32_t kMaxWordBytes = 1024;
// Event-log entries sent when a maintenance operation fails.
constexpr int kFailureLogEntries = 5;
// BLOB type of full-text files.
constexpr uint32_t kTextBLOBType = BLOBTypeText;

constexpr const char* kAdministratorsOnly = "You can only run this function as an administrator class user";

// The search text of 3063 and 3069, cut at its first blank into the document and the
// words. False when the request was answered or closed.
bool ReadSearchText(ArchiveCall& call, std::string& document, std::string& words) {
  ZorbConnection& connection = call.connection;
  if (call.header.length > kMaxSearchTextBytes) {
    ZorbReportError("Unable to allocate buffer for FTS search params");
    ReplyFailure(connection);
    return false;
  }
  std::optional<std::string> text = ZorbRecvString(connection, call.header, kMaxSearchTextBytes);
  if (!text) {
    ZorbReportError("Cannot get FTS search params from Archive Client");
    return false;
  }
  const size_t blank = text->find(' ');
  if (blank == std::string::npos) {
    LogMessage(0, "No search parameters detected, string passed was %s", text->c_str());
    ReplyFailure(connection);
    return false;
  }
  document = text->substr(0, blank);
  words = text->substr(blank + 1);
  return true;
}

// A full-text search needs the read right on a document that is not locked; an unknown
// document is for the search to report (it makes no search).
bool MaySearch(ArchiveCall& call, const std::string& document) {
  const DocumentAccess access = CheckRequestDocument(call, FindDocument(document.c_str()));
  if (access == DocumentAccess::Usable || access == DocumentAccess::Unknown) return true;
  LogMessage(0, "%s:%s is not readable with this logon", call.request.name, document.c_str());
  ReplyDenied(call.connection);
  return false;
}

// The document of an administrator maintenance request: nullptr when the request was
// answered.
const DocumentDefinition* MaintainedDocument(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  if (!IsAdministratorLevel(call.accessLevel)) {
    ReplyFailureText(connection, kAdministratorsOnly);
    return nullptr;
  }
  const std::optional<std::string> name = ReadDocumentName(call, "Cannot get document name from Archive Client");
  if (!name) return nullptr;
  connection.inputDone = true;
  const DocumentDefinition* definition = FindDocument(name->c_str());
  if (definition == nullptr) {
    const std::string text = std::string(call.request.name) + ":Can't find document " + *name;
    ZorbReportError("%s", text.c_str());
    ReplyFailureText(connection, text);
  }
  return definition;
}

// {2, 0} for a result of 0 or more; otherwise the newest event-log entries as the
// failure text, or {4, result} when they cannot be read.
int ReplyMaintenanceResult(ZorbConnection& connection, int result) {
  if (result >= 0) return ReplyResult(connection, 0);
  const std::optional<std::string> tail = ReadEventLogTail(kFailureLogEntries);
  if (!tail || tail->empty()) return ReplyFailure(connection, result);
  return ReplyFailureText(connection, *tail);
}

// The document of a word request, which must have a full-text field: nullptr when the
// request was answered.
const DocumentDefinition* WordDocument(ZorbConnection& connection, const char* handler, const std::string& name) {
  const DocumentDefinition* definition = FindDocument(name.c_str());
  if (definition == nullptr) {
    const std::string text = std::string(handler) + ":Can't find document " + name;
    ZorbReportError("%s", text.c_str());
    ReplyFailureText(connection, text);
    return nullptr;
  }
  if (!TableHasFTSField(definition)) {
    ReplyFailureText(connection, std::string(handler) + ":" + definition->name + " has no full-text field");
    return nullptr;
  }
  return definition;
}

// 3075 and 3076: the word's addition (kind 0) or removal (kind 1).
int QueueWordRequest(ArchiveCall& call, int32_t kind) {
  ZorbConnection& connection = call.connection;
  const char* handler = call.request.name;
  if (!IsAdministratorLevel(call.accessLevel)) return ReplyFailureText(connection, kAdministratorsOnly);
  int32_t rowPosition = 0;
  if (!ReadInt(call, rowPosition)) {
    if (kind == kFTSDeleteWord) ZorbReportError("IPDeleteFTSWord:Unable to get row pos from client");
    return -1;
  }
  int32_t nameLength = 0;
  if (!ReadInt(call, nameLength)) return LogErrorAndClose(connection, "%s:Unable to get table name from client", handler);
  if (nameLength < 0 || static_cast<uint32_t>(nameLength) > kMaxDocumentNameBytes)
    return ReplyFailureText(connection, FormatString("Unable to allocate %d bytes for table name", nameLength));
  std::vector<uint8_t> name(static_cast<size_t>(nameLength));
  if (!name.empty() && ZorbRecvBuffer(connection, name.data(), name.size()) != 0)
    return LogErrorAndClose(connection, "%s:Unable to get table name from client", handler);
  const std::string document(name.begin(), std::find(name.begin(), name.end(), uint8_t{0}));
  if (WordDocument(connection, handler, document) == nullptr) return 0;
  // The word waits aside while it arrives; the document is found again after it, in case
  // another request changed or deleted it meanwhile.
  int32_t wordLength = 0;
  if (!ReadInt(call, wordLength)) return LogErrorAndClose(connection, "IPAddFTSWord:Error getting word length");
  if (wordLength < 0 || wordLength > kMaxWordBytes) {
    const std::string text = FormatString("%s:Cannot allocate %d bytes for new word", handler, wordLength);
    LogMessage(0, "%s", text.c_str());
    return ReplyFailureText(connection, text);
  }
  std::string word(static_cast<size_t>(wordLength), '\0');
  if (!word.empty() && ZorbRecvBuffer(connection, word.data(), word.size()) != 0)
    return LogErrorAndClose(connection, "%s:Unable to get word from client", handler);
  connection.inputDone = true;
  const DocumentDefinition* definition = WordDocument(connection, handler, document);
  if (definition == nullptr) return 0;
  // A word goes to or from a row the document has only, so the index never gains an
  // entry for a row that is not there (or, later, for another row of that number), and a
  // removal never says done for a row that has none.
  if (rowPosition != 0) {
    std::vector<uint8_t> row(static_cast<size_t>(definition->rowSize), 0);
    const int found = RowStoreReadRow(definition, static_cast<uint32_t>(rowPosition), row.data());
    if (found != 1) {
      const std::string text =
          found < 0 ? FormatString("%s:Unable to read row %u of %s", handler, static_cast<uint32_t>(rowPosition),
                                   definition->name)
                    : FormatString("%s:Row %u is not a row of %s", handler, static_cast<uint32_t>(rowPosition),
                                   definition->name);
      LogMessage(0, "%s", text.c_str());
      return ReplyFailureText(connection, text);
    }
  }
  // The word comes with its NUL; any other NUL is refused by the queue.
  if (!word.empty() && word.back() == '\0') word.pop_back();
  std::string message;
  const std::string canonical = definition->name;
  const int queued = kind == kFTSAddWord
                         ? AddFTSWord(word, canonical.c_str(), static_cast<uint32_t>(rowPosition), message)
                         : DeleteFTSWord(word, canonical.c_str(), static_cast<uint32_t>(rowPosition), message);
  if (queued < 0) return ReplyFailureText(connection, message);
  return ReplyResult(connection, 0);
}

}  // namespace

uint32_t StoreFTSFileForRow(const char* documentName, uint32_t rowId, const std::string& path) {
  const DocumentDefinition* definition = FindDocument(documentName);
  if (definition == nullptr || !TableHasFTSField(definition)) {
    LogMessage(0, "StoreFTSFileForRow:%s has no full-text field", documentName);
    return 0;
  }
  std::vector<uint8_t> row(static_cast<size_t>(definition->rowSize), 0);
  if (RowStoreReadRow(definition, rowId, row.data()) != 1) {
    LogMessage(0, "StoreFTSFileForRow:Row %u is not a row of %s", rowId, definition->name);
    return 0;
  }
  const uint32_t handle = AddBLOBEntryNoTable(path.c_str(), 0, 1, kTextBLOBType);
  if (handle == 0) return 0;
  const std::string name = definition->name;
  if (UpdateOracleFTS(name.c_str(), rowId, handle) != 0) return 0;
  definition = FindDocument(name.c_str());
  const int field = definition != nullptr ? GetFieldIndex(definition, "FTS") : -1;
  if (field < 0) return handle;
  const std::vector<uint8_t> stored = row;
  PutU32LE(row.data() + definition->fields[static_cast<size_t>(field)].offset, handle);
  // A connected tag server takes the changed row; otherwise it goes to the full-text
  // queue, so the index follows the new text.
  FollowUpdatedRow(*definition, stored.data(), row.data(), rowId);
  return handle;
}

int ReadFTSBLOBForRow(const DocumentDefinition& definition, const uint8_t* row, std::string& text) {
  text.clear();
  if (row == nullptr) return -1;
  const uint32_t handle = GetRowFTSHandle(definition, row);
  if (handle == 0) return 0;
  std::string path;
  if (RetrieveBLOBToTempFile(handle, BLOBCacheDirectory(), &path) != 0) {
    LogMessage(0, "ReadFTSBLOBForRow:Unable to retrieve full-text file %08x", handle);
    return -1;
  }
  ScopedTempFile file(path);
  std::optional<std::vector<uint8_t>> bytes = ReadFileToBuffer(path);
  if (!bytes) return -1;
  text.assign(bytes->begin(), bytes->end());
  return 0;
}

int IPCreateFTSSearch(ArchiveCall& call) {
  std::string document, words;
  if (!ReadSearchText(call, document, words)) return 0;
  call.connection.inputDone = true;
  if (!MaySearch(call, document)) return 0;
  int slot = -1;
  return ReplyResult(call.connection,
                     GetSearchHandle(CreateFTSSearch(document.c_str(), words, &slot, call.connection.logonId)));
}

int IPCreateCompoundSearch(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  std::string document, words;
  if (!ReadSearchText(call, document, words)) return 0;
  int32_t length = 0;
  if (!ReadInt(call, length)) return -1;
  if (length < 0 || static_cast<uint32_t>(length) > kMaxSearchCriteriaBytes) {
    ZorbReportError("IPCreateCompoundSearch:Cannot get buffer to hold search request from Archive client");
    return ReplyFailure(connection);
  }
  std::optional<std::vector<uint8_t>> criteria = ZorbRecvAllocBuffer(connection, static_cast<uint32_t>(length), false);
  if (!criteria) {
    ZorbReportError("IPCreateCompoundSearch:Cannot fill search request with data from Archive client");
    return -1;
  }
  connection.inputDone = true;
  const uint8_t end[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  criteria->insert(criteria->end(), end, end + sizeof end);
  if (!MaySearch(call, document)) return 0;
  int slot = -1;
  return ReplyResult(connection, GetSearchHandle(CreateCompoundSearch(document.c_str(), words, *criteria, &slot,
                                                                      connection.logonId)));
}

int IPUpdateFTS(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const std::optional<std::string> name = ReadDocumentName(call, "IPUpdateFTS:Unable to get table name from client");
  if (!name) return -1;
  int32_t rowId = 0;
  int32_t length = 0;
  if (!ReadInt(call, rowId)) return -1;
  if (!ReadInt(call, length)) return LogErrorAndClose(connection, "Cannot get length of FTS file name");
  if (length == 0) {
    LogMessage(0, "IPUpdateFTS:Passed 0 length FTS file name size, this is not allowed");
    return ReplyFailure(connection);
  }
  if (length < 0 || length > kMaxFTSFileNameBytes) {
    LogMessage(0, "IPUpdateFTS:Unable to get BLOB data from client: a file name of %d bytes", length);
    return ReplyFailure(connection);
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (ZorbRecvBuffer(connection, bytes.data(), bytes.size()) != 0) {
    LogMessage(1, "IPUpdateFTS:Unable to get BLOB data from client");
    return -1;
  }
  connection.inputDone = true;
  const std::string file(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t{0}));
  if (FindDocument(name->c_str()) == nullptr) {
    LogMessage(0, "IPUpdateFTS:Unable to find table %s", name->c_str());
    return ReplyFailure(connection);
  }
  // Only a file the import/export directory holds, named plainly, is taken.
  const std::optional<std::string> path = ImportExportFilePath(file);
  if (!path) {
    LogMessage(0, "IPUpdateFTS:Refused the file name >%s<: only a plain name of a file in the import/export "
                  "directory is taken", file.c_str());
    return ReplyResult(connection, 0);
  }
  const uint32_t handle = StoreFTSFileForRow(name->c_str(), static_cast<uint32_t>(rowId), *path);
  return ReplyResult(connection, static_cast<int32_t>(handle));
}

int IPFixUnindexedFTSEntries(ArchiveCall& call) {
  const DocumentDefinition* definition = MaintainedDocument(call);
  if (definition == nullptr) return 0;
  return ReplyMaintenanceResult(call.connection, FixUnindexedFTSEntries(definition));
}

int IPBuildMissingFTSEntries(ArchiveCall& call) {
  const DocumentDefinition* definition = MaintainedDocument(call);
  if (definition == nullptr) return 0;
  return ReplyMaintenanceResult(call.connection, BuildMissingFTSEntries(definition));
}

int IPBuildFTSWCFile(ArchiveCall& call) {
  const DocumentDefinition* definition = MaintainedDocument(call);
  if (definition == nullptr) return 0;
  return ReplyMaintenanceResult(call.connection, WriteFTSWordCounts(definition));
}

int IPGetFTSFileForRow(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const std::optional<std::string> name = ReadDocumentName(call, "IPGetFTSFileForRow:Unable to get table name from client");
  if (!name) return -1;
  const DocumentDefinition* definition = FindDocument(name->c_str());
  if (definition == nullptr) {
    LogMessage(0, "IPGetFTSFileForRow:Can't find document %s to update row", name->c_str());
    return ReplyFailure(connection);
  }
  // A caller without the right is refused before the image is read.
  if (CheckRequestDocument(call, definition) != DocumentAccess::Usable) return ReplyDenied(connection);
  const int32_t rowSize = definition->rowSize;
  std::vector<uint8_t> image(static_cast<size_t>(rowSize));
  if (ZorbRecvBuffer(connection, image.data(), image.size()) != 0) {
    LogMessage(0, "IPGetFTSFileForRow:Can't get data to fill row buffer for document %s", name->c_str());
    return -1;
  }
  connection.inputDone = true;
  // The image waited aside while it arrived: the document is found again, and the right
  // checked again, in case another request changed either meanwhile.
  definition = FindDocument(name->c_str());
  if (definition == nullptr || definition->rowSize != rowSize) {
    LogMessage(0, "IPGetFTSFileForRow:Document %s changed while its row arrived", name->c_str());
    return ReplyFailure(connection, -1);
  }
  if (CheckRequestDocument(call, definition) != DocumentAccess::Usable) return ReplyDenied(connection);
  // The row is the one the row store holds under the image's identifier, read as a search
  // reads it (with the user filter); the client's image says nothing else.
  const uint32_t rowId = GetRowId(*definition, image.data());
  const uint32_t ids[1] = {rowId};
  SearchResultsPtr found = rowId != 0 ? CreateSQLRowIdSearch(*definition, ids, {}) : nullptr;
  if (!found || found->rowCount != 1) {
    LogMessage(0, "IPGetFTSFileForRow:No row %u of %s for this logon", rowId, definition->name);
    return ReplyFailure(connection, -1);
  }
  std::string text;
  if (ReadFTSBLOBForRow(found->document, GetSearchRowPointer(found.get(), 0), text) != 0)
    return ReplyFailure(connection, -1);
  text.push_back('\0');
  if (ReplyData(connection, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}) != 0) {
    LogMessage(1, "Unable to send FTS file data");
    return -1;
  }
  return 0;
}

int IPWriteFTSDefragList(ArchiveCall& call) {
  call.connection.inputDone = true;
  return ReplyResult(call.connection, WriteDefragList());
}

int IPAddFTSWord(ArchiveCall& call) { return QueueWordRequest(call, kFTSAddWord); }

int IPDeleteFTSWord(ArchiveCall& call) { return QueueWordRequest(call, kFTSDeleteWord); }
