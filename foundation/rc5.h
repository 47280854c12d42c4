// RC5-32 (32-bit words, 8-byte blocks, version 1.0) in CBC mode with the padding of
// RC5-CBC-Pad, and the check files that prove a pass phrase: 4008 bytes, the encryption
// with a zero IV of the 1000 little-endian i32 values 1000000 .. 1000999 and one padding
// block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr int RC5_VERSION = 16;          // RC5 version 1.0
inline constexpr int RC5_BLOCK_BYTES = 8;
inline constexpr int RC5_MAX_ROUNDS = 255;
inline constexpr int RC5_ROUNDS = 12;           // every context the program makes
inline constexpr int RC5_CHECK_VALUES = 1000;
inline constexpr size_t RC5_CHECK_FILE_SIZE = RC5_CHECK_VALUES * 4 + RC5_BLOCK_BYTES;

// A CBC context. Its destructor overwrites the key table, IV, chain and partial block
// with zeros (what RC5CBCDestroy and RC5DestroyContext do).
struct RC5Context {
    RC5Context() = default;
    RC5Context(const RC5Context&) = delete;
    RC5Context& operator=(const RC5Context&) = delete;
    ~RC5Context();

    int padFlag = 0;   // 1: pad the last block; 0: whole blocks only
    int rounds = 0;
    std::array<uint32_t, 2 * RC5_MAX_ROUNDS + 2> expandedKey{};   // 2 x rounds + 2 used
    std::array<uint8_t, RC5_BLOCK_BYTES> iv{};
    std::array<uint8_t, RC5_BLOCK_BYTES> chain{};
    std::array<uint8_t, RC5_BLOCK_BYTES> partialBlock{};
    int position = 0;  // bytes in partialBlock
};

// The key schedule for rounds 0 to 255: expandedKey receives 2 x rounds + 2 words. A key
// of 0 bytes is a single zero word.
void RC5SetupKey(size_t keyLength, const uint8_t* key, int rounds, uint32_t* expandedKey);
void RC5EncryptBlock(const uint32_t* expandedKey, int rounds, const uint8_t* in, uint8_t* out);
void RC5DecryptBlock(const uint32_t* expandedKey, int rounds, const uint8_t* in, uint8_t* out);

// Null unless version is RC5_VERSION, blockBytes 8 and rounds 0 to 255. Copies the 8 IV
// bytes, or uses zeros when iv is null. The key is set with RC5SetupKey.
std::unique_ptr<RC5Context> RC5CBCCreate(int padFlag, int rounds, int version, int blockBytes,
                                         const uint8_t* iv);
// Resets the chain to the IV and the partial block to empty.
void RC5CBCSetIV(RC5Context& context);
// Streaming encryption of whole blocks; the rest waits in the partial block. False (and
// outLength 0) when outCapacity cannot hold the blocks produced.
bool RC5CBCEncryptUpdate(RC5Context& context, size_t length, const uint8_t* in,
                         size_t outCapacity, uint8_t* out, size_t& outLength);
// Ends a stream: pads and encrypts the last block (8 bytes out) with padFlag 1; with
// padFlag 0 succeeds with no output only when no partial block is pending.
bool RC5CBCEncryptFinal(RC5Context& context, size_t& outLength, size_t outCapacity, uint8_t* out);
// One shot: resets the chain, encrypts and pads. Needs outCapacity of at least
// (length + 8) / 8 x 8, else returns 0; returns the encrypted length. in may equal out.
size_t RC5CBCEncrypt(RC5Context& context, size_t length, const uint8_t* in, size_t outCapacity,
                     uint8_t* out);
// Resets the chain and decrypts (in may equal out). length must be a non-zero multiple of
// 8 and not above inCapacity; returns length minus the padding count held in the last
// byte, or 0 when that byte is not 1 to 8 or the input is refused.
size_t RC5CBCDecrypt(RC5Context& context, size_t length, const uint8_t* in, size_t inCapacity,
                     uint8_t* out);

// Streaming CBC decryption (RC5CBCSetIV first): whole blocks are decrypted as they come,
// but the last whole block is held back until more input or RC5CBCDecryptFinal, which
// takes its padding off. False (and outLength 0) when outCapacity cannot hold the blocks
// produced, at most (held-back and new bytes) / 8 x 8.
bool RC5CBCDecryptUpdate(RC5Context& context, size_t length, const uint8_t* in, size_t outCapacity,
                         uint8_t* out, size_t& outLength);
// Ends a decryption stream: the held-back block without its padding (0 to 7 bytes into
// out, which holds 8). False when the input did not end on a whole block, no block came,
// or the padding byte is not 1 to 8.
bool RC5CBCDecryptFinal(RC5Context& context, uint8_t* out, size_t& outLength);

// A new context with the same key, rounds, padding and IV, its chain reset: a stream of
// its own under a shared key.
std::unique_ptr<RC5Context> RC5CopyContext(const RC5Context& context);

// A CBC-Pad context with 12 rounds, 8-byte blocks and a zero IV, keyed with the bytes.
std::unique_ptr<RC5Context> RC5CreateContext(const uint8_t* key, size_t keyLength);

// count little-endian i32 values 1000000 + i followed by 8 spare bytes for the padding.
std::vector<uint8_t> MakeRC5TestPattern(int count);
// 1 when the 4008 bytes were written to path (replacing any file there), else 0 and no
// file is left behind.
int WriteRC5CheckFile(RC5Context& context, const std::string& path);
// 1 when path holds exactly 4008 bytes that decrypt to the test pattern, else 0.
int VerifyRC5CheckFile(RC5Context& context, const std::string& path);
