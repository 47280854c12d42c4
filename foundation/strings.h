// Small text operations on NUL-terminated 8-bit texts. A blank is a space or a tab.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// printf into a text of whatever length the result needs.
// Overwrites a secret (a password, a pass phrase) before its memory is given back, in a
// way the compiler does not leave out.
void WipeSecret(void* data, size_t size);

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list arguments)
    __attribute__((format(printf, 1, 0)));

// A copy of the text; nullopt for NULL (or, logged, when memory is short).
std::optional<std::string> DupString(const char* text);

// a-z to A-Z in place; returns the text (NULL for NULL).
char* UpperCaseString(char* text);
void UpperCaseString(std::string& text);

// Past leading blanks, with trailing blanks cut in place; NULL for NULL.
char* TrimBlanks(char* text);
std::string_view TrimBlanks(std::string_view text);

// -1 for NULL; 1 when empty or only white space; else 0.
int IsBlankString(const char* text);

// Bytes a peer sent as a text, without the NULs that end them (a peer may send its
// terminator, or pad). A NUL before other bytes stays: whoever judges the text refuses
// it there, rather than the text being cut short without a word.
std::string TextWithoutTrailingNULs(std::string_view bytes);

// 1 when the trimmed text is an optional '-' and 1 to 10 decimal digits whose value
// fits 32 bits (-2147483648 to 2147483647); else 0 (a lone '-' too).
int IsIntegerString(const char* text);

// For "\"...\"" of at least two characters: cuts the last quote in place and returns
// a pointer past the first; otherwise the text itself.
char* StripQuotes(char* text);

// Optional '-' then decimal digits; 0 for NULL or any other character. Wraps on
// overflow.
int ParseDecimal(const char* text);

// Copies at most size - 1 characters and terminates; logs when the source had to be
// cut. NULL source gives "". Size 0 writes nothing. Returns target.
char* CopyStringBounded(char* target, const char* source, size_t size);

// Appends source when the joined length stays below size; otherwise logs and leaves
// target unchanged. NULL for NULL arguments, else target.
char* JoinStringBounded(char* target, const char* source, size_t size);

// 1 when strtod consumes the whole text (the empty text counts); 0 for NULL.
int IsNumberString(const char* text);

// The text broken between words for a terminal: it starts at `column` (the cursor's
// place already), and each further line starts with `indent` blanks; no line passes
// `width` columns unless one word is longer. Ends with a line feed.
std::string WrapWords(std::string_view text, size_t indent, size_t column, size_t width);

// 1 for the built-in names _LINKS, _ANNOTATIONS, _FAILED_ENTRIES and _AUDIT (any case),
// or a letter followed by letters, digits and '_'; else 0.
int IsValidTableName(const char* name);

// Length of the UTF-8 sequence at p: 0 at the end, 2-4 for a complete multi-byte
// sequence, 1 otherwise.
int UTF8SeqLength(const char* p);

// Length of the well-formed UTF-8 character at the start of text (no overlong form, no
// surrogate, at most U+10FFFF): 1 for ASCII, 2 to 4 for a multi-byte character, 0 when
// the text is empty or its first bytes are not one character.
size_t UTF8CharacterLength(std::string_view text);

// Characters in the text, stepping with UTF8SeqLength; 0 for NULL.
int UTF8CharCount(const char* text);

// 1 for NULL, empty or well-formed (lead bytes C0-F7 with their continuation bytes).
int IsValidUTF8(const char* text);

// Moves the text after the first LF to the start of the buffer, clears the bytes left
// behind and turns every further LF into NUL, so the buffer becomes a list of
// NUL-terminated lines ended by an empty one. No change without an LF. Returns text.
char* DropFirstLine(char* text);

// Reads a line of at most size - 1 characters, dropping CRs, ending at LF or end of
// file; NULL for bad arguments, size below 2, or end of file with nothing read.
char* ReadTextLine(FILE* file, char* buffer, size_t size);

// The next word (ASCII letters, digits, '-', '.', '_') or double-quoted text with
// backslash escapes (quotes kept when keepQuotes) after blanks, tabs, CR and LF.
// nullopt when the item is 1024 characters or longer, or a quoted text is not closed.
// next receives the position after the item.
std::optional<std::string> ScanToken(const char* text, const char** next, bool keepQuotes);

// Text escaped for XML (&amp; &quot; &lt; &gt; &apos;; well-formed UTF-8 characters
// unchanged; when the text is not valid UTF-8 every other byte outside ASCII letters and
// digits as &#n;). nullopt for NULL or when the result would reach 16370 characters.
std::optional<std::string> XMLEscapeText(const char* text);
