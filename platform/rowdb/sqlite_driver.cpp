// The embedded driver: one SQLite file that several servers may share. WAL lets readers
// go on while one writer works; the busy time-out makes a writer wait for another
// server's transaction instead of failing. Sequences live in a table of their own, drawn
// with nextval() and read back with currval() (this connection's last value).
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "foundation/strings.h"
#include "platform/rowdb/connection.h"

struct RowdbSQLiteState {
  sqlite3* db = nullptr;
  sqlite3_stmt* rows = nullptr;
  std::map<std::string, int64_t> currentValues; // by sequence name in upper case
};

namespace {

constexpr int kBusyTimeoutMs = 30000;

std::string UpperName(const char* text) {
  std::string name = text ? text : "";
  UpperCaseString(name);
  return name;
}

int FailWithDatabase(RowdbConnection* connection) {
  return RowdbFail(connection, sqlite3_errmsg(connection->sqlite->db));
}

void NextValue(sqlite3_context* context, int, sqlite3_value** arguments) {
  auto* state = static_cast<RowdbSQLiteState*>(sqlite3_user_data(context));
  const std::string name = UpperName(reinterpret_cast<const char*>(sqlite3_value_text(arguments[0])));
  sqlite3* db = sqlite3_context_db_handle(context);
  sqlite3_stmt* read = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT value, maxvalue FROM rowdb_sequences WHERE name = ?1", -1, &read, nullptr) !=
      SQLITE_OK) {
    sqlite3_result_error(context, sqlite3_errmsg(db), -1);
    return;
  }
  sqlite3_bind_text(read, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  int step = sqlite3_step(read);
  if (step != SQLITE_ROW) {
    std::string error = step == SQLITE_DONE ? "sequence " + name + " does not exist" : sqlite3_errmsg(db);
    sqlite3_finalize(read);
    sqlite3_result_error(context, error.c_str(), -1);
    return;
  }
  const int64_t next = sqlite3_column_type(read, 0) == SQLITE_NULL ? 1 : sqlite3_column_int64(read, 0) + 1;
  const int64_t maxValue = sqlite3_column_int64(read, 1);
  sqlite3_finalize(read);
  if (next > maxValue) {
    std::string error = "sequence " + name + " exceeds MAXVALUE (" + std::to_string(maxValue) + ")";
    sqlite3_result_error(context, error.c_str(), -1);
    return;
  }
  sqlite3_stmt* write = nullptr;
  if (sqlite3_prepare_v2(db, "UPDATE rowdb_sequences SET value = ?2 WHERE name = ?1", -1, &write, nullptr) != SQLITE_OK) {
    sqlite3_result_error(context, sqlite3_errmsg(db), -1);
    return;
  }
  sqlite3_bind_text(write, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(write, 2, next);
  step = sqlite3_step(write);
  sqlite3_finalize(write);
  if (step != SQLITE_DONE) {
    sqlite3_result_error(context, sqlite3_errmsg(db), -1);
    return;
  }
  state->currentValues[name] = next;
  sqlite3_result_int64(context, next);
}

void CurrentValue(sqlite3_context* context, int, sqlite3_value** arguments) {
  auto* state = static_cast<RowdbSQLiteState*>(sqlite3_user_data(context));
  const std::string name = UpperName(reinterpret_cast<const char*>(sqlite3_value_text(arguments[0])));
  auto found = state->currentValues.find(name);
  if (found == state->currentValues.end()) {
    std::string error = "sequence " + name + " has no current value in this session";
    sqlite3_result_error(context, error.c_str(), -1);
    return;
  }
  sqlite3_result_int64(context, found->second);
}

void CloseRows(RowdbConnection* connection) {
  if (connection->sqlite && connection->sqlite->rows) {
    sqlite3_finalize(connection->sqlite->rows);
    connection->sqlite->rows = nullptr;
  }
}

void Logoff(RowdbConnection* connection) {
  if (!connection->sqlite) return;
  CloseRows(connection);
  sqlite3_close_v2(connection->sqlite->db); // rolls back what is pending
  delete connection->sqlite;
  connection->sqlite = nullptr;
}

int Command(RowdbConnection* connection, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(connection->sqlite->db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : sqlite3_errmsg(connection->sqlite->db);
    sqlite3_free(error);
    return RowdbFail(connection, text);
  }
  return ROWDB_SUCCESS;
}

int Logon(RowdbConnection* connection, std::string_view, std::string_view, const std::string& database) {
  connection->sqlite = new RowdbSQLiteState;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  connection->sqlite->db = db;
  if (rc != SQLITE_OK) {
    std::string text = std::string(db ? sqlite3_errmsg(db) : "out of memory") + ": " + database;
    Logoff(connection);
    return RowdbFail(connection, text);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  if (Command(connection, "PRAGMA journal_mode=WAL") != ROWDB_SUCCESS ||
      Command(connection, "PRAGMA synchronous=NORMAL") != ROWDB_SUCCESS ||
      Command(connection,
              "CREATE TABLE IF NOT EXISTS rowdb_sequences(name TEXT PRIMARY KEY COLLATE NOCASE, "
              "value INTEGER, maxvalue INTEGER NOT NULL)") != ROWDB_SUCCESS) {
    std::string text = connection->lastError + ": " + database;
    Logoff(connection);
    return RowdbFail(connection, text);
  }
  const int flags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
  sqlite3_create_function(db, "nextval", 1, flags, connection->sqlite, NextValue, nullptr, nullptr);
  sqlite3_create_function(db, "currval", 1, flags, connection->sqlite, CurrentValue, nullptr, nullptr);
  return ROWDB_SUCCESS;
}

int BindParameters(RowdbConnection* connection, sqlite3_stmt* statement, const std::vector<RowdbValue>& parameters) {
  for (size_t p = 0; p < parameters.size(); ++p) {
    const RowdbValue& value = parameters[p];
    const int index = static_cast<int>(p + 1);
    int rc = SQLITE_OK;
    switch (value.kind) {
    case RowdbValue::Null: rc = sqlite3_bind_null(statement, index); break;
    case RowdbValue::Integer: rc = sqlite3_bind_int64(statement, index, value.integer); break;
    case RowdbValue::Real: rc = sqlite3_bind_double(statement, index, value.real); break;
    case RowdbValue::Text:
      rc = sqlite3_bind_text64(statement, index, value.text.data(), value.text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    case RowdbValue::Bytes:
      // An empty BLOB is a value of no bytes, not NULL.
      rc = value.text.empty() ? sqlite3_bind_zeroblob(statement, index, 0)
                              : sqlite3_bind_blob64(statement, index, value.text.data(), value.text.size(), SQLITE_TRANSIENT);
      break;
    }
    if (rc != SQLITE_OK) return FailWithDatabase(connection);
  }
  return ROWDB_SUCCESS;
}

int Run(RowdbConnection* connection, const std::string& sql, const std::vector<RowdbValue>& parameters, bool keepRows) {
  CloseRows(connection);
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(connection->sqlite->db, sql.c_str(), static_cast<int>(sql.size()), &statement, &tail) != SQLITE_OK)
    return FailWithDatabase(connection);
  if (!statement) return RowdbFail(connection, "empty statement");
  if (BindParameters(connection, statement, parameters) != ROWDB_SUCCESS) {
    sqlite3_finalize(statement);
    return ROWDB_ERROR;
  }
  const int columns = sqlite3_column_count(statement);
  if (columns > 0 && keepRows) {
    connection->sqlite->rows = statement;
    connection->rowsOpen = true;
    connection->columnNames.clear();
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(statement, c);
      connection->columnNames.push_back(name ? name : "");
    }
    return ROWDB_SUCCESS;
  }
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    FailWithDatabase(connection);
    sqlite3_finalize(statement);
    return ROWDB_ERROR;
  }
  sqlite3_finalize(statement);
  return ROWDB_SUCCESS;
}

int FetchRow(RowdbConnection* connection, std::vector<RowdbValue>* row) {
  sqlite3_stmt* statement = connection->sqlite->rows;
  if (!statement) return ROWDB_NO_DATA;
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE) return ROWDB_NO_DATA;
  if (rc != SQLITE_ROW) return FailWithDatabase(connection);
  const int columns = sqlite3_column_count(statement);
  row->assign(static_cast<size_t>(columns), RowdbValue{});
  for (int c = 0; c < columns; ++c) {
    RowdbValue& value = (*row)[static_cast<size_t>(c)];
    switch (sqlite3_column_type(statement, c)) {
    case SQLITE_INTEGER:
      value.kind = RowdbValue::Integer;
      value.integer = sqlite3_column_int64(statement, c);
      break;
    case SQLITE_FLOAT:
      value.kind = RowdbValue::Real;
      value.real = sqlite3_column_double(statement, c);
      break;
    case SQLITE_TEXT: {
      value.kind = RowdbValue::Text;
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
      value.text.assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement, c)));
      break;
    }
    case SQLITE_BLOB: {
      value.kind = RowdbValue::Bytes;
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, c));
      value.text.assign(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, c)));
      break;
    }
    default:
      break;
    }
  }
  return ROWDB_SUCCESS;
}

