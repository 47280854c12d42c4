// Reader of sectioned key=value text files (corvane.ini, tables.ini, _tables.ini). A file
// is read once into an index of its sections and keys, so looking keys up costs nothing
// however large the file. Lines are read whole: a long line is never split into false
// lines, and keys and values are kept whole, for their readers to bound.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// The longest line read; a longer one is refused (logged) and skipped to its end.
inline constexpr size_t kIniLineLimit = 65536;

// Line kinds returned by ParseIniLine.
enum IniLineKind { kIniEmpty = 0, kIniOther = 1, kIniKeyValue = 2, kIniSection = 3 };

// What ReadIniLine returns besides a line end (10) or a last line without one (32).
inline constexpr int kIniEndOfFile = -1;
inline constexpr int kIniBadArgument = -2;
inline constexpr int kIniLineTooLong = -3;  // line holds nothing; the file is past its end

// Reads one whole line without its LF or CR LF (a lone CR stays in the line). Returns 10
// after a line end, 32 when the file ended after some characters, kIniEndOfFile when
// nothing was left, kIniBadArgument for a NULL file, kIniLineTooLong for a line longer
// than kIniLineLimit.
int ReadIniLine(FILE* file, std::string& line);

// Trims the line (blanks and tabs) and classifies it (IniLineKind). key receives the
// whole line (kind 1), the key exactly as written before the first '=' (kind 2) or the
// section name (kind 3); value the value (kind 2, without a pair of surrounding double
// quotes) and is empty otherwise.
int ParseIniLine(std::string_view line, std::string& key, std::string& value);

// The sections and keys of one file. Section names and keys are compared without regard
// to case; only the first section of a name and the first occurrence of a key in it
// count, and keys before the first section head belong to none.
class IniIndex {
 public:
  IniIndex() = default;
  // Reads the open file from where it stands; name is used in log lines.
  IniIndex(FILE* file, const std::string& name);

  bool HasSection(std::string_view section) const;
  // The value, or null when the section or the key is missing.
  const std::string* Get(std::string_view section, std::string_view key) const;

 private:
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> sections_;
};

// Reads the file at path into index. 0, or -1 (errno set) when it cannot be opened; a
// path that is not a regular file is refused and logged (a FIFO would never end).
int LoadIniFile(const std::string& path, IniIndex& index);

// The value of key in section; nullopt when missing.
std::optional<std::string> GetIniString(const IniIndex& index, std::string_view section,
                                        std::string_view key);

// The value read as a decimal integer with atoi's rules (saturating instead of
// overflowing); defaultValue when the key is missing or its value is empty.
int GetIniInt(const IniIndex& index, std::string_view section, std::string_view key,
              int defaultValue);
