// The login-server client against a scripted peer on loopback: the bytes it sends, and
// how it follows the peer through refusals, requests for the credentials, dropped
// connections and oversized tokens.
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "users/loginclient.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The credential scrambler written out again from its definition, so the test does not
// check the client against its own code.
Bytes Scrambled(Bytes bytes, uint32_t key)
{
    uint32_t state = key & 0x7FFFFFFF;
    for (uint8_t& b : bytes) {
        do {
            uint32_t feedback = (state ^ (state >> 7) ^ (state >> 11) ^ (state >> 23)) & 1;
            state = (state >> 1) ^ (feedback << 30);
        } while ((state & 0xFF) == 0);
        b ^= static_cast<uint8_t>(state & 0xFF);
    }
    return bytes;
}

Bytes Words(std::initializer_list<int32_t> words)
{
    Bytes out;
    for (int32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
    return out;
}

Bytes Text(const std::string& text)
{
    Bytes out = Words({static_cast<int32_t>(text.size() + 1)});
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return out;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes CredentialsFrame(int32_t authType, const std::string& user, const std::string& password,
                       uint32_t clientId = 0x10001)
{
    Bytes text(user.begin(), user.end());
    text.push_back(0);
    text.insert(text.end(), password.begin(), password.end());
    text.push_back(0);
    return Words({6003, static_cast<int32_t>(text.size()), authType, static_cast<int32_t>(clientId)}) +
           Scrambled(text, 52837);
}

// A login token {type 1, length 4, bytes}.
Bytes TokenOf(Bytes bytes)
{
    return Words({0, 1, 4}) + bytes;
}

const Bytes Token = TokenOf({0xAB, 0xCD, 0x01, 0x23});

// A login server played from a script on its own thread.
class ScriptedPeer {
public:
    ScriptedPeer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0)
            ADD_FAILURE() << "cannot listen";
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = std::to_string(ntohs(address.sin_port));
    }
    ~ScriptedPeer()
    {
        Finish();
        ::close(listener_);
    }
    const std::string& Port() const { return port_; }

    void Run(std::function<void(ScriptedPeer&)> script)
    {
        thread_ = std::thread([this, script] { script(*this); });
    }
    void Finish()
    {
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Script steps, on the current connection.
    void Accept()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = ::accept(listener_, nullptr, nullptr);
        timeval tv{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void Drop()
    {
        ::close(fd_);
        fd_ = -1;
    }
    Bytes Read(size_t n)
    {
        Bytes bytes(n);
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(fd_, bytes.data() + got, n - got, 0);
            if (r <= 0) {
                ADD_FAILURE() << "peer expected " << n << " bytes, got " << got;
                bytes.resize(got);
                break;
            }
            got += static_cast<size_t>(r);
        }
        received.insert(received.end(), bytes.begin(), bytes.end());
        return bytes;
    }
    void Expect(const Bytes& bytes) { EXPECT_EQ(Read(bytes.size()), bytes); }
    // Nobody connects within the time given.
    void ExpectNoConnection(int milliseconds)
    {
        pollfd p{listener_, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, milliseconds), 0) << "the client connected again";
    }
    void ExpectClosed()
    {
        uint8_t byte = 0;
        EXPECT_EQ(::recv(fd_, &byte, 1, 0), 0) << "the client kept the connection";
    }
    void Write(const Bytes& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    Bytes received;   // everything read, in order

private:
    int listener_ = -1;
    int fd_ = -1;
    std::string port_;
    std::thread thread_;
};

class LoginClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetLoginClient();
        LoginClientSettings settings;
        settings.timeoutSeconds = 5;
        SetLoginClientSettings(settings);
    }
    void TearDown() override { ResetLoginClient(); }
    void Connect()
    {
        ASSERT_NE(ZorbLoginConnect("127.0.0.1", peer.Port().c_str()), 0);
        EXPECT_EQ(ZorbGetLastStatus(), 0);
    }
    ScriptedPeer peer;
};

TEST_F(LoginClientTest, CredentialsFrameByteForByte)
{
    const Bytes expectedHeader = Words({6003, 13, 1, 0x10001});
    peer.Run([&](ScriptedPeer& p) {
        p.Accept();
        Bytes frame = p.Read(16 + 13);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 16), expectedHeader);
        EXPECT_EQ(frame, CredentialsFrame(1, "alice", "secret"));
        p.Write(Token);
    });
    Connect();
    EXPECT_EQ(ZorbLogon("alice", "secret"), 0);
    peer.Finish();

    char hex[9];
    EXPECT_EQ(ZorbGetTokenHex(hex, sizeof hex), 0);
    EXPECT_STREQ(hex, "ABCD0123");
}

