// The program's LFSR scrambler: a keyed XOR stream over a 31-bit shift register, used on
// credentials, payloads, the users and permissions files, BLOBs and the settings store.
// Scrambling and unscrambling are the same call with the same key.
#pragma once

#include <cstddef>
#include <cstdint>

// One step of the register: feedback = bit 0 ^ bit 7 ^ bit 11 ^ bit 23; the state shifts
// right by one and the feedback enters at bit 30.
uint32_t LFSRStep(uint32_t state);

// XORs each byte with the next non-zero low byte of the register, started from the key's
// low 31 bits. Returns the final state; returns 0 and changes nothing when buffer is null,
// length is 0 or the key's low 31 bits are all 0.
uint32_t LFSRScramble(void* buffer, size_t length, uint32_t key);

// The names the socket clients use: the same implementation.
inline constexpr auto& SockLFSRStep = LFSRStep;
inline constexpr auto& SockScramble = LFSRScramble;
