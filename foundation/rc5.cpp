/*
 * Implements RC5 with 32-bit words on 8-byte blocks, CBC chaining with RC5-CBC-Pad padding, and
 * the check file that proves a key. A context carries the key table, the IV, the running chain,
 * and up to one block of unprocessed input in partialBlock and position. RC5CBCSetIV resets the
 * chain and the partial block and must precede each stream; the one-shot calls and both Final
 * calls do it themselves. The streaming decrypter holds back the last whole block, because only
 * its Final call may strip padding. The check file is the test pattern encrypted in place and
 * written through a ReplacementFile.
 */
#include "foundation/rc5.h"

#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/replacefile.h"

#include <algorithm>
#include <bit>
#include <cstring>   // memcpy, memset
#include <fcntl.h>
#include <string.h>  // explicit_bzero
#include <sys/stat.h>

namespace {

// RC5's fixed constants for 32-bit words: the key table starts at P32 and steps by Q32.
constexpr uint32_t P32 = 0xB7E15163;
constexpr uint32_t Q32 = 0x9E3779B9;
constexpr int32_t CheckValueBase = 1000000;

// Rotations use the low 5 bits of the amount; std::rotl and std::rotr are defined for
// every amount, 0 included.
uint32_t RotateLeft(uint32_t value, uint32_t amount)
{
    return std::rotl(value, static_cast<int>(amount & 31));
}

uint32_t RotateRight(uint32_t value, uint32_t amount)
{
    return std::rotr(value, static_cast<int>(amount & 31));
}

void XorBlock(uint8_t* block, const uint8_t* with)
{
    for (int i = 0; i < RC5_BLOCK_BYTES; ++i)
        block[i] ^= with[i];
}

// Encrypts one block in CBC mode into out and makes it the new chain.
void EncryptChained(RC5Context& context, const uint8_t* in, uint8_t* out)
{
    // Copying the input before out is written lets in and out be the same buffer; the chain then
    // takes the cipher text.
    uint8_t block[RC5_BLOCK_BYTES];
    std::memcpy(block, in, sizeof block);
    XorBlock(block, context.chain.data());
    RC5EncryptBlock(context.expandedKey.data(), context.rounds, block, out);
    std::memcpy(context.chain.data(), out, RC5_BLOCK_BYTES);
}

} // namespace

RC5Context::~RC5Context()
{
    // explicit_bzero is not dropped by the optimiser, so the key material does not linger in freed
    // memory. sizeof covers all 512 words, not only those in use.
    explicit_bzero(expandedKey.data(), sizeof expandedKey);
    explicit_bzero(iv.data(), iv.size());
    explicit_bzero(chain.data(), chain.size());
    explicit_bzero(partialBlock.data(), partialBlock.size());
}

void RC5SetupKey(size_t keyLength, const uint8_t* key, int rounds, uint32_t* expandedKey)
{
    // Key bytes rounded up to words, at least 1: a 5-byte key gives 2 words, an empty key 1.
    const size_t c = std::max<size_t>(1, (keyLength + 3) / 4);
    std::vector<uint32_t> words(c, 0);
    // Walking from the last byte packs little-endian: bytes 01 02 03 04 05 give words[0] =
    // 0x04030201 and words[1] = 0x00000005.
    for (size_t i = keyLength; i-- > 0;)
        words[i / 4] = (words[i / 4] << 8) + key[i];

    // 26 words for 12 rounds; expandedKey must hold at least 2 x rounds + 2.
    const size_t t = 2 * static_cast<size_t>(rounds) + 2;
    expandedKey[0] = P32;
    for (size_t i = 1; i < t; ++i)
        expandedKey[i] = expandedKey[i - 1] + Q32;

    uint32_t a = 0;
    uint32_t b = 0;
    size_t i = 0;
    size_t j = 0;
    // Three passes over the longer array mix the key in: 78 steps for 12 rounds and any key up to
    // 104 bytes.
    for (size_t k = 0; k < 3 * std::max(t, c); ++k) {
        a = expandedKey[i] = RotateLeft(expandedKey[i] + a + b, 3);
        b = words[j] = RotateLeft(words[j] + a + b, a + b);
        i = (i + 1) % t;
        j = (j + 1) % c;
    }
    explicit_bzero(words.data(), words.size() * sizeof(uint32_t));
}

