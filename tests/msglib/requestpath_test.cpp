// The request path against hostile clients: connections that send slowly or nothing, a
// deadline per request that grows only with the bytes that move and that a stop ends,
// requests served only once the bytes their handlers read first are in, stalls and
// guesses limited per address, and the bind address.
#include "listener_fixture.h"

#include "foundation/eventlog.h"
#include "msglib/accept.h"
#include "msglib/addresslimits.h"
#include "msglib/listener.h"
#include "msglib/state.h"
#include "msglib/transfer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;


// Seconds from now until the server closes the connection (reading what it sends).
double SecondsUntilClosed(int fd, Clock::time_point since) {
    ReadUntilClose(fd);
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Whether the connection is open with nothing from the server: not closed, not answered.
bool StillOpen(int fd) {
    uint8_t byte = 0;
    return recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Sends the bytes one at a time, pause apart, until they are sent or the server closes.
void Drip(int fd, const std::vector<uint8_t>& bytes, milliseconds pause) {
    for (uint8_t byte : bytes) {
        if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
        std::this_thread::sleep_for(pause);
    }
}

sockaddr_in LoopbackAddress(const char* text, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
}

// A connection from the local address `from` to the loopback address `to`.
int ConnectFromTo(const char* from, const char* to, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // The client port stays free for a server of another test that binds it to every
    // address.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in source = LoopbackAddress(from, 0);
    sockaddr_in target = LoopbackAddress(to, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<uint8_t> ExchangeFrom(const char* from, uint16_t port, const std::vector<uint8_t>& request) {
    int fd = ConnectFromTo(from, "127.0.0.1", port);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    SendBytes(fd, request);
    shutdown(fd, SHUT_WR);
    std::vector<uint8_t> reply = ReadUntilClose(fd);
    close(fd);
    return reply;
}

class RequestPath : public ListenerTest {
protected:
    void TearDown() override {
        ListenerTest::TearDown();
        ZorbResetGuessLimits();
        ZorbResetStallLimits();
    }
};

// A client that sends a byte now and then is dropped when the request's deadline (counted
// from the accept) has passed, whether it drips its start or its payload.
TEST_F(RequestPath, DrippingClientIsHeldNoLongerThanTheDeadline) {
    ZorbSetClientTimeout(std::chrono::seconds(1));
    ZorbSetLogonSessionCheck([](uint32_t logonId) { return logonId == 7; });
    StartListener(EchoText);
    struct Case {
        const char* name;
        std::vector<uint8_t> sentAtOnce;
        std::vector<uint8_t> dripped;
    };
    std::vector<uint8_t> request = RequestBytes(7, kEchoText, 100, std::vector<uint8_t>(100, 'x'));
    const Case cases[] = {
        {"drips its start", {}, std::vector<uint8_t>(request.begin(), request.begin() + 12)},
        {"drips its payload", std::vector<uint8_t>(request.begin(), request.begin() + 12),
         std::vector<uint8_t>(request.begin() + 12, request.end())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock::time_point start = Clock::now();
        int fd = ConnectLoopback(port_);
        ASSERT_GE(fd, 0);
        SendBytes(fd, c.sentAtOnce);
        std::thread dripper([&] { Drip(fd, c.dripped, milliseconds(80)); });
        double held = SecondsUntilClosed(fd, start);
        dripper.join();
        close(fd);
        EXPECT_GE(held, 0.9);
        // Dripped whole, the payload alone takes 8 s: well before that is at the deadline,
        // however loaded the machine.
        EXPECT_LT(held, 5.0);
    }
}

// An honest large upload is not cut short: the bytes that arrive move the deadline on by
// what they need at the floor rate.
TEST_F(RequestPath, LargePayloadGetsTimeAtTheFloorRate) {
    // The bare time-out is what the upload has before its first bytes have bought more, so
    // it is long enough for a loaded machine to start the sender.
    ZorbSetClientTimeout(std::chrono::seconds(2));
    ZorbSetLogonSessionCheck([](uint32_t logonId) { return logonId == 7; });
    StartListener(EchoText);
    constexpr size_t kSize = 512 * 1024;  // eight seconds at the floor rate
    std::vector<uint8_t> payload(kSize, 'p');
    std::vector<uint8_t> request = RequestBytes(7, kEchoText, kSize, payload);
    int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    // Twice the floor rate: 4 s, twice the bare time-out.
    std::thread sender([&] {
        for (size_t sent = 0; sent < request.size(); sent += 16 * 1024) {
            size_t piece = std::min<size_t>(16 * 1024, request.size() - sent);
            SendBytes(fd, std::vector<uint8_t>(request.begin() + sent, request.begin() + sent + piece));
            std::this_thread::sleep_for(milliseconds(125));
        }
    });
    std::vector<uint8_t> reply = ReadUntilClose(fd);
    sender.join();
    close(fd);
    EXPECT_EQ(ReplyHeader(reply), (ZorbMsgHeader{2, kSize}));
    EXPECT_EQ(reply.size(), ZorbHeaderSize + kSize);
}

// Connections that send nothing wait beside the others: a ready client is served at once,
// and the idle ones are closed without a word when their start time-out has passed.
TEST_F(RequestPath, IdleConnectionsDoNotHoldUpAReadyOne) {
    // A handshake held up by an idle connection would be answered only after that one was
    // closed at its start time-out; this is long enough for a loaded machine to answer
    // three handshakes well before, and shorter than the test sockets' receive time-out.
    constexpr milliseconds kStartTimeout(6000);
    ZorbSetStartTimeout(kStartTimeout);
    StartListener();
    std::vector<int> idle;
    for (int i = 0; i < 12; ++i) {
        int fd = ConnectLoopback(port_);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    SendBytes(idle[3], std::vector<uint8_t>{1, 2});  // part of a start, then nothing
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(ReplyHeader(Exchange(port_, Handshake())), (ZorbMsgHeader{290, 0}));
        for (int fd : idle) EXPECT_TRUE(StillOpen(fd)) << "answered while every idle connection waits";
    }
    Clock::time_point opened = Clock::now();
    for (int fd : idle) {
        EXPECT_TRUE(ReadUntilClose(fd).empty());
        close(fd);
    }
    // Closed once their start time-out has passed, not kept.
    EXPECT_LT(Clock::now() - opened, kStartTimeout + std::chrono::seconds(20));
    EXPECT_EQ(ReplyHeader(Exchange(port_, Handshake())), (ZorbMsgHeader{290, 0}));
}

// A stop ends the request in hand at once, however long its deadline.
TEST_F(RequestPath, StopEndsARequestWaitingForItsClient) {
    ZorbSetClientTimeout(std::chrono::seconds(60));
    ZorbSetStartTimeout(std::chrono::seconds(60));
    std::atomic<bool> handlerFailed{false};
    std::atomic<bool> inHand{false};
    StartListener([&](ZorbConnection& connection, const ZorbMsgHeader& header) {
        inHand = true;
        auto text = ZorbRecvString(connection, header);  // waits for a payload that never comes
        handlerFailed = !text.has_value();
    });
    int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    SendBytes(fd, RequestBytes(0, kEchoText, 10, TextBytes("abc")));
    while (!inHand) std::this_thread::sleep_for(milliseconds(5));
    Clock::time_point stopped = Clock::now();
    StopListener();
    // Far sooner than the deadline of a minute that the wait would otherwise run to.
    EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(15));
    EXPECT_TRUE(handlerFailed);
    close(fd);
}

// Also while connections wait for their start.
TEST_F(RequestPath, StopEndsTheWaitForStarts) {
    ZorbSetStartTimeout(std::chrono::seconds(60));
    StartListener();
    int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    SendBytes(fd, std::vector<uint8_t>{1, 2, 3, 4, 5});
    // The listener has taken the connection and what it sent, and waits for the rest.
    ASSERT_TRUE(WaitUntilTheListenerReadAll(fd));
    Clock::time_point stopped = Clock::now();
    StopListener();
    // Far sooner than the start time-out of a minute.
    EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(15));
    EXPECT_TRUE(ReadUntilClose(fd).empty());
    close(fd);
}

// A request whose logon id has no session gets the short deadline for its payload.
TEST_F(RequestPath, RequestWithoutASessionGetsTheShortDeadline) {
    ZorbSetClientTimeout(std::chrono::seconds(60));
    ZorbSetStartTimeout(milliseconds(500));
    StartListener(EchoText);
    Clock::time_point start = Clock::now();
    int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    SendBytes(fd, RequestBytes(0, kEchoText, 10, TextBytes("abc")));
    double held = SecondsUntilClosed(fd, start);
    close(fd);
    EXPECT_GE(held, 0.4);
    // The start time-out's half second, far from the minute a session's request gets.
    EXPECT_LT(held, 20.0);
}

// Guessed logon ids: past the limit an address's unknown ids are refused at once, other
// addresses and known ids are served as before.
TEST_F(RequestPath, GuessedLogonIdsAreLimitedPerAddress) {
    ZorbSetGuessLimit(5, std::chrono::minutes(1));
    ZorbSetLogonSessionCheck([](uint32_t logonId) { return logonId == 77; });
    StartListener([](ZorbConnection& connection, const ZorbMsgHeader&) {
        ZorbSendReply(connection, ZorbReplySuccess);
    });
    for (uint32_t guess = 1000; guess < 1005; ++guess) {
        EXPECT_EQ(ReplyHeader(ExchangeFrom("127.0.0.1", port_, RequestBytes(guess, 3010, 0))),
                  (ZorbMsgHeader{2, 0}));
    }
    for (uint32_t guess = 2000; guess < 2010; ++guess) {
        EXPECT_EQ(ReplyHeader(ExchangeFrom("127.0.0.1", port_, RequestBytes(guess, 3010, 0))),
                  (ZorbMsgHeader{6000, 0}));
    }
    // The same address with a live session or none claimed, and another address.
    EXPECT_EQ(ReplyHeader(ExchangeFrom("127.0.0.1", port_, RequestBytes(77, 3010, 0))), (ZorbMsgHeader{2, 0}));
    EXPECT_EQ(ReplyHeader(ExchangeFrom("127.0.0.1", port_, Handshake())), (ZorbMsgHeader{290, 0}));
    EXPECT_EQ(ReplyHeader(ExchangeFrom("127.0.0.2", port_, RequestBytes(3000, 3010, 0))), (ZorbMsgHeader{2, 0}));
}

std::unique_ptr<ZorbConnection> PeerAt(const char* text) {
    auto connection = std::make_unique<ZorbConnection>();
    if (std::strchr(text, ':') != nullptr) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &v6.sin6_addr);
        std::memcpy(&connection->address, &v6, sizeof v6);
    } else {
        sockaddr_in v4 = LoopbackAddress(text, 0);
        std::memcpy(&connection->address, &v4, sizeof v4);
    }
    return connection;
}

// IPv4 peers count alone (also when the dual-stack listener sees them as IPv4-mapped
// IPv6); IPv6 peers count by their /64.
TEST(GuessLimit, AddressesCountAloneOrByTheirNetwork) {
    struct Case {
        const char* guesser;
        const char* other;
        bool otherLimited;
    };
    const Case cases[] = {
        {"10.1.2.3", "10.1.2.3", true},
        {"10.1.2.3", "::ffff:10.1.2.3", true},
        {"10.1.2.3", "10.1.2.4", false},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.4", false},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.guesser) + " then " + c.other);
        ZorbSetGuessLimit(3, std::chrono::minutes(1));
        auto guesser = PeerAt(c.guesser);
        for (int i = 0; i < 3; ++i) ZorbCountGuess(*guesser);
        EXPECT_FALSE(ZorbGuessLimitReached(*guesser));
        ZorbCountGuess(*guesser);
        EXPECT_TRUE(ZorbGuessLimitReached(*guesser));
        EXPECT_EQ(ZorbGuessLimitReached(*PeerAt(c.other)), c.otherLimited);
    }
    ZorbResetGuessLimits();
}

TEST(GuessLimit, WindowPassesAndTheRefusalIsLoggedOncePerWindow) {
    ScratchDir dir;
    ASSERT_EQ(OpenEventLog(dir.path + "events", 64), 0);
    // Long enough that a loaded machine makes the checks inside one window.
    constexpr milliseconds kWindow(2000);
    ZorbSetGuessLimit(2, kWindow);
    auto guesser = PeerAt("10.9.9.9");
    for (int i = 0; i < 3; ++i) ZorbCountGuess(*guesser);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ZorbGuessLimitReached(*guesser));
    std::this_thread::sleep_for(kWindow + milliseconds(50));  // the window passes
    EXPECT_FALSE(ZorbGuessLimitReached(*guesser));
    for (int i = 0; i < 3; ++i) ZorbCountGuess(*guesser);
    EXPECT_TRUE(ZorbGuessLimitReached(*guesser));
    std::optional<std::string> log = ReadEventLogTail(64);
    ASSERT_TRUE(log.has_value());
    size_t lines = 0;
    for (size_t at = log->find("from 10.9.9.9"); at != std::string::npos; at = log->find("from 10.9.9.9", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u);
    ZorbResetGuessLimits();
    ResetEventLogState();
}

// A listener given an address listens there alone.
TEST_F(RequestPath, NamedBindAddressIsTheOnlyOneListenedOn) {
    struct Case {
        const char* bound;
        const char* reached;
        const char* refused;
    };
    const Case cases[] = {{"127.0.0.1", "127.0.0.1", "127.0.0.2"}, {"127.0.0.2", "127.0.0.2", "127.0.0.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        auto listener = ZorbCreateListener(0, 0, c.bound);
        ASSERT_NE(listener, nullptr);
        uint16_t port = ZorbListenerPort(*listener);
        int reached = ConnectFromTo(c.reached, c.reached, port);
        EXPECT_GE(reached, 0);
        if (reached >= 0) close(reached);
        EXPECT_EQ(ConnectFromTo(c.refused, c.refused, port), -1);
        EXPECT_EQ(errno, ECONNREFUSED);
        ZorbCloseListener(std::move(listener));
    }
    EXPECT_EQ(ZorbCreateListener(0, 0, "no-such-host.invalid"), nullptr);
}

// What a row states its handler reads first, in bytes after the header.
TEST(FirstRead, CountsFromTheHeaderAndFromACountThatArrived) {
    auto word = [](int32_t value) {
        std::vector<uint8_t> bytes(4);
        ZorbPutU32(bytes.data(), static_cast<uint32_t>(value));
        return bytes;
    };
    auto joined = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<uint8_t> name3 = {'a', 'b', 0};
    struct Case {
        const char* name;
        ZorbFirstRead read;
        uint32_t headerValue;
        std::vector<uint8_t> arrived;
        uint32_t expected;
    };
    const Case cases[] = {
        {"nothing stated", {}, 500, {}, 0},
        {"a name of the header's length", ZorbReadsText(), 10, {}, 10},
        {"a name and two numbers", ZorbReadsText(8), 10, {}, 18},
        {"records counted by the header", ZorbReadsRecords(4, 4), 5, {}, 24},
        {"a count not yet in", ZorbReadsText(8, 4), 3, name3, 11},
        {"a count that came", ZorbReadsText(8, 4), 3, joined(joined(name3, word(1)), word(100)), 111},
        {"a negative count", ZorbReadsText(8, 4), 3, joined(joined(name3, word(1)), word(-5)), 11},
        {"a flag after the counted bytes", ZorbReadsText(4, 0, 4), 3, joined(name3, word(6)), 17},
        {"no flag awaited before the count", ZorbReadsText(4, 0, 4), 3, name3, 7},
        {"nor after a negative count", ZorbReadsText(4, 0, 4), 3, joined(name3, word(-1)), 7},
        {"a count past the limit", ZorbReadsBytes(8, 4), 0, joined(word(0), word(1 << 30)), ZorbFirstReadLimit},
        {"a header past the limit", ZorbReadsRecords(4), 0xFFFFFFFFu, {}, ZorbFirstReadLimit},
        {"a count outside the fixed bytes", ZorbReadsBytes(4, 4), 0, joined(word(0), word(100)), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZorbFirstReadBytes(c.read, ZorbMsgHeader{3000, c.headerValue}, c.arrived), c.expected);
    }
}

// The echo request's text is what its handler reads first.
void LookUpEchoText() {
    ZorbSetFirstReadLookup([](uint32_t messageId, uint32_t) {
        return messageId == kEchoText ? ZorbReadsText() : ZorbFirstRead{};
    });
}

// A request whose first bytes come slowly waits beside the others: handshakes are
// answered meanwhile, and once its bytes are in it is served from them.
TEST_F(RequestPath, ARequestIsServedOnceItsFirstBytesAreIn) {
    LookUpEchoText();
    std::atomic<int> served{0};
    StartListener([&](ZorbConnection& connection, const ZorbMsgHeader& header) {
        ++served;
        EchoText(connection, header);
    });
    std::vector<uint8_t> request = RequestBytes(0, kEchoText, 100, std::vector<uint8_t>(100, 'x'));
    int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    SendBytes(fd, std::vector<uint8_t>(request.begin(), request.begin() + 60));
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(ReplyHeader(Exchange(port_, Handshake())), (ZorbMsgHeader{290, 0}));
    }
    EXPECT_EQ(served, 0) << "not served before its text is in";
    // The rest comes in pieces, as a slow network delivers it.
    Drip(fd, std::vector<uint8_t>(request.begin() + 60, request.end()), milliseconds(1));
    std::vector<uint8_t> reply = ReadUntilClose(fd);
    close(fd);
    EXPECT_EQ(served, 1);
    ASSERT_EQ(ReplyHeader(reply), (ZorbMsgHeader{2, 100}));
    EXPECT_EQ(std::string(reply.begin() + 8, reply.end()), std::string(100, 'x'));
}

// A client that ends its sending has sent all it will: its request is served as it
// stands, at once, and its handler meets the end where bytes are missing.
TEST_F(RequestPath, ARequestCutShortIsServedAsItStands) {
    LookUpEchoText();
    ZorbSetStartTimeout(std::chrono::seconds(30));
    std::atomic<bool> failed{false};
    StartListener([&](ZorbConnection& connection, const ZorbMsgHeader& header) {
        failed = !ZorbRecvString(connection, header).has_value();
    });
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(Exchange(port_, RequestBytes(0, kEchoText, 10, TextBytes("abcde"))).empty());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "not held until the start time-out";
    StopListener();
    EXPECT_TRUE(failed);
}

// Connections that never send their first bytes are closed at the start time-out and
// counted against their address; past the limit that address's new connections are
// closed as soon as they are accepted, while other addresses are served.
TEST_F(RequestPath, StalledRequestsAreLimitedPerAddress) {
    ScratchDir dir;
    ASSERT_EQ(OpenEventLog(dir.path + "events", 64), 0);
    LookUpEchoText();
    // The requests served at the end have the same time-out for their start, so it is long
    // enough for a loaded machine to send one.
    ZorbSetStartTimeout(std::chrono::seconds(2));
    ZorbSetStallLimit(2, std::chrono::minutes(1));
    StartListener(EchoText);
    std::vector<uint8_t> stalled = RequestBytes(0, kEchoText, 100, TextBytes("only this"));
    for (int i = 0; i < 3; ++i) {
        int fd = ConnectFromTo("127.0.0.3", "127.0.0.1", port_);
        ASSERT_GE(fd, 0);
        SendBytes(fd, stalled);
        EXPECT_TRUE(ReadUntilClose(fd).empty()) << "closed without a word";
        close(fd);
    }
    EXPECT_TRUE(ExchangeFrom("127.0.0.3", port_, Handshake()).empty()) << "closed at accept";
    EXPECT_EQ(ReplyHeader(ExchangeFrom("127.0.0.1", port_, Handshake())), (ZorbMsgHeader{290, 0}));
    EXPECT_EQ(ReplyHeader(ExchangeFrom("127.0.0.4", port_, RequestBytes(0, kEchoText, 2, TextBytes("ok")))),
              (ZorbMsgHeader{2, 2}));
    StopListener();
    FlushEventLog();
    std::optional<std::string> log = ReadEventLogTail(64);
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("127.0.0.3: MessageID 3000 sent 9 of the 100 bytes it begins with"), std::string::npos)
        << *log;
    EXPECT_NE(log->find("Closing new connections from 127.0.0.3: more than 2 stalled requests"), std::string::npos);
    ResetEventLogState();
}

