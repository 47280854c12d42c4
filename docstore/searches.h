// The search slots: every search a client (or the server itself) keeps open is
// registered in one of 10000 process-wide slots, and a client names it by its handle,
// the slot number plus one (0 means no search). A registered set belongs to the slot
// table until DeleteSearch, the end of its owner's session or FreeAllSearches.
//
// Creating a search: CreateSearch reads the caller's condition list (ParseSearchCriteria)
// and has the row store select the matching rows; the filled set is registered last, so
// a search that fails on the way never holds a slot. A session keeps at most
// kMaxSearchesPerSession searches open, so the sessions together can never fill every
// slot, and its searches hold at most the memory one session may
// (docstore/search_memory.h); a search that would pass either limit, or take what all
// result sets hold past theirs, is refused.
//
// Other searches (full text, compound, annotations, failed entries, hives) fill a set of
// their own (CreateSearchResults, AddSearchRow) and register it with RegisterSearch after
// SessionMayOpenSearch for the client they serve.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "docstore/search_criteria.h"
#include "docstore/search_results.h"

inline constexpr int kSearchSlots = 10000;
// The slots shared out among the most sessions the archive admits (200).
inline constexpr int kMaxSearchesPerSession = 50;

// Empties every slot, releasing what they held (the archive start).
void ClearSearchSlots();
// Releases every registered set.
void FreeAllSearches();
// Number of the lowest empty slot, -1 when none.
int FindFreeSearchSlot();
int GetRegisteredSearchCount();
bool IsSearchRegistered(const SearchResults* set);
// The set of a handle (1..10000), nullptr for any other handle or an empty slot.
SearchResults* GetSearchFromHandle(int64_t handle);
// The handle of a registered set, 0 for any other.
int32_t GetSearchHandle(const SearchResults* set);

// Registers a filled set in the lowest empty slot, its room cut to the rows it holds: the
// slot number, or -1 when every slot is taken ("Reached maximum number of concurrent
// searches (10000)" logged) or the owner's searches would hold more memory than one
// session may (logged); the set is then released.
int RegisterSearch(SearchResultsPtr set);
// Registers a set made for the owner (nullptr passes through): the registered set, its
// slot number written to *slot when given; nullptr when there was no set or every slot
// is taken.
SearchResults* RegisterOwnedSearch(SearchResultsPtr set, uint32_t owner, int* slot);
// Releases a registered set and empties its slot: 0, or -1 for nullptr or a set no slot
// holds.
int DeleteSearch(SearchResults* set);

// Whether the session may open one more search (logged when not). The server itself
// (owner 0) always may.
bool SessionMayOpenSearch(uint32_t owner);
int CountOwnerSearches(uint32_t owner);
// Bytes the registered searches of a session hold.
size_t OwnerSearchBytes(uint32_t owner);
// Releases every search of a session (its logoff or eviction).
void FreeOwnerSearches(uint32_t owner);
// Whether a caller may use a search: the session that made it, or any administrator.
bool MayUseSearch(const SearchResults* set, uint32_t logonId, bool administrator);
// The first registered set, in slot order, of the owner on the document (matched by
// name); nullptr when none.
SearchResults* FindSearchByOwner(const DocumentDefinition* document, uint32_t owner);
// The first registered set, in slot order, of the owner on the document that holds a
// row with that identifier; nullptr when none does.
SearchResults* FindSearchHoldingRow(const DocumentDefinition* document, uint32_t owner, uint32_t rowId);
// Calls visit with each registered set of the owner on the document that holds a row with
// that identifier, and the row's number in it, in slot order.
void ForEachSearchHoldingRow(const DocumentDefinition* document, uint32_t owner, uint32_t rowId,
                             const std::function<void(SearchResults&, int32_t)>& visit);

// A condition search on the named document from a list as it travels: the registered
// set, its slot number written to *slot; nullptr (logged) when the document is unknown,
// the list is refused, the owner has kMaxSearchesPerSession searches open, every slot is
// taken or the row store fails. forUpdate makes a search whose rows can be deleted and
// updated in the row store.
SearchResults* CreateSearch(const char* documentName, std::span<const uint8_t> criteria, int* slot, int forUpdate,
                            uint32_t owner);
// The same from conditions the server made itself.
SearchResults* CreateConditionSearch(const char* documentName, const std::vector<SearchCondition>& conditions,
                                     int* slot, int forUpdate, uint32_t owner);