void RC5EncryptBlock(const uint32_t* expandedKey, int rounds, const uint8_t* in, uint8_t* out)
{
    // Round i reads table words 2i and 2i + 1, so a block reads exactly 2 x rounds + 2 words, read
    // little-endian on any host.
    uint32_t a = GetU32LE(in) + expandedKey[0];
    uint32_t b = GetU32LE(in + 4) + expandedKey[1];
    for (int i = 1; i <= rounds; ++i) {
        a = RotateLeft(a ^ b, b) + expandedKey[2 * i];
        b = RotateLeft(b ^ a, a) + expandedKey[2 * i + 1];
    }
    PutU32LE(out, a);
    PutU32LE(out + 4, b);
}

void RC5DecryptBlock(const uint32_t* expandedKey, int rounds, const uint8_t* in, uint8_t* out)
{
    uint32_t a = GetU32LE(in);
    uint32_t b = GetU32LE(in + 4);
    for (int i = rounds; i >= 1; --i) {
        // Rounds are undone in reverse, b before a, subtracting before rotating right, so each
        // round is exactly inverted.
        b = RotateRight(b - expandedKey[2 * i + 1], a) ^ a;
        a = RotateRight(a - expandedKey[2 * i], b) ^ b;
    }
    PutU32LE(out, a - expandedKey[0]);
    PutU32LE(out + 4, b - expandedKey[1]);
}

std::unique_ptr<RC5Context> RC5CBCCreate(int padFlag, int rounds, int version, int blockBytes,
                                         const uint8_t* iv)
{
    // A limit of 255 rounds keeps 2 x rounds + 2 within the 512-word table. The table stays zero
    // until RC5SetupKey fills it.
    if (version != RC5_VERSION || blockBytes != RC5_BLOCK_BYTES || rounds < 0 ||
        rounds > RC5_MAX_ROUNDS)
        return nullptr;
    auto context = std::make_unique<RC5Context>();
    context->padFlag = padFlag;
    context->rounds = rounds;
    if (iv != nullptr)
        std::memcpy(context->iv.data(), iv, RC5_BLOCK_BYTES);
    RC5CBCSetIV(*context);
    return context;
}

void RC5CBCSetIV(RC5Context& context)
{
    context.chain = context.iv;
    context.position = 0;
}

bool RC5CBCEncryptUpdate(RC5Context& context, size_t length, const uint8_t* in,
                         size_t outCapacity, uint8_t* out, size_t& outLength)
{
    outLength = 0;
    const size_t pending = static_cast<size_t>(context.position);
    // This is exactly the output produced, checked before any state changes, so a refusal leaves
    // the context untouched.
    if ((pending + length) / RC5_BLOCK_BYTES * RC5_BLOCK_BYTES > outCapacity)
        return false;

    size_t used = 0;
    // Trace: pending 3 and length 14. fill 5 completes a block, one more whole block brings used
    // to 13, and the last byte waits, giving outLength 16 and position 1.
    if (pending + length >= RC5_BLOCK_BYTES) {
        // Complete the pending block first, then whole blocks straight from the input.
        const size_t fill = RC5_BLOCK_BYTES - pending;
        std::memcpy(context.partialBlock.data() + pending, in, fill);
        used = fill;
        EncryptChained(context, context.partialBlock.data(), out);
        outLength = RC5_BLOCK_BYTES;
        context.position = 0;
        while (length - used >= RC5_BLOCK_BYTES) {
            EncryptChained(context, in + used, out + outLength);
            used += RC5_BLOCK_BYTES;
            outLength += RC5_BLOCK_BYTES;
        }
    }
    // Below a whole block the input is only appended: position 3 plus 4 bytes gives 7, with
    // nothing out.
    if (length > used)
        std::memcpy(context.partialBlock.data() + context.position, in + used, length - used);
    context.position += static_cast<int>(length - used);
    return true;
}

