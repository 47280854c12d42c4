// Logons, logoffs, sessions and the RC5 pass phrases against the server binary and the
// stand-in login server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "msglib/client.h"
#include "msglib/client_requests.h"
#include "session_fixture.h"

namespace {

using e2e::Headers;
using Header = std::pair<uint32_t, uint32_t>;



// The users whose unique logons the login server's log shows ended, leaving out the
// server's own account "a".
std::vector<std::string> UniqueLogoffsOf(const std::string& log)
{
    std::vector<std::string> users;
    const std::string mark = "6662 logoff-unique token=";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t user = log.find(" user=", at) + 6;
        const std::string name = log.substr(user, log.find('\n', user) - user);
        if (name != "a")
            users.push_back(name);
    }
    return users;
}

// Sends the bytes, ends the sending side and returns everything the server sent before
// it closed.
std::string Exchange(uint16_t port, const std::string& bytes)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        shutdown(fd, SHUT_WR);
        char piece[256];
        for (ssize_t n; (n = recv(fd, piece, sizeof piece, 0)) > 0;)
            answer.append(piece, static_cast<size_t>(n));
    } else {
        ADD_FAILURE() << "cannot connect";
    }
    close(fd);
    return answer;
}

// A logon's answer: the code, then the header {2, logon id}.
std::string LogonAnswer(int32_t code, uint32_t logonId)
{
    std::string bytes(12, '\0');
    ZorbPutU32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(code));
    ZorbPutU32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, 2);
    ZorbPutU32(reinterpret_cast<uint8_t*>(bytes.data()) + 8, logonId);
    return bytes;
}

class SessionRequests : public e2e::SessionServerTest {};

