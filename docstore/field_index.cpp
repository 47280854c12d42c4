/*
 * Keeps one index per field as a red-black tree stored in a file: a header with the version and
 * the root's position, then nodes that each carry parent and child positions, a count word holding
 * the colour bit, the key and a block of row-number slots, with further row numbers in chained
 * continuation blocks. An IndexTree caches the nodes it reads or appends by position and marks
 * changed ones dirty, and FlushIndexTree writes them with the header, so insertions through Insert
 * or AddIndexEntry need a flush before the file is whole. Searches read nodes afresh from an
 * explicit stack and check each row against the data file. Deletion only empties a row slot, and
 * BuildFieldIndex builds a whole index beside the old one and renames it into place.
 */
#include "docstore/field_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "docstore/document_list.h"
#include "docstore/search_criteria.h"
#include "docstore/search_match.h"
#include "docstore/table_data_file.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"

// The open state of one index file. `update` allows insertions, and a tree opened for reading
// refuses them. `headerDirty` marks a root that has moved but is not yet written. `fileEnd` starts
// at the file's size and grows as nodes and blocks are appended, so positions are handed out
// before their bytes are written.
struct IndexTree {
  std::string path;
  UniqueFd fd;  // not valid: no file yet
  bool update = false;
  bool headerDirty = false;
  uint32_t root = 0;
  size_t keyLength = 0;
  int32_t type = 0;
  uint64_t fileEnd = 0;  // where the next node or block goes
  // Nodes keep one address in the std::map while others are added, which lets Insert and Rebalance
  // hold references across loads; clearing the map in TrimLoadedNodes ends those references.
  std::map<uint32_t, IndexNode> nodes;  // the loaded nodes by position
};

void IndexTreeCloser::operator()(IndexTree* tree) const { delete tree; }

