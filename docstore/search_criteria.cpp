/*
 * Converts condition lists between their wire bytes and SearchCondition vectors, renders them as
 * log text and orders them for evaluation. ParseSearchCriteria walks the bytes entry by entry
 * against the document's field table and yields either every condition or none.
 * EncodeSearchCriteria writes the same layout back, sizing each value to its field. OptimiseSearch
 * stable-sorts a list by Score, which rates the row identifier (field number equal to the field
 * count) apart from real fields.
 */
#include "docstore/search_criteria.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "docstore/definition_check.h"
#include "foundation/byteorder.h"
#include "foundation/strings.h"
#include "foundation/utf8.h"

namespace {

// Indexed by operator code, so the order must follow SearchOperator from SearchEqual (0) to
// SearchNotInRange (11); the static_assert catches a wrong count but not a wrong order.
constexpr const char* kOperatorNames[] = {"=",          "!=",           "<",       "<=",
                                          ">",          ">=",           "BEGINS",  "NOT BEGINS",
                                          "CONTAINS",   "NOT CONTAINS", "INRANGE", "NOT INRANGE"};
static_assert(std::size(kOperatorNames) == kLastSearchOperator + 1);

constexpr size_t kCriteriaTextLimit = 900;
constexpr size_t kOptimiseLimit = 100;

// Reads 4 little-endian bytes as signed, so 0xFFFFFFFF reads as -1; the caller checks that the
// bytes are there.
int32_t ReadI32(std::span<const uint8_t> bytes, size_t at) { return static_cast<int32_t>(GetU32LE(bytes.data() + at)); }

// True for type codes between FieldTypeInteger and FieldTypeDWord or between FieldTypeDate and
// FieldTypeCurrency, so it relies on how the field-type codes are numbered.
bool IntegerLike(int32_t type) {
  return (type >= FieldTypeInteger && type <= FieldTypeDWord) || (type >= FieldTypeDate && type <= FieldTypeCurrency);
}

// The text of a value within the field's size.
std::string_view ValueText(const FieldDefinition& field, const std::vector<uint8_t>& value) {
  const char* text = reinterpret_cast<const char*>(value.data());
  // Bounding strnlen by the smaller size keeps a short or unterminated value from being read past
  // its vector.
  const size_t size = std::min(value.size(), static_cast<size_t>(field.size));
  return std::string_view(text, strnlen(text, size));
}

// Formats one value for the log: text as is, a double with %.12G, signed integers in decimal,
// currency as hundredths (12345 gives 123.45), any other type as eight hex digits; a non-text
// value under 4 bytes shows as ?.
std::string ValuePiece(const FieldDefinition& field, const std::vector<uint8_t>& value) {
  if (IsTextFieldType(field.type)) return std::string(ValueText(field, value));
  if (field.type == FieldTypeFloatingPoint && value.size() >= 8) return FormatString("%.12G", GetF64LE(value.data()));
  if (value.size() < 4) return "?";
  const uint32_t word = GetU32LE(value.data());
  switch (field.type) {
    case FieldTypeInteger:
    case FieldTypeInt32:
    case FieldTypeInt16:
    case FieldTypeInt8:
      return FormatString("%d", static_cast<int32_t>(word));
    case FieldTypeCurrency:
      return FormatString("%.2f", static_cast<int32_t>(word) / 100.0);
    default:
      return FormatString("%08x", word);
  }
}

// The row identifier is indexed and compared as an integer.
constexpr int kRowIdEqualScore = 20 + 120 + 10;
constexpr int kRowIdRangeScore = 20 + 100 + 10;

// Higher means tried earlier. An indexed integer field under "=" with SearchRating 0 scores (20 +
// 120 + 10) * 1 = 150, and 450 with rating 2; an unindexed text field under CONTAINS scores 20 -
// 10 = 10. Row-identifier conditions get fixed scores (150, 130, or 20 for "!=") that no rating
// multiplies.
int Score(const DocumentDefinition& document, const SearchCondition& condition) {
  if (IsRowIdCondition(document, condition.field))
    return condition.op == SearchEqual ? kRowIdEqualScore : condition.op == SearchNotEqual ? 20 : kRowIdRangeScore;
  if (condition.field < 0 || condition.field >= static_cast<int32_t>(document.fields.size())) return 0;
  const FieldDefinition& field = document.fields[static_cast<size_t>(condition.field)];
  int score = 20;
  switch (condition.op) {
    case SearchEqual:
      score += field.indexed ? 120 : 20;
      break;
    case SearchLess:
    case SearchLessEqual:
    case SearchGreater:
    case SearchGreaterEqual:
      if (field.indexed) score += 100;
      break;
    default:
      score -= 10;
      break;
  }
  if (IntegerLike(field.type)) score += 10;
  if (field.type == FieldTypeFloatingPoint) score += 5;
  const int rating = static_cast<int>((field.flags & FieldFlagSearchRatingMask) >> kFieldFlagSearchRatingShift);
  return score * (rating + 1);
}

}  // namespace

