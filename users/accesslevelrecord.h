#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// One access level: 2644 bytes in _PERMS.DAT and on the wire of the access-level
// requests, little-endian:
//   0     i32 inUse
//   4     4 x u32 flags (bit 0 of the first word: administrator level)
//   20    200 x {u32 rights, u32 reserved}, one pair per access-level document number
//   1620  char description[1024], NUL-terminated; also the level's name
inline constexpr size_t AccessLevelRecordSize = 2644;
inline constexpr int32_t NumAccessLevels = 50;
inline constexpr int32_t NumALDocNos = 200;
inline constexpr size_t AccessLevelDescriptionSize = 1024;

// Rights bits of a rights word.
enum RightsBits : uint32_t {
    RightRead = 1,     // read and search
    RightAdd = 2,      // add, import and deposit
    RightUpdate = 8,
    RightDelete = 16,
    RightExport = 8192,  // export to CSV
};
inline constexpr uint32_t FullAccessRights = 0x3fff;
inline constexpr uint32_t AdministratorFlag = 1;  // bit 0 of flags[0]

struct RightsPair {
    uint32_t rights = 0;
    uint32_t reserved = 0;  // moved with its rights word, no other use
};

struct AccessLevelRecord {
    int32_t inUse = 0;
    std::array<uint32_t, 4> flags{};
    std::array<RightsPair, NumALDocNos> docs{};
    std::array<char, AccessLevelDescriptionSize> description{};
};
static_assert(sizeof(AccessLevelRecord) == AccessLevelRecordSize);

void EncodeAccessLevelRecord(const AccessLevelRecord& level, uint8_t* out);  // 2644 bytes
AccessLevelRecord DecodeAccessLevelRecord(const uint8_t* in);  // description terminated
// A run of records as a file or the wire holds them, one after another; decoding takes
// count whole records from bytes that hold at least that many.
std::vector<uint8_t> EncodeAccessLevelTable(const AccessLevelRecord* table, size_t count);
std::vector<AccessLevelRecord> DecodeAccessLevelTable(const uint8_t* in, size_t count);

void SetAccessLevelDescription(AccessLevelRecord& level, const char* text);
