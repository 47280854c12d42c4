// BLOBList: a set of BLOB handles as a singly linked list in ascending handle order,
// without repeats and without handle 0. The hive collects the BLOBs of its rows into one
// (or into a BLOBTree, blobs/blobtree.h), with every BLOB inside their containers.
//
// Operations that can fail answer a status apart from the set, so an empty set is never
// mistaken for a failure: 0 (or a count) on success, negative on failure.
#pragma once

#include <cstdint>
#include <vector>

#include "blobs/blobtypes.h"

struct BLOBListNode {
  BLOBHandle handle = 0;
  BLOBListNode* next = nullptr;
};

// Owns its nodes; an empty list has no head.
struct BLOBList {
  BLOBListNode* head = nullptr;

  BLOBList() = default;
  BLOBList(BLOBList&& other) noexcept : head(other.head) { other.head = nullptr; }
  BLOBList& operator=(BLOBList&& other) noexcept;
  BLOBList(const BLOBList&) = delete;
  BLOBList& operator=(const BLOBList&) = delete;
  ~BLOBList();
};

// Inserts the handle in order: 1 inserted, 0 when it is 0 or already there, -1 (logged)
// when no node can be allocated (the list is left as it was).
int InsertBLOBInList(BLOBList& list, BLOBHandle handle);
// 1 when the handle is in the list, else 0.
int IsBLOBInList(const BLOBList& list, BLOBHandle handle);
// Inserts the handle and, when it was new and is a container, every BLOB inside it (at
// any depth, each once; a container that holds itself is followed once). Containers are
// read from the store that keeps each of them. 0, or -1 (logged) when a node cannot be
// allocated or a container cannot be read: the list is then emptied.
int AddEveryBLOBToList(BLOBList& list, BLOBHandle handle);
// Frees every node; the list is empty afterwards.
void FreeBLOBList(BLOBList& list);

// The handles in ascending order.
std::vector<BLOBHandle> BLOBListHandles(const BLOBList& list);
// The number of handles (0 for an empty list).
int64_t CountBLOBList(const BLOBList& list);
// How many of the handles the master BLOB.dat records as hived.
int64_t GetNumHivedBLOBsInList(const BLOBList& list);
// The total size of the BLOBs' data files in the home directory in KB, each file
// rounded to the nearest KB (0 for an empty list).
int64_t GetBLFileSize(const BLOBList& list);