TEST_F(SessionRequests, NewHomeTakesOnlyTheBuiltInAdministratorAndLocks)
{
    ASSERT_TRUE(StartWithUsers());
    const ClientLogonReply alice = Logon("alice", "secret");
    EXPECT_EQ(alice.code, 4);
    EXPECT_EQ(alice.logonId, 0u);

    const ClientLogonReply admin = Logon("Administrator", "brackenfolder");
    EXPECT_EQ(admin.code, 4);
    ASSERT_NE(admin.logonId, 0u);
    EXPECT_EQ(FirstHeader(admin.logonId, 3000), (Header{2, 1}));

    // Locked: nobody else gets a session, not even the administrator again.
    for (const auto& [name, password] : {std::pair{"alice", "secret"}, {"Administrator", "brackenfolder"}}) {
        const ClientLogonReply refused = Logon(name, password);
        EXPECT_EQ(refused.logonId, 0u) << name;
        EXPECT_EQ(refused.code, 0) << name;
    }
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SessionRequests, LogonsOnASetUpHome)
{
    ASSERT_TRUE(StartWithUsers());
    SetUpHome();

    const ClientLogonReply alice = Logon("alice", "secret");
    EXPECT_EQ(alice.code, 0);
    EXPECT_NE(alice.logonId, 0u);
    const ClientLogonReply wrong = Logon("alice", "not it");
    EXPECT_EQ(wrong.code, 1);
    EXPECT_EQ(wrong.logonId, 0u);
    // A password that fills all twenty bytes comes without a terminator.
    EXPECT_NE(Logon("dora", "twentycharacterspass").logonId, 0u);
    EXPECT_EQ(Logon("dora", "twentycharacterspas").logonId, 0u);
    const ClientLogonReply unknown = Logon("mallory", "secret");
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.logonId, 0u);

    ClientLogonReply sid;
    auto connection = Connect();
    ASSERT_EQ(ClientSIDLogon(*connection, "S-1-5-21-0-unknown", sid), 0);
    EXPECT_EQ(sid.code, 1);
    EXPECT_EQ(sid.logonId, 0u);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SessionRequests, PasswordCheckStatusesFiftyAndFiftyOneGiveCodesEightAndNine)
{
    ASSERT_TRUE(StartWithUsers());
    SetUpHome();
    // The stand-in refuses every logon with the status, the server's own too, so it is
    // started in its place only now, on the same port, once the server has logged on.
    const std::string port = std::to_string(login.Port());
    for (const auto& [status, code] : {std::pair{"50", 8}, {"51", 9}}) {
        login.Stop();
        ASSERT_TRUE(login.Start({"--port", port, "--refuse", status}, dir.File("users.txt")));
        const ClientLogonReply refused = Logon("alice", "secret");
        EXPECT_EQ(refused.code, code) << status;
        EXPECT_EQ(refused.logonId, 0u) << status;
    }
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SessionRequests, LogonWithAShortPasswordGetsNoAnswer)
{
    ASSERT_TRUE(StartWithUsers());
    SetUpHome();
    const std::string request = e2e::RequestBytes(0, 6003, 6) + std::string("alice\0", 6) + std::string(19, 'x');
    EXPECT_EQ(Exchange(server.Port(), request), "") << "closed without an answer";
    EXPECT_NE(Logon("alice", "secret").logonId, 0u) << "the server goes on";
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SessionRequests, ASessionOpensTheRangesUntilItLogsOff)
{
    ASSERT_TRUE(StartWithUsers());
    SetUpHome();
    const uint32_t alice = Logon("alice", "secret").logonId;
    const uint32_t bob = Logon("bob", "hunter2").logonId;
    ASSERT_NE(alice, 0u);
    ASSERT_NE(bob, 0u);

    for (uint32_t id : {3000u, 3999u, 4000u, 5999u, 7000u, 7999u})
        EXPECT_EQ(FirstHeader(alice, id), (Header{2, 1})) << id;

    // Bob is no administrator: he cannot log Alice off.
    EXPECT_EQ(Logoff(bob, alice), -1);
    EXPECT_EQ(FirstHeader(alice, 3000), (Header{2, 1}));

    EXPECT_EQ(Logoff(alice, alice), 0);
    for (uint32_t id : {3000u, 4000u, 5000u, 7000u})
        EXPECT_EQ(FirstHeader(alice, id), (Header{6000, 1})) << id;
    EXPECT_EQ(Logoff(alice, 0), -1);
    EXPECT_EQ(FirstHeader(bob, 3000), (Header{2, 1}));

    // An administrator may log anybody off.
    const uint32_t admin = Logon("Administrator", "brackenfolder").logonId;
    ASSERT_NE(admin, 0u);
    EXPECT_EQ(Logoff(admin, bob), 0);
    EXPECT_EQ(FirstHeader(bob, 3000), (Header{6000, 1}));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SessionRequests, TheTwoHundredAndFirstLogonEvictsTheLeastRecentlyActive)
{
    ASSERT_TRUE(StartWithUsers());
    SetUpHome();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 200; ++i) {
        ids.push_back(Logon(i % 2 ? "alice" : "bob", i % 2 ? "secret" : "hunter2").logonId);
        ASSERT_NE(ids.back(), 0u) << i;
    }
    // The first session is used again, so the second is now the least recently active.
    EXPECT_EQ(FirstHeader(ids[0], 3000), (Header{2, 1}));
    const std::string logBefore = e2e::ReadFile(dir.File("loginserver.log"));

    const uint32_t newest = Logon("alice", "secret").logonId;
    ASSERT_NE(newest, 0u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), newest), 0) << "logon ids are unique";
    EXPECT_EQ(FirstHeader(ids[1], 3000), (Header{6000, 1}));
    EXPECT_EQ(FirstHeader(ids[0], 3000), (Header{2, 1}));
    EXPECT_EQ(FirstHeader(ids[2], 3000), (Header{2, 1}));
    EXPECT_EQ(FirstHeader(newest, 3000), (Header{2, 1}));
    EXPECT_EQ(server.Stop(), 0);  // the login server has served everything sent before

    const std::string log = e2e::ReadFile(dir.File("loginserver.log")).substr(logBefore.size());
    // One client's unique logon ended, the evicted session's own (Alice's); the others
    // ended are the server's own, each replaced by its logon after a client's check.
    EXPECT_EQ(UniqueLogoffsOf(log), (std::vector<std::string>{"alice"})) << log;
}

