// Field index files: for a field with `indexed` set, "<document>.<field>.idx" beside the
// document's table data file maps each distinct value of the field to the numbers of the
// data-file rows holding it (row n lies at H + n x rowSize). The file is a red-black tree
// of key nodes, read node by node and never held whole in memory. The store answers
// single-field conditions from it (SearchFieldIndex, for FilterSearchRows filling an
// empty set) and keeps it up to date when a data-file row is deleted.
//
// Layout (every integer unsigned 32-bit little-endian):
//   0   version, 3
//   4   position of the root node (8 in a new file)
//   8   nodes and continuation blocks, each at the position where it was appended
// Node (16 + K + 16 bytes): parent, left, right (positions, 0 for none); a word whose
// bits 0-30 count the row numbers held for the key and whose bit 31 is set for a black
// node; the key (K bytes: the field's bytes from the row image); three row slots
// (0xFFFFFFFF is empty) and the position of the first continuation block (0 for none).
// Continuation block (16 bytes): three row slots and the position of the next block. A
// node's own slots hold its newest row numbers; older ones move into blocks. Nodes and
// blocks are appended, never moved or removed.
//
// Key order (CompareIndexKeys): signed 32-bit integers for types 1-4 and 13; doubles,
// equal within 0.0001, for type 8; text without regard to case over at most K - 1
// characters for types 9, 14 and 15; unsigned 32-bit integers for the other types.
//
// Every walk checks what it reads: a position outside the file, a child that does not
// name its parent, a block chain that runs on, is a damaged file and a failure (logged),
// never a crash or an endless walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "docstore/definition_records.h"
#include "docstore/search_results.h"

inline constexpr uint32_t kIndexFileVersion = 3;
inline constexpr size_t kIndexHeaderSize = 8;
inline constexpr size_t kIndexRowSlots = 3;
inline constexpr uint32_t kIndexEmptySlot = 0xFFFFFFFF;
inline constexpr uint32_t kIndexBlackBit = 0x80000000;
inline constexpr size_t kIndexBlockSize = 4 * kIndexRowSlots + 4;
// SearchFieldIndex's answer when the index cannot answer the condition: the caller
// searches otherwise.
inline constexpr int kIndexCannotAnswer = -100;

using IndexSlots = std::array<uint32_t, kIndexRowSlots>;
inline constexpr IndexSlots kEmptyIndexSlots{kIndexEmptySlot, kIndexEmptySlot, kIndexEmptySlot};

struct IndexNode {
  uint32_t position = 0;  // where it lies in the file
  uint32_t parent = 0;
  uint32_t left = 0;
  uint32_t right = 0;
  bool black = false;
  uint32_t count = 0;             // row numbers held for the key
  std::vector<uint8_t> key;       // K bytes
  IndexSlots slots = kEmptyIndexSlots;
  uint32_t continuation = 0;      // first continuation block
  bool dirty = false;             // changed since it was read or written
};

struct IndexBlock {
  IndexSlots slots = kEmptyIndexSlots;
  uint32_t next = 0;
};

// The codec of the two records. A node is IndexNodeSize(K) bytes.
size_t IndexNodeSize(size_t keyLength);
void EncodeIndexNode(const IndexNode& node, std::span<uint8_t> out);
IndexNode DecodeIndexNode(std::span<const uint8_t> in, size_t keyLength, uint32_t position);
void EncodeIndexBlock(const IndexBlock& block, std::span<uint8_t, kIndexBlockSize> out);
IndexBlock DecodeIndexBlock(std::span<const uint8_t, kIndexBlockSize> in);

// The sign of a - b for two keys of K bytes of a field of that type.
int CompareIndexKeys(const uint8_t* a, const uint8_t* b, size_t keyLength, int32_t type);

// K of a field: its indexKeyLen for text types, its size for the others; -1 when that
// does not fit the field (no bytes, more than the field holds, or fewer than its type
// compares).
int IndexKeyLength(const FieldDefinition& field);

// "<directory><document>.<field>.idx" (directory: the home directory when empty); ""
// for a field number outside the document.
std::string GetFieldIndexFileName(const DocumentDefinition& definition, int field, const std::string& directory = "");

// An open index. nullptr from OpenIndexTree after a failure (logged).
struct IndexTree;
struct IndexTreeCloser {
  void operator()(IndexTree* tree) const;
};
using IndexTreePtr = std::unique_ptr<IndexTree, IndexTreeCloser>;

// Opens the index file for reading, or for update; a file that does not exist gives a
// tree without a file (nothing to read; the first insertion creates it). CloseIndexTree
// is the pointer's release: it closes the file and frees the loaded nodes without
// writing them.
IndexTreePtr OpenIndexTree(const std::string& path, bool update, size_t keyLength, int32_t type);
// Writes the root position (when it changed) and every changed node; 0 or -1 (logged).
int FlushIndexTree(IndexTree* tree);

// Adds the row number under the key: 0 for a new key, 1 when the row joined an existing
// key, -1 on failure (logged). With a tree open on the same path it is used and stays
// open (the caller flushes); otherwise the file is opened, updated, flushed and closed
// within the call.
int AddIndexEntry(IndexTree* tree, const std::string& path, const uint8_t* key, uint32_t rowNumber, size_t keyLength,
                  int32_t type);

// Appends to the set the live rows of the document's data file that the field's index
// finds for the condition (value: the field's size bytes; INRANGE: low, then high), each
// row checked against the condition, until the set holds limit rows (limit > 0). 0, -1
// on failure (the rows found so far stay), kIndexCannotAnswer when the field has no
// usable index or the index cannot answer the operator ("!=", NOT BEGINS, CONTAINS, NOT
// CONTAINS, NOT INRANGE, INRANGE on text, BEGINS on numbers, anything on floating
// point, whose tolerance the key order does not share).
int SearchFieldIndex(SearchResults* results, const DocumentDefinition& definition, int field, int32_t op,
                     std::span<const uint8_t> value, int32_t limit);

// Removes the row number from the key in the field's index beside the data files of the
// directory (default: the home directory). 0 (also without an index file or without the
// key), -1 (logged) on failure or when the key does not hold the row number.
int DeleteRowFromFieldIndex(const DocumentDefinition& definition, int field, const uint8_t* key, uint32_t rowNumber,
                            const std::string& directory = "");

// Builds the field's index afresh from the document's data file (the old index is
// replaced only once the new one is whole). 0, -1 or -2 (logged); 0 without doing
// anything while index building is suspended.
int BuildFieldIndex(const DocumentDefinition& definition, int field);
void SuspendIndexBuilding();
void ResumeIndexBuilding();

// The version word of an index file: 3 when the file does not exist, -1 (logged) when it
// cannot be read.
int64_t GetIndexVersion(const std::string& path);

// Deletes the index files of every field of the document (with the document).
void DeleteDocumentIndexFiles(const DocumentDefinition& definition);
