/*
 * Tests the deadline helpers and the whole-buffer send and receive functions on a connected socket
 * pair. A deadline is taken once with DeadlineAfter and passed to the call, so the whole transfer
 * shares it. A failure returns false with errno set and still reports in its count how many bytes
 * moved. The tests use MSG_NOSIGNAL for their own sends and expect EPIPE from the library instead
 * of a signal.
 */
#include "foundation/peersockets.h"

#include "foundation/files.h"
#include "socket_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PeerSockets : public SocketPair {
protected:
    // Time elapsed since start, in whole milliseconds, for bounding how long a call took.
    static std::chrono::milliseconds Since(Clock::time_point start)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
};

TEST_F(PeerSockets, ATimeOutOfZeroNeverEnds)
{
    // A zero or negative timeout gives SocketDeadline::max(), which never passes, while a time
    // already gone has passed.
    EXPECT_EQ(DeadlineAfter(0ms), SocketDeadline::max());
    EXPECT_EQ(DeadlineAfter(-5ms), SocketDeadline::max());
    EXPECT_FALSE(DeadlinePassed(SocketDeadline::max()));
    EXPECT_TRUE(DeadlinePassed(Clock::now() - 1ms));
    EXPECT_FALSE(DeadlinePassed(DeadlineAfter(1h)));
}

TEST_F(PeerSockets, WholeFramesGoAndCome)
{
    const std::vector<uint8_t> frame{1, 2, 3, 4, 5, 6, 7, 8};
    size_t sent = 0;
    ASSERT_TRUE(SendAllBefore(far.Get(), frame.data(), frame.size(), DeadlineAfter(1s), sent));
    EXPECT_EQ(sent, frame.size());
    std::vector<uint8_t> got(frame.size());
    size_t received = 0;
    ASSERT_TRUE(RecvAllBefore(near.Get(), got.data(), got.size(), DeadlineAfter(1s), received));
    EXPECT_EQ(got, frame);
    EXPECT_EQ(received, frame.size());
}

// One deadline for the whole reply: a peer that drips a byte at a time cannot stretch it.
TEST_F(PeerSockets, ADrippingPeerCannotStretchTheDeadline)
{
    // The first byte is there before the receive starts, so even a machine too busy to
    // run the dripper in time shows a receive that got part of the reply.
    const uint8_t first = 0;
    ASSERT_EQ(send(far.Get(), &first, 1, MSG_NOSIGNAL), 1);
    // Dripped whole, the reply takes 12 s.
    uint8_t buffer[31];
    std::atomic<bool> ended{false};
    // The dripper checks ended before each byte, so it stops within one 400 ms sleep once the
    // receive has returned. The join stays last so the thread never outlives the socket it writes.
    std::thread dripper([&] {
        for (size_t i = 1; i < sizeof buffer && !ended; ++i) {
            const uint8_t byte = static_cast<uint8_t>(i);
            if (send(far.Get(), &byte, 1, MSG_NOSIGNAL) != 1)
                return;
            std::this_thread::sleep_for(400ms);
        }
    });
    size_t received = 0;
    const auto start = Clock::now();
    // The 500 ms deadline must end the receive with ETIMEDOUT, not before 500 ms and well under
    // the 12 s a deadline renewed per byte would allow. The count then lies strictly between 0 and
    // the 31 bytes wanted.
    EXPECT_FALSE(RecvAllBefore(near.Get(), buffer, sizeof buffer, DeadlineAfter(500ms), received));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(Since(start), 8s);
    EXPECT_GE(Since(start), 500ms);
    ended = true;
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, sizeof buffer);
    dripper.join();
}

TEST_F(PeerSockets, APeerThatClosesEndsTheReceive)
{
    ASSERT_EQ(send(far.Get(), "ab", 2, MSG_NOSIGNAL), 2);
    // The close after two bytes ends the four-byte receive with ECONNRESET, and the two bytes
    // still count.
    far.Reset();
    uint8_t buffer[4];
    size_t received = 0;
    EXPECT_FALSE(RecvAllBefore(near.Get(), buffer, sizeof buffer, DeadlineAfter(1s), received));
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_EQ(received, 2u);
}

TEST_F(PeerSockets, APeerThatStopsReadingEndsTheSendAtTheDeadline)
{
    // far never reads these 16 MiB, so the send stalls part way and the 100 ms deadline ends it
    // with a partial count.
    const std::vector<uint8_t> frame(16 << 20, 0x5A);
    size_t sent = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(SendAllBefore(near.Get(), frame.data(), frame.size(), DeadlineAfter(100ms), sent));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(Since(start), 5s);  // without the deadline the send would wait for ever
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, frame.size());

    far.Reset();
    EXPECT_FALSE(SendAllBefore(near.Get(), frame.data(), 4, DeadlineAfter(100ms), sent));
    EXPECT_EQ(errno, EPIPE);  // and no SIGPIPE
}

TEST_F(PeerSockets, BytesNobodyAskedForPutTheConnectionOutOfStep)
{
    // The check peeks: false with nothing pending, true once an unrequested byte waits, and the
    // byte is still there for the next receive. After the peer closes it reports true as well.
    EXPECT_FALSE(PeerSpokeOutOfTurn(near.Get()));
    ASSERT_EQ(send(far.Get(), "x", 1, MSG_NOSIGNAL), 1);
    EXPECT_TRUE(PeerSpokeOutOfTurn(near.Get()));
    uint8_t byte;
    size_t received = 0;
    ASSERT_TRUE(RecvAllBefore(near.Get(), &byte, 1, DeadlineAfter(1s), received));  // peeking took nothing
    EXPECT_FALSE(PeerSpokeOutOfTurn(near.Get()));
    far.Reset();
    EXPECT_TRUE(PeerSpokeOutOfTurn(near.Get()));
}

}  // namespace
