// The login-server client against the stand-in login server, started as its own process
// on a free loopback port with a users file and switches; its record of requests shows
// what reached it.
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "standin_login.h"
#include "users/loginclient.h"

namespace {

// Each user line gives a name, a password and an optional number; per the checks below, bob's 1
// lets him pass only ZorbLogon and carol's 2 only ZorbLogonType2. An access line's level is the
// rest of the line, spaces included, so bob's "Clerks & <Typists>" must come back out of the users
// XML parse unchanged.
const char* const LoginDirectoryText = R"(# test directory
user a a
user alice secret
access alice Live Corvane Guest - cannot do anything by default
access alice Test Corvane Administrator - full access to everything
user bob pw 1
access bob Live Corvane Clerks & <Typists>
user carol pw 2
sid S-1-5-21-77 alice
location Live Corvane Audit 127.0.0.1 31500
)";

// SetUp and TearDown both reset the client, so no connection, token or settings carry over between
// tests. Each test starts with a ten-second time-out.
class LoginServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetLoginClient();
        LoginClientSettings settings;
        settings.timeoutSeconds = 10;
        SetLoginClientSettings(settings);
    }
    void TearDown() override { ResetLoginClient(); }
    // The server's own start: connect and log on with its own account.
    void StartOn(const StandInLoginServer& server, int expected = 0)
    {
        ASSERT_FALSE(server.Port().empty()) << "the stand-in did not start";
        ASSERT_NE(ZorbLoginConnect("127.0.0.1", server.Port().c_str()), 0);
        EXPECT_EQ(ZorbLogon("a", "a"), expected);
    }
};

// Returns the first direct child with exactly that name, or nullptr when there is none or when
// node is null. Because a null node is accepted, nested calls such as Child(Child(u, "USERDATA"),
// "Live") give nullptr when any level is missing.
const XMLNode* Child(const XMLNode* node, const std::string& name)
{
    for (const XMLNode* c = node ? node->firstChild.get() : nullptr; c != nullptr; c = c->nextSibling.get())
        if (c->name == name)
            return c;
    return nullptr;
}

