/*
 * Tests the 31-bit shift register and the scrambler built on it, which changes a buffer in place
 * and returns the register's final state. Scrambling twice with the same key restores the text.
 * The socket-side names give the same results as the general ones.
 */
#include "foundation/scramblekeys.h"
#include "foundation/scrambler.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(LFSRStep, ShiftsAndFeedsBitThirty)
{
    // The state moves right one place and the feedback bit enters at bit 30. So 1 becomes
    // 0x40000000, and 0x7FFFFFFF, whose feedback is 0, becomes 0x3FFFFFFF.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x00000001, 0x40000000}, {0x7FFFFFFF, 0x3FFFFFFF},
        {0x12345678, 0x091A2B3C}, {52837, 0x6732},
    };
    for (const auto& [state, next] : cases)
        EXPECT_EQ(LFSRStep(state), next) << std::hex << state;
}

struct ScrambleCase {
    uint32_t key;
    std::string scrambledHex;   // of "secret"
    uint32_t finalState;
};

// Two lowercase hex digits per byte, high nibble first, so scrambled bytes can be compared as
// text.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(LFSRScramble, GoldenBytesAndRoundTrip)
{
    const ScrambleCase cases[] = {
        {LoginCredentialsKey, "41fcaf94164d", 0x40000339},
        {LogonPasswordKey, "17d7ba9e13cf", 0x120003bb},
        {1, "f32543626d70", 0x440404},
        {0x80000000u | 1, "f32543626d70", 0x440404},   // only the low 31 bits count
    };
    for (const auto& c : cases) {
        std::string text = "secret";
        // The return is the register state after the last byte, checked along with the bytes.
        EXPECT_EQ(LFSRScramble(text.data(), text.size(), c.key), c.finalState);
        EXPECT_EQ(Hex(text), c.scrambledHex);
        LFSRScramble(text.data(), text.size(), c.key);
        EXPECT_EQ(text, "secret");
    }
}

TEST(LFSRScramble, KeysWithoutLowBitsChangeNothing)
{
    // Keys with none of the low 31 bits set leave the text unchanged and return 0. A zero length
    // and a null buffer do the same.
    for (uint32_t key : {0u, 0x80000000u}) {
        std::string text = "unchanged";
        EXPECT_EQ(LFSRScramble(text.data(), text.size(), key), 0u);
        EXPECT_EQ(text, "unchanged");
    }
    std::string text = "x";
    EXPECT_EQ(LFSRScramble(text.data(), 0, 5), 0u);
    EXPECT_EQ(LFSRScramble(nullptr, 4, 5), 0u);
    EXPECT_EQ(text, "x");
}

TEST(LFSRScramble, SocketNamesAreTheSameOperation)
{
    std::string a = "credentials", b = a;
    EXPECT_EQ(SockScramble(a.data(), a.size(), 99), LFSRScramble(b.data(), b.size(), 99));
    EXPECT_EQ(a, b);
    EXPECT_EQ(SockLFSRStep(0x1234567), LFSRStep(0x1234567));
}

} // namespace
