// The statement recipe common to both drivers: binds turned into values, values into
// defined buffers, and the transaction rules.
#include "platform/rowdb/rowdb.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

#include "foundation/utf8.h"
#include "platform/rowdb/connection.h"

namespace {

constexpr const char* kSavepoint = "SAVEPOINT rowdb_statement";
constexpr const char* kReleaseSavepoint = "RELEASE SAVEPOINT rowdb_statement";
constexpr const char* kUndoSavepoint = "ROLLBACK TO SAVEPOINT rowdb_statement";

// Every public entry point that talks to the database passes through this check. A null connection
// fails without any error text, because there is nowhere to record it.
bool ReadyForStatement(RowdbConnection* connection) {
  if (!connection) return false;
  if (!connection->loggedOn) {
    RowdbFail(connection, "not logged on");
    return false;
  }
  return true;
}

// Only these widths can be read or written as two's-complement integers by ReadUnsigned,
// ReadSigned and StoreDefine. Any other size falls through to the "unsupported type or size"
// failure.
bool IsIntegerSize(int32_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// Integers are read least significant byte first, as StoreDefine writes them.
uint64_t ReadUnsigned(const void* value, int32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(value);
  uint64_t u = 0;
  for (int b = 0; b < size; ++b) u |= static_cast<uint64_t>(bytes[b]) << (8 * b);
  return u;
}

int64_t ReadSigned(const void* value, int32_t size) {
  // For example, size 2 with bytes FF FF reads as 0xFFFF. Shifting it left 48 bits and then
  // arithmetically right 48 bits gives -1. For size 8 the shift is 0 and the value passes through
  // unchanged.
  const int unused = 64 - 8 * size; // bits above the value, filled with its sign
  return static_cast<int64_t>(ReadUnsigned(value, size) << unused) >> unused;
}

// The bound value at execute time.
bool BindValue(RowdbConnection* connection, int position, const RowdbBind& bind, RowdbValue* value) {
  *value = RowdbValue{};
  // A position the caller never bound still has its slot reset by RowdbPrepare. The execute is
  // refused, so no statement runs with a hole in its parameters.
  if (!bind.set) {
    RowdbFail(connection, "not all variables bound (position " + std::to_string(position) + ")");
    return false;
  }
  if (bind.indicator && *bind.indicator == ROWDB_NULL_INDICATOR) return true;
  // A zero size with no buffer is accepted. It becomes an empty text (NULL) or an empty byte
  // string, depending on the type.
  if (bind.size < 0 || (bind.size > 0 && !bind.value)) {
    RowdbFail(connection, "bad value at position " + std::to_string(position));
    return false;
  }
  const char* bytes = static_cast<const char*>(bind.value);
  switch (bind.type) {
  case SQLT_CHR:
  case SQLT_STR:
  case SQLT_UTF8: {
    // The text stops at its first zero byte, or at size if it has none. For example, "ab\0cd"
    // bound with size 5 becomes "ab".
    const std::string_view text(bytes, bytes ? strnlen(bytes, static_cast<size_t>(bind.size)) : 0);
    if (text.empty()) return true; // empty text is NULL
    value->kind = RowdbValue::Text;
    // SQLT_CHR and SQLT_STR bytes are taken as Latin-1 and converted. Only SQLT_UTF8 is passed
    // through, and only after a validity check.
    if (bind.type != SQLT_UTF8) {
      value->text = Latin1ToUTF8(text);
      return true;
    }
    if (!IsWellFormedUTF8(text)) {
      RowdbFail(connection, "text at position " + std::to_string(position) + " is not valid UTF-8");
      return false;
    }
    value->text.assign(text);
    return true;
  }
  case SQLT_INT:
  case SQLT_UIN:
    if (!IsIntegerSize(bind.size)) break;
    if (bind.type == SQLT_INT) {
      value->integer = ReadSigned(bytes, bind.size);
    } else {
      uint64_t u = ReadUnsigned(bytes, bind.size);
      // Unsigned values above INT64_MAX cannot be held in RowdbValue::integer. They take the break
      // and are reported as an unsupported type or size, not as an overflow.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) break;
      value->integer = static_cast<int64_t>(u);
    }
    value->kind = RowdbValue::Integer;
    return true;
  case SQLT_FLT:
    // A 4-byte float is widened to double. Any other width besides 4 or 8 is refused.
    if (bind.size == 4) {
      float f;
      std::memcpy(&f, bytes, 4);
      value->real = f;
    } else if (bind.size == 8) {
      std::memcpy(&value->real, bytes, 8);
    } else {
      break;
    }
    value->kind = RowdbValue::Real;
    return true;
  // Unlike text, an empty byte string stays a Bytes value rather than becoming NULL.
  case SQLT_BIN:
    value->kind = RowdbValue::Bytes;
    if (bind.size > 0) value->text.assign(bytes, static_cast<size_t>(bind.size));
    return true;
  default:
    break;
  }
  // This point is reached by every break above: unknown types, bad integer or float widths, and
  // unsigned values too large to hold.
  RowdbFail(connection, "unsupported type " + std::to_string(bind.type) + " or size " +
                            std::to_string(bind.size) + " at position " + std::to_string(position));
  return false;
}

// A column value as an integer (numbers may arrive as text from the database).
bool ValueAsInteger(const RowdbField& value, int64_t* out, bool* wasReal, double* real) {
  *wasReal = false;
  // The result is also found through wasReal. It is set when the number came as a real or a
  // decimal text, so StoreDefine can round it before range-checking.
  switch (value.kind) {
  case RowdbValue::Integer: *out = value.integer; return true;
  case RowdbValue::Real: *wasReal = true; *real = value.real; return std::isfinite(value.real);
  case RowdbValue::Text: {
    // Null, Bytes and empty text are never taken as integers.
    if (value.text.empty()) return false;
    const std::string text(value.text); // the parsers want its end marked
    errno = 0;
    char* end = nullptr;
    // The integer parse is tried first. A text that overflows long long (errno ERANGE) or has
    // trailing characters, such as "3.7", falls back to strtod. For "3.7" the result is wasReal
    // with real 3.7. For "abc", end stays at 'a' and the call fails.
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno == 0 && *end == '\0') {
      *out = parsed;
      return true;
    }
    double d = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(d)) return false;
    *wasReal = true;
    *real = d;
    return true;
  }
  default: return false;
  }
}

