// Condition lists of searches: the operator codes, the one checked reader of a list as
// clients (and the server's own requests) send it, its encoder, the log text of a list
// and the condition reorderer.
//
// A list on the wire is a run of entries packed one after another, each
//   i32 field number (0 = the document's first field), i32 operator, value
// where the value is the field's Size bytes in row-image form (32-bit integers, an 8-byte
// double, NUL-terminated text within the field), ended by a field number below 0. The
// field number one past the document's last names the row identifier, which a row image
// holds right after its fields: a 4-byte unsigned value, compared by "=" to ">=" only
// (the row store answers it by its index). Every
// user of condition lists (condition searches, full-text and compound searches, hives,
// failed entries, annotations) reads them through ParseSearchCriteria, so nothing reads
// a value past the bytes that were sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "docstore/definition_records.h"

enum SearchOperator : int32_t {
  SearchEqual = 0,
  SearchNotEqual = 1,
  SearchLess = 2,
  SearchLessEqual = 3,
  SearchGreater = 4,
  SearchGreaterEqual = 5,
  SearchBegins = 6,
  SearchNotBegins = 7,
  SearchContains = 8,
  SearchNotContains = 9,
  SearchInRange = 10,
  SearchNotInRange = 11,
};
inline constexpr int32_t kLastSearchOperator = SearchNotInRange;

// "=", "!=", "<", "<=", ">", ">=", "BEGINS", "NOT BEGINS", "CONTAINS", "NOT CONTAINS",
// "INRANGE", "NOT INRANGE"; "?" for any other code.
const char* SearchOperatorName(int32_t op);

// One condition of a list. The value holds the field's Size bytes; a range formed inside
// the server (INRANGE of a compound search) holds the low value and then the high value.
struct SearchCondition {
  int32_t field = 0;
  int32_t op = SearchEqual;
  std::vector<uint8_t> value;
};

// The field number of a condition on the row identifier (CVN_ROWID, a name no field
// may have), and whether a condition's field number is it.
int32_t RowIdConditionField(const DocumentDefinition& document);
bool IsRowIdCondition(const DocumentDefinition& document, int32_t field);

// A list longer than this many conditions is refused: no client needs more, and every
// condition costs a clause of the statement a search runs.
inline constexpr size_t kMaxSearchConditions = 256;
// The most bytes of a list a request may announce.
inline constexpr uint32_t kMaxSearchCriteriaBytes = 1u << 20;

// Reads a list against its document. Every entry must name a field of the document and
// an operator 0-11 (or the row identifier and an operator 0-5), and its value must lie
// whole within the bytes; a text value must end
// (NUL) within its field, a UTF8 value must be well-formed UTF-8; the list must end with
// a field number below 0 within the bytes, after at most kMaxSearchConditions entries.
// True with the conditions; false with the reason (nothing is used from a list that is
// refused).
bool ParseSearchCriteria(const DocumentDefinition& document, std::span<const uint8_t> bytes,
                         std::vector<SearchCondition>& conditions, std::string& error);

// The list as it travels, ended by -1. Each value is written as the field's Size bytes
// (cut or zero-filled to that size); a field number outside the document is written
// with the value as given.
std::vector<uint8_t> EncodeSearchCriteria(const DocumentDefinition& document,
                                          const std::vector<SearchCondition>& conditions);

// Log text of a list: "TABLE=<name>" then ",<field> <operator> <value>" per condition,
// the whole kept below 900 characters (a piece that does not fit is left out and the cut
// logged).
std::string SearchCriteriaToText(const DocumentDefinition& document, const std::vector<SearchCondition>& conditions);

// Reorders the conditions by a score, the most selective first (as the in-memory filters
// of compound searches want them): 20, +20 for "=" (+100 more on an indexed field), +100
// for "<", "<=", ">", ">=" on an indexed field, -10 for "!=" and the text operators, +10
// for the integer-like types and +5 for floating point, all times the field's
// SearchRating + 1. Equal scores keep their order. A list of 100 or more conditions is
// left as it is.
void OptimiseSearch(const DocumentDefinition& document, std::vector<SearchCondition>& conditions);