// However many guests log on, the administrator's session stays: a full table gives up
// a guest's session (a guest's own, once it holds ten) and never an administrator's for a
// guest.
TEST_F(SessionRequests, TwoHundredGuestLogonsLeaveTheAdministratorsSessionAlive)
{
    ASSERT_TRUE(StartWithUsers());
    SetUpHome();
    const uint32_t admin = Logon("Administrator", "brackenfolder").logonId;
    ASSERT_NE(admin, 0u);
    const std::pair<const char*, const char*> guests[] = {{"alice", "secret"}, {"bob", "hunter2"},
                                                          {"dora", "twentycharacterspass"}};
    for (int i = 0; i < 200; ++i) {
        const auto& [name, password] = guests[i % 3];
        ASSERT_NE(Logon(name, password).logonId, 0u) << i;
    }
    EXPECT_EQ(FirstHeader(admin, 3000), (Header{2, 1}));
    EXPECT_EQ(server.Stop(), 0);
}

// A logon the login server accepts but the archive refuses (Eve has no access level
// here) ends that unique logon at the login server.
TEST_F(SessionRequests, LogonThatTheArchiveRefusesEndsItsUniqueLogon)
{
    ASSERT_TRUE(StartWithUsers());
    SetUpHome();
    const ClientLogonReply eve = Logon("eve", "apple");
    EXPECT_EQ(eve.code, 1);
    EXPECT_EQ(eve.logonId, 0u);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_NE(login.Log().find("user=eve client=0x10001 status=0 token="), std::string::npos) << login.Log();
    EXPECT_EQ(UniqueLogoffsOf(login.Log()), (std::vector<std::string>{"eve"})) << login.Log();
}

