#include "rowstore/search_sql.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "docstore/definition_check.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "docstore/search_match.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "rowstore/connection.h"
#include "rowstore/filterlist.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"

namespace {

constexpr const char* kFilterFieldName = "CVN_FILTER_FIELD";
constexpr int32_t kFirstCapacity = 100;
constexpr int32_t kFirstUpdateArray = 100;
constexpr uint32_t kPrefetchRows = 1000;
constexpr size_t kFilteredRoom = 1000;
// The tolerance of floating-point conditions, as the in-memory matcher has it.
constexpr const char* kTolerance = "0.000001";

// Builds one condition's text, adding its binds in placeholder order.
class ConditionWriter {
 public:
  // indexed: the table is indexed by the field as its conditions compare it.
  ConditionWriter(const FieldDefinition& field, const SearchCondition& condition, const RowdbDialect& dialect,
                  bool indexed, SQLSearchConditions& out)
      : field_(field), condition_(condition), dialect_(dialect), indexed_(indexed), out_(out),
        placeholder_(std::string(" :S_") + field.name + " ") {}

  // The condition, or "" with the reason when it has no SQL form.
  std::string Write(std::string& error) {
    const int32_t op = condition_.op;
    const SearchComparison kind = ComparisonOfFieldType(field_.type);
    if (kind == SearchComparison::None) {
      error = FormatString("field %s has type %d, which no condition can test", field_.name, field_.type);
      return "";
    }
    if (op == SearchInRange || (op == SearchNotInRange && kind == SearchComparison::Text)) {
      error = FormatString("operator %s on field %s has no SQL form", SearchOperatorName(op), field_.name);
      return "";
    }
    if (kind == SearchComparison::Text) return Text(op);
    // Text operators and NOT INRANGE hold for no number.
    if (op > SearchGreaterEqual) return "1 = 0";
    if (kind == SearchComparison::Float) return Float(op);
    const std::string condition = NumberConditionColumn(field_.name) + " " + SearchOperatorName(op) + Value();
    // A comparison of an indexed field is answered by its index, not by walking the rows
    // in their order.
    return indexed_ ? dialect_.FewRows(condition) : condition;
  }

