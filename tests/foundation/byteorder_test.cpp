// The one little-endian codec, pinned by golden bytes.
#include "foundation/byteorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

// Putting the low byte first lays 0x04030201 out as 1, 2, 3, 4. The big-endian reader sees the
// same bytes as 0x01020304. A top byte of 0x80 must come back as an unsigned value.
TEST(ByteOrder, WordsAreLeastSignificantFirst) {
  std::array<uint8_t, 4> bytes{};
  PutU32LE(bytes.data(), 0x04030201u);
  EXPECT_EQ(bytes, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(GetU32LE(bytes.data()), 0x04030201u);
  EXPECT_EQ(GetU32BE(bytes.data()), 0x01020304u);
  const std::array<uint8_t, 4> high{0xFF, 0xFF, 0xFF, 0x80};
  EXPECT_EQ(GetU32LE(high.data()), 0x80FFFFFFu);
}

// Each case pins the exact bytes and then the round trip. NaN is checked with isnan, because a NaN
// never compares equal to itself.
TEST(ByteOrder, DoublesAreTheirIeeeBytesLeastSignificantFirst) {
  struct Case {
    double value;
    std::array<uint8_t, 8> bytes;
  };
  const Case cases[] = {
      {1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {-2.5, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}},
      {0.1, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::array<uint8_t, 8> bytes{};
    PutF64LE(bytes.data(), c.value);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(GetF64LE(bytes.data()), c.value);
  }
  std::array<uint8_t, 8> bytes{};
  PutF64LE(bytes.data(), std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(GetF64LE(bytes.data())));
}
