/*
 * Keeps a process-wide table of kSearchSlots result sets. Each registered set stores its own slot
 * number, and its client handle is that number plus one. CreateSearch parses a byte-coded
 * condition list and passes it to CreateConditionSearch, which checks the slot count, the document
 * and the owner's open-search count before the row store builds the set. RegisterOwnedSearch
 * stamps the owner, then RegisterSearch trims the set, checks the owner's memory share and places
 * it in the lowest empty slot. Sets leave only through Release, called by DeleteSearch,
 * FreeOwnerSearches and FreeAllSearches, which keeps the registered count equal to the occupied
 * slots.
 */
#include "docstore/searches.h"

#include <strings.h>

#include "docstore/document_list.h"
#include "docstore/row_hooks.h"
#include "foundation/log.h"

namespace {

// slots starts with kSearchSlots empty entries, so a checked slot number always indexes inside it.
// registered must equal the number of non-empty slots, because ForEachSearch stops once it has
// counted that many.
struct SearchSlots {
  std::vector<SearchResultsPtr> slots = std::vector<SearchResultsPtr>(kSearchSlots);
  int registered = 0;
};

// Never destroyed: a set's release reaches the row store, which the exit clean-up frees
// first, so the last sets are released by ClearSearchSlots, not at exit.
SearchSlots& Slots() {
  static SearchSlots* slots = new SearchSlots;
  return *slots;
}

bool OnDocument(const SearchResults& set, const DocumentDefinition* document) {
  // Documents match by name, ignoring case, not by pointer; a null document matches no set.
  return document != nullptr && strcasecmp(set.document.name, document->name) == 0;
}

// The slot of a registered set, -1 for any other.
int SlotOf(const SearchResults* set) {
  if (set == nullptr || set->slot < 0 || set->slot >= kSearchSlots) return -1;
  // The set's own slot field is believed only when that slot holds this very pointer, so a set
  // that is not registered but whose slot field names an occupied slot still gives -1.
  return Slots().slots[static_cast<size_t>(set->slot)].get() == set ? set->slot : -1;
}

void Release(int slot) {
  SearchSlots& table = Slots();
  // An empty slot leaves the count alone, so releasing all slots, or the same slot twice, keeps
  // registered equal to the occupied slots.
  if (!table.slots[static_cast<size_t>(slot)]) return;
  table.slots[static_cast<size_t>(slot)].reset();
  --table.registered;
}

// Visits the registered sets in slot order, stopping after the last: a session's count
// and memory are asked at every search made, and most of the 10000 slots are empty.
// visit(slot, set) returns false to stop early.
template <typename Visit>
void ForEachSearch(Visit visit) {
  const std::vector<SearchResultsPtr>& slots = Slots().slots;
  int left = Slots().registered;
  // Example: with sets only in slots 3 and 9, left starts at 2 and the loop ends after slot 9
  // instead of reading all 10000 slots.
  for (size_t slot = 0; slot < slots.size() && left > 0; ++slot) {
    if (!slots[slot]) continue;
    --left;
    if (!visit(static_cast<int>(slot), *slots[slot])) return;
  }
}

// The first registered set, in slot order, that the predicate accepts.
template <typename Accept>
SearchResults* FirstSearch(Accept accept) {
  SearchResults* found = nullptr;
  ForEachSearch([&](int, SearchResults& set) {
    if (accept(set)) found = &set;
    // Returning false once a set is found stops the walk, so the lowest matching slot wins.
    return found == nullptr;
  });
  return found;
}

}  // namespace

void ClearSearchSlots() { FreeAllSearches(); }

void FreeAllSearches() {
  // Every index is passed, empty or not; Release skips the empty ones.
  for (int slot = 0; slot < kSearchSlots; ++slot) Release(slot);
}

int FindFreeSearchSlot() {
  const std::vector<SearchResultsPtr>& slots = Slots().slots;
  // The scan starts at slot 0, so slots are reused lowest first: once slot 0 is released, the next
  // registered set gets handle 1 again.
  for (size_t slot = 0; slot < slots.size(); ++slot)
    if (!slots[slot]) return static_cast<int>(slot);
  return -1;
}

