/*
 * Converts user records to and from their fixed 104-byte layout: the name field, a password field
 * that is written as zeros and never read, and a little-endian level. The table functions apply
 * the same record conversion to each record in a run.
 */
#include "users/userrecord.h"

#include <cstring>

#include "foundation/byteorder.h"

namespace {
constexpr size_t PasswordOffset = UserNameSize;
constexpr size_t LevelOffset = UserNameSize + UserPasswordSize;
static_assert(LevelOffset + 4 == UserRecordSize);
}  // namespace

void EncodeUserRecord(const UserRecord& user, uint8_t* out)
{
    std::memcpy(out, user.name.data(), UserNameSize);
    std::memset(out + PasswordOffset, 0, UserPasswordSize);
    PutU32LE(out + LevelOffset, static_cast<uint32_t>(user.accessLevel));
}

UserRecord DecodeUserRecord(const uint8_t* in)
{
    UserRecord user;
    std::memcpy(user.name.data(), in, UserNameSize);
    // Forces termination even when all 80 bytes of the stored name field are non-NUL.
    user.name.back() = '\0';
    user.accessLevel = static_cast<int32_t>(GetU32LE(in + LevelOffset));
    return user;
}

std::vector<uint8_t> EncodeUserTable(const UserRecord* users, size_t count)
{
    return EncodeRecords(users, count, UserRecordSize, EncodeUserRecord);
}

std::vector<UserRecord> DecodeUserTable(const uint8_t* in, size_t count)
{
    return DecodeRecords(in, count, UserRecordSize, DecodeUserRecord);
}

void SetUserName(UserRecord& user, const char* name)
{
    user.name.fill('\0');
    // The fill above supplies the terminator, since at most 79 characters are copied.
    if (name)
        std::strncpy(user.name.data(), name, UserNameSize - 1);
}