TEST_F(LoginClientTest, ReconnectsAndLogsOnAgainAfterADroppedConnection)
{
    peer.Run([](ScriptedPeer& p) {
        p.Accept();
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Token);
        p.Expect(Words({6660, 0, 0}));
        p.Drop();
        p.Accept();
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Token);
        p.Expect(Words({6660, 0, 0}));
        p.Write(Words({0}));
        p.Expect(Text("Live") + Text("Corvane"));
        p.Write(Words({0}) + Text("<USERS></USERS>"));
    });
    Connect();
    ASSERT_EQ(ZorbLogon("a", "a"), 0);
    int status = -1;
    std::optional<std::string> xml = ZorbGetAppUsersXML("Live", "Corvane", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(xml, "<USERS></USERS>");
}

// A client's password is checked on the one connection; when that connection is lost,
// the client logs on again as the server, not as the last client.
TEST_F(LoginClientTest, ReconnectionAfterAClientLogonUsesTheServersAccount)
{
    peer.Run([](ScriptedPeer& p) {
        p.Accept();
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Token);
        p.Expect(CredentialsFrame(2, "alice", "secret"));
        p.Write(Token);
        p.Expect(Words({6649, 0, 0}));
        p.Drop();
        p.Accept();
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Token);
        p.Expect(Words({6649, 0, 0}));
        p.Write(Words({0}));
        p.Expect(Text("alice"));
        p.Write(Words({0}) + Text("<USER/>"));
    });
    Connect();
    ASSERT_EQ(ZorbLogon("a", "a"), 0);
    ASSERT_EQ(ZorbLogonType2("alice", "secret"), 0);
    int status = -1;
    EXPECT_EQ(ZorbGetUserXML("alice", &status), "<USER/>");
    EXPECT_EQ(status, 0);
}

// A logoff ends the logon of its connection: with the connection gone it connects to
// nobody, and a login server that asks for credentials gets none (it has no logon to end).
TEST_F(LoginClientTest, LogoffNeverConnectsOrLogsOnOnlyToLogOff)
{
    peer.Run([](ScriptedPeer& p) {
        p.Accept();
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Token);
        p.Drop();
        p.ExpectNoConnection(300);
    });
    Connect();
    ASSERT_EQ(ZorbLogon("a", "a"), 0);
    EXPECT_EQ(ZorbLogoff(), LOGIN_COMMS_ERROR);
    EXPECT_EQ(ZorbLogoff(), LOGIN_NOT_CONNECTED);
    peer.Finish();

    peer.Run([](ScriptedPeer& p) {
        p.Accept();
        p.Expect(Words({6004, 0, 0}));
        p.Write(Words({27}));
        p.ExpectClosed();
        p.ExpectNoConnection(200);
    });
    Connect();
    EXPECT_EQ(ZorbLogoff(), 27);
    EXPECT_EQ(ZorbLogoff(), LOGIN_NOT_CONNECTED);
}

// After a client's logon the connection is logged on as the server again, and the
// server's logon it replaces is ended; the server's logoff then ends the server's logon.
TEST_F(LoginClientTest, ConnectionSpeaksForTheServerAgainAfterAClientsLogon)
{
    const Bytes serverToken = TokenOf({0x00, 0x00, 0x00, 0x01});
    const Bytes userToken = TokenOf({0x00, 0x00, 0x00, 0x02});
    const Bytes newServerToken = TokenOf({0x00, 0x00, 0x00, 0x03});
    peer.Run([&](ScriptedPeer& p) {
        p.Accept();
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(serverToken);
        p.Expect(CredentialsFrame(2, "alice", "secret"));
        p.Write(userToken);
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(newServerToken);
        p.Expect(Words({6662, 0, 0}));
        p.Write(Words({0}));
        p.Expect(Text("00000001"));
        p.Expect(Words({6004, 0, 0}));
        p.Write(Words({0}));
    });
    Connect();
    ASSERT_EQ(ZorbLogon("a", "a"), 0);
    EXPECT_EQ(ZorbResumeOwnLogon(), 0) << "nothing to do for the server's own logon";
    ASSERT_EQ(ZorbLogonType2("alice", "secret"), 0);
    char hex[9];
    ASSERT_EQ(ZorbGetTokenHex(hex, sizeof hex), 0);
    EXPECT_STREQ(hex, "00000002");
    EXPECT_EQ(ZorbResumeOwnLogon(), 0);
    ASSERT_EQ(ZorbGetTokenHex(hex, sizeof hex), 0);
    EXPECT_STREQ(hex, "00000003");
    EXPECT_EQ(ZorbResumeOwnLogon(), 0) << "done once only";
    EXPECT_EQ(ZorbLogoff(), 0);
}

