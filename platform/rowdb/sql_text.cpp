/*
 * Turns the archive's statement text into the driver's SQL: ParseRowdbStatement splits it at ';'
 * into parts, replaces each :name placeholder with a numbered driver parameter (?n on SQLite, $n
 * on PostgreSQL), and records for each part which caller position feeds each parameter. On
 * PostgreSQL every unquoted name is passed through PostgresIdentifier, which shortens names past
 * the server's limit, and PostgresStoredName gives the lower-case form the server keeps such a
 * name in. The statement kind comes from the first word of the first non-blank part. The literal
 * and name checks serve callers that build SQL text themselves.
 */
#include "platform/rowdb/sql_text.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>

#include "foundation/strings.h"

namespace {

// Longest identifier PostgreSQL keeps; it cuts a longer one silently, so two long names sharing
// their first 63 characters would meet.
constexpr size_t kPostgresNameLimit = 63;

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

std::string UpperText(std::string_view text) {
  std::string upper(text);
  UpperCaseString(upper);
  return upper;
}

std::string FirstWord(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
  size_t start = i;
  while (i < sql.size() && IsNameChar(sql[i])) ++i;
  return UpperText(sql.substr(start, i - start));
}

RowdbStatementKind KindOf(std::string_view sql) {
  const std::string word = FirstWord(sql);
  if (word == "SELECT") return RowdbStatementKind::Query;
  if (word == "CREATE" || word == "ALTER" || word == "DROP" || word == "ATTACH" ||
      word == "DETACH" || word == "TRUNCATE")
    return RowdbStatementKind::Definition;
  // Any other first word, INSERT, UPDATE or WITH among them, counts as a write.
  return RowdbStatementKind::Write;
}

// One statement being written in the driver's syntax.
struct PartBuilder {
  RowdbStatementPart part;
  // Filled and consulted only in a block, where a name repeated within one part reuses its driver
  // parameter.
  std::map<std::string, int> localByName; // block: driver parameter of each name
};

} // namespace

