#include "foundation/filemapping.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/files.h"

namespace {

// Writes land in the file as written; a write into pages that another program cut off the
// file fails without ending the process and gives the mapping up.
TEST(FileMapping, WritesLandInTheFileAndACutFileFailsTheWrite) {
  char pattern[] = "/tmp/corvane-filemapping-XXXXXX";
  UniqueFd fd(mkstemp(pattern));
  ASSERT_TRUE(fd.Valid());
  const std::string path = pattern;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  ASSERT_EQ(ftruncate(fd.Get(), static_cast<off_t>(4 * page)), 0);

  FileMapping mapping;
  ASSERT_TRUE(mapping.Map(fd.Get(), 4 * page));
  const std::string text = "written through the mapping";
  ASSERT_TRUE(mapping.Write(3 * page - 4, text.data(), text.size()));  // across a page boundary
  std::vector<uint8_t> bytes = ReadFileToBuffer(path).value_or(std::vector<uint8_t>{});
  ASSERT_EQ(bytes.size(), 4 * page);
  EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(3 * page - 4),
                        bytes.begin() + static_cast<std::ptrdiff_t>(3 * page - 4 + text.size())),
            text);
  EXPECT_FALSE(mapping.Write(4 * page - 2, text.data(), text.size()));  // past the mapping
  EXPECT_TRUE(mapping.Mapped());

  ASSERT_EQ(ftruncate(fd.Get(), static_cast<off_t>(page)), 0);
  EXPECT_FALSE(mapping.Write(2 * page, text.data(), text.size()));
  EXPECT_FALSE(mapping.Mapped());
  EXPECT_FALSE(mapping.Write(0, text.data(), text.size()));
  unlink(path.c_str());
}

}  // namespace
