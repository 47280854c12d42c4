// BLOBTree: a set of BLOB handles as an AVL tree (smaller handles left, unsigned compare;
// no repeats; balance = right height - left height, kept within -1..1). Adding and
// finding take logarithmic time; walks visit the handles in ascending order. The hive
// (issue of its own) keeps its BLOBs in one.
//
// Operations that can fail answer a status apart from the tree, so an empty tree is
// never mistaken for a failure.
#pragma once

#include <cstdint>
#include <vector>

#include "blobs/blobtypes.h"

struct BLOBTreeNode {
  BLOBHandle handle = 0;
  int32_t balance = 0;
  BLOBTreeNode* left = nullptr;
  BLOBTreeNode* right = nullptr;
};

// Owns its nodes; an empty tree has no root.
struct BLOBTree {
  BLOBTreeNode* root = nullptr;

  BLOBTree() = default;
  BLOBTree(BLOBTree&& other) noexcept : root(other.root) { other.root = nullptr; }
  BLOBTree& operator=(BLOBTree&& other) noexcept;
  BLOBTree(const BLOBTree&) = delete;
  BLOBTree& operator=(const BLOBTree&) = delete;
  ~BLOBTree();
};

// Adds the handle below the slot, rebalancing on the way back: 1 when the subtree grew
// in height, 0 when it did not or the handle was already there, -1 (logged) when no node
// can be allocated. Sets the added flag when it made a node.
int AddBLOBToTree(BLOBTreeNode** slot, BLOBHandle handle);
// Whether the last AddBLOBToTree made a node (process-wide, cleared by each
// AddEveryBLOBToTree).
bool BLOBTreeNodeAdded();
// Inserts the handle (0 changes nothing) and, when it was new and is a container, every
// BLOB inside it (at any depth, each once; a container that holds itself is followed
// once). Containers are read from the store that keeps each of them. 0, or -1 (logged)
// when a node cannot be allocated or a container cannot be read: the tree is then
// emptied.
int AddEveryBLOBToTree(BLOBTree& tree, BLOBHandle handle);
int IsBLOBInTree(const BLOBTree& tree, BLOBHandle handle);
void FreeBLOBTree(BLOBTree& tree);

// The rotations of the insert: the child takes the node's place in the slot, and the two
// balances are fixed.
void RotateBLOBTreeLeft(BLOBTreeNode** slot);
void RotateBLOBTreeRight(BLOBTreeNode** slot);

// The handles in ascending order.
std::vector<BLOBHandle> BLOBTreeHandles(const BLOBTree& tree);
int64_t CountBLOBTree(const BLOBTree& tree);
// How many of the handles the master BLOB.dat records as hived.
int64_t GetNumHivedBLOBsInTree(const BLOBTree& tree);
// The total size of the BLOBs' data files in the home directory in KB, each file
// rounded to the nearest KB.
int64_t GetBLOBTreeFileSize(const BLOBTree& tree);
