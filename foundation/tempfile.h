// Unique temporary files.
#pragma once

#include <optional>
#include <string>
#include <utility>

// Creates a new empty file "CVNxxxxxx" (mode 0600) in directory, or in the system's
// temporary directory when directory is empty, and returns its path. The caller
// deletes it. nullopt (logged) when no file can be made.
std::optional<std::string> MakeTempFileName(const std::string& directory = "");

// A file that is deleted when its holder goes: a temporary file used on every path of a
// request, so no failure leaves it behind. Empty holds none.
class ScopedTempFile {
 public:
  ScopedTempFile() = default;
  explicit ScopedTempFile(std::string path) : path_(std::move(path)) {}
  ScopedTempFile(ScopedTempFile&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}
  ScopedTempFile& operator=(ScopedTempFile&& other) noexcept;
  ScopedTempFile(const ScopedTempFile&) = delete;
  ScopedTempFile& operator=(const ScopedTempFile&) = delete;
  ~ScopedTempFile() { Remove(); }

  const std::string& Path() const { return path_; }
  bool Empty() const { return path_.empty(); }
  // Deletes the file now.
  void Remove();

 private:
  std::string path_;
};

// MakeTempFileName's new file, held so that it goes with its holder; nullopt (logged)
// when none can be made.
std::optional<ScopedTempFile> MakeScopedTempFile(const std::string& directory = "");
