#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// One user of the archive: 104 bytes in _USERS.DAT and on the wire of the user-table
// requests: char name[80] (NUL-terminated), char password[20], i32 access level (-1
// none). The password field stays in the layout but is always written as zeros and never
// read: passwords are not kept by the archive (the built-in accounts' come from the
// settings, everyone's are checked by the login server), so an old file that still
// holds them loads with them ignored.
inline constexpr size_t UserRecordSize = 104;
inline constexpr size_t UserNameSize = 80;
inline constexpr size_t UserPasswordSize = 20;

struct UserRecord {
    std::array<char, UserNameSize> name{};
    int32_t accessLevel = 0;  // a zeroed record; -1 marks a user without a level
};

void EncodeUserRecord(const UserRecord& user, uint8_t* out);  // UserRecordSize bytes
UserRecord DecodeUserRecord(const uint8_t* in);               // the name always terminated
// A run of records one after another (the password fields zero); decoding takes count
// whole records.
std::vector<uint8_t> EncodeUserTable(const UserRecord* users, size_t count);
std::vector<UserRecord> DecodeUserTable(const uint8_t* in, size_t count);

// Copies a name into the record's fixed field, cut to the field's size less one.
void SetUserName(UserRecord& user, const char* name);
