// One record of the settings store: a key or a value, 280 bytes, the same in the store
// file and in an enumeration block, little-endian:
//   0     char name[128], NUL-terminated, at most 127 characters
//   128   u32 type (RegistryValueType)
//   132   u32 data length in bytes (a string's includes its NUL)
//   136   u32 allocated length: size of the data block in the file
//   140   4 bytes padding
//   144   8 bytes pointer slot (no meaning in the file; written as zeros)
//   152   u32 file offset of the data block; for a DWORD the value itself
//   156   4 bytes padding
//   160   8 bytes pointer slot
//   168   u32 file offset of the first child record (0 none)
//   172   4 bytes padding
//   176   8 bytes pointer slot
//   184   u32 file offset of the next sibling record (0 none)
//   188   92 bytes reserved, zero when created and kept as read
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t RegistryRecordSize = 280;
inline constexpr size_t RegistryNameSize = 128;  // a name holds at most 127 characters
inline constexpr size_t RegistryReservedSize = 92;

enum RegistryValueType : uint32_t {
    RegistryTypeKey = 1,
    RegistryTypeString = 2,
    RegistryTypeDWORD = 3,
    RegistryTypeBinary = 4,
};

struct RegistryRecord {
    std::array<char, RegistryNameSize> name{};
    uint32_t type = 0;
    uint32_t dataLength = 0;
    uint32_t allocatedLength = 0;
    uint32_t dataOffset = 0;  // a DWORD's value
    uint32_t firstChild = 0;
    uint32_t nextSibling = 0;
    std::array<uint8_t, RegistryReservedSize> reserved{};
};

using RegistryRecordBytes = std::array<uint8_t, RegistryRecordSize>;
static_assert(sizeof(RegistryRecordBytes) == RegistryRecordSize);

RegistryRecordBytes EncodeRegistryRecord(const RegistryRecord& record);
// The name is always terminated; the pointer slots and padding are ignored.
RegistryRecord DecodeRegistryRecord(const uint8_t* in);

// A zeroed record with the name (at most 127 characters, cut) and the type.
RegistryRecord MakeRegistryRecord(std::string_view name, RegistryValueType type);
std::string_view RegistryRecordName(const RegistryRecord& record);

// The order of sibling names, and their equality: bytes compared with ASCII letters
// folded to lower case. Negative, 0 or positive.
int CompareRegistryNames(std::string_view a, std::string_view b);
