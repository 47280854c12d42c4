#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// One user of the archive: 104 bytes in _USERS.DAT and on the wire of the user-table
// requests: char name[80] (NUL-terminated), char password[20] (built-in accounts only,
// else zero), i32 access level (-1 none).
inline constexpr size_t UserRecordSize = 104;
inline constexpr size_t UserNameSize = 80;
inline constexpr size_t UserPasswordSize = 20;

struct UserRecord {
    std::array<char, UserNameSize> name{};
    std::array<char, UserPasswordSize> password{};
    int32_t accessLevel = 0;  // a zeroed record; -1 marks a user without a level
};
static_assert(sizeof(UserRecord) == UserRecordSize);

void EncodeUserRecord(const UserRecord& user, uint8_t* out);  // UserRecordSize bytes
UserRecord DecodeUserRecord(const uint8_t* in);               // texts always terminated

// Copies a text into a fixed field, cut to the field's size less one.
void SetUserName(UserRecord& user, const char* name);
void SetUserPassword(UserRecord& user, const char* password);
