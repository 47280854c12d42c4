// The row-store layer: the one door through which the archive reaches its SQL database.
// Two drivers sit behind it, chosen by the database text at logon: SQLite (the embedded
// default: an empty text or a file path) and PostgreSQL through libpq (a postgresql://
// URI or a key=value connection string).
//
// The calls follow the recipe the archive's row-store code is written against: one
// reusable statement per connection; prepare, bind input values by position, define
// output columns by position into caller buffers, execute (0 or 1 iterations, with or
// without commit), fetch row by row. Statuses: 0 success, 100 no (more) rows, 99 more
// pieces to read, anything else (-1) a failure whose text RowdbErrorGet returns.
//
// Statement text: named placeholders ":name" (or ":1"). In a single statement every
// placeholder occurrence is its own position, repeated names included; in a block (a
// text of several statements separated by ';', which only dialect forms produce) each
// distinct name is one position, in the order of first appearance.
//
// Text: every text type but SQLT_UTF8 carries 8-bit text, each byte one Latin-1
// character; the database stores it as those characters (UTF-8 inside), so every byte
// round-trips and the database's own text functions count characters. SQLT_UTF8 carries
// UTF-8, which must be well-formed: a bound value that is not fails the execute. A text
// fetched into an 8-bit define shows a character beyond Latin-1 as '?'.
//
// Transactions: a statement that writes opens a transaction when none is open; a
// statement executed with ROWDB_COMMIT_ON_SUCCESS commits all pending work; DDL commits
// pending work and then itself; RowdbCommit ends the request's pending work. A failed
// statement undoes only itself: the transaction stays usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr int ROWDB_SUCCESS = 0;
constexpr int ROWDB_NEED_DATA = 99;
constexpr int ROWDB_NO_DATA = 100;
constexpr int ROWDB_ERROR = -1;

// External types of bound and defined values.
constexpr uint16_t SQLT_CHR = 1;    // 8-bit text of exactly the given length (no terminator)
constexpr uint16_t SQLT_NUM = 2;    // described column type: number
constexpr uint16_t SQLT_INT = 3;    // signed little-endian integer of 1, 2, 4 or 8 bytes
constexpr uint16_t SQLT_FLT = 4;    // float (4 bytes) or double (8 bytes)
constexpr uint16_t SQLT_STR = 5;    // 8-bit NUL-terminated text
constexpr uint16_t SQLT_DAT = 12;   // described column type: date
constexpr uint16_t SQLT_BIN = 23;   // raw bytes
constexpr uint16_t SQLT_UIN = 68;   // unsigned little-endian integer of 1, 2, 4 or 8 bytes
constexpr uint16_t SQLT_BLOB = 113; // BLOB: defined into a RowdbLob
constexpr uint16_t SQLT_UTF8 = 1001; // UTF-8 text of exactly the given length (no terminator)

// Execute modes.
constexpr uint32_t ROWDB_DEFAULT = 0;
constexpr uint32_t ROWDB_COMMIT_ON_SUCCESS = 0x20;

// Indicator values: -1 NULL; after a define, a positive value is the full length of a
// value that was cut to fit the buffer.
constexpr int16_t ROWDB_NULL_INDICATOR = -1;

enum class RowdbDriver { SQLite, PostgreSQL };

struct RowdbConnection;
struct RowdbConnectionDeleter {
  void operator()(RowdbConnection* connection) const;
};
using RowdbConnectionPtr = std::unique_ptr<RowdbConnection, RowdbConnectionDeleter>;

// A BLOB value read in pieces with RowdbLobGetLength and RowdbLobRead. A define with
// SQLT_BLOB fetches the current row's value whole into bytes (until the next fetch);
// RowdbLobOpen names a stored value instead (its table, column and row) and each read
// takes only its piece from the database, so a large value is never held whole.
struct RowdbLob {
  bool present = false;
  std::vector<uint8_t> bytes;
  // An opened value: where it lies and how long it is.
  bool opened = false;
  std::string table, column, keyColumn;
  int64_t key = 0;
  int64_t rowId = 0; // the driver's own row number of the value, where it has one
  uint64_t length = 0;
};

// The driver's own identity of a fetched row (SQLite rowid, PostgreSQL ctid). Only
// offered: nothing finds rows by it.
struct RowdbRowId {
  std::string text;
};

// One column of a described table: name as the database stores it, type (SQLT_CHR,
// SQLT_NUM, SQLT_DAT, SQLT_BLOB) and character size (0 unless text).
struct RowdbColumnInfo {
  std::string name;
  uint16_t dataType = 0;
  int32_t charSize = 0;
};

// Which driver serves a database text.
RowdbDriver RowdbDriverFor(std::string_view database);

