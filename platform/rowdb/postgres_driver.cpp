// The PostgreSQL driver, through libpq, for several servers sharing one archive database.
// Every value travels as text except BLOB bytes, which travel raw; unsigned 32-bit values
// are written as their unsigned decimal text, so they arrive as they were sent.
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/rowdb/connection.h"

struct RowdbPostgresState {
  PGconn* conn = nullptr;
  PGresult* rows = nullptr;
  int nextRow = 0;
  std::vector<std::string> unescaped; // the fetched row's BLOB bytes, by column
};

// Each driver's functions in a namespace of their own: both drivers name them alike.
namespace {
namespace postgres {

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
  // A BLOB's bytes may be large: they are not kept past their rows.
  if (connection->postgres) std::vector<std::string>().swap(connection->postgres->unescaped);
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

int FetchRow(RowdbConnection* connection, std::vector<RowdbField>* row) {
  RowdbPostgresState* state = connection->postgres;
  PGresult* result = state->rows;
  if (!result || state->nextRow >= PQntuples(result)) return ROWDB_NO_DATA;
  const int r = state->nextRow++;
  const int columns = PQnfields(result);
  row->assign(static_cast<size_t>(columns), RowdbField{});
  state->unescaped.resize(static_cast<size_t>(columns));
  // Texts stay in the result until it is cleared; BLOB bytes come unescaped into the
  // state's own room, kept until the next row.
  for (int c = 0; c < columns; ++c) {
    if (PQgetisnull(result, r, c)) continue;
    RowdbField& value = (*row)[static_cast<size_t>(c)];
    const char* text = PQgetvalue(result, r, c);
    if (PQftype(result, c) == kByteaOid) {
      size_t length = 0;
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
      if (!bytes) return RowdbFail(connection, "out of memory reading BLOB bytes");
      std::string& kept = state->unescaped[static_cast<size_t>(c)];
      kept.assign(reinterpret_cast<const char*>(bytes), length);
      PQfreemem(bytes);
      value.kind = RowdbValue::Bytes;
      value.text = kept;
    } else {
      value.kind = RowdbValue::Text;
      value.text = std::string_view(text, static_cast<size_t>(PQgetlength(result, r, c)));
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

std::string Name(const std::string& name) { return PostgresIdentifier(name); }

// One query with its values as text and its result in binary form; the result, or
// nullptr after recording the failure.
PGresult* QueryBinary(RowdbConnection* connection, const std::string& sql, const std::vector<std::string>& texts) {
  std::vector<const char*> values;
  for (const std::string& text : texts) values.push_back(text.c_str());
  PGresult* result = PQexecParams(connection->postgres->conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                  values.data(), nullptr, nullptr, 1);
  if (PQresultStatus(result) != PGRES_TUPLES_OK) {
    FailWithResult(connection, result);
    return nullptr;
  }
  return result;
}

int LobOpen(RowdbConnection* connection, RowdbLob* lob) {
  PGresult* result = QueryBinary(connection,
                                 "SELECT octet_length(" + Name(lob->column) + ")::text FROM " + Name(lob->table) +
                                     " WHERE " + Name(lob->keyColumn) + " = $1 AND " + Name(lob->column) + " IS NOT NULL",
                                 {std::to_string(lob->key)});
  if (!result) return ROWDB_ERROR;
  if (PQntuples(result) != 1) {
    PQclear(result);
    return RowdbFail(connection, "no BLOB value in " + lob->table + " for key " + std::to_string(lob->key));
  }
  lob->length = std::strtoull(PQgetvalue(result, 0, 0), nullptr, 10);
  PQclear(result);
  return ROWDB_SUCCESS;
}

// Each piece is its own query; the value is stored without compression (see the
// table's storage), so a piece costs only the pieces of the value it covers.
int LobRead(RowdbConnection* connection, const RowdbLob* lob, uint64_t start, void* buffer, size_t size) {
  PGresult* result = QueryBinary(connection,
                                 "SELECT substring(" + Name(lob->column) + " FROM $1 FOR $2) FROM " + Name(lob->table) +
                                     " WHERE " + Name(lob->keyColumn) + " = $3",
                                 {std::to_string(start + 1), std::to_string(size), std::to_string(lob->key)});
  if (!result) return ROWDB_ERROR;
  const bool whole = PQntuples(result) == 1 && !PQgetisnull(result, 0, 0) &&
                     static_cast<size_t>(PQgetlength(result, 0, 0)) == size;
  if (whole) std::memcpy(buffer, PQgetvalue(result, 0, 0), size);
  PQclear(result);
  return whole ? ROWDB_SUCCESS : RowdbFail(connection, "the BLOB value changed while it was read");
}

// A value in COPY's text form.
void AppendCopyText(std::string& line, const RowdbValue& value) {
  switch (value.kind) {
  case RowdbValue::Null: line += "\\N"; return;
  case RowdbValue::Integer: line += std::to_string(value.integer); return;
  case RowdbValue::Real: {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value.real);
    line += text;
    return;
  }
  case RowdbValue::Text:
  case RowdbValue::Bytes: break;
  }
  if (value.kind == RowdbValue::Bytes) line += "\\\\x";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : value.text) {
    if (value.kind == RowdbValue::Bytes) {
      line += kHex[c >> 4];
      line += kHex[c & 15];
    } else if (c == '\\' || c == '\t' || c == '\n' || c == '\r') {
      line += '\\';
      line += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
    } else {
      line += static_cast<char>(c);
    }
  }
}

// Ends a COPY: finished cleanly, or abandoned with the reason; the server's verdict.
int EndCopy(RowdbConnection* connection, const char* abandon) {
  PGconn* conn = connection->postgres->conn;
  const std::string reason = connection->lastError;
  if (PQputCopyEnd(conn, abandon) != 1) return RowdbFail(connection, Trimmed(PQerrorMessage(conn)));
  int status = ROWDB_SUCCESS;
  while (PGresult* result = PQgetResult(conn)) {
    if (PQresultStatus(result) != PGRES_COMMAND_OK) {
      status = abandon ? RowdbFail(connection, reason) : FailWithResult(connection, result);
      if (!abandon) continue;
    }
    PQclear(result);
  }
  return status;
}

// The row travels through COPY, so the value streams to the server in pieces and no
// statement ever holds it whole; columns set by expressions follow in an UPDATE.
int InsertLob(RowdbConnection* connection, const RowdbLobInsert& insert) {
  PGconn* conn = connection->postgres->conn;
  std::string columns, line;
  for (size_t c = 0; c < insert.names.size(); ++c) {
    columns += Name(insert.names[c]) + ", ";
    AppendCopyText(line, insert.values[c]);
    line += '\t';
  }
  columns += Name(insert.lobColumn);
  line += "\\\\x";
  const std::string sql = "COPY " + Name(insert.table) + "(" + columns + ") FROM STDIN";
  PGresult* started = PQexec(conn, sql.c_str());
  if (PQresultStatus(started) != PGRES_COPY_IN) return FailWithResult(connection, started);
  PQclear(started);
  bool sent = PQputCopyData(conn, line.data(), static_cast<int>(line.size())) == 1;
  if (sent && insert.length > 0) {
    static const char kHex[] = "0123456789abcdef";
    std::vector<uint8_t> buffer(std::min<uint64_t>(insert.length, ROWDB_LOB_PIECE / 2));
    std::string hex;
    sent = RowdbPumpLob(connection, insert, buffer.data(), buffer.size(), [&](const uint8_t* piece, size_t n) {
      hex.resize(2 * n);
      for (size_t b = 0; b < n; ++b) {
        hex[2 * b] = kHex[piece[b] >> 4];
        hex[2 * b + 1] = kHex[piece[b] & 15];
      }
      if (PQputCopyData(conn, hex.data(), static_cast<int>(hex.size())) == 1) return true;
      RowdbFail(connection, Trimmed(PQerrorMessage(conn)));
      return false;
    });
  }
  if (sent) sent = PQputCopyData(conn, "\n", 1) == 1;
  if (EndCopy(connection, sent ? nullptr : "the BLOB value could not be sent") != ROWDB_SUCCESS || !sent)
    return ROWDB_ERROR;
  if (insert.expressions.empty()) return ROWDB_SUCCESS;
  // The key column is the first bound column.
  std::string update = "UPDATE " + Name(insert.table) + " SET ";
  for (size_t e = 0; e < insert.expressions.size(); ++e)
    update += (e ? ", " : "") + Name(insert.expressions[e].first) + " = " + insert.expressions[e].second;
  if (insert.names.empty()) return RowdbFail(connection, "a streamed BLOB row needs its key column first");
  update += " WHERE " + Name(insert.names[0]) + " = $1";
  return Run(connection, update, {insert.values[0]}, false);
}

} // namespace postgres
} // namespace

RowdbTarget RowdbPostgresTarget(const std::string& database) {
  RowdbTarget target;
  target.driver = RowdbDriver::PostgreSQL;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(database.c_str(), &error);
  if (options == nullptr) {
    target.where = "a PostgreSQL connection text that does not read: " +
                   (error != nullptr ? postgres::Trimmed(error) : std::string("out of memory"));
    PQfreemem(error);
    return target;
  }
  std::string host, port, name;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    const std::string value = option->val != nullptr ? option->val : "";
    const std::string keyword = option->keyword;
    if (keyword == "user") target.user = value;
    else if (keyword == "host" || (keyword == "hostaddr" && host.empty())) host = value;
    else if (keyword == "port") port = value;
    else if (keyword == "dbname") name = value;
  }
  PQconninfoFree(options);
  target.where = "the PostgreSQL database " + (name.empty() ? std::string("of the user's name") : name) + " on " +
                 (host.empty() ? std::string("the local socket") : host) + (port.empty() ? "" : ":" + port);
  return target;
}

const RowdbDriverOps kRowdbPostgresOps = {
    postgres::Logon, postgres::Logoff, postgres::Command, postgres::Run,
    postgres::FetchRow, postgres::CloseRows, postgres::Describe, postgres::Writes,
    "BEGIN",
    nullptr, // a query takes no lock of its own
    true, // a failed query would otherwise poison the whole transaction
    true, // a statement outside a transaction commits alone
    postgres::LobOpen, postgres::LobRead, postgres::InsertLob,
    [](RowdbConnection*, bool) { return ROWDB_SUCCESS; }, // the server keeps its own pages
    [](const RowdbConnection*) { return false; }, // the server flushes its own log
    [](RowdbConnection*) {},
    [](RowdbConnection*) {}, // the server keeps its own pages
};