// A client's logon that was accepted still counts when its token could not be kept.
TEST_F(LoginClientTest, ClientLogonWithAnOversizedTokenStillGivesWayToTheServer)
{
    peer.Run([](ScriptedPeer& p) {
        p.Accept();
        p.Expect(CredentialsFrame(2, "alice", "secret"));
        p.Write(Words({0, 1, 1025}) + Bytes(1025, 0x5A));
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Token);
    });
    Connect();
    EXPECT_EQ(ZorbLogonType2("alice", "secret"), 13);
    EXPECT_EQ(ZorbResumeOwnLogon(), 0);
    peer.Finish();
    char hex[9];
    ASSERT_EQ(ZorbGetTokenHex(hex, sizeof hex), 0);
    EXPECT_STREQ(hex, "ABCD0123");
}

// When the server's own logon is refused after a client's logon, the connection goes
// rather than go on speaking for the client.
TEST_F(LoginClientTest, ConnectionThatCannotSpeakForTheServerAgainIsClosed)
{
    peer.Run([](ScriptedPeer& p) {
        p.Accept();
        p.Expect(CredentialsFrame(2, "alice", "secret"));
        p.Write(Token);
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Words({6, 2}));
        p.ExpectClosed();
    });
    Connect();
    ASSERT_EQ(ZorbLogonType2("alice", "secret"), 0);
    EXPECT_EQ(ZorbResumeOwnLogon(), 6);
    EXPECT_EQ(ZorbLogoff(), LOGIN_NOT_CONNECTED);
}

TEST_F(LoginClientTest, ResendsCredentialsWhenAsked)
{
    peer.Run([](ScriptedPeer& p) {
        p.Accept();
        // A logon answered 27: the credentials go once more and the token follows.
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Words({27}));
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Token);
        // Another request answered 27: credentials, then the request once more.
        p.Expect(Words({6649, 0, 0}));
        p.Write(Words({27}));
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Words({0}));
        p.Expect(Words({6649, 0, 0}));
        p.Write(Words({0}));
        p.Expect(Text("bob"));
        p.Write(Words({0}) + Text("<USER/>"));
    });
    Connect();
    ASSERT_EQ(ZorbLogon("a", "a"), 0);
    int status = -1;
    EXPECT_EQ(ZorbGetUserXML("bob", &status), "<USER/>");
    EXPECT_EQ(status, 0);
}

// Asked for credentials it does not have, the client cannot answer the login server,
// which now waits for them: the connection goes, so the next request is not read as the
// awaited credentials.
TEST_F(LoginClientTest, UnanswerableCredentialsRequestClosesTheConnection)
{
    peer.Run([](ScriptedPeer& p) {
        p.Accept();
        p.Expect(Words({6649, 0, 0}));
        p.Write(Words({27}));
        p.ExpectClosed();
        p.Accept();
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Token);
    });
    Connect();
    int status = 0;
    EXPECT_FALSE(ZorbGetUserXML("bob", &status));
    EXPECT_NE(status, 0);
    EXPECT_EQ(ZorbLogon("a", "a"), 0);
}

// Asked for the credentials once more after re-sending them, the client gives up with 27
// and waits for nothing more; the login server still waits for credentials, so the
// connection goes and the next request connects again.
TEST_F(LoginClientTest, SecondRequestForCredentialsClosesTheConnection)
{
    peer.Run([](ScriptedPeer& p) {
        p.Accept();
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Words({27}));
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Words({27}));
        p.ExpectClosed();
        p.Accept();
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Token);
        p.Expect(Words({6649, 0, 0}));
        p.Write(Words({27}));
        p.Expect(CredentialsFrame(1, "a", "a"));
        p.Write(Words({27}));
        p.ExpectClosed();
        p.Accept();
        p.Expect(Words({6649, 0, 0}));
        p.Write(Words({0}));
        p.Expect(Text("bob"));
        p.Write(Words({0}) + Text("<USER/>"));
    });
    Connect();
    EXPECT_EQ(ZorbLogon("a", "a"), 27);
    EXPECT_EQ(ZorbLogon("a", "a"), 0);
    int status = 0;
    EXPECT_FALSE(ZorbGetUserXML("bob", &status));
    EXPECT_EQ(status, 27);
    EXPECT_EQ(ZorbGetUserXML("bob", &status), "<USER/>");
    EXPECT_EQ(status, 0);
}

