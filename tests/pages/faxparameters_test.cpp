// The parameter lines of a fax of several BLOBs, and the command settings of the fax and
// mail tools.
#include <gtest/gtest.h>

#include "pages/blobfax.h"
#include "pages/faxmailtools.h"

namespace {

TEST(FaxParameters, EachKeyFindsItsOwnLine) {
  const std::string text = "name:Ann Lee\nNAMES:wrong\r\nADDRESS:+1 555\r\nCompany: Acme \nSUBJECT:\nEXTRAPARAMS:-r fine";
  struct Case {
    const char* key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"NAME", "Ann Lee"},        // matched without regard to case; NAMES is another key
      {"NAMES", "wrong"},         // cut at the carriage return
      {"ADDRESS", "+1 555"},
      {"COMPANY", " Acme "},      // blanks kept
      {"SUBJECT", ""},            // present and empty
      {"EXTRAPARAMS", "-r fine"}, // the last line, without a line end
      {"USERNAME", std::nullopt},
      {"", std::nullopt},
      {"NAM", std::nullopt},      // a key is followed by its colon
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFaxParameters(text, c.key), c.value) << c.key;
  EXPECT_EQ(ParseFaxParameters("", "NAME"), std::nullopt);
  EXPECT_EQ(ParseFaxParameters("NAME", "NAME"), std::nullopt);
  EXPECT_EQ(ParseFaxParameters("NAME:", "NAME"), "");
}

TEST(FaxMailCommands, SettingsNameAProgramAndItsFixedArguments) {
  EXPECT_EQ(CommandSettingWords("/opt/fax/bin/orrinpell"), (std::vector<std::string>{"/opt/fax/bin/orrinpell"}));
  EXPECT_EQ(CommandSettingWords("  corvane-mail\t--settings /etc/mail.ini "),
            (std::vector<std::string>{"corvane-mail", "--settings", "/etc/mail.ini"}));
  EXPECT_TRUE(CommandSettingWords("").empty());
  EXPECT_EQ(ToolInDirectory("/opt/fax/", "quillo"), "/opt/fax/bin/quillo");
  EXPECT_EQ(ToolInDirectory("", "quillo"), "");
  EXPECT_EQ(CommandText({"tool", "-s", "a b", "say \"hi\"", ""}), "tool -s \"a b\" \"say \\\"hi\\\"\" \"\"");
  EXPECT_TRUE(IsPageImageContainer(0x800000FFu));
  EXPECT_TRUE(IsPageImageContainer(0x80000101u));
  EXPECT_FALSE(IsPageImageContainer(0x80000002u));
  EXPECT_FALSE(IsPageImageContainer(0xFFFFFFFFu)) << "a type that could not be got";
  EXPECT_FALSE(IsPageImageContainer(255));
}

}  // namespace
