/*
 * Tests the INI reader from several sides: lookups through an index built from a whole file,
 * integer reads, how a single line is classed, whole-line reading with its length limit, loading
 * from a path, and a small bounded line reader. Most tests write text into an unnamed temporary
 * file, rewind it and hand the FILE to the code under test, so no named file is needed. Tests that
 * check logged text reset the shared log state before and after, because the last message outlives
 * a test.
 */
#include "foundation/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/log.h"
#include "foundation/strings.h"

namespace {

// An in-memory file holding the given text.
struct TextFile {
  // tmpfile() gives an unnamed file that is removed when closed. The rewind is needed because
  // reading starts at the current position, which after fwrite is the end.
  explicit TextFile(const std::string& text) : file(tmpfile()) {
    fwrite(text.data(), 1, text.size(), file);
    rewind(file);
  }
  ~TextFile() { fclose(file); }
  FILE* file;
};

// The index of an in-memory file holding the given text.
IniIndex Index(const std::string& text) {
  // The TextFile closes its FILE when this function returns, while callers go on querying the
  // index, so the index has to keep what it read rather than the FILE.
  TextFile file(text);
  return IniIndex(file.file, "test.ini");
}

TEST(IniTest, GetIniStringFindsKeysOfTheirOwnSection) {
  IniIndex ini = Index(
      "Early=before any section\n"
      "[settings]\r\n"
      "  homedir=/srv/archive  \r\n"
      "Spaced =no\n"
      "; a comment does not end the section\n"
      "Quoted=\"a b\"\n"
      "Lone=\"\n"
      "Empty=\"\"\n"
      "LOGSLOTS=\n"
      "Letters=abc\n"
      "Cr=a\rb\n"
      "[Other]\n"
      "Later=1\n"
      "[SETTINGS]\n"
      "Second=never seen\n");
  // Each row traces one rule. Section and key names match whatever their case. A value loses the
  // spaces and CR around it but keeps an inner CR, and the space before '=' stays part of the key.
  // Surrounding quotes are stripped, a lone quote is kept, and an empty quoted value is an empty
  // string rather than absent. Keys outside their section are not found, and a second header of
  // the same name is never searched.
  const struct {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"SETTINGS", "HOMEDIR", "/srv/archive"},
      {"Settings", "homeDir", "/srv/archive"},
      {"SETTINGS", "Spaced", std::nullopt},
      {"SETTINGS", "Spaced ", "no"},
      {"SETTINGS", "Quoted", "a b"},
      {"SETTINGS", "Lone", "\""},
      {"SETTINGS", "Empty", ""},
      {"SETTINGS", "Cr", "a\rb"},
      {"SETTINGS", "Early", std::nullopt},
      {"SETTINGS", "Later", std::nullopt},
      {"SETTINGS", "Second", std::nullopt},
      {"OTHER", "Later", "1"},
      {"Missing", "Later", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetIniString(ini, c.section, c.key), c.value) << c.section << "/" << c.key;
  }
  // An empty value yields the default 512, as an absent key or one in another section does, while
  // text that is not a number yields 0.
  const struct {
    const char* key;
    int value;
  } ints[] = {{"LOGSLOTS", 512}, {"Letters", 0}, {"Absent", 512}, {"Later", 512}};
  for (const auto& c : ints) EXPECT_EQ(GetIniInt(ini, "SETTINGS", c.key, 512), c.value) << c.key;
  EXPECT_EQ(GetIniInt(ini, "Other", "Later", 5), 1);
  EXPECT_TRUE(ini.HasSection("settings"));
  EXPECT_TRUE(ini.HasSection("OTHER"));
  EXPECT_FALSE(ini.HasSection("Missing"));
  // A default-constructed index holds no sections.
  EXPECT_FALSE(IniIndex().HasSection("SETTINGS"));
}

TEST(IniTest, GetIniIntReadsLikeAtoi) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{" 42", 42}, {"-7x", -7}, {"+3", 3}, {"99999999999", 2147483647}, {"x1", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(GetIniInt(Index(std::string("[S]\nK=") + c.value + "\n"), "S", "K", 9), c.expected) << c.value;
  }
}

