// The TIFF joins of faxes and e-mails: a BLOB's page files and a list of files joined
// into one TIFF that libtiff reads page by page with the same pixels; a truncated input,
// an empty list and a missing page are failures that leave no output.
#include <filesystem>

#include "foundation/files.h"
#include "pages/tiffjoin.h"
#include "tests/pages/tiff_fixture.h"

namespace {

using tifftest::Layout;
using TIFFJoin = tifftest::TIFFTest;

TEST_F(TIFFJoin, ThreePageFilesOfTwoPagesEachGiveSixPagesInOrder) {
  const Layout layouts[] = {{"first", false, COMPRESSION_NONE, 64, 40, 40, 1, 8, 2},
                            {"second", true, COMPRESSION_LZW, 48, 30, 7, 1, 8, 2},
                            {"third", false, COMPRESSION_PACKBITS, 32, 20, 5, 3, 8, 2}};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(tifftest::WriteTestTIFF(File("0000002a.00" + std::to_string(i + 1) + ".TIF"), layouts[i]));
  std::string error;
  ASSERT_EQ(JoinBLOBTIFFFiles(dir_.Path(), 0x2a, 3, &error), 0) << error;
  const std::optional<std::vector<tifftest::Page>> pages = tifftest::ReadPages(File("0000002a.TIF"));
  ASSERT_TRUE(pages.has_value());
  ASSERT_EQ(pages->size(), 6u);
  for (int i = 0; i < 6; ++i) {
    const Layout& layout = layouts[i / 2];
    EXPECT_EQ((*pages)[i].description, "page " + std::to_string(i % 2 + 1) + " of " + layout.what);
    EXPECT_EQ((*pages)[i].rows, tifftest::TestRows(layout, i % 2)) << "page " << i + 1;
  }

  // The list form gives the count.
  const std::string list = File("0000002a.003.TIF") + "\r\n" + File("0000002a.001.TIF") + "\n";
  WriteBufferToFile(File("list"), list.data(), list.size());
  EXPECT_EQ(JoinTIFFFileList(File("list"), File("listed.tif"), &error), 4) << error;
  const std::optional<std::vector<tifftest::Page>> listed = tifftest::ReadPages(File("listed.tif"));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ((*listed)[0].description, "page 1 of third");
  EXPECT_EQ((*listed)[3].description, "page 2 of first");
}

TEST_F(TIFFJoin, ATruncatedInputAnEmptyListOrAMissingPageIsAFailureWithoutOutput) {
  ASSERT_TRUE(tifftest::WriteTestTIFF(File("0000002a.001.TIF"), {"whole", false, COMPRESSION_NONE, 64, 40, 8, 1, 8, 2}));
  // The second page file ends in the middle of its strips.
  ASSERT_TRUE(tifftest::WriteTestTIFF(File("full.tif"), {"cut", false, COMPRESSION_NONE, 64, 40, 8, 1, 8, 3}));
  std::optional<std::vector<uint8_t>> bytes = ReadFileToBuffer(File("full.tif"));
  ASSERT_TRUE(bytes.has_value());
  bytes->resize(bytes->size() * 2 / 3);
  WriteBufferToFile(File("0000002a.002.TIF"), bytes->data(), bytes->size());
  std::string error;
  EXPECT_EQ(JoinBLOBTIFFFiles(dir_.Path(), 0x2a, 2, &error), -1);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(File("0000002a.TIF")));

  EXPECT_EQ(JoinBLOBTIFFFiles(dir_.Path(), 0x2a, 3, &error), -1) << "page 3 is missing";
  EXPECT_FALSE(std::filesystem::exists(File("0000002a.TIF")));
  EXPECT_EQ(JoinBLOBTIFFFiles(dir_.Path(), 0x2a, 0, &error), -1);
  EXPECT_EQ(error, "Invalid parameters for JoinBLOBTIFFFiles");
  EXPECT_EQ(JoinBLOBTIFFFiles(dir_.Path(), 0, 1, &error), -1);

  WriteBufferToFile(File("empty.list"), "", 0);
  EXPECT_EQ(JoinTIFFFileList(File("empty.list"), File("out.tif"), &error), -1);
  EXPECT_FALSE(std::filesystem::exists(File("out.tif"))) << "an empty list writes no file";
  EXPECT_EQ(JoinTIFFFileList(File("no.list"), File("out.tif"), &error), -1);
  EXPECT_FALSE(std::filesystem::exists(File("out.tif")));
}

}  // namespace
