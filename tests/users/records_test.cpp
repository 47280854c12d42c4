/*
 * Checks the fixed byte layouts of access level and user records. Each record is encoded into a
 * buffer, compared with a golden image built from little-endian words, decoded back, and its text
 * fields are checked to be cut and zero-terminated.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "users/accesslevelrecord.h"
#include "users/userrecord.h"

namespace {

// Writes the value least significant byte first. For example, 0x200 at offset 8 puts 0x02 at
// offset 9 and zeros in offsets 8, 10 and 11.
void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(AccessLevelRecord, EncodesTheGoldenLayout)
{
    AccessLevelRecord level;
    level.inUse = 1;
    // The four flag words follow inUse at offsets 4, 8, 12 and 16.
    level.flags = {1, 0x00000200, 3, 0x80000000};
    // Document entries start at offset 20 and take 8 bytes each: rights, then reserved.
    level.docs[0] = {0x3fff, 7};
    level.docs[199] = {RightRead | RightExport, 0xdeadbeef};
    SetAccessLevelDescription(level, "Clerks");

    std::vector<uint8_t> golden(AccessLevelRecordSize, 0);
    PutWord(golden, 0, 1);
    PutWord(golden, 4, 1);
    PutWord(golden, 8, 0x200);
    PutWord(golden, 12, 3);
    PutWord(golden, 16, 0x80000000);
    PutWord(golden, 20, 0x3fff);
    PutWord(golden, 24, 7);
    // Entry 199 sits at 20 + 199 * 8 = 1612, and its rights word 8193 is RightRead | RightExport.
    PutWord(golden, 20 + 199 * 8, 8193);
    PutWord(golden, 24 + 199 * 8, 0xdeadbeef);
    // The description starts at 1620 = 20 + 200 * 8, right after the last document entry.
    std::memcpy(golden.data() + 1620, "Clerks", 6);

    // Prefilling with 0xaa makes any byte the encoder skips show up as a mismatch, so zero padding
    // must be written too.
    std::vector<uint8_t> bytes(AccessLevelRecordSize, 0xaa);
    EncodeAccessLevelRecord(level, bytes.data());
    EXPECT_EQ(bytes, golden);

    const AccessLevelRecord back = DecodeAccessLevelRecord(golden.data());
    EXPECT_EQ(back.inUse, 1);
    EXPECT_EQ(back.flags, level.flags);
    EXPECT_EQ(back.docs[0].rights, 0x3fffu);
    EXPECT_EQ(back.docs[0].reserved, 7u);
    EXPECT_EQ(back.docs[199].reserved, 0xdeadbeefu);
    EXPECT_STREQ(back.description.data(), "Clerks");
}

TEST(AccessLevelRecord, DecodedDescriptionIsAlwaysTerminated)
{
    // With no zero byte anywhere, the decoder still ends the description one byte short of its
    // field.
    std::vector<uint8_t> bytes(AccessLevelRecordSize, 'A');
    const AccessLevelRecord level = DecodeAccessLevelRecord(bytes.data());
    EXPECT_EQ(std::strlen(level.description.data()), AccessLevelDescriptionSize - 1);

    AccessLevelRecord named;
    SetAccessLevelDescription(named, std::string(2000, 'x').c_str());
    EXPECT_EQ(std::strlen(named.description.data()), AccessLevelDescriptionSize - 1);
}

// The password field keeps its place and is written as zeros; a record of an old file
// that still holds a password decodes as if it held none.
TEST(UserRecord, EncodesTheGoldenLayout)
{
    UserRecord user;
    SetUserName(user, "alice");
    // The access level of -1 is stored at offset 100 as 0xffffffff.
    user.accessLevel = -1;

    std::vector<uint8_t> golden(UserRecordSize, 0);
    std::memcpy(golden.data(), "alice", 5);
    PutWord(golden, 100, 0xffffffff);

    std::vector<uint8_t> bytes(UserRecordSize, 0xaa);
    EncodeUserRecord(user, bytes.data());
    EXPECT_EQ(bytes, golden);

    std::vector<uint8_t> old = golden;
    // Offset 80 is the password field.
    std::memcpy(old.data() + 80, "brackenfolder", 13);
    const UserRecord back = DecodeUserRecord(old.data());
    EXPECT_STREQ(back.name.data(), "alice");
    EXPECT_EQ(back.accessLevel, -1);
    EncodeUserRecord(back, bytes.data());
    EXPECT_EQ(bytes, golden);
}

TEST(UserRecord, TextsAreCutAndTerminated)
{
    UserRecord user;
    SetUserName(user, std::string(100, 'n').c_str());
    // The name field spans offsets 0 to 79, so 100 characters are cut to 79 plus the terminator.
    EXPECT_EQ(std::strlen(user.name.data()), 79u);

    std::vector<uint8_t> bytes(UserRecordSize, 'z');
    const UserRecord decoded = DecodeUserRecord(bytes.data());
    // A decoded name with no zero byte is cut the same way.
    EXPECT_EQ(std::strlen(decoded.name.data()), 79u);
}

}  // namespace
