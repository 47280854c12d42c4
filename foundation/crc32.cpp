#include "foundation/crc32.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// Folding with carry-less multiplication, for processors that have it: 64 bytes are folded
// into four 128-bit lanes at a time, the lanes into one, and that one reduced to the 32-bit
// value (Barrett reduction). The constants are powers of x modulo the polynomial, in the
// reflected bit order of the table: x^(4*128+32), x^(4*128-32), x^(128+32), x^(128-32),
// x^64, each mod P shifted left by one; then P itself and floor(x^64 / P).
constexpr int64_t kFold4Low = 0x154442bd4, kFold4High = 0x1c6e41596;
constexpr int64_t kFold1Low = 0x1751997d0, kFold1High = 0x0ccaa009e;
constexpr int64_t kFold64 = 0x163cd6124;
constexpr int64_t kPolynomial = 0x1db710641, kBarrettQuotient = 0x1f7011641;

__attribute__((target("pclmul,sse4.1"))) __m128i Fold(__m128i lane, __m128i constants, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00),
                                       _mm_clmulepi64_si128(lane, constants, 0x11)),
                         next);
}

// count is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedCRC32(const uint8_t* bytes, size_t count, uint32_t crc)
{
    const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    __m128i lane1 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i lane2 = load(bytes + 16), lane3 = load(bytes + 32), lane4 = load(bytes + 48);
    bytes += 64;
    count -= 64;
    const __m128i fold4 = _mm_set_epi64x(kFold4High, kFold4Low);
    for (; count >= 64; bytes += 64, count -= 64) {
        lane1 = Fold(lane1, fold4, load(bytes));
        lane2 = Fold(lane2, fold4, load(bytes + 16));
        lane3 = Fold(lane3, fold4, load(bytes + 32));
        lane4 = Fold(lane4, fold4, load(bytes + 48));
    }
    const __m128i fold1 = _mm_set_epi64x(kFold1High, kFold1Low);
    __m128i value = Fold(Fold(Fold(lane1, fold1, lane2), fold1, lane3), fold1, lane4);
    for (; count >= 16; bytes += 16, count -= 16) value = Fold(value, fold1, load(bytes));

    // 128 bits to 64, then to 32 plus the remainder's quotient, then Barrett's reduction.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    value = _mm_xor_si128(_mm_srli_si128(value, 8), _mm_clmulepi64_si128(value, fold1, 0x10));
    value = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(value, low32), _mm_set_epi64x(0, kFold64), 0x00),
                          _mm_srli_si128(value, 4));
    const __m128i barrett = _mm_set_epi64x(kBarrettQuotient, kPolynomial);
    __m128i quotient = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(value, low32), barrett, 0x10), low32);
    value = _mm_xor_si128(value, _mm_clmulepi64_si128(quotient, barrett, 0x00));
    return static_cast<uint32_t>(_mm_extract_epi32(value, 1));
}

const bool hasCarrylessMultiply = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif

} // namespace

uint32_t CRC32Update(const void* data, size_t count, uint32_t crc)
{
    // An empty piece adds nothing to the running value; no data at all gives 0.
    if (count == 0)
        return crc;
    if (data == nullptr)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
    if (count >= 64 && hasCarrylessMultiply) {
        const size_t folded = count & ~size_t{15};
        crc = FoldedCRC32(bytes, folded, crc);
        bytes += folded;
        count -= folded;
    }
#endif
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