bool RC5CBCEncryptFinal(RC5Context& context, size_t& outLength, size_t outCapacity, uint8_t* out)
{
    outLength = 0;
    if (context.padFlag == 0)
        return context.position == 0;
    if (outCapacity < RC5_BLOCK_BYTES)
        return false;
    // position is 0 to 7, so padding is 1 to 8. Five pending bytes get three bytes of 3, and an
    // empty block becomes eight bytes of 8.
    const auto padding = static_cast<uint8_t>(RC5_BLOCK_BYTES - context.position);
    std::memset(context.partialBlock.data() + context.position, padding, padding);
    EncryptChained(context, context.partialBlock.data(), out);
    outLength = RC5_BLOCK_BYTES;
    // The chain is reset so the context can start a new stream at once; with padFlag 0 above it is
    // not.
    RC5CBCSetIV(context);
    return true;
}

size_t RC5CBCEncrypt(RC5Context& context, size_t length, const uint8_t* in, size_t outCapacity,
                     uint8_t* out)
{
    // Padding adds 1 to 8 bytes, so the output is exactly this size: 4000 bytes become 4008, and 8
    // become 16.
    if (outCapacity < (length + RC5_BLOCK_BYTES) / RC5_BLOCK_BYTES * RC5_BLOCK_BYTES)
        return 0;
    RC5CBCSetIV(context);
    size_t body = 0;
    size_t tail = 0;
    // The capacity check above means Update cannot refuse, and Final gets the room left after the
    // body.
    if (!RC5CBCEncryptUpdate(context, length, in, outCapacity, out, body) ||
        !RC5CBCEncryptFinal(context, tail, outCapacity - body, out + body))
        return 0;
    return body + tail;
}

size_t RC5CBCDecrypt(RC5Context& context, size_t length, const uint8_t* in, size_t inCapacity,
                     uint8_t* out)
{
    // Fewer than 8 bytes hold no padding byte to read: refused like a bad length.
    if (length < RC5_BLOCK_BYTES || length % RC5_BLOCK_BYTES != 0 || length > inCapacity)
        return 0;
    RC5CBCSetIV(context);
    uint8_t cipher[RC5_BLOCK_BYTES];
    for (size_t offset = 0; offset < length; offset += RC5_BLOCK_BYTES) {
        std::memcpy(cipher, in + offset, sizeof cipher);   // in may be out
        RC5DecryptBlock(context.expandedKey.data(), context.rounds, cipher, out + offset);
        XorBlock(out + offset, context.chain.data());
        // The chain must take the cipher text, which the copy keeps even when out overwrites in.
        std::memcpy(context.chain.data(), cipher, sizeof cipher);
    }
    const uint8_t padding = out[length - 1];
    if (padding < 1 || padding > RC5_BLOCK_BYTES)
        return 0;
    return length - padding;
}

bool RC5CBCDecryptUpdate(RC5Context& context, size_t length, const uint8_t* in, size_t outCapacity,
                         uint8_t* out, size_t& outLength)
{
    outLength = 0;
    const size_t held = static_cast<size_t>(context.position);
    // The bound counts every held and new byte, though one block may stay held: 16 new bytes pass
    // a 16-byte check but yield 8.
    if ((held + length) / RC5_BLOCK_BYTES * RC5_BLOCK_BYTES > outCapacity)
        return false;
    uint8_t cipher[RC5_BLOCK_BYTES];
    while (length > 0) {
        if (context.position == RC5_BLOCK_BYTES) {
            // More input came, so the held block is not the last: out it goes.
            std::memcpy(cipher, context.partialBlock.data(), sizeof cipher);
            RC5DecryptBlock(context.expandedKey.data(), context.rounds, cipher, out + outLength);
            XorBlock(out + outLength, context.chain.data());
            std::memcpy(context.chain.data(), cipher, sizeof cipher);
            outLength += RC5_BLOCK_BYTES;
            context.position = 0;
        }
        // A block is decrypted only after a later byte arrives, so the final block always waits
        // for RC5CBCDecryptFinal.
        const size_t take = std::min(length, static_cast<size_t>(RC5_BLOCK_BYTES - context.position));
        std::memcpy(context.partialBlock.data() + context.position, in, take);
        context.position += static_cast<int>(take);
        in += take;
        length -= take;
    }
    return true;
}

