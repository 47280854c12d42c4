// The embedded driver: one SQLite file that several servers may share. WAL lets readers
// go on while one writer works; the busy time-out makes a writer wait for another
// server's transaction instead of failing.
//
// Sequences live in a table of their own, drawn with nextval() and read back with
// currval() (this connection's last value). A value once drawn is never drawn again,
// whatever becomes of the transaction that drew it, and a draw holds the file's write
// lock no longer than the draw:
// - outside a write transaction the value is drawn on a second connection to the same
//   file, in a transaction of its own that commits at once;
// - inside one (the connection holds the write lock already: an INSERT that draws its
//   row identifier) it is drawn in place, and this connection owes it to the file until
//   a commit makes it durable: after a rollback, or a failed statement, the values owed
//   are written back, and every later draw starts above them.
#include <fcntl.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <string_view>
#include <unordered_map>

#include "foundation/files.h"
#include "foundation/strings.h"
#include "platform/rowdb/connection.h"
#include "platform/rowdb/sqlite_integer_list.h"

// Compiled statements of one database connection kept by their text, so that a statement
// run again and again is compiled once. A kept statement is never stale: SQLite compiles
// it again by itself when the schema it was compiled against has changed (a document's
// table created, altered or dropped, by this server or another). Each statement is reset
// after use, so none holds a read snapshot or a lock between uses. When the cache is full
// the least recently used statement that is not running is finalized.
class RowdbStatementCache {
public:
  explicit RowdbStatementCache(size_t capacity) : capacity_(capacity) {}
  RowdbStatementCache(const RowdbStatementCache&) = delete;
  RowdbStatementCache& operator=(const RowdbStatementCache&) = delete;
  ~RowdbStatementCache() { Clear(); }

  // The statement of sql on db, reset and with no values bound; nullptr with SQLite's
  // code in *rc when it does not compile, or (SQLITE_OK) when sql holds no statement.
  sqlite3_stmt* Get(sqlite3* db, std::string_view sql, int* rc) {
    *rc = SQLITE_OK;
    if (auto found = index_.find(sql); found != index_.end()) {
      entries_.splice(entries_.begin(), entries_, found->second);
      sqlite3_stmt* statement = found->second->statement;
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
      return statement;
    }
    sqlite3_stmt* statement = nullptr;
    *rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                             nullptr);
    if (*rc != SQLITE_OK || !statement) return nullptr;
    Evict();
    entries_.push_front(Entry{std::string(sql), statement});
    index_.emplace(entries_.front().sql, entries_.begin());
    return statement;
  }

  void Clear() {
    for (Entry& entry : entries_) sqlite3_finalize(entry.statement);
    index_.clear();
    entries_.clear();
  }

private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* statement = nullptr;
  };

  // Makes room for one more: a running statement (open rows, or the statement whose step
  // called into this one) stays.
  void Evict() {
    for (auto it = entries_.end(); entries_.size() >= capacity_ && it != entries_.begin();) {
      --it;
      if (sqlite3_stmt_busy(it->statement)) continue;
      sqlite3_finalize(it->statement);
      index_.erase(it->sql);
      it = entries_.erase(it);
    }
  }

  size_t capacity_;
  std::list<Entry> entries_; // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_; // keys are the entries' texts
};

// Returns a statement from the cache to rest when it goes out of scope.
class RowdbStatementUse {
public:
  explicit RowdbStatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  RowdbStatementUse(const RowdbStatementUse&) = delete;
  RowdbStatementUse& operator=(const RowdbStatementUse&) = delete;
  ~RowdbStatementUse() { sqlite3_reset(statement_); }

private:
  sqlite3_stmt* statement_;
};

// Statements of the archive's own: a few dozen texts per document in use.
constexpr size_t kStatementCacheSize = 128;
// Sequence draws and transaction commands: a handful of fixed texts.
constexpr size_t kFixedStatementCacheSize = 16;

