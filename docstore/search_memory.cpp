#include "docstore/search_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/log.h"

namespace {

// Blocks of this size and more are mapped pages of their own; smaller ones come from the
// heap, where a page each would waste more than they hold.
constexpr size_t kMapFrom = 64 * 1024;
// Blocks of this size and more hold whole huge pages.
constexpr size_t kHugeFrom = 4 << 20;

struct SearchMemory {
  SearchMemoryLimits limits;
  size_t inUse = 0;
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
    mapped_ = std::exchange(other.mapped_, false);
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
  if (bytes >= kHugeFrom) {
    // Huge pages where the system gives them: a block of a million rows is then made in
    // a few hundred steps rather than tens of thousands, each of which costs far more
    // where the system's memory is itself given on demand, as in a virtual machine. The
    // pages are made at once, as the rows will fill them (on demand where the system
    // cannot make them ahead).
    void* pages = mmap(nullptr, Pages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return block;
    madvise(pages, Pages(bytes), MADV_HUGEPAGE);
    madvise(pages, Pages(bytes), MADV_POPULATE_WRITE);
    block.data_ = static_cast<uint8_t*>(pages);
    block.mapped_ = true;
  } else if (bytes >= kMapFrom) {
    // The pages are all made at once, as the rows will fill them: one call rather than a
    // fault per page as each is first written.
    void* pages =
        mmap(nullptr, Pages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pages == MAP_FAILED) return block;
    block.data_ = static_cast<uint8_t*>(pages);
    block.mapped_ = true;
  } else {
    block.data_ = static_cast<uint8_t*>(std::malloc(bytes));
    if (block.data_ == nullptr) return block;
  }
  block.bytes_ = bytes;
  memory.inUse += bytes;
  return block;
}

bool SearchRowBlock::Shrink(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (data_ == nullptr || bytes >= bytes_) return data_ != nullptr;
  if (mapped_) {
    // Whole pages past the kept bytes go back; a mapping shrinks where it is.
    const size_t keep = Pages(bytes);
    if (keep < Pages(bytes_) && munmap(data_ + keep, Pages(bytes_) - keep) != 0) return false;
  } else {
    void* moved = std::realloc(data_, bytes);
    if (moved == nullptr) return false;
    data_ = static_cast<uint8_t*>(moved);
  }
  Memory().inUse -= bytes_ - bytes;
  bytes_ = bytes;
  return true;
}

void SearchRowBlock::Release() {
  if (data_ == nullptr) return;
  if (mapped_) {
    munmap(data_, Pages(bytes_));
  } else {
    std::free(data_);
  }
  Memory().inUse -= bytes_;
  data_ = nullptr;
  bytes_ = 0;
  mapped_ = false;
}
