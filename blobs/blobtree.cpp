/*
 * Keeps a set of BLOB handles as an AVL tree of heap nodes owned by BLOBTree. AddBLOBToTree
 * inserts recursively and passes height growth upward so each ancestor can fix its balance and
 * rotate. The file-wide nodeAdded flag tells AddEveryBLOBToTree's callback whether a handle was
 * new. The ascending handle list from an in-order walk feeds the hived count and the file-size
 * total.
 */
#include "blobs/blobtree.h"

#include <algorithm>
#include <new>
#include <utility>

#include "blobs/blobsetfiles.h"
#include "foundation/log.h"

namespace {

// Set by AddBLOBToTree when it made a node.
bool nodeAdded = false;

void FreeNodes(BLOBTreeNode* node) {
  if (!node) return;
  FreeNodes(node->left);
  FreeNodes(node->right);
  delete node;
}

void CollectInOrder(const BLOBTreeNode* node, std::vector<BLOBHandle>& handles) {
  if (!node) return;
  CollectInOrder(node->left, handles);
  handles.push_back(node->handle);
  CollectInOrder(node->right, handles);
}

int64_t CountNodes(const BLOBTreeNode* node) {
  // A node holding handle 0 stops the count there, so it and its whole subtree count as none.
  if (!node || node->handle == 0) return 0;
  return 1 + CountNodes(node->left) + CountNodes(node->right);
}

}  // namespace

BLOBTree& BLOBTree::operator=(BLOBTree&& other) noexcept {
  if (this != &other) {
    FreeBLOBTree(*this);
    root = std::exchange(other.root, nullptr);
  }
  return *this;
}

BLOBTree::~BLOBTree() { FreeBLOBTree(*this); }

void RotateBLOBTreeLeft(BLOBTreeNode** slot) {
  BLOBTreeNode* node = *slot;
  BLOBTreeNode* right = node->right;
  node->right = right->left;
  right->left = node;
  // Example: a node of balance 2 whose right child has balance 1 becomes 2-1-1 = 0, and the child
  // becomes 1-1+0 = 0, so both end level.
  node->balance = node->balance - 1 - std::max(right->balance, 0);
  right->balance = right->balance - 1 + std::min(node->balance, 0);
  *slot = right;
}

void RotateBLOBTreeRight(BLOBTreeNode** slot) {
  BLOBTreeNode* node = *slot;
  BLOBTreeNode* left = node->left;
  node->left = left->right;
  left->right = node;
  node->balance = node->balance + 1 - std::min(left->balance, 0);
  left->balance = left->balance + 1 + std::max(node->balance, 0);
  *slot = left;
}

int AddBLOBToTree(BLOBTreeNode** slot, BLOBHandle handle) {
  BLOBTreeNode* node = *slot;
  if (!node) {
    node = new (std::nothrow) BLOBTreeNode{handle, 0, nullptr, nullptr};
    if (!node) {
      LogMessage(0, "AddBLOBToTree:Unable to allocate space for node");
      return -1;
    }
    *slot = node;
    nodeAdded = true;
    return 1;
  }
  if (handle == node->handle) return 0;
  const bool right = handle > node->handle;
  const int grew = AddBLOBToTree(right ? &node->right : &node->left, handle);
  if (grew <= 0) return grew;
  node->balance += right ? grew : -grew;
  // Balance 0 means the insert filled the shorter side, so the height is unchanged; 1 or -1 means
  // this subtree just grew by one.
  if (node->balance == 0) return 0;
  if (node->balance == -1 || node->balance == 1) return 1;
  if (node->balance == -2) {
    // A left child that leans right is first turned left, which makes the single right turn at
    // this node enough to balance it.
    if (node->left->balance > 0) RotateBLOBTreeLeft(&node->left);
    RotateBLOBTreeRight(slot);
  } else {
    // Example, inserting 1, 2, 3: node 1 reaches balance 2 with right child 2 at balance 1, and
    // one left turn puts 2 on top with both balances 0. The subtree is back to its former height,
    // hence 0.
    if (node->right->balance < 0) RotateBLOBTreeRight(&node->right);
    RotateBLOBTreeLeft(slot);
  }
  return 0;
}

bool BLOBTreeNodeAdded() { return nodeAdded; }

int AddEveryBLOBToTree(BLOBTree& tree, BLOBHandle handle) {
  if (handle == 0) return 0;
  nodeAdded = false;
  const int added = AddBLOBAndItsEntries(handle, [&](BLOBHandle next) {
    // Cleared before each handle, so the callback answers 1 only for a handle that made a new node
    // and 0 for a repeat.
    nodeAdded = false;
    const int grew = AddBLOBToTree(&tree.root, next);
    return grew < 0 ? -1 : nodeAdded ? 1 : 0;
  });
  // Any result of the walk other than 0 is logged as a failure, and the tree is emptied.
  if (added == 0) return 0;
  LogMessage(0, "AddEveryBLOBToTree:Failed to Add BLOB to tree");
  FreeBLOBTree(tree);
  return -1;
}

int IsBLOBInTree(const BLOBTree& tree, BLOBHandle handle) {
  for (const BLOBTreeNode* node = tree.root; node; node = handle < node->handle ? node->left : node->right)
    if (node->handle == handle) return 1;
  return 0;
}

void FreeBLOBTree(BLOBTree& tree) { FreeNodes(std::exchange(tree.root, nullptr)); }

std::vector<BLOBHandle> BLOBTreeHandles(const BLOBTree& tree) {
  std::vector<BLOBHandle> handles;
  CollectInOrder(tree.root, handles);
  return handles;
}

int64_t CountBLOBTree(const BLOBTree& tree) { return CountNodes(tree.root); }

int64_t GetNumHivedBLOBsInTree(const BLOBTree& tree) {
  return CountHivedBLOBs(BLOBTreeHandles(tree), "GetNumHivedBLOBsInList");
}

int64_t GetBLOBTreeFileSize(const BLOBTree& tree) { return SumBLOBFileSizesKB(BLOBTreeHandles(tree), "GetBLFileSize"); }
