// The words a document's pair in memory has met while it is written (fulltext/ftswrite.h):
// for each, its word-end node and its chain's directory entry (neither ever moves), so a
// word met again goes straight to its chain instead of walking the tree; and the row
// positions added to its chain but not yet written into it.
//
// A pair meets each word of every text it indexes, tens of millions of times for a large
// queue, so the table is built for that: the words lie one after another in one block and
// are found through an open-addressed table of small slots, and the pending positions of
// all words lie in one list in the order they came (a row's words together, its position
// written once), gathered word by word only when they are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/hugepages.h"

struct FTSWordEnd {
  uint32_t node = 0;        // the word-end node's offset in the word file
  uint32_t chainEntry = 0;  // its chain's directory entry's offset in the chain file
  uint32_t wordAt = 0;      // where the word lies in the table's block of words
  uint32_t length = 0;
  uint32_t pending = 0;      // positions pending for it
  uint32_t lastPending = 0;  // the last of them
  size_t gathered = 0;       // while they are written: where its positions go
};

class FTSWordEnds {
 public:
  size_t Size() const { return ends_.size(); }
  // The word's end, or nullptr when it has not been met. Valid until the next Add.
  FTSWordEnd* Find(std::string_view word);
  // Remembers a word not met before; its end, valid until the next Add.
  FTSWordEnd& Add(std::string_view word, uint32_t node, uint32_t chainEntry);
  // Adds a row position to the word's pending ones, unless it is the last of them already
  // (a word that comes again in a text).
  void Pend(FTSWordEnd& end, uint32_t value);
  // Calls write(end, positions) for every word with pending positions, in the order its
  // first one came, the positions in the order they came; then none is pending. False
  // when a write returned false (the others are written all the same).
  template <typename Write>
  bool WriteAllPending(Write write);

 private:
  struct Slot {
    uint32_t tag = 0;  // the high half of the word's hash
    uint32_t end = 0;  // 1 + the index of its end; 0 for a free slot
  };
  // A row position and where its words begin in pendingWords_.
  struct PendingRun {
    uint32_t value;
    size_t first;
  };

  static uint64_t Hash(std::string_view word);
  std::string_view WordOf(const FTSWordEnd& end) const { return {words_.data() + end.wordAt, end.length}; }
  void Grow();
  void Gather();

  std::vector<FTSWordEnd> ends_;
  std::string words_;
  std::vector<Slot> slots_;
  HugePageVector<uint32_t> pendingWords_;  // the index of a word's end, for each pending position
  std::vector<PendingRun> runs_;
  std::vector<uint32_t> order_;  // the words with pending positions, by their first one
  HugePageVector<uint32_t> gathered_;  // the pending positions word by word, while they are written
};

template <typename Write>
bool FTSWordEnds::WriteAllPending(Write write) {
  if (order_.empty()) return true;
  Gather();
  bool written = true;
  for (uint32_t index : order_) {
    FTSWordEnd& end = ends_[index];
    const std::span<const uint32_t> positions(gathered_.data() + end.gathered - end.pending, end.pending);
    end.pending = 0;
    written = write(end, positions) && written;
  }
  order_.clear();
  pendingWords_.clear();
  runs_.clear();
  return written;
}