// A 70-character name keeps its first 46 characters and gains "_" and 16 hex digits of the hash:
// 63 in all, and two long names with one prefix still differ.
std::string PostgresIdentifier(std::string_view name) {
  if (name.size() <= kPostgresNameLimit) return std::string(name);
  // FNV-1a, 64 bits, over the name in upper case: unquoted names are case-blind.
  uint64_t hash = 14695981039346656037ull;
  for (char c : UpperText(name)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  // 17 characters plus the terminating NUL.
  char suffix[18];
  std::snprintf(suffix, sizeof suffix, "_%016llx", static_cast<unsigned long long>(hash));
  return std::string(name.substr(0, kPostgresNameLimit - 17)) + suffix;
}

// PostgreSQL folds unquoted names to lower case, so this is the name as a describe of the server
// returns it.
std::string PostgresStoredName(std::string_view name) {
  std::string stored = PostgresIdentifier(name);
  for (char& c : stored) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return stored;
}

// Stricter than IsNameChar: a letter first, and neither '$' nor '#'.
bool IsPlainSQLName(std::string_view name) {
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// O'Brien becomes 'O''Brien'.
std::string QuoteSQLLiteral(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

bool ParseRowdbStatement(std::string_view text, RowdbDriver driver, RowdbStatementText* out,
                         std::string* error) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  *out = RowdbStatementText{};
  out->text = std::string(text);

  // Caller positions: by occurrence in a statement, by distinct name in a block. A block
  // is known only once a second statement appears, so both numberings are kept.
  struct Placeholder {
    size_t part;
    size_t offset; // in the part's SQL, where the driver parameter goes
    std::string name;
  };
  std::vector<Placeholder> placeholders;
  std::vector<std::string> parts(1);

  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    std::string& sql = parts.back();
    // Quoted text is copied whole, a doubled quote counting as part of it, so a ':' or ';' inside
    // is never a placeholder or a split.
    if (c == '\'' || c == '"') {
      size_t end = i + 1;
      for (;;) {
        end = text.find(c, end);
        if (end == std::string_view::npos) {
          *error = "unterminated quoted text in statement";
          return false;
        }
        if (end + 1 < text.size() && text[end + 1] == c) {
          end += 2;
          continue;
        }
        break;
      }
      sql.append(text.substr(i, end + 1 - i));
      i = end + 1;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      size_t end = text.find('\n', i);
      if (end == std::string_view::npos) end = text.size();
      sql.append(text.substr(i, end - i));
      i = end;
    } else if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      sql.append("::");
      i += 2;
    } else if (c == ':' && i + 1 < text.size() && IsNameChar(text[i + 1])) {
      size_t end = i + 1;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      placeholders.push_back({parts.size() - 1, sql.size(), UpperText(text.substr(i + 1, end - i - 1))});
      i = end;
    } else if (IsNameStart(c)) {
      size_t end = i;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      std::string_view name = text.substr(i, end - i);
      if (driver == RowdbDriver::PostgreSQL)
        sql.append(PostgresIdentifier(name));
      else
        sql.append(name);
      i = end;
    } else if (c == ';') {
      parts.emplace_back();
      ++i;
    } else {
      sql.push_back(c);
      ++i;
    }
  }

  // Drop empty statements (a trailing ';', blank text between two).
  std::vector<size_t> keptIndex(parts.size(), SIZE_MAX);
  std::vector<std::string> kept;
  for (size_t p = 0; p < parts.size(); ++p) {
    bool blank = true;
    for (char c : parts[p])
      if (!std::isspace(static_cast<unsigned char>(c))) blank = false;
    if (!blank) {
      keptIndex[p] = kept.size();
      kept.push_back(parts[p]);
    }
  }
  if (kept.empty()) {
    *error = "empty statement";
    return false;
  }
  out->block = kept.size() > 1;
  out->kind = KindOf(kept.front());

  std::vector<PartBuilder> builders(kept.size());
  std::map<std::string, int> blockPositions;
  // Insert driver parameters from the back so earlier offsets stay valid.
  std::vector<std::vector<std::pair<size_t, std::string>>> inserts(kept.size());
  for (const Placeholder& placeholder : placeholders) {
    const size_t p = keptIndex[placeholder.part];
    PartBuilder& builder = builders[p];
    int position;
    // In the block "UPDATE t SET a=:x WHERE b=:y; DELETE FROM u WHERE c=:x", x is position 1 and y
    // 2; the first part gets positions [1,2] as ?1 ?2 and the second [1] as ?1. A single statement
    // with :x twice instead gets positions 1 and 2.
    if (out->block) {
      auto found = blockPositions.find(placeholder.name);
      if (found == blockPositions.end())
        found = blockPositions.emplace(placeholder.name, static_cast<int>(blockPositions.size()) + 1).first;
      position = found->second;
    } else {
      position = ++out->positionCount;
    }
    int local;
    auto known = builder.localByName.find(placeholder.name);
    if (out->block && known != builder.localByName.end()) {
      local = known->second;
    } else {
      builder.part.positions.push_back(position);
      local = static_cast<int>(builder.part.positions.size());
      builder.localByName[placeholder.name] = local;
    }
    // Driver parameters are numbered from 1 within each part.
    const std::string marker = (driver == RowdbDriver::PostgreSQL ? "$" : "?") + std::to_string(local);
    inserts[p].emplace_back(placeholder.offset, marker);
  }
  if (out->block) out->positionCount = static_cast<int>(blockPositions.size());
  for (size_t p = 0; p < kept.size(); ++p) {
    std::string sql = kept[p];
    // Inserting from the highest offset down keeps the lower offsets where they were recorded.
    for (auto it = inserts[p].rbegin(); it != inserts[p].rend(); ++it) sql.insert(it->first, it->second);
    builders[p].part.sql = std::move(sql);
    out->parts.push_back(std::move(builders[p].part));
  }
  return true;
}
