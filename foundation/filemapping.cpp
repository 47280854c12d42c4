#include "foundation/filemapping.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The copy under way through a mapping, for the bus error handler: the bytes it writes,
// and whether one of their pages was lost from the file.
std::atomic<uintptr_t> gCopyBegin{0};
std::atomic<uintptr_t> gCopyEnd{0};
volatile sig_atomic_t gCopyFaulted = 0;
uintptr_t gPageSize = 4096;
struct sigaction gPreviousBusAction {};
std::once_flag gHandlerInstalled;

// A write into a page that the file no longer holds raises SIGBUS. When it is the copy's,
// a blank private page takes the lost one's place, so the copy ends and reports the loss;
// any other bus error is handled as it was before this handler came.
void OnBusError(int signalNumber, siginfo_t* info, void* context) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  if (at >= gCopyBegin.load(std::memory_order_relaxed) && at < gCopyEnd.load(std::memory_order_relaxed)) {
    void* page = reinterpret_cast<void*>(at & ~(gPageSize - 1));
    if (mmap(page, gPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      gCopyFaulted = 1;
      return;
    }
  }
  if ((gPreviousBusAction.sa_flags & SA_SIGINFO) != 0) {
    gPreviousBusAction.sa_sigaction(signalNumber, info, context);
  } else if (gPreviousBusAction.sa_handler != SIG_DFL && gPreviousBusAction.sa_handler != SIG_IGN) {
    gPreviousBusAction.sa_handler(signalNumber);
  } else {
    // The default action: it ends the process once this handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
    raise(SIGBUS);
  }
}

void InstallBusErrorHandler() {
  gPageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &gPreviousBusAction);
}

}  // namespace

FileMapping::FileMapping(FileMapping&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), length_(std::exchange(other.length_, 0)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  std::swap(base_, other.base_);
  std::swap(length_, other.length_);
  return *this;
}

bool FileMapping::Map(int fd, size_t length) {
  Unmap();
  if (length == 0) return false;
  std::call_once(gHandlerInstalled, InstallBusErrorHandler);
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return false;
  base_ = static_cast<uint8_t*>(base);
  length_ = length;
  return true;
}

void FileMapping::Unmap() {
  if (base_ != nullptr) munmap(base_, length_);
  base_ = nullptr;
  length_ = 0;
}

bool FileMapping::Write(uint64_t offset, const void* data, size_t size) {
  if (base_ == nullptr || offset > length_ || size > length_ - offset) return false;
  uint8_t* target = base_ + offset;
  gCopyFaulted = 0;
  gCopyBegin.store(reinterpret_cast<uintptr_t>(target), std::memory_order_relaxed);
  gCopyEnd.store(reinterpret_cast<uintptr_t>(target) + size, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  memcpy(target, data, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gCopyBegin.store(0, std::memory_order_relaxed);
  gCopyEnd.store(0, std::memory_order_relaxed);
  if (gCopyFaulted == 0) return true;
  Unmap();
  return false;
}
