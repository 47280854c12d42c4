/*
 * Checks the foundation string helpers, mostly through tables of inputs and expected results that
 * a loop walks, printing the input on any failure so the failing row can be found. The bounded
 * copy and join also report truncation through the log, so those tests reset the log state before
 * each case and read the last message afterwards. Calls with null pointers and edge sizes come
 * after the loops.
 */
#include "foundation/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/log.h"

namespace {

// The size counts the terminator, so 10 bytes hold 9 characters of the ten-letter source and the
// call logs a truncation, while 11 bytes hold all ten characters and log nothing.
TEST(StringsTest, CopyStringBounded) {
  const struct {
    const char* source;
    size_t size;
    const char* expected;
    // Whether the call should leave a log message, checked by testing whether GetLastMessage is
    // empty.
    bool logged;
  } cases[] = {
      {"abcdefghij", 10, "abcdefghi", true},
      {"abcdefghij", 11, "abcdefghij", false},
      {nullptr, 5, "", false},
      {"", 1, "", false},
      {"ab", 1, "", true},
  };
  for (const auto& c : cases) {
    // Clears any message left by the previous case, so that it cannot satisfy this case's logged
    // check.
    ResetLogState();
    char target[16];
    // The '#' fill makes a missing terminator or a stray write show up in EXPECT_STREQ instead of
    // passing by chance.
    memset(target, '#', sizeof target);
    EXPECT_EQ(CopyStringBounded(target, c.source, c.size), target);
    EXPECT_STREQ(target, c.expected);
    EXPECT_EQ(GetLastMessage().empty(), !c.logged) << GetLastMessage();
  }
  ResetLogState();
  // A null target with a nonzero size only has to return without crashing; its result is not
  // checked.
  CopyStringBounded(nullptr, "x", 4);
  char untouched = '#';
  // A size of zero writes nothing, not even a terminator, yet the call still returns the target.
  EXPECT_EQ(CopyStringBounded(&untouched, "abc", 0), &untouched);
  EXPECT_EQ(untouched, '#');
  char target[10];
  CopyStringBounded(target, "abcdefghij", 10);
  // The message holds the whole source, the limit of 9 (size 10 minus the terminator), and the
  // kept text after a line break.
  EXPECT_EQ(GetLastMessage(), "abcdefghij exceeds 9, truncating to >\nabcdefghi");
}

// Joining 'abc' and 'def' needs 7 bytes with the terminator. Size 7 joins them, while size 6
// leaves the target as 'abc' and logs, so no partial join is kept.
TEST(StringsTest, JoinStringBounded) {
  const struct {
    size_t size;
    const char* expected;
    bool logged;
  } cases[] = {{7, "abcdef", false}, {6, "abc", true}};
  for (const auto& c : cases) {
    ResetLogState();
    char target[16] = "abc";
    EXPECT_EQ(JoinStringBounded(target, "def", c.size), target);
    EXPECT_STREQ(target, c.expected);
    EXPECT_EQ(GetLastMessage().empty(), !c.logged);
  }
  // This is the size-6 case's message; it reports 5, the size less the terminator.
  EXPECT_EQ(GetLastMessage(), "Tried to join abc and def into a 5 size string");
  char target[4] = "a";
  // A null on either side makes the join return nullptr.
  EXPECT_EQ(JoinStringBounded(target, nullptr, 4), nullptr);
  EXPECT_EQ(JoinStringBounded(nullptr, "a", 4), nullptr);
}

// IsIntegerString allows blanks around the text and a leading minus, but the value must fit a
// 32-bit int; leading zeros do not count against it. IsNumberString takes no blanks, but it
// accepts '+', '1.5', text of any length and the empty string.
TEST(StringsTest, NumberTests) {
  const struct {
    const char* text;
    int integer;
    int number;
  } cases[] = {
      {"  -42  ", 1, 0}, {"-42", 1, 1}, {"12345678901", 0, 1}, {"1234567890", 1, 1},
      {"-", 0, 0},       {"", 0, 1},    {"   ", 0, 0},         {"1.5", 0, 1},
      {"12a", 0, 0},     {"+5", 0, 1},  {nullptr, 0, 0},      {" - ", 0, 0},
      // Ten digits can leave 32 bits.
      {"2147483647", 1, 1}, {"2147483648", 0, 1}, {"-2147483648", 1, 1},
      {"-2147483649", 0, 1}, {"9999999999", 0, 1}, {"0000000042", 1, 1},
  };
  for (const auto& c : cases) {
    const char* shown = c.text ? c.text : "(null)";
    EXPECT_EQ(IsIntegerString(c.text), c.integer) << shown;
    EXPECT_EQ(IsNumberString(c.text), c.number) << shown;
  }
  // ParseDecimal gives 0 for a stray character and for null. The input 4294967297 is 2^32 + 1 and
  // yields 1, so an overlong value wraps modulo 2^32 instead of being refused.
  const struct {
    const char* text;
    int value;
  } decimals[] = {{"12a", 0}, {"-7", -7}, {"0", 0}, {nullptr, 0}, {"4294967297", 1}};
  for (const auto& c : decimals) EXPECT_EQ(ParseDecimal(c.text), c.value);
}

// TrimBlanks works in place on a char buffer and returns a pointer inside it. It also has a
// string_view overload, and a null char pointer gives null back.
TEST(StringsTest, BlanksQuotesAndCase) {
  char padded[] = " \t a b \t ";
  EXPECT_STREQ(TrimBlanks(padded), "a b");
  EXPECT_EQ(TrimBlanks(std::string_view("\t x \t")), "x");
  EXPECT_EQ(TrimBlanks(static_cast<char*>(nullptr)), nullptr);

  const struct {
    const char* text;
    int blank;
  } blanks[] = {{"", 1}, {" \t\r\n", 1}, {" x ", 0}, {"\xA0", 0}, {nullptr, -1}};
  // IsBlankString gives -1 for null, 1 for empty text or text of only space, tab, CR and LF, and 0
  // for anything else, including a lone high byte.
  for (const auto& c : blanks) EXPECT_EQ(IsBlankString(c.text), c.blank);

  const struct {
    const char* text;
    const char* stripped;
  } quotes[] = {{"\"abc\"", "abc"}, {"\"\"", ""}, {"\"", "\""}, {"ab\"", "ab\""}, {"x", "x"}};
  for (const auto& c : quotes) {
    // StripQuotes changes its argument, so each literal is first copied, with its terminator, into
    // a writable buffer.
    std::vector<char> buffer(c.text, c.text + strlen(c.text) + 1);
    EXPECT_STREQ(StripQuotes(buffer.data()), c.stripped);
  }

  // Only ASCII letters change case; the high byte, the '-' and the digit stay as they are.
  char mixed[] = "abZ\xE9-q";
  EXPECT_STREQ(UpperCaseString(mixed), "ABZ\xE9-Q");
  std::string text = "doc_1";
  UpperCaseString(text);
  EXPECT_EQ(text, "DOC_1");
}

// A digit may not lead the name, and empty text, null, '-' and non-ASCII bytes all give 0. A
// leading underscore is not enough on its own: '_MYTABLE' fails where '_audit' passes.
TEST(StringsTest, IsValidTableName) {
  const struct {
    const char* name;
    int valid;
  } cases[] = {
      {"_audit", 1}, {"_Failed_Entries", 1}, {"_MYTABLE", 0}, {"A1_b", 1}, {"1A", 0},
      {"", 0},       {"a-b", 0},             {"\xC3\xA9t", 0}, {nullptr, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidTableName(c.name), c.valid) << (c.name ? c.name : "(null)");
}

// UTF8CharCount counts each byte of a broken sequence as one character: a two-byte lead followed
// by a plain letter counts 2, and a five-byte-style lead with three continuations counts 4. Null
// counts as valid, with 0 characters.
TEST(StringsTest, Utf8) {
  const struct {
    const char* text;
    int valid;
    int count;
  } cases[] = {
      {"\xC3\xA9", 1, 1},
      {"\xC3\x41", 0, 2},
      {"\xC3\xA9\x41", 1, 2},
      {"\xE2\x82\xAC", 1, 1},
      {"\xF0\x9F\x98\x80x", 1, 2},
      {"\xE2\x82", 0, 2},  // cut short by the end of the text
      {"\xF8\x80\x80\x80", 0, 4},
      {"\x80", 0, 1},
      {"", 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUTF8(c.text), c.valid) << c.text;
    EXPECT_EQ(UTF8CharCount(c.text), c.count) << c.text;
  }
  EXPECT_EQ(IsValidUTF8(nullptr), 1);
  EXPECT_EQ(UTF8CharCount(nullptr), 0);
  // An empty string starts no sequence, so its length is 0, not 1 for the terminator.
  EXPECT_EQ(UTF8SeqLength(""), 0);
}

// Gives the byte length of the first character only when that character is well formed, and 0
// otherwise. Bytes after the first character are never looked at, which is why 'a' followed by a
// lone lead byte gives 1.
TEST(StringsTest, UTF8CharacterLengthTakesOnlyWellFormedCharacters) {
  const struct {
    std::string text;
    size_t length;
  } cases[] = {
      {"a\xC3", 1},          {"\xC3\xA9", 2},         {"\xE2\x82\xAC", 3},
      {"\xF0\x9F\x98\x80", 4}, {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
      {"", 0},               {"\xE9", 0},             {"\xC3\x41", 0},
      {"\xE2\x82", 0},       {"\xC0\x80", 0},         {"\xE0\x80\x80", 0},  // overlong
      {"\xED\xA0\x80", 0},   // a surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xF8\x80\x80\x80", 0}, {"\x80", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(UTF8CharacterLength(c.text), c.length) << c.text;
}

// Afterwards the buffer starts with the second line, each following line is NUL-terminated and
// packed after the one before, and an empty string ends them. The trailing line feed in the second
// case therefore adds no empty line.
TEST(StringsTest, DropFirstLineLeavesNulSeparatedLines) {
  const struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\ntwo\nthree", {"two", "three"}},
      {"one\ntwo\nthree\n", {"two", "three"}},
      {"DOC\nA:1\n", {"A:1"}},
      {"only\n", {}},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(c.text, c.text + strlen(c.text) + 1);
    DropFirstLine(buffer.data());
    std::vector<std::string> lines;
    for (const char* p = buffer.data(); *p != '\0'; p += strlen(p) + 1) {
      // Keeps the walk inside the buffer should the packed lines fail to end in an empty string.
      ASSERT_LT(p, buffer.data() + buffer.size());
      lines.emplace_back(p);
    }
    EXPECT_EQ(lines, c.lines) << c.text;
  }
  char single[] = "no line feed";
  // Text without a line feed is kept whole and returned.
  EXPECT_STREQ(DropFirstLine(single), "no line feed");
}

// The 20000-character case shows that the result grows to fit the text instead of being cut to a
// fixed buffer.
TEST(StringsTest, FormatStringTakesWhatTheTextNeeds) {
  EXPECT_EQ(FormatString("%s", ""), "");
  EXPECT_EQ(FormatString("Field%d%s", 12, "Name"), "Field12Name");
  const std::string longText(20000, 'q');
  EXPECT_EQ(FormatString("<%s>", longText.c_str()), "<" + longText + ">");
}

// Only null gives nullopt; the empty string copies to an empty value.
TEST(StringsTest, DupString) {
  EXPECT_EQ(DupString("abc"), std::optional<std::string>("abc"));
  EXPECT_EQ(DupString(""), std::optional<std::string>(""));
  EXPECT_FALSE(DupString(nullptr));
}

// Leading blanks, CR and LF are skipped, and a bare token ends at a blank. In a quoted token, a
// backslash escapes a quote or another backslash, and the closing quote ends the token even with
// no blank after it. keepQuotes keeps the quotes, an unclosed quote gives nullopt, and next points
// just past the token.
TEST(StringsTest, ScanToken) {
  const struct {
    const char* text;
    bool keepQuotes;
    std::optional<std::string> token;
    const char* rest;
  } cases[] = {
      {"  \r\nfile-1.txt rest", false, "file-1.txt", " rest"},
      {"\"a \\\"b\\\\\" tail", false, "a \"b\\", " tail"},
      {"\"quoted\"x", true, "\"quoted\"", "x"},
      {"\"open", false, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    const char* next = nullptr;
    EXPECT_EQ(ScanToken(c.text, &next, c.keepQuotes), c.token) << c.text;
    if (c.rest != nullptr) {
      EXPECT_STREQ(next, c.rest);
    }
  }
  // 1024 characters are refused while 1023 pass, so a token must be shorter than 1024. A null next
  // pointer is accepted.
  std::string longWord(1024, 'w');
  EXPECT_FALSE(ScanToken(longWord.c_str(), nullptr, false));
  EXPECT_EQ(ScanToken(longWord.substr(1).c_str(), nullptr, false), longWord.substr(1));
}

// Markup characters become named entities, well-formed UTF-8 passes through unchanged, and a byte
// outside any valid sequence becomes a numeric reference.
TEST(StringsTest, XMLEscapeText) {
  const struct {
    const char* text;
    std::optional<std::string> escaped;
  } cases[] = {
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
      {"caf\xC3\xA9 x", "caf\xC3\xA9 x"},
      {"a\xE9 b", "a&#233;&#32;b"},
      // Characters, not bytes: the well-formed UTF-8 of a mixed text passes unharmed.
      {"\xC3\xA9\xE9", "\xC3\xA9&#233;"},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(XMLEscapeText(c.text), c.escaped);
  EXPECT_FALSE(XMLEscapeText(std::string(3274, '&').c_str()));  // 5 x 3274 = 16370
  // 3273 × 5 = 16365 bytes still fit, so the escaped text's limit lies between 16365 and 16370.
  EXPECT_TRUE(XMLEscapeText(std::string(3273, '&').c_str()));
}

}  // namespace

// The first line starts at column, and each later line starts with indent spaces. For 'one two'
// with column 4 and width 8, 'one' ends at 7 and ' two' would reach 11, so 'two' moves to the next
// line. Runs of blanks collapse to one, a word longer than the width stands alone, and each result
// shown ends in a line feed.
TEST(StringsTest, WrapWordsBreaksBetweenWordsWithinTheWidth) {
  const struct {
    const char* text;
    size_t indent, column, width;
    const char* wrapped;
  } cases[] = {
      {"a bb ccc", 2, 0, 80, "a bb ccc\n"},
      {"a bb ccc dddd", 2, 0, 6, "a bb\n  ccc\n  dddd\n"},
      {"one two", 4, 4, 8, "one\n    two\n"},
      {"averyveryverylongword x", 2, 0, 5, "averyveryverylongword\n  x\n"},
      {"  spaced   out  ", 0, 0, 80, "spaced out\n"},
      {"", 0, 0, 80, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WrapWords(c.text, c.indent, c.column, c.width), c.wrapped);
  }
}
