// Tag lists: the text of a deposit, one or more documents' tags. Per document, one name
// line (a line that holds no colon) followed by its tag lines NAME:value (every line that
// holds a colon). Lines end with a line feed; carriage returns are removed before the
// list is split. Blank lines (empty or white space only) are ignored wherever they stand;
// tag lines before the first name line are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Document names in a tag list are shorter than this.
inline constexpr size_t kTagListNameSize = 128;

// Codes of GetNextDocumentInTagList; the deposit road answers a failed split with
// -40 minus the code.
inline constexpr int kSplitDone = 0;
inline constexpr int kSplitNoDocumentName = 0;  // with no document split off
inline constexpr int kSplitNameTooLong = -4;

// Removes every carriage return in place.
void StripCarriageReturns(std::string& text);

// Splits the next document off a tag list. Scans the lines that end with a line feed for
// the first name line; copies it, a line feed, then each following tag line and a line
// feed, up to the next name line, which `rest` then points at (nullopt when the text
// ends first; the last document's final line feed is then dropped, and a last line
// without a line feed is kept whole, colon or not). True with code kSplitDone and the
// chunk and name filled; false with code kSplitNoDocumentName ("Unable to find a
// document name") or kSplitNameTooLong (a name of 128 characters or more, or one holding
// a NUL byte, logged) and the reason in message.
bool GetNextDocumentInTagList(std::string_view text, std::string& chunk, std::optional<std::string_view>& rest,
                              std::string& name, int& code, std::string& message);

// The first document name of a tag list: the first line ended by a line feed that holds no
// colon, without its leading and trailing white space (blank lines are passed over). 0,
// or -1 when there is none, it is longer than 127 characters or it holds a NUL byte
// (name is then empty).
int GetFirstDocumentNameInTagList(std::string_view text, std::string& name);

// The texts of a tag list's documents, each from its name line up to the next name line
// (or the end of the text), as GetNextDocumentInTagList splits them, but without
// judging a name: a name line too long to name a document still begins one. Lines
// before the first name line belong to no document.
std::vector<std::string_view> GetTagListDocumentTexts(std::string_view text);

// The first line of a text, up to its first carriage return or line feed; nullopt when
// the text has neither.
std::optional<std::string_view> GetTagListFirstLine(std::string_view text);
// The first line of a text when it holds no colon (a document's name line), at most
// 1023 characters of it; nullopt when the text has no line end or the line holds a
// colon.
std::optional<std::string> GetTagListNameLine(std::string_view text);
