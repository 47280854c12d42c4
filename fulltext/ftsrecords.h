// The fixed records of the full-text index and its queue, one codec each, every word
// little-endian:
//
//   word file     u32 version 1, then 20-byte nodes of a ternary search tree over the
//                 words' characters (the root at offset 4)
//   chain file    u32 version 1, then directories of 50000 12-byte slots (slot 0 the
//                 directory's header, slots 1.. its entries) and the chains: runs of u32
//                 row positions, ascending and unique
//   queue entries a row entry (".dep", 148 bytes) or a word entry (".adw", 268 bytes)
//
// A row position is the row's CVN_ROWID in the row store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t kFTSFileVersion = 1;
inline constexpr uint32_t kFTSVersionSize = 4;

// One node of the word tree. A word is present when the walk from the root (lo and hi
// while the current character is below or above the node's, eq to the next character
// when equal) reaches a node whose split character is 0; that node carries the word's
// chain number. Characters compare as signed bytes.
struct TTFileNode {
  int32_t split = 0;  // the byte, sign-extended; 0 marks a word end
  int32_t chain = 0;  // word ends only: the word's chain number, 0 none
  uint32_t lo = 0;    // file offsets of the children, 0 none
  uint32_t eq = 0;
  uint32_t hi = 0;
};
inline constexpr size_t kTTFileNodeSize = 20;
void EncodeTTFileNode(const TTFileNode& node, uint8_t* out);
TTFileNode DecodeTTFileNode(const uint8_t* in);

// Slot 0 of a chain directory.
struct ChainDirectoryHeader {
  uint32_t next = 0;      // offset of the next directory, 0 for the last
  uint32_t used = 0;      // entries in use (slots 1..used)
  uint32_t capacity = 0;  // entries the directory has room for (its slots less the header)
};
// Slots 1.. of a chain directory: where a chain lies and how full it is.
struct ChainDirectoryEntry {
  uint32_t offset = 0;    // of the chain's values, 0 none
  uint32_t count = 0;     // valid values
  uint32_t capacity = 0;  // values the area holds
};
inline constexpr size_t kChainDirectorySlotSize = 12;
inline constexpr uint32_t kChainDirectorySlots = 50000;
inline constexpr uint32_t kChainDirectoryCapacity = kChainDirectorySlots - 1;
inline constexpr uint32_t kFirstChainDirectory = kFTSVersionSize;
inline constexpr uint32_t kNewChainCapacity = 5;
void EncodeChainDirectoryHeader(const ChainDirectoryHeader& header, uint8_t* out);
ChainDirectoryHeader DecodeChainDirectoryHeader(const uint8_t* in);
void EncodeChainDirectoryEntry(const ChainDirectoryEntry& entry, uint8_t* out);
ChainDirectoryEntry DecodeChainDirectoryEntry(const uint8_t* in);

// Names and words in queue entries: NUL-terminated within 128 bytes.
inline constexpr size_t kFTSEntryNameSize = 128;
inline constexpr size_t kMaxFTSWordLength = kFTSEntryNameSize - 1;
inline constexpr int32_t kFTSEntryVersion = 1;

// A row to index: its full-text file (or, without one, its image BLOB) holds its words.
struct FTSRowEntry {
  int32_t version = kFTSEntryVersion;
  uint32_t rowPosition = 0;
  uint32_t ftsHandle = 0;   // the row's FTS BLOB, 0 none
  uint32_t blobHandle = 0;  // the row's image BLOB, 0 none
  uint32_t blobType = 0;    // the image BLOB's type; all bits set when unknown, 0 without one
  std::string document;
};
inline constexpr size_t kFTSRowEntrySize = 148;

// One word added to (kind 0) or removed from (kind 1) a row's entry.
inline constexpr int32_t kFTSAddWord = 0;
inline constexpr int32_t kFTSDeleteWord = 1;
struct FTSWordEntry {
  int32_t version = kFTSEntryVersion;
  int32_t kind = kFTSAddWord;
  uint32_t rowPosition = 0;
  std::string document;
  std::string word;
};
inline constexpr size_t kFTSWordEntrySize = 268;

// Texts longer than their field are cut to it (queuing refuses them before).
void EncodeFTSRowEntry(const FTSRowEntry& entry, uint8_t* out);
void EncodeFTSWordEntry(const FTSWordEntry& entry, uint8_t* out);
// False for a record whose version is not 1, whose texts do not end within their fields
// or (word entries) whose kind is neither 0 nor 1.
bool DecodeFTSRowEntry(const uint8_t* in, FTSRowEntry& entry);
bool DecodeFTSWordEntry(const uint8_t* in, FTSWordEntry& entry);
