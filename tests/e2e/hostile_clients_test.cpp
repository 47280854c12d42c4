// Attacks on the request path against the server binary: idle and dripping connections,
// stops while a client holds a request, guessed logon ids and logons, the bind address,
// and accept failures for want of descriptors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "msglib/wire.h"
#include "users/sessions.h"

namespace {

using e2e::Headers;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class HostileClients : public e2e::ServerTest {};

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads until the server closes; the bytes it sent.
std::string ReadToEnd(int fd)
{
    std::string bytes;
    char piece[1024];
    for (ssize_t got; (got = recv(fd, piece, sizeof piece, 0)) > 0;) bytes.append(piece, static_cast<size_t>(got));
    return bytes;
}

// {logon code, logon id} of a logon from the address; {-1, 0} when no answer came.
std::pair<int32_t, uint32_t> LogonFrom(const std::string& from, uint16_t port, const std::string& name,
                                       const std::string& password)
{
    int fd = e2e::ConnectFrom(from, port);
    if (fd < 0) return {-1, 0};
    std::string request = e2e::LogonRequestBytes(name, password);
    ssize_t sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    (void)sent;
    std::string reply = ReadToEnd(fd);
    close(fd);
    if (reply.size() != 4 + ZorbHeaderSize) return {-1, 0};
    const auto* p = reinterpret_cast<const uint8_t*>(reply.data());
    return {static_cast<int32_t>(ZorbGetU32(p)), ZorbGetU32(p + 8)};
}

// Twelve connections that send nothing do not keep a normal client out; once their start
// time-out has passed they are closed without a word.
TEST_F(HostileClients, IdleConnectionsDoNotHoldUpAHandshake)
{
    // A handshake held up by an idle connection would be answered only after that one was
    // closed at its start time-out; this is long enough for a loaded machine to answer one
    // well before.
    constexpr double kStartTimeout = 10;
    server.Setting("STARTTIMEOUT", "10");
    ASSERT_TRUE(StartAll());
    std::vector<int> idle;
    for (int i = 0; i < 12; ++i) {
        int fd = e2e::ConnectFrom("127.0.0.1", server.Port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    Clock::time_point start = Clock::now();
    EXPECT_EQ(e2e::Handshake(server.Port()), std::make_pair(290u, 0u));
    for (int fd : idle) EXPECT_TRUE(e2e::StillOpen(fd)) << "answered while every idle connection waits";
    for (int fd : idle) {
        EXPECT_EQ(ReadToEnd(fd), "");
        close(fd);
    }
    // Closed once their start time-out has passed, not kept.
    EXPECT_LT(SecondsSince(start), kStartTimeout + 20);
    EXPECT_EQ(server.Stop(), 0);
}

// A client that drips its request is dropped when the request's time-out has passed since
// the accept, however often it sends a byte.
TEST_F(HostileClients, DrippingClientIsHeldNoLongerThanTheTimeout)
{
    server.Setting("CLIENTTIMEOUT", "1");
    ASSERT_TRUE(StartAll());
    const std::string request = e2e::LogonRequestBytes("guest", "guest");
    struct Case {
        const char* name;
        size_t sentAtOnce;
    };
    for (const Case& c : {Case{"drips its start", 0}, Case{"drips its payload", 4 + ZorbHeaderSize}}) {
        SCOPED_TRACE(c.name);
        Clock::time_point start = Clock::now();
        int fd = e2e::ConnectFrom("127.0.0.1", server.Port());
        ASSERT_GE(fd, 0);
        ssize_t sent = send(fd, request.data(), c.sentAtOnce, MSG_NOSIGNAL);
        (void)sent;
        // Dripped whole, the request takes about 9 s.
        std::thread dripper([&] {
            for (size_t i = c.sentAtOnce; i < request.size(); ++i) {
                if (send(fd, &request[i], 1, MSG_NOSIGNAL) != 1) return;
                std::this_thread::sleep_for(milliseconds(250));
            }
        });
        EXPECT_EQ(ReadToEnd(fd), "");
        const double held = SecondsSince(start);
        dripper.join();
        close(fd);
        // At the time-out of a second, well before the drip would end.
        EXPECT_LT(held, 5.0);
        EXPECT_EQ(e2e::Handshake(server.Port()), std::make_pair(290u, 0u));
    }
    EXPECT_EQ(server.Stop(), 0);
}

// A stop ends the request in hand and the connections waiting for their start: the
// server exits well within their time-outs (five minutes here) and shuts down in order.
// Message 8 is a request of its own, served as soon as no other request is in hand.
TEST_F(HostileClients, StopWhileAClientDrips)
{
    struct Case {
        const char* name;
        int signalNumber;  // 0: message 8
        bool requestInHand;
    };
    for (const Case& c : {Case{"SIGTERM", SIGTERM, true}, Case{"SIGINT", SIGINT, true}, Case{"message 8", 0, false}}) {
        SCOPED_TRACE(c.name);
        server.Setting("STARTTIMEOUT", "300");
        server.Setting("CLIENTTIMEOUT", "300");
        ASSERT_TRUE(StartAll());
        const std::string request = e2e::LogonRequestBytes("guest", "guest");
        int dripping = e2e::ConnectFrom("127.0.0.1", server.Port());
        int idle = e2e::ConnectFrom("127.0.0.1", server.Port());
        ASSERT_GE(dripping, 0);
        ASSERT_GE(idle, 0);
        // The whole start and part of the payload, or part of the start only.
        const size_t part = c.requestInHand ? 4 + ZorbHeaderSize + 2 : 6;
        ssize_t sent = send(dripping, request.data(), part, MSG_NOSIGNAL);
        (void)sent;
        Clock::time_point stopped = Clock::now();
        if (c.signalNumber != 0) {
            kill(server.Pid(), c.signalNumber);
        } else {
            EXPECT_TRUE(e2e::StopServerRequest(server.Port()));
        }
        EXPECT_EQ(server.WaitForExit(std::chrono::seconds(120)), 0);
        EXPECT_LT(SecondsSince(stopped), 60.0);
        EXPECT_NE(server.ErrorOutput().find("Archive server is stopping"), std::string::npos);
        close(dripping);
        close(idle);
    }
}

// Guessing logon ids from one address is refused at once past the limit; other addresses,
// and requests that claim no session, are served as before.
TEST_F(HostileClients, GuessedLogonIdsAreRefusedPerAddress)
{
    ASSERT_TRUE(StartAll());
    const uint16_t port = server.Port();
    size_t refused = 0;
    for (uint32_t guess = 0x5EED0001; guess < 0x5EED0001 + 100; ++guess) {
        Headers reply = e2e::ExchangeFrom("127.0.0.1", port, e2e::RequestBytes(guess, 3000, 0));
        ASSERT_EQ(reply.size(), 1u);
        if (reply[0] == std::make_pair(6000u, 0u)) ++refused;
        else EXPECT_EQ(reply[0], std::make_pair(6000u, 1u));  // the usual "no access level"
    }
    EXPECT_EQ(refused, 80u);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(e2e::ExchangeFrom("127.0.0.2", port, e2e::RequestBytes(0x5EED9999, 3000, 0)), (Headers{{6000, 1}}));
    // Answered, not made to wait behind the guesser.
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(e2e::ExchangeFrom("127.0.0.1", port, e2e::RequestBytes(0, 1, 0)), (Headers{{290, 0}}));
    EXPECT_EQ(Count(server.Output(), "Refusing unknown logon ids, pass phrases and logons from 127.0.0.1"), 1u);
    EXPECT_EQ(server.Stop(), 0);
}

// Failed logons count with the guesses: past the limit the address's logons are refused
// without a password check, even the right one; another address logs on.
TEST_F(HostileClients, FailedLogonsAreLimitedPerAddress)
{
    ASSERT_TRUE(StartAll());
    const uint16_t port = server.Port();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(LogonFrom("127.0.0.3", port, "Administrator", "wrong").second, 0u);
    }
    EXPECT_EQ(LogonFrom("127.0.0.3", port, "Administrator", "wrong").second, 0u);
    // Refused unchecked with the seconds left of the minute, so the peer knows to wait.
    const std::pair<int32_t, uint32_t> refused = LogonFrom("127.0.0.3", port, "Administrator", "brackenfolder");
    EXPECT_EQ(refused.second, 0u);
    EXPECT_GT(refused.first, LogonGuessesWait);
    EXPECT_LE(refused.first, LogonGuessesWait + 60);

    // Through corvane-client (whose address is 127.0.0.1): the right password after
    // twenty wrong ones is told to wait, and how long.
    for (int i = 0; i < 21; ++i) EXPECT_EQ(LogonFrom("127.0.0.1", port, "Administrator", "wrong").second, 0u);
    std::string out;
    EXPECT_EQ(e2e::RunClient(port, 0, {"--host", "127.0.0.1", "logon", "Administrator", "brackenfolder"},
                             dir.File("logon.out"), out),
              1);
    EXPECT_TRUE(std::regex_match(out, std::regex("logon refused: logon code 10[0-6][0-9] \\(refused unchecked: this "
                                                 "address gave too many wrong passwords or other secrets lately; "
                                                 "wait [1-6]?[0-9] seconds? before the next logon, whose password "
                                                 "is checked again then\\)\n")))
        << out;
    EXPECT_NE(LogonFrom("127.0.0.4", port, "Administrator", "brackenfolder").second, 0u);
    EXPECT_EQ(server.Stop(), 0);
}

// PORT@ADDRESS listens on that address alone.
TEST_F(HostileClients, BindAddressIsTheOnlyOneListenedOn)
{
    server.BindAddress("127.0.0.1");
    ASSERT_TRUE(StartAll());
    EXPECT_EQ(e2e::Handshake(server.Port()), std::make_pair(290u, 0u));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_port = htons(server.Port());
    inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    close(fd);
    EXPECT_EQ(server.Stop(), 0);
}

// Out of descriptors, accept keeps failing: the server rests between tries instead of
// spinning, and serves again once descriptors are free.
TEST_F(HostileClients, AcceptFailuresBackOff)
{
    server.Setting("STARTTIMEOUT", "1");
    ASSERT_TRUE(StartAll());
    const pid_t pid = server.Pid();
    size_t open = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd");
         it != std::filesystem::directory_iterator(); ++it) {
        ++open;
    }
    rlimit old{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
    rlimit few{open + 2, old.rlim_max};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &few, nullptr), 0);
    const Clock::time_point began = Clock::now();
    std::vector<int> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(e2e::ConnectFrom("127.0.0.1", server.Port()));
    const char* kFailure = "Cannot accept call from client: SockErr 24";
    ASSERT_TRUE(e2e::WaitFor([&] { return Count(server.Output(), kFailure) >= 1; }));
    // A window in which a spinning listener would fail thousands of times; resting from
    // 10 ms up to a second, it fails at most 8 times in its first 2.6 s and once a second
    // after that.
    std::this_thread::sleep_for(milliseconds(800));
    EXPECT_LE(Count(server.Output(), kFailure), 10 + static_cast<size_t>(SecondsSince(began)));
    for (int fd : clients) close(fd);
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
    EXPECT_TRUE(e2e::WaitFor([&] { return e2e::Handshake(server.Port()).has_value(); }));
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
