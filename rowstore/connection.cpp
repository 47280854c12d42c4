/*
 * Keeps the main and hive row-store connections in one process-wide state object, with the flags
 * other row-store code reads, and sends every prepare, bind, define, execute, fetch and commit to
 * the connection a selector names. Logon and Free are the only places a session starts or ends;
 * both first free the main connection's update arrays, and ending a session commits its pending
 * work before logoff. Every failure goes through Report, which adds the database's own error text
 * within 1024 bytes and logs at level 0. Idle work checkpoints both connections and, once per
 * request for it, gives cached pages and free heap back to the system.
 */
#include "rowstore/connection.h"

#include <malloc.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "docstore/document_list.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"

namespace {

// Bounds both the caller's message and the database's text, so a longer message is cut to 1023
// characters.
constexpr size_t kReportSize = 1024;
// The link the hive target holds back to the main database; DropSourceDBLink drops it by this
// name.
constexpr const char* kSourceLink = "corvane_src";

struct RowStoreState {
  OracleConnection main;
  OracleConnection hive;
  int fillArchiveUpdate = 0;
  int sourceLinkCreated = 0;
  bool memoryToGiveBack = false;  // see GiveBackRowStoreMemoryWhenIdle
  // "QQQ_" takes 4 bytes and OracleTableName cuts the name to kDocumentNameSize - 1 characters, so
  // with the NUL the name fills this buffer exactly.
  char tableName[4 + kDocumentNameSize] = {};
};

// Never destroyed: the exit clean-up frees the connections after static destructors
// may already have run.
RowStoreState& State() {
  static RowStoreState* state = new RowStoreState;
  return *state;
}

// Selector 1 is the hive connection and any other value is the main one; the pointer is null once
// Free has reset the handle.
RowdbConnection* Handle(int connection) { return GetRowStoreConnection(connection).handle.get(); }

void Report(int connection, const char* message) {
  char text[kReportSize];
  CopyStringBounded(text, message, sizeof text);
  char databaseText[kReportSize];
  int32_t code = 0;
  // The database's text is added only when the connection has one; otherwise the message is logged
  // alone.
  if (RowdbErrorGet(Handle(connection), &code, databaseText, sizeof databaseText) == ROWDB_SUCCESS) {
    // Each piece only when the joined text still fits; the join logs what it left out.
    const size_t before = std::strlen(text);
    JoinStringBounded(text, " : ", sizeof text);
    // If the length did not grow, the separator did not fit, so the database text is left off
    // rather than run into the message.
    if (std::strlen(text) > before) JoinStringBounded(text, databaseText, sizeof text);
  }
  // Passed as an argument to "%s", so a percent sign in the message or the database text is never
  // read as a format.
  LogMessage(0, "%s", text);
}

// Formats the message into the report's 1024 bytes (cut to fit) and reports it.
__attribute__((format(printf, 2, 0))) void ReportFormatted(int connection, const char* format, va_list arguments) {
  char message[kReportSize];
  std::vsnprintf(message, sizeof message, format, arguments);
  Report(connection, message);
}

// The main connection's update arrays are freed even when it never logged on.
void Free(int connection) {
  OracleConnection& target = GetRowStoreConnection(connection);
  if (connection == kRowStoreMainConnection) FreeAllRowStoreUpdateArrays();
  // A failed commit is reported, but the logoff and the reset still happen.
  if (target.loggedOn) {
    // Work the last request left pending is kept, not lost with the session.
    if (RowdbCommit(target.handle.get()) != ROWDB_SUCCESS)
      ReportOracleErrorOn(-1, "OracleFreeHandles:Error committing pending work", connection);
    RowdbLogoff(target.handle.get());
  }
  // With the handle reset, the next Logon creates a new connection object.
  target.loggedOn = 0;
  target.handle.reset();
}

int Logon(int connection, const char* userName, const char* password, const char* databaseName) {
  OracleConnection& target = GetRowStoreConnection(connection);
  if (!databaseName) databaseName = "";
  if (connection == kRowStoreMainConnection) FreeAllRowStoreUpdateArrays();
  // Checked before any session is ended, so missing credentials leave a live session as it was.
  if (!userName || !password) {
    LogMessage(0, "OracleInitHandles: Missing username or password");
    return -1;
  }
  // A second logon on a live connection ends the old session as freeing does, so the
  // work it left pending is kept.
  if (target.loggedOn) Free(connection);
  // A handle kept from an earlier failed logon is reused.
  if (!target.handle) target.handle = RowdbCreateConnection();
  if (RowdbLogon(target.handle.get(), userName, password, databaseName, GetArchiveHomeDir()) != ROWDB_SUCCESS) {
    char message[kReportSize];
    // Without a user of its own the logon is the database text's user's.
    const std::string user =
        userName[0] != '\0' ? std::string(userName) : RowdbDescribeTarget(databaseName, GetArchiveHomeDir()).user;
    std::snprintf(message, sizeof message, "OracleInitHandles: Failed to logon as %s", user.c_str());
    ReportOracleErrorOn(-1, message, connection);
    return -1;
  }
  // Set only on success, so a failed logon leaves the connection marked logged off, even when an
  // old session was ended just before.
  target.loggedOn = 1;
  return 0;
}

} // namespace

