// The one little-endian codec: every integer on a socket or in a binary file is four
// bytes, least significant first, whatever the host; a double is its eight IEEE-754
// bytes in the same order. Records are encoded word by word through these, never by
// writing a struct's memory.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

inline void PutU32LE(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

inline void PutU16LE(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}
inline uint16_t GetU16LE(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | in[1] << 8);
}
inline uint16_t GetU16BE(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] << 8 | in[1]);
}
inline uint32_t GetU32LE(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// A word of a file written on a machine of the other byte order.
inline uint32_t GetU32BE(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
         static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
}

inline void PutF64LE(uint8_t* out, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  PutU32LE(out, static_cast<uint32_t>(bits));
  PutU32LE(out + 4, static_cast<uint32_t>(bits >> 32));
}

inline double GetF64LE(const uint8_t* in) {
  return std::bit_cast<double>(static_cast<uint64_t>(GetU32LE(in)) |
                               static_cast<uint64_t>(GetU32LE(in + 4)) << 32);
}

// An array of fixed-size records as a file or the wire holds it: count records of
// recordSize bytes end to end, each through its record's own codec.
template <typename Record>
std::vector<uint8_t> EncodeRecords(const Record* records, size_t count, size_t recordSize,
                                   void (*encode)(const Record&, uint8_t*)) {
  std::vector<uint8_t> bytes(count * recordSize);
  for (size_t i = 0; i < count; ++i) encode(records[i], bytes.data() + i * recordSize);
  return bytes;
}

template <typename Record>
std::vector<Record> DecodeRecords(const uint8_t* in, size_t count, size_t recordSize,
                                  Record (*decode)(const uint8_t*)) {
  std::vector<Record> records(count);
  for (size_t i = 0; i < count; ++i) records[i] = decode(in + i * recordSize);
  return records;
}
