// Inside the row-store layer: the connection record shared by the common statement code
// and the two drivers. Nothing outside platform/rowdb includes this file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rowdb/rowdb.h"
#include "platform/rowdb/sql_text.h"

// A value on its way to or from a driver.
struct RowdbValue {
  enum Kind { Null, Integer, Real, Text, Bytes } kind = Null;
  int64_t integer = 0;
  double real = 0;
  std::string text; // Text (UTF-8, as the database holds it) and Bytes
};

// A fetched column value, borrowed from the driver: its text stays valid until the
// driver's next fetch or the rows' close, so a row's texts reach their defines without a
// copy of their own.
struct RowdbField {
  RowdbValue::Kind kind = RowdbValue::Null;
  int64_t integer = 0;
  double real = 0;
  std::string_view text; // Text (UTF-8, as the database holds it) and Bytes
};

struct RowdbBind {
  bool set = false;
  const void* value = nullptr;
  int32_t size = 0;
  uint16_t type = 0;
  const int16_t* indicator = nullptr;
};

struct RowdbDefine {
  bool set = false;
  void* buffer = nullptr;
  int32_t size = 0;
  uint16_t type = 0;
  int16_t* indicator = nullptr;
  uint16_t* returnLength = nullptr;
};

// A row inserted with a streamed BLOB value (RowdbInsertWithLob), as the drivers get it.
struct RowdbLobInsert {
  std::string table;
  std::vector<std::string> names; // columns with bound values
  std::vector<RowdbValue> values;
  std::vector<std::pair<std::string, std::string>> expressions; // columns set by SQL expressions
  std::string lobColumn;
  uint64_t length = 0;
  RowdbLobReader reader = nullptr;
  void* readerContext = nullptr;
};

struct RowdbSQLiteState;
struct RowdbPostgresState;

// What each driver supplies. A driver runs one statement of the driver's own SQL with
// its positional parameters; when it yields rows they stay open for fetchRow.
struct RowdbDriverOps {
  int (*logon)(RowdbConnection* connection, std::string_view user, std::string_view password,
               const std::string& database);
  void (*logoff)(RowdbConnection* connection);
  // Runs a command without parameters or rows (BEGIN, COMMIT, SAVEPOINT ...).
  int (*command)(RowdbConnection* connection, const char* sql);
  int (*run)(RowdbConnection* connection, const std::string& sql,
             const std::vector<RowdbValue>& parameters, bool keepRows);
  // 0 with the row, 100 after the last; the column names after run. The fields borrow
  // from the driver until its next fetch or closeRows.
  int (*fetchRow)(RowdbConnection* connection, std::vector<RowdbField>* row);
  void (*closeRows)(RowdbConnection* connection);
  int (*describe)(RowdbConnection* connection, std::string_view table,
                  std::vector<RowdbColumnInfo>* columns);
  // True when the statement writes (so it must run inside a transaction).
  bool (*writes)(RowdbConnection* connection, const RowdbStatementText& text);
  const char* begin;            // opens a transaction
  // Opens a transaction that reads as one snapshot (nullptr: the driver's queries take no
  // lock of their own, so each may run as it comes).
  const char* beginRead;
  bool savepointForQueries;     // a failed query must be undone too
  // A statement run outside a transaction is a transaction of its own, whole or not at
  // all: one that is to be committed at once runs without BEGIN and COMMIT, in one round
  // trip to a database server instead of three.
  bool statementCommitsAlone;
  // Streamed BLOB values: finds the opened value's row and length (lob names table,
  // column, key column and key); reads size bytes from start (0-based); inserts a row
  // whose BLOB value comes from the reader.
  int (*lobOpen)(RowdbConnection* connection, RowdbLob* lob);
  int (*lobRead)(RowdbConnection* connection, const RowdbLob* lob, uint64_t start, void* buffer, size_t size);
  int (*insertLob)(RowdbConnection* connection, const RowdbLobInsert& insert);
  // Keeps few of the pages the connection reads, or as many as it usually keeps
  // (RowdbKeepFewPages).
  int (*keepFewPages)(RowdbConnection* connection, bool few);
  // Whether committed work waits in a log of the driver's own to be taken into the
  // database (a checkpoint), and the checkpoint itself.
  bool (*checkpointDue)(const RowdbConnection* connection);
  void (*checkpoint)(RowdbConnection* connection);
  // Frees the pages the connection keeps between statements (RowdbReleaseMemory).
  void (*releaseMemory)(RowdbConnection* connection);
};

struct RowdbConnection {
  RowdbDriver driver = RowdbDriver::SQLite;
  const RowdbDriverOps* ops = nullptr;
  bool loggedOn = false;
  bool inTransaction = false;
  bool readTransaction = false; // opened by RowdbBeginRead
  std::string databaseName; // resolved path or connection text
  std::string lastError;

  // The one statement.
  bool prepared = false;
  RowdbStatementText statement;
  std::vector<RowdbBind> binds;     // by position - 1
  std::vector<RowdbDefine> defines; // by position - 1
  // The rows of a query opened for fetching (a query run once leaves none).
  bool rowsOpen = false;
  std::vector<std::string> columnNames; // of the open rows
  std::vector<RowdbField> currentRow;
  std::string scratch;  // a fetched text converted for its define

  RowdbSQLiteState* sqlite = nullptr;
  RowdbPostgresState* postgres = nullptr;
};

extern const RowdbDriverOps kRowdbSQLiteOps;
extern const RowdbDriverOps kRowdbPostgresOps;

// RowdbDescribeTarget for a PostgreSQL connection text.
RowdbTarget RowdbPostgresTarget(const std::string& database);

int RowdbFail(RowdbConnection* connection, std::string text);

// Takes exactly length bytes from the insert's reader in pieces into buffer (of size
// bytes), handing each piece to write; false (the failure recorded) when the reader
// failed or ran short, or write refused.
template <class Write>
bool RowdbPumpLob(RowdbConnection* connection, const RowdbLobInsert& insert, uint8_t* buffer, size_t size,
                  Write write) {
  uint64_t left = insert.length;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, size));
    const int64_t got = insert.reader(insert.readerContext, buffer, want);
    if (got <= 0 || static_cast<uint64_t>(got) > want) {
      RowdbFail(connection, got < 0 ? "the BLOB's bytes could not be read" : "the BLOB's bytes ended early");
      return false;
    }
    if (!write(buffer, static_cast<size_t>(got))) return false;
    left -= static_cast<uint64_t>(got);
  }
  return true;
}