OracleConnection& GetRowStoreConnection(int connection) {
  // Only selector 1 picks the hive connection; every other value, negative ones included, picks
  // the main one.
  return connection == kRowStoreHiveConnection ? State().hive : State().main;
}

void SetFillArchiveUpdate(int value) { State().fillArchiveUpdate = value; }
int GetFillArchiveUpdate() { return State().fillArchiveUpdate; }
void SetSourceDBLinkCreated(int value) { State().sourceLinkCreated = value; }
int GetSourceDBLinkCreated() { return State().sourceLinkCreated; }

int OracleInitHandles(const char* userName, const char* password, const char* databaseName) {
  return Logon(kRowStoreMainConnection, userName, password, databaseName);
}

int OracleInitHiveHandles(const char* userName, const char* password, const char* databaseName) {
  return Logon(kRowStoreHiveConnection, userName, password, databaseName);
}

int OracleFreeHandles() {
  Free(kRowStoreMainConnection);
  return 0;
}

int OracleFreeHiveHandles() {
  // The link is dropped while the hive session still exists. A failed drop is not returned, and
  // the connection is freed anyway.
  if (State().sourceLinkCreated) DropSourceDBLink();
  Free(kRowStoreHiveConnection);
  return 0;
}

int DropSourceDBLink() {
  // An empty statement means the hive target's dialect has no link to drop; nothing runs, but the
  // flag is still cleared.
  const std::string sql = RowStoreDialect(kRowStoreHiveConnection).DropLink(kSourceLink);
  if (!sql.empty()) {
    if (PrepareOn(sql, kRowStoreHiveConnection) != ROWDB_SUCCESS) {
      ReportHiveOracleError(-1, "DropSourceDBLink:Prepare failed");
      return -1;
    }
    // Run without commit; when this is called from OracleFreeHiveHandles, the commit in Free that
    // follows keeps the drop.
    const int status = ExecuteOn(1, ROWDB_DEFAULT, kRowStoreHiveConnection);
    if (status != ROWDB_SUCCESS && status != ROWDB_NO_DATA) {
      ReportHiveOracleError(status, "DropSourceDBLink:Error executing statement");
      // Returns the layer's status rather than -1, and leaves the link flag set.
      return status;
    }
  }
  State().sourceLinkCreated = 0;
  return 0;
}

bool RowStoreIdleWorkDue() {
  return State().memoryToGiveBack || RowdbCheckpointDue(GetRowStoreConnection(kRowStoreMainConnection).handle.get()) ||
         RowdbCheckpointDue(GetRowStoreConnection(kRowStoreHiveConnection).handle.get());
}

void RunRowStoreIdleWork() {
  RowdbConnection* main = GetRowStoreConnection(kRowStoreMainConnection).handle.get();
  RowdbConnection* hive = GetRowStoreConnection(kRowStoreHiveConnection).handle.get();
  // Both connections are checkpointed on every idle run, whichever one was due.
  RowdbCheckpoint(main);
  RowdbCheckpoint(hive);
  // The flag is cleared before anything is released, so one request gives memory back once.
  if (!State().memoryToGiveBack) return;
  State().memoryToGiveBack = false;
  RowdbReleaseMemory(main);
  // Returns the heap's free memory to the system, keeping no extra padding at the top.
  malloc_trim(0);
}

void GiveBackRowStoreMemoryWhenIdle() { State().memoryToGiveBack = true; }

bool RowStoreMemoryToGiveBack() { return State().memoryToGiveBack; }

