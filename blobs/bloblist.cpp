/*
 * Keeps a sorted, repeat-free, singly linked set of BLOB handles and copies it out as a vector for
 * the set-wide file operations. Insertion walks a pointer to the link it may replace, so the head
 * and inner links are handled the same way. Lookups stop early because the order is ascending.
 * Counting hived BLOBs and summing sizes pass the handles, still ascending, to blobsetfiles, whose
 * binary searches rely on that order.
 */
#include "blobs/bloblist.h"

#include <new>
#include <utility>

#include "blobs/blobsetfiles.h"
#include "foundation/log.h"

BLOBList& BLOBList::operator=(BLOBList&& other) noexcept {
  if (this != &other) {
    // The list's own nodes are freed before it takes the other's. The self-check keeps a self-move
    // from freeing the nodes it would keep.
    FreeBLOBList(*this);
    head = std::exchange(other.head, nullptr);
  }
  return *this;
}

BLOBList::~BLOBList() { FreeBLOBList(*this); }

int InsertBLOBInList(BLOBList& list, BLOBHandle handle) {
  if (handle == 0) return 0;
  BLOBListNode** slot = &list.head;
  while (*slot && (*slot)->handle < handle) slot = &(*slot)->next;
  if (*slot && (*slot)->handle == handle) return 0;
  // The new node links to the node it goes before. Inserting 5 into 3→7 stops at 3's next link and
  // gives 3→5→7.
  BLOBListNode* node = new (std::nothrow) BLOBListNode{handle, *slot};
  if (!node) {
    LogMessage(0, "Unable to allocate space for BLOB List");
    return -1;
  }
  *slot = node;
  return 1;
}

int IsBLOBInList(const BLOBList& list, BLOBHandle handle) {
  for (const BLOBListNode* node = list.head; node && node->handle <= handle; node = node->next)
    if (node->handle == handle) return 1;
  return 0;
}

int AddEveryBLOBToList(BLOBList& list, BLOBHandle handle) {
  if (AddBLOBAndItsEntries(handle, [&](BLOBHandle next) { return InsertBLOBInList(list, next); }) == 0) return 0;
  // On failure the whole list is emptied, including handles it held before the call.
  FreeBLOBList(list);
  return -1;
}

void FreeBLOBList(BLOBList& list) {
  // Iteratively, so a long list never deepens the stack.
  for (BLOBListNode* node = std::exchange(list.head, nullptr); node;) delete std::exchange(node, node->next);
}

std::vector<BLOBHandle> BLOBListHandles(const BLOBList& list) {
  std::vector<BLOBHandle> handles;
  for (const BLOBListNode* node = list.head; node; node = node->next) handles.push_back(node->handle);
  return handles;
}

int64_t CountBLOBList(const BLOBList& list) {
  int64_t count = 0;
  for (const BLOBListNode* node = list.head; node; node = node->next) ++count;
  return count;
}

int64_t GetNumHivedBLOBsInList(const BLOBList& list) {
  return CountHivedBLOBs(BLOBListHandles(list), "GetNumHivedBLOBsInList");
}

int64_t GetBLFileSize(const BLOBList& list) { return SumBLOBFileSizesKB(BLOBListHandles(list), "GetBLFileSize"); }
