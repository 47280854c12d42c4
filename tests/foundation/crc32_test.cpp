#include "foundation/crc32.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct CRCCase {
    std::string data;
    uint32_t start;
    uint32_t expected;
};

TEST(CRC32Update, KnownValues)
{
    const CRCCase cases[] = {
        {"abc", 0, 0xCA6598D0},
        {"", 5, 5},                              // an empty piece leaves the running value
        {"123456789", 0xFFFFFFFF, ~0xCBF43926u}, // the IEEE check value, without inversions
        {std::string(1, '\0'), 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CRC32Update(c.data.data(), c.data.size(), c.start), c.expected) << c.data;
    EXPECT_EQ(CRC32Update(nullptr, 3, 7), 0u);
    EXPECT_EQ(CRC32Update(nullptr, 0, 7), 7u);   // an empty vector's data
}

TEST(CRC32Update, RunsOnAcrossPieces)
{
    const std::string text = "a document archive keeps its pages";
    const uint32_t whole = CRC32Update(text.data(), text.size(), 0x1234);
    // Cuts at either end give an empty piece, which must leave the running value alone.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{8}, size_t{15}, size_t{22}, size_t{29}, text.size()}) {
        const uint32_t first = CRC32Update(text.data(), cut, 0x1234);
        EXPECT_EQ(CRC32Update(text.data() + cut, text.size() - cut, first), whole) << cut;
    }
}

// Long buffers take a faster path on some processors: every length around its block
// sizes, at every alignment and from several start values, must agree with the plain
// bit-by-bit definition.
TEST(CRC32Update, LongBuffersAgreeWithTheDefinition)
{
    const auto bitwise = [](const uint8_t* bytes, size_t count, uint32_t crc) {
        for (size_t i = 0; i < count; ++i) {
            crc ^= bytes[i];
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        return crc;
    };
    std::vector<uint8_t> bytes(4096 + 16);
    uint32_t x = 2463534242u;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    for (uint32_t start : {0u, 0xFFFFFFFFu, 0x00C0FFEEu}) {
        for (size_t offset : {size_t{0}, size_t{1}, size_t{7}}) {
            for (size_t count = 0; count <= 300; ++count)
                ASSERT_EQ(CRC32Update(bytes.data() + offset, count, start), bitwise(bytes.data() + offset, count, start))
                    << count << " at " << offset;
            const size_t big = bytes.size() - 16;
            ASSERT_EQ(CRC32Update(bytes.data() + offset, big, start), bitwise(bytes.data() + offset, big, start));
        }
    }
    const std::vector<uint8_t> zeros(1000);
    EXPECT_EQ(CRC32Update(zeros.data(), zeros.size(), 0), 0u);
}

} // namespace
