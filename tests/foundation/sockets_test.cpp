/*
 * Tests the socket helpers that carry the wire format: 4-byte little-endian integers, strings and
 * buffers sent with their length first, exact skips, large sends, send failures on a closed peer,
 * and receive timeouts. Each test uses the SocketPair fixture, where the far end writes and the
 * near end reads. Closing far lets a short message end at end of stream instead of waiting.
 */
#include "foundation/sockets.h"

#include "foundation/files.h"
#include "socket_pair.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

TEST_F(SocketPair, IntegersAreLittleEndian)
{
    EXPECT_EQ(SockSendInt(far.Get(), 0x01020304), 4);
    EXPECT_EQ(NearReceives(4), std::string("\x04\x03\x02\x01", 4));
    FarSends(Word(-2));
    int32_t value = 0;
    EXPECT_EQ(SockRecvInt(near.Get(), value), 4);
    EXPECT_EQ(value, -2);
}

TEST_F(SocketPair, CountedStrings)
{
    EXPECT_EQ(SockSendString(far.Get(), nullptr), SOCK_OK);
    EXPECT_EQ(SockSendString(far.Get(), "ab"), SOCK_OK);
    // A null string goes out as length 0 with no bytes. "ab" goes out as length 3, its NUL
    // included, so the stream holds 4 + 4 + 3 = 11 bytes.
    EXPECT_EQ(NearReceives(11), Word(0) + Word(3) + std::string("ab\0", 3));
}

struct BufferCase {
    const char* what;
    std::string wire;           // what the peer sends before closing
    size_t maxLength;
    int status;
    std::optional<std::string> expected;
    std::string leftOver;       // bytes still to be read afterwards
};

TEST_F(SocketPair, RecvBufferBoundsAndTerminates)
{
    // maxLength is inclusive. A zero or negative length reads nothing past the prefix and gives no
    // buffer with SOCK_OK. A length over the limit fails before any of its bytes are read, leaving
    // them in the stream.
    const BufferCase cases[] = {
        {"text with its NUL", Word(3) + std::string("hi\0", 3), 100, SOCK_OK, std::string("hi\0", 3), ""},
        {"bytes without a NUL", Word(3) + "abc" + "rest", 100, SOCK_OK, "abc", "rest"},
        {"length at the limit", Word(4) + "abcd", 4, SOCK_OK, "abcd", ""},
        {"zero length reads nothing more", Word(0) + "next", 100, SOCK_OK, std::nullopt, "next"},
        {"negative length", Word(-5) + "next", 100, SOCK_OK, std::nullopt, "next"},
        {"length above the limit", Word(5) + "abcde", 4, SOCK_FAILED, std::nullopt, "abcde"},
        {"huge length", Word(0x7FFFFFFF), 1000, SOCK_FAILED, std::nullopt, ""},
        {"bytes cut short", Word(10) + "abc", 100, SOCK_FAILED, std::nullopt, ""},
        {"length cut short", std::string("\x01\x00", 2), 100, SOCK_FAILED, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pair for each case, since each case closes its far end.
        SetUp();
        FarSends(c.wire);
        far.Reset();
        int status = -1;
        const auto buffer = SockRecvBuffer(near.Get(), status, c.maxLength);
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(buffer.has_value(), c.expected.has_value());
        if (buffer) {
            EXPECT_EQ(*buffer, *c.expected);
            // The buffer holds the bytes as sent and is terminated after them, even when the
            // sender gave no NUL.
            EXPECT_EQ(buffer->c_str()[buffer->size()], '\0');
        }
        std::string rest(64, '\0');
        const ssize_t got = recv(near.Get(), rest.data(), rest.size(), 0);
        // recv returns 0 at end of stream or -1 on error, and both count as nothing left.
        EXPECT_EQ(rest.substr(0, got > 0 ? static_cast<size_t>(got) : 0), c.leftOver);
    }
}

TEST_F(SocketPair, LargeSendsArriveWhole)
{
    std::vector<uint8_t> sent(100000);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> received(sent.size());
    // The reader drains near in its own thread, so the send is never left waiting on a full socket
    // buffer.
    std::thread reader([&] { RecvAll(near.Get(), received.data(), received.size(), 0); });
    EXPECT_EQ(SockSend(far.Get(), sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    reader.join();
    EXPECT_EQ(received, sent);
}

TEST_F(SocketPair, SkipAndDiscardDropExactlyTheirCount)
{
    FarSends(std::string(3000, 'x') + Word(77) + std::string(300, 'y') + Word(78));
    // Skip returns SOCK_OK and RecvDiscard returns the count it dropped. The word after each is
    // read intact, so neither takes a byte too many. After far closes, a skip fails and a discard
    // returns 0.
    EXPECT_EQ(SockSkip(near.Get(), 3000), SOCK_OK);
    int32_t value = 0;
    EXPECT_EQ(SockRecvInt(near.Get(), value), 4);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(RecvDiscard(near.Get(), 300, 0), 300);
    EXPECT_EQ(SockRecvInt(near.Get(), value), 4);
    EXPECT_EQ(value, 78);
    far.Reset();
    EXPECT_EQ(SockSkip(near.Get(), 1), SOCK_FAILED);
    EXPECT_EQ(RecvDiscard(near.Get(), 1, 0), 0);
}

TEST_F(SocketPair, SendingToAClosedPeerFailsWithoutASignal)
{
    near.Reset();
    // Each helper returns its failure value with near closed, and no SIGPIPE stops the test.
    EXPECT_EQ(SockSendInt(far.Get(), 1), -1);
    EXPECT_EQ(SockSend(far.Get(), "abc", 3, 0), -1);
    EXPECT_EQ(SockSendString(far.Get(), "abc"), SOCK_FAILED);
}

TEST_F(SocketPair, TimeOutsEndAStalledReceive)
{
    auto receiveTimeout = [this] {
        timeval limit{};
        socklen_t length = sizeof limit;
        EXPECT_EQ(getsockopt(near.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, &length), 0);
        // SO_RCVTIMEO is read back in milliseconds, so 1500 ms, stored as 1 s and 500000 us, reads
        // as 1500.
        return limit.tv_sec * 1000 + limit.tv_usec / 1000;
    };
    EXPECT_EQ(SetSocketTimeouts(near.Get(), std::chrono::milliseconds(0)), 0);
    EXPECT_EQ(receiveTimeout(), 0);   // 0 waits for ever
    EXPECT_EQ(SetSocketTimeouts(near.Get(), std::chrono::milliseconds(1500)), 0);
    EXPECT_EQ(receiveTimeout(), 1500);

    // The far side sends part of a word and then nothing.
    EXPECT_EQ(SetSocketTimeouts(near.Get(), std::chrono::milliseconds(20)), 0);
    FarSends("ab");
    int32_t value = 0;
    // Two bytes arrive but the word needs four, so the 20 ms timeout ends the read with -1 and
    // errno EAGAIN or EWOULDBLOCK.
    EXPECT_EQ(SockRecvInt(near.Get(), value), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    // An invalid descriptor returns -1.
    EXPECT_EQ(SetSocketTimeouts(-1, std::chrono::milliseconds(20)), -1);
}

} // namespace
