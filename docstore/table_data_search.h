// Searching a document's table data file: the rows of the file that match one condition,
// found through the field's index file when it can answer, else by reading the file from
// start to end. FilterSearchRows fills an empty set this way.
#pragma once

#include <cstdint>

#include "docstore/search_criteria.h"
#include "docstore/search_results.h"

// Appends to the empty set the live rows of its document's data file that match the
// condition (every live row without one), until the set holds maxRows rows (maxRows >
// 0). 0 (also when the document has no data file); -1 when the document is gone, the
// file cannot be opened as its data file, the condition is not applicable or a row
// cannot be appended; -2 on a read error (each logged). On failure the rows found so far
// stay in the set.
int FillSearchRowsFromTableData(SearchResults* set, const SearchCondition* condition, int32_t maxRows);
