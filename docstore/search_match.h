// Matching rows against conditions in memory: the meaning of every operator on every
// field type, which the row store's searches reproduce in SQL, and the filter that
// applies one condition to a result set (compound searches).
//
// Comparisons by field type:
//   integer types and Currency    signed 32-bit
//   Byte, Word, DWord, Date, Time, BLOB   unsigned 32-bit
//   Floating_Point                double, equal within 0.000001
//   String, ASCII, UTF8           text without regard to case (ASCII letters folded),
//                                 compared byte by byte
// "=" to ">=" and INRANGE apply to numbers; the text types take "=" to ">=" and BEGINS,
// NOT BEGINS, CONTAINS, NOT CONTAINS. Text operators on numbers, and NOT INRANGE, match
// no row; INRANGE or NOT INRANGE on text, and any operator on an unknown type, is not
// applicable.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "docstore/definition_records.h"
#include "docstore/search_criteria.h"
#include "docstore/search_results.h"

// How the values of a field type compare (see above); None for an unknown type.
enum class SearchComparison { Signed, Unsigned, Float, Text, None };
SearchComparison ComparisonOfFieldType(int32_t type);

// Tolerance of floating-point comparisons.
inline constexpr double kFloatTolerance = 0.000001;

// Tests the row's field against the value (the field's Size bytes; INRANGE: low, then
// high at Size), or the row identifier (its last 4 bytes, unsigned, by "=" to ">="): 1
// match, 0 no match, -1 not applicable (also for a missing high value or a field outside
// the document).
int MatchFieldCondition(const DocumentDefinition& document, int32_t field, const uint8_t* row, int32_t op,
                        std::span<const uint8_t> value);
// Every condition in turn: 1 when all match, 0 when one does not, -1 when one is not
// applicable.
int MatchSearchConditions(const DocumentDefinition& document, const std::vector<SearchCondition>& conditions,
                          const uint8_t* row);

// Marks deleted every row of the set that does not match the condition: 0, or -1 when
// the condition is not applicable (the caller releases the set). A set without rows is
// filled instead with the matching rows of its document's table data file, at most
// maxRows of them when maxRows > 0 (FillSearchRowsFromTableData; no file, no rows).
int FilterSearchRows(SearchResults* set, const SearchCondition& condition, int32_t maxRows = 0);
