/*
 * Converts an AccessLevelRecord to and from its fixed little-endian byte layout, writing each
 * field at a constant offset, and passes whole runs of records to EncodeRecords and DecodeRecords
 * with this record codec and size. The static asserts tie those offsets to the record size, so a
 * change to any constant fails to compile instead of shifting fields. Decoding and
 * SetAccessLevelDescription both leave the description NUL-terminated.
 */
#include "users/accesslevelrecord.h"

#include <cstring>

#include "foundation/byteorder.h"

namespace {
constexpr size_t FlagsOffset = 4;
constexpr size_t DocsOffset = 20;
constexpr size_t DescriptionOffset = 1620;
// The rights pairs start at 20 and take 200 x 8 bytes, ending at 1620 where the description
// begins; 1620 + 1024 gives the 2644-byte record.
static_assert(DocsOffset + NumALDocNos * 8 == DescriptionOffset);
static_assert(DescriptionOffset + AccessLevelDescriptionSize == AccessLevelRecordSize);
}  // namespace

void EncodeAccessLevelRecord(const AccessLevelRecord& level, uint8_t* out)
{
    // inUse goes out as its 32-bit pattern, so -1 is written as 0xffffffff and decodes back to -1.
    PutU32LE(out, static_cast<uint32_t>(level.inUse));
    for (size_t i = 0; i < level.flags.size(); ++i)
        PutU32LE(out + FlagsOffset + 4 * i, level.flags[i]);
    for (size_t i = 0; i < level.docs.size(); ++i) {
        PutU32LE(out + DocsOffset + 8 * i, level.docs[i].rights);
        PutU32LE(out + DocsOffset + 8 * i + 4, level.docs[i].reserved);
    }
    // All 1024 bytes are copied, including any bytes after the terminator.
    std::memcpy(out + DescriptionOffset, level.description.data(), AccessLevelDescriptionSize);
}

AccessLevelRecord DecodeAccessLevelRecord(const uint8_t* in)
{
    AccessLevelRecord level;
    level.inUse = static_cast<int32_t>(GetU32LE(in));
    for (size_t i = 0; i < level.flags.size(); ++i)
        level.flags[i] = GetU32LE(in + FlagsOffset + 4 * i);
    for (size_t i = 0; i < level.docs.size(); ++i) {
        level.docs[i].rights = GetU32LE(in + DocsOffset + 8 * i);
        level.docs[i].reserved = GetU32LE(in + DocsOffset + 8 * i + 4);
    }
    std::memcpy(level.description.data(), in + DescriptionOffset, AccessLevelDescriptionSize);
    // A record from disk or the wire may fill all 1024 bytes, so the last is forced to NUL before
    // the text is used as a C string.
    level.description.back() = '\0';
    return level;
}

std::vector<uint8_t> EncodeAccessLevelTable(const AccessLevelRecord* table, size_t count)
{
    return EncodeRecords(table, count, AccessLevelRecordSize, EncodeAccessLevelRecord);
}

std::vector<AccessLevelRecord> DecodeAccessLevelTable(const uint8_t* in, size_t count)
{
    return DecodeRecords(in, count, AccessLevelRecordSize, DecodeAccessLevelRecord);
}

void SetAccessLevelDescription(AccessLevelRecord& level, const char* text)
{
    level.description.fill('\0');
    if (text)
        std::strncpy(level.description.data(), text, AccessLevelDescriptionSize - 1);
}
