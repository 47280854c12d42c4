// The memory that result sets hold. Every chunk of rows is a block counted while it
// lives, so the server knows what its searches hold in all and per session; a block that
// would take the total past its limit is refused, and the search that asked for it fails.
// Large blocks are pages mapped for the block alone: releasing a set gives its memory back
// to the system at once, but for the last few MiB, kept for the next searches to write
// into, so what the server holds follows what its searches hold, not the most they ever
// held. A mapping's pages are filled in ahead of the rows written into it, a few MiB at a
// time, rather than a page at each first write (and never where no row reaches: a set
// that grows by large blocks writes little of its last), and blocks of megabytes lie in
// huge pages where the system gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// Limits on what result sets hold: all of them together, and the searches one session
// keeps (checked as a search is kept). Settings SEARCHMEMORY and SEARCHMEMORYPERSESSION.
struct SearchMemoryLimits {
  size_t total = size_t{256} << 20;
  size_t perSession = size_t{64} << 20;
};
void SetSearchMemoryLimits(const SearchMemoryLimits& limits);
const SearchMemoryLimits& GetSearchMemoryLimits();

// Bytes every block of rows holds together right now, and what the total limit leaves.
size_t SearchMemoryInUse();
size_t SearchMemoryLeft();

// Room for rows.
class SearchRowBlock {
 public:
  SearchRowBlock() = default;
  SearchRowBlock(SearchRowBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        bytes_(std::exchange(other.bytes_, 0)),
        mappedBytes_(std::exchange(other.mappedBytes_, 0)),
        prepared_(std::exchange(other.prepared_, 0)) {}
  SearchRowBlock& operator=(SearchRowBlock&& other) noexcept;
  SearchRowBlock(const SearchRowBlock&) = delete;
  SearchRowBlock& operator=(const SearchRowBlock&) = delete;
  ~SearchRowBlock() { Release(); }

  // A block of that many bytes (at least one); an empty block (logged) when it would take
  // what result sets hold past the total limit, or when memory is short.
  static SearchRowBlock Allocate(size_t bytes);

  uint8_t* get() const { return data_; }
  size_t size() const { return bytes_; }
  explicit operator bool() const { return data_ != nullptr; }
  // Keeps the first bytes and gives the rest back; false (the block as it was) when it
  // cannot.
  bool Shrink(size_t bytes);
  // Called before writing the block's first bytes (up to bytes from its start): fills in
  // the pages there and a few MiB beyond at once where they are not yet.
  void Prepare(size_t bytes) {
    if (bytes > prepared_) PrepareTo(bytes);
  }

 private:
  void Release();
  void PrepareTo(size_t bytes);

  uint8_t* data_ = nullptr;
  size_t bytes_ = 0;
  size_t mappedBytes_ = 0;  // the length of the block's own mapping; 0: from the heap
  size_t prepared_ = 0;     // bytes from the start whose pages are filled in
};
