// Full-text and compound searches: the rows of a document whose full-text entries hold
// every given word, and of those the rows that also meet a condition list. Both make an
// ordinary registered search, fetched and deleted like a condition search.
//
// The words come from the document's word and chain files (the full-text index's hook);
// the rows they name are read from the row store by their row identifiers, with the user
// filter of documents with a CVN_FILTER_FIELD and the compound search's conditions
// applied there as condition searches apply them. Rows that are gone since they were
// indexed are left out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "docstore/search_results.h"

// Words a search may give.
inline constexpr size_t kMaxFTSSearchWords = 100;

// The words of a words text: each blank ends a word, and the empty words that two blanks
// in a row make are skipped. False (logged "CreateFTSSearch:Maximum of 100 words to search
// on exceeded") when there are more than kMaxFTSSearchWords.
bool SplitFTSSearchWords(const std::string& text, std::vector<std::string>& words);

// The registered search of the rows holding every word, its slot number written to
// *slot; nullptr (logged) when there are no words or too many, every slot is taken, the
// document is unknown, the owner has kMaxSearchesPerSession searches open, or the index or
// the row store cannot be read. A word that is not indexed, or words that no row holds
// together, give a registered search without rows.
SearchResults* CreateFTSSearch(const char* documentName, const std::string& words, int* slot, uint32_t owner);

// The same, keeping only the rows that meet the condition list (as it travels, read with
// ParseSearchCriteria); nullptr (logged) also when the list is refused or a condition has
// no form that the row store can apply (INRANGE, or NOT INRANGE on text).
SearchResults* CreateCompoundSearch(const char* documentName, const std::string& words,
                                    std::span<const uint8_t> criteria, int* slot, uint32_t owner);
