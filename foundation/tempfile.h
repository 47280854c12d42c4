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

// A new private directory (mode 0700) "<prefix>XXXXXX" in parent, removed with everything
// in it when its holder goes, unless the holder released it. Empty holds none.
class ScopedTempDirectory {
 public:
  ScopedTempDirectory() = default;
  explicit ScopedTempDirectory(std::string path) : path_(std::move(path)) {}
  ScopedTempDirectory(ScopedTempDirectory&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}
  ScopedTempDirectory& operator=(ScopedTempDirectory&& other) noexcept;
  ScopedTempDirectory(const ScopedTempDirectory&) = delete;
  ScopedTempDirectory& operator=(const ScopedTempDirectory&) = delete;
  ~ScopedTempDirectory() { Remove(); }
  // The directory's path, without a trailing '/'.
  const std::string& Path() const { return path_; }
  bool Empty() const { return path_.empty(); }
  std::string File(const std::string& name) const;
  // Removes the directory and what is in it now.
  void Remove();
  // Keeps the directory: the caller owns it from now on.
  std::string Release() { return std::exchange(path_, std::string()); }

 private:
  std::string path_;
};

// The new directory, held; nullopt (errno set, nothing logged) when none can be made.
std::optional<ScopedTempDirectory> MakeScopedTempDirectory(const std::string& parent, const std::string& prefix);
