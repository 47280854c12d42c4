#pragma once
// Writers of golden file images: a little-endian word, or a text, at a byte offset.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline void Word(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void Text(std::vector<uint8_t>& bytes, size_t at, const char* text)
{
    std::memcpy(bytes.data() + at, text, std::strlen(text));
}