bool RC5CBCDecryptFinal(RC5Context& context, uint8_t* out, size_t& outLength)
{
    outLength = 0;
    if (context.position != RC5_BLOCK_BYTES)
        return false;
    uint8_t plain[RC5_BLOCK_BYTES];
    RC5DecryptBlock(context.expandedKey.data(), context.rounds, context.partialBlock.data(), plain);
    XorBlock(plain, context.chain.data());
    // The chain is reset before the padding check, so even a failing call leaves the context ready
    // for a new stream.
    RC5CBCSetIV(context);
    const uint8_t padding = plain[RC5_BLOCK_BYTES - 1];
    if (padding < 1 || padding > RC5_BLOCK_BYTES)
        return false;
    // Padding 8 gives 0 bytes out, padding 1 gives 7.
    outLength = RC5_BLOCK_BYTES - padding;
    std::memcpy(out, plain, outLength);
    return true;
}

std::unique_ptr<RC5Context> RC5CopyContext(const RC5Context& context)
{
    auto copy = std::make_unique<RC5Context>();
    copy->padFlag = context.padFlag;
    copy->rounds = context.rounds;
    copy->expandedKey = context.expandedKey;
    copy->iv = context.iv;
    RC5CBCSetIV(*copy);
    return copy;
}

std::unique_ptr<RC5Context> RC5CreateContext(const uint8_t* key, size_t keyLength)
{
    // These fixed arguments pass every check in RC5CBCCreate, so the context is never null here.
    auto context = RC5CBCCreate(1, RC5_ROUNDS, RC5_VERSION, RC5_BLOCK_BYTES, nullptr);
    RC5SetupKey(keyLength, key, context->rounds, context->expandedKey.data());
    return context;
}

std::vector<uint8_t> MakeRC5TestPattern(int count)
{
    // A negative count gives only the 8 spare bytes, which leave room for the padding block when
    // encrypting in place.
    std::vector<uint8_t> pattern(static_cast<size_t>(std::max(count, 0)) * 4 + RC5_BLOCK_BYTES, 0);
    for (int i = 0; i < count; ++i)
        PutU32LE(pattern.data() + 4 * static_cast<size_t>(i),
                  static_cast<uint32_t>(CheckValueBase + i));
    return pattern;
}

int WriteRC5CheckFile(RC5Context& context, const std::string& path)
{
    std::vector<uint8_t> pattern = MakeRC5TestPattern(RC5_CHECK_VALUES);
    // pattern.size() is 4008, exactly the room 4000 bytes plus one padding block need.
    if (RC5CBCEncrypt(context, RC5_CHECK_VALUES * 4, pattern.data(), pattern.size(),
                      pattern.data()) != RC5_CHECK_FILE_SIZE)
        return 0;
    // Known plain text under the server's key: readable by its owner only, and never seen
    // half written.
    ReplacementFile file(path, kPrivateFileMode);
    // Each step runs only if the previous one succeeded. On failure the ReplacementFile's
    // destructor removes its temporary file, and any existing check file is kept.
    return file.Create() && file.Write(pattern.data(), pattern.size()) && file.Close() &&
                   file.Commit()
               ? 1
               : 0;
}

int VerifyRC5CheckFile(RC5Context& context, const std::string& path)
{
    const UniqueFd fd = OpenRegularFile(path, O_RDONLY);
    struct stat info {};
    std::vector<uint8_t> data;
    // A file of another size is refused before anything is decrypted.
    const bool read = fd.Valid() && fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode) &&
                      static_cast<uint64_t>(info.st_size) == RC5_CHECK_FILE_SIZE &&
                      ReadAllFromFd(fd.Get(), data) && data.size() == RC5_CHECK_FILE_SIZE;
    // 4000 bytes back means the last block held eight padding bytes of value 8.
    if (!read || RC5CBCDecrypt(context, data.size(), data.data(), data.size(), data.data()) !=
                     RC5_CHECK_VALUES * 4)
        return 0;
    // All 1000 values must match for a result of 1.
    for (int i = 0; i < RC5_CHECK_VALUES; ++i)
        if (GetU32LE(data.data() + 4 * static_cast<size_t>(i)) !=
            static_cast<uint32_t>(CheckValueBase + i))
            return 0;
    return 1;
}
