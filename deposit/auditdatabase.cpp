// The local audit database: the one place outside the row store that speaks to SQLite.
// The database is always SQLite, whatever driver the row store uses, because the audit
// digester reads it as SQLite.
#include <fcntl.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "deposit/auditclient.h"
#include "foundation/files.h"
#include "foundation/strings.h"

struct AuditDatabase {
  sqlite3* handle = nullptr;
};

void AuditDatabaseClose::operator()(AuditDatabase* database) const {
  if (database == nullptr) return;
  sqlite3_close_v2(database->handle);
  delete database;
}

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS TEMPAUDIT(rowid integer primary key autoincrement, messageID integer, "
    "component varchar(20), action integer, subaction varchar(20), xml TEXT)";

// Statements finalised whatever happens.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  ~Statement() { sqlite3_finalize(handle); }
};

std::string ErrorText(sqlite3* handle) {
  return handle != nullptr ? sqlite3_errmsg(handle) : "out of memory";
}

// Makes a missing database file private before SQLite creates it with the default mode;
// the journal SQLite writes beside it takes the file's mode. A FIFO or device in its place
// would hold the server in SQLite's first read, so only a regular file is taken.
bool CreatePrivateFile(const std::string& path, std::string& error) {
  if (OpenRegularFile(path, O_RDONLY | O_CREAT | O_NOFOLLOW, 0600, true).Valid()) return true;
  error = errno == EINVAL ? FormatString("%s is not a regular file", path.c_str())
                          : FormatString("cannot create %s: %s", path.c_str(), strerror(errno));
  return false;
}

}  // namespace

AuditDatabasePtr OpenAuditDatabase(const std::string& path, int busyTimeoutMilliseconds, std::string& error) {
  if (!CreatePrivateFile(path, error)) return nullptr;
  AuditDatabasePtr database(new AuditDatabase);
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &database->handle, flags, nullptr) != SQLITE_OK) {
    error = FormatString("Can't open database %s: %s", path.c_str(), ErrorText(database->handle).c_str());
    return nullptr;
  }
  sqlite3_busy_timeout(database->handle, busyTimeoutMilliseconds);
  char* message = nullptr;
  const int created = sqlite3_exec(database->handle, kCreateTable, nullptr, nullptr, &message);
  // A digester that holds the lock longer than the busy time-out keeps the table from
  // being checked, not the database from being open: the next insert tells.
  if (created != SQLITE_OK && created != SQLITE_BUSY) {
    error = FormatString("Error creating table SQL error: %s", message != nullptr ? message : "unknown");
    sqlite3_free(message);
    return nullptr;
  }
  sqlite3_free(message);
  return database;
}

bool InsertAuditRow(AuditDatabase& database, int32_t messageId, const std::string& component, int32_t action,
                    const std::string& subaction, const std::string& xml, std::string& error) {
  const std::string sql = FormatString(
      "INSERT INTO TEMPAUDIT(messageID, component, action, subaction, xml) VALUES(%d, ?, %d, ?, ?)", messageId, action);
  Statement statement;
  int status = sqlite3_prepare_v2(database.handle, sql.c_str(), -1, &statement.handle, nullptr);
  if (status == SQLITE_OK)
    status = sqlite3_bind_text(statement.handle, 1, component.data(), static_cast<int>(component.size()),
                               SQLITE_TRANSIENT);
  if (status == SQLITE_OK)
    status = sqlite3_bind_text(statement.handle, 2, subaction.c_str(), static_cast<int>(subaction.size()),
                               SQLITE_TRANSIENT);
  if (status == SQLITE_OK)
    status = sqlite3_bind_text64(statement.handle, 3, xml.data(), xml.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (status == SQLITE_OK) status = sqlite3_step(statement.handle);
  if (status == SQLITE_DONE) return true;
  error = ErrorText(database.handle);
  return false;
}
