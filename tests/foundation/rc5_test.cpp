/*
 * Tests the RC5 block cipher, its CBC mode with padding, and the check file written with it. Block
 * tests expand a key into a table of 2 * RC5_ROUNDS + 2 words and encrypt single 8-byte blocks.
 * CBC tests go through a context that holds the expanded key and the chaining state, used either
 * in one call or through RC5CBCSetIV, updates and a final call. Check-file tests write the
 * encryption of a known pattern and verify that only the same key and the exact bytes pass.
 */
#include "foundation/rc5.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

// Reads two hex digits per byte. An odd trailing digit is ignored, and std::stoi throws on a pair
// that is not hex.
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct BlockCase {
    std::string key, plain, cipher;
};

TEST(RC5Block, KnownVectorsBothWays)
{
    // RC5-32/12 with 16-byte keys, each plaintext the ciphertext of the case before.
    const BlockCase cases[] = {
        {"00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d"},
        {"915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d", "f7c013ac5b2b8952"},
        {"783348e75aeb0f2fd7b169bb8dc16787", "f7c013ac5b2b8952", "2f42b3b70369fc92"},
    };
    for (const auto& c : cases) {
        const auto key = FromHex(c.key);
        // RC5 expands the key into 2r + 2 words, so the table is sized for RC5_ROUNDS rounds.
        uint32_t table[2 * RC5_ROUNDS + 2];
        RC5SetupKey(key.size(), key.data(), RC5_ROUNDS, table);
        uint8_t out[8];
        RC5EncryptBlock(table, RC5_ROUNDS, FromHex(c.plain).data(), out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 8), FromHex(c.cipher)) << c.key;
        RC5DecryptBlock(table, RC5_ROUNDS, FromHex(c.cipher).data(), out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 8), FromHex(c.plain)) << c.key;
    }
}

TEST(RC5Block, EmptyKeyIsOneZeroWord)
{
    const uint8_t zeros[4] = {};
    uint32_t empty[2 * RC5_ROUNDS + 2], zeroWord[2 * RC5_ROUNDS + 2];
    // A zero-length null key expands to the same table as four zero bytes.
    RC5SetupKey(0, nullptr, RC5_ROUNDS, empty);
    RC5SetupKey(4, zeros, RC5_ROUNDS, zeroWord);
    EXPECT_TRUE(std::equal(std::begin(empty), std::end(empty), std::begin(zeroWord)));
}

// The first argument is the padding flag, 0 being unpadded, as the later test shows. Round counts
// from 0 to 255 are accepted and 256 or -1 refused. Version 15 and a 16-byte block are refused.
TEST(RC5CBCCreate, RefusesOtherShapes)
{
    EXPECT_NE(RC5CBCCreate(1, 12, RC5_VERSION, 8, nullptr), nullptr);
    EXPECT_NE(RC5CBCCreate(1, 0, RC5_VERSION, 8, nullptr), nullptr);
    EXPECT_NE(RC5CBCCreate(1, 255, RC5_VERSION, 8, nullptr), nullptr);
    EXPECT_EQ(RC5CBCCreate(1, 256, RC5_VERSION, 8, nullptr), nullptr);
    EXPECT_EQ(RC5CBCCreate(1, -1, RC5_VERSION, 8, nullptr), nullptr);
    EXPECT_EQ(RC5CBCCreate(1, 12, 15, 8, nullptr), nullptr);
    EXPECT_EQ(RC5CBCCreate(1, 12, RC5_VERSION, 16, nullptr), nullptr);
}

