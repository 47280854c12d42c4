// Reader of sectioned key=value text files (corvane.ini, tables.ini). Every lookup
// rescans the open file from its start.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

inline constexpr size_t kIniLineLength = 2047;  // longest line read in one piece
inline constexpr size_t kIniItemLength = 1023;  // longest key or value kept

// Line kinds returned by ParseIniLine.
enum IniLineKind { kIniEmpty = 0, kIniOther = 1, kIniKeyValue = 2, kIniSection = 3 };

// Reads one line of at most maxLength characters (buffer holds maxLength + 1 bytes)
// without its LF or CR LF. Returns -2 for bad arguments, -1 at end of file with
// nothing read, 32 when the file ended after some characters, else the character
// that ended the reading (10 for a line end, or the last character stored).
int ReadIniLine(FILE* file, char* buffer, size_t maxLength);

// Trims the line in place and classifies it (IniLineKind). key receives the whole
// line (kind 1), the key (kind 2) or the section name (kind 3); value the value
// (kind 2, without surrounding double quotes) and is empty otherwise.
int ParseIniLine(char* line, std::string& key, std::string& value);

// Rewinds and positions the file after the line "[name]" (case-insensitive).
// 0 when found, -1 otherwise.
int FindIniSection(FILE* file, const char* name);

// The value of key in the first section named section; nullopt when missing.
std::optional<std::string> GetIniString(FILE* file, const char* section, const char* key);

// The value read as a decimal integer (atoi rules); defaultValue when the key is
// missing or its value is empty.
int GetIniInt(FILE* file, const char* section, const char* key, int defaultValue);
