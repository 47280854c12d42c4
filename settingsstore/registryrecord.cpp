/*
 * Converts records between the RegistryRecord struct and their fixed 280-byte little-endian form,
 * and orders sibling names. Encoding writes only the named fields at fixed offsets into a zeroed
 * array, and decoding reads back those same offsets. Both force the last name byte to NUL, so
 * RegistryRecordName can always find an end.
 */
#include "settingsstore/registryrecord.h"

#include <algorithm>
#include <cstring>

#include "foundation/byteorder.h"

namespace {
constexpr size_t TypeOffset = 128;
constexpr size_t DataLengthOffset = 132;
constexpr size_t AllocatedLengthOffset = 136;
constexpr size_t DataOffsetOffset = 152;
constexpr size_t FirstChildOffset = 168;
constexpr size_t NextSiblingOffset = 184;
constexpr size_t ReservedOffset = 188;
static_assert(ReservedOffset + RegistryReservedSize == RegistryRecordSize);
}  // namespace

RegistryRecordBytes EncodeRegistryRecord(const RegistryRecord& record)
{
    // Zero-initialised, so the padding at 140, 156 and 172 and the pointer slots at 144, 160 and
    // 176 are written as zeros.
    RegistryRecordBytes out{};
    std::memcpy(out.data(), record.name.data(), RegistryNameSize);
    // A name filling all 128 bytes is cut to 127 characters.
    out[RegistryNameSize - 1] = 0;
    PutU32LE(out.data() + TypeOffset, record.type);
    PutU32LE(out.data() + DataLengthOffset, record.dataLength);
    PutU32LE(out.data() + AllocatedLengthOffset, record.allocatedLength);
    PutU32LE(out.data() + DataOffsetOffset, record.dataOffset);
    PutU32LE(out.data() + FirstChildOffset, record.firstChild);
    PutU32LE(out.data() + NextSiblingOffset, record.nextSibling);
    std::memcpy(out.data() + ReservedOffset, record.reserved.data(), RegistryReservedSize);
    return out;
}

RegistryRecord DecodeRegistryRecord(const uint8_t* in)
{
    RegistryRecord record;
    std::memcpy(record.name.data(), in, RegistryNameSize);
    record.name.back() = '\0';
    record.type = GetU32LE(in + TypeOffset);
    record.dataLength = GetU32LE(in + DataLengthOffset);
    record.allocatedLength = GetU32LE(in + AllocatedLengthOffset);
    record.dataOffset = GetU32LE(in + DataOffsetOffset);
    record.firstChild = GetU32LE(in + FirstChildOffset);
    record.nextSibling = GetU32LE(in + NextSiblingOffset);
    std::memcpy(record.reserved.data(), in + ReservedOffset, RegistryReservedSize);
    return record;
}

RegistryRecord MakeRegistryRecord(std::string_view name, RegistryValueType type)
{
    RegistryRecord record;
    // A 200-character name keeps its first 127 characters, and byte 127 stays zero from name{}.
    const size_t length = std::min(name.size(), RegistryNameSize - 1);
    std::memcpy(record.name.data(), name.data(), length);
    record.type = type;
    return record;
}

std::string_view RegistryRecordName(const RegistryRecord& record)
{
    // Stops at the first NUL, so anything after an embedded NUL is not part of the name.
    return std::string_view(record.name.data());
}

namespace {
unsigned char FoldCase(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // Only ASCII A to Z fold, so bytes above 127 compare as they are.
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}
}  // namespace

int CompareRegistryNames(std::string_view a, std::string_view b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const unsigned char x = FoldCase(a[i]);
        const unsigned char y = FoldCase(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // Where one name is a prefix of the other, the shorter sorts first: "Margin" sorts before
    // "Margins", and "ABC" against "abc" gives 0.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
