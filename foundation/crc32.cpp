#include "foundation/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeCRC32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

// Eight tables for reading eight bytes a step (the slicing method); the first is the
// classic byte table.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeSlicedTables()
{
    std::array<std::array<uint32_t, 256>, 8> tables{};
    tables[0] = MakeCRC32Table();
    for (uint32_t i = 0; i < 256; ++i)
        for (int t = 1; t < 8; ++t)
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFF];
    return tables;
}

constexpr std::array<std::array<uint32_t, 256>, 8> crcTables = MakeSlicedTables();

} // namespace

uint32_t CRC32Update(const void* data, size_t count, uint32_t crc)
{
    // An empty piece adds nothing to the running value; no data at all gives 0.
    if (count == 0)
        return crc;
    if (data == nullptr)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const auto& t = crcTables;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint32_t low = crc ^ (static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
                                    static_cast<uint32_t>(bytes[i + 2]) << 16 |
                                    static_cast<uint32_t>(bytes[i + 3]) << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][bytes[i + 4]] ^ t[2][bytes[i + 5]] ^ t[1][bytes[i + 6]] ^ t[0][bytes[i + 7]];
    }
    for (; i < count; ++i)
        crc = (crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF];
    return crc;
}
