#include "msglib/scramble.h"

#include "foundation/scrambler.h"

// Passes buffer, length and key straight to LFSRScramble and returns its result.
uint32_t ZorbScramble(void* buffer, size_t length, uint32_t key) {
    return LFSRScramble(buffer, length, key);
}
