// The keys of corvane.ini in one table: each key's section, type, default, range and
// meaning. The settings reader takes every key's section, default and range from it, the
// server's --help prints it, and the README's reference table is the same table rendered
// as Markdown (a test holds the README, the reader and the table together), so a setting
// is described in one place.
#pragma once

#include <span>
#include <string>
#include <string_view>

enum class SettingType {
    Text,    // taken as written
    Number,  // a whole number, within its range when it has one
    Secret,  // in password form: "PLAIN:text", "B64:base64", or the text as it stands
};

struct SettingKey {
    const char* section;      // "SETTINGS" or "RC5"
    const char* key;          // as written in the file; "A, B" for keys that go together
    SettingType type;
    const char* text;         // Text and Secret: what an absent key means ("" none)
    int number;               // Number: what an absent or empty key means
    int least;                // Number: its range; least == most == 0 for any number
    int most;
    bool required;            // the start is refused without it
    const char* worked;       // the default as the help tells it, when the reader works it out
                              // from other settings (the text or number above then goes unused)
    const char* meaning;
};

std::span<const SettingKey> SettingKeys();

// The entry of a key (one of the names of an entry of keys that go together), nullptr for
// a key the table does not hold.
const SettingKey* FindSettingKey(std::string_view key);

// The default and the range as the help and the README tell them.
std::string SettingDefaultText(const SettingKey& key);
std::string SettingRangeText(const SettingKey& key);

// The table for a terminal: one "KEY (default: ...)" line per key, its meaning below it,
// indented, every line within 80 columns.
std::string SettingKeysText();

// The table as the README's Markdown table: a header row, then one row per key.
std::string SettingKeysMarkdown();
