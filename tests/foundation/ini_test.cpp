#include "foundation/ini.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "foundation/strings.h"

namespace {

// An in-memory file holding the given text.
struct TextFile {
  explicit TextFile(const std::string& text) : file(tmpfile()) {
    fwrite(text.data(), 1, text.size(), file);
    rewind(file);
  }
  ~TextFile() { fclose(file); }
  FILE* file;
};

TEST(IniTest, GetIniStringFindsKeysOfTheirOwnSection) {
  TextFile ini(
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
    EXPECT_EQ(GetIniString(ini.file, c.section, c.key), c.value) << c.section << "/" << c.key;
  }
  const struct {
    const char* key;
    int value;
  } ints[] = {{"LOGSLOTS", 512}, {"Letters", 0}, {"Absent", 512}, {"Later", 512}};
  for (const auto& c : ints) EXPECT_EQ(GetIniInt(ini.file, "SETTINGS", c.key, 512), c.value) << c.key;
  EXPECT_EQ(GetIniInt(ini.file, "Other", "Later", 5), 1);
}

TEST(IniTest, GetIniIntReadsLikeAtoi) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{" 42", 42}, {"-7x", -7}, {"+3", 3}, {"99999999999", 2147483647}, {"x1", 0}};
  for (const auto& c : cases) {
    TextFile ini(std::string("[S]\nK=") + c.value + "\n");
    EXPECT_EQ(GetIniInt(ini.file, "S", "K", 9), c.expected) << c.value;
  }
}

TEST(IniTest, ParseIniLineKinds) {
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
    std::string text = c.line;
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    std::string key = "stale";
    std::string value = "stale";
    EXPECT_EQ(ParseIniLine(line.data(), key, value), c.kind) << c.line;
    EXPECT_EQ(key, c.key) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
  std::string longLine = std::string(1500, 'k') + "=" + std::string(1500, 'v');
  std::vector<char> line(longLine.begin(), longLine.end());
  line.push_back('\0');
  std::string key, value;
  EXPECT_EQ(ParseIniLine(line.data(), key, value), kIniKeyValue);
  EXPECT_EQ(key.size(), kIniItemLength);
  EXPECT_EQ(value.size(), kIniItemLength);
}

TEST(IniTest, ReadIniLineReturnCodes) {
  TextFile text("ab\r\ncd\rx\nlonger\nend");
  char buffer[5];
  const struct {
    int code;
    const char* line;
  } reads[] = {{10, "ab"}, {'x', "cd\rx"}, {10, ""}, {'g', "long"}, {10, "er"}, {32, "end"}, {-1, ""}};
  for (const auto& r : reads) {
    EXPECT_EQ(ReadIniLine(text.file, buffer, 4), r.code);
    EXPECT_STREQ(buffer, r.line);
  }
  EXPECT_EQ(ReadIniLine(nullptr, buffer, 4), -2);
  EXPECT_EQ(ReadIniLine(text.file, nullptr, 4), -2);
  EXPECT_EQ(ReadIniLine(text.file, buffer, 0), -2);
}

TEST(IniTest, FindIniSection) {
  TextFile ini("x=1\n  [rc5]  \nk=v\n");
  EXPECT_EQ(FindIniSection(ini.file, "RC5"), 0);
  char buffer[16];
  EXPECT_EQ(ReadIniLine(ini.file, buffer, 15), 10);
  EXPECT_STREQ(buffer, "k=v");
  EXPECT_EQ(FindIniSection(ini.file, "RC"), -1);
  EXPECT_EQ(FindIniSection(nullptr, "RC5"), -1);
  EXPECT_EQ(FindIniSection(ini.file, nullptr), -1);
}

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