// Integers convert directly. Text must parse fully as a decimal: the parse must consume every byte
// and the text must be non-empty.
bool ValueAsReal(const RowdbField& value, double* out) {
  switch (value.kind) {
  case RowdbValue::Integer: *out = static_cast<double>(value.integer); return true;
  case RowdbValue::Real: *out = value.real; return true;
  case RowdbValue::Text: {
    const std::string text(value.text);
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
  }
  default: return false;
  }
}

// %.17g prints enough significant digits for the text to read back as the same double. Its longest
// output fits easily in 40 bytes.
std::string ValueAsText(const RowdbField& value) {
  switch (value.kind) {
  case RowdbValue::Integer: return std::to_string(value.integer);
  case RowdbValue::Real: {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value.real);
    return text;
  }
  // Text, Bytes and Null all return the stored text as it stands.
  default: return std::string(value.text);
  }
}

// Records why a define could not take its value; always false.
bool DefineFailed(RowdbConnection* connection, std::string text) {
  RowdbFail(connection, std::move(text));
  return false;
}

// Both indicator and return length are optional outputs. A define that has neither still receives
// its data.
void SetIndicator(const RowdbDefine& define, int16_t indicator) {
  if (define.indicator) *define.indicator = indicator;
}

void SetReturnLength(const RowdbDefine& define, size_t length) {
  // Lengths over 65535 are reported as 65535, because the output is 16 bits wide.
  if (define.returnLength) *define.returnLength = static_cast<uint16_t>(std::min<size_t>(length, 65535));
}

// A positive indicator tells the caller the value was cut and gives its full length. The length is
// capped at the largest int16_t, so a 40000-byte text reports 32767.
int16_t CutIndicator(size_t fullLength) {
  return static_cast<int16_t>(std::min<size_t>(fullLength, 32767));
}

// A fetched text as the define's type wants it: 8-bit defines get Latin-1. A text that
// is not UTF-8 (an embedded database file written with raw 8-bit text) is taken as it is.
// The text is the value's own when nothing changes (bytes, UTF-8 defines, ASCII);
// otherwise it is made in scratch.
std::string_view DefinedText(const RowdbDefine& define, const RowdbField& value, std::string& scratch) {
  // Bytes go out untouched. Integers and reals are printed through ValueAsText into scratch.
  // StoreDefine has already handled Null before calling this.
  if (value.kind == RowdbValue::Bytes) return value.text;
  if (value.kind != RowdbValue::Text) return scratch = ValueAsText(value);
  if (define.type == SQLT_BIN || define.type == SQLT_UTF8) return value.text;
  // Pure ASCII is the same in Latin-1 and UTF-8, so no conversion is attempted for it.
  const bool ascii = ASCIIPrefixLength(value.text) == value.text.size();
  if (ascii || !UTF8ToLatin1(value.text, &scratch)) return value.text;
  return scratch;
}

