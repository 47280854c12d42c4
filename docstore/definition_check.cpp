#include "docstore/definition_check.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "foundation/strings.h"

namespace {

// Words that cannot stand unquoted as a column name in SQLite (its keywords that do
// not fall back to identifiers, and RAISE, which names a column but cannot select it)
// or in PostgreSQL (its reserved keywords, including those that may name only a
// function or type). Upper case, sorted.
constexpr std::string_view kReservedWords[] = {
    "ADD", "ALL", "ALTER", "ANALYSE", "ANALYZE", "AND", "ANY", "ARRAY", "AS", "ASC",
    "ASYMMETRIC", "AUTHORIZATION", "AUTOINCREMENT", "BETWEEN", "BINARY", "BOTH", "CASE",
    "CAST", "CHECK", "COLLATE", "COLLATION", "COLUMN", "COMMIT", "CONCURRENTLY", "CONSTRAINT",
    "CREATE", "CROSS", "CURRENT_CATALOG", "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_SCHEMA",
    "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "DEFAULT", "DEFERRABLE", "DELETE",
    "DESC", "DISTINCT", "DO", "DROP", "ELSE", "END", "ESCAPE", "EXCEPT", "EXISTS", "FALSE",
    "FETCH", "FILTER", "FOR", "FOREIGN", "FREEZE", "FROM", "FULL", "GRANT", "GROUP", "HAVING",
    "ILIKE", "IN", "INDEX", "INDEXED", "INITIALLY", "INNER", "INSERT", "INTERSECT", "INTO",
    "IS", "ISNULL", "JOIN", "LATERAL", "LEADING", "LEFT", "LIKE", "LIMIT", "LOCALTIME",
    "LOCALTIMESTAMP", "NATURAL", "NOT", "NOTHING", "NOTNULL", "NULL", "OFFSET", "ON", "ONLY",
    "OR", "ORDER", "OUTER", "OVER", "OVERLAPS", "PLACING", "PRIMARY", "RAISE", "REFERENCES",
    "RETURNING", "RIGHT", "SELECT", "SESSION_USER", "SET", "SIMILAR", "SOME", "SYMMETRIC",
    "SYSTEM_USER", "TABLE", "TABLESAMPLE", "THEN", "TO", "TRAILING", "TRANSACTION", "TRUE",
    "UNION", "UNIQUE", "UPDATE", "USER", "USING", "VALUES", "VARIADIC", "VERBOSE", "WHEN",
    "WHERE", "WINDOW", "WITH",
};
static_assert(std::ranges::is_sorted(kReservedWords));

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

template <size_t N>
bool IsTerminated(const char (&text)[N]) {
  return std::memchr(text, '\0', N) != nullptr;
}

}  // namespace

bool IsReservedSQLWord(const char* word) {
  if (word == nullptr) return false;
  std::string upper(word);
  UpperCaseString(upper);
  return std::ranges::binary_search(kReservedWords, std::string_view(upper));
}

bool IsValidFieldName(const char* name) {
  if (name == nullptr || !IsAsciiLetter(name[0])) return false;
  for (const char* p = name + 1; *p; ++p) {
    if (!IsAsciiLetter(*p) && !IsAsciiDigit(*p) && *p != '_') return false;
  }
  return !IsReservedSQLWord(name) && strcasecmp(name, kRowIdColumnName) != 0;
}

int CheckDocumentDefinition(const DocumentDefinition& d, const DocumentExtension* extension,
                            std::string& reason) {
  if (!IsTerminated(d.name)) {
    reason = "Document definition has a name without terminator";
    return -1;
  }
  if (!IsValidTableName(d.name)) {
    reason = FormatString("Document name >%s< is not a valid document name", d.name);
    return -1;
  }
  if (!IsTerminated(d.displayName) || !IsTerminated(d.dataFile)) {
    reason = FormatString("Document %s has a display name or data file without terminator", d.name);
    return -1;
  }
  if (d.numFields < 0 || static_cast<size_t>(d.numFields) != d.fields.size()) {
    reason = FormatString("Document %s says it has %d fields but %zu are present", d.name, d.numFields,
                    d.fields.size());
    return -1;
  }
  if (extension && extension->fields.size() != d.fields.size()) {
    reason = FormatString("Document %s has %zu fields but %zu field extensions", d.name, d.fields.size(),
                    extension->fields.size());
    return -1;
  }
  int64_t runningOffset = 0;
  for (size_t i = 0; i < d.fields.size(); ++i) {
    const FieldDefinition& f = d.fields[i];
    if (!IsTerminated(f.name)) {
      reason = FormatString("Document %s: field %zu has a name without terminator", d.name, i + 1);
      return -1;
    }
    if (!IsValidFieldName(f.name)) {
      reason = FormatString("Document %s: field name >%s< is not a valid column name", d.name, f.name);
      return -1;
    }
    for (size_t j = 0; j < i; ++j) {
      if (strcasecmp(d.fields[j].name, f.name) == 0) {
        reason = FormatString("Document %s: field name %s is used twice", d.name, f.name);
        return -1;
      }
    }
    if (!IsTerminated(f.displayName) || !IsTerminated(f.comment) ||
        (extension && !IsTerminated(extension->fields[i].prefix))) {
      reason = FormatString("Document %s: field %s has a text without terminator", d.name, f.name);
      return -1;
    }
    if (f.type < FieldTypeInteger || f.type > kLastFieldType) {
      reason = FormatString("Document %s: field %s has unknown type %d", d.name, f.name, f.type);
      return -1;
    }
    if (f.size < 4 || f.size % 2 != 0) {
      reason = FormatString("Document %s: field %s has size %d, it must be at least 4 and even", d.name,
                      f.name, f.size);
      return -1;
    }
    if (f.type == FieldTypeFloatingPoint && f.size < 8) {
      reason = FormatString("Document %s: floating-point field %s has size %d, it needs 8", d.name,
                      f.name, f.size);
      return -1;
    }
    // A UTF8 field may be smaller than four bytes a character: a value that does not fit
    // its Size is refused when it is set.
    if (IsTextFieldType(f.type)) {
      if (f.maxLen < 0 || static_cast<int64_t>(f.maxLen) + 1 > f.size) {
        reason = FormatString("Document %s: text field %s of size %d cannot hold %d characters", d.name,
                        f.name, f.size, f.maxLen);
        return -1;
      }
    }
    if (f.offset != runningOffset) {
      reason = FormatString("Document %s: field %s is at offset %d, expected %lld", d.name, f.name,
                      f.offset, static_cast<long long>(runningOffset));
      return -1;
    }
    runningOffset += f.size;
    if (runningOffset > INT32_MAX - 4) {
      reason = FormatString("Document %s: row of more than %d bytes", d.name, INT32_MAX - 4);
      return -1;
    }
  }
  // A document without fields (just created, not yet given any) has no row layout.
  if (!d.fields.empty() && d.rowSize != runningOffset + 4) {
    reason = FormatString("Document %s has row size %d, expected %lld", d.name, d.rowSize,
                    static_cast<long long>(runningOffset + 4));
    return -1;
  }
  return 0;
}

