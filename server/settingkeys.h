// The keys of corvane.ini in one table: each key's section, default and meaning. The
// server's --help prints it and the README's reference table is the same table rendered
// as Markdown (a test holds the two and the keys ReadSettings reads together), so the
// documentation of a setting lives in one place.
#pragma once

#include <span>
#include <string>

struct SettingKey {
    const char* section;       // "SETTINGS" or "RC5"
    const char* key;           // as written in the file; "A, B" for keys that go together
    const char* defaultValue;  // what an absent or empty key means
    const char* meaning;
};

std::span<const SettingKey> SettingKeys();

// The table for a terminal: one "KEY=DEFAULT" line per key, its meaning below it,
// indented, every line within 80 columns.
std::string SettingKeysText();

// The table as the README's Markdown table: a header row, then one row per key.
std::string SettingKeysMarkdown();