bool RowStoreInTransaction() {
  return RowdbInTransaction(GetRowStoreConnection(kRowStoreMainConnection).handle.get()) ||
         RowdbInTransaction(GetRowStoreConnection(kRowStoreHiveConnection).handle.get());
}

bool RowStoreFetchingRows() {
  return RowdbFetching(GetRowStoreConnection(kRowStoreMainConnection).handle.get()) ||
         RowdbFetching(GetRowStoreConnection(kRowStoreHiveConnection).handle.get());
}

int RowStoreCommitPendingWork() {
  // Before a logon or after a free there is nothing to commit; 0 is returned and nothing runs.
  if (!GetRowStoreConnection(kRowStoreMainConnection).loggedOn) return 0;
  if (CommitOn(kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "RowStoreCommitPendingWork:Error committing");
    return -1;
  }
  return 0;
}

int BeginRowStoreRead() {
  if (RowdbBeginRead(Handle(kRowStoreMainConnection)) == ROWDB_SUCCESS) return 0;
  ReportOracleError(-1, "BeginRowStoreRead:Unable to begin a read transaction");
  return -1;
}

int EndRowStoreRead() {
  if (RowdbEndRead(Handle(kRowStoreMainConnection)) == ROWDB_SUCCESS) return 0;
  ReportOracleError(-1, "EndRowStoreRead:Unable to end a read transaction");
  return -1;
}

int KeepFewRowStorePages() {
  if (RowdbKeepFewPages(Handle(kRowStoreMainConnection), true) == ROWDB_SUCCESS) return 0;
  ReportOracleError(-1, "KeepFewRowStorePages:Unable to set the pages the connection keeps");
  return -1;
}

// The status argument is ignored; every report is logged at level 0, whatever the status.
void ReportOracleError(int, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ReportFormatted(kRowStoreMainConnection, format, arguments);
  va_end(arguments);
}

void ReportHiveOracleError(int, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ReportFormatted(kRowStoreHiveConnection, format, arguments);
  va_end(arguments);
}

// A null message is reported as empty text, followed by the database's text when it has one.
void ReportOracleErrorOn(int, const char* message, int connection) { Report(connection, message ? message : ""); }

std::string RowStoreErrorTextOn(int connection) {
  char text[kReportSize];
  int32_t code = 0;
  if (RowdbErrorGet(Handle(connection), &code, text, sizeof text) != ROWDB_SUCCESS) return "";
  return text;
}

int ExecuteOracleCMD(const char* text, int connection) {
  // The length counts the terminating NUL (strlen + 1). A null text is reported as a failed
  // prepare.
  if (!text || PrepareOn(text, std::strlen(text) + 1, connection) != ROWDB_SUCCESS) {
    ReportOracleErrorOn(-1, "ExecuteOracleCMD:Prepare failed", connection);
    return -1;
  }
  const int status = ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, connection);
  if (status != ROWDB_SUCCESS && status != ROWDB_NO_DATA) {
    ReportOracleErrorOn(status, "ExecuteOracleCMD:Error executing statement", connection);
    return -1;
  }
  return 0;
}

int ExecuteOracleCMDMain(const char* text) { return ExecuteOracleCMD(text, kRowStoreMainConnection); }

int RunRowStoreStatement(const std::string& sql, int connection, uint32_t mode, const char* prepareMessage,
                       const char* executeMessage) {
  // Like ExecuteOracleCMD, except that the caller picks the mode (with or without commit) and the
  // messages.
  if (PrepareOn(sql.c_str(), sql.size() + 1, connection) != ROWDB_SUCCESS) {
    ReportOracleErrorOn(-1, prepareMessage, connection);
    return -1;
  }
  const int status = ExecuteOn(1, mode, connection);
  if (status != ROWDB_SUCCESS && status != ROWDB_NO_DATA) {
    ReportOracleErrorOn(status, executeMessage, connection);
    return -1;
  }
  return 0;
}