// One past the last field: a document with 5 fields uses 5 for the row identifier.
int32_t RowIdConditionField(const DocumentDefinition& document) {
  return static_cast<int32_t>(document.fields.size());
}

bool IsRowIdCondition(const DocumentDefinition& document, int32_t field) { return field == RowIdConditionField(document); }

const char* SearchOperatorName(int32_t op) {
  return op >= 0 && op <= kLastSearchOperator ? kOperatorNames[op] : "?";
}

bool ParseSearchCriteria(const DocumentDefinition& document, std::span<const uint8_t> bytes,
                         std::vector<SearchCondition>& conditions, std::string& error) {
  conditions.clear();
  size_t at = 0;
  for (;;) {
    // Also reached when the previous entry ended exactly at the end of the bytes, so a list
    // without its end marker is refused rather than read past.
    if (bytes.size() - at < 4) {
      error = "the condition list has no end";
      break;
    }
    const int32_t field = ReadI32(bytes, at);
    // Any negative field number ends the list, and bytes after it are ignored.
    if (field < 0) return true;
    if (conditions.size() == kMaxSearchConditions) {
      error = FormatString("the condition list holds more than %zu conditions", kMaxSearchConditions);
      break;
    }
    // A number equal to the field count passes here because it names the row identifier.
    if (field > RowIdConditionField(document)) {
      error = FormatString("condition %zu names field %d, but %s has %zu fields", conditions.size() + 1, field,
                           document.name, document.fields.size());
      break;
    }
    if (bytes.size() - at < 8) {
      error = FormatString("condition %zu is cut short before its operator", conditions.size() + 1);
      break;
    }
    const int32_t op = ReadI32(bytes, at + 4);
    if (op < 0 || op > kLastSearchOperator) {
      error = FormatString("condition %zu has the unknown operator %d", conditions.size() + 1, op);
      break;
    }
    at += 8;
    if (IsRowIdCondition(document, field)) {
      if (op > SearchGreaterEqual) {
        error = FormatString("condition %zu compares the row identifier by %s, which it does not take",
                             conditions.size() + 1, SearchOperatorName(op));
        break;
      }
      if (bytes.size() - at < 4) {
        error = FormatString("the value of condition %zu (the row identifier) is cut short", conditions.size() + 1);
        break;
      }
      conditions.push_back(SearchCondition{field, op, std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                                                           bytes.begin() + static_cast<long>(at) + 4)});
      at += 4;
      continue;
    }
    const FieldDefinition& definition = document.fields[static_cast<size_t>(field)];
    // A field whose size is 0 or below takes no value and is refused as cut short.
    const size_t size = definition.size > 0 ? static_cast<size_t>(definition.size) : 0;
    if (size == 0 || bytes.size() - at < size) {
      error = FormatString("the value of condition %zu (field %s) is cut short", conditions.size() + 1, definition.name);
      break;
    }
    std::span<const uint8_t> value = bytes.subspan(at, size);
    if (IsTextFieldType(definition.type)) {
      // The NUL must lie within the field's size; bytes after it are still kept in the value.
      const void* end = std::memchr(value.data(), 0, value.size());
      if (end == nullptr) {
        error = FormatString("the text of condition %zu (field %s) does not end within the field", conditions.size() + 1,
                             definition.name);
        break;
      }
      const std::string_view text(reinterpret_cast<const char*>(value.data()),
                                  static_cast<size_t>(static_cast<const uint8_t*>(end) - value.data()));
      // Only the text up to the NUL is checked, and only for UTF8 fields.
      if (definition.type == FieldTypeUTF8 && !IsWellFormedUTF8(text)) {
        error = FormatString("the text of condition %zu (field %s) is not valid UTF-8", conditions.size() + 1,
                             definition.name);
        break;
      }
    }
    conditions.push_back(SearchCondition{field, op, std::vector<uint8_t>(value.begin(), value.end())});
    at += size;
  }
  // Every break lands here, so a refused list leaves conditions empty even after earlier entries
  // were read.
  conditions.clear();
  return false;
}