// Declared type to the described type and character size: varchar(n) is text of n.
RowdbColumnInfo DescribedColumn(const char* name, const char* declared) {
  RowdbColumnInfo column;
  column.name = name ? name : "";
  const std::string type = UpperName(declared);
  if (type.find("CHAR") != std::string::npos || type.find("TEXT") != std::string::npos ||
      type.find("CLOB") != std::string::npos) {
    column.dataType = SQLT_CHR;
    size_t open = type.find('(');
    if (open != std::string::npos) column.charSize = std::atoi(type.c_str() + open + 1);
  } else if (type.find("BLOB") != std::string::npos) {
    column.dataType = SQLT_BLOB;
  } else if (type.find("DATE") != std::string::npos || type.find("TIME") != std::string::npos) {
    column.dataType = SQLT_DAT;
  } else {
    column.dataType = SQLT_NUM;
  }
  return column;
}

int Describe(RowdbConnection* connection, std::string_view table, std::vector<RowdbColumnInfo>* columns) {
  sqlite3_stmt* statement = nullptr;
  // The connection's own database only: a linked one must not answer for it.
  if (sqlite3_prepare_v2(connection->sqlite->db, "SELECT name, type FROM pragma_table_info(?1, 'main')", -1, &statement,
                         nullptr) != SQLITE_OK)
    return FailWithDatabase(connection);
  sqlite3_bind_text64(statement, 1, table.data(), table.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
    columns->push_back(DescribedColumn(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                       reinterpret_cast<const char*>(sqlite3_column_text(statement, 1))));
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) return FailWithDatabase(connection);
  return ROWDB_SUCCESS;
}

bool Writes(RowdbConnection*, const RowdbStatementText& text) {
  return text.kind != RowdbStatementKind::Query || text.usesSequence;
}

} // namespace

const RowdbDriverOps kRowdbSQLiteOps = {
    Logon, Logoff, Command, Run, FetchRow, CloseRows, Describe, Writes,
    "BEGIN IMMEDIATE", // take the write lock at once, waiting for other servers
    false,             // a failed query changes nothing
};