namespace {

// While set, BuildFieldIndex returns 0 and leaves every file as it is.
bool gIndexBuildingSuspended = false;

// A tree open across many insertions drops its loaded nodes (after writing them) once it
// holds this many, so building a large index never holds the tree whole.
constexpr size_t kMostLoadedNodes = 65536;

// Floating-point keys closer than this compare equal: 1.00004 and 1.0001 differ by 0.00006 and
// count as one key.
constexpr double kIndexDoubleTolerance = 0.0001;

unsigned char Fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

// Gives 0 when fstat fails, so every node position then reads as outside the file.
uint64_t FileSizeOf(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Always returns false, so a bool function can log the damage and fail in one return.
bool Damaged(const IndexTree& tree, const char* what, uint32_t position) {
  LogMessage(0, "Index file %s is damaged: %s at %u", tree.path.c_str(), what, position);
  return false;
}

// Reads the node at a position, which must lie whole inside the file: nullopt (logged)
// otherwise or when it cannot be read.
std::optional<IndexNode> ReadNode(const IndexTree& tree, uint32_t position) {
  const size_t size = IndexNodeSize(tree.keyLength);
  // The end is summed in 64 bits so that a position near UINT32_MAX cannot wrap round and pass.
  // Nothing below the header can be a node.
  if (position < kIndexHeaderSize || position + static_cast<uint64_t>(size) > tree.fileEnd) {
    Damaged(tree, "a node position outside the file", position);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(size);
  const ssize_t got = ReadFromFdAt(tree.fd.Get(), bytes.data(), size, position);
  if (got < 0) {
    LogMessage(1, "Unable to read node from index file %s", tree.path.c_str());
    return std::nullopt;
  }
  if (static_cast<size_t>(got) != size) {
    Damaged(tree, "a node cut short", position);
    return std::nullopt;
  }
  IndexNode node = DecodeIndexNode(bytes, tree.keyLength, position);
  // Two equal children would let a walk visit one subtree twice.
  if (node.left != 0 && node.left == node.right) {
    Damaged(tree, "a node whose two children are one", position);
    return std::nullopt;
  }
  return node;
}

// The node at a position reached from its parent (0 for the root): loaded once and kept
// in the tree; nullptr (logged) when it cannot be read or does not name that parent,
// which is what keeps a damaged file from leading a walk round in a loop.
IndexNode* LoadNode(IndexTree& tree, uint32_t position, uint32_t parent) {
  auto found = tree.nodes.find(position);
  if (found == tree.nodes.end()) {
    std::optional<IndexNode> node = ReadNode(tree, position);
    if (!node) return nullptr;
    found = tree.nodes.emplace(position, std::move(*node)).first;
  }
  // The parent is checked on cached nodes too, so callers must pass the parent as it stands after
  // any rotation.
  if (found->second.parent != parent) {
    Damaged(tree, "a node that does not name its parent", position);
    return nullptr;
  }
  return &found->second;
}

// dirty is cleared only after the whole node has been written, so a failed write leaves the node
// for the next flush.
bool WriteNode(IndexTree& tree, IndexNode& node) {
  std::vector<uint8_t> bytes(IndexNodeSize(tree.keyLength));
  EncodeIndexNode(node, bytes);
  if (!WriteAllToFdAt(tree.fd.Get(), bytes.data(), bytes.size(), node.position)) {
    LogMessage(1, "Unable to add index entry to file %s", tree.path.c_str());
    return false;
  }
  node.dirty = false;
  return true;
}

bool WriteHeader(IndexTree& tree) {
  uint8_t header[kIndexHeaderSize];
  PutU32LE(header, kIndexFileVersion);
  PutU32LE(header + 4, tree.root);
  if (!WriteAllToFdAt(tree.fd.Get(), header, sizeof header, 0)) {
    LogMessage(1, "Unable to write index header to file %s", tree.path.c_str());
    return false;
  }
  tree.headerDirty = false;
  return true;
}

// Reads the version and root of an open file into the tree. False (logged) when it is
// not an index file of version 3.
bool ReadHeader(IndexTree& tree) {
  uint8_t header[kIndexHeaderSize];
  const ssize_t got = ReadFromFdAt(tree.fd.Get(), header, sizeof header, 0);
  // A file too short to hold the version is refused before the version is looked at. The root's
  // bytes are checked only afterwards, so a short file of another version still reports its
  // version.
  if (got < 4) {
    LogMessage(1, "Unable to read version number from index file %s", tree.path.c_str());
    return false;
  }
  const uint32_t version = GetU32LE(header);
  if (version != kIndexFileVersion) {
    LogMessage(0, "Version number of index file %s is %d, only 3 is supported", tree.path.c_str(),
               static_cast<int>(version));
    return false;
  }
  if (got < static_cast<ssize_t>(sizeof header)) {
    LogMessage(0, "Unable to read root position in index file %s", tree.path.c_str());
    return false;
  }
  tree.root = GetU32LE(header + 4);
  return true;
}

// A new node for the key at the end of the file, red, holding the row number.
IndexNode& AppendNode(IndexTree& tree, const uint8_t* key, uint32_t rowNumber, uint32_t parent) {
  // Nothing is written here. fileEnd already counts the node, so the next append gets the
  // following position, and the bytes reach the file at the next flush. With a key length of 8,
  // the node takes 24 bytes plus one block.
  IndexNode node;
  node.position = static_cast<uint32_t>(tree.fileEnd);
  node.parent = parent;
  node.key.assign(key, key + tree.keyLength);
  node.slots[0] = rowNumber;
  node.count = 1;
  node.dirty = true;
  tree.fileEnd += IndexNodeSize(tree.keyLength);
  return tree.nodes.emplace(node.position, std::move(node)).first->second;
}

// The row number joins a node: the first empty slot takes it, or else the node's slots
// move into a new continuation block and slot 0 takes it.
bool AddRowToNode(IndexTree& tree, IndexNode& node, uint32_t rowNumber) {
  for (uint32_t& slot : node.slots) {
    if (slot != kIndexEmptySlot) continue;
    slot = rowNumber;
    ++node.count;
    node.dirty = true;
    return true;
  }
  IndexBlock block{node.slots, node.continuation};
  uint8_t bytes[kIndexBlockSize];
  EncodeIndexBlock(block, bytes);
  const uint64_t at = tree.fileEnd;
  // Positions are 32-bit, so a block that would end past UINT32_MAX is refused like a failed
  // write.
  if (at + kIndexBlockSize > UINT32_MAX || !WriteAllToFdAt(tree.fd.Get(), bytes, sizeof bytes, at)) {
    LogMessage(1, "Unable to write to index file %s", tree.path.c_str());
    return false;
  }
  tree.fileEnd += kIndexBlockSize;
  node.slots = kEmptyIndexSlots;
  node.slots[0] = rowNumber;
  node.continuation = static_cast<uint32_t>(at);
  ++node.count;
  node.dirty = true;
  return true;
}

// Meant for nodes already loaded on the insertion's path; std::map::at throws std::out_of_range
// for any other position.
IndexNode& Node(IndexTree& tree, uint32_t position) { return tree.nodes.at(position); }

// The rotations of the rebalancing: x's child on the other side takes x's place and x
// becomes its child on this side (a left rotation moves x down to the left). Every node
// they touch is loaded already (the path of the insertion), or loaded here.
using ChildLink = uint32_t IndexNode::*;
// In a left rotation, y is x's right child. y's left subtree becomes x's right subtree, y takes
// x's place under x's parent (or becomes the root, which marks the header dirty), and x becomes
// y's left child. The moved subtree's root is re-parented because LoadNode checks parents.
bool Rotate(IndexTree& tree, uint32_t x, bool left) {
  const ChildLink down = left ? &IndexNode::left : &IndexNode::right;
  const ChildLink up = left ? &IndexNode::right : &IndexNode::left;
  IndexNode& nx = Node(tree, x);
  const uint32_t y = nx.*up;
  IndexNode* ny = LoadNode(tree, y, x);
  if (ny == nullptr) return false;
  nx.*up = ny->*down;
  if (ny->*down != 0) {
    IndexNode* moved = LoadNode(tree, ny->*down, y);
    if (moved == nullptr) return false;
    moved->parent = x;
    moved->dirty = true;
  }
  ny->parent = nx.parent;
  if (nx.parent == 0) {
    tree.root = y;
    tree.headerDirty = true;
  } else {
    IndexNode& parent = Node(tree, nx.parent);
    (parent.left == x ? parent.left : parent.right) = y;
    parent.dirty = true;
  }
  ny->*down = x;
  nx.parent = y;
  nx.dirty = ny->dirty = true;
  return true;
}

// A missing child (0) counts as black. `failed` tells a load error apart from a black node, since
// both return false.
bool IsRed(IndexTree& tree, uint32_t position, uint32_t parent, bool& failed) {
  if (position == 0) return false;
  const IndexNode* node = LoadNode(tree, position, parent);
  if (node == nullptr) {
    failed = true;
    return false;
  }
  return !node->black;
}

// Restores the red-black rules after z was linked in as a red leaf.
bool Rebalance(IndexTree& tree, uint32_t z) {
  // The loop runs while z's parent is red. A red uncle means recolouring the parent, uncle and
  // grandparent and going on from the grandparent. Otherwise at most two rotations end the loop.
  while (z != tree.root && !Node(tree, Node(tree, z).parent).black) {
    const uint32_t p = Node(tree, z).parent;
    const uint32_t g = Node(tree, p).parent;
    // A red parent is never the root, so the grandparent is loaded on the path.
    if (g == 0) return Damaged(tree, "a red root", p);
    IndexNode& ng = Node(tree, g);
    const bool parentIsLeft = ng.left == p;
    const uint32_t uncle = parentIsLeft ? ng.right : ng.left;
    bool failed = false;
    // The uncle may not be on the insertion path, so IsRed loads it with g as the parent it must
    // name.
    const bool uncleRed = IsRed(tree, uncle, g, failed);
    if (failed) return false;
    if (uncleRed) {
      Node(tree, p).black = true;
      Node(tree, uncle).black = true;
      ng.black = false;
      Node(tree, p).dirty = Node(tree, uncle).dirty = ng.dirty = true;
      z = g;
      continue;
    }
    uint32_t parent = p;
    // A z on the inner side (the right child of a left parent, or the mirror case) is first
    // rotated into its parent's place, so z becomes the node that ends up above g.
    if (parentIsLeft && Node(tree, p).right == z) {
      if (!Rotate(tree, p, true)) return false;
      parent = z;
    } else if (!parentIsLeft && Node(tree, p).left == z) {
      if (!Rotate(tree, p, false)) return false;
      parent = z;
    }
    Node(tree, parent).black = true;
    Node(tree, g).black = false;
    Node(tree, parent).dirty = Node(tree, g).dirty = true;
    // The rotation at g moves g away from the parent's side: a left parent means a right rotation.
    if (!Rotate(tree, g, !parentIsLeft)) return false;
    break;
  }
  // Recolouring can leave the root red, so it is turned black here; this also covers a loop that
  // stopped at the root.
  IndexNode& root = Node(tree, tree.root);
  if (!root.black) {
    root.black = true;
    root.dirty = true;
  }
  return true;
}

// Descents never take more steps than the file holds nodes.
uint64_t MostNodes(const IndexTree& tree) {
  return (tree.fileEnd > kIndexHeaderSize ? tree.fileEnd - kIndexHeaderSize : 0) / IndexNodeSize(tree.keyLength) + 1;
}

// Creates the file with the new key as its root.
int CreateIndexFile(IndexTree& tree, const uint8_t* key, uint32_t rowNumber) {
  // O_EXCL stops an existing file from being overwritten when the tree found none at open.
  tree.fd = OpenRegularFile(tree.path, O_RDWR | O_CREAT | O_EXCL, 0644);
  if (!tree.fd.Valid()) {
    LogMessage(1, "Unable to open index file %s", tree.path.c_str());
    return -1;
  }
  tree.update = true;
  tree.fileEnd = kIndexHeaderSize;
  // The root sits right after the header and is black, as a red-black root must be.
  tree.root = kIndexHeaderSize;
  IndexNode& root = AppendNode(tree, key, rowNumber, 0);
  root.black = true;
  if (!WriteHeader(tree) || !WriteNode(tree, root)) return -1;
  return 0;
}

// Returns 1 when the key was already present and the row joined its node, 0 when a node was added
// (or the file created), and -1 on failure.
int Insert(IndexTree& tree, const uint8_t* key, uint32_t rowNumber) {
  if (!tree.fd.Valid()) return CreateIndexFile(tree, key, rowNumber);
  if (!tree.update) {
    LogMessage(0, "Cannot add entry to index %s as it is open for reading", tree.path.c_str());
    return -1;
  }
  IndexNode* current = LoadNode(tree, tree.root, 0);
  if (current == nullptr) {
    LogMessage(0, "Unable to find root of index file %s", tree.path.c_str());
    return -1;
  }
  for (uint64_t steps = 0;; ++steps) {
    if (steps > MostNodes(tree)) {
      Damaged(tree, "a path longer than the file", current->position);
      return -1;
    }
    const int order = CompareIndexKeys(key, current->key.data(), tree.keyLength, tree.type);
    // An equal key takes the row into that node instead of adding a new node.
    if (order == 0) return AddRowToNode(tree, *current, rowNumber) ? 1 : -1;
    const uint32_t child = order < 0 ? current->left : current->right;
    if (child == 0) break;
    const uint32_t parent = current->position;
    current = LoadNode(tree, child, parent);
    if (current == nullptr) return -1;
  }
  if (tree.fileEnd + IndexNodeSize(tree.keyLength) > UINT32_MAX) {
    LogMessage(0, "Unable to seek to end of index file %s", tree.path.c_str());
    return -1;
  }
  const uint32_t parent = current->position;
  // The descent left current at the new leaf's parent; the comparison is repeated to choose the
  // side.
  const bool left = CompareIndexKeys(key, current->key.data(), tree.keyLength, tree.type) < 0;
  IndexNode& added = AppendNode(tree, key, rowNumber, parent);
  IndexNode& linked = Node(tree, parent);
  (left ? linked.left : linked.right) = added.position;
  linked.dirty = true;
  return Rebalance(tree, added.position) ? 0 : -1;
}

// Writes and drops the loaded nodes of a tree that holds too many.
bool TrimLoadedNodes(IndexTree& tree) {
  if (tree.nodes.size() < kMostLoadedNodes) return true;
  if (FlushIndexTree(&tree) != 0) return false;
  tree.nodes.clear();
  return true;
}

// The operators an index answers on a field of that type.
bool IndexAnswers(int32_t op, int32_t type) {
  const bool text = IsTextFieldType(type);
  switch (op) {
    case SearchEqual:
    case SearchLess:
    case SearchLessEqual:
    case SearchGreater:
    case SearchGreaterEqual:
      return true;
    case SearchBegins:
      return text;
    case SearchInRange:
      return !text;
    default:
      return false;
  }
}

struct Visit {
  bool collect = false;
  bool left = false;
  bool right = false;
};

// What the walk does at a node, c = node - key (INRANGE: c against low, high against
// high).
Visit VisitFor(int32_t op, int c, int high, bool begins) {
  // For LESS, c >= 0 means the node is too large, so only its left subtree can hold matches; with
  // c < 0 the node matches and both sides go on. INRANGE goes right only while the node lies below
  // high. BEGINS walks every node.
  switch (op) {
    case SearchEqual: return {c == 0, c > 0, c < 0};
    case SearchLess: return {c < 0, true, c < 0};
    case SearchLessEqual: return {c <= 0, true, c < 0};
    case SearchGreater: return {c > 0, c > 0, true};
    case SearchGreaterEqual: return {c >= 0, c > 0, true};
    case SearchBegins: return {begins, true, true};
    case SearchInRange:
      if (c < 0) return {false, false, true};
      if (high > 0) return {false, true, false};
      return {true, true, high < 0};
    default: return {};
  }
}

bool StartsFolded(const uint8_t* key, const uint8_t* prefix, size_t keyLength) {
  // The prefix runs to its first 0 byte or to keyLength bytes. An empty prefix matches every key,
  // and a key that ends before the prefix does not match.
  const size_t n = strnlen(reinterpret_cast<const char*>(prefix), keyLength);
  for (size_t i = 0; i < n; ++i) {
    if (key[i] == 0 || Fold(key[i]) != Fold(prefix[i])) return false;
  }
  return true;
}

// The walk over a node's row numbers: its own slots, then its continuation blocks, until
// count row numbers were seen. visit gets each row number and its slot's place (the
// block's position, 0 for the node's own slots, and the slot), and returns false to stop.
// -1 (logged) for a broken chain; else 0.
template <typename Visitor>
int ForEachRowNumber(const IndexTree& tree, const IndexNode& node, Visitor visit) {
  uint32_t seen = 0;
  for (size_t s = 0; s < kIndexRowSlots && seen < node.count; ++s) {
    if (node.slots[s] == kIndexEmptySlot) continue;
    ++seen;
    if (!visit(node.slots[s], 0u, s)) return 0;
  }
  uint32_t at = node.continuation;
  const uint64_t mostBlocks = tree.fileEnd / kIndexBlockSize + 1;
  for (uint64_t blocks = 0; seen < node.count; ++blocks) {
    // A block must lie wholly inside the file past the header. A next of 0 or an empty-slot value
    // while rows remain means the chain ended too early.
    if (at == 0 || at == kIndexEmptySlot || blocks > mostBlocks ||
        at + static_cast<uint64_t>(kIndexBlockSize) > tree.fileEnd || at < kIndexHeaderSize) {
      LogMessage(0, "Error in chain for index %s", tree.path.c_str());
      return -1;
    }
    uint8_t bytes[kIndexBlockSize];
    if (ReadFromFdAt(tree.fd.Get(), bytes, sizeof bytes, at) != static_cast<ssize_t>(sizeof bytes)) {
      LogMessage(1, "Unable to read from index file %s", tree.path.c_str());
      return -1;
    }
    const IndexBlock block = DecodeIndexBlock(bytes);
    for (size_t s = 0; s < kIndexRowSlots && seen < node.count; ++s) {
      if (block.slots[s] == kIndexEmptySlot) continue;
      ++seen;
      if (!visit(block.slots[s], at, s)) return 0;
    }
    at = block.next;
  }
  return 0;
}

}  // namespace

// The node is 16 bytes of parent, left, right and the count word, then the key, then the slots and
// continuation laid out as one block.
size_t IndexNodeSize(size_t keyLength) { return 16 + keyLength + kIndexBlockSize; }

void EncodeIndexNode(const IndexNode& node, std::span<uint8_t> out) {
  const size_t k = node.key.size();
  uint8_t* p = out.data();
  PutU32LE(p, node.parent);
  PutU32LE(p + 4, node.left);
  PutU32LE(p + 8, node.right);
  // The count is masked with kIndexBlackBit so that it cannot disturb the colour bit stored in the
  // same word.
  PutU32LE(p + 12, (node.count & ~kIndexBlackBit) | (node.black ? kIndexBlackBit : 0));
  std::memcpy(p + 16, node.key.data(), k);
  EncodeIndexBlock(IndexBlock{node.slots, node.continuation},
                   std::span<uint8_t, kIndexBlockSize>(p + 16 + k, kIndexBlockSize));
}

IndexNode DecodeIndexNode(std::span<const uint8_t> in, size_t keyLength, uint32_t position) {
  const uint8_t* p = in.data();
  IndexNode node;
  node.position = position;
  node.parent = GetU32LE(p);
  node.left = GetU32LE(p + 4);
  node.right = GetU32LE(p + 8);
  const uint32_t word = GetU32LE(p + 12);
  node.black = (word & kIndexBlackBit) != 0;
  node.count = word & ~kIndexBlackBit;
  node.key.assign(p + 16, p + 16 + keyLength);
  const IndexBlock block =
      DecodeIndexBlock(std::span<const uint8_t, kIndexBlockSize>(p + 16 + keyLength, kIndexBlockSize));
  node.slots = block.slots;
  node.continuation = block.next;
  return node;
}

void EncodeIndexBlock(const IndexBlock& block, std::span<uint8_t, kIndexBlockSize> out) {
  for (size_t s = 0; s < kIndexRowSlots; ++s) PutU32LE(out.data() + 4 * s, block.slots[s]);
  PutU32LE(out.data() + 4 * kIndexRowSlots, block.next);
}

IndexBlock DecodeIndexBlock(std::span<const uint8_t, kIndexBlockSize> in) {
  IndexBlock block;
  for (size_t s = 0; s < kIndexRowSlots; ++s) block.slots[s] = GetU32LE(in.data() + 4 * s);
  block.next = GetU32LE(in.data() + 4 * kIndexRowSlots);
  return block;
}

// Numeric types compare their first 4 bytes as signed or unsigned 32-bit values, whatever the
// field's size. Text compares case-folded bytes over the first keyLength - 1 bytes and stops at a
// shared 0, so "abc" and "ABC" are one key and the last byte, which BuildFieldIndex zeroes, never
// counts. An unknown type makes every key equal.
int CompareIndexKeys(const uint8_t* a, const uint8_t* b, size_t keyLength, int32_t type) {
  switch (type) {
    case FieldTypeInteger:
    case FieldTypeInt32:
    case FieldTypeInt16:
    case FieldTypeInt8:
    case FieldTypeCurrency: {
      const int32_t x = static_cast<int32_t>(GetU32LE(a));
      const int32_t y = static_cast<int32_t>(GetU32LE(b));
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case FieldTypeFloatingPoint: {
      const double x = GetF64LE(a);
      const double y = GetF64LE(b);
      if (std::fabs(x - y) < kIndexDoubleTolerance) return 0;
      return x < y ? -1 : 1;
    }
    case FieldTypeString:
    case FieldTypeASCII:
    case FieldTypeUTF8:
      for (size_t i = 0; i + 1 < keyLength; ++i) {
        const unsigned char x = Fold(a[i]);
        const unsigned char y = Fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) break;
      }
      return 0;
    case FieldTypeByte:
    case FieldTypeWord:
    case FieldTypeDWord:
    case FieldTypeDate:
    case FieldTypeTime:
    case FieldTypeBLOB: {
      const uint32_t x = GetU32LE(a);
      const uint32_t y = GetU32LE(b);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    default:
      return 0;
  }
}

// Text fields use indexKeyLen and other fields their size. The length must be at least 8 for
// floating point, 1 for text and 4 otherwise, and no more than the field's size. A text field of
// size 40 gives 20 with an indexKeyLen of 20, and -1 with 50.
int IndexKeyLength(const FieldDefinition& field) {
  const int32_t length = IsTextFieldType(field.type) ? field.indexKeyLen : field.size;
  const int32_t least = field.type == FieldTypeFloatingPoint ? 8 : (IsTextFieldType(field.type) ? 1 : 4);
  if (field.type < FieldTypeInteger || field.type > kLastFieldType || length < least || length > field.size)
    return -1;
  return length;
}

std::string GetFieldIndexFileName(const DocumentDefinition& definition, int field, const std::string& directory) {
  if (field < 0 || static_cast<size_t>(field) >= definition.fields.size()) return "";
  return (directory.empty() ? GetArchiveHomeDir() : directory) + definition.name + "." +
         definition.fields[static_cast<size_t>(field)].name + ".idx";
}

// A missing file is not an error: the tree comes back without a file, and a later Insert creates
// it. Other open failures, and a header that is not version 3, give nullptr. fileEnd starts at the
// file's size.
IndexTreePtr OpenIndexTree(const std::string& path, bool update, size_t keyLength, int32_t type) {
  IndexTreePtr tree(new IndexTree);
  tree->path = path;
  tree->update = update;
  tree->keyLength = keyLength;
  tree->type = type;
  tree->fd = OpenRegularFile(path, update ? O_RDWR : O_RDONLY);
  if (!tree->fd.Valid()) {
    if (errno == ENOENT) return tree;
    LogMessage(1, "Unable to open index file %s", path.c_str());
    return nullptr;
  }
  tree->fileEnd = FileSizeOf(tree->fd.Get());
  if (!ReadHeader(*tree)) return nullptr;
  return tree;
}

// nullptr gives -1 and a tree without a file gives 0. The header goes first, then the dirty nodes
// in position order. The first failure stops the flush, leaving the remaining nodes dirty, and
// nothing is synced here.
int FlushIndexTree(IndexTree* tree) {
  if (tree == nullptr || !tree->fd.Valid()) return tree == nullptr ? -1 : 0;
  if (tree->headerDirty && !WriteHeader(*tree)) return -1;
  for (auto& [position, node] : tree->nodes) {
    if (node.dirty && !WriteNode(*tree, node)) return -1;
  }
  return 0;
}

// A tree already open on this path takes the entry and stays open, and its changes wait for a
// flush unless trimming writes them. Otherwise the file is opened for this one entry, written and
// closed. Returns Insert's 0 or 1, or -1.
int AddIndexEntry(IndexTree* tree, const std::string& path, const uint8_t* key, uint32_t rowNumber, size_t keyLength,
                  int32_t type) {
  if (path.empty()) {
    LogMessage(0, "Cannot add entry to index as unknown file name");
    return -1;
  }
  if (key == nullptr || keyLength == 0) {
    LogMessage(0, "Unable to create new index entry for file %s", path.c_str());
    return -1;
  }
  if (tree != nullptr && tree->path == path) {
    const int added = Insert(*tree, key, rowNumber);
    return added >= 0 && !TrimLoadedNodes(*tree) ? -1 : added;
  }
  IndexTreePtr own = OpenIndexTree(path, true, keyLength, type);
  if (!own) return -1;
  const int added = Insert(*own, key, rowNumber);
  if (added < 0) return -1;
  return FlushIndexTree(own.get()) == 0 ? added : -1;
}

// kIndexCannotAnswer is returned for a field without an index, an operator the index does not
// answer, a floating-point field, a key shorter than the field, or a missing index or data file.
// value holds the key, or for INRANGE the low key followed by the high key, k bytes each.
int SearchFieldIndex(SearchResults* results, const DocumentDefinition& definition, int field, int32_t op,
                     std::span<const uint8_t> value, int32_t limit) {
  if (results == nullptr || field < 0 || static_cast<size_t>(field) >= definition.fields.size()) return -1;
  const FieldDefinition& f = definition.fields[static_cast<size_t>(field)];
  if (f.indexed == 0 || !IndexAnswers(op, f.type) || f.type == FieldTypeFloatingPoint || f.size != f.indexKeyLen)
    return kIndexCannotAnswer;
  const int keyLength = IndexKeyLength(f);
  if (keyLength < 0) {
    LogMessage(0, "Index of %s %s has a key length of %d that does not fit the field", definition.name, f.name,
               f.indexKeyLen);
    return -1;
  }
  const size_t k = static_cast<size_t>(keyLength);
  if (value.size() < (op == SearchInRange ? 2 * k : k)) return -1;
  IndexTreePtr tree = OpenIndexTree(GetFieldIndexFileName(definition, field), false, k, f.type);
  if (!tree) return -1;
  if (!tree->fd.Valid()) return kIndexCannotAnswer;
  TableDataFile data;
  const int opened = OpenTableDataFile(&definition, nullptr, TableDataMode::Read, data);
  if (opened == kTableDataFileMissing) return kIndexCannotAnswer;
  if (opened != 0) return -1;
  std::vector<uint8_t> row(static_cast<size_t>(definition.rowSize));
  const uint8_t* key = value.data();
  const uint8_t* high = value.data() + k;

  // The walk keeps only the nodes still to visit, each with the parent it must name.
  std::vector<std::pair<uint32_t, uint32_t>> pending{{tree->root, 0}};
  uint64_t visited = 0;
  const auto full = [&] { return limit > 0 && results->rowCount >= limit; };
  while (!pending.empty() && !full()) {
    const auto [position, parent] = pending.back();
    pending.pop_back();
    std::optional<IndexNode> node = ReadNode(*tree, position);
    if (!node) return -1;
    // Checking the named parent and counting visits keeps a damaged file from looping the walk.
    if (node->parent != parent || ++visited > MostNodes(*tree)) {
      Damaged(*tree, "a node that does not name its parent", position);
      return -1;
    }
    const int c = CompareIndexKeys(node->key.data(), key, k, f.type);
    const int h = op == SearchInRange ? CompareIndexKeys(node->key.data(), high, k, f.type) : 0;
    const Visit visit = VisitFor(op, c, h, op == SearchBegins && StartsFolded(node->key.data(), key, k));
    if (visit.collect) {
      int failed = 0;
      const int walked = ForEachRowNumber(*tree, *node, [&](uint32_t rowNumber, uint32_t, size_t) {
        // A row's place in the data file: with a 64-byte header and 100-byte rows, row 3 starts at
        // 364.
        const uint64_t at = static_cast<uint64_t>(data.headerSize) + uint64_t{rowNumber} * static_cast<uint64_t>(data.rowSize);
        if (at + static_cast<uint64_t>(data.rowSize) > data.size) {
          LogMessage(0, "Index file %s names row %u, which %s does not hold", tree->path.c_str(), rowNumber,
                     data.path.c_str());
          failed = -1;
          return false;
        }
        data.position = at;
        const int got = GetNextRowFromFile(data, row.data());
        if (got < 0) {
          failed = -1;
          return false;
        }
        // The row must still hold the key: an index left behind by its data never
        // hands out a row that does not match.
        if (got > 0 && MatchFieldCondition(definition, field, row.data(), op, value) == 1 &&
            AddSearchRow(results, row.data()) != 0) {
          failed = -1;
          return false;
        }
        return !full();
      });
      if (walked < 0 || failed < 0) return -1;
    }
    if (visit.right && node->right != 0) pending.emplace_back(node->right, position);
    if (visit.left && node->left != 0) pending.emplace_back(node->left, position);
  }
  return 0;
}

// Finds the node holding the key, empties the slot with that row number and lowers the count. The
// node stays in the tree even when its count reaches 0. No index file, or a key that is not in the
// tree, gives 0; a row that is not among the key's rows gives -1.
int DeleteRowFromFieldIndex(const DocumentDefinition& definition, int field, const uint8_t* key, uint32_t rowNumber,
                            const std::string& directory) {
  if (key == nullptr || field < 0 || static_cast<size_t>(field) >= definition.fields.size()) return -1;
  const FieldDefinition& f = definition.fields[static_cast<size_t>(field)];
  const int keyLength = IndexKeyLength(f);
  if (keyLength < 0) {
    LogMessage(0, "Index of %s %s has a key length of %d that does not fit the field", definition.name, f.name,
               f.indexKeyLen);
    return -1;
  }
  IndexTreePtr tree = OpenIndexTree(GetFieldIndexFileName(definition, field, directory), true,
                                    static_cast<size_t>(keyLength), f.type);
  if (!tree) return -1;
  if (!tree->fd.Valid()) return 0;
  IndexNode* node = LoadNode(*tree, tree->root, 0);
  for (uint64_t steps = 0; node != nullptr; ++steps) {
    if (steps > MostNodes(*tree)) {
      Damaged(*tree, "a path longer than the file", node->position);
      return -1;
    }
    const int order = CompareIndexKeys(key, node->key.data(), tree->keyLength, tree->type);
    if (order == 0) break;
    const uint32_t child = order < 0 ? node->left : node->right;
    if (child == 0) return 0;
    node = LoadNode(*tree, child, node->position);
  }
  if (node == nullptr) return -1;
  uint32_t blockAt = 0;
  size_t slot = kIndexRowSlots;
  if (ForEachRowNumber(*tree, *node, [&](uint32_t held, uint32_t at, size_t s) {
        if (held != rowNumber) return true;
        blockAt = at;
        slot = s;
        return false;
      }) < 0)
    return -1;
  if (slot == kIndexRowSlots) {
    LogMessage(0, "DeleteRBTreeValue:Found right value, but cannot find filePos");
    return -1;
  }
  // A slot in a continuation block is rewritten in the file at once. A slot in the node itself
  // reaches the file with the flush below.
  if (blockAt != 0) {
    uint8_t bytes[kIndexBlockSize];
    if (ReadFromFdAt(tree->fd.Get(), bytes, sizeof bytes, blockAt) != static_cast<ssize_t>(sizeof bytes)) {
      LogMessage(1, "Unable to read from index file %s", tree->path.c_str());
      return -1;
    }
    IndexBlock block = DecodeIndexBlock(bytes);
    block.slots[slot] = kIndexEmptySlot;
    EncodeIndexBlock(block, bytes);
    if (!WriteAllToFdAt(tree->fd.Get(), bytes, sizeof bytes, blockAt)) {
      LogMessage(1, "Unable to write to index file %s", tree->path.c_str());
      return -1;
    }
  } else {
    node->slots[slot] = kIndexEmptySlot;
  }
  --node->count;
  node->dirty = true;
  return FlushIndexTree(tree.get());
}

// The row number n counts every row read, with or without contents, so row numbers stay file
// positions. Entries go through AddIndexEntry with the building tree and its path, so one tree
// stays open for the whole build. Failures after the building file is opened give -2 and remove
// that file.
int BuildFieldIndex(const DocumentDefinition& definition, int field) {
  if (gIndexBuildingSuspended) return 0;
  if (field < 0 || static_cast<size_t>(field) >= definition.fields.size()) return -1;
  const FieldDefinition& f = definition.fields[static_cast<size_t>(field)];
  TableDataFile data;
  const int opened = OpenTableDataFile(&definition, nullptr, TableDataMode::Read, data);
  if (opened != 0) {
    LogMessage(0, "Unable to open table %s (%s)", definition.name, definition.dataFile);
    return -1;
  }
  const std::string path = GetFieldIndexFileName(definition, field);
  const int keyLength = IndexKeyLength(f);
  if (path.empty() || keyLength < 0) {
    LogMessage(0, "Unable to get name of index file for %s.%s", definition.name, f.name);
    return -1;
  }
  const size_t k = static_cast<size_t>(keyLength);
  // Built beside the index and renamed over it once whole.
  const std::string building = path + ".building";
  // A building file left over from before would otherwise be opened and extended instead of
  // started afresh.
  unlink(building.c_str());
  IndexTreePtr tree = OpenIndexTree(building, true, k, f.type);
  if (!tree) return -1;
  const uint64_t rows = (data.size - static_cast<uint64_t>(data.headerSize)) / static_cast<uint64_t>(data.rowSize);
  std::printf("\nCreating index for database. Num rows is %d\n", static_cast<int>(rows));
  std::vector<uint8_t> row(static_cast<size_t>(definition.rowSize));
  std::vector<uint8_t> key(k);
  for (uint32_t n = 0;; ++n) {
    if (n % 10000 == 0) std::printf("Indexing row %d\n", static_cast<int>(n));
    const int got = GetBufferedNextRowFromFile(data, row.data());
    // -1 ends the loop as the end of the rows; any other negative result is a read failure.
    if (got == -1) break;
    if (got < 0) {
      LogMessage(0, "Unable to read value from table %s", definition.name);
      unlink(building.c_str());
      return -2;
    }
    if (got == 0) continue;
    std::memcpy(key.data(), row.data() + f.offset, k);
    // The text key's last byte is zeroed so that the key always ends within its length.
    if (IsTextFieldType(f.type)) key[k - 1] = 0;
    if (AddIndexEntry(tree.get(), building, key.data(), n, k, f.type) < 0) {
      unlink(building.c_str());
      return -2;
    }
  }
  // The index is flushed and synced before the rename, so the index's name never points at bytes
  // that are still unwritten.
  if (tree->fd.Valid() && (FlushIndexTree(tree.get()) != 0 || fsync(tree->fd.Get()) != 0)) {
    unlink(building.c_str());
    return -2;
  }
  // No row was added, so no file was created, and any old index is removed.
  if (!tree->fd.Valid()) {
    // No live rows: no index.
    unlink(path.c_str());
    return 0;
  }
  if (rename(building.c_str(), path.c_str()) != 0) {
    LogMessage(1, "Unable to replace index file %s", path.c_str());
    unlink(building.c_str());
    return -2;
  }
  return 0;
}

void SuspendIndexBuilding() { gIndexBuildingSuspended = true; }
void ResumeIndexBuilding() { gIndexBuildingSuspended = false; }

// A missing file is reported as the current version, since a file created now would have it.
int64_t GetIndexVersion(const std::string& path) {
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  if (!fd.Valid()) {
    if (errno == ENOENT) return kIndexFileVersion;
    LogMessage(0, "GetIndexVersion:Unable to open index file >%s<", path.c_str());
    return -1;
  }
  uint8_t version[4];
  if (ReadFromFdAt(fd.Get(), version, 4, 0) != 4) return -1;
  return GetU32LE(version);
}

// A name is tried for each field, indexed or not, in the home directory. Files that do not exist
// are passed over without a log.
void DeleteDocumentIndexFiles(const DocumentDefinition& definition) {
  for (size_t i = 0; i < definition.fields.size(); ++i) {
    const std::string path = GetFieldIndexFileName(definition, static_cast<int>(i));
    if (unlink(path.c_str()) != 0 && errno != ENOENT) LogMessage(1, "Unable to delete index file %s", path.c_str());
  }
}
