// Fixed scrambling keys. They are protocol and file-format constants that both ends
// must share, not secrets; every use of the scrambler with a fixed key takes it from here.
#pragma once

#include <cstdint>

inline constexpr uint32_t LogonPasswordKey = 61129;       // password in a logon request
inline constexpr uint32_t LoginCredentialsKey = 52837;    // credentials sent to the login server
inline constexpr uint32_t UsersFileKey = 5274031;         // users and permissions files
inline constexpr uint32_t ClientDataKey = 38461;          // data exchanged with clients
inline constexpr uint32_t AccessLevelsKey = 47;           // access levels
inline constexpr uint32_t UserTableKey = 83;              // user table
inline constexpr uint32_t PasswordsKey = 7;               // passwords
inline constexpr uint32_t AuditNotesKey = 29;             // audit notes
inline constexpr uint32_t HivePasswordKey = 61;           // hive target password
inline constexpr uint32_t PassPhraseKey = 53;             // pass phrases (message 8000)