class RC5CBC : public ::testing::Test {
protected:
    // Each call expands its own context from the bytes of key, so a test can compare different
    // keys.
    static std::unique_ptr<RC5Context> Context(const std::string& key)
    {
        return RC5CreateContext(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    }
    std::unique_ptr<RC5Context> context = Context("pass phrase");
};

TEST_F(RC5CBC, PaddingAndRoundTrip)
{
    // Padding always adds 1 to 8 bytes to reach a multiple of 8: 0 and 7 bytes become 8, 8 becomes
    // 16, and 100 becomes 104.
    const std::pair<size_t, size_t> sizes[] = {{0, 8}, {1, 8}, {7, 8}, {8, 16}, {9, 16}, {100, 104}};
    for (const auto& [plainSize, cipherSize] : sizes) {
        std::vector<uint8_t> plain(plainSize);
        for (size_t i = 0; i < plainSize; ++i)
            plain[i] = static_cast<uint8_t>(i * 31 + 1);
        std::vector<uint8_t> cipher(cipherSize);
        // With an output one byte short, encryption returns 0 instead of writing part of the
        // result.
        EXPECT_EQ(RC5CBCEncrypt(*context, plain.size(), plain.data(), cipher.size() - 1, cipher.data()), 0u);
        ASSERT_EQ(RC5CBCEncrypt(*context, plain.size(), plain.data(), cipher.size(), cipher.data()), cipherSize);

        std::vector<uint8_t> back(cipherSize);
        ASSERT_EQ(RC5CBCDecrypt(*context, cipher.size(), cipher.data(), cipher.size(), back.data()), plainSize);
        back.resize(plainSize);
        EXPECT_EQ(back, plain);

        // In place, both ways.
        std::vector<uint8_t> inPlace = plain;
        inPlace.resize(cipherSize);
        EXPECT_EQ(RC5CBCEncrypt(*context, plainSize, inPlace.data(), inPlace.size(), inPlace.data()), cipherSize);
        // In place gives the same cipher as before, so each one-shot call starts the chain from
        // the same IV instead of going on from the last block.
        EXPECT_EQ(inPlace, cipher);
        EXPECT_EQ(RC5CBCDecrypt(*context, inPlace.size(), inPlace.data(), inPlace.size(), inPlace.data()), plainSize);
        inPlace.resize(plainSize);
        EXPECT_EQ(inPlace, plain);
    }
}

TEST_F(RC5CBC, EmptyInputIsOnePaddingBlock)
{
    uint8_t cipher[8], block[8];
    ASSERT_EQ(RC5CBCEncrypt(*context, 0, nullptr, sizeof cipher, cipher), 8u);
    // Decrypting the one block with the bare cipher gives eight bytes of 8. Each padding byte
    // therefore holds the pad length, and the context's IV is zero, since no IV was removed.
    RC5DecryptBlock(context->expandedKey.data(), RC5_ROUNDS, cipher, block);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 8), std::vector<uint8_t>(8, 8));
}

TEST_F(RC5CBC, StreamingMatchesOneShot)
{
    std::vector<uint8_t> plain(53);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> whole(56);
    ASSERT_EQ(RC5CBCEncrypt(*context, plain.size(), plain.data(), whole.size(), whole.data()), 56u);

    std::vector<uint8_t> streamed(56);
    size_t total = 0, produced = 0;
    // Restarts the chain, as the one-shot call did for its own run.
    RC5CBCSetIV(*context);
    // Pieces grow by 3 from 1: 1, 4, 7, 10, 13 and 16 bytes reach offset 51, and the last piece is
    // cut to the 2 bytes left, 53 in all.
    for (size_t offset = 0, piece = 1; offset < plain.size(); offset += piece, piece += 3) {
        piece = std::min(piece, plain.size() - offset);
        ASSERT_TRUE(RC5CBCEncryptUpdate(*context, piece, plain.data() + offset,
                                        streamed.size() - total, streamed.data() + total, produced));
        total += produced;
    }
    // The final call writes the padding. total holds the bytes of all updates, so together they
    // make the 56 bytes of the one-shot call.
    ASSERT_TRUE(RC5CBCEncryptFinal(*context, produced, streamed.size() - total, streamed.data() + total));
    EXPECT_EQ(total + produced, 56u);
    EXPECT_EQ(streamed, whole);

    // Too small an output refuses the update and produces nothing.
    RC5CBCSetIV(*context);
    // A 16-byte update needs 16 bytes of room. With 15 it fails and sets produced to 0.
    EXPECT_FALSE(RC5CBCEncryptUpdate(*context, 16, plain.data(), 15, streamed.data(), produced));
    EXPECT_EQ(produced, 0u);
}

TEST_F(RC5CBC, UnpaddedContextNeedsWholeBlocks)
{
    auto raw = RC5CBCCreate(0, RC5_ROUNDS, RC5_VERSION, 8, nullptr);
    uint8_t in[8] = {1, 2, 3}, out[16];
    size_t produced = 99;
    // Three bytes are less than a block, so none are produced, and the final call fails with them
    // still pending. SetIV drops them: after it, 8 bytes produce exactly one block and the final
    // call succeeds with nothing left.
    ASSERT_TRUE(RC5CBCEncryptUpdate(*raw, 3, in, sizeof out, out, produced));
    EXPECT_EQ(produced, 0u);
    EXPECT_FALSE(RC5CBCEncryptFinal(*raw, produced, sizeof out, out));
    RC5CBCSetIV(*raw);
    ASSERT_TRUE(RC5CBCEncryptUpdate(*raw, 8, in, sizeof out, out, produced));
    EXPECT_EQ(produced, 8u);
    EXPECT_TRUE(RC5CBCEncryptFinal(*raw, produced, sizeof out, out));
    EXPECT_EQ(produced, 0u);
}

