/*
 * Decides whether row images satisfy search conditions, answering 1 for a match, 0 for none and -1
 * when a condition cannot be applied to its field. MatchFieldCondition chooses a signed, unsigned,
 * floating-point or case-folded text comparison by field type, or reads the row identifier from
 * the image's last 4 bytes. MatchSearchConditions requires every condition of a list to match, and
 * FilterSearchRows narrows a result set by one condition, marking rows that fail as deleted.
 */
#include "docstore/search_match.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "docstore/table_data_search.h"
#include "foundation/byteorder.h"

namespace {

// Compares two ordered values by an operator 0-5 (three-way result of r against v).
int ByOrder(int32_t op, int order) {
  switch (op) {
    case SearchEqual: return order == 0;
    case SearchNotEqual: return order != 0;
    case SearchLess: return order < 0;
    case SearchLessEqual: return order <= 0;
    case SearchGreater: return order > 0;
    case SearchGreaterEqual: return order >= 0;
    default: return 0;
  }
}

template <typename T>
int Order(T r, T v) {
  return r < v ? -1 : (r > v ? 1 : 0);
}

template <typename T>
int MatchNumber(int32_t op, T r, T v, T high) {
  if (op >= SearchEqual && op <= SearchGreaterEqual) return ByOrder(op, Order(r, v));
  // Inclusive at both ends: 5 lies in the range 5 to 9.
  if (op == SearchInRange) return v <= r && r <= high;
  return 0;  // text operators and NOT INRANGE match no number
}

bool Near(double r, double v) { return std::fabs(r - v) < kFloatTolerance; }

// Strict comparisons need r past v by at least the tolerance, and inclusive ones also accept
// values within it, so a value below v by less than the tolerance is not "<" v but is "<=" and
// "=".
int MatchFloat(int32_t op, double r, double v, double high) {
  switch (op) {
    case SearchEqual: return Near(r, v);
    case SearchNotEqual: return !Near(r, v);
    case SearchLess: return r < v - kFloatTolerance;
    case SearchLessEqual: return r <= v - kFloatTolerance || Near(r, v);
    case SearchGreater: return r > v + kFloatTolerance;
    case SearchGreaterEqual: return r >= v + kFloatTolerance || Near(r, v);
    case SearchInRange:
      return (r >= v + kFloatTolerance || Near(r, v)) && (r <= high - kFloatTolerance || Near(r, high));
    default: return 0;
  }
}

// Folds only ASCII a to z; other bytes, UTF-8 sequences included, compare by their unsigned value.
unsigned char FoldCase(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

int CompareFolded(std::string_view r, std::string_view v) {
  const size_t n = std::min(r.size(), v.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char a = FoldCase(static_cast<unsigned char>(r[i]));
    const unsigned char b = FoldCase(static_cast<unsigned char>(v[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter orders first, so "ab" is less than "ABC".
  return Order(r.size(), v.size());
}

bool StartsFolded(std::string_view r, std::string_view v) {
  return v.size() <= r.size() && CompareFolded(r.substr(0, v.size()), v) == 0;
}

bool ContainsFolded(std::string_view r, std::string_view v) {
  // An empty search text lies in every text, so CONTAINS with an empty value matches every row and
  // NOT CONTAINS none.
  if (v.empty()) return true;
  for (size_t at = 0; at + v.size() <= r.size(); ++at)
    if (CompareFolded(r.substr(at, v.size()), v) == 0) return true;
  return false;
}

std::string_view TextOf(const uint8_t* bytes, size_t size) {
  const char* text = reinterpret_cast<const char*>(bytes);
  return std::string_view(text, strnlen(text, size));
}

// Text fields answer -1 for INRANGE and NOT INRANGE, whereas number fields answer 0 for the text
// operators.
int MatchText(int32_t op, std::string_view r, std::string_view v) {
  switch (op) {
    case SearchBegins: return StartsFolded(r, v);
    case SearchNotBegins: return !StartsFolded(r, v);
    case SearchContains: return ContainsFolded(r, v);
    case SearchNotContains: return !ContainsFolded(r, v);
    default:
      if (op >= SearchEqual && op <= SearchGreaterEqual) return ByOrder(op, CompareFolded(r, v));
      return -1;  // no range of texts
  }
}

}  // namespace

// Currency compares as a signed 32-bit integer, and dates, times and BLOB handles as unsigned
// ones; unlisted types make a condition unanswerable.
SearchComparison ComparisonOfFieldType(int32_t type) {
  switch (type) {
    case FieldTypeInteger:
    case FieldTypeInt32:
    case FieldTypeInt16:
    case FieldTypeInt8:
    case FieldTypeCurrency:
      return SearchComparison::Signed;
    case FieldTypeByte:
    case FieldTypeWord:
    case FieldTypeDWord:
    case FieldTypeDate:
    case FieldTypeTime:
    case FieldTypeBLOB:
      return SearchComparison::Unsigned;
    case FieldTypeFloatingPoint:
      return SearchComparison::Float;
    case FieldTypeString:
    case FieldTypeASCII:
    case FieldTypeUTF8:
      return SearchComparison::Text;
    default:
      return SearchComparison::None;
  }
}

int MatchFieldCondition(const DocumentDefinition& document, int32_t field, const uint8_t* row, int32_t op,
                        std::span<const uint8_t> value) {
  // The row identifier is the image's last 4 bytes, compared unsigned and only by operators 0 to
  // 5.
  if (row != nullptr && IsRowIdCondition(document, field)) {
    if (op > SearchGreaterEqual || op < 0 || value.size() < 4 || document.rowSize < 4) return -1;
    return ByOrder(op, Order(GetU32LE(row + document.rowSize - 4), GetU32LE(value.data())));
  }
  if (row == nullptr || field < 0 || field >= static_cast<int32_t>(document.fields.size())) return -1;
  const FieldDefinition& definition = document.fields[static_cast<size_t>(field)];
  const SearchComparison comparison = ComparisonOfFieldType(definition.type);
  if (comparison == SearchComparison::None || op < 0 || op > kLastSearchOperator) return -1;
  const size_t size = static_cast<size_t>(definition.size);
  const uint8_t* bytes = row + definition.offset;
  const size_t valueBytes = comparison == SearchComparison::Float ? 8 : 4;
  // Both sides compare up to their first NUL within the field's size, so bytes after a terminator
  // never matter.
  if (comparison == SearchComparison::Text) return MatchText(op, TextOf(bytes, size), TextOf(value.data(), std::min(size, value.size())));
  if (value.size() < valueBytes || size < valueBytes) return -1;
  // INRANGE reads its high value after the low one.
  const bool range = op == SearchInRange;
  // The low bound fills the field's size and the high bound follows: a 4-byte integer field needs
  // at least 8 bytes, a double 16.
  if (range && value.size() < size + valueBytes) return -1;
  const uint8_t* high = range ? value.data() + size : value.data();
  switch (comparison) {
    case SearchComparison::Signed:
      return MatchNumber(op, static_cast<int32_t>(GetU32LE(bytes)), static_cast<int32_t>(GetU32LE(value.data())),
                         static_cast<int32_t>(GetU32LE(high)));
    case SearchComparison::Unsigned:
      return MatchNumber(op, GetU32LE(bytes), GetU32LE(value.data()), GetU32LE(high));
    default:
      return MatchFloat(op, GetF64LE(bytes), GetF64LE(value.data()), GetF64LE(high));
  }
}

int MatchSearchConditions(const DocumentDefinition& document, const std::vector<SearchCondition>& conditions,
                          const uint8_t* row) {
  for (const SearchCondition& condition : conditions) {
    const int match = MatchFieldCondition(document, condition.field, row, condition.op, condition.value);
    // Stops at the first condition that is not a match and returns its 0 or -1; an empty list
    // matches.
    if (match != 1) return match;
  }
  return 1;
}

int FilterSearchRows(SearchResults* set, const SearchCondition& condition, int32_t maxRows) {
  if (set == nullptr) return -1;
  // An empty set is filled from the table data with this condition instead of being filtered.
  if (set->rowCount == 0) return FillSearchRowsFromTableData(set, &condition, maxRows);
  int result = 0;
  int32_t row = 0;
  const size_t rowSize = static_cast<size_t>(set->rowSize);
  // Rows are counted across all runs from 0 so the deletion mark lands on the right row; after the
  // first -1 no later row is checked.
  ForEachSearchRowRun(set, 0, set->rowCount - 1, [&](std::span<const uint8_t> run) {
    for (size_t at = 0; at < run.size() && result == 0; at += rowSize, ++row) {
      const int match = MatchFieldCondition(set->document, condition.field, run.data() + at, condition.op,
                                            condition.value);
      if (match < 0) result = -1;
      if (match == 0) MarkSearchRowDeleted(set, row);
    }
  });
  return result;
}
