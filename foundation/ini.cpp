#include "foundation/ini.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/strings.h"

namespace {

// Moves the trimmed text to the start of the line so the caller's buffer holds it.
size_t TrimInPlace(char* line) {
  char* trimmed = TrimBlanks(line);
  size_t length = strlen(trimmed);
  if (trimmed != line) memmove(line, trimmed, length + 1);
  return length;
}

bool IsSectionHead(const char* line, size_t length) {
  return length >= 2 && line[0] == '[' && line[length - 1] == ']';
}

}  // namespace

int ReadIniLine(FILE* file, char* buffer, size_t maxLength) {
  if (file == nullptr || buffer == nullptr || maxLength == 0) return -2;
  size_t length = 0;
  for (;;) {
    if (length == maxLength) {
      buffer[length] = '\0';
      return static_cast<unsigned char>(buffer[length - 1]);
    }
    int c = fgetc(file);
    if (c == EOF) {
      buffer[length] = '\0';
      return length == 0 ? -1 : 32;
    }
    if (c == '\n') {
      buffer[length] = '\0';
      return 10;
    }
    if (c == '\r') {
      // CR LF ends the line; a lone CR is an ordinary character.
      int following = fgetc(file);
      if (following == '\n') {
        buffer[length] = '\0';
        return 10;
      }
      if (following != EOF) ungetc(following, file);
    }
    buffer[length++] = static_cast<char>(c);
  }
}

int ParseIniLine(char* line, std::string& key, std::string& value) {
  key.clear();
  value.clear();
  if (line == nullptr) return kIniEmpty;
  size_t length = TrimInPlace(line);
  if (length == 0 || line[0] == ';') return kIniEmpty;

  if (const char* equals = strchr(line, '=')) {
    key.assign(line, static_cast<size_t>(equals - line));
    value.assign(equals + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (key.size() > kIniItemLength) key.resize(kIniItemLength);
    if (value.size() > kIniItemLength) value.resize(kIniItemLength);
    return kIniKeyValue;
  }
  if (IsSectionHead(line, length)) {
    key.assign(line + 1, length - 2);
    if (key.size() > kIniItemLength) key.resize(kIniItemLength);
    return kIniSection;
  }
  key.assign(line, length);
  if (key.size() > kIniItemLength) key.resize(kIniItemLength);
  return kIniOther;
}

int FindIniSection(FILE* file, const char* name) {
  if (file == nullptr || name == nullptr) return -1;
  rewind(file);
  const size_t nameLength = strlen(name);
  char line[kIniLineLength + 1];
  while (ReadIniLine(file, line, kIniLineLength) >= 0) {
    size_t length = TrimInPlace(line);
    if (length == nameLength + 2 && IsSectionHead(line, length) &&
        strncasecmp(line + 1, name, nameLength) == 0) {
      return 0;
    }
  }
  return -1;
}

std::optional<std::string> GetIniString(FILE* file, const char* section, const char* key) {
  if (key == nullptr || FindIniSection(file, section) != 0) return std::nullopt;
  char line[kIniLineLength + 1];
  std::string lineKey;
  std::string lineValue;
  while (ReadIniLine(file, line, kIniLineLength) >= 0) {
    int kind = ParseIniLine(line, lineKey, lineValue);
    if (kind == kIniSection) return std::nullopt;
    if (kind == kIniKeyValue && strcasecmp(lineKey.c_str(), key) == 0) {
      return DupString(lineValue.c_str());
    }
  }
  return std::nullopt;
}

int GetIniInt(FILE* file, const char* section, const char* key, int defaultValue) {
  std::optional<std::string> value = GetIniString(file, section, key);
  if (!value || value->empty()) return defaultValue;
  // atoi's reading, but saturating instead of overflowing.
  long long number = strtoll(value->c_str(), nullptr, 10);
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}
