// The one table of corvane.ini's keys agrees with what the settings reader reads and with
// the README's reference table, and prints within 80 columns.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "server/settingkeys.h"

namespace {

std::string SourceFile(const std::string& relative)
{
    // This file lies in tests/server/ of the source tree.
    const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    std::ifstream in(root / relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The keys the reader reads, by the way it reads them: named once each, as the first
// argument of the reader's helpers, or beside their section where it reads the file itself.
std::map<std::string, std::string> KeysTheReaderReads()
{
    const std::string reader = SourceFile("server/settings.cpp");
    const std::regex named(
        R"re((Text|Number|Secret|ClientId|HomeSubdirectory|Bounded)\("([A-Za-z0-9_]+)"|(DecodeSettingValue)\(ini, kSettings, "([A-Za-z0-9_]+)")re");
    std::map<std::string, std::string> read;
    for (auto it = std::sregex_iterator(reader.begin(), reader.end(), named); it != std::sregex_iterator(); ++it) {
        const bool decoded = (*it)[3].matched;
        const std::string key = decoded ? (*it)[4].str() : (*it)[2].str();
        const std::string how = decoded ? "Secret" : (*it)[1].str();
        // Bounded and HomeSubdirectory keep a text read by Text, or make one.
        if (how == "Bounded" || how == "HomeSubdirectory") {
            read.emplace(key, "Text");
        } else {
            read[key] = how == "ClientId" ? "Text" : how;
        }
    }
    return read;
}

const char* TypeName(SettingType type)
{
    switch (type) {
    case SettingType::Text: return "Text";
    case SettingType::Number: return "Number";
    case SettingType::Secret: return "Secret";
    }
    return "";
}

TEST(SettingKeys, EveryKeyTheReaderReadsIsInTheTableAsItsTypeAndNoOther)
{
    const std::map<std::string, std::string> read = KeysTheReaderReads();
    ASSERT_FALSE(read.empty());
    std::map<std::string, std::string> listed;
    for (const SettingKey& key : SettingKeys()) {
        const std::string names = key.key;
        for (size_t at = 0; at <= names.size();) {
            size_t end = names.find(", ", at);
            if (end == std::string::npos) end = names.size();
            const std::string name = names.substr(at, end - at);
            // A key with the listener port appended is read under a name made at run time.
            if (name.find('.') == std::string::npos) listed[name] = TypeName(key.type);
            at = end + 2;
        }
        EXPECT_EQ(FindSettingKey(names.substr(0, names.find(", "))), &key);
    }
    EXPECT_EQ(read, listed);
    EXPECT_EQ(FindSettingKey("NOSUCHKEY"), nullptr);
}

TEST(SettingKeys, EveryNumberDefaultLiesInItsRange)
{
    for (const SettingKey& key : SettingKeys()) {
        if (key.type != SettingType::Number || key.least == key.most || key.worked != nullptr) continue;
        EXPECT_LE(key.least, key.number) << key.key;
        EXPECT_LE(key.number, key.most) << key.key;
    }
}

TEST(SettingKeys, TheReadmeHoldsTheTable)
{
    const std::string readme = SourceFile("README.md");
    EXPECT_NE(readme.find(SettingKeysMarkdown()), std::string::npos)
        << "the README's table of settings should read:\n" << SettingKeysMarkdown();
}

TEST(SettingKeys, TheHelpTextFitsEightyColumns)
{
    std::istringstream text(SettingKeysText());
    std::string line;
    size_t lines = 0;
    while (std::getline(text, line)) {
        ++lines;
        EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_GT(lines, SettingKeys().size());
}

}  // namespace
