#include "fulltext/ftsrecords.h"

#include <cstring>

#include "foundation/byteorder.h"

namespace {

constexpr size_t kRowEntryNameOffset = 20;
constexpr size_t kWordEntryNameOffset = 12;
constexpr size_t kWordEntryWordOffset = kWordEntryNameOffset + kFTSEntryNameSize;
static_assert(kRowEntryNameOffset + kFTSEntryNameSize == kFTSRowEntrySize);
static_assert(kWordEntryWordOffset + kFTSEntryNameSize == kFTSWordEntrySize);
static_assert(kTTFileNodeSize == 5 * 4);
static_assert(kChainDirectorySlotSize == 3 * 4);

void PutText(const std::string& text, uint8_t* out) {
  std::memset(out, 0, kFTSEntryNameSize);
  std::memcpy(out, text.data(), std::min(text.size(), kMaxFTSWordLength));
}

bool GetText(const uint8_t* in, std::string& text) {
  const void* end = std::memchr(in, 0, kFTSEntryNameSize);
  if (end == nullptr) return false;
  text.assign(reinterpret_cast<const char*>(in), static_cast<size_t>(static_cast<const uint8_t*>(end) - in));
  return true;
}

void PutWords(uint8_t* out, std::initializer_list<uint32_t> words) {
  for (uint32_t word : words) {
    PutU32LE(out, word);
    out += 4;
  }
}

}  // namespace

void EncodeTTFileNode(const TTFileNode& node, uint8_t* out) {
  PutWords(out, {static_cast<uint32_t>(node.split), static_cast<uint32_t>(node.chain), node.lo, node.eq, node.hi});
}

TTFileNode DecodeTTFileNode(const uint8_t* in) {
  return TTFileNode{static_cast<int32_t>(GetU32LE(in)), static_cast<int32_t>(GetU32LE(in + 4)), GetU32LE(in + 8),
                    GetU32LE(in + 12), GetU32LE(in + 16)};
}

void EncodeChainDirectoryHeader(const ChainDirectoryHeader& header, uint8_t* out) {
  PutWords(out, {header.next, header.used, header.capacity});
}

ChainDirectoryHeader DecodeChainDirectoryHeader(const uint8_t* in) {
  return ChainDirectoryHeader{GetU32LE(in), GetU32LE(in + 4), GetU32LE(in + 8)};
}

void EncodeChainDirectoryEntry(const ChainDirectoryEntry& entry, uint8_t* out) {
  PutWords(out, {entry.offset, entry.count, entry.capacity});
}

ChainDirectoryEntry DecodeChainDirectoryEntry(const uint8_t* in) {
  return ChainDirectoryEntry{GetU32LE(in), GetU32LE(in + 4), GetU32LE(in + 8)};
}

void EncodeFTSRowEntry(const FTSRowEntry& entry, uint8_t* out) {
  PutWords(out, {static_cast<uint32_t>(entry.version), entry.rowPosition, entry.ftsHandle, entry.blobHandle,
                 entry.blobType});
  PutText(entry.document, out + kRowEntryNameOffset);
}

void EncodeFTSWordEntry(const FTSWordEntry& entry, uint8_t* out) {
  PutWords(out, {static_cast<uint32_t>(entry.version), static_cast<uint32_t>(entry.kind), entry.rowPosition});
  PutText(entry.document, out + kWordEntryNameOffset);
  PutText(entry.word, out + kWordEntryWordOffset);
}

bool DecodeFTSRowEntry(const uint8_t* in, FTSRowEntry& entry) {
  entry.version = static_cast<int32_t>(GetU32LE(in));
  entry.rowPosition = GetU32LE(in + 4);
  entry.ftsHandle = GetU32LE(in + 8);
  entry.blobHandle = GetU32LE(in + 12);
  entry.blobType = GetU32LE(in + 16);
  return entry.version == kFTSEntryVersion && GetText(in + kRowEntryNameOffset, entry.document);
}

bool DecodeFTSWordEntry(const uint8_t* in, FTSWordEntry& entry) {
  entry.version = static_cast<int32_t>(GetU32LE(in));
  entry.kind = static_cast<int32_t>(GetU32LE(in + 4));
  entry.rowPosition = GetU32LE(in + 8);
  return entry.version == kFTSEntryVersion && (entry.kind == kFTSAddWord || entry.kind == kFTSDeleteWord) &&
         GetText(in + kWordEntryNameOffset, entry.document) && GetText(in + kWordEntryWordOffset, entry.word);
}
