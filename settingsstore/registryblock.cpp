/*
 * Lays out a key's children as one enumeration block and reads single records back out of such a
 * block. BuildRegistryBlock appends each record with its data-offset and next-sibling fields
 * rewritten to positions inside the block, then its zero-padded data. RegistryBlockRecord follows
 * the next-sibling chain from offset 0 and checks every link and data range against the block's
 * size.
 */
#include "settingsstore/registryblock.h"

namespace {
bool HasData(const RegistryRecord& record)
{
    return (record.type == RegistryTypeString || record.type == RegistryTypeBinary) &&
           record.dataLength > 0;
}

// Rounds up to a multiple of 4: 5 gives 8, while 8 and 0 stay as they are.
size_t PaddedToFour(size_t size) { return (size + 3) & ~size_t{3}; }
}  // namespace

std::vector<uint8_t> BuildRegistryBlock(const std::vector<RegistryBlockEntry>& children)
{
    std::vector<uint8_t> block;
    for (size_t i = 0; i < children.size(); ++i) {
        RegistryRecord record = children[i].record;
        const std::vector<uint8_t>& data = children[i].data;
        const size_t recordOffset = block.size();
        const size_t dataSize = HasData(record) ? PaddedToFour(data.size()) : 0;
        // The data sits right after its record. An empty string or binary gets offset 0, and any
        // other type keeps its data-offset field as it was.
        if (HasData(record))
            record.dataOffset = static_cast<uint32_t>(recordOffset + RegistryRecordSize);
        else if (record.type == RegistryTypeString || record.type == RegistryTypeBinary)
            record.dataOffset = 0;
        const size_t next = recordOffset + RegistryRecordSize + dataSize;
        // Example: a first child that is a 5-byte string takes a 280-byte record plus 8 padded
        // data bytes, so the next record starts at 288. The last child links to 0.
        record.nextSibling = i + 1 < children.size() ? static_cast<uint32_t>(next) : 0;
        const RegistryRecordBytes bytes = EncodeRegistryRecord(record);
        block.insert(block.end(), bytes.begin(), bytes.end());
        if (dataSize > 0) {
            block.insert(block.end(), data.begin(), data.end());
            // Fills the padding with zeros up to the next record's offset.
            block.resize(next, 0);
        }
    }
    return block;
}

std::optional<RegistryRecord> RegistryBlockRecord(std::span<const uint8_t> block, int32_t n,
                                                  std::span<const uint8_t>* data)
{
    // A block too small for one record is refused here, which also keeps the subtraction in the
    // link check from wrapping.
    if (n < 0 || block.size() < RegistryRecordSize)
        return std::nullopt;
    size_t offset = 0;
    RegistryRecord record = DecodeRegistryRecord(block.data());
    for (int32_t i = 0; i < n; ++i) {
        const size_t next = record.nextSibling;
        // A zero link ends the list before record n. A link that does not move forward could loop,
        // and one too close to the end could not hold a whole record.
        if (next == 0 || next <= offset || next > block.size() - RegistryRecordSize)
            return std::nullopt;
        offset = next;
        record = DecodeRegistryRecord(block.data() + offset);
    }
    if (data) {
        *data = {};
        if (HasData(record)) {
            // The length is compared with the room after the offset, so offset plus length cannot
            // overflow.
            if (record.dataOffset > block.size() || record.dataLength > block.size() - record.dataOffset)
                return std::nullopt;
            *data = block.subspan(record.dataOffset, record.dataLength);
        }
    }
    return record;
}
