// The tests' stand-in for the outside audit digester: it reads the local audit
// database's TEMPAUDIT rows as the digester does, and can hold the database's lock as the
// digester does while it works. It speaks SQLite itself because the digester is another
// program, not part of the server.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

struct TempAuditRow {
  int64_t messageId = 0;
  std::string component;
  int64_t action = 0;
  bool subactionNull = false;
  std::string subaction;
  std::string xml;
};

namespace tempaudit {

inline std::string Column(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column))) : "";
}

}  // namespace tempaudit

// The rows in the order they were stored; empty when the database cannot be read.
inline std::vector<TempAuditRow> ReadTempAudit(const std::string& path) {
  std::vector<TempAuditRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT messageID, component, action, subaction, xml FROM TEMPAUDIT ORDER BY rowid", -1,
                         &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      TempAuditRow row;
      row.messageId = sqlite3_column_int64(statement, 0);
      row.component = tempaudit::Column(statement, 1);
      row.action = sqlite3_column_int64(statement, 2);
      row.subactionNull = sqlite3_column_type(statement, 3) == SQLITE_NULL;
      row.subaction = tempaudit::Column(statement, 3);
      row.xml = tempaudit::Column(statement, 4);
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// Holds the database's write lock while it lives, as the digester does while it works.
class TempAuditLock {
 public:
  explicit TempAuditLock(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
      locked_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~TempAuditLock() {
    if (locked_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  TempAuditLock(const TempAuditLock&) = delete;
  TempAuditLock& operator=(const TempAuditLock&) = delete;
  bool Locked() const { return locked_; }

 private:
  sqlite3* db_ = nullptr;
  bool locked_ = false;
};

// Drops the table under the client's feet, as a damaged or replaced database would.
inline bool DropTempAudit(const std::string& path) {
  sqlite3* db = nullptr;
  bool dropped = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                 sqlite3_exec(db, "DROP TABLE TEMPAUDIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return dropped;
}
