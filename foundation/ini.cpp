/*
 * Reads sectioned text files into an index: ReadIniLine takes one whole line from a stream,
 * ParseIniLine classifies it, and the IniIndex constructor stores section and key names
 * upper-cased, so lookups upper-case their arguments to match. LoadIniFile opens the file and
 * builds the index; GetIniString and GetIniInt read values from it.
 */
#include "foundation/ini.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/strings.h"

namespace {

std::string Upper(std::string_view text) {
  std::string upper(text);
  UpperCaseString(upper);
  return upper;
}

bool IsSectionHead(std::string_view line) {
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

}  // namespace

int ReadIniLine(FILE* file, std::string& line) {
  line.clear();
  if (file == nullptr) return kIniBadArgument;
  bool tooLong = false;
  for (;;) {
    int c = getc(file);
    if (c == EOF) {
      if (tooLong) return kIniLineTooLong;
      // A last line without a line end returns 32; an empty remainder means the file is over.
      return line.empty() ? kIniEndOfFile : 32;
    }
    if (c == '\n') return tooLong ? kIniLineTooLong : 10;
    if (c == '\r') {
      // CR LF ends the line; a lone CR is an ordinary character.
      int following = getc(file);
      if (following == '\n') return tooLong ? kIniLineTooLong : 10;
      if (following != EOF) ungetc(following, file);
    }
    if (tooLong) continue;
    // When the line already holds kIniLineLimit characters and another arrives, the line is
    // emptied and the rest is read and dropped up to its end, so the next call starts on a new
    // line; a line of exactly 65536 characters still returns 10.
    if (line.size() == kIniLineLimit) {
      tooLong = true;
      line.clear();
      continue;
    }
    line += static_cast<char>(c);
  }
}

int ParseIniLine(std::string_view line, std::string& key, std::string& value) {
  key.clear();
  value.clear();
  std::string_view trimmed = TrimBlanks(line);
  if (trimmed.empty() || trimmed.front() == ';') return kIniEmpty;
  // The '=' test comes before the section test, so "[x=y]" is read as key "[x" with value "y]".
  if (size_t equals = trimmed.find('='); equals != std::string_view::npos) {
    key.assign(trimmed.substr(0, equals));
    value.assign(trimmed.substr(equals + 1));
    // Only a matching pair is stripped: "\"a\"" gives a, while "\"a" stays as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return kIniKeyValue;
  }
  if (IsSectionHead(trimmed)) {
    key.assign(trimmed.substr(1, trimmed.size() - 2));
    return kIniSection;
  }
  key.assign(trimmed);
  return kIniOther;
}

IniIndex::IniIndex(FILE* file, const std::string& name) {
  std::unordered_map<std::string, std::string>* section = nullptr;
  std::string line;
  std::string key;
  std::string value;
  for (size_t number = 1;; ++number) {
    int end = ReadIniLine(file, line);
    if (end == kIniEndOfFile || end == kIniBadArgument) break;
    if (end == kIniLineTooLong) {
      LogMessage(0, "Line %zu of %s is longer than %zu characters and is not read", number,
                 name.c_str(), kIniLineLimit);
      continue;
    }
    int kind = ParseIniLine(line, key, value);
    if (kind == kIniSection) {
      auto [it, isNew] = sections_.try_emplace(Upper(key));
      // A repeated section head sets section to null, so its keys are dropped and the first
      // section of that name stays whole; try_emplace below likewise keeps a key's first value.
      section = isNew ? &it->second : nullptr;
    } else if (kind == kIniKeyValue && section != nullptr) {
      section->try_emplace(Upper(key), std::move(value));
    }
  }
}

bool IniIndex::HasSection(std::string_view section) const {
  return sections_.count(Upper(section)) != 0;
}

const std::string* IniIndex::Get(std::string_view section, std::string_view key) const {
  auto s = sections_.find(Upper(section));
  if (s == sections_.end()) return nullptr;
  auto k = s->second.find(Upper(key));
  return k == s->second.end() ? nullptr : &k->second;
}

int LoadIniFile(const std::string& path, IniIndex& index) {
  UniqueFileStream file = OpenRegularFileForReading(path);
  if (!file) return -1;
  index = IniIndex(file.get(), path);
  return 0;
}

std::optional<std::string> GetIniString(const IniIndex& index, std::string_view section,
                                        std::string_view key) {
  const std::string* value = index.Get(section, key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

int GetIniInt(const IniIndex& index, std::string_view section, std::string_view key,
              int defaultValue) {
  const std::string* value = index.Get(section, key);
  if (value == nullptr || value->empty()) return defaultValue;
  // atoi's reading, but saturating instead of overflowing.
  long long number = strtoll(value->c_str(), nullptr, 10);
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}
