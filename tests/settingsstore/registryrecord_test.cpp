// The settings store's record codec and the enumeration block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/byteorder.h"
#include "settingsstore/registryblock.h"
#include "settingsstore/registryrecord.h"

namespace {

RegistryRecord SampleRecord()
{
    RegistryRecord record = MakeRegistryRecord("Margins", RegistryTypeString);
    record.dataLength = 6;
    record.allocatedLength = 9;
    record.dataOffset = 0x01020304;
    record.firstChild = 0x11121314;
    record.nextSibling = 0x21222324;
    record.reserved[0] = 0xAA;
    record.reserved[91] = 0xBB;
    return record;
}

TEST(RegistryRecord, GoldenBytes)
{
    const RegistryRecordBytes bytes = EncodeRegistryRecord(SampleRecord());
    std::vector<uint8_t> expected(RegistryRecordSize, 0);
    std::memcpy(expected.data(), "Margins", 7);
    // Each entry is a record offset and the little-endian bytes expected there, e.g. dataOffset
    // 0x01020304 is stored as 04 03 02 01 at 152. Every unlisted byte must be zero, including the
    // gaps at 140, 156 and 172. reserved[0] lands at 188 and reserved[91] at 279, the last byte of
    // the 280-byte record.
    const std::pair<size_t, std::vector<uint8_t>> words[] = {
        {128, {2, 0, 0, 0}},                           // type
        {132, {6, 0, 0, 0}},                           // data length
        {136, {9, 0, 0, 0}},                           // allocated length
        {152, {0x04, 0x03, 0x02, 0x01}},               // data offset
        {168, {0x14, 0x13, 0x12, 0x11}},               // first child
        {184, {0x24, 0x23, 0x22, 0x21}},               // next sibling
        {188, {0xAA}},                                 // reserved, kept
        {279, {0xBB}},
    };
    for (const auto& [offset, word] : words)
        std::copy(word.begin(), word.end(), expected.begin() + static_cast<ptrdiff_t>(offset));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
}

TEST(RegistryRecord, DecodeIgnoresPointerSlotsAndTerminatesTheName)
{
    RegistryRecordBytes bytes = EncodeRegistryRecord(SampleRecord());
    // Pointer slots and padding carry no meaning in the file.
    for (size_t offset : {140u, 144u, 156u, 160u, 172u, 176u})
        std::memset(bytes.data() + offset, 0x5A, 4);
    // Decoding the spoiled bytes and then encoding must give the clean encoding, so decoding skips
    // those slots and encoding writes them as zeros.
    const RegistryRecord decoded = DecodeRegistryRecord(bytes.data());
    EXPECT_EQ(EncodeRegistryRecord(decoded), EncodeRegistryRecord(SampleRecord()));

    std::memset(bytes.data(), 'x', RegistryNameSize);  // no terminator in the file
    // With every name byte filled, the decoded name keeps one byte fewer, so it still ends in a
    // terminator. MakeRegistryRecord cuts a 300-character name to the same length.
    EXPECT_EQ(RegistryRecordName(DecodeRegistryRecord(bytes.data())).size(), RegistryNameSize - 1);
    EXPECT_EQ(RegistryRecordName(MakeRegistryRecord(std::string(300, 'y'), RegistryTypeKey)).size(),
              RegistryNameSize - 1);
}

TEST(RegistryBlock, RecordsDataAndOffsets)
{
    RegistryRecord key = MakeRegistryRecord("Fonts", RegistryTypeKey);
    key.firstChild = 4000;  // a file offset: kept as in the file
    RegistryRecord text = MakeRegistryRecord("Name", RegistryTypeString);
    text.dataLength = 6;
    text.dataOffset = 9999;
    RegistryRecord number = MakeRegistryRecord("Width", RegistryTypeDWORD);
    number.dataOffset = 42;
    RegistryRecord empty = MakeRegistryRecord("Zero", RegistryTypeBinary);
    empty.dataOffset = 7777;
    // Records are laid out in order, each followed by its data. A record's nextSibling is
    // rewritten to point at the following record, and a non-DWORD dataOffset is rewritten to point
    // at its data, or to zero when the record has none.
    const std::vector<uint8_t> block = BuildRegistryBlock({
        {key, {}},
        {text, {'h', 'e', 'l', 'l', 'o', 0}},
        {number, {}},
        {empty, {}},
    });
    // 280, 280 + 8 (6 bytes padded), 280, 280.
    ASSERT_EQ(block.size(), 4 * RegistryRecordSize + 8);
    // The first record has no data, so the second record starts at 280. Its data starts right
    // after it at 560, and the third record follows at 568.
    EXPECT_EQ(GetU32LE(block.data() + 184), 280u);
    EXPECT_EQ(GetU32LE(block.data() + 280 + 152), 560u);
    EXPECT_EQ(block[560 + 5], 0);
    EXPECT_EQ(block[560 + 6], 0);  // padding

    std::span<const uint8_t> data;
    // RegistryBlockRecord follows the nextSibling links from the block's start to the requested
    // index. When given a span, it points that span at the record's data inside the block.
    const auto first = RegistryBlockRecord(block, 0, &data);
    ASSERT_TRUE(first);
    EXPECT_EQ(RegistryRecordName(*first), "Fonts");
    EXPECT_EQ(first->firstChild, 4000u);
    EXPECT_TRUE(data.empty());
    const auto second = RegistryBlockRecord(block, 1, &data);
    ASSERT_TRUE(second);
    EXPECT_EQ(std::string(data.begin(), data.end()), std::string("hello\0", 6));
    const auto third = RegistryBlockRecord(block, 2, &data);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->dataOffset, 42u);  // a DWORD keeps its value
    const auto fourth = RegistryBlockRecord(block, 3, &data);
    ASSERT_TRUE(fourth);
    // The empty binary value gets offset 0 whatever it held, and the last record ends the chain
    // with nextSibling 0.
    EXPECT_EQ(fourth->dataOffset, 0u);
    EXPECT_EQ(fourth->nextSibling, 0u);
    // An index past the chain, a negative index or an empty block gives no record.
    EXPECT_FALSE(RegistryBlockRecord(block, 4));
    EXPECT_FALSE(RegistryBlockRecord(block, -1));
    EXPECT_FALSE(RegistryBlockRecord({}, 0));
}