// How many of the text's bytes fit in room: for UTF-8 text, never part of a character.
size_t FittingLength(const RowdbDefine& define, std::string_view text, size_t room) {
  // Everything fits, so the whole text is taken. Otherwise the cut point starts at room, and only
  // UTF-8 defines move it.
  if (room >= text.size()) return text.size();
  size_t length = room;
  // The loop steps back while the byte at the cut is a continuation byte (10xxxxxx), so the cut
  // lands on the start of a character. For example, with "é" (C3 A9) and room 1, text[1] is A9, so
  // length drops to 0. text[length] is in range because room < text.size().
  if (define.type == SQLT_UTF8)
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

// Stores one column value into its define.
bool StoreDefine(RowdbConnection* connection, int position, const RowdbDefine& define, const RowdbField& value) {
  // Named only when a define fails: rows are many.
  auto where = [position] { return " (column " + std::to_string(position) + ")"; };
  // For BLOB defines the buffer is a RowdbLob, not raw memory. The whole value is copied into the
  // lob, with no size limit taken from define.size, and numbers are stored as their text.
  if (define.type == SQLT_BLOB) {
    auto* lob = static_cast<RowdbLob*>(define.buffer);
    lob->present = value.kind != RowdbValue::Null;
    lob->bytes.assign(value.text.begin(), value.text.end());
    if (value.kind == RowdbValue::Integer || value.kind == RowdbValue::Real) {
      std::string text = ValueAsText(value);
      lob->bytes.assign(text.begin(), text.end());
    }
    SetIndicator(define, lob->present ? 0 : ROWDB_NULL_INDICATOR);
    return true;
  }
  // Putting a NULL into a define needs an indicator to report it. Without one, the fetch fails
  // rather than leave the buffer holding an older row's value.
  if (value.kind == RowdbValue::Null) {
    if (!define.indicator) return DefineFailed(connection, "fetched column value is NULL" + where());
    *define.indicator = ROWDB_NULL_INDICATOR;
    SetReturnLength(define, 0);
    return true;
  }
  char* buffer = static_cast<char*>(define.buffer);
  switch (define.type) {
  case SQLT_CHR:
  case SQLT_STR:
  case SQLT_UTF8:
  case SQLT_BIN: {
    // The scratch string lives on the connection. The returned view may point into it, so it is
    // used up before the next column's call to DefinedText.
    const std::string_view text = DefinedText(define, value, connection->scratch);
    size_t room = static_cast<size_t>(define.size);
    // SQLT_STR keeps one byte of define.size for the terminator, so at most size-1 bytes of text
    // are copied. A size of 1 leaves room 0 and only the terminator.
    if (define.type == SQLT_STR && room > 0) --room; // the terminator
    const size_t copied = FittingLength(define, text, room);
    if (copied) std::memcpy(buffer, text.data(), copied);
    // A text always ends where the value ends, so no earlier row's bytes show through.
    if (define.type != SQLT_BIN && copied < static_cast<size_t>(define.size)) buffer[copied] = '\0';
    SetIndicator(define, copied < text.size() ? CutIndicator(text.size()) : 0);
    SetReturnLength(define, copied);
    return true;
  }
  case SQLT_INT:
  case SQLT_UIN: {
    if (!IsIntegerSize(define.size)) break;
    int64_t integer = 0;
    bool wasReal = false;
    double real = 0;
    if (!ValueAsInteger(value, &integer, &wasReal, &real))
      return DefineFailed(connection, "value is not a number" + where());
    if (wasReal) {
      real = std::round(real);
      // The ±9.2e18 bound keeps the rounded real inside int64_t range, which is about ±9.22e18, so
      // the conversion below is defined. std::round rounds halves away from zero, so 2.5 gives 3.
      if (real < -9.2e18 || real > 9.2e18) return DefineFailed(connection, "numeric overflow" + where());
      integer = static_cast<int64_t>(real);
    }
    // This is a range check against the define's width. For example, SQLT_INT of size 1 accepts
    // -128 to 127, so 200 overflows. SQLT_UIN of size 1 accepts 0 to 255, and negatives never fit.
    const int bits = define.size * 8;
    bool fits;
    if (define.type == SQLT_UIN)
      fits = integer >= 0 && (bits == 64 || integer < (int64_t{1} << bits));
    else
      fits = bits == 64 || (integer >= -(int64_t{1} << (bits - 1)) && integer < (int64_t{1} << (bits - 1)));
    if (!fits) return DefineFailed(connection, "numeric overflow" + where());
    uint64_t raw = static_cast<uint64_t>(integer);
    // The bytes are written least significant first, the order ReadUnsigned reads them in.
    for (int b = 0; b < define.size; ++b) buffer[b] = static_cast<char>((raw >> (8 * b)) & 0xff);
    SetIndicator(define, 0);
    SetReturnLength(define, static_cast<size_t>(define.size));
    return true;
  }
  case SQLT_FLT: {
    double real = 0;
    if (!ValueAsReal(value, &real)) return DefineFailed(connection, "value is not a number" + where());
    if (define.size == 4) {
      // A real narrowed to a 4-byte float may lose precision. Values beyond the float range are
      // not checked.
      float f = static_cast<float>(real);
      std::memcpy(buffer, &f, 4);
    } else if (define.size == 8) {
      std::memcpy(buffer, &real, 8);
    } else {
      break;
    }
    SetIndicator(define, 0);
    SetReturnLength(define, static_cast<size_t>(define.size));
    return true;
  }
  default:
    break;
  }
  return DefineFailed(connection, "unsupported define type " + std::to_string(define.type) + " or size " +
                                   std::to_string(define.size) + where());
}

// The driver is asked to close only when rows are open. The column names and current row are
// always cleared, so RowdbGetRowId cannot see a stale row.
void CloseRows(RowdbConnection* connection) {
  if (connection->rowsOpen) connection->ops->closeRows(connection);
  connection->rowsOpen = false;
  connection->columnNames.clear();
  connection->currentRow.clear();
}

// Next row into the defines: 0 (the rows stay open), or 100 at the end and -1, which
// close them.
int FetchIntoDefines(RowdbConnection* connection) {
  // A value of -1 comes through RowdbFail, which returns ROWDB_ERROR.
  if (!connection->rowsOpen) return RowdbFail(connection, "fetch out of sequence: no open rows");
  int status = connection->ops->fetchRow(connection, &connection->currentRow);
  if (status == ROWDB_NO_DATA) {
    CloseRows(connection);
    return ROWDB_NO_DATA;
  }
  if (status != ROWDB_SUCCESS) {
    CloseRows(connection);
    return ROWDB_ERROR;
  }
  // Defines are matched to columns by position, d+1 being the 1-based column. Unset defines are
  // skipped. Columns beyond the last define are fetched but not stored.
  for (size_t d = 0; d < connection->defines.size(); ++d) {
    const RowdbDefine& define = connection->defines[d];
    if (!define.set) continue;
    const bool stored = d < connection->currentRow.size()
                            ? StoreDefine(connection, static_cast<int>(d + 1), define, connection->currentRow[d])
                            : DefineFailed(connection, "define position " + std::to_string(d + 1) +
                                                           " beyond the select list");
    // If one define fails, earlier defines of this row may already hold new data. The rows are
    // then closed, so no further fetch is possible.
    if (!stored) {
      CloseRows(connection);
      return ROWDB_ERROR;
    }
  }
  return ROWDB_SUCCESS;
}

int Command(RowdbConnection* connection, const char* sql) { return connection->ops->command(connection, sql); }

// Rolls the open transaction back, keeping the text of the failure that led here; -1.
int UndoTransaction(RowdbConnection* connection) {
  // The failure text is copied before anything else runs, because the rollback's outcome is
  // ignored and may replace lastError. RowdbFail puts the saved text back.
  std::string reason = connection->lastError;
  CloseRows(connection);
  Command(connection, "ROLLBACK");
  return RowdbFail(connection, reason);
}

// Commits the open transaction. A failed commit leaves nothing pending on either
// driver (the rollback makes sure of it) and keeps the commit's failure text.
int CommitOrUndo(RowdbConnection* connection) {
  CloseRows(connection);
  // If the commit fails, the transaction is rolled back. UndoTransaction keeps the commit's own
  // failure text as the reason.
  return Command(connection, "COMMIT") == ROWDB_SUCCESS ? ROWDB_SUCCESS : UndoTransaction(connection);
}

// Ends a read transaction, if one is open.
int EndRead(RowdbConnection* connection) {
  if (!connection->readTransaction) return ROWDB_SUCCESS;
  // The flag is cleared before the commit. A failed commit therefore still counts as the end of
  // the read, and the next call does not try again.
  connection->readTransaction = false;
  CloseRows(connection);
  return Command(connection, "COMMIT");
}

// Commits pending work, if any (a read transaction ends first).
int CommitPending(RowdbConnection* connection) {
  if (EndRead(connection) != ROWDB_SUCCESS) return ROWDB_ERROR;
  if (!connection->inTransaction) return ROWDB_SUCCESS;
  // The flag is cleared first, so the connection is out of its transaction whether the commit
  // succeeds or falls back to a rollback.
  connection->inTransaction = false;
  return CommitOrUndo(connection);
}

// Runs the statement's parts in order; rows of the last part stay open.
int RunParts(RowdbConnection* connection, const std::vector<RowdbValue>& values) {
  const auto& parts = connection->statement.parts;
  for (size_t p = 0; p < parts.size(); ++p) {
    std::vector<RowdbValue> parameters;
    parameters.reserve(parts[p].positions.size());
    // Each part takes only the values at its own 1-based positions. A position may feed several
    // parts, and values are copied once per use.
    for (int position : parts[p].positions) parameters.push_back(values[static_cast<size_t>(position - 1)]);
    const bool last = p + 1 == parts.size();
    // The driver is told which part is last, so only that part leaves its rows open. A failing
    // part stops the run, and parts already run are left to the caller's transaction handling.
    if (connection->ops->run(connection, parts[p].sql, parameters, last) != ROWDB_SUCCESS) return ROWDB_ERROR;
    if (!last && connection->rowsOpen) CloseRows(connection);
  }
  return ROWDB_SUCCESS;
}

int RunDefinition(RowdbConnection* connection, const std::vector<RowdbValue>& values) {
  // Pending work, including an open read, is committed first. The definition therefore never
  // shares a transaction with the request's earlier writes.
  if (CommitPending(connection) != ROWDB_SUCCESS) return ROWDB_ERROR;
  if (!connection->statement.block) return RunParts(connection, values);
  // Several definitions take effect together or not at all.
  if (Command(connection, connection->ops->begin) != ROWDB_SUCCESS) return ROWDB_ERROR;
  if (RunParts(connection, values) != ROWDB_SUCCESS) return UndoTransaction(connection);
  return CommitOrUndo(connection);
}

// Runs body as one statement of the request's work: a writing statement opens the
// transaction when none is open, and inside a transaction a failed statement undoes only
// itself. A statement that is committed at once (alone) and that the driver commits by
// itself outside a transaction runs without one.
template <class Body>
int RunGuarded(RowdbConnection* connection, bool writes, bool query, Body body, bool alone = false) {
  // A write needs the latest state, not a reader's snapshot.
  if (writes && EndRead(connection) != ROWDB_SUCCESS) return ROWDB_ERROR;
  // This is the one case where a write runs with no BEGIN at all: no transaction is open, the
  // statement is to be committed at once as a single part, and the driver commits single
  // statements itself.
  if (!connection->inTransaction && writes && alone && connection->ops->statementCommitsAlone) return body();
  // A transaction this statement opens holds nothing else: a failure rolls it back whole,
  // which needs no savepoint (and no journal of the statement's own).
  if (!connection->inTransaction && writes) {
    if (Command(connection, connection->ops->begin) != ROWDB_SUCCESS) return ROWDB_ERROR;
    connection->inTransaction = true;
    if (body() == ROWDB_SUCCESS) return ROWDB_SUCCESS;
    // The flag is cleared before UndoTransaction rolls back, so the connection is seen as having
    // no open transaction whether or not that ROLLBACK succeeds.
    connection->inTransaction = false;
    return UndoTransaction(connection);
  }
  // A query inside a transaction gets a savepoint only if the driver asks for one. Statements that
  // do not write, run outside any transaction, get no savepoint and no transaction.
  const bool savepoint = connection->inTransaction && (!query || connection->ops->savepointForQueries);
  if (savepoint && Command(connection, kSavepoint) != ROWDB_SUCCESS) return ROWDB_ERROR;
  if (body() != ROWDB_SUCCESS) {
    if (savepoint) {
      std::string reason = connection->lastError;
      // Rows are closed before rolling back to the savepoint, so the driver holds no open result
      // when the savepoint commands run.
      CloseRows(connection);
      if (Command(connection, kUndoSavepoint) != ROWDB_SUCCESS || Command(connection, kReleaseSavepoint) != ROWDB_SUCCESS) {
        // The transaction cannot be saved: drop it rather than leave it half-done.
        Command(connection, "ROLLBACK");
        connection->inTransaction = false;
      }
      // The body's failure text is put back after the savepoint commands, whose own outcome may
      // have replaced lastError.
      RowdbFail(connection, reason);
    }
    return ROWDB_ERROR;
  }
  // A failed release leaves the statement's work and the transaction in place, but the call still
  // reports an error.
  if (savepoint && Command(connection, kReleaseSavepoint) != ROWDB_SUCCESS) return ROWDB_ERROR;
  return ROWDB_SUCCESS;
}

// Runs the prepared statement; committed is whether it is to be committed at once.
int RunInTransaction(RowdbConnection* connection, const std::vector<RowdbValue>& values, bool committed) {
  const RowdbStatementText& statement = connection->statement;
  // The driver decides which statements write. alone holds only for a single-part statement under
  // ROWDB_COMMIT_ON_SUCCESS, so multi-part statements always run inside a transaction.
  return RunGuarded(connection, connection->ops->writes(connection, statement),
                    statement.kind == RowdbStatementKind::Query,
                    [&] { return RunParts(connection, values); }, committed && statement.parts.size() == 1);
}

} // namespace