long long CountRowStoreStatement(const std::string& sql, int connection, const char* prepareMessage,
                               const char* defineMessage, const char* executeMessage) {
  // If the query returns no row (ROWDB_NO_DATA), count stays 0 and 0 is returned.
  uint32_t count = 0;
  if (PrepareOn(sql, connection) != ROWDB_SUCCESS) {
    ReportOracleErrorOn(-1, prepareMessage, connection);
    return -1;
  }
  // Column 1 goes into 4 bytes as unsigned, so any count up to 4294967295 fits, and -1 in the long
  // long result stays apart.
  if (DefineOn(1, &count, 4, SQLT_UIN, nullptr, nullptr, connection) != ROWDB_SUCCESS) {
    ReportOracleErrorOn(-1, defineMessage, connection);
    return -1;
  }
  const int status = ExecuteOn(1, ROWDB_DEFAULT, connection);
  if (status != ROWDB_SUCCESS && status != ROWDB_NO_DATA) {
    ReportOracleErrorOn(status, executeMessage, connection);
    return -1;
  }
  return count;
}

std::string MakeCreateIfMissingSQL(std::string_view ddl, int connection) {
  return RowStoreDialect(connection).CreateIfMissing(ddl);
}

int PrepareOn(const char* text, size_t length, int connection) {
  return RowdbPrepare(Handle(connection), text, length);
}

int PrepareOn(std::string_view text, int connection) { return RowdbPrepare(Handle(connection), text); }

int BindOn(int position, const void* value, int32_t size, uint16_t type, const int16_t* indicator, int connection) {
  return RowdbBindByPos(Handle(connection), position, value, size, type, indicator);
}

int DefineOn(int position, void* buffer, int32_t size, uint16_t type, int16_t* indicator, uint16_t* returnLength,
             int connection) {
  return RowdbDefineByPos(Handle(connection), position, buffer, size, type, indicator, returnLength);
}

int ExecuteOn(uint32_t iterations, uint32_t mode, int connection) {
  return RowdbExecute(Handle(connection), iterations, mode);
}

int FetchOn(int connection) { return RowdbFetch(Handle(connection), 1); }
// Fetching zero rows ends the open rows without reading another.
void EndRowsOn(int connection) { RowdbFetch(Handle(connection), 0); }
int CommitOn(int connection) { return RowdbCommit(Handle(connection)); }
int RollbackOn(int connection) { return RowdbRollback(Handle(connection)); }

const RowdbDialect& RowStoreDialect(int connection) { return RowdbDialectOf(Handle(connection)); }

const char* OracleTableName(const DocumentDefinition* definition) {
  if (!definition) return nullptr;
  char* name = State().tableName;
  // For a definition named "Invoice" this gives "QQQ_Invoice"; the next call overwrites the same
  // buffer.
  std::snprintf(name, sizeof State().tableName, "QQQ_%.*s", static_cast<int>(kDocumentNameSize - 1), definition->name);
  return name;
}

void TrimOracleText(char* text, int width, int size) {
  if (!text || !*text || size <= 0) return;
  // A negative width cuts to empty text, and a width past the buffer is clamped: width 40 with
  // size 21 writes the NUL at text[20].
  int end = width < 0 ? 0 : width;
  if (end > size - 1) end = size - 1;
  text[end] = '\0';
  // Blanks before the cut are removed too: "AB  " becomes "AB".
  int length = static_cast<int>(std::strlen(text));
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
}

uint16_t OracleTypeOfField(int32_t fieldType) {
  switch (fieldType) {
  case FieldTypeInteger:
  case FieldTypeInt32:
  case FieldTypeInt16:
  case FieldTypeInt8:
  case FieldTypeCurrency: return SQLT_INT;
  case FieldTypeFloatingPoint: return SQLT_FLT;
  case FieldTypeString:
  case FieldTypeASCII: return SQLT_CHR;
  case FieldTypeUTF8: return SQLT_UTF8;
  // Codes not listed here, unknown ones included, are read as unsigned integers.
  default: return SQLT_UIN;
  }
}

int32_t RowStoreValueSizeOfField(const FieldDefinition& field) {
  switch (OracleTypeOfField(field.type)) {
  case SQLT_FLT: return 8;
  case SQLT_CHR:
  case SQLT_UTF8: return field.size;
  // Every integer-like external type, SQLT_UIN for unlisted codes included, takes 4 bytes.
  default: return 4;
  }
}

int RowStoreTextWidthOfField(const FieldDefinition& field) {
  switch (field.type) {
  case FieldTypeString:
  case FieldTypeASCII: return field.maxLen;
  // A UTF-8 character takes up to 4 bytes, so a maxLen of 10 allows 40 bytes.
  case FieldTypeUTF8: return 4 * field.maxLen;
  default: return 0;
  }
}
