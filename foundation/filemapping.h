// Writes into a file through a shared mapping of it.
//
// A write through the mapping copies the bytes into the kernel's cache of the file's pages,
// where a write() would put them, without the file system's write path: a crash of the
// process loses nothing that a write() would have kept, and readers of the file see the
// bytes at once.
//
// The kernel maps only what lies inside the file: a copy into the last page past the
// file's end is lost, and one into a page wholly past it raises SIGBUS. The caller writes
// only where it has just found the file to reach (and extends the file with ordinary
// writes). Should another program cut the file short between that look and the copy, the
// copy does not end the process: it fails, the mapping is given up, and the caller writes
// through the file instead.
#pragma once

#include <cstddef>
#include <cstdint>

class FileMapping {
 public:
  FileMapping() = default;
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping() { Unmap(); }

  // Maps the first length bytes of the open file (which may be shorter, and grow) for
  // reading and writing. False when it cannot be mapped.
  bool Map(int fd, size_t length);
  void Unmap();
  bool Mapped() const { return base_ != nullptr; }
  size_t Length() const { return length_; }

  // Copies size bytes to offset of the file, which the mapping must cover and the file
  // must reach. False when another program has cut the file short of them since: the
  // mapping is then given up, and the bytes may be lost from the file.
  bool Write(uint64_t offset, const void* data, size_t size);

 private:
  uint8_t* base_ = nullptr;
  size_t length_ = 0;
};
