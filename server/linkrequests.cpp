#include "server/linkrequests.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "docstore/builtin_tables.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/rows.h"
#include "docstore/searches.h"
#include "foundation/fibers.h"
#include "foundation/log.h"
#include "msglib/replies.h"
#include "msglib/scramble.h"
#include "msglib/transfer.h"
#include "users/sessions.h"

namespace {

// An annotation on the wire: an _ANNOTATIONS row image, its row identifier last.
constexpr uint32_t kAnnotationBytes = kAnnotationsRowSize;

// The annotation's author and date, set by the server. False (logged) when the document
// does not hold them as it should.
bool SignAnnotation(const DocumentDefinition& annotations, uint8_t* row) {
  const int date = GetFieldIndex(&annotations, "ARCH_DATE");
  const std::string author = AnnotationAuthorName(annotations, GetCurrentUserName());
  return SetFieldFromString(&annotations, "ARCH_USER", row, author.c_str()) == 0 &&
         SetFieldInt(&annotations, date, row, static_cast<int32_t>(static_cast<uint32_t>(time(nullptr)))) == 0;
}

}  // namespace

int IPCreateLink(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const std::optional<std::string> source = ZorbRecvString(connection, call.header, kMaxLinkText);
  if (!source) return -1;
  int32_t sourceField = 0;
  if (!ReadInt(call, sourceField)) return -1;
  const std::optional<std::string> destination = ReadCountedText(call, kMaxLinkText);
  if (!destination) return -1;
  int32_t destinationField = 0;
  if (!ReadInt(call, destinationField)) return -1;
  const std::optional<std::string> description = ReadCountedText(call, kMaxLinkText);
  if (!description) return -1;
  return ReplyResult(connection, CreateLink(source->c_str(), sourceField, destination->c_str(), destinationField,
                                            description->c_str()));
}

int IPDeleteLink(ArchiveCall& call) {
  return ReplyResult(call.connection, DeleteLink(static_cast<int32_t>(call.header.length)));
}

int IPGetLinkCount(ArchiveCall& call) {
  const long long count = GetNumLinks();
  return ReplyResult(call.connection, count < 0 ? -1 : static_cast<int32_t>(std::min<long long>(count, INT32_MAX)));
}

int IPGetLink(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const DocumentDefinition* links = FindDocument(kLinksDocument);
  if (links == nullptr || links->rowSize != kLinksRowSize)
    return LogErrorAndClose(connection, "Unable to find link table format");
  const std::optional<std::vector<uint8_t>> link = GetLink(static_cast<int32_t>(call.header.length));
  if (!link) return ReplySilent(connection);
  return ReplyData(connection, std::span<const uint8_t>(link->data(), kLinkRecordBytes));
}

int IPAddAnnotation(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  // The header's value only has to fit this server's annotation: the annotation is
  // always read whole, so one that comes short is never stored.
  if (call.header.length > kAnnotationBytes)
    return LogErrorAndClose(connection, "Annotation from client is too big for this version of the server");
  int32_t key = 0;
  if (!ReadInt(call, key)) return LogErrorAndClose(connection, "Cannot get encryption key from connection");
  std::vector<uint8_t> row(kAnnotationBytes, 0);
  if (ZorbRecvBuffer(connection, row.data(), row.size()) != 0)
    return LogErrorAndClose(connection, "Cannot get annotation data for Add Annotation");
  ZorbScramble(row.data(), row.size(), static_cast<uint32_t>(key));

  const DocumentDefinition* annotations = FindDocument(kAnnotationsDocument);
  if (annotations == nullptr) return ReplyFailure(connection);
  if (annotations->rowSize != static_cast<int32_t>(kAnnotationBytes)) {
    LogMessage(0, "IPAddAnnotation:Annotation table does not meet expected format");
    return ReplyFailure(connection);
  }
  // A new row: its identifier comes from the row store.
  SetRowId(*annotations, row.data(), 0);
  if (!SignAnnotation(*annotations, row.data())) return ReplyFailure(connection);
  if (AddRow(kAnnotationsDocument, row.data()) < 0) return ReplyFailure(connection);
  return ReplyResult(connection, 0);
}

int IPCreateAnnotationSearch(ArchiveCall& call) {
  // The header names the BLOB; the search is made for update, so its owner may delete
  // the annotations it finds.
  const SearchResults* set = SearchBuiltInDocument(kAnnotationsDocument, "BLOB", SearchEqual,
                                                   static_cast<int32_t>(call.header.length), 1, call.connection.logonId);
  return ReplyResult(call.connection, GetSearchHandle(set));
}
