// Memory for large buffers in huge pages. A buffer of megabytes written from end to end
// (a result set, an index file built in memory) otherwise takes its pages one fault at a
// time, 4 KiB a fault, each fault costing far more than the bytes written into it (on a
// virtual machine many times more again); in huge pages the kernel maps 2 MiB at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

inline constexpr size_t kHugePageSize = size_t{2} << 20;

// A new mapping of length bytes (a whole number of pages) that starts on a huge-page
// boundary and asks for huge pages (a hint: without them the pages come as they are first
// written); nullptr when none can be had. munmap(start, length) gives it back.
uint8_t* MapHugePages(size_t length);

// Memory for bytes bytes: from the heap below kHugePageSize, else a mapping of its own in
// huge pages; nullptr when none can be had. FreeLargeBuffer takes the same size back.
void* AllocateLargeBuffer(size_t bytes);
void FreeLargeBuffer(void* data, size_t bytes);

// An allocator for containers that grow large, such as a file's bytes held whole.
template <typename T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}
  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    void* data = AllocateLargeBuffer(count * sizeof(T));
    if (data == nullptr) throw std::bad_alloc();
    return static_cast<T*>(data);
  }
  void deallocate(T* data, size_t count) noexcept { FreeLargeBuffer(data, count * sizeof(T)); }
  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;