int RowdbFail(RowdbConnection* connection, std::string text) {
  // With a null connection the text is dropped, but ROWDB_ERROR is still returned so callers can
  // write return RowdbFail(...).
  if (connection) connection->lastError = std::move(text);
  return ROWDB_ERROR;
}

void RowdbConnectionDeleter::operator()(RowdbConnection* connection) const {
  if (!connection) return;
  // Logging off first lets the driver release its handle before the connection's memory goes.
  RowdbLogoff(connection);
  delete connection;
}

RowdbDriver RowdbDriverFor(std::string_view database) {
  // A URI prefix or any '=' (as in keyword=value connection strings) chooses PostgreSQL. For
  // example, "host=db dbname=app" goes to PostgreSQL, while "data/app.sqlite" goes to SQLite.
  if (database.starts_with("postgresql://") || database.starts_with("postgres://")) return RowdbDriver::PostgreSQL;
  if (database.find('=') != std::string_view::npos) return RowdbDriver::PostgreSQL;
  return RowdbDriver::SQLite;
}

namespace {

// The SQLite file a database text names: "corvane.sqlite" when empty, relative paths in
// the home directory.
std::string SQLiteFilePath(std::string_view database, std::string_view homeDirectory) {
  std::string name(database);
  if (name.empty()) name = "corvane.sqlite";
  // Only a leading '/' counts as absolute. For example, home "/srv/x" with "db.sqlite" gives
  // "/srv/x/db.sqlite". An empty home leaves the path relative.
  if (name.front() != '/') {
    std::string home(homeDirectory);
    if (!home.empty() && home.back() != '/') home += '/';
    name = home + name;
  }
  return name;
}

} // namespace

