#include "foundation/scrambler.h"

uint32_t LFSRStep(uint32_t state)
{
    const uint32_t feedback = (state ^ (state >> 7) ^ (state >> 11) ^ (state >> 23)) & 1;
    return (state >> 1) ^ (feedback << 30);
}

uint32_t LFSRScramble(void* buffer, size_t length, uint32_t key)
{
    uint32_t state = key & 0x7FFFFFFF;
    if (buffer == nullptr || length == 0 || state == 0)
        return 0;
    // The step is invertible, so the state never becomes 0, and its bits move down one
    // place per step: every set bit reaches the low byte, which is non-zero again within
    // 24 steps.
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < length; ++i) {
        do
            state = LFSRStep(state);
        while ((state & 0xFF) == 0);
        bytes[i] ^= static_cast<uint8_t>(state);
    }
    return state;
}
