// The server arguments and the request table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/requesttable.h"
#include "server/servermain.h"

namespace {

ServerArguments Parse(std::vector<std::string> words)
{
    words.insert(words.begin(), "corvane");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ServerArguments arguments;
    ParseServerArguments(static_cast<int>(words.size()), argv.data(), arguments);
    return arguments;
}

TEST(ServerArgumentsTest, NoneGiveTheDefaults)
{
    ServerArguments a = Parse({});
    EXPECT_EQ(a.port, 31417u);
    EXPECT_EQ(a.iniPath, "corvane.ini");
    EXPECT_FALSE(a.bindAddress);
    EXPECT_FALSE(a.backlog);
    EXPECT_EQ(a.readOnly + a.normalise + a.listen + a.upgrade, 0);
    EXPECT_FALSE(a.startCheck);
}

TEST(ServerArgumentsTest, PositionsAreTakenInOrder)
{
    ServerArguments a = Parse({"NORMALISE", "-u", "16", "-l", "4000@local", "my.ini", "ReadOnly", "25"});
    EXPECT_EQ(a.normalise, 1);
    EXPECT_EQ(a.upgrade, 16);
    EXPECT_EQ(a.listen, 1);
    EXPECT_EQ(a.port, 4000u);
    EXPECT_EQ(a.bindAddress, "local");
    EXPECT_EQ(a.iniPath, "my.ini");
    EXPECT_EQ(a.readOnly, 1);
    EXPECT_EQ(a.backlog, 25);

    struct Case {
        std::vector<std::string> words;
        int upgrade;
        uint32_t port;
        std::string ini;
        int readOnly;
    };
    const Case cases[] = {
        {{"-u=16", "31418"}, 16, 31418, "corvane.ini", 0},
        {{"-u:7"}, 7, 31417, "corvane.ini", 0},
        {{"31417", "my.ini"}, 0, 31417, "my.ini", 0},
        // Keyword positions are passed over; "readonly" first is the port position.
        {{"readonly"}, 0, 0, "corvane.ini", 0},
        {{"31417", "readonly"}, 0, 31417, "readonly", 0},
        {{"-L", "x.ini"}, 0, 0, "x.ini", 0},
    };
    for (const Case& c : cases) {
        ServerArguments b = Parse(c.words);
        EXPECT_EQ(b.upgrade, c.upgrade) << c.words[0];
        EXPECT_EQ(b.port, c.port) << c.words[0];
        EXPECT_EQ(b.iniPath, c.ini) << c.words[0];
        EXPECT_EQ(b.readOnly, c.readOnly) << c.words[0];
    }
}

// The check start's one argument leaves the configured port alone.
TEST(ServerArgumentsTest, CheckWordIsNotAPort)
{
    ServerArguments configured;
    configured.port = 4000;
    std::string words[] = {"svc", kStartCheckWord};
    char* argv[] = {words[0].data(), words[1].data(), nullptr};
    ParseServerArguments(2, argv, configured);
    EXPECT_TRUE(configured.startCheck);
    EXPECT_EQ(configured.port, 4000u);
}

TEST(RequestTable, RowsAreOrderedAndDisjoint)
{
    uint32_t previous = 0;
    for (const RequestRoute& route : RequestRoutes()) {
        EXPECT_LE(route.firstId, route.lastId) << route.name;
        EXPECT_GT(route.firstId, previous) << route.name;
        previous = route.lastId;
        EXPECT_EQ(FindRequestRoute(route.firstId), &route);
        EXPECT_EQ(FindRequestRoute(route.lastId), &route);
    }
}

}  // namespace
