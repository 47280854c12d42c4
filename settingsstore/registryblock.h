// The enumeration block of a key, as the store answers it and clients read it: the key's
// children in list order, each as its 280-byte record followed, for a string or binary
// that has data, by the data padded with zeros to a multiple of 4 bytes. Inside the
// block a record's data-offset field holds the offset of its data within the block and
// its next-sibling field the offset of the next record (0 for the last); the other fields
// are as in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "settingsstore/registryrecord.h"

struct RegistryBlockEntry {
    RegistryRecord record;      // as read from the file
    std::vector<uint8_t> data;  // a string's or binary's bytes, plain
};

// The block of the entries, in their order.
std::vector<uint8_t> BuildRegistryBlock(const std::vector<RegistryBlockEntry>& children);

// Record n (from 0) of a block, following the next-sibling offsets from the first record;
// none for a negative n, an n past the last record, or a block whose offsets lead outside
// it or backwards. data, when given, gets the bytes of a string or binary.
std::optional<RegistryRecord> RegistryBlockRecord(std::span<const uint8_t> block, int32_t n,
                                                  std::span<const uint8_t>* data = nullptr);
