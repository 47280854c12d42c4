/*
 * Builds the SQL text that differs between SQLite and PostgreSQL as free functions, then gathers
 * them into two constant tables of function pointers, one per driver. Callers pick a table with
 * RowdbDialectFor or RowdbDialectOf and call through it; every builder only joins the names and
 * fragments it is given and executes nothing. Several builders serve both tables, and a few return
 * empty text where one driver needs no statement. The two tables are the only state, and both are
 * constant.
 */
#include "platform/rowdb/dialect.h"

#include <cctype>

#include "platform/rowdb/connection.h"
#include "platform/rowdb/sql_text.h"

namespace {

// Copies a view into a std::string so that it can start or join the operator+ chains below, which
// the standard library does not offer between std::string and std::string_view.
std::string S(std::string_view text) { return std::string(text); }

// "CREATE TABLE x" -> "CREATE TABLE IF NOT EXISTS x" (both drivers).
std::string CreateIfMissing(std::string_view ddl) {
  // i ends at the start of the third word. For "  CREATE TABLE t(a)" it skips the spaces, "CREATE
  // " and "TABLE ", stops at 't', and the result is "  CREATE TABLE IF NOT EXISTS t(a)". With
  // fewer than three words, i reaches the end and the clause is appended after them.
  size_t i = 0;
  while (i < ddl.size() && std::isspace(static_cast<unsigned char>(ddl[i]))) ++i;
  // Skip "CREATE" and the object word after it.
  for (int word = 0; word < 2; ++word) {
    while (i < ddl.size() && !std::isspace(static_cast<unsigned char>(ddl[i]))) ++i;
    while (i < ddl.size() && std::isspace(static_cast<unsigned char>(ddl[i]))) ++i;
  }
  return S(ddl.substr(0, i)) + "IF NOT EXISTS " + S(ddl.substr(i));
}

// PostgreSQL takes an expression as an index key only in parentheses; SQLite as it is.
std::string IndexIfMissing(std::string_view index, std::string_view table, std::string_view key, bool unique,
                           bool parenthesised) {
  // Only PostgreSQL wraps the key, and only when IsPlainSQLName rejects it. Key "upper(name)"
  // yields "ON t((upper(name)))", while a plain column stays "ON t(name)".
  const std::string column = parenthesised && !IsPlainSQLName(key) ? "(" + S(key) + ")" : S(key);
  // IF NOT EXISTS compares the index name only, so an existing index of that name is left as it is
  // even if its key differs.
  return std::string(unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX") + " IF NOT EXISTS " + S(index) + " ON " +
         S(table) + "(" + column + ")";
}
std::string DropIndexIfExists(std::string_view index) { return "DROP INDEX IF EXISTS " + S(index); }
std::string DropTableIfExists(std::string_view table) { return "DROP TABLE IF EXISTS " + S(table); }
std::string VarcharType(int bytes) { return "varchar(" + std::to_string(bytes) + ")"; }
std::string FromNoTable() { return ""; }
std::string DropColumn(std::string_view table, std::string_view column) {
  return "ALTER TABLE " + S(table) + " DROP COLUMN " + S(column);
}
std::string InsertRows(std::string_view table, const std::vector<std::string>& rows) {
  std::string sql = "INSERT INTO " + S(table) + " VALUES";
  // The first row gets " (" and later rows get ", (". For rows {"1,'a'", "2,'b'"} this gives
  // "INSERT INTO t VALUES (1,'a'), (2,'b')".
  for (size_t r = 0; r < rows.size(); ++r) sql += (r ? ", (" : " (") + rows[r] + ")";
  return sql;
}
// A negative n is clamped to 0, so both drivers return no rows. SQLite would read LIMIT -1 as no
// limit, and PostgreSQL would reject it.
std::string LimitRows(std::string_view query, int64_t n) { return S(query) + " LIMIT " + std::to_string(n < 0 ? 0 : n); }
// Both drivers name sequences in functions of the same form.
std::string NextValue(std::string_view sequence) { return "nextval(" + QuoteSQLLiteral(sequence) + ")"; }
std::string CurrentValue(std::string_view sequence) { return "currval(" + QuoteSQLLiteral(sequence) + ")"; }
// The event rows {nextval(eventSequence), eventType, 'table', rowColumn} for the rows
// of source.
std::string EventRowsFrom(std::string_view eventTable, std::string_view eventSequence, int eventType,
                          std::string_view table, std::string_view rowColumn, std::string_view source) {
  // Produces one event row per row of source, each drawing its own sequence value. The table name
  // goes in as a text literal, and rowColumn is read from source. With table "Docs", rowColumn
  // "DocID" and source "rowdb_new", the tail is "SELECT nextval('seq'), 3, 'Docs', DocID FROM
  // rowdb_new".
  return "INSERT INTO " + S(eventTable) + "(EventID, EventType, Cvn_TableName, Cvn_RowID) SELECT " +
         NextValue(eventSequence) + ", " + std::to_string(eventType) + ", " + QuoteSQLLiteral(table) + ", " +
         S(rowColumn) + " FROM " + S(source);
}

// SQLite forms.

std::string SQLiteNumber() { return "number"; }
std::string SQLiteNumberOf(int precision) { return "number(" + std::to_string(precision) + ")"; }
std::string SQLiteBlob() { return "BLOB"; }
std::string SQLiteDate() { return "date"; }
// SQLite has no sequences; a row of rowdb_sequences holds one. OR IGNORE keeps an existing row and
// its value only where a uniqueness constraint on name rejects the duplicate insert.
std::string SQLiteCreateSequence(std::string_view name, int64_t maxValue) {
  return "INSERT OR IGNORE INTO rowdb_sequences(name, value, maxvalue) VALUES(" + QuoteSQLLiteral(name) + ", NULL, " +
         std::to_string(maxValue) + ")";
}
std::string SQLiteTableCount(std::string_view table) {
  // upper() on both sides makes the name match regardless of case, the same way the unquoted names
  // are folded.
  return "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND upper(name) = upper(" + QuoteSQLLiteral(table) + ")";
}
std::string SQLiteCreateIndex(std::string_view index, std::string_view table, std::string_view key, bool unique) {
  return IndexIfMissing(index, table, key, unique, false);
}
std::string SQLiteIndexCount(std::string_view index) {
  return "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND upper(name) = upper(" + QuoteSQLLiteral(index) + ")";
}
std::string SQLiteColumnCount(std::string_view table, std::string_view column) {
  // The 'main' schema argument keeps attached databases out of the count.
  return "SELECT COUNT(*) FROM pragma_table_info(" + QuoteSQLLiteral(table) + ", 'main') WHERE upper(name) = upper(" +
         QuoteSQLLiteral(column) + ")";
}
// An INTEGER PRIMARY KEY column is the rowid under another name: the table's B-tree is
// keyed by it.
std::string SQLiteRowKeyType() { return "INTEGER PRIMARY KEY"; }
std::string SQLiteRowKeyCount(std::string_view table, std::string_view column) {
  const std::string columns = "pragma_table_info(" + QuoteSQLLiteral(table) + ", 'main')";
  // The count is 1 only when the column is the table's sole primary-key column and its declared
  // type is exactly INTEGER. "INT PRIMARY KEY" or a two-column key gives 0, because only that
  // exact form makes the column the rowid.
  return "SELECT COUNT(*) FROM " + columns + " WHERE pk = 1 AND upper(type) = 'INTEGER' AND upper(name) = upper(" +
         QuoteSQLLiteral(column) + ") AND (SELECT COUNT(*) FROM " + columns + " WHERE pk > 0) = 1";
}
// SQLite adds one column per statement: a block, so all of them or none.
std::string SQLiteAddColumns(std::string_view table, const std::vector<RowdbColumnDef>& columns) {
  std::string sql;
  // Each column gets its own statement, each ended by ';'. Columns a and b give "ALTER TABLE t ADD
  // COLUMN a number;ALTER TABLE t ADD COLUMN b BLOB;". An empty list gives "".
  for (const RowdbColumnDef& column : columns)
    sql += "ALTER TABLE " + S(table) + " ADD COLUMN " + column.name + " " + column.type + ";";
  return sql;
}
std::string SQLiteInsertWithEvent(std::string_view table, std::string_view columns, std::string_view values,
                                  std::string_view eventTable, std::string_view eventSequence, int eventType,
                                  std::string_view rowColumn) {
  // Two statements: the event row reads the new row back through last_insert_rowid(). It therefore
  // has to run on the same connection, directly after the insert.
  return "INSERT INTO " + S(table) + "(" + S(columns) + ") VALUES(" + S(values) + "); " +
         EventRowsFrom(eventTable, eventSequence, eventType, table, rowColumn, S(table) + " WHERE rowid = last_insert_rowid()");
}
// The event rows are written for the rows the update touched; the condition is taken
// again after the update, so it names the row by columns the update leaves alone.
std::string SQLiteUpdateWithEvent(std::string_view table, std::string_view setList, std::string_view condition,
                                  std::string_view eventTable, std::string_view eventSequence, int eventType,
                                  std::string_view rowColumn) {
  // The source rows are found again by the same condition and sorted by rowColumn. A condition
  // that matched changed columns would find other rows after the update.
  return "UPDATE " + S(table) + " SET " + S(setList) + " WHERE " + S(condition) + "; " +
         EventRowsFrom(eventTable, eventSequence, eventType, table, rowColumn,
                       S(table) + " WHERE " + S(condition) + " ORDER BY " + S(rowColumn));
}
std::string SQLiteInstr(std::string_view text, std::string_view needle) {
  return "instr(" + S(text) + ", " + S(needle) + ")";
}
// SQLite's own collation and UPPER already are.
std::string SQLiteBinaryText(std::string_view expression) { return S(expression); }
// Strongly marked: a table keyed by the column its rows are ordered by gives them their
// order by itself, which unlikely() alone does not outweigh for a range.
std::string SQLiteFewRows(std::string_view condition) { return "likelihood(" + S(condition) + ", 0.001)"; }
std::string SQLiteLobLength(std::string_view column) { return "length(" + S(column) + ")"; }
// SQLite needs no storage statement, so this returns empty text.
std::string SQLiteLobStoredAsIs(std::string_view, std::string_view) { return ""; }
std::string SQLiteCurrentDate() { return "datetime('now')"; }
std::string SQLiteForUpdate() { return ""; } // the write transaction already holds the file
// The alias is the same on both drivers, so readers look for one column name.
std::string SQLiteRowIdColumn() { return ", rowid AS rowdb_rowid"; }
std::string SQLiteCreateLink(std::string_view link, std::string_view database) {
  // The database path is quoted as a literal; the link name is written unquoted, as the schema
  // name.
  return "ATTACH DATABASE " + QuoteSQLLiteral(database) + " AS " + S(link);
}
std::string SQLiteInIntegerList(std::string_view column, std::string_view placeholder) {
  // The list text is bound at the placeholder, and rowdb_integers yields its members in its value
  // column.
  return S(column) + " IN (SELECT value FROM rowdb_integers(" + S(placeholder) + "))";
}
// A CROSS JOIN keeps the list as the outer loop: SQLite never reorders it.
std::string SQLiteRowsInIntegerList(std::string_view table, std::string_view column, std::string_view placeholder) {
  // Only table.* is selected, so the aliased item carries the table's columns and none from the
  // list.
  return "(SELECT " + S(table) + ".* FROM rowdb_integers(" + S(placeholder) + ") AS rowdb_list CROSS JOIN " + S(table) +
         " ON " + S(table) + "." + S(column) + " = rowdb_list.value) AS rowdb_rows";
}
std::string SQLiteDropLink(std::string_view link) { return "DETACH DATABASE " + S(link); }
// A table in an attached database is named as schema.table.
std::string SQLiteLinkedTable(std::string_view link, std::string_view table) { return S(link) + "." + S(table); }

// PostgreSQL forms.

std::string PostgresNumber() { return "numeric"; }
std::string PostgresNumberOf(int precision) { return "numeric(" + std::to_string(precision) + ")"; }
std::string PostgresBlob() { return "bytea"; }
std::string PostgresDate() { return "timestamp(0)"; }
std::string PostgresCreateSequence(std::string_view name, int64_t maxValue) {
  // IF NOT EXISTS leaves an existing sequence with its old MAXVALUE.
  return "CREATE SEQUENCE IF NOT EXISTS " + S(name) + " MAXVALUE " + std::to_string(maxValue);
}
// PostgresStoredName turns the name into the form the catalog stores for an unquoted name. Quoting
// that form as a literal lets catalog columns be compared with '='.
std::string FoldedName(std::string_view name) { return QuoteSQLLiteral(PostgresStoredName(name)); }
std::string PostgresTableCount(std::string_view table) {
  return "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = " +
         FoldedName(table);
}
std::string PostgresCreateIndex(std::string_view index, std::string_view table, std::string_view key,
                                bool unique) {
  return IndexIfMissing(index, table, key, unique, true);
}
std::string PostgresIndexCount(std::string_view index) {
  return "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() AND indexname = " + FoldedName(index);
}
std::string PostgresColumnCount(std::string_view table, std::string_view column) {
  return "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = " +
         FoldedName(table) + " AND column_name = " + FoldedName(column);
}
std::string PostgresRowKeyType() { return "integer"; }
// No column is ever reported as a row key here, so callers always add an index.
std::string PostgresRowKeyCount(std::string_view, std::string_view) { return "SELECT 0"; }
std::string PostgresAddColumns(std::string_view table, const std::vector<RowdbColumnDef>& columns) {
  std::string sql = "ALTER TABLE " + S(table);
  for (size_t c = 0; c < columns.size(); ++c)
    sql += (c ? ", ADD COLUMN " : " ADD COLUMN ") + columns[c].name + " " + columns[c].type;
  return sql;
}
std::string PostgresInsertWithEvent(std::string_view table, std::string_view columns, std::string_view values,
                                    std::string_view eventTable, std::string_view eventSequence, int eventType,
                                    std::string_view rowColumn) {
  // A data-modifying WITH returns rowColumn from the inserted row, so both inserts run as one
  // statement.
  return "WITH rowdb_new AS (INSERT INTO " + S(table) + "(" + S(columns) + ") VALUES(" + S(values) + ") RETURNING " +
         S(rowColumn) + ") " + EventRowsFrom(eventTable, eventSequence, eventType, table, rowColumn, "rowdb_new");
}
std::string PostgresUpdateWithEvent(std::string_view table, std::string_view setList, std::string_view condition,
                                    std::string_view eventTable, std::string_view eventSequence, int eventType,
                                    std::string_view rowColumn) {
  // RETURNING yields exactly the rows the update changed, so the condition is not evaluated a
  // second time as it is on SQLite.
  return "WITH rowdb_changed AS (UPDATE " + S(table) + " SET " + S(setList) + " WHERE " + S(condition) + " RETURNING " +
         S(rowColumn) + ") " + EventRowsFrom(eventTable, eventSequence, eventType, table, rowColumn, "rowdb_changed");
}
std::string PostgresInstr(std::string_view text, std::string_view needle) {
  return "strpos(" + S(text) + ", " + S(needle) + ")";
}
// The parentheses make the C collation apply to the whole expression and not just its last
// operand.
std::string PostgresBinaryText(std::string_view expression) { return "(" + S(expression) + ") COLLATE \"C\""; }
std::string PostgresFewRows(std::string_view condition) { return S(condition); }
std::string PostgresLobLength(std::string_view column) { return "octet_length(" + S(column) + ")"; }
// Out of line and uncompressed: a compressed value would be decompressed from its start
// for every piece.
std::string PostgresLobStoredAsIs(std::string_view table, std::string_view column) {
  return "ALTER TABLE " + S(table) + " ALTER COLUMN " + S(column) + " SET STORAGE EXTERNAL";
}
// In UTC to the second, as SQLite gives it, whatever time zone the server or session has.
std::string PostgresCurrentDate() { return "date_trunc('second', CURRENT_TIMESTAMP AT TIME ZONE 'UTC')"; }
std::string PostgresForUpdate() { return " FOR UPDATE"; }
// ctid changes whenever a row is updated, so the value names the row version that was read.
std::string PostgresRowIdColumn() { return ", ctid::text AS rowdb_rowid"; }
std::string PostgresInIntegerList(std::string_view column, std::string_view placeholder) {
  // "[3,5,8]" is cast to json, its elements come out as text, and each is cast to bigint.
  return S(column) + " IN (SELECT CAST(value AS bigint) FROM json_array_elements_text(CAST(" + S(placeholder) +
         " AS json)))";
}
std::string PostgresRowsInIntegerList(std::string_view table, std::string_view column, std::string_view placeholder) {
  return "(SELECT * FROM " + S(table) + " WHERE " + PostgresInIntegerList(column, placeholder) + ") AS rowdb_rows";
}
// Serves as both CreateLink and LinkedTable, since both take two views. Its empty text tells
// callers that the driver has no link.
std::string NoLink(std::string_view, std::string_view) { return ""; }
std::string NoLinkDrop(std::string_view) { return ""; }

// The entries fill RowdbDialect in declaration order. The first true is lobColumnLast and the last
// true is rowsInListOrder.
const RowdbDialect kSQLiteDialect = {
    RowdbDriver::SQLite,
    SQLiteNumber, SQLiteNumberOf, VarcharType, SQLiteBlob, SQLiteDate,
    CreateIfMissing, SQLiteCreateIndex, SQLiteIndexCount, DropIndexIfExists, SQLiteCreateSequence, DropTableIfExists,
    NextValue, CurrentValue, FromNoTable,
    SQLiteTableCount, SQLiteColumnCount, SQLiteRowKeyType, SQLiteRowKeyCount, SQLiteAddColumns, DropColumn,
    SQLiteInsertWithEvent, SQLiteUpdateWithEvent, InsertRows, LimitRows,
    SQLiteInstr, SQLiteBinaryText, SQLiteFewRows, SQLiteLobLength, SQLiteLobStoredAsIs, true, SQLiteCurrentDate, SQLiteForUpdate, SQLiteRowIdColumn,
    SQLiteCreateLink, SQLiteDropLink, SQLiteLinkedTable, SQLiteInIntegerList, SQLiteRowsInIntegerList, true,
};

// Same order as the SQLite table. Both booleans are false, and the three link entries return empty
// text.
const RowdbDialect kPostgresDialect = {
    RowdbDriver::PostgreSQL,
    PostgresNumber, PostgresNumberOf, VarcharType, PostgresBlob, PostgresDate,
    CreateIfMissing, PostgresCreateIndex, PostgresIndexCount, DropIndexIfExists, PostgresCreateSequence,
    DropTableIfExists,
    NextValue, CurrentValue, FromNoTable,
    PostgresTableCount, PostgresColumnCount, PostgresRowKeyType, PostgresRowKeyCount, PostgresAddColumns, DropColumn,
    PostgresInsertWithEvent, PostgresUpdateWithEvent, InsertRows, LimitRows,
    PostgresInstr, PostgresBinaryText, PostgresFewRows, PostgresLobLength, PostgresLobStoredAsIs, false, PostgresCurrentDate, PostgresForUpdate, PostgresRowIdColumn,
    NoLink, NoLinkDrop, NoLink, PostgresInIntegerList, PostgresRowsInIntegerList, false,
};

} // namespace

const RowdbDialect& RowdbDialectFor(RowdbDriver driver) {
  // Any driver other than PostgreSQL gets the SQLite forms.
  return driver == RowdbDriver::PostgreSQL ? kPostgresDialect : kSQLiteDialect;
}

const RowdbDialect& RowdbDialectOf(const RowdbConnection* connection) {
  // A null connection falls back to the SQLite forms.
  return RowdbDialectFor(connection ? connection->driver : RowdbDriver::SQLite);
}
