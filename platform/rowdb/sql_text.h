// Statement text as the layer receives it, turned into each driver's own SQL: named
// placeholders become numbered parameters, a block splits into its statements, and on
// PostgreSQL names longer than its 63-byte limit are mapped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/rowdb/rowdb.h"

enum class RowdbStatementKind {
  Query,      // SELECT: reads (rows may follow)
  Write,      // INSERT, UPDATE, DELETE and anything else that changes rows
  Definition, // CREATE, ALTER, DROP, ATTACH, DETACH, TRUNCATE: commits
};

struct RowdbStatementPart {
  std::string sql;            // in the driver's syntax
  std::vector<int> positions; // caller's bind position of each driver parameter
};

struct RowdbStatementText {
  std::string text; // as given, without terminating NULs
  std::vector<RowdbStatementPart> parts;
  int positionCount = 0;
  bool block = false;
  RowdbStatementKind kind = RowdbStatementKind::Write;
};

// False with the reason for an unterminated quote or a text without a statement.
bool ParseRowdbStatement(std::string_view text, RowdbDriver driver, RowdbStatementText* out,
                         std::string* error);

// A name as PostgreSQL sees it: unchanged up to 63 bytes; a longer one becomes its first
// 46 bytes, '_' and 16 hex digits of a hash of the whole name in upper case, so two
// long names that share a beginning never meet.
std::string PostgresIdentifier(std::string_view name);
// The name as PostgreSQL stores it when written unquoted: mapped as above, in lower case.
std::string PostgresStoredName(std::string_view name);

// Whether a name is a letter followed by letters, digits and '_' (written into SQL
// unquoted).
bool IsPlainSQLName(std::string_view name);

// The text as a single-quoted SQL literal.
std::string QuoteSQLLiteral(std::string_view text);