 private:
  // The condition's value, bound at this placeholder.
  std::string Value() {
    const uint16_t type = OracleTypeOfField(field_.type);
    if (ComparisonOfFieldType(field_.type) == SearchComparison::Text) {
      // An empty text goes as NULL, which the text forms read as the empty text.
      const int32_t length = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(condition_.value.data()),
                                                          condition_.value.size()));
      out_.binds.push_back(SQLSearchBind{condition_.value.data(), length, type, nullptr});
    } else {
      out_.binds.push_back(SQLSearchBind{condition_.value.data(), RowStoreValueSizeOfField(field_), type, nullptr});
    }
    return placeholder_;
  }

  std::string Number(int32_t number) {
    out_.numbers.push_back(number);
    out_.binds.push_back(SQLSearchBind{&out_.numbers.back(), 4, SQLT_INT, nullptr});
    return placeholder_;
  }

  // Upper-cased, compared byte by byte; NULL is the empty text.
  std::string Folded(const std::string& expression) const { return TextConditionColumn(expression.c_str(), dialect_); }

  std::string Text(int32_t op) {
    const std::string column = TextConditionColumn(field_.name, dialect_);
    switch (op) {
      case SearchBegins:
      case SearchNotBegins: {
        const char* text = reinterpret_cast<const char*>(condition_.value.data());
        const std::string value(text, strnlen(text, condition_.value.size()));
        if (PrefixByLike(value)) return BeginsLike(op, value);
        // As many characters as the value has: for UTF8 fields that is not its bytes.
        const int32_t characters =
            field_.type == FieldTypeUTF8 ? UTF8CharCount(value.c_str()) : static_cast<int32_t>(value.size());
        const std::string prefix = "SUBSTR(" + column + ", 1," + Number(characters) + ")";
        return prefix + (op == SearchBegins ? " = " : " <> ") + Folded(Value());
      }
      case SearchContains:
      case SearchNotContains:
        return dialect_.Instr(column, Folded(Value())) + (op == SearchContains ? " > 0" : " = 0");
      default: {
        const std::string condition = column + " " + SearchOperatorName(op) + " " + Folded(Value());
        return indexed_ ? dialect_.FewRows(condition) : condition;
      }
    }
  }

  // Whether LIKE finds what BEGINS finds. LIKE ignores the case of ASCII letters only, as
  // UPPER does here (PostgreSQL's under the "C" collation), and compares the other
  // characters exactly. PostgreSQL holds every text as characters; SQLite reads a text as
  // UTF-8, which the 8-bit texts of String and ASCII fields need not be: a byte of such a
  // value from 0x80 up may not stand for itself, so those values keep the comparison of
  // the leading characters.
  bool PrefixByLike(const std::string& value) const {
    if (dialect_.driver != RowdbDriver::SQLite || field_.type == FieldTypeUTF8) return true;
    return std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }

  // BEGINS as LIKE with the value's %, _ and \ escaped and % after it, bound as one
  // text. SQLite's LIKE finds a prefix without an upper-cased copy of every row's text. A
  // NULL text is the empty text, which only the empty value begins.
  std::string BeginsLike(int32_t op, const std::string& value) {
    std::string pattern;
    for (const char c : value) {
      if (c == '%' || c == '_' || c == '\\') pattern += '\\';
      pattern += c;
    }
    out_.texts.push_back(pattern + "%");
    const std::string& bound = out_.texts.back();
    out_.binds.push_back(
        SQLSearchBind{bound.data(), static_cast<int32_t>(bound.size()), OracleTypeOfField(field_.type), nullptr});
    const bool sqlite = dialect_.driver == RowdbDriver::SQLite;
    const std::string like = sqlite ? " LIKE" + placeholder_ + "ESCAPE '\\'"
                                    : " LIKE " + Folded(placeholder_) + " ESCAPE '\\'";
    const std::string column = sqlite ? "COALESCE(" + std::string(field_.name) + ", '')"
                                      : TextConditionColumn(field_.name, dialect_);
    if (op == SearchNotBegins) return "NOT (" + column + like + ")";
    return (sqlite && !value.empty() ? std::string(field_.name) : column) + like;
  }

  std::string Float(int32_t op) {
    const std::string column = "CAST(COALESCE(" + std::string(field_.name) + ", 0) AS DOUBLE PRECISION)";
    auto value = [&] { return "CAST(" + Value() + " AS DOUBLE PRECISION)"; };
    auto near = [&] { return "ABS(" + column + " - " + value() + ") < " + kTolerance; };
    switch (op) {
      case SearchEqual: return near();
      case SearchNotEqual: return "NOT (" + near() + ")";
      case SearchLess: return column + " < " + value() + " - " + kTolerance;
      case SearchGreater: return column + " > " + value() + " + " + kTolerance;
      case SearchLessEqual: {
        const std::string below = column + " <= " + value() + " - " + kTolerance;
        return below + " OR " + near();
      }
      default: {
        const std::string above = column + " >= " + value() + " + " + kTolerance;
        return above + " OR " + near();
      }
    }
  }

  const FieldDefinition& field_;
  const SearchCondition& condition_;
  const RowdbDialect& dialect_;
  bool indexed_;
  SQLSearchConditions& out_;
  std::string placeholder_;
};

// The filter of a document with a filter field: its value must be one the filter map
// lists for the user (the placeholder after the conditions').
std::string FilterCondition(const FieldDefinition& field, const RowdbDialect& dialect) {
  const std::string value =
      IsTextFieldType(field.type) ? std::string(field.name) : "CAST(" + std::string(field.name) + " AS VARCHAR(1024))";
  return value + " IN (SELECT KEYVALUE FROM QQQ__FILTER_MAP WHERE " + FilterMapUserKey(dialect) + " = UPPER(" +
         dialect.BinaryText(":S_KN") + "))";
}

}  // namespace