RowdbTarget RowdbDescribeTarget(std::string_view database, std::string_view homeDirectory) {
  if (RowdbDriverFor(database) == RowdbDriver::PostgreSQL) return RowdbPostgresTarget(std::string(database));
  RowdbTarget target;
  target.where = "the SQLite file " + SQLiteFilePath(database, homeDirectory);
  return target;
}

std::vector<std::string> RowdbDatabaseFiles(std::string_view database, std::string_view homeDirectory) {
  if (RowdbDriverFor(database) == RowdbDriver::PostgreSQL) return {};
  const std::string file = SQLiteFilePath(database, homeDirectory);
  // The database file is listed together with the write-ahead log, shared-memory and
  // rollback-journal files SQLite may keep beside it.
  return {file, file + "-wal", file + "-shm", file + "-journal"};
}

RowdbConnectionPtr RowdbCreateConnection() { return RowdbConnectionPtr(new RowdbConnection); }

int RowdbLogon(RowdbConnection* connection, std::string_view user, std::string_view password,
               std::string_view database, std::string_view homeDirectory) {
  if (!connection) return ROWDB_ERROR;
  if (connection->loggedOn) return RowdbFail(connection, "already logged on");
  // An error from a previous session is cleared, so a failed logon reports only its own reason.
  connection->lastError.clear();
  connection->driver = RowdbDriverFor(database);
  connection->ops = connection->driver == RowdbDriver::SQLite ? &kRowdbSQLiteOps : &kRowdbPostgresOps;
  const std::string name =
      connection->driver == RowdbDriver::SQLite ? SQLiteFilePath(database, homeDirectory) : std::string(database);
  // The name is recorded before the driver is tried, so it is still there to report if the logon
  // fails.
  connection->databaseName = name;
  if (connection->ops->logon(connection, user, password, name) != ROWDB_SUCCESS) return ROWDB_ERROR;
  // loggedOn is set only after the driver succeeds. Until then every ReadyForStatement check
  // refuses the connection.
  connection->loggedOn = true;
  return ROWDB_SUCCESS;
}

void RowdbLogoff(RowdbConnection* connection) {
  // ops is set only by RowdbLogon. A connection that never tried to log on has nothing to close.
  if (!connection || !connection->ops) return;
  CloseRows(connection);
  connection->prepared = false;
  // The transaction flags are reset without sending COMMIT or ROLLBACK. Whatever was pending is
  // left to the driver's logoff.
  connection->inTransaction = false;
  connection->readTransaction = false;
  connection->ops->logoff(connection);
  connection->loggedOn = false;
}

// These two queries accept null and answer false. RowdbDriverOf and RowdbDatabaseName expect a
// connection.
bool RowdbIsLoggedOn(const RowdbConnection* connection) { return connection && connection->loggedOn; }
bool RowdbInTransaction(const RowdbConnection* connection) { return connection && connection->inTransaction; }
RowdbDriver RowdbDriverOf(const RowdbConnection* connection) { return connection->driver; }
const std::string& RowdbDatabaseName(const RowdbConnection* connection) { return connection->databaseName; }

int RowdbPrepare(RowdbConnection* connection, std::string_view text) {
  if (!ReadyForStatement(connection)) return ROWDB_ERROR;
  // Preparing discards any open rows and all binds and defines. Defines made for the previous
  // statement never receive this statement's columns.
  CloseRows(connection);
  connection->prepared = false;
  connection->binds.clear();
  connection->defines.clear();
  connection->lastError.clear();
  std::string error;
  if (!ParseRowdbStatement(text, connection->driver, &connection->statement, &error))
    return RowdbFail(connection, error);
  // There is one empty bind slot per placeholder position. Each slot stays unset until
  // RowdbBindByPos fills it, and BindValue refuses to execute while any slot is unset.
  connection->binds.resize(static_cast<size_t>(connection->statement.positionCount));
  connection->prepared = true;
  return ROWDB_SUCCESS;
}

int RowdbPrepare(RowdbConnection* connection, const char* text, size_t length) {
  // A null text is refused here. A non-null text is read for exactly length bytes and may contain
  // zeros.
  if (!text) return RowdbFail(connection, "no statement text");
  return RowdbPrepare(connection, std::string_view(text, length));
}

int RowdbBindByPos(RowdbConnection* connection, int position, const void* value, int32_t size, uint16_t type,
                   const int16_t* indicator) {
  if (!ReadyForStatement(connection)) return ROWDB_ERROR;
  if (!connection->prepared) return RowdbFail(connection, "bind without a prepared statement");
  if (position < 1 || position > connection->statement.positionCount)
    return RowdbFail(connection, "bind position " + std::to_string(position) + " out of range");
  // Only the pointers and size are kept. The bound buffer and indicator are read at RowdbExecute,
  // so they must stay valid, and may still be changed, until then.
  connection->binds[static_cast<size_t>(position - 1)] = RowdbBind{true, value, size, type, indicator};
  return ROWDB_SUCCESS;
}

