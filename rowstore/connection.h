// The archive's two row-store connections (the main one and the hive target), the
// statement recipe every row-store operation follows on them, the naming of a
// document's table, the external type of each field type, and the one-line error report
// that appends the database's own error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "docstore/definition_records.h"
#include "platform/rowdb/dialect.h"
#include "platform/rowdb/rowdb.h"

// Connection selector.
inline constexpr int kRowStoreMainConnection = 0;
inline constexpr int kRowStoreHiveConnection = 1;
// The main connection, as the row store's files name it.
inline constexpr int kMain = kRowStoreMainConnection;

// A statement that ran: done, or done with no row.
inline bool StatementSucceeded(int status) { return status == ROWDB_SUCCESS || status == ROWDB_NO_DATA; }

// One of the two process-wide connections. The layer's connection object stands for the
// environment, error handle, service context and the one statement together.
struct OracleConnection {
  int32_t loggedOn = 0;
  RowdbConnectionPtr handle;
};

// The connection for a selector (anything but 1 is the main connection).
OracleConnection& GetRowStoreConnection(int connection);

// Events flag (setting FILLARCHIVEUPDATE): inserts, updates and deletes also write an
// event row.
void SetFillArchiveUpdate(int value);
int GetFillArchiveUpdate();

// Link-created flag: set while the hive target holds the link back to the main database.
void SetSourceDBLinkCreated(int value);
int GetSourceDBLinkCreated();

// Logons. NULL database is the empty text (the embedded database in the home
// directory). 0, or -1 logged. A successful main logon registers the schema match as the
// follower of every definitions write.
int OracleInitHandles(const char* userName, const char* password, const char* databaseName);
int OracleInitHiveHandles(const char* userName, const char* password, const char* databaseName);
// Pending work is committed, then the session ends and the connection is freed; 0.
int OracleFreeHandles();
int OracleFreeHiveHandles();
// Drops the hive target's link back to the main database; 0, or -1 reported.
int DropSourceDBLink();

// The server's idle work: whether committed work waits to be checkpointed on the main or
// hive connection (see RowdbCheckpoint) or memory waits to be given back, and doing it.
bool RowStoreIdleWorkDue();
void RunRowStoreIdleWork();
// Asks for the pages the main connection keeps from what it read, and the process's free
// heap, to be given back to the system at the next idle moment. A large search's reads
// fill the page cache; given back at once, the next search (commonly close behind) would
// read them all from the file again.
void GiveBackRowStoreMemoryWhenIdle();
// Whether memory waits to be given back at the next idle moment (RunRowStoreIdleWork gives
// it): the server's other caches go back to the heap before it is trimmed.
bool RowStoreMemoryToGiveBack();

// Whether the main or the hive connection holds a transaction open.
bool RowStoreInTransaction();
// Whether a query's rows are open on the main or the hive connection: a loop over them is
// under way (RowdbFetching).
bool RowStoreFetchingRows();

// Ends the request's pending work on the main connection (committed, as a request
// leaves it); 0 or -1 reported.
int RowStoreCommitPendingWork();
// A read transaction on the main connection (RowdbBeginRead): the reads until
// EndRowStoreRead see one snapshot and share one read lock. 0 or -1 reported.
int BeginRowStoreRead();
int EndRowStoreRead();
// The main connection keeps few of the pages it reads (RowdbKeepFewPages), for a process
// that reads a great many rows once each. 0 or -1 reported.
int KeepFewRowStorePages();

// Error reports: the message, then " : " and the connection's last database error text
// when they fit in 1024 bytes; logged at level 0.
void ReportOracleError(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ReportHiveOracleError(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ReportOracleErrorOn(int status, const char* message, int connection);
// The database's own text of the connection's last failure ("" when it has none).
std::string RowStoreErrorTextOn(int connection);

// Prepares the text (its terminating NUL counted), executes it once with commit on
// success; 0 when the status is 0 or 100, else reported and -1.
int ExecuteOracleCMD(const char* text, int connection);
int ExecuteOracleCMDMain(const char* text);

// One statement without values, prepared and executed once in the given mode: 0 when
// the status is 0 or 100, else the message of the step that failed is reported and -1.
int RunRowStoreStatement(const std::string& sql, int connection, uint32_t mode, const char* prepareMessage,
                       const char* executeMessage);
// A single unsigned number read by a one-row query; -1 after reporting a failure.
long long CountRowStoreStatement(const std::string& sql, int connection, const char* prepareMessage,
                               const char* defineMessage, const char* executeMessage);

// The DDL text ("CREATE TABLE ...") made to succeed when the object exists, in the form
// of the connection's database.
std::string MakeCreateIfMissingSQL(std::string_view ddl, int connection = kRowStoreMainConnection);

// The statement recipe on the chosen connection; each returns the layer's status.
int PrepareOn(const char* text, size_t length, int connection);
int PrepareOn(std::string_view text, int connection);
int BindOn(int position, const void* value, int32_t size, uint16_t type, const int16_t* indicator, int connection);
int DefineOn(int position, void* buffer, int32_t size, uint16_t type, int16_t* indicator, uint16_t* returnLength,
             int connection);
int ExecuteOn(uint32_t iterations, uint32_t mode, int connection);
int FetchOn(int connection);
// Ends the rows of a loop given up before their end: rows left open would make the
// request's next wait a fault (RowStoreFetchingRows).
void EndRowsOn(int connection);
int CommitOn(int connection);
int RollbackOn(int connection);

// The SQL forms of the chosen connection's database.
const RowdbDialect& RowStoreDialect(int connection);

// "QQQ_" followed by the document name as the definition holds it, in one static buffer
// valid until the next call; NULL for NULL.
const char* OracleTableName(const DocumentDefinition* definition);

// Cuts a fetched text at width characters and removes trailing blanks; never writes at
// or past size (the field's bytes). NULL or empty text is left alone.
void TrimOracleText(char* text, int width, int size);

// External type of a field's value: SQLT_INT for the signed integer types and currency,
// SQLT_FLT for floating point, SQLT_CHR for the 8-bit text of String and ASCII, SQLT_UTF8
// for UTF8, SQLT_UIN for every other code.
uint16_t OracleTypeOfField(int32_t fieldType);
// Bytes of a field's value in a bind or define: 4 for every integer-like type, 8 for
// floating point, the field's size for text, whatever the field's size says.
int32_t RowStoreValueSizeOfField(const FieldDefinition& field);
// Widest text of a text field in bytes: MaxLen, four times MaxLen for UTF8; 0 otherwise.
int RowStoreTextWidthOfField(const FieldDefinition& field);