namespace {

// SQLite's column limit (its default, which this build keeps).
constexpr size_t kSQLiteMostColumns = 2000;
// Columns a row store puts beside the fields in the widest statement: the row
// identifier, and the row's own identity that a search for update reads.
constexpr size_t kColumnsBesideFields = 2;
// PostgreSQL's column limit and the longest row it stores in one page.
constexpr size_t kPostgresMostColumns = 1600;
constexpr int64_t kPostgresMostRowBytes = 8160;
// The row's header: 23 bytes, a bit per column for NULL values, rounded up to 8.
int64_t PostgresRowHeaderBytes(size_t columns) { return (23 + static_cast<int64_t>((columns + 7) / 8) + 7) / 8 * 8; }
// A value's most bytes in the row: one length byte and the value up to 24 bytes; a
// longer value is moved out of the row (18 bytes stay), so 24 bounds every value. A
// String or ASCII text travels as Latin-1 made UTF-8, up to two bytes a character; a
// UTF8 text is as long as its bytes in the row image. An integer-like number (4 bytes
// bound, ten digits) takes at most 9.
int64_t PostgresMostValueBytes(const FieldDefinition& field) {
  constexpr int64_t kLongestKept = 24;
  if (IsTextFieldType(field.type)) {
    const int64_t size = field.size, maxLen = field.maxLen;
    const int64_t bytes = field.type == FieldTypeUTF8 ? std::min(size, 4 * maxLen) : 2 * std::min(size, maxLen);
    return std::min(1 + bytes, kLongestKept);
  }
  if (field.type == FieldTypeFloatingPoint) return kLongestKept;
  return 9;
}

}  // namespace

int CheckDefinitionFitsRowStore(const DocumentDefinition& d, RowStoreKind store, std::string& reason) {
  const size_t fields = d.fields.size();
  if (store == RowStoreKind::SQLite) {
    if (fields + kColumnsBesideFields <= kSQLiteMostColumns) return 0;
    reason = FormatString("Document %s has %zu fields, the row store (SQLite) holds at most %zu", d.name, fields,
                          kSQLiteMostColumns - kColumnsBesideFields);
    return -1;
  }
  // The row identifier column is the last, a 4-byte integer after up to 3 bytes of padding.
  const size_t columns = fields + 1;
  if (columns > kPostgresMostColumns) {
    reason = FormatString("Document %s has %zu fields, the row store (PostgreSQL) holds at most %zu", d.name, fields,
                          kPostgresMostColumns - 1);
    return -1;
  }
  int64_t bytes = PostgresRowHeaderBytes(columns) + 3 + 4;
  for (const FieldDefinition& f : d.fields) bytes += PostgresMostValueBytes(f);
  if (bytes <= kPostgresMostRowBytes) return 0;
  reason = FormatString("Document %s has rows of up to %lld bytes in the row store (PostgreSQL), which holds at most %lld "
                        "in a row", d.name, static_cast<long long>(bytes), static_cast<long long>(kPostgresMostRowBytes));
  return -1;
}

int CheckDocumentList(const DocumentList& list, std::string& reason) {
  if (list.extensions.size() != list.documents.size()) {
    reason = FormatString("Document list has %zu documents but %zu extensions", list.documents.size(),
                    list.extensions.size());
    return -1;
  }
  for (size_t i = 0; i < list.documents.size(); ++i) {
    const DocumentDefinition& d = list.documents[i];
    if (CheckDocumentDefinition(d, &list.extensions[i], reason) != 0) return -1;
    for (size_t j = 0; j < i; ++j) {
      if (strcasecmp(list.documents[j].name, d.name) == 0) {
        reason = FormatString("Document name %s is used twice", d.name);
        return -1;
      }
    }
  }
  return 0;
}
