/*
 * Turns a words text, and for compound searches a condition list, into a search registered for its
 * owner. Each entry point splits the words first, then checks for a free slot and finds the
 * document; only then are compound conditions read, since ParseSearchCriteria needs the
 * definition. SearchWordsAndConditions checks the owner and the hooks, asks the full-text index
 * for the row identifiers holding every word, and has the row store read those rows under the
 * conditions.
 */
#include "docstore/fulltext_searches.h"

#include "docstore/document_list.h"
#include "docstore/row_hooks.h"
#include "docstore/search_criteria.h"
#include "docstore/searches.h"
#include "foundation/log.h"

namespace {

// The rows of the document whose text holds every word and that meet the conditions,
// registered for the owner. operation names the search in log lines.
SearchResults* SearchWordsAndConditions(const DocumentDefinition& document, std::vector<std::string>& words,
                                        const std::vector<SearchCondition>& conditions, int* slot, uint32_t owner,
                                        const char* operation) {
  // Checked after the document lookup, so a blank text such as "  " (split into no words) is
  // logged with the document's name.
  if (words.empty()) {
    LogMessage(0, "%s:No words to search %s for", operation, document.name);
    return nullptr;
  }
  if (!SessionMayOpenSearch(owner)) return nullptr;
  const FullTextRowHooks& fullText = GetFullTextRowHooks();
  const RowStoreHooks& store = GetRowStoreHooks();
  if (fullText.searchWords == nullptr || store.createRowIdSearch == nullptr) {
    LogMessage(0, "%s:No full-text index to search %s in", operation, document.name);
    return nullptr;
  }
  std::vector<uint32_t> rowIds;
  // words is taken by non-const reference because searchWords upper-cases the words in place.
  const int32_t count = fullText.searchWords(document, words, rowIds);
  // A count of 0 means the index could not be read. A negative count means no row holds every
  // word; a set from CreateSearchResults is then registered instead of asking the row store, so
  // the caller still gets a search without rows.
  if (count == 0) return nullptr;
  return RegisterOwnedSearch(count < 0 ? CreateSearchResults(document, 1)
                                      : store.createRowIdSearch(document, rowIds, conditions),
                             owner, slot);
}

// The document for a search, when there is room for one more: nullptr (logged) otherwise.
const DocumentDefinition* SearchableDocument(const char* documentName, const char* operation) {
  // The slot limit is checked before the lookup, so with every slot taken even an unknown document
  // fails with this message.
  if (GetRegisteredSearchCount() >= kSearchSlots) {
    LogMessage(0, "%s:Reached maximum number of concurrent searches (%d)", operation, kSearchSlots);
    return nullptr;
  }
  const DocumentDefinition* document = FindDocument(documentName);
  if (document == nullptr) LogMessage(0, "%s:Unable to find table %s", operation, documentName);
  return document;
}

}  // namespace

bool SplitFTSSearchWords(const std::string& text, std::vector<std::string>& words) {
  words.clear();
  size_t start = 0;
  // For "a  b" the words are "a" and "b", with the empty piece between the blanks skipped; end + 1
  // passing text.size() ends the loop. An empty text gives no words and true.
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      // Checked before adding, so exactly 100 words pass and the 101st fails.
      if (words.size() == kMaxFTSSearchWords) {
        LogMessage(0, "CreateFTSSearch:Maximum of %zu words to search on exceeded", kMaxFTSSearchWords);
        return false;
      }
      words.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return true;
}

SearchResults* CreateFTSSearch(const char* documentName, const std::string& words, int* slot, uint32_t owner) {
  if (documentName == nullptr) return nullptr;
  std::vector<std::string> list;
  if (!SplitFTSSearchWords(words, list)) return nullptr;
  const DocumentDefinition* document = SearchableDocument(documentName, "CreateFTSSearch");
  if (document == nullptr) return nullptr;
  return SearchWordsAndConditions(*document, list, {}, slot, owner, "CreateFTSSearch");
}

SearchResults* CreateCompoundSearch(const char* documentName, const std::string& words,
                                    std::span<const uint8_t> criteria, int* slot, uint32_t owner) {
  if (documentName == nullptr) return nullptr;
  std::vector<std::string> list;
  if (!SplitFTSSearchWords(words, list)) return nullptr;
  const DocumentDefinition* document = SearchableDocument(documentName, "CreateCompoundSearch");
  if (document == nullptr) return nullptr;
  std::vector<SearchCondition> conditions;
  std::string error;
  if (!ParseSearchCriteria(*document, criteria, conditions, error)) {
    LogMessage(0, "CreateCompoundSearch:Conditions for %s refused: %s", document->name, error.c_str());
    return nullptr;
  }
  return SearchWordsAndConditions(*document, list, conditions, slot, owner, "CreateCompoundSearch");
}