TEST(IniTest, ParseIniLineKinds) {
  // Both outputs start as "stale", so each row also shows that they are overwritten, even to
  // empty. The line is trimmed at both ends and a ';' after leading space makes it empty. The key
  // is split at the first '=' and keeps its trailing space. Quotes are stripped around v=w but
  // kept in ' "v"', where the value begins with a space.
  const struct {
    const char* line;
    int kind;
    const char* key;
    const char* value;
  } cases[] = {
      {"", kIniEmpty, "", ""},
      {"  ; note=1", kIniEmpty, "", ""},
      {"\t[Section A]  ", kIniSection, "Section A", ""},
      {" Key = \"v\" ", kIniKeyValue, "Key ", " \"v\""},
      {"k=\"v=w\"", kIniKeyValue, "k", "v=w"},
      {"free text", kIniOther, "free text", ""},
  };
  for (const auto& c : cases) {
    std::string key = "stale";
    std::string value = "stale";
    EXPECT_EQ(ParseIniLine(c.line, key, value), c.kind) << c.line;
    EXPECT_EQ(key, c.key) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
  // Keys and values are kept whole, for their readers to bound.
  std::string key, value;
  // A 1500-character key and value come back whole, with no cut at any fixed length.
  EXPECT_EQ(ParseIniLine(std::string(1500, 'k') + "=" + std::string(1500, 'v'), key, value), kIniKeyValue);
  EXPECT_EQ(key, std::string(1500, 'k'));
  EXPECT_EQ(value, std::string(1500, 'v'));
}

TEST(IniTest, ReadIniLineReadsWholeLines) {
  const std::string tooLong(kIniLineLimit + 1, 'x');
  // The text mixes CRLF, a lone CR, a 5000-character line and an empty line. It also has two lines
  // one character over kIniLineLimit, one ended by CRLF and one by LF, and a last line with no
  // newline.
  TextFile text("ab\r\ncd\rx\n" + std::string(5000, 'w') + "\n\n" + tooLong + "\r\nafter\n" + tooLong + "\nend");
  // A CR just before LF is dropped but an inner CR stays. A too-long line returns kIniLineTooLong
  // with an empty line, and its rest is consumed through its newline, so the next read gets
  // "after". The unterminated last line comes back with a code of its own, and only the read after
  // it reports kIniEndOfFile.
  const struct {
    int code;
    std::string line;
  } reads[] = {{10, "ab"}, {10, "cd\rx"}, {10, std::string(5000, 'w')}, {10, ""},
               {kIniLineTooLong, ""}, {10, "after"}, {kIniLineTooLong, ""}, {32, "end"},
               {kIniEndOfFile, ""}};
  std::string line = "stale";
  for (const auto& r : reads) {
    EXPECT_EQ(ReadIniLine(text.file, line), r.code);
    EXPECT_EQ(line, r.line);
  }
  // A null FILE is rejected before any read.
  EXPECT_EQ(ReadIniLine(nullptr, line), kIniBadArgument);
}

// A long line was once split into pieces read as lines of their own: a comment ending in
// KEY=value set that key.
TEST(IniTest, LongLinesAreNeverSplitIntoFalseLines) {
  // Cleared so that GetLastMessage shows only what this index logged.
  ResetLogState();
  const std::string longComment = ";" + std::string(3000, 'c') + "HOMEDIR=/elsewhere";
  const std::string longValue(5000, 'v');
  const std::string refused = "Note=" + std::string(kIniLineLimit, 'n') + "LOGSLOTS=9";
  // The comment hides KEY=value past 3000 characters. The refused line is over the limit, with
  // "Note=" plus kIniLineLimit characters and more. The last header follows 2100 spaces. Neither
  // long line may yield keys of its own, and the header must still be found.
  IniIndex ini = Index("[SETTINGS]\n" + longComment + "\n" + refused + "\nSVPARAMS=" + longValue +
                       "\n" + std::string(2100, ' ') + "[RC5]\nENABLE=1\n");
  EXPECT_EQ(GetIniString(ini, "SETTINGS", "HOMEDIR"), std::nullopt);
  EXPECT_EQ(GetIniString(ini, "SETTINGS", "LOGSLOTS"), std::nullopt);
  EXPECT_EQ(GetIniString(ini, "SETTINGS", "Note"), std::nullopt);
  EXPECT_EQ(GetIniString(ini, "SETTINGS", "SVPARAMS"), longValue);
  EXPECT_EQ(GetIniString(ini, "RC5", "ENABLE"), "1");
  EXPECT_EQ(GetLastMessage(), "Line 3 of test.ini is longer than 65536 characters and is not read");
  ResetLogState();
}

// Success returns 0. A missing file returns -1 with errno ENOENT and logs nothing. A FIFO or a
// directory returns -1 and logs a refusal naming the path.
TEST(IniTest, LoadIniFileReadsOnlyRegularFiles) {
  char pattern[] = "/tmp/corvane-ini-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ResetLogState();
  {
    std::FILE* file = std::fopen((dir + "/corvane.ini").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("[S]\nK=v\n", file);
    std::fclose(file);
  }
  IniIndex ini;
  ASSERT_EQ(LoadIniFile(dir + "/corvane.ini", ini), 0);
  EXPECT_EQ(GetIniString(ini, "s", "k"), "v");

  errno = 0;
  EXPECT_EQ(LoadIniFile(dir + "/missing.ini", ini), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(GetLastMessage(), "");
  // A FIFO would never end: refused at once, with a line saying why.
  ASSERT_EQ(mkfifo((dir + "/fifo.ini").c_str(), 0600), 0);
  EXPECT_EQ(LoadIniFile(dir + "/fifo.ini", ini), -1);
  EXPECT_EQ(GetLastMessage(), "Refused " + dir + "/fifo.ini: it is not a regular file");
  EXPECT_EQ(LoadIniFile(dir, ini), -1);
  EXPECT_EQ(GetLastMessage(), "Refused " + dir + ": it is not a regular file");
  std::filesystem::remove_all(dir);
  ResetLogState();
}

// Unlike ReadIniLine, every CR is dropped, inner ones too. With an 8-byte buffer at most 7
// characters fit before the terminator, so "longer line" comes back as "longer " and then "line".
// At end of file the result is null, and a 1-byte buffer returns null there too.
TEST(IniTest, ReadTextLineDropsCarriageReturns) {
  TextFile text("a\r\nbc\rd\nlonger line\n");
  char buffer[8];
  const char* expected[] = {"a", "bcd", "longer ", "line"};
  for (const char* line : expected) {
    ASSERT_NE(ReadTextLine(text.file, buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, line);
  }
  EXPECT_EQ(ReadTextLine(text.file, buffer, sizeof buffer), nullptr);
  EXPECT_EQ(ReadTextLine(text.file, buffer, 1), nullptr);
}

}  // namespace