int GetRegisteredSearchCount() { return Slots().registered; }

bool IsSearchRegistered(const SearchResults* set) { return SlotOf(set) >= 0; }

SearchResults* GetSearchFromHandle(int64_t handle) {
  // Handle 1 maps to slot 0 and handle 10000 to slot 9999; 0, negatives and larger values give
  // nullptr without touching the table.
  if (handle < 1 || handle > kSearchSlots) return nullptr;
  return Slots().slots[static_cast<size_t>(handle - 1)].get();
}

int32_t GetSearchHandle(const SearchResults* set) {
  const int slot = SlotOf(set);
  // Slot numbers are shifted by one because handle 0 means no search.
  return slot >= 0 ? slot + 1 : 0;
}

int RegisterSearch(SearchResultsPtr set) {
  if (!set) return -1;
  const int slot = FindFreeSearchSlot();
  if (slot < 0) {
    LogMessage(0, "Reached maximum number of concurrent searches (%d)", kSearchSlots);
    return -1;
  }
  // A kept set holds its rows and no more, and a session's sets hold at most its share.
  TrimSearchResults(set.get());
  const size_t perSession = GetSearchMemoryLimits().perSession;
  // Owner 0, the server, has no memory share. The trimmed set's bytes are added to what the
  // owner's registered sets already hold: for example, 60 MiB held plus a 10 MiB set against a 64
  // MiB share gives 70 MiB, and the set is refused.
  if (set->ownerId != 0 && OwnerSearchBytes(set->ownerId) + SearchResultsBytes(set.get()) > perSession) {
    LogMessage(0, "Session %u's searches would hold more than the %zu MiB allowed for one session "
               "(SEARCHMEMORYPERSESSION); delete one before making another",
               set->ownerId, perSession >> 20);
    return -1;
  }
  // The slot is written into the set before the move, since set is empty afterwards; SlotOf relies
  // on this field.
  set->slot = slot;
  Slots().slots[static_cast<size_t>(slot)] = std::move(set);
  // The count rises only on success, so it keeps matching the occupied slots.
  ++Slots().registered;
  return slot;
}

int DeleteSearch(SearchResults* set) {
  // Only a set found through its own slot is released; any other pointer returns -1 and leaves the
  // table unchanged.
  const int slot = SlotOf(set);
  if (slot < 0) return -1;
  Release(slot);
  return 0;
}

size_t OwnerSearchBytes(uint32_t owner) {
  size_t bytes = 0;
  ForEachSearch([&](int, SearchResults& set) {
    if (set.ownerId == owner) bytes += SearchResultsBytes(&set);
    return true;
  });
  return bytes;
}

int CountOwnerSearches(uint32_t owner) {
  int count = 0;
  ForEachSearch([&](int, SearchResults& set) {
    if (set.ownerId == owner) ++count;
    return true;
  });
  return count;
}

bool SessionMayOpenSearch(uint32_t owner) {
  // Owner 0 is never limited; a session that already has exactly kMaxSearchesPerSession searches
  // open is refused.
  if (owner == 0 || CountOwnerSearches(owner) < kMaxSearchesPerSession) return true;
  LogMessage(0, "Session %u already has %d searches open; delete one before making another", owner,
             kMaxSearchesPerSession);
  return false;
}

void FreeOwnerSearches(uint32_t owner) {
  if (owner == 0) return;
  // Slots are collected first and released after the walk, so no set is freed while the walk still
  // holds a reference to it.
  std::vector<int> owned;
  ForEachSearch([&](int slot, SearchResults& set) {
    if (set.ownerId == owner) owned.push_back(slot);
    return true;
  });
  for (int slot : owned) Release(slot);
}

bool MayUseSearch(const SearchResults* set, uint32_t logonId, bool administrator) {
  // An administrator may use any set. Otherwise the logon must be non-zero and equal to the owner,
  // so sets owned by the server (owner 0) are open only to administrators.
  return set != nullptr && (administrator || (logonId != 0 && set->ownerId == logonId));
}

