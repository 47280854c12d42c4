#include "deposit/resubmit.h"

#include <optional>
#include <string_view>
#include <vector>

#include "deposit/deposit_road.h"
#include "deposit/failed_entries.h"
#include "deposit/forms_tool.h"
#include "docstore/tag_list.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/searches.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "users/accesslevels.h"
#include "users/accesslevelrecord.h"

namespace {

// One document of the resubmitted tags.
struct TagDocument {
  std::string_view text;  // as it stands in the tags, from its name line on
  std::string name;
  std::string chunk;  // the name line and its tag lines, as a deposit splits them
};

// The documents of the tags, in order; 0, or the deposit's code of a split that fails
// (with its reason).
int SplitDocuments(std::string_view tags, std::vector<TagDocument>& documents, std::string& message) {
  for (std::string_view text : GetTagListDocumentTexts(tags)) {
    TagDocument document;
    document.text = text;
    std::optional<std::string_view> rest;
    int code = 0;
    if (!GetNextDocumentInTagList(text, document.chunk, rest, document.name, code, message)) {
      if (message.empty()) message = FormatString("GetNextDocumentInTagList failed with code %d", code);
      return kDepositSplitFailed - code;
    }
    documents.push_back(std::move(document));
  }
  if (!documents.empty()) return 0;
  message = "Unable to find a document name";
  return kDepositSplitFailed - kSplitNoDocumentName;
}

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

// The documents of the entry's tag text of (d, s) after the first `skipped`: the ones the
// resubmitted tags do not stand for.
std::string EntryDocumentsAfter(uint32_t uid, int32_t document, int32_t subDocument, size_t skipped) {
  const std::optional<std::string> path = GetFETagFileName(uid, document, subDocument);
  if (!path || !FileExists(*path)) return "";
  std::optional<std::string> text = ReadFEFileToBuffer(*path);
  if (!text) return "";
  StripCarriageReturns(*text);
  std::string after;
  const std::vector<std::string_view> documents = GetTagListDocumentTexts(*text);
  for (size_t i = skipped; i < documents.size(); ++i) after += documents[i];
  return after;
}

// A message about document k (from 0) of n: as it stands for a single document.
std::string AboutDocument(size_t k, size_t n, const std::string& text) {
  return n == 1 ? text : FormatString("Document %zu of %zu: %s", k + 1, n, text.c_str());
}

// Checks and stores the untransformed documents of the tags, as the header says. The
// tags stand for the first `standsFor` documents of the entry's tag text (the forms
// tool's output stands for the documents it was made from).
int ResubmitDocuments(uint32_t uid, int32_t document, int32_t subDocument, std::string_view tags,
                      size_t standsFor, bool transformed, int32_t accessLevel, std::string& message) {
  std::vector<TagDocument> documents;
  const int split = SplitDocuments(tags, documents, message);
  if (split != 0) return split;
  const size_t n = documents.size();
  for (const TagDocument& d : documents) {
    if (FindDocument(d.name.c_str()) == nullptr) {
      message = FormatString("Unable to find a table called >%s<", d.name.c_str());
      return -2;
    }
  }
  uint32_t blob = 0;
  uint32_t fts = 0;
  if (!EntryHandles(uid, document, subDocument, blob, fts, message)) return -1;
  // Each document is found and its add right checked before its validation, and again
  // once every validation is done: a validation may wait aside for the forms tool while
  // other requests change the definitions or the rights.
  auto usable = [&](size_t k, const char* when) -> const DocumentDefinition* {
    const DocumentDefinition* definition = FindDocument(documents[k].name.c_str());
    if (definition == nullptr) {
      message = AboutDocument(k, n, FormatString("Unable to find a table called >%s<%s", documents[k].name.c_str(), when));
    } else if (CheckAccessRights(accessLevel, definition->alDocNo, RightAdd) == 0) {
      message = AboutDocument(k, n, FormatString("Unable to add document %s as user doesnt have permission%s",
                                                 documents[k].name.c_str(), when));
      definition = nullptr;
    }
    if (definition == nullptr) LogMessage(0, "%s", message.c_str());
    return definition;
  };
  for (size_t k = 0; k < n; ++k) {
    const DocumentDefinition* definition = usable(k, "");
    if (definition == nullptr) return -2;
    std::string report;
    if (VerifyTagData(definition, documents[k].chunk, report) < 1) {
      message = AboutDocument(k, n, report);
      return -1;
    }
  }
  for (size_t k = 0; k < n; ++k)
    if (usable(k, " (changed while the tags were validated)") == nullptr) return -2;

  // Documents of the entry's tag text that the tags do not stand for stay in the entry.
  const std::string untouched = EntryDocumentsAfter(uid, document, subDocument, standsFor);
  for (size_t k = 0; k < n; ++k) {
    std::string& chunk = documents[k].chunk;
    // Adding a child's partner may rebuild the document list: the name is kept.
    const std::string name = FindDocument(documents[k].name.c_str())->name;
    if (chunk.find('\n') == std::string::npos)
      chunk.clear();
    else
      DropFirstLine(chunk.data());
    std::string failure;
    const int added = DepositFromBuffer(name.c_str(), chunk, blob, fts, failure);
    if (added < 0) {
      message = k == 0 ? AboutDocument(k, n, failure)
                       : FormatString("%zu of %zu documents stored; document %zu (%s) failed: %s%s", k, n, k + 1,
                                      name.c_str(), failure.c_str(),
                                      transformed ? " (the entry keeps the rest as the forms tool returned it)" : "");
      return added;
    }
    std::string rest;
    for (size_t j = k + 1; j < n; ++j) rest += documents[j].text;
    rest += untouched;
    if (rest.empty()) break;
    // The entry keeps only what is not stored yet, so that no retry stores a row twice.
    if (UpdateFETagFile(uid, document, subDocument, rest, failure) != 0) {
      LogMessage(0, "ResubmitFailedEntry:Stored %zu of %zu documents of failed entry %u.%d.%d, but its tag text "
                 "still holds them: %s", k + 1, n, uid, document, subDocument, failure.c_str());
      message = FormatString("%zu of %zu documents stored, but the entry's tag text could not be updated: take the "
                             "stored documents out of it before resubmitting it",
                             k + 1, n);
      return -1;
    }
  }
  if (!untouched.empty()) {
    LogMessage(0, "ResubmitFailedEntry:Stored %zu document(s) of failed entry %u.%d.%d; the rest of its tag text "
               "stays in the entry", n, uid, document, subDocument);
    return 0;
  }
  std::string cleanUp;
  if (DeleteFailedEntry(uid, document, subDocument, cleanUp) < 0)
    LogMessage(0, "ResubmitFailedEntry:Stored the documents of failed entry %u.%d.%d, but could not remove the "
               "entry: %s", uid, document, subDocument, cleanUp.c_str());
  return 0;
}

}  // namespace