// A served request that stops sending is dropped after a second without a byte while
// another connection waits, long before its deadline; the log names its peer.
TEST_F(RequestPath, AServedRequestThatStallsWhileOthersWaitIsDropped) {
    ScratchDir dir;
    ASSERT_EQ(OpenEventLog(dir.path + "events", 64), 0);
    ZorbSetClientTimeout(std::chrono::seconds(60));
    ZorbSetLogonSessionCheck([](uint32_t logonId) { return logonId == 7; });
    std::atomic<bool> inHandler{false};
    StartListener([&](ZorbConnection& connection, const ZorbMsgHeader& header) {
        inHandler = true;
        EchoText(connection, header);
    });
    Clock::time_point start = Clock::now();
    int stalled = ConnectLoopback(port_);
    ASSERT_GE(stalled, 0);
    SendBytes(stalled, RequestBytes(7, kEchoText, 100, TextBytes("ten bytes.")));
    while (!inHandler) std::this_thread::sleep_for(milliseconds(5));
    // Another client comes while the handler waits: the stalled one goes.
    EXPECT_EQ(ReplyHeader(Exchange(port_, Handshake())), (ZorbMsgHeader{290, 0}));
    EXPECT_LT(SecondsUntilClosed(stalled, start), 30.0) << "dropped long before its deadline";
    close(stalled);
    StopListener();
    FlushEventLog();
    std::optional<std::string> log = ReadEventLogTail(64);
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("127.0.0.1: it moved no byte for a second while other clients waited"), std::string::npos)
        << *log;
    ResetEventLogState();
}