int RowdbDefineByPos(RowdbConnection* connection, int position, void* buffer, int32_t size, uint16_t type,
                     int16_t* indicator, uint16_t* returnLength) {
  if (!ReadyForStatement(connection)) return ROWDB_ERROR;
  if (!connection->prepared) return RowdbFail(connection, "define without a prepared statement");
  // Defines may be made in any order up to position 4096. The list grows to the highest position,
  // and positions skipped in between stay unset.
  if (position < 1 || position > 4096) return RowdbFail(connection, "define position out of range");
  // A BLOB define's buffer is a RowdbLob, so its size is not checked.
  if (!buffer || (type != SQLT_BLOB && size <= 0)) return RowdbFail(connection, "define without a buffer");
  if (connection->defines.size() < static_cast<size_t>(position)) connection->defines.resize(static_cast<size_t>(position));
  connection->defines[static_cast<size_t>(position - 1)] = RowdbDefine{true, buffer, size, type, indicator, returnLength};
  return ROWDB_SUCCESS;
}

int RowdbExecute(RowdbConnection* connection, uint32_t iterations, uint32_t mode) {
  if (!ReadyForStatement(connection)) return ROWDB_ERROR;
  if (!connection->prepared) return RowdbFail(connection, "execute without a prepared statement");
  CloseRows(connection);
  const RowdbStatementText& statement = connection->statement;
  // Iterations 0 runs a query and leaves its rows open for RowdbFetch. Iterations 1 runs the
  // statement and, for a query, fetches the first row into the defines.
  if (iterations > 1) return RowdbFail(connection, "more than one iteration is not offered");
  if (iterations == 0 && statement.kind != RowdbStatementKind::Query)
    return RowdbFail(connection, "zero iterations for a statement that is not a query");

  // Every bind is converted before anything is sent. A bad bind fails the execute without touching
  // the database or the transaction.
  std::vector<RowdbValue> values(connection->binds.size());
  for (size_t b = 0; b < connection->binds.size(); ++b)
    if (!BindValue(connection, static_cast<int>(b + 1), connection->binds[b], &values[b])) return ROWDB_ERROR;

  if (statement.kind == RowdbStatementKind::Definition) {
    if (RunDefinition(connection, values) != ROWDB_SUCCESS) return ROWDB_ERROR;
    // Definitions return no rows to the caller. Any rows the last part opened are closed.
    CloseRows(connection);
    return ROWDB_SUCCESS;
  }
  if (RunInTransaction(connection, values, (mode & ROWDB_COMMIT_ON_SUCCESS) != 0) != ROWDB_SUCCESS) return ROWDB_ERROR;

  int status = ROWDB_SUCCESS;
  if (connection->rowsOpen && iterations == 1) {
    status = FetchIntoDefines(connection);
    if (status == ROWDB_ERROR) return ROWDB_ERROR;
    // A query run once is read by its first row alone: its rows end here rather than
    // stay open for whatever statement comes next, so rows left open always mean a loop
    // over them is under way.
    CloseRows(connection);
  } else if (!connection->rowsOpen && statement.kind == RowdbStatementKind::Query && iterations == 1) {
    // A query run once that opened no rows reports ROWDB_NO_DATA, just as an empty result does
    // after a fetch.
    status = ROWDB_NO_DATA;
  }
  if (mode & ROWDB_COMMIT_ON_SUCCESS) {
    // Only an iterations-0 query can still have rows open here. This applies on SQLite only.
    if (connection->driver == RowdbDriver::SQLite && connection->rowsOpen) {
      // The commit must not wait for the rest of the rows; they are not wanted after it.
      CloseRows(connection);
    }
    // The status of the first fetch (success or ROWDB_NO_DATA) is kept and returned after a
    // successful commit.
    if (CommitPending(connection) != ROWDB_SUCCESS) return ROWDB_ERROR;
  }
  return status;
}

int RowdbFetch(RowdbConnection* connection, uint32_t rows) {
  if (!ReadyForStatement(connection)) return ROWDB_ERROR;
  if (rows == 0) {
    // A fetch of zero rows abandons the rest of the result and succeeds even if no rows were open.
    CloseRows(connection);
    return ROWDB_SUCCESS;
  }
  if (rows > 1) return RowdbFail(connection, "one row per fetch");
  // FetchIntoDefines returns 0 while rows remain and 100 at the end. A loop reads until it gets
  // 100 or -1, by which time the rows are already closed.
  return FetchIntoDefines(connection);
}

bool RowdbFetching(const RowdbConnection* connection) { return connection && connection->rowsOpen; }

int RowdbCommit(RowdbConnection* connection) {
  if (!ReadyForStatement(connection)) return ROWDB_ERROR;
  // Open rows are closed even when there is nothing to commit. CommitPending also ends a read
  // transaction.
  CloseRows(connection);
  return CommitPending(connection);
}

int RowdbBeginRead(RowdbConnection* connection) {
  if (!ReadyForStatement(connection)) return ROWDB_ERROR;
  // Inside a write transaction, an already open read, or with a driver that has no beginRead
  // statement, this succeeds without doing anything.
  if (connection->inTransaction || connection->readTransaction || connection->ops->beginRead == nullptr)
    return ROWDB_SUCCESS;
  CloseRows(connection);
  if (Command(connection, connection->ops->beginRead) != ROWDB_SUCCESS) return ROWDB_ERROR;
  connection->readTransaction = true;
  return ROWDB_SUCCESS;
}

int RowdbEndRead(RowdbConnection* connection) {
  if (!ReadyForStatement(connection)) return ROWDB_ERROR;
  return EndRead(connection);
}

int RowdbRollback(RowdbConnection* connection) {
  if (!ReadyForStatement(connection)) return ROWDB_ERROR;
  // Only a write transaction is rolled back. An open read transaction is left for RowdbEndRead or
  // the next write.
  if (!connection->inTransaction) return ROWDB_SUCCESS;
  CloseRows(connection);
  connection->inTransaction = false;
  return Command(connection, "ROLLBACK");
}

int RowdbKeepFewPages(RowdbConnection* connection, bool few) {
  if (!ReadyForStatement(connection)) return ROWDB_ERROR;
  return connection->ops->keepFewPages(connection, few);
}

