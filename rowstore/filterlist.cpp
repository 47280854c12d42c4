/*
 * Builds one user's filter list from QQQ__FILTER_MAP on the main connection. The user name is
 * bound as text, and both it and the UNAME column are compared upper-cased through the dialect's
 * BinaryText. Each KEYVALUE is fetched into a fixed buffer, stripped of trailing blanks, and
 * joined to the list with line feeds, staying under kMaxFilterListLength.
 */
#include "rowstore/filterlist.h"

#include <cstring>

#include "foundation/log.h"
#include "rowstore/connection.h"

namespace {

// Bytes of one KEYVALUE as the list takes it.
constexpr int32_t kValueSize = 4095;

}  // namespace

// Gives "UPPER(" + the dialect's binary form of UNAME + ")". The query wraps the bound name the
// same way, so both sides are converted alike.
std::string FilterMapUserKey(const RowdbDialect& dialect) { return "UPPER(" + dialect.BinaryText("UNAME") + ")"; }

std::optional<std::string> GetFilterListOracle(const char* userName) {
  if (userName == nullptr || *userName == '\0') return std::nullopt;
  const RowdbDialect& dialect = RowStoreDialect(kMain);
  const std::string sql = "SELECT KEYVALUE from QQQ__FILTER_MAP WHERE " + FilterMapUserKey(dialect) + " = UPPER(" +
                          dialect.BinaryText(":S_1") + ")";
  if (PrepareOn(sql, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "GetFilterListOracle:Unable to prepare select statement");
    return std::nullopt;
  }
  // One byte beyond kValueSize holds the terminator of the SQLT_STR define; the zero fill keeps
  // the buffer terminated.
  char value[kValueSize + 1] = {};
  int16_t indicator = 0;
  if (DefineOn(1, value, kValueSize + 1, SQLT_STR, &indicator, nullptr, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "GetFilterListOracle:Error during define of value");
    return std::nullopt;
  }
  // The name is bound by its length, without its terminator, as SQLT_CHR.
  if (BindOn(1, userName, static_cast<int32_t>(std::strlen(userName)), SQLT_CHR, nullptr, kMain) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "GetFilterListOracle:Error during bind of value");
    return std::nullopt;
  }
  // ROWDB_NO_DATA from the execute is not treated as a failure. The status stays ROWDB_NO_DATA,
  // the fetch loop never runs, and a user without rows gets "".
  int status = ExecuteOn(0, ROWDB_DEFAULT, kMain);
  if (status != ROWDB_SUCCESS) {
    LogMessage(0, "GetFilterListOracle:No data found on execute");
    if (status != ROWDB_NO_DATA) {
      ReportOracleError(status, "GetFilterListOracle:Error during execution of search");
      return std::nullopt;
    }
  }
  std::string list;
  size_t values = 0;
  // Testing status first keeps FetchOn from running after an execute that already returned
  // ROWDB_NO_DATA.
  while (status == ROWDB_SUCCESS && (status = FetchOn(kMain)) == ROWDB_SUCCESS) {
    if (indicator == ROWDB_NULL_INDICATOR) {
      LogMessage(0, "GetFilterListOracle:Null value returned");
      value[0] = '\0';
    }
    // strnlen stops at kValueSize even without a terminator. The blanks are then cut: "ab  "
    // becomes length 2.
    size_t length = strnlen(value, kValueSize);
    while (length > 0 && value[length - 1] == ' ') --length;
    // Room is kept for the separator and the terminator of the list as sent.
    if (length + list.size() > kMaxFilterListLength - 2) {
      // Example: a list of 99990 characters and a value of 8 give 99998, which passes 99997, so
      // the whole list is refused.
      LogMessage(0, "GetFilterListOracle:Value list exceeds limit of 99999 chars");
      EndRowsOn(kMain);
      return std::nullopt;
    }
    // A line feed goes between every two values, so an empty value (the first one
    // included) stays an entry of its own.
    if (values++ > 0) list += '\n';
    list.append(value, length);
  }
  // The loop ends normally only on ROWDB_NO_DATA.
  if (status != ROWDB_NO_DATA) {
    ReportOracleError(status, "GetFilterListOracle:Error during execution of search");
    return std::nullopt;
  }
  return list;
}