// Where a database text leads, without its password: the driver, "the SQLite file PATH"
// or "the PostgreSQL database NAME on HOST:PORT" for a log line, and the user a
// PostgreSQL text names ("" when it names none, and always for SQLite). A relative SQLite
// path lies in homeDirectory, as at logon.
struct RowdbTarget {
  RowdbDriver driver = RowdbDriver::SQLite;
  std::string where;
  std::string user;
};
RowdbTarget RowdbDescribeTarget(std::string_view database, std::string_view homeDirectory);

// The files of the embedded database a database text names, as RowdbLogon finds it: the
// SQLite file and the log, shared-memory and journal files SQLite keeps beside it. None
// for PostgreSQL, whose databases are the server's.
std::vector<std::string> RowdbDatabaseFiles(std::string_view database, std::string_view homeDirectory);

// A connection object without a session; it keeps its last error text from now on.
RowdbConnectionPtr RowdbCreateConnection();

// Logs on: database as described above (a relative SQLite path lies in homeDirectory;
// an empty one is "corvane.sqlite" there). SQLite ignores user and password. On
// PostgreSQL a user or password given wins over the one the database text names, and an
// empty one leaves the text's (or libpq's password file's) in force.
int RowdbLogon(RowdbConnection* connection, std::string_view user, std::string_view password,
               std::string_view database, std::string_view homeDirectory);
// Ends the session (pending work is rolled back, as a log-off without commit does).
void RowdbLogoff(RowdbConnection* connection);
bool RowdbIsLoggedOn(const RowdbConnection* connection);
// Whether the connection holds a transaction open: work that another user of the
// connection would commit or undo with its own.
bool RowdbInTransaction(const RowdbConnection* connection);
RowdbDriver RowdbDriverOf(const RowdbConnection* connection);
// The database the connection was made to: the SQLite file's full path, or the
// PostgreSQL connection text.
const std::string& RowdbDatabaseName(const RowdbConnection* connection);

// The statement recipe. Prepare discards the previous statement, its binds and defines.
// A length that counts a terminating NUL is accepted.
int RowdbPrepare(RowdbConnection* connection, const char* text, size_t length);
int RowdbPrepare(RowdbConnection* connection, std::string_view text);
// value is read at execute time; indicator NULL or pointing at 0 means a value, -1 NULL.
// Empty text (SQLT_CHR or SQLT_UTF8 of length 0, SQLT_STR "") is NULL; text ends at its
// first NUL.
int RowdbBindByPos(RowdbConnection* connection, int position, const void* value, int32_t size,
                   uint16_t type, const int16_t* indicator);
// buffer receives each fetched row's value of the column; for SQLT_BLOB it is a RowdbLob.
// indicator (may be NULL unless the column can be NULL) gets 0, -1 for NULL or the full
// length when cut; returnLength (may be NULL) the bytes stored. Text is terminated when
// there is room; SQLT_UTF8 text is cut only between characters.
int RowdbDefineByPos(RowdbConnection* connection, int position, void* buffer, int32_t size,
                     uint16_t type, int16_t* indicator, uint16_t* returnLength);
// iterations 1: run it; a query fetches its first row (100 when there is none) and ends
// its rows there, since a query run once is read by that row alone: a fetch after it is
// refused. iterations 0: open a query's rows for RowdbFetch.
int RowdbExecute(RowdbConnection* connection, uint32_t iterations, uint32_t mode);
// rows 1: the next row into the defines, 100 after the last (the rows end there, as they
// do on a failure); rows 0 ends the rows.
int RowdbFetch(RowdbConnection* connection, uint32_t rows);
// Whether a query's rows are open: opened with 0 iterations and neither read to their end
// nor ended (by RowdbFetch with 0 rows, or by the next statement). Only a loop over them
// leaves them so: one is under way.
bool RowdbFetching(const RowdbConnection* connection);
int RowdbCommit(RowdbConnection* connection);
int RowdbRollback(RowdbConnection* connection);
// A read transaction: the queries until RowdbEndRead see the database as one snapshot, and
// the embedded store takes its read lock once for all of them instead of once a query. A
// statement that writes, DDL or RowdbCommit ends it first. Nothing is opened inside a
// transaction, nor on PostgreSQL, where a query takes no lock of its own. 0 or -1.
int RowdbBeginRead(RowdbConnection* connection);
int RowdbEndRead(RowdbConnection* connection);
// How many of the pages it reads the connection keeps in memory: as many as it usually
// does (few false: the rows and indexes that searches read again are found there), or few,
// for a process that reads a great many rows once each (the full-text indexer): a page
// read then takes the place of an older one instead of new memory, which the system hands
// out a page at a time at a cost above that of reading the page. PostgreSQL keeps the
// pages on its own side. 0 or -1.
int RowdbKeepFewPages(RowdbConnection* connection, bool few);
// Frees the pages the connection keeps between statements, which its next statements read
// again as they need them: after a search that read a great many rows, the memory they
// took goes back rather than staying with the process. PostgreSQL keeps the pages on its
// own side.
void RowdbReleaseMemory(RowdbConnection* connection);
// Rows of a query are read as the driver delivers them; kept for the callers that set it.
int RowdbSetPrefetch(RowdbConnection* connection, uint32_t rows);
// The identity of the row a RowdbFetch fetched last; the query must select the dialect's
// RowIdColumn.
int RowdbGetRowId(RowdbConnection* connection, RowdbRowId* rowId);