// After each of these the stream stays in step: the next request is read and answered.
TEST_F(LoginClientTest, StaysInStepAfterRefusalsAndOversizedTokens)
{
    peer.Run([](ScriptedPeer& p) {
        p.Accept();
        p.Expect(CredentialsFrame(1, "alice", "wrong"));
        p.Write(Words({6, 2}));   // refused, with its reason word
        p.Expect(CredentialsFrame(1, "alice", "secret"));
        p.Write(Words({0, 1, 1025}) + Bytes(1025, 0x5A));
        p.Expect(Words({6004, 0, 0}));
        p.Write(Words({0}));
    });
    Connect();
    EXPECT_EQ(ZorbLogon("alice", "wrong"), 6);
    EXPECT_EQ(ZorbLogon("alice", "secret"), 13);
    char hex[9];
    EXPECT_EQ(ZorbGetTokenHex(hex, sizeof hex), 2);
    EXPECT_EQ(ZorbLogoff(), 0);
}

// Without a client id nothing is sent, and no reason word is waited for.
TEST_F(LoginClientTest, MissingClientIdRefusesWithoutSending)
{
    LoginClientSettings settings;
    settings.clientId = 0;
    settings.timeoutSeconds = 5;
    SetLoginClientSettings(settings);
    peer.Run([](ScriptedPeer& p) {
        p.Accept();
        p.Expect(Words({6004, 0, 0}));
        p.Write(Words({0}));
    });
    Connect();
    EXPECT_EQ(ZorbLogon("a", "a"), 35);
    EXPECT_EQ(ZorbLogoff(), 0);
    peer.Finish();
    EXPECT_EQ(peer.received, Words({6004, 0, 0}));
}

TEST_F(LoginClientTest, UserDirectoryRequests)
{
    peer.Run([](ScriptedPeer& p) {
        p.Accept();
        p.Expect(Words({6636, 0, 0}));
        p.Write(Words({0}));
        p.Expect(Text("S-1-5-21-7"));
        p.Write(Words({0}) + Text("alice"));
        p.Expect(Words({6683, 0, 0}));
        p.Write(Words({0}));
        p.Expect(Text("Live") + Text("Corvane") + Text("Audit"));
        p.Write(Words({0, 31500}) + Text("audit.example"));
        p.Expect(Words({6631, 0, 0}));
        p.Write(Words({0}));
        p.Expect(Words({1, 2, 3}) + Text("Live"));
        p.Write(Words({0}));
        p.Expect(Words({6662, 0, 0}));
        p.Write(Words({0}));
        p.Expect(Text("ABCD0123"));
        p.Expect(Words({6636, 0, 0}));
        p.Write(Words({0}));
        p.Expect(Text("S-1"));
        p.Write(Words({6}));
    });
    Connect();
    char name[16];
    EXPECT_EQ(ZorbGetUserForSID("S-1-5-21-7", name, sizeof name), 0);
    EXPECT_STREQ(name, "alice");
    int port = 0;
    EXPECT_EQ(ZorbGetServerLocation("Live", "Corvane", "Audit", &port), "audit.example");
    EXPECT_EQ(port, 31500);
    EXPECT_EQ(ZorbUpdateGreenValues("Live", 1, 2, 3), 0);
    EXPECT_EQ(ZorbLogoffUniqueLogon("ABCD0123"), 0);
    EXPECT_EQ(ZorbGetUserForSID("S-1", name, sizeof name), 6);
}

TEST_F(LoginClientTest, StalledPeerTimesOut)
{
    LoginClientSettings settings;
    settings.timeoutSeconds = 1;
    SetLoginClientSettings(settings);
    peer.Run([](ScriptedPeer& p) {
        p.Accept();
        p.Read(16 + 4);   // never answers
        p.Accept();
        p.Read(16 + 4);   // nor after the reconnection
    });
    Connect();
    EXPECT_EQ(ZorbLogon("a", "a"), 4);
}

