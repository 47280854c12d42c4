// Escaping of the texts that audit records carry: each character is written so that a
// parser gives it back, and no text can become markup.
#include <gtest/gtest.h>

#include <string>

#include "deposit/auditxml.h"
#include "foundation/utf8.h"
#include "foundation/xml.h"

namespace {

// One input text and what each markup style must write for it: named markup writes &lt;, &amp; and
// &gt; and an unpadded reference for a carriage return, while numeric markup writes every
// reference with three decimal digits, so < becomes &#060;.
struct EscapeCase {
  std::string text;
  std::string named;
  std::string numeric;
};

TEST(AuditXMLTest, EveryCharacterIsWrittenAsXMLCanCarryIt) {
  // Quotes, newlines and tabs stay as they are, since element text needs no escaping for them. A
  // carriage return becomes a reference because an XML parser would otherwise turn "\r\n" into
  // "\n". Bytes that form no whole UTF-8 character, such as a cut-short sequence or an encoded
  // surrogate, each become a reference to their own value.
  const EscapeCase cases[] = {
      {"plain text", "plain text", "plain text"},
      {"a<b&c>d", "a&lt;b&amp;c&gt;d", "a&#060;b&#038;c&#062;d"},
      {"&&&", "&amp;&amp;&amp;", "&#038;&#038;&#038;"},
      {"\"quoted\" 'single'", "\"quoted\" 'single'", "\"quoted\" 'single'"},
      {"line\nbreak\ttab", "line\nbreak\ttab", "line\nbreak\ttab"},
      {"cr\r\nlf", "cr&#13;\nlf", "cr&#013;\nlf"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // A byte that starts no UTF-8 character is the Latin-1 character it stands for.
      {"caf\xE9", "caf&#233;", "caf&#233;"},
      {"\xC3(", "&#195;(", "&#195;("},
      {"\xE2\x82", "&#226;&#130;", "&#226;&#130;"},
      {"\xED\xA0\x80", "&#237;&#160;&#128;", "&#237;&#160;&#128;"},  // a surrogate
      // Characters that XML cannot carry at all.
      {std::string("a\x01" "b\x1F" "c", 5), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"},
      {std::string("nul\0in", 6), "nul\xEF\xBF\xBDin", "nul\xEF\xBF\xBDin"},
      {"\xEF\xBF\xBF", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"", "", ""},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(AuditXMLText(c.text, AuditMarkup::Named), c.named) << c.text;
    EXPECT_EQ(AuditXMLText(c.text, AuditMarkup::Numeric), c.numeric) << c.text;
    // Each length call must equal the size of what the matching text call writes, so a caller can
    // size its output before writing it.
    EXPECT_EQ(AuditXMLTextLength(c.text, AuditMarkup::Named), c.named.size()) << c.text;
    EXPECT_EQ(AuditXMLTextLength(c.text, AuditMarkup::Numeric), c.numeric.size()) << c.text;
  }
}

// 8-bit text (String and ASCII fields): every byte of 128 or more is the Latin-1
// character it stands for, also where it and the bytes after it look like UTF-8.
TEST(AuditXMLTest, EightBitTextWritesEveryHighByteAsItsLatin1Character) {
  // In eight-bit mode each byte of 128 or more becomes a reference to its value, so 0xFF is
  // written &#255;, even where the bytes would form valid UTF-8.
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"plain <&>", "plain &#060;&#038;&#062;"},
      {"caf\xC3\xA9", "caf&#195;&#169;"},
      {"\xE2\x82\xAC", "&#226;&#130;&#172;"},
      {"caf\xE9", "caf&#233;"},
      {"\xFF\x80", "&#255;&#128;"},
      {std::string("a\x01" "b", 3), "a\xEF\xBF\xBD" "b"},
      {"cr\r", "cr&#013;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AuditXMLText(c.text, AuditMarkup::Numeric, AuditTextBytes::EightBit), c.written) << c.text;
    // Wrapping the text in a root element makes a whole document, and parsing it back must give
    // the UTF-8 form of the Latin-1 bytes.
    std::string xml = "<r>" + AuditXMLText(c.text, AuditMarkup::Numeric, AuditTextBytes::EightBit) + "</r>";
    // Status starts at -1 so a parser that never sets it fails the check.
    int status = -1;
    std::unique_ptr<XMLNode> root = ParseXMLString(xml.c_str(), status);
    ASSERT_EQ(status, XML_OK) << xml;
    // A control byte is replaced rather than escaped, so that text cannot parse back to its input
    // and is left out of the comparison.
    if (c.text.find('\x01') == std::string::npos) {
      EXPECT_EQ(root->text, Latin1ToUTF8(c.text)) << c.text;
    }
  }
  // UTF-8 text keeps its characters.
  EXPECT_EQ(AuditXMLText("caf\xC3\xA9", AuditMarkup::Numeric, AuditTextBytes::UTF8), "caf\xC3\xA9");
}

TEST(AuditXMLTest, TextsParseBackToThemselvesAndNeverBecomeMarkup) {
  // Two thousand bytes on each side of the escaped pair check that escaping still holds far from
  // the start of the text.
  const std::string long2000(2000, 'x');
  const std::string texts[] = {
      "Smith & Sons <ltd>",
      "He said \"no\" and 'yes'",
      "first line\nsecond line\r\nthird",
      "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9F\x98\x80",
      "</v><forged>1</forged><v>",
      long2000 + "&<" + long2000,
  };
  for (AuditMarkup markup : {AuditMarkup::Named, AuditMarkup::Numeric}) {
    for (const std::string& text : texts) {
      std::string xml = "<r>";
      AppendAuditXMLElement(xml, "v", text, markup);
      xml += "</r>";
      // 7 is the bytes of "<r>" and "</r>"; the rest must be exactly what the element length
      // promised.
      EXPECT_EQ(xml.size(), 7 + AuditXMLElementLength("v", text, markup));
      int status = -1;
      std::unique_ptr<XMLNode> root = ParseXMLString(xml.c_str(), status);
      // Only the first 200 bytes go into the message, because the longest text is over 4000 bytes.
      ASSERT_EQ(status, XML_OK) << xml.substr(0, 200);
      ASSERT_NE(root->firstChild, nullptr);
      EXPECT_EQ(root->firstChild->name, "v");
      EXPECT_EQ(root->firstChild->text, text);
      // A text that looks like closing and opening tags must leave "v" as the root's only child,
      // with no children of its own.
      EXPECT_EQ(root->firstChild->nextSibling, nullptr) << "a text became an element";
      EXPECT_EQ(root->firstChild->firstChild, nullptr) << "a text became an element";
    }
  }
}

// CutAtCharacter keeps the longest prefix of at most max bytes that ends on a character boundary.
// With max 3, "ab" followed by a two-byte character keeps only "ab", and a four-byte character
// gives an empty result. A byte that starts no whole character counts as one character, so
// "ab\xE9" survives a cut at 3.
TEST(AuditXMLTest, CutsFallBetweenCharacters) {
  const struct {
    std::string text;
    size_t max;
    std::string kept;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"ab\xC3\xA9" "cd", 3, "ab"},
      {"ab\xC3\xA9" "cd", 4, "ab\xC3\xA9"},
      {"\xF0\x9F\x98\x80x", 3, ""},
      {"ab\xE9xy", 3, "ab\xE9"},
      {"short", 50, "short"},
  };
  for (const auto& c : cases) EXPECT_EQ(CutAtCharacter(c.text, c.max), c.kept) << c.text;
}

}  // namespace
