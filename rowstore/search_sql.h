// Condition searches in the row store: a condition list becomes one SELECT on the
// document's table, with every value bound, never pasted, and the matching rows are
// fetched into a new result set in ascending CVN_ROWID order. A search opened for update
// keeps one row identity per row in its update array. Documents with a field named
// CVN_FILTER_FIELD show a user only the rows whose filter value the filter map lists for
// that user.
//
// The SQL means what the in-memory matcher (docstore/search_match.h) means, on both
// drivers: an empty text is NULL in the table and counts as the empty text (so "!="
// against the empty text finds the texts that are not empty), a NULL number as 0, texts
// compare byte by byte with ASCII letters folded, BEGINS takes as many characters as the
// value has (not bytes), floating point compares within 0.000001. Text operators on
// numbers, and NOT INRANGE on numbers, match no row; INRANGE (which a client cannot give
// its high value) and NOT INRANGE on text have no SQL form and are refused. An empty list
// selects every row.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "docstore/definition_records.h"
#include "docstore/search_criteria.h"
#include "docstore/search_results.h"
#include "platform/rowdb/dialect.h"

// Index of the document's first field named CVN_FILTER_FIELD (without regard to case),
// -1 when none.
int TableHasFilterField(const DocumentDefinition* definition);

// The forms in which conditions compare a field: of the integer kinds (NULL read as 0),
// and of the text kinds (upper-cased byte by byte, NULL read as the empty text). An index
// of that form answers "=" to ">=" on the field.
std::string NumberConditionColumn(const char* fieldName);
std::string TextConditionColumn(const char* fieldName, const RowdbDialect& dialect);

// One value to bind, in placeholder order.
struct SQLSearchBind {
  const void* value = nullptr;
  int32_t size = 0;
  uint16_t type = 0;
  const int16_t* indicator = nullptr;
};

// The conditions of a list as SQL: each in parentheses, joined by " AND " ("" for an
// empty list), and the values bound to its placeholders in order. The binds point into
// the conditions and into this record, which must outlive the statement's execute.
struct SQLSearchConditions {
  std::string text;
  std::vector<SQLSearchBind> binds;
  std::deque<int32_t> numbers;     // values the SQL needs beside the conditions' own
  std::deque<std::string> texts;   // patterns made from the conditions' values
  std::deque<int16_t> indicators;  // NULL indicators of empty texts
};

// Builds the conditions; false with the reason for a condition that has no SQL form.
// Placeholders are named ":S_" and the field name, as the statements of the hive
// candidates name them too.
bool BuildSQLSearchConditions(const DocumentDefinition& document, const std::vector<SearchCondition>& conditions,
                              const RowdbDialect& dialect, SQLSearchConditions& out, std::string& error);
// Binds them at positions first, first + 1, ... on a connection; the layer's status.
int BindSQLSearchConditions(const SQLSearchConditions& conditions, int first, int connection);

// "SELECT CVN_ROWID, <fields> FROM QQQ_<document> [WHERE <conditions> [AND <filter>]]
// ORDER BY CVN_ROWID", with the row identity column and the dialect's FOR UPDATE for a
// search opened for update. The filter's one placeholder (the user's name) follows the
// conditions' placeholders. A source other than the table (a FROM item giving the
// table's columns) is read instead of it, and without the ORDER BY when it gives its rows
// in that order already (ordered false).
std::string CreateSQLSearchString(const DocumentDefinition& document, const std::string& conditions,
                                  bool filtered, int forUpdate, const RowdbDialect& dialect,
                                  std::string_view source = {}, bool ordered = true);

// Whether the document's filter hides the row with that identifier from the current
// user, as it would hide it from the user's searches: 1 hidden; 0 not (the document has
// no filter field, the filter map lists the row's value for the user, or there is no such
// row); -1 (logged) when it cannot be told.
int RowStoreRowHiddenByFilter(const DocumentDefinition& document, uint32_t rowId);

// Runs the search on the main connection: a new, unregistered set holding every
// matching row (with its update array when forUpdate is set), or nullptr (logged).
SearchResultsPtr CreateSQLSearch(const DocumentDefinition& document, const std::vector<SearchCondition>& conditions,
                                 int forUpdate);
// The rows among the identifiers (ascending) that match the conditions, as a new,
// unregistered set in ascending CVN_ROWID order: the rows a full-text search found,
// filtered by the user filter and the conditions of a compound search. Identifiers of
// rows that are gone are left out. nullptr (logged) when a condition has no SQL form or
// the row store fails.
SearchResultsPtr CreateSQLRowIdSearch(const DocumentDefinition& document, std::span<const uint32_t> rowIds,
                                      const std::vector<SearchCondition>& conditions);
