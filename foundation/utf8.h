// UTF-8 as databases accept it, and the 8-bit texts of the archive carried as UTF-8.
// Text of String and ASCII fields, names and display names is 8-bit: each byte is one
// Latin-1 character. Only UTF8 fields hold UTF-8.
#pragma once

#include <string>
#include <string_view>

// True when every sequence is the shortest form of a code point up to U+10FFFF that is
// not a surrogate (what SQL databases store as UTF-8). The empty text is well-formed.
bool IsWellFormedUTF8(std::string_view text);

// How many bytes from the start are ASCII (below 0x80), the same in Latin-1 and UTF-8:
// text.size() when all are. Texts are read many rows at a time, so this goes eight bytes
// at a step.
size_t ASCIIPrefixLength(std::string_view text);

// Each byte as the Latin-1 character it stands for, in UTF-8 (bytes below 0x80 stay).
std::string Latin1ToUTF8(std::string_view text);

// The reverse: a well-formed UTF-8 text as Latin-1 bytes; a character above U+00FF
// becomes '?'. False (out untouched) when the text is not well-formed UTF-8.
bool UTF8ToLatin1(std::string_view text, std::string* out);