struct RowdbSQLiteState {
  sqlite3* db = nullptr;
  sqlite3* sequences = nullptr; // the second connection for draws outside a transaction
  RowdbStatementCache statements{kStatementCacheSize};     // on db
  RowdbStatementCache fixedStatements{kFixedStatementCacheSize}; // on db: commands, sequence upkeep
  RowdbStatementCache sequenceStatements{kFixedStatementCacheSize}; // on sequences
  sqlite3_stmt* rows = nullptr;
  // The value being read in pieces: one handle for all of them, since a fresh handle
  // would walk the value's pages from its start for every piece.
  sqlite3_blob* reading = nullptr;
  std::string readingTable, readingColumn;
  int64_t readingRow = 0;
  std::string path;
  // Pages the log holds that no checkpoint has copied yet, and when the first of them was
  // committed.
  int logPages = 0;
  std::chrono::steady_clock::time_point logSince;
  int pageSize = 0;
  std::map<std::string, int64_t> currentValues; // by sequence name in upper case
  std::map<std::string, int64_t> owed;           // drawn in place, not yet known durable
  std::map<std::string, int64_t> written;        // raised in the open transaction
};

// Each driver's functions in a namespace of their own: both drivers name them alike.
namespace {
namespace sqlite {

constexpr int kBusyTimeoutMs = 30000;
// The page size of a database this driver creates (an existing file keeps its own).
// Every commit writes each page it changed whole to the log: a one-row deposit changes a
// page of its table and one of the sequences, so 64 KB pages wrote 128 KB per row where
// 4 KB pages write 8 KB, and a row store serves many more small rows than large BLOBs.
constexpr int kNewPageSize = 4096;
// A connection serves one thread at a time (each process's one thread that uses the row
// store), so SQLite takes no lock of its own around each call.
constexpr int kOpenFlags = SQLITE_OPEN_NOMUTEX;
// Pages a connection keeps between its statements (in KiB, as SQLite counts a negative
// cache size): the rows and indexes a search or a run of look-ups reads again come from
// memory rather than the file, as long as no other connection wrote meanwhile.
constexpr int kCacheKiB = 64 * 1024;
// The pages a connection that keeps few keeps (RowdbKeepFewPages): enough for the upper
// levels of the tables and indexes it reads.
constexpr int kFewPagesCacheKiB = 2 * 1024;
// A checkpoint copies the log into the file and flushes both to the disk: three flushes
// that stall whatever waits on the server, so they are kept off the road of a request.
// The server asks for one once it has been idle for a moment (RowdbCheckpoint); a commit
// makes one itself only when the log has gone unflushed for kCheckpointAfter under
// constant traffic, which bounds what a power cut can take, or has grown to
// kCheckpointBytes.
constexpr int kCheckpointBytes = 64 << 20;
constexpr auto kCheckpointAfter = std::chrono::seconds(1);
// The log file keeps the size it grew to (up to its checkpoint size) when it starts
// again from its top: a commit then writes into blocks the file already has, where
// growing it again would allocate them anew for every commit.
constexpr int kLogSizeLimit = kCheckpointBytes;

std::string UpperName(const char* text) {
  std::string name = text ? text : "";
  UpperCaseString(name);
  return name;
}

int FailWithDatabase(RowdbConnection* connection) {
  return RowdbFail(connection, sqlite3_errmsg(connection->sqlite->db));
}

int64_t Lookup(const std::map<std::string, int64_t>& values, const std::string& name) {
  auto found = values.find(name);
  return found == values.end() ? 0 : found->second;
}

// Runs one statement on db with the name and (when it takes one) a number bound; for a
// read, the value the statement returns. False with the reason.
bool StepSequenceStatement(RowdbStatementCache& cache, sqlite3* db, const char* sql, const std::string& name,
                           int64_t number, int64_t* returned, std::string* error) {
  int rc = SQLITE_OK;
  sqlite3_stmt* statement = cache.Get(db, sql, &rc);
  if (!statement) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  bool got = false;
  {
    RowdbStatementUse use(statement);
    sqlite3_bind_text(statement, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    if (sqlite3_bind_parameter_count(statement) >= 2) sqlite3_bind_int64(statement, 2, number);
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      got = true;
      if (returned) *returned = sqlite3_column_int64(statement, 0);
      rc = sqlite3_step(statement);
    }
    if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db);
  }
  if (rc != SQLITE_DONE) return false;
  if (returned && !got) {
    *error = "sequence " + name + " has no value";
    return false;
  }
  return true;
}

// The next value of the sequence, starting above floor as well as above the stored one.
// The value is read back by a query of its own: an UPDATE with RETURNING gathers its rows
// in a temporary table first, which costs far more than the draw.
bool Draw(RowdbStatementCache& cache, sqlite3* db, const std::string& name, int64_t floor, int64_t* next,
          std::string* error) {
  if (!StepSequenceStatement(cache, db,
                             "UPDATE rowdb_sequences SET value = max(coalesce(value, 0), ?2) + 1 "
                             "WHERE name = ?1 AND max(coalesce(value, 0), ?2) < maxvalue",
                             name, floor, nullptr, error))
    return false;
  if (sqlite3_changes(db) != 1) {
    // No row moved: the sequence is missing or has reached its MAXVALUE.
    sqlite3_stmt* read = nullptr;
    *error = "sequence " + name + " does not exist";
    if (sqlite3_prepare_v2(db, "SELECT maxvalue FROM rowdb_sequences WHERE name = ?1", -1, &read, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(read, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(read) == SQLITE_ROW)
        *error = "sequence " + name + " exceeds MAXVALUE (" + std::to_string(sqlite3_column_int64(read, 0)) + ")";
      sqlite3_finalize(read);
    }
    return false;
  }
  return StepSequenceStatement(cache, db, "SELECT value FROM rowdb_sequences WHERE name = ?1", name, 0, next, error);
}

// Runs a statement without values (a transaction command, a setting) through the cache,
// past any rows it gives; SQLite's code, the error text left on db.
int StepFixed(RowdbStatementCache& cache, sqlite3* db, const char* sql) {
  int rc = SQLITE_OK;
  sqlite3_stmt* statement = cache.Get(db, sql, &rc);
  if (!statement) return rc;
  RowdbStatementUse use(statement);
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Copies the log into the database file without waiting for readers; what a reader still
// needs stays in the log for the next one.
void CheckpointNow(RowdbSQLiteState* state, sqlite3* db) {
  int logFrames = 0, copied = 0;
  if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied) == SQLITE_OK &&
      copied >= logFrames)
    state->logPages = 0;
}

// Called by SQLite after each commit on either connection, with the log's page count.
int LogCommitted(void* context, sqlite3* db, const char*, int pages) {
  auto* state = static_cast<RowdbSQLiteState*>(context);
  const auto now = std::chrono::steady_clock::now();
  if (state->logPages == 0) state->logSince = now;
  state->logPages = pages;
  if (static_cast<int64_t>(pages) * state->pageSize >= kCheckpointBytes || now - state->logSince >= kCheckpointAfter)
    CheckpointNow(state, db);
  return SQLITE_OK;
}

// Takes over db's checkpoints from SQLite's own (every 1000 pages, in the commit).
void ManageCheckpoints(RowdbSQLiteState* state, sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    state->pageSize = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_exec(db, ("PRAGMA journal_size_limit=" + std::to_string(kLogSizeLimit)).c_str(), nullptr, nullptr, nullptr);
  sqlite3_wal_hook(db, LogCommitted, state);
}

bool OpenSequenceConnection(RowdbSQLiteState* state, std::string* error) {
  if (state->sequences) return true;
  if (sqlite3_open_v2(state->path.c_str(), &state->sequences, SQLITE_OPEN_READWRITE | kOpenFlags, nullptr) !=
      SQLITE_OK) {
    *error = state->sequences ? sqlite3_errmsg(state->sequences) : "out of memory";
    sqlite3_close_v2(state->sequences);
    state->sequences = nullptr;
    return false;
  }
  sqlite3_busy_timeout(state->sequences, kBusyTimeoutMs);
  // As durable as the main connection's commits, which follow it in the same log.
  sqlite3_exec(state->sequences, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  ManageCheckpoints(state, state->sequences);
  return true;
}

// A draw in a short transaction of its own on the second connection.
bool DrawCommitted(RowdbSQLiteState* state, const std::string& name, int64_t floor, int64_t* next, std::string* error) {
  if (!OpenSequenceConnection(state, error)) return false;
  sqlite3* db = state->sequences;
  RowdbStatementCache& cache = state->sequenceStatements;
  if (StepFixed(cache, db, "BEGIN IMMEDIATE") != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  if (!Draw(cache, db, name, floor, next, error)) {
    StepFixed(cache, db, "ROLLBACK");
    return false;
  }
  if (StepFixed(cache, db, "COMMIT") != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    StepFixed(cache, db, "ROLLBACK");
    return false;
  }
  return true;
}

void NextValue(sqlite3_context* context, int, sqlite3_value** arguments) {
  auto* state = static_cast<RowdbSQLiteState*>(sqlite3_user_data(context));
  const std::string name = UpperName(reinterpret_cast<const char*>(sqlite3_value_text(arguments[0])));
  const int64_t floor = Lookup(state->owed, name);
  int64_t next = 0;
  std::string error;
  if (sqlite3_txn_state(state->db, "main") == SQLITE_TXN_WRITE) {
    if (!Draw(state->fixedStatements, state->db, name, floor, &next, &error)) {
      sqlite3_result_error(context, error.c_str(), -1);
      return;
    }
    state->owed[name] = next;
    state->written[name] = next;
  } else {
    if (!DrawCommitted(state, name, floor, &next, &error)) {
      sqlite3_result_error(context, error.c_str(), -1);
      return;
    }
    state->owed.erase(name); // the committed value lies above whatever was owed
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

// Raises every sequence this connection owes to at least the value it drew. Inside a
// transaction the raise is part of it; outside it commits at once and the debt is paid.
void WriteBackOwed(RowdbSQLiteState* state) {
  const bool inTransaction = !sqlite3_get_autocommit(state->db);
  for (auto it = state->owed.begin(); it != state->owed.end();) {
    std::string ignored;
    if (!StepSequenceStatement(state->fixedStatements, state->db,
                               "UPDATE rowdb_sequences SET value = max(coalesce(value, 0), ?2) WHERE name = ?1",
                               it->first, it->second, nullptr, &ignored)) {
      ++it; // still owed: paid by the next write-back, or drawn above by the next draw
      continue;
    }
    if (inTransaction) {
      state->written[it->first] = it->second;
      ++it;
    } else {
      it = state->owed.erase(it);
    }
  }
}

// Keeps the debt of drawn values in step with how the last statement or command ended:
// undone (failed, or a rollback), committed (the connection is outside a transaction
// again), or still inside its transaction.
void SettleDrawnValues(RowdbSQLiteState* state, bool undone) {
  if (state->owed.empty()) {
    state->written.clear();
    return;
  }
  if (undone) {
    state->written.clear(); // what was raised may be gone
  } else if (sqlite3_get_autocommit(state->db)) {
    for (const auto& [name, value] : state->written)
      if (Lookup(state->owed, name) <= value) state->owed.erase(name);
    state->written.clear();
  }
  const bool covered = std::all_of(state->owed.begin(), state->owed.end(), [state](const auto& entry) {
    return Lookup(state->written, entry.first) >= entry.second;
  });
  if (!covered) WriteBackOwed(state);
}

void CloseReading(RowdbSQLiteState* state) {
  if (state && state->reading) {
    sqlite3_blob_close(state->reading);
    state->reading = nullptr;
  }
}

// The statement of the open rows goes back to the cache.
void CloseRows(RowdbConnection* connection) {
  if (connection->sqlite && connection->sqlite->rows) {
    sqlite3_reset(connection->sqlite->rows);
    connection->sqlite->rows = nullptr;
  }
}

int Command(RowdbConnection* connection, const char* sql) {
  RowdbSQLiteState* state = connection->sqlite;
  CloseReading(state);
  const bool failed = StepFixed(state->fixedStatements, state->db, sql) != SQLITE_OK;
  std::string text;
  if (failed) text = sqlite3_errmsg(state->db);
  SettleDrawnValues(state, failed || std::strncmp(sql, "ROLLBACK", 8) == 0);
  return failed ? RowdbFail(connection, text) : ROWDB_SUCCESS;
}

int KeepFewPages(RowdbConnection* connection, bool few) {
  const int kib = few ? kFewPagesCacheKiB : kCacheKiB;
  return Command(connection, ("PRAGMA cache_size=-" + std::to_string(kib)).c_str());
}

void Logoff(RowdbConnection* connection) {
  RowdbSQLiteState* state = connection->sqlite;
  if (!state) return;
  CloseRows(connection);
  CloseReading(state);
  // Pending work is rolled back here rather than by the close, so the values it drew
  // are written back first.
  if (state->db && !sqlite3_get_autocommit(state->db)) Command(connection, "ROLLBACK");
  state->statements.Clear();
  state->fixedStatements.Clear();
  state->sequenceStatements.Clear();
  sqlite3_close_v2(state->db);
  sqlite3_close_v2(state->sequences);
  delete state;
  connection->sqlite = nullptr;
}

int Logon(RowdbConnection* connection, std::string_view, std::string_view, const std::string& database) {
  // A FIFO, device or directory in place of the database file is refused by name rather
  // than left to fail as an input/output error.
  if (!OpenRegularFile(database, O_RDONLY).Valid() && errno == EINVAL) {
    return RowdbFail(connection, "the database " + database + " is not a regular file");
  }
  // SQLite keeps no count of the memory it takes, which costs a lock around every
  // allocation; set before its first use in the process (refused, and so left, after).
  static const int kUncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)kUncounted;
  connection->sqlite = new RowdbSQLiteState;
  connection->sqlite->path = database;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | kOpenFlags, nullptr);
  connection->sqlite->db = db;
  if (rc != SQLITE_OK) {
    std::string text = std::string(db ? sqlite3_errmsg(db) : "out of memory") + ": " + database;
    Logoff(connection);
    return RowdbFail(connection, text);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  if (RegisterSQLiteIntegerList(db) != SQLITE_OK) {
    std::string text = std::string(sqlite3_errmsg(db)) + ": " + database;
    Logoff(connection);
    return RowdbFail(connection, text);
  }
  if (Command(connection, ("PRAGMA page_size=" + std::to_string(kNewPageSize)).c_str()) != ROWDB_SUCCESS ||
      Command(connection, "PRAGMA journal_mode=WAL") != ROWDB_SUCCESS ||
      KeepFewPages(connection, false) != ROWDB_SUCCESS ||
      Command(connection, "PRAGMA synchronous=NORMAL") != ROWDB_SUCCESS ||
      // A statement inside a transaction keeps the pages it may have to undo in a
      // statement journal: in memory, rather than a file made and removed per statement.
      Command(connection, "PRAGMA temp_store=MEMORY") != ROWDB_SUCCESS ||
      Command(connection,
              "CREATE TABLE IF NOT EXISTS rowdb_sequences(name TEXT PRIMARY KEY COLLATE NOCASE, "
              "value INTEGER, maxvalue INTEGER NOT NULL)") != ROWDB_SUCCESS) {
    std::string text = connection->lastError + ": " + database;
    Logoff(connection);
    return RowdbFail(connection, text);
  }
  ManageCheckpoints(connection->sqlite, db);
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
  CloseReading(connection->sqlite);
  int rc = SQLITE_OK;
  sqlite3_stmt* statement = connection->sqlite->statements.Get(connection->sqlite->db, sql, &rc);
  if (!statement) return rc != SQLITE_OK ? FailWithDatabase(connection) : RowdbFail(connection, "empty statement");
  if (BindParameters(connection, statement, parameters) != ROWDB_SUCCESS) return ROWDB_ERROR;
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
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) FailWithDatabase(connection);
  sqlite3_reset(statement);
  SettleDrawnValues(connection->sqlite, rc != SQLITE_DONE);
  return rc == SQLITE_DONE ? ROWDB_SUCCESS : ROWDB_ERROR;
}

int FetchRow(RowdbConnection* connection, std::vector<RowdbField>* row) {
  sqlite3_stmt* statement = connection->sqlite->rows;
  if (!statement) return ROWDB_NO_DATA;
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE) return ROWDB_NO_DATA;
  if (rc != SQLITE_ROW) {
    FailWithDatabase(connection);
    SettleDrawnValues(connection->sqlite, true);
    return ROWDB_ERROR;
  }
  const int columns = sqlite3_column_count(statement);
  // Each column is taken from the statement once and read through its value, which takes
  // the connection's mutex once per column rather than once per call (a connection serves
  // one thread at a time, so nothing changes the row meanwhile). Texts stay SQLite's own
  // until the next step: each value is read in its stored type, so none is converted.
  row->resize(static_cast<size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    RowdbField& value = (*row)[static_cast<size_t>(c)];
    value.text = {};
    sqlite3_value* column = sqlite3_column_value(statement, c);
    switch (sqlite3_value_type(column)) {
    case SQLITE_INTEGER:
      value.kind = RowdbValue::Integer;
      value.integer = sqlite3_value_int64(column);
      break;
    case SQLITE_FLOAT:
      value.kind = RowdbValue::Real;
      value.real = sqlite3_value_double(column);
      break;
    case SQLITE_TEXT: {
      value.kind = RowdbValue::Text;
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(column));
      const int bytes = sqlite3_value_bytes(column);
      if (!text && bytes > 0) return RowdbFail(connection, "out of memory reading column " + std::to_string(c + 1));
      if (text) value.text = std::string_view(text, static_cast<size_t>(bytes));
      break;
    }
    case SQLITE_BLOB: {
      value.kind = RowdbValue::Bytes;
      const auto* blob = static_cast<const char*>(sqlite3_value_blob(column));
      const int bytes = sqlite3_value_bytes(column);
      if (!blob && bytes > 0) return RowdbFail(connection, "out of memory reading column " + std::to_string(c + 1));
      if (blob) value.text = std::string_view(blob, static_cast<size_t>(bytes));
      break;
    }
    default:
      value.kind = RowdbValue::Null;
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

// The row of an opened BLOB value and its length.
int LobOpen(RowdbConnection* connection, RowdbLob* lob) {
  sqlite3* db = connection->sqlite->db;
  const std::string sql = "SELECT rowid FROM " + lob->table + " WHERE " + lob->keyColumn + " = ?1 AND " +
                          lob->column + " IS NOT NULL";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return FailWithDatabase(connection);
  sqlite3_bind_int64(statement, 1, lob->key);
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) lob->rowId = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  if (rc == SQLITE_DONE) return RowdbFail(connection, "no BLOB value in " + lob->table + " for key " + std::to_string(lob->key));
  if (rc != SQLITE_ROW) return FailWithDatabase(connection);
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", lob->table.c_str(), lob->column.c_str(), lob->rowId, 0, &blob) != SQLITE_OK) {
    FailWithDatabase(connection);
    sqlite3_blob_close(blob);
    return ROWDB_ERROR;
  }
  lob->length = static_cast<uint64_t>(sqlite3_blob_bytes(blob));
  sqlite3_blob_close(blob);
  return ROWDB_SUCCESS;
}

// The handle stays open from piece to piece and is closed after the last piece, or by
// the connection's next statement.
int LobRead(RowdbConnection* connection, const RowdbLob* lob, uint64_t start, void* buffer, size_t size) {
  RowdbSQLiteState* state = connection->sqlite;
  if (state->reading && (state->readingRow != lob->rowId || state->readingTable != lob->table ||
                         state->readingColumn != lob->column))
    CloseReading(state);
  if (!state->reading) {
    if (sqlite3_blob_open(state->db, "main", lob->table.c_str(), lob->column.c_str(), lob->rowId, 0, &state->reading) !=
        SQLITE_OK) {
      FailWithDatabase(connection);
      CloseReading(state);
      return ROWDB_ERROR;
    }
    state->readingTable = lob->table;
    state->readingColumn = lob->column;
    state->readingRow = lob->rowId;
  }
  if (static_cast<uint64_t>(sqlite3_blob_bytes(state->reading)) != lob->length) {
    CloseReading(state);
    return RowdbFail(connection, "the BLOB value changed while it was read");
  }
  const int rc = sqlite3_blob_read(state->reading, buffer, static_cast<int>(size), static_cast<int>(start));
  if (rc != SQLITE_OK) FailWithDatabase(connection);
  if (rc != SQLITE_OK || start + size >= lob->length) CloseReading(state);
  return rc == SQLITE_OK ? ROWDB_SUCCESS : ROWDB_ERROR;
}

// The row goes in with a value of zeros of the BLOB's length, which is then written
// piece by piece in place, inside the statement's transaction.
int InsertLob(RowdbConnection* connection, const RowdbLobInsert& insert) {
  std::string columns, values;
  std::vector<RowdbValue> parameters = insert.values;
  for (size_t c = 0; c < insert.names.size(); ++c) {
    columns += insert.names[c] + ", ";
    values += "?" + std::to_string(c + 1) + ", ";
  }
  for (const auto& [name, expression] : insert.expressions) {
    columns += name + ", ";
    values += expression + ", ";
  }
  RowdbValue length;
  length.kind = RowdbValue::Integer;
  length.integer = static_cast<int64_t>(insert.length);
  parameters.push_back(length);
  const std::string sql = "INSERT INTO " + insert.table + "(" + columns + insert.lobColumn + ") VALUES(" + values +
                          "zeroblob(?" + std::to_string(parameters.size()) + "))";
  if (Run(connection, sql, parameters, false) != ROWDB_SUCCESS) return ROWDB_ERROR;
  if (insert.length == 0) return ROWDB_SUCCESS;
  sqlite3* db = connection->sqlite->db;
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", insert.table.c_str(), insert.lobColumn.c_str(), sqlite3_last_insert_rowid(db), 1,
                        &blob) != SQLITE_OK) {
    FailWithDatabase(connection);
    sqlite3_blob_close(blob);
    return ROWDB_ERROR;
  }
  std::vector<uint8_t> buffer(std::min<uint64_t>(insert.length, ROWDB_LOB_PIECE));
  int offset = 0;
  const bool written = RowdbPumpLob(connection, insert, buffer.data(), buffer.size(), [&](const uint8_t* piece, size_t n) {
    if (sqlite3_blob_write(blob, piece, static_cast<int>(n), offset) != SQLITE_OK) {
      FailWithDatabase(connection);
      return false;
    }
    offset += static_cast<int>(n);
    return true;
  });
  sqlite3_blob_close(blob);
  return written ? ROWDB_SUCCESS : ROWDB_ERROR;
}