TEST(LoginClientConnect, RefusesBadArgumentsAndUnreachableServers)
{
    ResetLoginClient();
    const std::string longHost(256, 'h');
    struct Case {
        const char* host;
        const char* port;
    } cases[] = {{nullptr, "1"}, {"", "1"}, {longHost.c_str(), "1"}, {"127.0.0.1", nullptr},
                 {"127.0.0.1", ""}, {"127.0.0.1", "x1"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZorbLoginConnect(c.host, c.port), 0);
        EXPECT_EQ(ZorbGetLastStatus(), 2);
    }
    EXPECT_EQ(ZorbLogon("a", "a"), 12);   // nothing to connect to

    // A port nobody listens on.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    std::string port = std::to_string(ntohs(address.sin_port));
    EXPECT_EQ(ZorbLoginConnect("127.0.0.1", port.c_str()), 0);
    EXPECT_EQ(ZorbGetLastStatus(), 11);
    EXPECT_EQ(ZorbLogon("a", "a"), 11);   // the request tries to connect first
    ResetLoginClient();
}

// A login server whose connects hang (its accept queue is full, so its host drops the
// connect requests): every round over its addresses shares one time-out, where each
// connect used to wait a whole time-out, ten rounds over.
TEST(LoginClientConnect, RoundsShareOneBudget)
{
    ResetLoginClient();
    LoginClientSettings settings;
    settings.timeoutSeconds = 2;
    SetLoginClientSettings(settings);
    int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZorbLoginConnect("127.0.0.1", port.c_str()), 0);
    EXPECT_EQ(ZorbGetLastStatus(), 11);
    // Ten rounds of a whole time-out each would take 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ::close(filler);
    ::close(full);
    ResetLoginClient();
}

TEST(LoginClientArguments, LogonsRefuseBadTexts)
{
    ResetLoginClient();
    const std::string tooLong(256, 'x');
    EXPECT_EQ(ZorbLogon(nullptr, "p"), 2);
    EXPECT_EQ(ZorbLogon("", "p"), 2);
    EXPECT_EQ(ZorbLogon(tooLong.c_str(), "p"), 2);
    EXPECT_EQ(ZorbLogonType2("u", tooLong.c_str()), 2);
    EXPECT_EQ(ZorbLogoffUniqueLogon(""), 2);
    int status = -1;
    EXPECT_FALSE(ZorbGetAppUsersXML(nullptr, "Corvane", &status));
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(ZorbGetUserXML("", &status));
    EXPECT_EQ(status, 2);
    char name[15];
    EXPECT_EQ(ZorbGetUserForSID("S-1", name, sizeof name), 2);
    EXPECT_FALSE(ZorbGetServerLocation("Live", "Corvane", "Audit", nullptr));
    EXPECT_EQ(ZorbGetLastStatus(), 2);
}

TEST(LoginClientToken, HexTextRoundTrip)
{
    ResetLoginClient();
    char hex[9];
    EXPECT_EQ(ZorbGetTokenHex(hex, sizeof hex), 2);   // no token yet
    struct Case {
        const char* text;
        int status;
        const char* back;
    } cases[] = {{"0a1B2c3D", 0, "0A1B2C3D"}, {"FFFFFFFF", 0, "FFFFFFFF"}, {"0A1B2C3", 2, "FFFFFFFF"},
                 {"0A1B2C3D4", 2, "FFFFFFFF"}, {"0A1B2C3G", 2, "FFFFFFFF"}, {nullptr, 2, "FFFFFFFF"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZorbSetTokenHex(c.text), c.status) << (c.text ? c.text : "null");
        EXPECT_EQ(ZorbGetTokenHex(hex, sizeof hex), 0);
        EXPECT_STREQ(hex, c.back);
    }
    EXPECT_EQ(ZorbGetTokenHex(hex, 8), 13);
    EXPECT_EQ(ZorbGetTokenHex(nullptr, 9), 2);
    ResetLoginClient();
}

TEST(LoginClientErrorText, TextsAndBufferSizes)
{
    char text[64];
    struct Case {
        int code;
        const char* text;
    } cases[] = {{0, "OK"},
                 {4, "Error in client-server comms"},
                 {27, "Resend login credentials"},
                 {35, "Client ID has not been set"},
                 {36, "Unknown error"},
                 {46, "Error during read of file"},
                 {-1, "Unknown error"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZorbGetErrorText(c.code, text, sizeof text), 0);
        EXPECT_STREQ(text, c.text);
    }
    EXPECT_EQ(ZorbGetErrorText(0, text, 2), 2);
    EXPECT_EQ(ZorbGetErrorText(0, text, 3), 0);
    EXPECT_EQ(ZorbGetErrorText(6, text, 10), 13);
}

}  // namespace