// Whether a name as the database stores it (from a describe) is the given name: case
// does not count, and PostgreSQL's form of a long name counts as the name.
bool RowdbSameName(const RowdbConnection* connection, std::string_view stored, std::string_view name);

// Columns of a table (name compared without regard to case); ROWDB_ERROR when missing.
int RowdbDescribeTable(RowdbConnection* connection, std::string_view table,
                       std::vector<RowdbColumnInfo>* columns);

// BLOB length, and a read of the piece at offset (1-based) into buffer: amount gets the
// bytes read; 99 while more follow, 0 with the last piece. No value (no row, NULL) fails.
int RowdbLobGetLength(RowdbConnection* connection, const RowdbLob* lob, uint32_t* length);
int RowdbLobRead(RowdbConnection* connection, const RowdbLob* lob, uint32_t* amount, uint32_t offset,
                 void* buffer, uint32_t bufferSize);
// Largest piece one RowdbLobRead hands over.
constexpr uint32_t ROWDB_LOB_PIECE = 1u << 20;

// Opens the BLOB value of column in the one row of table whose integer keyColumn holds
// key, for reading in pieces: lob gets where it lies and its length. A missing row, or a
// NULL value, fails. Names are checked identifiers.
int RowdbLobOpen(RowdbConnection* connection, std::string_view table, std::string_view column,
                 std::string_view keyColumn, int64_t key, RowdbLob* lob);

// One value of a row inserted by RowdbInsertWithLob: a bound value as RowdbBindByPos
// takes it, or else (value NULL and no indicator) an SQL expression without placeholders,
// such as a dialect's CurrentDate.
struct RowdbColumnValue {
  std::string column;
  const void* value = nullptr;
  int32_t size = 0;
  uint16_t type = 0;
  const int16_t* indicator = nullptr;
  std::string expression;
};

// Where the bytes of a streamed BLOB value come from: fills buffer with the next piece
// (at most size bytes) and returns how many it gave, or -1 to abandon the insert.
using RowdbLobReader = int64_t (*)(void* context, uint8_t* buffer, size_t size);

// Inserts one row into table: the given columns, and lobColumn holding exactly length
// bytes drawn from reader in pieces of at most ROWDB_LOB_PIECE, so the value is never
// held whole in memory. The first column must be bound and identify the row (a unique
// integer key). The insert is part of the connection's pending work as any write statement
// is (committed at once with ROWDB_COMMIT_ON_SUCCESS); a reader that fails or gives
// fewer bytes than length undoes the insert. Names are checked identifiers.
int RowdbInsertWithLob(RowdbConnection* connection, std::string_view table,
                       const std::vector<RowdbColumnValue>& columns, std::string_view lobColumn,
                       uint64_t length, RowdbLobReader reader, void* readerContext, uint32_t mode);
// Largest value RowdbInsertWithLob stores (both databases keep a value below 1 GB).
constexpr uint64_t ROWDB_LOB_MAX = 1000000000;

// Copies the rows of a query on one connection into a table on another (columns in
// order), in the target's pending work: the link between two PostgreSQL databases.
// Returns the number of rows copied or ROWDB_ERROR (error text on the failing side).
long RowdbCopyRows(RowdbConnection* from, std::string_view query, RowdbConnection* to,
                   std::string_view table);

// Whether committed work waits in the embedded store's log to be copied into its database
// file (never on PostgreSQL), and the copy itself (a checkpoint, which flushes both to the
// disk). A commit checkpoints on its own only when the log has waited a second or grown
// large; the server checkpoints once it has been idle for a moment, so the flushes
// seldom stall a request. Nothing is done inside a transaction.
bool RowdbCheckpointDue(const RowdbConnection* connection);
void RowdbCheckpoint(RowdbConnection* connection);

// 0 and the text of the last failure (code -1) when there is one; 100 when none.
int RowdbErrorGet(const RowdbConnection* connection, int32_t* code, char* buffer, size_t size);
const std::string& RowdbLastError(const RowdbConnection* connection);