// Each entry is 8 bytes of field and operator plus the value cut or zero-filled to the field's
// size: one condition on a 4-byte field takes 12 bytes, 16 with the end marker.
std::vector<uint8_t> EncodeSearchCriteria(const DocumentDefinition& document,
                                          const std::vector<SearchCondition>& conditions) {
  std::vector<uint8_t> bytes;
  for (const SearchCondition& condition : conditions) {
    const size_t at = bytes.size();
    bytes.resize(at + 8);
    PutU32LE(bytes.data() + at, static_cast<uint32_t>(condition.field));
    PutU32LE(bytes.data() + at + 4, static_cast<uint32_t>(condition.op));
    const bool rowId = IsRowIdCondition(document, condition.field);
    if (rowId || (condition.field >= 0 && condition.field < static_cast<int32_t>(document.fields.size()))) {
      const size_t size =
          rowId ? 4 : static_cast<size_t>(std::max(document.fields[static_cast<size_t>(condition.field)].size, 0));
      std::vector<uint8_t> value(size, 0);
      std::copy_n(condition.value.begin(), std::min(size, condition.value.size()), value.begin());
      bytes.insert(bytes.end(), value.begin(), value.end());
    } else {
      // A field number the document lacks, or a negative one, gives no size to go by, so the value
      // goes out as given.
      bytes.insert(bytes.end(), condition.value.begin(), condition.value.end());
    }
  }
  const size_t at = bytes.size();
  bytes.resize(at + 4);
  PutU32LE(bytes.data() + at, 0xFFFFFFFFu);
  return bytes;
}

std::string SearchCriteriaToText(const DocumentDefinition& document, const std::vector<SearchCondition>& conditions) {
  // The fixed buffer keeps the text under kCriteriaTextLimit bytes: snprintf cuts a long document
  // name, and JoinStringBounded gets the same bound for each piece.
  char text[kCriteriaTextLimit] = {};
  std::snprintf(text, sizeof text, "TABLE=%s", document.name);
  for (const SearchCondition& condition : conditions) {
    std::string piece;
    // A row-identifier value under 4 bytes falls to the branch below, which skips it because its
    // field number lies outside the fields.
    if (IsRowIdCondition(document, condition.field) && condition.value.size() >= 4) {
      piece = FormatString(",%s %s %u", kRowIdColumnName, SearchOperatorName(condition.op),
                           GetU32LE(condition.value.data()));
    } else {
      if (condition.field < 0 || condition.field >= static_cast<int32_t>(document.fields.size())) continue;
      const FieldDefinition& field = document.fields[static_cast<size_t>(condition.field)];
      piece = FormatString(",%s %s %s", field.name, SearchOperatorName(condition.op),
                           ValuePiece(field, condition.value).c_str());
    }
    JoinStringBounded(text, piece.c_str(), sizeof text);
  }
  return text;
}

void OptimiseSearch(const DocumentDefinition& document, std::vector<SearchCondition>& conditions) {
  if (conditions.size() >= kOptimiseLimit) return;
  // The greater-than comparison puts the highest scores first, and stable_sort keeps equal scores
  // in their given order; Score is recomputed at every comparison.
  std::stable_sort(conditions.begin(), conditions.end(), [&](const SearchCondition& a, const SearchCondition& b) {
    return Score(document, a) > Score(document, b);
  });
}
