// Typed sends and receives through a listener: whole buffers, texts, bounded lengths and
// the failure contract (reported once, closed, later sends fail quietly).
#include "listener_fixture.h"

#include "foundation/eventlog.h"
#include "msglib/scramble.h"
#include "msglib/state.h"
#include "msglib/transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// kEchoText (the fixture's): ZorbRecvString, then {2, n} and the text
constexpr uint32_t kEchoBuffer = 3001;      // ZorbRecvAllocBuffer, then {2, n} and the bytes
constexpr uint32_t kEchoShortText = 3002;   // as kEchoText with a 16-byte limit
constexpr uint32_t kSendPattern = 3003;     // {2, n} and n patterned bytes, n = the header's value
constexpr uint32_t kLimit = 70000;          // the largest request in these tests

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// The handler of the tests below. What a send returned after a failed receive is kept in
// sendAfterFailure.
class TransferTest : public ListenerTest {
protected:
    void SetUp() override {
        ListenerTest::SetUp();
        ZorbSetMaxRequestSize(kLimit);
        StartListener([this](ZorbConnection& connection, const ZorbMsgHeader& header) {
            Handle(connection, header);
        });
    }

    void Handle(ZorbConnection& connection, const ZorbMsgHeader& header) {
        std::vector<uint8_t> bytes;
        bool received = true;
        switch (header.MessageID) {
            case kEchoText:
            case kEchoShortText: {
                auto text = header.MessageID == kEchoText ? ZorbRecvString(connection, header)
                                                          : ZorbRecvString(connection, header, 16);
                received = text.has_value();
                if (text) bytes.assign(text->begin(), text->end());
                break;
            }
            case kEchoBuffer: {
                auto buffer = ZorbRecvAllocBuffer(connection, header.length, false);
                received = buffer.has_value();
                if (buffer) bytes = std::move(*buffer);
                break;
            }
            case kSendPattern:
                bytes = Pattern(header.length);
                break;
            default:
                ZorbSendReply(connection, ZorbReplyRejected);
                return;
        }
        if (!received) {
            sendAfterFailure.set_value(ZorbSendInt(connection, 1));
            return;
        }
        ZorbSendHeader(connection, ZorbReplySuccess, static_cast<uint32_t>(bytes.size()));
        ZorbSendBuffer(connection, bytes.data(), bytes.size());
        ZorbDisconnect(connection);
    }

    std::promise<int> sendAfterFailure;
};

}  // namespace

TEST_F(TransferTest, LargeBufferArrivesWhole) {
    std::vector<uint8_t> reply = Exchange(port_, RequestBytes(0, kSendPattern, 20000));
    ASSERT_EQ(ReplyHeader(reply), (ZorbMsgHeader{2, 20000}));
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 8, reply.end()), Pattern(20000));
}

TEST_F(TransferTest, TextsEndAtTheirFirstNul) {
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        std::string text;
    };
    const Case cases[] = {
        {"length 0", {}, ""},
        {"with its NUL", {'a', 'b', 'c', 0}, "abc"},
        {"without a NUL", {'a', 'b', 'c'}, "abc"},
        {"NUL inside", {'a', 0, 'c', 0}, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto length = static_cast<uint32_t>(c.payload.size());
        std::vector<uint8_t> reply = Exchange(port_, RequestBytes(0, kEchoText, length, c.payload));
        ASSERT_EQ(ReplyHeader(reply), (ZorbMsgHeader{2, static_cast<uint32_t>(c.text.size())}));
        EXPECT_EQ(std::string(reply.begin() + 8, reply.end()), c.text);
    }
}

TEST_F(TransferTest, BuffersOfEverySizeUpToTheLimit) {
    for (uint32_t size : {0u, 1u, 8000u, 65537u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> payload = Pattern(size);
        std::vector<uint8_t> reply = Exchange(port_, RequestBytes(0, kEchoBuffer, size, payload));
        ASSERT_EQ(ReplyHeader(reply), (ZorbMsgHeader{2, size}));
        EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 8, reply.end()), payload);
    }
}

