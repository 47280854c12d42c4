#include "docstore/search_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "foundation/hugepages.h"
#include "foundation/log.h"

namespace {

// Blocks of this size and more are mapped pages of their own; smaller ones come from the
// heap, where a page each would waste more than they hold.
constexpr size_t kMapFrom = 64 * 1024;

// Mappings of released blocks kept for the blocks that follow, up to this many bytes (the
// oldest go back first). A page mapped afresh is zeroed and mapped by the kernel on its
// first write, one page at a time, which costs far more than the rows written into it (on
// a virtual machine many times more again); a search that follows another writes into
// pages the process has.
constexpr size_t kKeptBytes = size_t{8} << 20;
constexpr size_t kMostKept = 16;
// How far ahead of the rows written a mapping's pages are filled in, at once.
constexpr size_t kPrepareStep = 2 * kHugePageSize;

struct KeptMapping {
  uint8_t* data = nullptr;
  size_t length = 0;
};

// Plain values only: the searches the server frees as it exits release their blocks after
// the process's statics are gone.
struct SearchMemory {
  SearchMemoryLimits limits;
  size_t inUse = 0;
  std::array<KeptMapping, kMostKept> kept{};  // oldest first
  size_t keptCount = 0;
  size_t keptBytes = 0;
};

SearchMemory& Memory() {
  static SearchMemory memory;
  return memory;
}

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

size_t Pages(size_t bytes) { return (bytes + PageSize() - 1) / PageSize() * PageSize(); }

constexpr size_t kMiB = size_t{1} << 20;

// A new mapping of length bytes (whole pages); nullptr when none can be had. A small one
// has its pages filled in at once (one call, rather than a fault at the first write of
// each); a large one starts on a huge-page boundary and asks for huge pages, which are
// filled in as rows come (SearchRowBlock::Prepare).
uint8_t* MapPages(size_t length) {
  if (length < kHugePageSize) {
    void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return pages == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pages);
  }
  return MapHugePages(length);
}

// Pages for a block of length bytes: the smallest kept mapping that holds them, else a new
// mapping; mapped gets the length of the mapping.
uint8_t* TakePages(size_t length, size_t& mapped) {
  SearchMemory& memory = Memory();
  size_t best = memory.keptCount;
  for (size_t i = 0; i < memory.keptCount; ++i)
    if (memory.kept[i].length >= length && (best == memory.keptCount || memory.kept[i].length < memory.kept[best].length))
      best = i;
  if (best == memory.keptCount) {
    mapped = length;
    return MapPages(length);
  }
  const KeptMapping taken = memory.kept[best];
  std::copy(memory.kept.begin() + best + 1, memory.kept.begin() + memory.keptCount, memory.kept.begin() + best);
  --memory.keptCount;
  memory.keptBytes -= taken.length;
  mapped = taken.length;
  return taken.data;
}

// Gives the oldest kept mapping back to the system.
void ReturnOldest(SearchMemory& memory) {
  munmap(memory.kept[0].data, memory.kept[0].length);
  memory.keptBytes -= memory.kept[0].length;
  std::copy(memory.kept.begin() + 1, memory.kept.begin() + memory.keptCount, memory.kept.begin());
  --memory.keptCount;
}

// Keeps a released block's mapping for a later block, giving back the oldest beyond
// kKeptBytes or kMostKept.
void KeepPages(uint8_t* data, size_t length) {
  SearchMemory& memory = Memory();
  if (length > kKeptBytes) {
    munmap(data, length);
    return;
  }
  if (memory.keptCount == kMostKept) ReturnOldest(memory);
  memory.kept[memory.keptCount++] = KeptMapping{data, length};
  memory.keptBytes += length;
  while (memory.keptBytes > kKeptBytes) ReturnOldest(memory);
}

}  // namespace

void SetSearchMemoryLimits(const SearchMemoryLimits& limits) { Memory().limits = limits; }

const SearchMemoryLimits& GetSearchMemoryLimits() { return Memory().limits; }

size_t SearchMemoryInUse() { return Memory().inUse; }

size_t SearchMemoryLeft() {
  const SearchMemory& memory = Memory();
  return memory.inUse < memory.limits.total ? memory.limits.total - memory.inUse : 0;
}

SearchRowBlock& SearchRowBlock::operator=(SearchRowBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    mappedBytes_ = std::exchange(other.mappedBytes_, 0);
    prepared_ = std::exchange(other.prepared_, 0);
  }
  return *this;
}

SearchRowBlock SearchRowBlock::Allocate(size_t bytes) {
  SearchMemory& memory = Memory();
  if (bytes == 0) bytes = 1;
  SearchRowBlock block;
  if (memory.inUse + bytes > memory.limits.total) {
    LogMessage(0, "Search results would hold more than the %zu MiB allowed for all searches (SEARCHMEMORY)",
               memory.limits.total / kMiB);
    return block;
  }
  if (bytes >= kMapFrom) {
    size_t mapped = 0;
    block.data_ = TakePages(Pages(bytes), mapped);
    if (block.data_ == nullptr) return block;
    block.mappedBytes_ = mapped;
  } else {
    block.data_ = static_cast<uint8_t*>(std::malloc(bytes));
    if (block.data_ == nullptr) return block;
    block.prepared_ = bytes;
  }
  block.bytes_ = bytes;
  memory.inUse += bytes;
  return block;
}

bool SearchRowBlock::Shrink(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (data_ == nullptr || bytes >= bytes_) return data_ != nullptr;
  if (mappedBytes_ > 0) {
    // Whole pages past the kept bytes go back; a mapping shrinks where it is.
    const size_t keep = Pages(bytes);
    if (keep < mappedBytes_) {
      if (munmap(data_ + keep, mappedBytes_ - keep) != 0) return false;
      mappedBytes_ = keep;
      prepared_ = std::min(prepared_, keep);
    }
  } else {
    void* moved = std::realloc(data_, bytes);
    if (moved == nullptr) return false;
    data_ = static_cast<uint8_t*>(moved);
  }
  Memory().inUse -= bytes_ - bytes;
  bytes_ = bytes;
  return true;
}

void SearchRowBlock::PrepareTo(size_t bytes) {
  // Whole steps from where the filled pages end, within the mapping. A system without
  // the call leaves the pages to come as they are first written.
  const size_t end = std::min(mappedBytes_, (bytes + kPrepareStep - 1) / kPrepareStep * kPrepareStep);
  if (end > prepared_) madvise(data_ + prepared_, end - prepared_, MADV_POPULATE_WRITE);
  prepared_ = std::max(end, bytes);
}

void SearchRowBlock::Release() {
  if (data_ == nullptr) return;
  if (mappedBytes_ > 0) {
    KeepPages(data_, mappedBytes_);
  } else {
    std::free(data_);
  }
  Memory().inUse -= bytes_;
  data_ = nullptr;
  bytes_ = 0;
  mappedBytes_ = 0;
  prepared_ = 0;
}
