// The one table of corvane.ini's keys agrees with what the settings reader reads and with
// the README's reference table, and prints within 80 columns.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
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

TEST(SettingKeys, EveryKeyTheReaderReadsIsInTheTableAndNoOther)
{
    // Keys are named once each in the reader: beside their section, or as the first
    // argument of the reader's helpers.
    const std::string reader = SourceFile("server/settings.cpp");
    ASSERT_FALSE(reader.empty());
    const std::regex named(R"re((?:kSettings|kRC5), "([A-Za-z0-9_]+)"|(?:Secret|ClientId|HomeSubdirectory|Bounded)\("([A-Za-z0-9_]+)")re");
    std::set<std::string> read;
    for (auto it = std::sregex_iterator(reader.begin(), reader.end(), named); it != std::sregex_iterator(); ++it)
        read.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());

    std::set<std::string> listed;
    for (const SettingKey& key : SettingKeys()) {
        const std::string names = key.key;
        for (size_t at = 0; at <= names.size();) {
            size_t end = names.find(", ", at);
            if (end == std::string::npos) end = names.size();
            const std::string name = names.substr(at, end - at);
            // A key with the listener port appended is read under a name made at run time.
            if (name.find('.') == std::string::npos) listed.insert(name);
            at = end + 2;
        }
    }
    EXPECT_EQ(read, listed);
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