TEST_F(RC5CBC, DecryptRefusesBadLengthsAndPadding)
{
    uint8_t buffer[24] = {};
    // Lengths that are zero or not a multiple of 8 return 0, as does a 16-byte input given only 8
    // bytes of output.
    for (size_t length : {0, 4, 7, 12})
        EXPECT_EQ(RC5CBCDecrypt(*context, length, buffer, sizeof buffer, buffer), 0u) << length;
    EXPECT_EQ(RC5CBCDecrypt(*context, 16, buffer, 8, buffer), 0u);

    // A single block whose last plain byte is 0 or 9 (with a zero IV, CBC of one block is
    // the block cipher itself).
    for (uint8_t last : {0, 9}) {
        uint8_t plain[8] = {1, 2, 3, 4, 5, 6, 7, last}, cipher[8];
        RC5EncryptBlock(context->expandedKey.data(), RC5_ROUNDS, plain, cipher);
        EXPECT_EQ(RC5CBCDecrypt(*context, 8, cipher, 8, buffer), 0u) << int{last};
    }
}

// Each test gets its own directory from mkdtemp under the system temp path, removed whole in
// TearDown. Bytes reads the check file back whole, and Store truncates and rewrites it to put
// damaged contents in place.
class RC5CheckFile : public RC5CBC {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "rc5check.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = (dir / "checkfile.rc5").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::vector<char> Bytes() const
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void Store(const std::vector<char>& bytes) const
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::filesystem::path dir;
    std::string path;
};

TEST_F(RC5CheckFile, VerifiesWithItsKeyOnly)
{
    Store(std::vector<char>(10, 'x'));   // an older file is replaced whole
    ASSERT_EQ(WriteRC5CheckFile(*context, path), 1);
    EXPECT_EQ(std::filesystem::file_size(path), RC5_CHECK_FILE_SIZE);
    // The directory holds exactly one entry after the write, so nothing else is left beside the
    // check file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    EXPECT_EQ(VerifyRC5CheckFile(*context, path), 1);
    // A key that differs in one letter's case fails, and so does an empty key.
    EXPECT_EQ(VerifyRC5CheckFile(*Context("pass phrasE"), path), 0);
    EXPECT_EQ(VerifyRC5CheckFile(*Context(""), path), 0);

    // The file is the encryption of the test pattern.
    const auto pattern = MakeRC5TestPattern(RC5_CHECK_VALUES);
    std::vector<uint8_t> expected(RC5_CHECK_FILE_SIZE);
    // 4000 pattern bytes are a whole number of blocks, so padding adds a full block and
    // RC5_CHECK_FILE_SIZE is 4008.
    ASSERT_EQ(RC5CBCEncrypt(*context, 4000, pattern.data(), expected.size(), expected.data()), RC5_CHECK_FILE_SIZE);
    const auto bytes = Bytes();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
}

TEST_F(RC5CheckFile, RefusesDamagedFiles)
{
    ASSERT_EQ(WriteRC5CheckFile(*context, path), 1);
    // Known plain text under the key: a new check file is its owner's alone.
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto good = Bytes();

    auto longer = good;
    longer.push_back(0);
    auto shorter = good;
    shorter.resize(4000);
    auto valueChanged = good;
    valueChanged[2000] ^= 1;
    // Each damaged copy fails: one byte longer, cut to the 4000 pattern bytes, one bit flipped at
    // offset 2000, or empty.
    for (const auto& damaged : {longer, shorter, valueChanged, std::vector<char>()}) {
        Store(damaged);
        EXPECT_EQ(VerifyRC5CheckFile(*context, path), 0) << damaged.size();
    }
    // A missing path or a directory fails to verify, and writing into a directory that does not
    // exist returns 0.
    EXPECT_EQ(VerifyRC5CheckFile(*context, (dir / "missing.rc5").string()), 0);
    EXPECT_EQ(VerifyRC5CheckFile(*context, dir.string()), 0);
    EXPECT_EQ(WriteRC5CheckFile(*context, (dir / "no" / "such.rc5").string()), 0);
}

TEST(MakeRC5TestPattern, ValuesThenSpareBlock)
{
    // Two values give sixteen bytes: four per value, then a spare block of eight zeros.
    const auto pattern = MakeRC5TestPattern(2);
    const std::vector<uint8_t> expected = {0x40, 0x42, 0x0F, 0x00, 0x41, 0x42, 0x0F, 0x00,
                                           0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(pattern, expected);
}

} // namespace