TEST(RegistryBlock, DamagedBlocksFindNothing)
{
    RegistryRecord text = MakeRegistryRecord("Name", RegistryTypeString);
    text.dataLength = 4;
    // Four data bytes take no padding, so the second record starts at 280 + 4 = 284.
    std::vector<uint8_t> block = BuildRegistryBlock({{text, {'a', 'b', 'c', 0}}, {text, {'d', 'e', 'f', 0}}});
    ASSERT_TRUE(RegistryBlockRecord(block, 1));

    std::vector<uint8_t> loop = block;
    PutU32LE(loop.data() + 284 + 184, 284);  // the second record names itself as next
    EXPECT_TRUE(RegistryBlockRecord(loop, 1));
    // Reaching index 2 would revisit the second record through its self-link, so the walk stops
    // instead of looping.
    EXPECT_FALSE(RegistryBlockRecord(loop, 2));

    std::vector<uint8_t> outside = block;
    // The first record's link now points at the block's end, where no whole record fits.
    PutU32LE(outside.data() + 184, static_cast<uint32_t>(block.size()));
    EXPECT_FALSE(RegistryBlockRecord(outside, 1));

    std::vector<uint8_t> longData = block;
    // Offset 132 is the first record's dataLength. 100000 bytes run past the block, so asking for
    // the data fails, while the record alone is still returned.
    PutU32LE(longData.data() + 132, 100000);
    std::span<const uint8_t> data;
    EXPECT_FALSE(RegistryBlockRecord(longData, 0, &data));
    EXPECT_TRUE(RegistryBlockRecord(longData, 0)) << "the record alone is whole";
}

}  // namespace