std::string NumberConditionColumn(const char* fieldName) { return "COALESCE(" + std::string(fieldName) + ", 0)"; }

std::string TextConditionColumn(const char* fieldName, const RowdbDialect& dialect) {
  return "UPPER(" + dialect.BinaryText("COALESCE(" + std::string(fieldName) + ", '')") + ")";
}

int TableHasFilterField(const DocumentDefinition* definition) {
  if (definition == nullptr) return -1;
  for (size_t i = 0; i < definition->fields.size(); ++i)
    if (strcasecmp(definition->fields[i].name, kFilterFieldName) == 0) return static_cast<int>(i);
  return -1;
}

bool BuildSQLSearchConditions(const DocumentDefinition& document, const std::vector<SearchCondition>& conditions,
                              const RowdbDialect& dialect, SQLSearchConditions& out, std::string& error) {
  out = SQLSearchConditions{};
  for (const SearchCondition& condition : conditions) {
    if (IsRowIdCondition(document, condition.field)) {
      // The row identifier: never NULL, answered by its index. The value, an unsigned
      // 32-bit number, is compared as a wider integer than the column's.
      if (condition.op < SearchEqual || condition.op > SearchGreaterEqual || condition.value.size() < 4) {
        error = FormatString("operator %s on the row identifier has no SQL form", SearchOperatorName(condition.op));
        return false;
      }
      out.binds.push_back(SQLSearchBind{condition.value.data(), 4, SQLT_UIN, nullptr});
      if (!out.text.empty()) out.text += " AND ";
      out.text += std::string("(") + kRowIdColumnName + " " + SearchOperatorName(condition.op) + " CAST( :S_" +
                  kRowIdColumnName + " AS BIGINT))";
      continue;
    }
    if (condition.field < 0 || condition.field >= static_cast<int32_t>(document.fields.size())) {
      error = FormatString("condition on field %d, which %s does not have", condition.field, document.name);
      return false;
    }
    const FieldDefinition& field = document.fields[static_cast<size_t>(condition.field)];
    const std::string text = ConditionWriter(field, condition, dialect, IsLookupField(document, field), out).Write(error);
    if (text.empty()) return false;
    if (!out.text.empty()) out.text += " AND ";
    out.text += "(" + text + ")";
  }
  return true;
}

int BindSQLSearchConditions(const SQLSearchConditions& conditions, int first, int connection) {
  int position = first;
  for (const SQLSearchBind& bind : conditions.binds) {
    const int status = BindOn(position++, bind.value, bind.size, bind.type, bind.indicator, connection);
    if (status != ROWDB_SUCCESS) return status;
  }
  return ROWDB_SUCCESS;
}

std::string CreateSQLSearchString(const DocumentDefinition& document, const std::string& conditions, bool filtered,
                                  int forUpdate, const RowdbDialect& dialect, std::string_view source, bool ordered) {
  std::string sql = "SELECT CVN_ROWID";
  for (const FieldDefinition& field : document.fields) sql += std::string(", ") + field.name;
  if (forUpdate) sql += dialect.RowIdColumn();
  sql += " FROM " + (source.empty() ? OracleTableName(&document) : std::string(source));
  std::string where = conditions;
  if (filtered) {
    const int filter = TableHasFilterField(&document);
    where += (where.empty() ? "" : " AND ") + FilterCondition(document.fields[static_cast<size_t>(filter)], dialect);
  }
  if (!where.empty()) sql += " WHERE " + where;
  if (ordered) sql += " ORDER BY CVN_ROWID";
  if (forUpdate) sql += dialect.ForUpdate();
  return sql;
}

