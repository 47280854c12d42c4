// The SQL forms that differ between the drivers, one table of builders per driver.
// Everything else in the archive's SQL is written once and runs on both.
//
// Names handed to these builders are checked identifiers (letters, digits, '_'); they
// are written unquoted, so each database folds them its own way and every look-up
// compares them without regard to case. Values never pass through here: they are bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rowdb/rowdb.h"

struct RowdbColumnDef {
  std::string name;
  std::string type; // from the type builders below
};

struct RowdbDialect {
  RowdbDriver driver;

  // Column types: number (integers, u32 values and doubles alike), number of a given
  // precision, variable text of at most n bytes, BLOB bytes, date and time.
  std::string (*NumberType)();
  std::string (*NumberTypeOf)(int precision);
  std::string (*VarcharType)(int bytes);
  std::string (*BlobType)();
  std::string (*DateType)();

  // "CREATE TABLE name(...)" made to succeed when it exists.
  std::string (*CreateIfMissing)(std::string_view ddl);
  // An index of table by key (a column, or an expression of its columns written as the
  // statements that look rows up write it, so those statements are answered by it), made
  // when no index of that name exists; unique or not.
  std::string (*CreateIndexIfMissing)(std::string_view index, std::string_view table, std::string_view key,
                                      bool unique);
  // A query counting the indexes of this name (0 or 1), and its removal when it exists.
  std::string (*IndexCountQuery)(std::string_view index);
  std::string (*DropIndexIfExists)(std::string_view index);
  // A sequence from 1 to maxValue, made when missing.
  std::string (*CreateSequenceIfMissing)(std::string_view name, int64_t maxValue);
  // Table removal that succeeds when the table does not exist.
  std::string (*DropTableIfExists)(std::string_view table);
  // Expressions: the next and the current value of a sequence (the current one is the
  // value this connection drew last). A value once drawn is never drawn again, whatever
  // becomes of the transaction that drew it; a query that only draws opens no
  // transaction and leaves no lock behind.
  std::string (*NextValue)(std::string_view sequence);
  std::string (*CurrentValue)(std::string_view sequence);
  // What a SELECT of expressions only ends with ("" on both drivers, for symmetry with
  // SELECT ... FROM dual).
  std::string (*FromNoTable)();
  // A query counting the tables of this name (0 or 1).
  std::string (*TableCountQuery)(std::string_view table);
  // A query counting the columns of this name in the table (0 or 1).
  std::string (*ColumnCountQuery)(std::string_view table, std::string_view column);
  // The type of a new table's integer column whose values are unique and which rows are
  // found by: SQLite makes it the table's own row key (one B-tree walk finds a row by it,
  // no index needed), PostgreSQL a plain integer that a unique index answers.
  std::string (*RowKeyType)();
  // A query giving 1 when the column is the table's own row key as RowKeyType makes it
  // (then no index of it is needed), 0 otherwise (always 0 on PostgreSQL).
  std::string (*RowKeyCountQuery)(std::string_view table, std::string_view column);
  // Adds columns; drops one column.
  std::string (*AddColumns)(std::string_view table, const std::vector<RowdbColumnDef>& columns);
  std::string (*DropColumn)(std::string_view table, std::string_view column);
  // Inserts a row and an event row {nextval(eventSequence), eventType, 'table',
  // currval(rowSequence)} into eventTable, as one statement. columns and values are the
  // lists inside the parentheses of the row's INSERT.
  std::string (*InsertWithEvent)(std::string_view table, std::string_view columns,
                                 std::string_view values, std::string_view eventTable,
                                 std::string_view eventSequence, int eventType,
                                 std::string_view rowColumn);
  // Updates rows and writes one event row per updated row, its rowColumn value taken
  // from the row. Placeholders keep the order of "UPDATE table SET ... WHERE cond";
  // a placeholder that appears twice must have the same name (it is one position). The
  // condition names rows by columns the update leaves alone (SQLite reads it again
  // after the update to find the rows it touched).
  std::string (*UpdateWithEvent)(std::string_view table, std::string_view setList,
                                 std::string_view condition, std::string_view eventTable,
                                 std::string_view eventSequence, int eventType,
                                 std::string_view rowColumn);
  // Several rows into one table: each entry is one parenthesised value list's content.
  std::string (*InsertRows)(std::string_view table, const std::vector<std::string>& rows);
  // A query limited to its first n rows (taken after its ORDER BY).
  std::string (*LimitRows)(std::string_view query, int64_t n);
  // Position (1-based, 0 when missing) of needle in text.
  std::string (*Instr)(std::string_view text, std::string_view needle);
  // A text expression that compares byte by byte (as its UTF-8 form) and that UPPER
  // folds in its ASCII letters only, whatever collation the database was made with.
  std::string (*BinaryText)(std::string_view expression);
  // A condition marked as true of few rows, so that the planner answers it by an index of
  // what it compares rather than walk an index that only gives the rows their order
  // (SQLite keeps no statistics to tell the two apart; PostgreSQL keeps its own).
  std::string (*FewRows)(std::string_view condition);
  // Byte length of a BLOB column.
  std::string (*LobLength)(std::string_view column);
  // A statement that stores the BLOB column's values as they are, so a piece of a value
  // is read without reading what lies before it ("" when the database does so anyway).
  std::string (*LobStoredAsIs)(std::string_view table, std::string_view column);
  // Whether a new table's BLOB column is declared after its other columns. SQLite builds
  // a new row whole in memory, its BLOB's length in zeros included, unless no value with
  // bytes follows the BLOB in the row; declared last, a BLOB of any size goes in as pages
  // of zeros filled in piece by piece. PostgreSQL keeps the order given.
  bool lobColumnLast;
  // The current date and time in UTC to the second, for a date column.
  std::string (*CurrentDate)();
  // What a query opened for update ends with.
  std::string (*ForUpdate)();
  // A select-list item (with its leading ", ") naming the row's physical identity, read
  // back with RowdbGetRowId.
  std::string (*RowIdColumn)();
  // The link to a second database, executed on the connection that reads through it
  // (empty text: the driver has no link; copy with RowdbCopyRows instead), and the name
  // of a table across it.
  std::string (*CreateLink)(std::string_view link, std::string_view database);
  std::string (*DropLink)(std::string_view link);
  std::string (*LinkedTable)(std::string_view link, std::string_view table);
  // The condition that an integer column holds one of the values of a list bound as one
  // text at the placeholder, a JSON array of integers ("[3,5,8]"): a list of any length
  // travels as one value.
  std::string (*InIntegerList)(std::string_view column, std::string_view placeholder);
  // The rows of a table whose integer column holds one of the values of such a list, as
  // an item of a FROM clause with the table's columns only. Unlike InIntegerList it need
  // not gather the list into a set first: SQLite walks the list and finds each row by its
  // key, giving the rows in the list's order (rowsInListOrder), so an ascending list of
  // distinct values needs no ORDER BY; PostgreSQL's rows come in no promised order.
  std::string (*RowsInIntegerList)(std::string_view table, std::string_view column, std::string_view placeholder);
  bool rowsInListOrder;
};

const RowdbDialect& RowdbDialectFor(RowdbDriver driver);
const RowdbDialect& RowdbDialectOf(const RowdbConnection* connection);
