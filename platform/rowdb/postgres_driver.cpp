// The PostgreSQL driver, through libpq, for several servers sharing one archive database.
// Every value travels as text except BLOB bytes, which travel raw; unsigned 32-bit values
// are written as their unsigned decimal text, so they arrive as they were sent.
#include <libpq-fe.h>

#include <cctype>
#include <cstring>

#include "platform/rowdb/connection.h"

struct RowdbPostgresState {
  PGconn* conn = nullptr;
  PGresult* rows = nullptr;
  int nextRow = 0;
};

namespace {

constexpr Oid kByteaOid = 17;

// Error texts become one line: the archive logs every failure as one.
std::string Trimmed(const char* text) {
  std::string message;
  for (const char* c = text ? text : ""; *c; ++c) {
    const bool space = std::isspace(static_cast<unsigned char>(*c));
    if (space && (message.empty() || message.back() == ' ')) continue;
    message.push_back(space ? ' ' : *c);
  }
  while (!message.empty() && message.back() == ' ') message.pop_back();
  return message;
}

// The server's primary message alone: no statement text, no row values.
int FailWithResult(RowdbConnection* connection, PGresult* result) {
  std::string message = Trimmed(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
  if (message.empty()) message = Trimmed(PQerrorMessage(connection->postgres->conn));
  PQclear(result);
  return RowdbFail(connection, message);
}

void IgnoreNotice(void*, const char*) {}

void CloseRows(RowdbConnection* connection) {
  if (connection->postgres && connection->postgres->rows) {
    PQclear(connection->postgres->rows);
    connection->postgres->rows = nullptr;
  }
}

void Logoff(RowdbConnection* connection) {
  if (!connection->postgres) return;
  CloseRows(connection);
  PQfinish(connection->postgres->conn); // the server rolls back what is pending
  delete connection->postgres;
  connection->postgres = nullptr;
}

int Logon(RowdbConnection* connection, std::string_view user, std::string_view password, const std::string& database) {
  connection->postgres = new RowdbPostgresState;
  const std::string userText(user), passwordText(password);
  // The database text comes first and is expanded; the user and password given beside
  // it win over any it names.
  std::vector<const char*> keywords{"dbname", "client_encoding", "application_name"};
  std::vector<const char*> values{database.c_str(), "UTF8", "corvane"};
  if (!userText.empty()) {
    keywords.push_back("user");
    values.push_back(userText.c_str());
  }
  if (!passwordText.empty()) {
    keywords.push_back("password");
    values.push_back(passwordText.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), 1);
  connection->postgres->conn = conn;
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    std::string text = conn ? Trimmed(PQerrorMessage(conn)) : "out of memory";
    Logoff(connection);
    return RowdbFail(connection, text);
  }
  PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
  return ROWDB_SUCCESS;
}

int Command(RowdbConnection* connection, const char* sql) {
  PGresult* result = PQexec(connection->postgres->conn, sql);
  if (PQresultStatus(result) != PGRES_COMMAND_OK) return FailWithResult(connection, result);
  // A COMMIT of a transaction that had failed reports itself as ROLLBACK.
  if (std::strcmp(sql, "COMMIT") == 0 && std::strcmp(PQcmdStatus(result), "COMMIT") != 0) {
    PQclear(result);
    return RowdbFail(connection, "the transaction was rolled back");
  }
  PQclear(result);
  return ROWDB_SUCCESS;
}

int Run(RowdbConnection* connection, const std::string& sql, const std::vector<RowdbValue>& parameters, bool keepRows) {
  CloseRows(connection);
  const size_t count = parameters.size();
  std::vector<std::string> texts(count);
  std::vector<const char*> values(count, nullptr);
  std::vector<int> lengths(count, 0), formats(count, 0);
  for (size_t p = 0; p < count; ++p) {
    const RowdbValue& value = parameters[p];
    switch (value.kind) {
    case RowdbValue::Null: continue;
    case RowdbValue::Integer: texts[p] = std::to_string(value.integer); break;
    case RowdbValue::Real: {
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", value.real);
      texts[p] = text;
      break;
    }
    case RowdbValue::Text: texts[p] = value.text; break;
    case RowdbValue::Bytes:
      formats[p] = 1;
      lengths[p] = static_cast<int>(value.text.size());
      values[p] = value.text.data();
      continue;
    }
    values[p] = texts[p].c_str();
  }
  PGresult* result = PQexecParams(connection->postgres->conn, sql.c_str(), static_cast<int>(count), nullptr,
                                  values.data(), lengths.data(), formats.data(), 0);
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_COMMAND_OK) {
    PQclear(result);
    return ROWDB_SUCCESS;
  }
  if (status != PGRES_TUPLES_OK) return FailWithResult(connection, result);
  if (!keepRows) {
    PQclear(result);
    return ROWDB_SUCCESS;
  }
  connection->postgres->rows = result;
  connection->postgres->nextRow = 0;
  connection->rowsOpen = true;
  connection->columnNames.clear();
  for (int c = 0; c < PQnfields(result); ++c) connection->columnNames.push_back(PQfname(result, c));
  return ROWDB_SUCCESS;
}

