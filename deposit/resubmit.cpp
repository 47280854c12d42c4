#include "deposit/resubmit.h"

#include <optional>
#include <string_view>
#include <vector>

#include "deposit/deposit_road.h"
#include "deposit/failed_entries.h"
#include "deposit/forms_tool.h"
#include "deposit/tag_list.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/searches.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "users/accesslevels.h"
#include "users/accesslevelrecord.h"

namespace {

// The BLOB and full-text handles of the first row of (uid, d, s): false with the reason.
bool EntryHandles(uint32_t uid, int32_t document, int32_t subDocument, uint32_t& blob, uint32_t& fts,
                  std::string& message) {
  std::string ignored;
  SearchResults* set = CreateFESearch(uid, document, subDocument, ignored);
  const int32_t count = GetSearchRowCount(set);
  const uint8_t* row = count > 0 ? GetSearchRowPointer(set, 0) : nullptr;
  const DocumentDefinition* definition = row != nullptr ? SearchDocument(set, "ResubmitFailedEntry") : nullptr;
  if (definition != nullptr) {
    blob = static_cast<uint32_t>(GetFieldAsInt(definition, GetFieldIndex(definition, "BLOB"), row));
    fts = static_cast<uint32_t>(GetFieldAsInt(definition, GetFieldIndex(definition, "FTS_BLOB"), row));
  }
  if (set != nullptr) DeleteSearch(set);
  if (count <= 0) {
    message = FormatString("Unable to find the failed entry row for %u.%d.%d", uid, document, subDocument);
    return false;
  }
  if (definition == nullptr) {
    message = FormatString("Unable to get failed entry row for %u.%d.%d", uid, document, subDocument);
    return false;
  }
  return true;
}

}  // namespace

int ResubmitFailedEntry(uint32_t uid, int32_t document, int32_t subDocument, std::string& tags, int32_t accessLevel,
                        bool transform, std::string& message) {
  if (uid == 0 || tags.empty()) {
    message = "Missing parameter to resubmit failed entry";
    return -1;
  }
  StripCarriageReturns(tags);
  std::string chunk;
  std::string name;
  std::optional<std::string_view> rest;
  int code = 0;
  message.clear();
  if (!GetNextDocumentInTagList(tags, chunk, rest, name, code, message)) {
    if (message.empty()) message = FormatString("GetNextDocumentInTagList failed with code %d", code);
    return kDepositSplitFailed - code;
  }
  if (rest && !TrimBlanks(*rest).empty()) {
    message = "Multi-document resubmissions are not currently supported";
    return -1;
  }
  const DocumentDefinition* definition = FindDocument(name.c_str());
  if (definition == nullptr && !transform) {
    message = FormatString("Unable to find a table called >%s<", name.c_str());
    return -2;
  }
  uint32_t blob = 0;
  uint32_t fts = 0;
  if (!EntryHandles(uid, document, subDocument, blob, fts, message)) return -1;

  if (transform && !(definition != nullptr && (definition->flags & DocFlagNoMuxleyOnAdd))) {
    std::optional<std::string> output = TransformTagData(name.c_str(), std::move(chunk), TransformFEAddDocument, blob);
    if (!output || output->empty()) {
      message = "TransformTagData did not return a text buffer to process";
      return kDepositNoTransformResult;
    }
    return ResubmitFailedEntry(uid, document, subDocument, *output, accessLevel, false, message);
  }
  if (CheckAccessRights(accessLevel, definition->alDocNo, RightAdd) == 0) {
    message = FormatString("Unable to add document %s as user doesnt have permission", name.c_str());
    LogMessage(0, "%s", message.c_str());
    return -2;
  }
  if (VerifyTagData(definition, chunk, message) < 1) return -1;
  const std::string documentName = definition->name;
  if (chunk.find('\n') == std::string::npos)
    chunk.clear();
  else
    DropFirstLine(chunk.data());
  const int added = DepositFromBuffer(documentName.c_str(), chunk, blob, fts, message);
  if (added < 0) return added;
  return DeleteFailedEntry(uid, document, subDocument, message);
}
