#include "foundation/crc32.h"

#include <gtest/gtest.h>
#include <string>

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

} // namespace
