#include "fulltext/wordends.h"

#include <functional>

namespace {

constexpr size_t kFirstSlots = 1024;

}  // namespace

uint64_t FTSWordEnds::Hash(std::string_view word) { return std::hash<std::string_view>{}(word); }

FTSWordEnd* FTSWordEnds::Find(std::string_view word) {
  if (slots_.empty()) return nullptr;
  const uint64_t hash = Hash(word);
  const uint32_t tag = static_cast<uint32_t>(hash >> 32);
  const size_t mask = slots_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.end == 0) return nullptr;
    if (slot.tag != tag) continue;
    FTSWordEnd& end = ends_[slot.end - 1];
    if (WordOf(end) == word) return &end;
  }
}

FTSWordEnd& FTSWordEnds::Add(std::string_view word, uint32_t node, uint32_t chainEntry) {
  // At most half the slots in use, so a search meets a free slot soon.
  if ((ends_.size() + 1) * 2 > slots_.size()) Grow();
  const uint64_t hash = Hash(word);
  const size_t mask = slots_.size() - 1;
  size_t at = static_cast<size_t>(hash) & mask;
  while (slots_[at].end != 0) at = (at + 1) & mask;
  slots_[at] = Slot{static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(ends_.size() + 1)};
  FTSWordEnd end;
  end.node = node;
  end.chainEntry = chainEntry;
  end.wordAt = static_cast<uint32_t>(words_.size());
  end.length = static_cast<uint32_t>(word.size());
  words_.append(word);
  return ends_.emplace_back(end);
}

void FTSWordEnds::Grow() {
  std::vector<Slot> slots(slots_.empty() ? kFirstSlots : slots_.size() * 2);
  const size_t mask = slots.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.end == 0) continue;
    size_t at = static_cast<size_t>(Hash(WordOf(ends_[slot.end - 1]))) & mask;
    while (slots[at].end != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }
  slots_ = std::move(slots);
}

void FTSWordEnds::Pend(FTSWordEnd& end, uint32_t value) {
  if (end.pending != 0 && end.lastPending == value) return;
  const uint32_t index = static_cast<uint32_t>(&end - ends_.data());
  if (end.pending == 0) order_.push_back(index);
  ++end.pending;
  end.lastPending = value;
  if (runs_.empty() || runs_.back().value != value) runs_.push_back(PendingRun{value, pendingWords_.size()});
  pendingWords_.push_back(index);
}

void FTSWordEnds::Gather() {
  size_t next = 0;
  for (uint32_t index : order_) {
    ends_[index].gathered = next;
    next += ends_[index].pending;
  }
  gathered_.resize(next);
  for (size_t run = 0; run < runs_.size(); ++run) {
    const size_t last = run + 1 < runs_.size() ? runs_[run + 1].first : pendingWords_.size();
    for (size_t i = runs_[run].first; i < last; ++i) gathered_[ends_[pendingWords_[i]].gathered++] = runs_[run].value;
  }
}
