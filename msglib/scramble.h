// Payload scrambling between client and server: the program's LFSR scrambler, keyed by
// a fixed protocol key or by the key the client sends. Scrambling is not encryption (both
// sides hold the key); the same call scrambles and unscrambles.
#pragma once

#include <cstddef>
#include <cstdint>

// Scrambles the bytes in place and returns the final generator state. A null buffer, a
// zero length or a key of 0 leave the bytes unchanged and return 0.
uint32_t ZorbScramble(void* buffer, size_t length, uint32_t key);
