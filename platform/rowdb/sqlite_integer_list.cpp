/*
 * Exposes a table-valued function to SQLite that turns one bound text such as "[3,5,8]" into one
 * row per integer. SQLite calls Connect once to learn the schema, then BestIndex to check that the
 * plan passes the hidden list argument. It then calls Open and Filter with that argument, walks
 * the rows through Next, Eof, Column and Rowid, and finishes with Close. Filter parses the whole
 * text into the cursor's vector up front, so each later call only indexes that vector by the
 * cursor's position.
 */
#include "platform/rowdb/sqlite_integer_list.h"

#include <charconv>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

namespace {

constexpr int kValueColumn = 0;
constexpr int kListColumn = 1;  // hidden: the function's argument

// base comes first, so the sqlite3_vtab_cursor pointer handed to SQLite is the address of this
// whole cursor, which the callbacks cast back; values holds the parsed list and at is the index of
// the current row.
struct IntegerListCursor {
  sqlite3_vtab_cursor base{};
  std::vector<sqlite3_int64> values;
  size_t at = 0;
};

// The integers of "[a,b,...]" (blanks allowed around each), or false when the text is
// anything else.
bool ParseIntegerList(std::string_view text, std::vector<sqlite3_int64>& values) {
  values.clear();
  auto skipBlanks = [&text](size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
  };
  size_t at = skipBlanks(0);
  if (at == text.size() || text[at] != '[') return false;
  at = skipBlanks(at + 1);
  // An empty list such as "[ ]" is accepted and yields no values, as long as only blanks follow
  // it.
  if (at < text.size() && text[at] == ']') return skipBlanks(at + 1) == text.size();
  // About one value in every few bytes: room once rather than growing all the way.
  values.reserve(text.size() / 4);
  while (true) {
    sqlite3_int64 value = 0;
    // from_chars reads an optional minus and decimal digits only, so "+4", a missing number or a
    // value beyond 64 bits fails here; in "[1, 2]" it reads 1, then after the comma reads 2 and
    // stops at ']'.
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc()) return false;
    values.push_back(value);
    at = skipBlanks(static_cast<size_t>(end - text.data()));
    // Text that ends after a value without ']', like "[1,2", is refused.
    if (at == text.size()) return false;
    if (text[at] == ']') return skipBlanks(at + 1) == text.size();
    if (text[at] != ',') return false;
    // A trailing comma, as in "[1,]", reaches from_chars at ']' and fails there.
    at = skipBlanks(at + 1);
  }
}

int Connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  // HIDDEN keeps list out of SELECT * and lets rowdb_integers(:list) pass its argument as an
  // equality constraint on that column.
  const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(value INTEGER, list HIDDEN)");
  if (rc != SQLITE_OK) return rc;
  *table = new (std::nothrow) sqlite3_vtab{};
  return *table ? SQLITE_OK : SQLITE_NOMEM;
}

int Disconnect(sqlite3_vtab* table) {
  delete table;
  return SQLITE_OK;
}

// Only a plan that is given the list can read it.
int BestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    if (constraint.iColumn != kListColumn || constraint.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    // An unusable constraint means this plan would lack the list; SQLITE_CONSTRAINT makes SQLite
    // drop the plan and try another.
    if (!constraint.usable) return SQLITE_CONSTRAINT;
    // argvIndex 1 delivers the list to Filter as argv[0]; omit stops SQLite from testing the
    // constraint again on each row, whose list column has no value.
    info->aConstraintUsage[i].argvIndex = 1;
    info->aConstraintUsage[i].omit = 1;
    info->estimatedCost = 1000;
    info->estimatedRows = 1000;
    return SQLITE_OK;
  }
  // With no equality on the list at all there is no usable plan, so the query fails instead of
  // returning nothing.
  return SQLITE_CONSTRAINT;
}

int Open(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  auto* made = new (std::nothrow) IntegerListCursor;
  if (!made) return SQLITE_NOMEM;
  *cursor = &made->base;
  return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* cursor) {
  delete reinterpret_cast<IntegerListCursor*>(cursor);
  return SQLITE_OK;
}

int Filter(sqlite3_vtab_cursor* base, int, const char*, int argc, sqlite3_value** argv) {
  auto* cursor = reinterpret_cast<IntegerListCursor*>(base);
  // Reset first so a cursor reused for a new argument never shows rows of the previous one.
  cursor->values.clear();
  cursor->at = 0;
  // A NULL or missing argument yields zero rows rather than an error.
  if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) return SQLITE_OK;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int bytes = sqlite3_value_bytes(argv[0]);
  // A null pointer with bytes still to read means the text conversion failed; a null pointer for
  // zero bytes is read as the empty text, which the parser then refuses.
  if (!text && bytes > 0) return SQLITE_NOMEM;
  try {
    if (ParseIntegerList(std::string_view(text ? text : "", static_cast<size_t>(bytes)), cursor->values))
      return SQLITE_OK;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  // A rejected text leaves no rows, and any earlier message is freed before the new one replaces
  // it.
  cursor->values.clear();
  sqlite3_free(base->pVtab->zErrMsg);
  base->pVtab->zErrMsg = sqlite3_mprintf("rowdb_integers: not a list of integers");
  return SQLITE_ERROR;
}

int Next(sqlite3_vtab_cursor* base) {
  // at may step one past the last value; Eof reports that as the end.
  ++reinterpret_cast<IntegerListCursor*>(base)->at;
  return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor* base) {
  const auto* cursor = reinterpret_cast<IntegerListCursor*>(base);
  // Also true at once for an empty list, so Column is never asked for a row that does not exist.
  return cursor->at >= cursor->values.size();
}

int Column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
  const auto* cursor = reinterpret_cast<IntegerListCursor*>(base);
  // The hidden list column sets no result, so it reads as NULL.
  if (column == kValueColumn) sqlite3_result_int64(context, cursor->values[cursor->at]);
  return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  *rowid = static_cast<sqlite3_int64>(reinterpret_cast<IntegerListCursor*>(base)->at) + 1;
  return SQLITE_OK;
}

// Without xCreate the module is eponymous only: no CREATE VIRTUAL TABLE can name it.
sqlite3_module MakeIntegerListModule() {
  sqlite3_module module{};
  module.xConnect = Connect;
  module.xBestIndex = BestIndex;
  module.xDisconnect = Disconnect;
  // No state lives outside the table object, so destroy and disconnect both just free it.
  module.xDestroy = Disconnect;
  module.xOpen = Open;
  module.xClose = Close;
  module.xFilter = Filter;
  module.xNext = Next;
  module.xEof = Eof;
  module.xColumn = Column;
  module.xRowid = Rowid;
  return module;
}

const sqlite3_module kIntegerListModule = MakeIntegerListModule();

}  // namespace

int RegisterSQLiteIntegerList(sqlite3* db) {
  return sqlite3_create_module_v2(db, "rowdb_integers", &kIntegerListModule, nullptr, nullptr);
}