void RowdbReleaseMemory(RowdbConnection* connection) {
  if (ReadyForStatement(connection)) connection->ops->releaseMemory(connection);
}

// The row count is accepted and ignored, since rows are fetched one at a time.
int RowdbSetPrefetch(RowdbConnection* connection, uint32_t) {
  return ReadyForStatement(connection) ? ROWDB_SUCCESS : ROWDB_ERROR;
}

int RowdbGetRowId(RowdbConnection* connection, RowdbRowId* rowId) {
  if (!ReadyForStatement(connection)) return ROWDB_ERROR;
  if (!rowId) return RowdbFail(connection, "no row id descriptor");
  // The current row is cleared whenever rows close. An iterations-1 execute closes its rows, so
  // this works only on a row fetched by RowdbFetch while a loop is under way.
  if (!connection->rowsOpen || connection->currentRow.empty()) return RowdbFail(connection, "no fetched row");
  for (size_t c = 0; c < connection->columnNames.size() && c < connection->currentRow.size(); ++c) {
    // The first column whose name matches "rowdb_rowid" case-insensitively supplies the identity,
    // printed as text.
    if (strcasecmp(connection->columnNames[c].c_str(), "rowdb_rowid") == 0) {
      rowId->text = ValueAsText(connection->currentRow[c]);
      return ROWDB_SUCCESS;
    }
  }
  return RowdbFail(connection, "the query selects no row identity");
}

bool RowdbSameName(const RowdbConnection* connection, std::string_view stored, std::string_view name) {
  // Under PostgreSQL the name is first passed through PostgresIdentifier, then compared to the
  // stored name ignoring case and requiring equal length.
  const std::string expected = connection && connection->driver == RowdbDriver::PostgreSQL ? PostgresIdentifier(name)
                                                                                              : std::string(name);
  return stored.size() == expected.size() && strncasecmp(stored.data(), expected.data(), stored.size()) == 0;
}

int RowdbDescribeTable(RowdbConnection* connection, std::string_view table, std::vector<RowdbColumnInfo>* columns) {
  if (!ReadyForStatement(connection)) return ROWDB_ERROR;
  if (!columns) return RowdbFail(connection, "no column list");
  columns->clear();
  if (connection->ops->describe(connection, table, columns) != ROWDB_SUCCESS) return ROWDB_ERROR;
  // The driver's describe returns no columns for an unknown table, and this is turned into an
  // error.
  if (columns->empty()) return RowdbFail(connection, "table " + std::string(table) + " does not exist");
  return ROWDB_SUCCESS;
}

int RowdbLobGetLength(RowdbConnection* connection, const RowdbLob* lob, uint32_t* length) {
  if (!connection) return ROWDB_ERROR;
  if (!lob || !length) return RowdbFail(connection, "no BLOB locator");
  if (!lob->present) return RowdbFail(connection, "BLOB locator holds no value");
  // An opened lob reports the length the driver recorded at RowdbLobOpen. A fetched lob reports
  // the bytes it holds.
  const uint64_t size = lob->opened ? lob->length : lob->bytes.size();
  if (size > UINT32_MAX) return RowdbFail(connection, "BLOB too large");
  *length = static_cast<uint32_t>(size);
  return ROWDB_SUCCESS;
}

int RowdbLobOpen(RowdbConnection* connection, std::string_view table, std::string_view column,
                 std::string_view keyColumn, int64_t key, RowdbLob* lob) {
  if (!ReadyForStatement(connection)) return ROWDB_ERROR;
  if (!lob) return RowdbFail(connection, "no BLOB locator");
  *lob = RowdbLob{};
  // The table, column and key names must each pass IsPlainSQLName before the driver is given them.
  if (!IsPlainSQLName(table) || !IsPlainSQLName(column) || !IsPlainSQLName(keyColumn))
    return RowdbFail(connection, "BLOB locator names are not plain names");
  CloseRows(connection);
  connection->prepared = false; // the driver's queries take the connection's one statement
  lob->table.assign(table);
  lob->column.assign(column);
  lob->keyColumn.assign(keyColumn);
  lob->key = key;
  if (connection->ops->lobOpen(connection, lob) != ROWDB_SUCCESS) {
    *lob = RowdbLob{};
    return ROWDB_ERROR;
  }
  lob->opened = true;
  lob->present = true;
  return ROWDB_SUCCESS;
}

int RowdbInsertWithLob(RowdbConnection* connection, std::string_view table,
                       const std::vector<RowdbColumnValue>& columns, std::string_view lobColumn,
                       uint64_t length, RowdbLobReader reader, void* readerContext, uint32_t mode) {
  if (!ReadyForStatement(connection)) return ROWDB_ERROR;
  if (!reader) return RowdbFail(connection, "no BLOB reader");
  if (length > ROWDB_LOB_MAX)
    return RowdbFail(connection, "BLOB of " + std::to_string(length) + " bytes is larger than the database keeps");
  if (!IsPlainSQLName(table) || !IsPlainSQLName(lobColumn)) return RowdbFail(connection, "BLOB row names are not plain names");
  RowdbLobInsert insert;
  insert.table.assign(table);
  insert.lobColumn.assign(lobColumn);
  insert.length = length;
  insert.reader = reader;
  insert.readerContext = readerContext;
  for (size_t c = 0; c < columns.size(); ++c) {
    const RowdbColumnValue& column = columns[c];
    if (!IsPlainSQLName(column.column)) return RowdbFail(connection, "BLOB row names are not plain names");
    // A column with neither a buffer nor an indicator takes its expression text instead of a
    // value. A column with neither is refused.
    if (!column.value && !column.indicator) {
      if (column.expression.empty()) return RowdbFail(connection, "column " + column.column + " has no value");
      insert.expressions.emplace_back(column.column, column.expression);
      continue;
    }
    RowdbValue value;
    // Positions in failure texts count from 1 through the caller's column list, including columns
    // that were given expressions.
    if (!BindValue(connection, static_cast<int>(c + 1),
                   RowdbBind{true, column.value, column.size, column.type, column.indicator}, &value))
      return ROWDB_ERROR;
    insert.names.push_back(column.column);
    insert.values.push_back(std::move(value));
  }
  CloseRows(connection);
  connection->prepared = false;
  connection->lastError.clear();
  // The insert is guarded as a write that is not a query and not alone. It therefore always runs
  // inside a transaction, opened here if none is open.
  if (RunGuarded(connection, true, false, [&] { return connection->ops->insertLob(connection, insert); }) !=
      ROWDB_SUCCESS)
    return ROWDB_ERROR;
  if (mode & ROWDB_COMMIT_ON_SUCCESS) return CommitPending(connection);
  return ROWDB_SUCCESS;
}