SearchResults* FindSearchByOwner(const DocumentDefinition* document, uint32_t owner) {
  return FirstSearch([&](const SearchResults& set) { return set.ownerId == owner && OnDocument(set, document); });
}

SearchResults* FindSearchHoldingRow(const DocumentDefinition* document, uint32_t owner, uint32_t rowId) {
  return FirstSearch([&](const SearchResults& set) {
    // SearchHoldsRowId is asked only after owner and document match, since && stops at the first
    // false.
    return set.ownerId == owner && OnDocument(set, document) && SearchHoldsRowId(&set, rowId);
  });
}

void ForEachSearchHoldingRow(const DocumentDefinition* document, uint32_t owner, uint32_t rowId,
                             const std::function<void(SearchResults&, int32_t)>& visit) {
  ForEachSearch([&](int, SearchResults& set) {
    // A set of another owner or document also yields -1, so only a row number of 0 or more reaches
    // visit.
    const int32_t row = set.ownerId == owner && OnDocument(set, document) ? FindSearchRowId(&set, rowId) : -1;
    if (row >= 0) visit(set, row);
    return true;
  });
}

SearchResults* CreateSearch(const char* documentName, std::span<const uint8_t> criteria, int* slot, int forUpdate,
                            uint32_t owner) {
  if (documentName == nullptr) return nullptr;
  const DocumentDefinition* document = FindDocument(documentName);
  if (document == nullptr) {
    LogMessage(0, "Unable to find table %s", documentName);
    return nullptr;
  }
  std::vector<SearchCondition> conditions;
  std::string error;
  // A refused list logs the parser's error text, and no slot is taken.
  if (!ParseSearchCriteria(*document, criteria, conditions, error)) {
    LogMessage(0, "CreateSearch:Conditions for %s refused: %s", document->name, error.c_str());
    return nullptr;
  }
  return CreateConditionSearch(documentName, conditions, slot, forUpdate, owner);
}

SearchResults* CreateConditionSearch(const char* documentName, const std::vector<SearchCondition>& conditions,
                                     int* slot, int forUpdate, uint32_t owner) {
  if (documentName == nullptr) return nullptr;
  // This count check refuses a full table before any document lookup or row-store work;
  // RegisterSearch looks for a free slot again when the set is placed.
  if (GetRegisteredSearchCount() >= kSearchSlots) {
    LogMessage(0, "Reached maximum number of concurrent searches (%d)", kSearchSlots);
    return nullptr;
  }
  const DocumentDefinition* document = FindDocument(documentName);
  if (document == nullptr) {
    LogMessage(0, "Unable to find table %s", documentName);
    return nullptr;
  }
  // The per-session limit is checked before the row store runs, so a session at its limit costs no
  // search work.
  if (!SessionMayOpenSearch(owner)) return nullptr;
  if (GetDebugFlags() & kDebugStatements)
    LogMessage(0, "Create Search (Pre-optimised) on %s", SearchCriteriaToText(*document, conditions).c_str());
  const RowStoreHooks& store = GetRowStoreHooks();
  if (store.createSQLSearch == nullptr) {
    LogMessage(0, "CreateSearch:No row store to search %s in", document->name);
    return nullptr;
  }
  SearchResultsPtr set = store.createSQLSearch(*document, conditions, forUpdate);
  // The caller's conditions are copied onto the set only when the row store returned one; a null
  // set passes through RegisterOwnedSearch as nullptr.
  if (set) set->conditions = conditions;
  return RegisterOwnedSearch(std::move(set), owner, slot);
}

SearchResults* RegisterOwnedSearch(SearchResultsPtr set, uint32_t owner, int* slot) {
  if (!set) return nullptr;
  // The owner is set before registration because RegisterSearch's memory check reads ownerId.
  set->ownerId = owner;
  // The raw pointer is taken before the move empties set, and it names the set now held by its
  // slot.
  SearchResults* registered = set.get();
  const int taken = RegisterSearch(std::move(set));
  if (taken < 0) return nullptr;
  // *slot is written only on success; on failure it keeps whatever the caller put there.
  if (slot != nullptr) *slot = taken;
  return registered;
}
