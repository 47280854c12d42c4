/*
 * Hands out large buffers: below kHugePageSize from the heap, else as an anonymous mapping moved
 * to a huge-page boundary. Freeing picks the same path from the size, so the size given back must
 * match the size allocated.
 */
#include "foundation/hugepages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace {

size_t WholePages(size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

uint8_t* MapHugePages(size_t length) {
  void* wide = mmap(nullptr, length + kHugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (wide == MAP_FAILED) return nullptr;
  uint8_t* start = static_cast<uint8_t*>(wide);
  // Mapping one huge page extra lets the start slide up to the next boundary; the unused head and
  // tail are then unmapped.
  const size_t before = (kHugePageSize - reinterpret_cast<uintptr_t>(start) % kHugePageSize) % kHugePageSize;
  if (before > 0) munmap(start, before);
  munmap(start + before + length, kHugePageSize - before);
  madvise(start + before, length, MADV_HUGEPAGE);
  return start + before;
}

void* AllocateLargeBuffer(size_t bytes) {
  if (bytes < kHugePageSize) return std::malloc(bytes == 0 ? 1 : bytes);
  if (bytes > SIZE_MAX - 2 * kHugePageSize) return nullptr;
  return MapHugePages(WholePages(bytes));
}

void FreeLargeBuffer(void* data, size_t bytes) {
  if (data == nullptr) return;
  if (bytes < kHugePageSize)
    std::free(data);
  else
    munmap(data, WholePages(bytes));
}