int FetchRow(RowdbConnection* connection, std::vector<RowdbValue>* row) {
  PGresult* result = connection->postgres->rows;
  if (!result || connection->postgres->nextRow >= PQntuples(result)) return ROWDB_NO_DATA;
  const int r = connection->postgres->nextRow++;
  const int columns = PQnfields(result);
  row->assign(static_cast<size_t>(columns), RowdbValue{});
  for (int c = 0; c < columns; ++c) {
    if (PQgetisnull(result, r, c)) continue;
    RowdbValue& value = (*row)[static_cast<size_t>(c)];
    const char* text = PQgetvalue(result, r, c);
    if (PQftype(result, c) == kByteaOid) {
      size_t length = 0;
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
      if (!bytes) return RowdbFail(connection, "out of memory reading BLOB bytes");
      value.kind = RowdbValue::Bytes;
      value.text.assign(reinterpret_cast<const char*>(bytes), length);
      PQfreemem(bytes);
    } else {
      value.kind = RowdbValue::Text;
      value.text.assign(text, static_cast<size_t>(PQgetlength(result, r, c)));
    }
  }
  return ROWDB_SUCCESS;
}

RowdbColumnInfo DescribedColumn(const char* name, const char* type, const char* length) {
  RowdbColumnInfo column;
  column.name = name;
  const std::string dataType = type;
  if (dataType == "character varying" || dataType == "character" || dataType == "text") {
    column.dataType = SQLT_CHR;
    column.charSize = length ? std::atoi(length) : 0;
  } else if (dataType == "bytea") {
    column.dataType = SQLT_BLOB;
  } else if (dataType == "date" || dataType.starts_with("timestamp")) {
    column.dataType = SQLT_DAT;
  } else {
    column.dataType = SQLT_NUM;
  }
  return column;
}

int Describe(RowdbConnection* connection, std::string_view table, std::vector<RowdbColumnInfo>* columns) {
  const std::string name = PostgresStoredName(table);
  const char* values[1] = {name.c_str()};
  PGresult* result = PQexecParams(connection->postgres->conn,
                                  "SELECT column_name, data_type, character_maximum_length FROM information_schema.columns "
                                  "WHERE table_schema = current_schema() AND table_name = $1 ORDER BY ordinal_position",
                                  1, nullptr, values, nullptr, nullptr, 0);
  if (PQresultStatus(result) != PGRES_TUPLES_OK) return FailWithResult(connection, result);
  for (int r = 0; r < PQntuples(result); ++r)
    columns->push_back(DescribedColumn(PQgetvalue(result, r, 0), PQgetvalue(result, r, 1),
                                       PQgetisnull(result, r, 2) ? nullptr : PQgetvalue(result, r, 2)));
  PQclear(result);
  return ROWDB_SUCCESS;
}

bool Writes(RowdbConnection*, const RowdbStatementText& text) { return text.kind != RowdbStatementKind::Query; }

} // namespace

const RowdbDriverOps kRowdbPostgresOps = {
    Logon, Logoff, Command, Run, FetchRow, CloseRows, Describe, Writes,
    "BEGIN",
    true, // a failed query would otherwise poison the whole transaction
};