int RowdbLobRead(RowdbConnection* connection, const RowdbLob* lob, uint32_t* amount, uint32_t offset, void* buffer,
                 uint32_t bufferSize) {
  if (!connection) return ROWDB_ERROR;
  if (!lob || !amount) return RowdbFail(connection, "no BLOB locator");
  if (!lob->present) return RowdbFail(connection, "BLOB locator holds no value");
  *amount = 0;
  const size_t total = lob->opened ? lob->length : lob->bytes.size();
  // Offsets count from 1. Offset total+1 is allowed and reads nothing, returning success with
  // amount 0.
  if (offset < 1 || (offset - 1) > total) return RowdbFail(connection, "BLOB offset beyond its end");
  if (!buffer && bufferSize > 0) return RowdbFail(connection, "no buffer");
  const size_t start = offset - 1;
  // For example, a 10-byte lob read from offset 1 into a 4-byte buffer gives 4 bytes, if
  // ROWDB_LOB_PIECE is at least 4. Since 4 < 10, ROWDB_NEED_DATA is returned, and the next read
  // starts at offset 5.
  const size_t piece = std::min<size_t>({total - start, bufferSize, ROWDB_LOB_PIECE});
  if (lob->opened) {
    // Opened lobs are read through the driver on each call, which takes the connection's
    // statement, as RowdbLobOpen does.
    if (!connection->loggedOn) return RowdbFail(connection, "not logged on");
    CloseRows(connection);
    connection->prepared = false;
    if (piece && connection->ops->lobRead(connection, lob, start, buffer, piece) != ROWDB_SUCCESS) return ROWDB_ERROR;
  } else if (piece) {
    std::memcpy(buffer, lob->bytes.data() + start, piece);
  }
  *amount = static_cast<uint32_t>(piece);
  return start + piece < total ? ROWDB_NEED_DATA : ROWDB_SUCCESS;
}

long RowdbCopyRows(RowdbConnection* from, std::string_view query, RowdbConnection* to, std::string_view table) {
  if (!ReadyForStatement(from) || !ReadyForStatement(to)) return ROWDB_ERROR;
  if (RowdbPrepare(from, query) != ROWDB_SUCCESS) return ROWDB_ERROR;
  if (from->statement.kind != RowdbStatementKind::Query || from->statement.positionCount != 0)
    return RowdbFail(from, "copy needs a query without placeholders");
  // The query runs through the same guard as any statement. Its rows are then read straight from
  // the driver, not through defines.
  if (RunInTransaction(from, {}, false) != ROWDB_SUCCESS) return ROWDB_ERROR;
  long copied = 0;
  std::string insert;
  std::vector<RowdbField> fields;
  std::vector<RowdbValue> row;
  while (from->rowsOpen) {
    int status = from->ops->fetchRow(from, &fields);
    if (status == ROWDB_NO_DATA) break;
    if (status != ROWDB_SUCCESS) {
      CloseRows(from);
      return ROWDB_ERROR;
    }
    row.resize(fields.size());
    // Each fetched field is copied into an owned value before the driver can reuse the field for
    // the next row.
    for (size_t c = 0; c < fields.size(); ++c) {
      row[c].kind = fields[c].kind;
      row[c].integer = fields[c].integer;
      row[c].real = fields[c].real;
      row[c].text.assign(fields[c].text);
    }
    // The insert text is built once, from the first row's column count. For 2 columns it reads
    // "INSERT INTO t VALUES(:1, :2)". An empty result never prepares anything on the target.
    if (insert.empty()) {
      insert = "INSERT INTO " + std::string(table) + " VALUES(";
      for (size_t c = 0; c < row.size(); ++c) insert += (c ? ", :" : ":") + std::to_string(c + 1);
      insert += ")";
      if (RowdbPrepare(to, insert) != ROWDB_SUCCESS) {
        CloseRows(from);
        return ROWDB_ERROR;
      }
    }
    // Each row runs as a separate guarded write on the target and is not committed here. The
    // caller commits or rolls back the target afterwards.
    if (RunInTransaction(to, row, false) != ROWDB_SUCCESS) {
      CloseRows(from);
      return ROWDB_ERROR;
    }
    ++copied;
  }
  CloseRows(from);
  return copied;
}

bool RowdbCheckpointDue(const RowdbConnection* connection) {
  // A checkpoint is never due while a write transaction is open.
  return connection && connection->loggedOn && !connection->inTransaction && connection->ops->checkpointDue(connection);
}

void RowdbCheckpoint(RowdbConnection* connection) {
  if (RowdbCheckpointDue(connection)) connection->ops->checkpoint(connection);
}

int RowdbErrorGet(const RowdbConnection* connection, int32_t* code, char* buffer, size_t size) {
  if (!connection) return ROWDB_ERROR;
  if (connection->lastError.empty()) return ROWDB_NO_DATA;
  // There is no numeric error code, so any recorded error reports -1.
  if (code) *code = -1;
  if (buffer && size > 0) {
    // The message is cut to size-1 bytes so there is always room for the terminator.
    const size_t n = std::min(size - 1, connection->lastError.size());
    std::memcpy(buffer, connection->lastError.data(), n);
    buffer[n] = '\0';
  }
  return ROWDB_SUCCESS;
}

const std::string& RowdbLastError(const RowdbConnection* connection) {
  // A null connection gets a shared empty string, so the returned reference is always valid.
  static const std::string none;
  return connection ? connection->lastError : none;
}