namespace {

// The name the filter map is asked about: the current request's user ("" for none,
// which is NULL and matches nothing).
std::string FilterUserName() {
  const AccessRightsHooks& rights = GetAccessRightsHooks();
  return rights.currentUserName ? rights.currentUserName() : "";
}

// Runs one search statement and appends the rows it selects to the set: the binds in
// placeholder order, then the user's name for a filtered search. False (logged) on
// failure.
bool FetchSearchRows(const DocumentDefinition& document, const std::string& sql, const std::vector<SQLSearchBind>& binds,
                     bool filtered, int forUpdate, SearchResults& set) {
  if (GetDebugFlags() & kDebugStatements) LogMessage(0, "CreateSQLSearch:%s", sql.c_str());
  std::vector<uint8_t> row(static_cast<size_t>(document.rowSize), 0);
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "CreateSQLSearch:Unable to prepare select statement");
    return false;
  }
  int16_t rowIdIndicator = 0;
  if (DefineOn(1, row.data() + document.rowSize - 4, 4, SQLT_UIN, &rowIdIndicator, nullptr, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "CreateSQLSearch:Error during define of CVN_ROWID");
    return false;
  }
  std::vector<int16_t> indicators;
  if (DefineRowFields(document, row.data(), 2, indicators, "CreateSQLSearch") != 0) return false;
  int position = 1;
  for (const SQLSearchBind& bind : binds) {
    if (BindOn(position++, bind.value, bind.size, bind.type, bind.indicator, kMain) != ROWDB_SUCCESS) {
      ReportOracleError(-1, "CreateSQLSearch:Error during binding of search params");
      return false;
    }
  }
  std::string user;
  if (filtered) {
    user = FilterUserName();
    if (BindOn(position, user.c_str(), static_cast<int32_t>(user.size()), SQLT_CHR, nullptr, kMain) != ROWDB_SUCCESS) {
      ReportOracleError(-1, "CreateSQLSearch:Error during binding of filter param");
      return false;
    }
  }
  RowdbConnection* connection = GetRowStoreConnection(kMain).handle.get();
  if (RowdbSetPrefetch(connection, kPrefetchRows) != ROWDB_SUCCESS)
    ReportOracleError(-1, "CreateSQLSearch:Error setting prefetch row count");
  int status = ExecuteOn(0, ROWDB_DEFAULT, kMain);
  while (status == ROWDB_SUCCESS) {
    status = FetchOn(kMain);
    if (status != ROWDB_SUCCESS) break;
    if (forUpdate) {
      RowdbRowId* rowId = AddTempRowid(set.updateArray);
      if (rowId == nullptr || RowdbGetRowId(connection, rowId) != ROWDB_SUCCESS) {
        ReportOracleError(-1, "Unable to get rowid");
        EndRowsOn(kMain);
        return false;
      }
    }
    if (rowIdIndicator == ROWDB_NULL_INDICATOR) SetRowId(document, row.data(), 0);
    FinishFetchedRow(document, row.data(), indicators, "CreateSQLSearch");
    if (AddSearchRow(&set, row.data()) != 0) {
      LogMessage(0, "CreateSQLSearch:Error during adding search row");
      EndRowsOn(kMain);
      return false;
    }
  }
  if (status != ROWDB_NO_DATA) {
    ReportOracleError(status, "CreateSQLSearch:Error during execution of search");
    return false;
  }
  return true;
}

// The conditions of a search; false (logged) for a condition without an SQL form.
bool BuildConditionsOfSearch(const DocumentDefinition& document, const std::vector<SearchCondition>& conditions,
                             const RowdbDialect& dialect, SQLSearchConditions& where) {
  std::string error;
  if (BuildSQLSearchConditions(document, conditions, dialect, where, error)) return true;
  LogMessage(0, "CreateSQLSearch:Cannot search %s: %s", document.name, error.c_str());
  return false;
}

}  // namespace