TEST_F(LoginServerTest, ServesTheArchivesRequests)
{
    StandInLoginServer server(LoginDirectoryText);
    StartOn(server);

    // Password checks in both modes; bob allows only mode 1 and carol only mode 2.
    EXPECT_EQ(ZorbLogon("alice", "secret"), 0);
    // Eight hex digits plus the terminator. The token kept here is alice's, used later for the
    // unique logoff and to match the log lines.
    char token[9];
    ASSERT_EQ(ZorbGetTokenHex(token, sizeof token), 0);
    // The name in upper case is still accepted in mode 2.
    EXPECT_EQ(ZorbLogonType2("ALICE", "secret"), 0);
    EXPECT_EQ(ZorbLogon("alice", "wrong"), 6);
    EXPECT_EQ(ZorbLogon("nobody", "x"), 6);
    EXPECT_EQ(ZorbLogonType2("bob", "pw"), 6);
    EXPECT_EQ(ZorbLogon("bob", "pw"), 0);
    EXPECT_EQ(ZorbLogon("carol", "pw"), 6);
    EXPECT_EQ(ZorbLogonType2("carol", "pw"), 0);

    // The users of the application, in the shape the archive reads.
    int status = -1;
    std::optional<std::string> xml = ZorbGetAppUsersXML("Live", "Corvane", &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(xml);
    int parsed = -1;
    // parsed is 0 when the text parsed; the failure message prints the whole XML.
    std::unique_ptr<XMLNode> root = ParseXMLString(xml->c_str(), parsed);
    ASSERT_EQ(parsed, 0) << *xml;
    EXPECT_EQ(root->name, "USERS");
    std::vector<std::pair<std::string, std::string>> users;
    for (const XMLNode* u = root->firstChild.get(); u != nullptr; u = u->nextSibling.get()) {
        // A user lacking any level of USERDATA/Live/Corvane/AccessLevel gets an empty level rather
        // than a crash.
        const XMLNode* level = Child(Child(Child(Child(u, "USERDATA"), "Live"), "Corvane"), "AccessLevel");
        users.emplace_back(Child(u, "USERNAME") ? Child(u, "USERNAME")->text : "", level ? level->text : "");
    }
    // Only users with Live Corvane access are listed, in file order. So carol, who has no access
    // line, and a are absent, and alice shows her Live level, not her Test one.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"alice", "Guest - cannot do anything by default"}, {"bob", "Clerks & <Typists>"}};
    EXPECT_EQ(users, expected);
    EXPECT_FALSE(ZorbGetAppUsersXML("Nowhere", "Corvane", &status));
    EXPECT_EQ(status, 6);

    xml = ZorbGetUserXML("alice", &status);
    ASSERT_TRUE(xml);
    root = ParseXMLString(xml->c_str(), parsed);
    ASSERT_EQ(parsed, 0);
    EXPECT_EQ(root->name, "USER");
    const XMLNode* test = Child(Child(Child(root.get(), "USERDATA"), "Test"), "Corvane");
    ASSERT_NE(Child(test, "AccessLevel"), nullptr);
    EXPECT_EQ(Child(test, "AccessLevel")->text, "Administrator - full access to everything");
    EXPECT_FALSE(ZorbGetUserXML("nobody", &status));
    EXPECT_EQ(status, 6);

    char name[64];
    EXPECT_EQ(ZorbGetUserForSID("S-1-5-21-77", name, sizeof name), 0);
    EXPECT_STREQ(name, "alice");
    EXPECT_EQ(ZorbGetUserForSID("S-1-5-21-78", name, sizeof name), 6);

    int port = 0;
    // Lower-case names still find the "Live Corvane Audit" location. A kind with no location line
    // yields no text and status 18.
    EXPECT_EQ(ZorbGetServerLocation("live", "corvane", "audit", &port), "127.0.0.1");
    EXPECT_EQ(port, 31500);
    EXPECT_FALSE(ZorbGetServerLocation("Live", "Corvane", "Tags", &port));
    EXPECT_EQ(ZorbGetLastStatus(), 18);

    EXPECT_EQ(ZorbUpdateGreenValues("Live", 1, 2, 3), 0);
    EXPECT_EQ(ZorbLogoffUniqueLogon(token), 0);

    // The users file is read again when it changes.
    std::ofstream(server.UsersFile(), std::ios::app) << "user dave pw\n";
    EXPECT_TRUE(ZorbGetUserXML("dave", &status));
    EXPECT_EQ(ZorbLogoff(), 0);

    std::string log = server.RequestLog();
    EXPECT_NE(log.find("6003 logon type=1 user=a client=0x10001 status=0"), std::string::npos);
    EXPECT_NE(log.find("6003 logon type=1 user=alice client=0x10001 status=0 token=" + std::string(token)),
              std::string::npos);
    EXPECT_NE(log.find("6662 logoff-unique token=" + std::string(token) + " user=alice"), std::string::npos);
    EXPECT_NE(log.find("6631 green environment=Live kind=1 count1=2 count2=3"), std::string::npos);
    EXPECT_NE(log.find("6004 logoff"), std::string::npos);
    // Passwords must never reach the request log, whether accepted or refused.
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(log.find("wrong"), std::string::npos);
}

// Each switch is met by the client without the caller seeing it, or with a clear status.
TEST_F(LoginServerTest, SwitchesReachEveryPath)
{
    struct Case {
        std::vector<std::string> switches;
        int ownLogon;      // result of the server's own logon
        int usersStatus;   // status of the users XML that follows
        std::vector<std::string> logged;   // lines the stand-in records, in order
    } cases[] = {
        {{"--drop", "6660"}, 0, 0,
         {"6003 logon type=1 user=a", "6660 drop", "connect", "6003 logon type=1 user=a", "6660 users"}},
        {{"--drop", "6660:2"}, 0, 4, {"6660 drop", "6003 logon type=1 user=a", "6660 drop"}},
        {{"--resend", "6660"}, 0, 0, {"6660 resend", "6003 logon type=1 user=a", "resent", "6660 users"}},
        {{"--resend", "6003"}, 0, 0, {"6003 resend", "6003 logon type=1 user=a", "6660 users"}},
        {{"--drop", "6003"}, 0, 0, {"6003 drop", "connect", "6003 logon type=1 user=a", "6660 users"}},
        // Asked twice, the client gives up and connects again for the next request.
        {{"--resend", "6003:2"}, 27, 0,
         {"6003 resend", "6003 resend", "disconnect", "connect", "6660 not-logged-on resend", "resent",
          "6660 users"}},
        {{"--refuse", "27"}, 27, 27,
         {"status=27", "status=27", "disconnect", "connect", "6660 not-logged-on resend", "status=27 resent"}},
        {{"--refuse", "34"}, 34, 34,
         {"6003 logon type=1 user=a client=0x10001 status=34", "6660 not-logged-on resend",
          "6003 logon type=1 user=a client=0x10001 status=34 resent"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches[0] + " " + c.switches[1]);
        ResetLoginClient();
        StandInLoginServer server(LoginDirectoryText, c.switches);
        StartOn(server, c.ownLogon);
        int status = -1;
        // Only the status is checked; the XML itself is tested in ServesTheArchivesRequests.
        ZorbGetAppUsersXML("Live", "Corvane", &status);
        EXPECT_EQ(status, c.usersStatus);
        ZorbLoginDisconnect();
        std::string log = server.RequestLog();
        // at moves past each match, so the lines must appear in order. For {"--drop", "6660:2"}
        // the log needs a drop, then a new logon as a, then a second drop, and the request ends
        // with status 4. A missing line leaves at where it was, so the lines after it are still
        // checked.
        size_t at = 0;
        for (const std::string& line : c.logged) {
            size_t found = log.find(line, at);
            EXPECT_NE(found, std::string::npos) << "no \"" << line << "\" in order in:\n" << log;
            if (found != std::string::npos)
                at = found + line.size();
        }
    }
}

// A request made while disconnected connects first; asked for the credentials, the
// client logs on and repeats it.
TEST_F(LoginServerTest, RequestWhileDisconnectedConnectsAndLogsOnWhenAsked)
{
    StandInLoginServer server(LoginDirectoryText);
    StartOn(server);
    ZorbLoginDisconnect();
    char name[64];
    EXPECT_EQ(ZorbGetUserForSID("S-1-5-21-77", name, sizeof name), 0);
    EXPECT_STREQ(name, "alice");
    std::string log = server.RequestLog();
    size_t at = log.find("6636 not-logged-on resend");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("6003 logon type=1 user=a client=0x10001 status=0 token=C0DE0002 resent", at),
              std::string::npos) << log;
    EXPECT_NE(log.find("6636 sid sid=S-1-5-21-77 status=0 user=alice", at), std::string::npos) << log;
}

// A client's password check leaves the connection to be taken up again as the server.
TEST_F(LoginServerTest, ReconnectionAfterAClientLogonIsTheServers)
{
    StandInLoginServer server(LoginDirectoryText, {"--drop", "6649"});
    StartOn(server);
    ASSERT_EQ(ZorbLogonType2("alice", "secret"), 0);
    int status = -1;
    EXPECT_TRUE(ZorbGetUserXML("alice", &status));
    EXPECT_EQ(status, 0);
    std::string log = server.RequestLog();
    size_t drop = log.find("6649 drop");
    ASSERT_NE(drop, std::string::npos) << log;
    std::string after = log.substr(drop);
    EXPECT_NE(after.find("6003 logon type=1 user=a "), std::string::npos) << log;
    // After the drop, no logon names alice. The reconnection logs on only with the server's own
    // account a.
    EXPECT_EQ(after.find("user=alice client"), std::string::npos) << log;
}

}  // namespace