// Clients' passwords are checked over the server's one login connection; the server's
// logoff at shut-down still ends the server's own logon and nobody else's.
TEST_F(SessionRequests, ShutDownLogsOffTheServerNotTheLastClient)
{
    ASSERT_TRUE(StartWithUsers());
    SetUpHome();
    ASSERT_NE(Logon("alice", "secret").logonId, 0u);
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = login.Log();
    EXPECT_NE(log.find("6004 logoff user=a\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("6004 logoff user=alice"), std::string::npos) << log;
}

// With its login connection gone, the shut-down does not connect and log on only to log
// off: a login server back on the port sees nobody.
TEST_F(SessionRequests, ShutDownWithTheLoginConnectionGoneConnectsToNobody)
{
    ASSERT_TRUE(StartWithUsers());
    const std::string port = std::to_string(login.Port());
    login.Stop();
    ASSERT_TRUE(login.Start({"--port", port}, dir.File("users.txt")));
    const size_t before = login.Log().size();
    EXPECT_EQ(server.Stop(), 0);
    login.Stop();
    const std::string after = login.Log().substr(before);
    EXPECT_EQ(after.find("connect peer"), std::string::npos) << after;
}

// SIDs name accounts but prove nothing: SID logons are refused unless SIDLOGON allows
// them, and a refused one never reaches the login server.
TEST_F(SessionRequests, SIDLogonsOnlyWhereTheSettingAllowsThem)
{
    ASSERT_TRUE(StartWithUsers());
    SetUpHome();
    auto sidLogon = [&] {
        ClientLogonReply reply;
        auto connection = Connect();
        EXPECT_EQ(ClientSIDLogon(*connection, "S-1-5-21-42-500", reply), 0);
        return reply;
    };
    const ClientLogonReply refused = sidLogon();
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.logonId, 0u);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_NE(server.ErrorOutput().find("127.0.0.1 refused (setting SIDLOGON is 0)"), std::string::npos)
        << server.ErrorOutput();
    EXPECT_EQ(login.Log().find("6636"), std::string::npos) << login.Log();

    for (const char* setting : {"1", "2"}) {
        server.Setting("SIDLOGON", setting);
        ASSERT_TRUE(server.Start(login.Port()));
        const ClientLogonReply accepted = sidLogon();
        EXPECT_EQ(accepted.code, 0) << setting;
        ASSERT_NE(accepted.logonId, 0u) << setting;
        EXPECT_EQ(FirstHeader(accepted.logonId, 3000), (Header{2, 1})) << setting;
        EXPECT_EQ(server.Stop(), 0);
    }
}

// SID logons that come cut short, oversized or hostile are answered or closed, never
// more, whether SIDLOGON turns them away or lets them reach the login server.
TEST_F(SessionRequests, HostileSIDLogons)
{
    ASSERT_TRUE(StartWithUsers());
    SetUpHome();
    const std::string sid = "S-1-5-21-42-500";
    struct Case {
        const char* what;
        std::string bytes;
        std::string refused;  // the answer with SIDLOGON 0
        std::string allowed;  // with SIDLOGON 2 ("*": a new session's logon id)
    } cases[] = {
        {"oversized", e2e::RequestBytes(0, 6006, 5000) + std::string(5000, 'S'), "", ""},
        {"cut short", e2e::RequestBytes(0, 6006, 100) + sid, "", ""},
        {"empty", e2e::RequestBytes(0, 6006, 0), LogonAnswer(1, 0), LogonAnswer(0, 0)},
        {"no terminator", e2e::RequestBytes(0, 6006, 15) + sid, LogonAnswer(1, 0), "*"},
        {"bytes after the terminator", e2e::RequestBytes(0, 6006, 20) + sid + std::string("\0%s%n", 5), LogonAnswer(1, 0), "*"},
        {"format text", e2e::RequestBytes(0, 6006, 9) + std::string("%s%n%x%p\0", 9), LogonAnswer(1, 0), LogonAnswer(1, 0)},
        {"longest", e2e::RequestBytes(0, 6006, 1024) + std::string(1024, 'A'), LogonAnswer(1, 0), LogonAnswer(1, 0)},
    };
    for (const char* setting : {"0", "2"}) {
        if (*setting == '2') {
            EXPECT_EQ(server.Stop(), 0);
            server.Setting("SIDLOGON", setting);
            ASSERT_TRUE(server.Start(login.Port()));
        }
        for (const Case& c : cases) {
            const std::string answer = Exchange(server.Port(), c.bytes);
            const std::string& expected = *setting == '0' ? c.refused : c.allowed;
            if (expected == "*") {
                ASSERT_EQ(answer.size(), 12u) << c.what;
                EXPECT_EQ(answer.substr(0, 8), LogonAnswer(0, 0).substr(0, 8)) << c.what;
                EXPECT_NE(ZorbGetU32(reinterpret_cast<const uint8_t*>(answer.data()) + 8), 0u) << c.what;
            } else {
                EXPECT_EQ(answer, expected) << c.what << " with SIDLOGON " << setting;
            }
        }
        EXPECT_EQ(e2e::Handshake(server.Port()), std::make_pair(290u, 0u));
    }
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SessionRequests, EnvironmentName)
{
    ASSERT_TRUE(StartWithUsers());
    std::string environment;
    auto connection = Connect();
    ASSERT_EQ(ClientGetEnv(*connection, environment), 0);
    EXPECT_EQ(environment, "Live");
    EXPECT_EQ(server.Stop(), 0);

    server.Setting("PASTORELENVIRONMENT", "Test");
    ASSERT_TRUE(server.Start(login.Port()));
    connection = Connect();
    ASSERT_EQ(ClientGetEnv(*connection, environment), 0);
    EXPECT_EQ(environment, "Test");
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SessionRequests, ResetIsRefusedWhenReadOnlyOrNotAnAdministrator)
{
    ASSERT_TRUE(StartWithUsers());
    SetUpHome();
    const uint32_t alice = Logon("alice", "secret").logonId;
    EXPECT_EQ(ResetUsers(alice), -1);
    EXPECT_EQ(ResetUsers(0), -1);
    EXPECT_EQ(server.Stop(), 0);

    ASSERT_TRUE(server.Start(login.Port(), {"readonly"}));
    const uint32_t admin = Logon("Administrator", "brackenfolder").logonId;
    ASSERT_NE(admin, 0u);
    const std::string before = e2e::ReadFile(server.Home() + "/_PERMS.DAT");
    EXPECT_EQ(ResetUsers(admin), -1);
    EXPECT_EQ(e2e::ReadFile(server.Home() + "/_PERMS.DAT"), before);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SessionRequests, AnAdministratorsSessionStopsTheServer)
{
    ASSERT_TRUE(StartWithUsers());
    SetUpHome();
    const uint32_t admin = Logon("Administrator", "brackenfolder").logonId;
    ASSERT_NE(admin, 0u);
    auto connection = Connect(admin);
    ZorbMsgHeader reply;
    EXPECT_EQ(ZorbClientStopServer(*connection, reply), 0);
    EXPECT_EQ(server.WaitForExit(), 0);
}

class PassPhraseRequests : public SessionRequests {
 protected:
    int32_t EnterPhrase(const std::string& phrase, int32_t number)
    {
        ZorbMsgHeader header;
        int32_t code = -1;
        auto connection = Connect();
        EXPECT_EQ(ClientRC5PassPhrase(*connection, phrase, number, header, code), 0);
        EXPECT_EQ(header.MessageID, ZorbReplySuccess);
        return code;
    }
    int32_t Status(int32_t number)
    {
        ZorbMsgHeader header;
        int32_t code = -1;
        auto connection = Connect();
        EXPECT_EQ(ClientRC5PassStatus(*connection, number, header, code), 0);
        EXPECT_EQ(header.MessageID, ZorbReplySuccess);
        return code;
    }
    // Whether the gate lets ordinary requests through: a logon id without a session
    // then gets {6000, 1}, a locked server answers {6000, 0}.
    bool Unlocked() { return FirstHeader(0x1234, 3000) == Header{6000, 1}; }
};

TEST_F(PassPhraseRequests, FirstPhraseInitialisesThenTheRightOneUnlocks)
{
    server.RC5Setting("ENABLE", "1");
    ASSERT_TRUE(StartWithUsers());
    const std::string home = server.Home() + "/";
    EXPECT_EQ(Status(1), 6);
    EXPECT_EQ(EnterPhrase("tidewater", 1), 6) << "neither file yet";

    e2e::WriteFile(home + "init.rc5", "");
    EXPECT_EQ(EnterPhrase("tidewater", 1), 5);
    EXPECT_EQ(e2e::ReadFile(home + "checkfile.rc5").size(), 4008u);
    EXPECT_FALSE(std::filesystem::exists(home + "init.rc5"));
    EXPECT_FALSE(Unlocked());
    EXPECT_EQ(EnterPhrase("saltmarsh", 1), 2) << "a later phrase is checked against the file";
    EXPECT_EQ(EnterPhrase("tidewater", 1), 1);
    EXPECT_TRUE(Unlocked());
    EXPECT_EQ(e2e::Request(server.Port(), 0, 8000, 0).headers, (Headers{{6000, 0}}))
        << "nothing more to enter";
    EXPECT_EQ(Status(1), 4);
    EXPECT_EQ(server.Stop(), 0);

    // After a restart the server is locked again until the right phrase comes.
    ASSERT_TRUE(server.Start(login.Port()));
    EXPECT_FALSE(Unlocked());
    EXPECT_EQ(Status(1), 9);
    EXPECT_EQ(EnterPhrase("saltmarsh", 1), 2);
    EXPECT_FALSE(Unlocked());
    EXPECT_EQ(EnterPhrase("tidewater", 1), 1);
    EXPECT_TRUE(Unlocked());
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(PassPhraseRequests, PhraseFilesThatVerifyLeaveTheServerUnlocked)
{
    server.RC5Setting("ENABLE", "1");
    ASSERT_TRUE(StartWithUsers());
    e2e::WriteFile(server.Home() + "/init.rc5", "");
    ASSERT_EQ(EnterPhrase("tidewater", 1), 5);
    EXPECT_EQ(server.Stop(), 0);

    e2e::WriteFile(dir.File("phrase1"), "wrong one\n");
    e2e::WriteFile(dir.File("phrase2"), "tidewater\r\nsecond line\n");
    server.RC5Setting("Phrase1File", dir.File("phrase1"));
    server.RC5Setting("Phrase2File", dir.File("phrase2"));
    ASSERT_TRUE(server.Start(login.Port()));
    EXPECT_TRUE(Unlocked());
    EXPECT_EQ(server.Stop(), 0);

    server.RC5Setting("Phrase2File", dir.File("missing"));
    ASSERT_TRUE(server.Start(login.Port()));
    EXPECT_FALSE(Unlocked());
    EXPECT_NE(server.ErrorOutput().find("Unable to open phrase file"), std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