// Each request ends its handler with a failed receive; the connection is closed without a
// reply, a send after it fails quietly, and the next client is served.
TEST_F(TransferTest, BrokenRequestsAreClosedAndTheServerGoesOn) {
    struct Case {
        const char* name;
        std::vector<uint8_t> request;
    };
    const Case cases[] = {
        {"text of length 0xFFFFFFFF", RequestBytes(0, kEchoText, 0xFFFFFFFFu, TextBytes("x"))},
        {"buffer of length 0xFFFFFFFF", RequestBytes(0, kEchoBuffer, 0xFFFFFFFFu, TextBytes("x"))},
        {"text above its own limit", RequestBytes(0, kEchoShortText, 17, std::vector<uint8_t>(17, 'a'))},
        {"buffer above the request limit", RequestBytes(0, kEchoBuffer, kLimit + 1, Pattern(kLimit + 1))},
        {"peer closes inside the payload", RequestBytes(0, kEchoBuffer, 100, Pattern(10))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sendAfterFailure = std::promise<int>();
        std::future<int> later = sendAfterFailure.get_future();
        EXPECT_TRUE(Exchange(port_, c.request).empty());
        EXPECT_EQ(later.get(), -1);
        EXPECT_EQ(ReplyHeader(Exchange(port_, RequestBytes(0, 1, 0))), (ZorbMsgHeader{290, 0}));
    }
}

// Each receive that fails reports once, in its own words, and closes the connection.
TEST(ZorbReceiveFailures, ReportTheirOwnTexts) {
    ScratchDir dir;
    ASSERT_EQ(OpenEventLog(dir.path + "events", 16), 0);
    struct Case {
        const char* name;
        std::function<bool(ZorbConnection&)> receive;
        const char* report;
    };
    const Case cases[] = {
        {"buffer into new memory",
         [](ZorbConnection& c) { return ZorbRecvAllocBuffer(c, 10, false).has_value(); },
         "Cannot read buffer from server"},
        {"buffer into the caller's memory",
         [](ZorbConnection& c) {
             uint8_t bytes[10];
             return ZorbRecvBuffer(c, bytes, sizeof bytes) == 0;
         },
         "Cannot receive 7 bytes: Got 0, SockErr 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        ZorbConnection connection;
        connection.socket = ends[0];
        SendBytes(ends[1], {1, 2, 3});
        close(ends[1]);
        EXPECT_FALSE(c.receive(connection));
        EXPECT_EQ(connection.socket, NO_SOCKET);
        std::optional<std::string> tail = ReadEventLogTail(1);
        ASSERT_TRUE(tail);
        EXPECT_NE(tail->find(std::string("   ") + c.report + "\n"), std::string::npos) << *tail;
    }
    ResetEventLogState();
}

TEST(ZorbScramble, IsItsOwnInverseAndKeyZeroChangesNothing) {
    const std::vector<uint8_t> plain = Pattern(300);
    struct Case {
        uint32_t key;
        bool changes;
    };
    for (const Case& c : {Case{38461, true}, Case{7, true}, Case{0, false}, Case{0x80000000u, false}}) {
        SCOPED_TRACE(c.key);
        std::vector<uint8_t> bytes = plain;
        ZorbScramble(bytes.data(), bytes.size(), c.key);
        EXPECT_EQ(bytes != plain, c.changes);
        ZorbScramble(bytes.data(), bytes.size(), c.key);
        EXPECT_EQ(bytes, plain);
    }
    EXPECT_EQ(ZorbScramble(nullptr, 10, 5), 0u);
}

namespace {

// A connection record on one end of a socket pair, the peer on the other.
struct HeldPair {
    HeldPair() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        connection.socket = ends[0];
        peer = ends[1];
    }
    ~HeldPair() { close(peer); }
    // What one receive of the peer gets.
    std::vector<uint8_t> OneReceive() {
        std::vector<uint8_t> bytes(64);
        const ssize_t got = recv(peer, bytes.data(), bytes.size(), 0);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return bytes;
    }
    ZorbConnection connection;
    int peer = -1;
};

}  // namespace

// A held header leaves with the next send, in one piece; before a receive would wait for
// the peer (who may be waiting for it); and at the close.
TEST(ZorbHoldHeader, GoesOutWithTheNextSendBeforeAWaitOrAtTheClose) {
    {
        HeldPair pair;
        ASSERT_EQ(ZorbHoldHeader(pair.connection, 2, 1), 0);
        ASSERT_EQ(ZorbSendInt(pair.connection, 7), 0);
        EXPECT_EQ(pair.OneReceive(), (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0}));
    }
    {
        HeldPair pair;
        ASSERT_EQ(ZorbHoldHeader(pair.connection, 2, 1), 0);
        // The peer answers only once it has the header.
        std::thread peer([&] {
            if (pair.OneReceive().size() == ZorbHeaderSize) SendBytes(pair.peer, {9, 0, 0, 0});
        });
        uint32_t value = 0;
        EXPECT_EQ(ZorbRecvInt(pair.connection, value), 0);
        EXPECT_EQ(value, 9u);
        peer.join();
    }
    {
        // Bytes that came before the request was served need no wait: the header stays
        // held for the next send.
        HeldPair pair;
        pair.connection.readAhead = {5, 0, 0, 0};
        ASSERT_EQ(ZorbHoldHeader(pair.connection, 2, 1), 0);
        uint32_t value = 0;
        EXPECT_EQ(ZorbRecvInt(pair.connection, value), 0);
        EXPECT_EQ(value, 5u);
        ASSERT_EQ(ZorbSendInt(pair.connection, 7), 0);
        EXPECT_EQ(pair.OneReceive(), (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0}));
    }
    {
        HeldPair pair;
        ASSERT_EQ(ZorbHoldHeader(pair.connection, 4, 0), 0);
        ZorbDisconnect(pair.connection);
        EXPECT_EQ(pair.OneReceive(), (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0}));
    }
}