// A client that stops reading its reply is dropped the same way once the socket takes no
// more, long before the reply's deadline.
TEST_F(RequestPath, AClientThatStopsReadingWhileOthersWaitIsDropped) {
    ZorbSetClientTimeout(std::chrono::seconds(60));
    ZorbSetLogonSessionCheck([](uint32_t logonId) { return logonId == 7; });
    std::atomic<bool> failed{false};
    StartListener([&](ZorbConnection& connection, const ZorbMsgHeader&) {
        // More than the sockets between them hold.
        const std::vector<uint8_t> reply(32 << 20, 'r');
        failed = ZorbSendBuffer(connection, reply.data(), reply.size()) != 0;
    });
    Clock::time_point start = Clock::now();
    int reader = ConnectLoopback(port_);
    ASSERT_GE(reader, 0);
    SendBytes(reader, RequestBytes(7, kEchoText, 0));
    // It reads nothing; another client comes.
    EXPECT_EQ(ReplyHeader(Exchange(port_, Handshake())), (ZorbMsgHeader{290, 0}));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 30.0);
    close(reader);
    StopListener();
    EXPECT_TRUE(failed);
}

// A size a client announces buys no time: a handler waiting for an announced megabyte
// that never comes is dropped at the request's own deadline.
TEST_F(RequestPath, AnAnnouncedSizeBuysNoTime) {
    ZorbSetClientTimeout(milliseconds(500));
    ZorbSetLogonSessionCheck([](uint32_t logonId) { return logonId == 7; });
    std::atomic<bool> failed{false};
    StartListener([&](ZorbConnection& connection, const ZorbMsgHeader& header) {
        failed = !ZorbRecvAllocBuffer(connection, header.length, true).has_value();
    });
    Clock::time_point start = Clock::now();
    int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    SendBytes(fd, RequestBytes(7, kEchoText, 1 << 20, TextBytes("a start")));
    // At the floor rate the megabyte would have bought sixteen seconds.
    EXPECT_LT(SecondsUntilClosed(fd, start), 8.0);
    close(fd);
    StopListener();
    EXPECT_TRUE(failed);
}

}  // namespace