int ResubmitFailedEntry(uint32_t uid, int32_t document, int32_t subDocument, std::string& tags, int32_t accessLevel,
                        bool transform, std::string& message) {
  message.clear();
  if (uid == 0 || tags.empty()) {
    message = "Missing parameter to resubmit failed entry";
    return -1;
  }
  StripCarriageReturns(tags);
  // Every document goes through the forms tool before any is stored: one for which the
  // tool gives nothing stores nothing.
  std::vector<TagDocument> documents;
  const int split = SplitDocuments(tags, documents, message);
  if (split != 0) return split;
  if (!transform)
    return ResubmitDocuments(uid, document, subDocument, tags, documents.size(), false, accessLevel, message);
  uint32_t blob = 0;
  uint32_t fts = 0;
  if (!EntryHandles(uid, document, subDocument, blob, fts, message)) return -1;
  std::string output;
  for (TagDocument& d : documents) {
    const DocumentDefinition* definition = FindDocument(d.name.c_str());
    if (definition != nullptr && (definition->flags & DocFlagNoMuxleyOnAdd)) {
      output += d.chunk;
    } else {
      std::optional<std::string> transformed =
          TransformTagData(d.name.c_str(), std::move(d.chunk), TransformFEAddDocument, blob);
      if (!transformed || transformed->empty()) {
        message = "TransformTagData did not return a text buffer to process";
        return kDepositNoTransformResult;
      }
      output += *transformed;
    }
    if (output.back() != '\n') output += '\n';
  }
  StripCarriageReturns(output);
  return ResubmitDocuments(uid, document, subDocument, output, documents.size(), true, accessLevel, message);
}
