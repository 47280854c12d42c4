// Large buffers in huge pages: a container that grows through the huge-page size keeps
// its bytes, a large block starts on a huge-page boundary, and a whole file read into one
// reads back as it is.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/files.h"
#include "foundation/hugepages.h"

namespace {

TEST(HugePages, ContainersGrowThroughTheHugePageSizeAndKeepTheirBytes) {
  HugePageVector<uint32_t> values;
  const uint32_t count = 3 * kHugePageSize / sizeof(uint32_t);
  for (uint32_t i = 0; i < count; ++i) values.push_back(i * 7);
  for (uint32_t i = 0; i < count; i += 4093) ASSERT_EQ(values[i], i * 7) << i;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(values.data()) % kHugePageSize, 0u) << "a large block starts on a boundary";
  HugePageVector<uint32_t> small{1, 2, 3};
  EXPECT_EQ(small.back(), 3u);
  values = small;
  EXPECT_EQ(values.size(), 3u);
  EXPECT_EQ(AllocateLargeBuffer(SIZE_MAX - 1), nullptr) << "a size no mapping can have";
}

TEST(HugePages, AWholeFileReadsBackAsItIs) {
  char pattern[] = "/tmp/corvane-huge-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/large";
  std::string bytes(kHugePageSize + 12345, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 4096);
  ASSERT_EQ(WriteBufferToFile(path, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
  const std::optional<HugePageVector<uint8_t>> read = ReadLargeFileToBuffer(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(std::string(read->begin(), read->end()) == bytes);
  EXPECT_FALSE(ReadLargeFileToBuffer(std::string(pattern) + "/none").has_value());
  std::filesystem::remove_all(pattern);
}

}  // namespace