int RowStoreRowHiddenByFilter(const DocumentDefinition& document, uint32_t rowId) {
  const int filter = TableHasFilterField(&document);
  if (filter < 0) return 0;
  const RowdbDialect& dialect = RowStoreDialect(kMain);
  // A row whose filter value is NULL is in no user's searches: hidden too.
  const std::string sql = std::string("SELECT COUNT(*) FROM ") + OracleTableName(&document) +
                          " WHERE CVN_ROWID = :1 AND CASE WHEN " +
                          FilterCondition(document.fields[static_cast<size_t>(filter)], dialect) +
                          " THEN 0 ELSE 1 END = 1";
  const std::string user = FilterUserName();
  uint32_t hidden = 0;
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS || BindOn(1, &rowId, 4, SQLT_UIN, nullptr, kMain) != ROWDB_SUCCESS ||
      BindOn(2, user.c_str(), static_cast<int32_t>(user.size()), SQLT_CHR, nullptr, kMain) != ROWDB_SUCCESS ||
      DefineOn(1, &hidden, 4, SQLT_UIN, nullptr, nullptr, kMain) != ROWDB_SUCCESS ||
      ExecuteOn(1, ROWDB_DEFAULT, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "RowStoreRowHiddenByFilter:Unable to read the filter value of row %u of %s", rowId,
                      document.name);
    return -1;
  }
  return hidden > 0 ? 1 : 0;
}

SearchResultsPtr CreateSQLSearch(const DocumentDefinition& document, const std::vector<SearchCondition>& conditions,
                                 int forUpdate) {
  const RowdbDialect& dialect = RowStoreDialect(kMain);
  SQLSearchConditions where;
  if (!BuildConditionsOfSearch(document, conditions, dialect, where)) return nullptr;
  const bool filtered = TableHasFilterField(&document) >= 0;
  const std::string sql = CreateSQLSearchString(document, where.text, filtered, forUpdate, dialect);
  SearchResultsPtr set = CreateSearchResults(document, kFirstCapacity);
  if (!set) return nullptr;
  if (forUpdate) {
    set->updateArray = CreateOracleUpdateArray(kFirstUpdateArray);
    if (set->updateArray == nullptr) return nullptr;
  }
  if (!FetchSearchRows(document, sql, where.binds, filtered, forUpdate, *set)) return nullptr;
  // Row locks taken for update end here, before any change through the search.
  if (forUpdate && CommitOn(kMain) != ROWDB_SUCCESS) ReportOracleError(-1, "CreateSQLSearch:Error during commit");
  return set;
}

SearchResultsPtr CreateSQLRowIdSearch(const DocumentDefinition& document, std::span<const uint32_t> rowIds,
                                      const std::vector<SearchCondition>& conditions) {
  const RowdbDialect& dialect = RowStoreDialect(kMain);
  SQLSearchConditions where;
  if (!BuildConditionsOfSearch(document, conditions, dialect, where)) return nullptr;
  const bool filtered = TableHasFilterField(&document) >= 0;
  // Room for every row when all are wanted; conditions may keep few, so the set starts
  // small then and grows as rows come.
  const size_t room = conditions.empty() ? rowIds.size() : std::min(rowIds.size(), kFilteredRoom);
  SearchResultsPtr set = CreateSearchResults(document, static_cast<int32_t>(std::clamp<size_t>(room, 1, INT32_MAX)));
  if (!set) return nullptr;
  // The identifiers travel as one value, however many: one statement, compiled once,
  // finds every row by its key. Given in ascending order, each once, they give the rows
  // in the set's order without sorting them.
  std::vector<uint32_t> sorted;
  if (std::adjacent_find(rowIds.begin(), rowIds.end(), std::greater_equal<uint32_t>()) != rowIds.end()) {
    sorted.assign(rowIds.begin(), rowIds.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    rowIds = sorted;
  }
  const std::string list = RowIdListText(rowIds);
  std::vector<SQLSearchBind> binds{SQLSearchBind{list.c_str(), static_cast<int32_t>(list.size()), SQLT_CHR, nullptr}};
  binds.insert(binds.end(), where.binds.begin(), where.binds.end());
  const std::string source = dialect.RowsInIntegerList(OracleTableName(&document), kRowIdColumnName, ":ids");
  const std::string sql =
      CreateSQLSearchString(document, where.text, filtered, 0, dialect, source, !dialect.rowsInListOrder);
  if (!FetchSearchRows(document, sql, binds, filtered, 0, *set)) return nullptr;
  return set;
}