// A query that draws from a sequence writes no rows: its draws commit on their own.
bool Writes(RowdbConnection*, const RowdbStatementText& text) { return text.kind != RowdbStatementKind::Query; }

} // namespace sqlite
} // namespace

bool CheckpointDue(const RowdbConnection* connection) {
  return connection->sqlite && connection->sqlite->logPages > 0;
}

void Checkpoint(RowdbConnection* connection) {
  RowdbSQLiteState* state = connection->sqlite;
  if (state && state->logPages > 0 && sqlite3_get_autocommit(state->db)) sqlite::CheckpointNow(state, state->db);
}

void ReleaseMemory(RowdbConnection* connection) {
  RowdbSQLiteState* state = connection->sqlite;
  if (state && state->db) sqlite3_db_release_memory(state->db);
}

const RowdbDriverOps kRowdbSQLiteOps = {
    sqlite::Logon, sqlite::Logoff, sqlite::Command, sqlite::Run,
    sqlite::FetchRow, sqlite::CloseRows, sqlite::Describe, sqlite::Writes,
    "BEGIN IMMEDIATE", // take the write lock at once, waiting for other servers
    "BEGIN",           // the first query takes the read lock and the snapshot
    false,             // a failed query changes nothing
    false,             // BEGIN IMMEDIATE takes the write lock before the statement reads
    sqlite::LobOpen, sqlite::LobRead, sqlite::InsertLob,
    sqlite::KeepFewPages, CheckpointDue, Checkpoint, ReleaseMemory,
};
