// A test fixture of two connected stream sockets: what one side sends, the other
// receives.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "foundation/files.h"
#include "foundation/sockets.h"

// Each test gets a fresh connected pair held in UniqueFd members. A test can call SetUp again when
// it needs a new pair.
class SocketPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        near.Reset(fds[0]);
        far.Reset(fds[1]);
    }

    void FarSends(const std::string& bytes)
    {
        ASSERT_EQ(SendAll(far.Get(), bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
    }

    // A short read only fails an EXPECT, so the string still comes back, padded with NULs.
    std::string NearReceives(size_t count)
    {
        std::string bytes(count, '\0');
        EXPECT_EQ(RecvAll(near.Get(), bytes.data(), count, 0), static_cast<ssize_t>(count));
        return bytes;
    }

    // Four bytes, low byte first: Word(3) is 03 00 00 00 and Word(-2) is FE FF FF FF.
    static std::string Word(int32_t value)
    {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
        return bytes;
    }

    UniqueFd near, far;
};
