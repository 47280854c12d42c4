/*
 * Checks the UTF-8 helpers: the well-formedness test on overlong, surrogate, out-of-range and
 * cut-short sequences; the length of the leading ASCII run wherever the first high byte falls; and
 * conversion between Latin-1 and UTF-8 in both directions.
 */
#include "foundation/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The NUL case builds its string with an explicit length so that the NUL stays inside the
// std::string.
TEST(UTF8Test, WellFormedIsWhatDatabasesStore) {
  const struct {
    std::string text;
    bool wellFormed;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9t\xC3\xA9", true},                 // été
      {"\xE2\x82\xAC", true},                      // U+20AC
      {"\xF0\x9F\x98\x80", true},                  // U+1F600
      {"\xF4\x8F\xBF\xBF", true},                  // U+10FFFF, the last code point
      {"\xC3", false},                             // cut short
      {"\xC3\x41", false},                         // not a continuation
      {"\x80", false},                             // continuation without a lead
      {"\xC0\x80", false},                         // overlong NUL
      {"\xC1\xBF", false},                         // overlong
      {"\xE0\x80\xAF", false},                     // overlong '/'
      {"\xF0\x80\x80\xAF", false},                 // overlong '/'
      {"\xED\xA0\x80", false},                     // surrogate U+D800
      {"\xF4\x90\x80\x80", false},                 // beyond U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {std::string("a\0b", 3), true},              // NUL is ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsWellFormedUTF8(c.text), c.wellFormed);
  }
}

TEST(UTF8Test, ASCIIPrefixEndsAtTheFirstHighByteWhereverItLies) {
  EXPECT_EQ(ASCIIPrefixLength(""), 0u);
  EXPECT_EQ(ASCIIPrefixLength(std::string(40, 'a')), 40u);
  // Lengths on both sides of 8 and 16 put the high byte at every offset, including each side of an
  // 8-byte boundary.
  for (size_t length : {1u, 7u, 8u, 9u, 16u, 23u}) {
    for (size_t high = 0; high < length; ++high) {
      std::string text(length, '\x7f');
      text[high] = '\x80';
      EXPECT_EQ(ASCIIPrefixLength(text), high) << length << " " << high;
      // Exactly one byte is at 0x80 or above, and it takes two bytes in UTF-8, so the size grows
      // by one.
      EXPECT_EQ(Latin1ToUTF8(text).size(), length + 1);
    }
  }
}

TEST(UTF8Test, EveryLatin1ByteRoundTrips) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string utf8 = Latin1ToUTF8(all);
  EXPECT_TRUE(IsWellFormedUTF8(utf8));
  // Of bytes 1 to 255, the 127 below 0x80 stay single and the 128 from 0x80 up take two bytes
  // each, giving 383 bytes.
  EXPECT_EQ(utf8.size(), 127u + 2u * 128u);
  EXPECT_EQ(Latin1ToUTF8("caf\xE9"), "caf\xC3\xA9");
  std::string back;
  ASSERT_TRUE(UTF8ToLatin1(utf8, &back));
  EXPECT_EQ(back, all);
}

TEST(UTF8Test, Latin1FromUTF8) {
  std::string out = "untouched";
  // Input that is not well-formed UTF-8 makes the conversion fail and leaves out unchanged.
  EXPECT_FALSE(UTF8ToLatin1("caf\xE9", &out));
  EXPECT_EQ(out, "untouched");
  // A character with no Latin-1 form becomes '?' without failing the call, while characters up to
  // 0xFF map to their single byte.
  ASSERT_TRUE(UTF8ToLatin1("\xE2\x82\xAC 5 \xC3\xBF", &out));
  EXPECT_EQ(out, "? 5 \xFF");  // the euro sign has no Latin-1 form
  ASSERT_TRUE(UTF8ToLatin1("", &out));
  EXPECT_EQ(out, "");
}

}  // namespace
