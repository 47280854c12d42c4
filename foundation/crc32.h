// CRC-32 over byte buffers with the reflected table of polynomial 0xEDB88320, without
// initial or final inversion: the caller passes the start value (0, or a BLOB's handle)
// and gets the running value back.
#pragma once

#include <cstddef>
#include <cstdint>

// A count of 0 returns the start value unchanged (an empty piece adds nothing); null data
// with a count returns 0.
uint32_t CRC32Update(const void* data, size_t count, uint32_t crc);
