// The TIFF page copier: joins of the layouts scanners write, read back by libtiff page by
// page with the same pixels and values; the strip limit; damaged files refused; the
// output's word alignment; the split of Group 4 files into pages.
#include <unistd.h>

#include <filesystem>

#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "pages/pagenames.h"
#include "pages/tiffpages.h"
#include "tests/pages/tiff_fixture.h"

namespace {

using tifftest::Layout;
using TIFFPages = tifftest::TIFFTest;

// The whole file as a string, or an empty string when ReadFileToBuffer returns nothing; the tests
// below parse these bytes directly as a TIFF.
std::string ReadAll(const std::string& path) {
  std::optional<std::vector<uint8_t>> bytes = ReadFileToBuffer(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

// The offsets of the directories of a little-endian file, and whether every out-of-line
// value lies on an even offset.
std::vector<uint32_t> DirectoryOffsets(const std::string& bytes, bool& valuesEven) {
  std::vector<uint32_t> offsets;
  valuesEven = true;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The walk starts at the first-directory offset in header bytes 4 to 7 and follows each
  // directory's next offset, which sits after its 2-byte entry count and 12-byte entries. For
  // example, a directory at 8 with 4 entries has its next offset at 8 + 2 + 48 = 58. The walk
  // stops at 0 or after 100 directories, so a chain that loops cannot run forever.
  for (uint32_t at = GetU32LE(data + 4); at != 0 && offsets.size() < 100; at = GetU32LE(data + at + 2 + 12 * GetU16LE(data + at))) {
    offsets.push_back(at);
    for (uint16_t e = 0; e < GetU16LE(data + at); ++e) {
      const uint8_t* entry = data + at + 2 + 12 * e;
      const uint16_t type = GetU16LE(entry + 2);
      // The value's byte size is its type's unit times the count: SHORT (3) is 2, LONG (4) is 4,
      // RATIONAL (5) is 8, and any other type is counted as 1, as for ASCII. An ImageDescription
      // of 20 characters is 20 bytes.
      const uint32_t size = (type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1) * GetU32LE(entry + 4);
      // Values of 4 bytes or less are stored in the entry itself, so only larger ones have an
      // offset whose evenness matters.
      if (size > 4 && GetU32LE(entry + 8) % 2 != 0) valuesEven = false;
    }
  }
  return offsets;
}

TEST_F(TIFFPages, JoinsEveryScannerLayoutWithTheSamePixelsAndValues) {
  const std::vector<Layout> layouts = {
      {"one strip, grey, little-endian"},
      {"strips of 8 rows, grey, big-endian", true, COMPRESSION_NONE, 64, 40, 8},
      {"LZW, RGB, strips of 5 rows", false, COMPRESSION_LZW, 33, 21, 5, 3, 8},
      {"LZW, RGB, big-endian, three pages", true, COMPRESSION_LZW, 17, 9, 4, 3, 8, 3},
      {"Group 4, two pages", false, COMPRESSION_CCITTFAX4, 1728, 50, 50, 1, 1, 2},
      {"Group 4, big-endian, strips of 16 rows", true, COMPRESSION_CCITTFAX4, 200, 70, 16, 1, 1},
      {"PackBits, odd width", false, COMPRESSION_PACKBITS, 99, 13, 3, 1, 8},
  };
  std::vector<std::string> inputs;
  for (size_t i = 0; i < layouts.size(); ++i) {
    inputs.push_back(File("in" + std::to_string(i) + ".tif"));
    ASSERT_TRUE(tifftest::WriteTestTIFF(inputs.back(), layouts[i])) << layouts[i].what;
  }
  std::string error;
  const int joined = JoinTIFFFiles(inputs, File("joined.tif"), &error);
  // Each input adds its own page count: seven layouts, one of three pages and one of two, give
  // 1+1+1+3+2+1+1 = 10 pages.
  ASSERT_EQ(joined, 1 + 1 + 1 + 3 + 2 + 1 + 1) << error;

  const std::optional<std::vector<tifftest::Page>> pages = tifftest::ReadPages(File("joined.tif"));
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), static_cast<size_t>(joined));
  size_t at = 0;
  for (const Layout& layout : layouts) {
    for (int p = 0; p < layout.pages; ++p, ++at) {
      const tifftest::Page& page = (*pages)[at];
      SCOPED_TRACE(std::string(layout.what) + ", page " + std::to_string(p + 1));
      EXPECT_EQ(page.width, layout.width);
      EXPECT_EQ(page.height, layout.height);
      EXPECT_EQ(page.compression, layout.compression);
      EXPECT_EQ(page.samples, layout.samples);
      EXPECT_EQ(page.bitsPerSample, layout.bitsPerSample);
      EXPECT_FLOAT_EQ(page.xResolution, 300);
      EXPECT_FLOAT_EQ(page.yResolution, 150);
      EXPECT_EQ(page.description, "page " + std::to_string(p + 1) + " of " + layout.what);
      // The decoded pixels must match what was written, so every strip, compression and byte order
      // was carried over unchanged.
      EXPECT_EQ(page.rows, tifftest::TestRows(layout, p));
    }
  }
  // A TIFF reader expects directories and values on even offsets.
  bool valuesEven = false;
  const std::vector<uint32_t> offsets = DirectoryOffsets(ReadAll(File("joined.tif")), valuesEven);
  // One directory per page, so the chain neither drops nor repeats a page.
  EXPECT_EQ(offsets.size(), static_cast<size_t>(joined));
  for (uint32_t offset : offsets) EXPECT_EQ(offset % 2, 0u) << offset;
  EXPECT_TRUE(valuesEven);
}

TEST_F(TIFFPages, ReadsPagesOneAtATimeAndEndsTheChainWithZero) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 3; ++i) {
    inputs.push_back(File("single" + std::to_string(i) + ".tif"));
    // Input 1 is big-endian and the others are little-endian, all with the default 64 by 40 grey
    // layout, so values read from either byte order are compared.
    ASSERT_TRUE(tifftest::WriteTestTIFF(inputs.back(), {"single", i == 1}));
  }
  TIFFPageBuffer buffer;
  // The buffer is initialised before the output is created. Each input is then opened, read,
  // appended and closed in turn, and the output is closed before the page is freed.
  InitTIFFPageBuffer(buffer);
  ASSERT_EQ(CreateTIFFFile(buffer, File("three.tif")), 1);
  for (const std::string& input : inputs) {
    ASSERT_EQ(OpenTIFFFile(buffer, input), 1);
    ASSERT_EQ(ReadTIFFPage(buffer), 1) << buffer.error;
    EXPECT_TRUE(HasTIFFPageData(buffer));
    const TIFFEntry* width = FindTIFFEntry(buffer, TIFFTagImageWidth);
    ASSERT_TRUE(width);
    EXPECT_EQ(width->value, 64u);
    const TIFFEntry* resolution = FindTIFFEntry(buffer, TIFFTagXResolution);
    ASSERT_TRUE(resolution);
    // XResolution is a RATIONAL, so it is checked through its numerator and denominator; 300 / 1
    // gives 300.
    EXPECT_EQ(resolution->numerator / resolution->denominator, 300u) << "the same values from either byte order";
    EXPECT_EQ(AppendTIFFPage(buffer), 1) << buffer.error;
    // A single-page file has no next directory, so a second read reports the end with 0 rather
    // than an error.
    EXPECT_EQ(ReadTIFFPage(buffer), 0) << "one page only";
    CloseTIFFInput(buffer);
  }
  CloseTIFFOutput(buffer);
  FreeTIFFPage(buffer);
  const std::string bytes = ReadAll(File("three.tif"));
  bool valuesEven = false;
  const std::vector<uint32_t> offsets = DirectoryOffsets(bytes, valuesEven);
  ASSERT_EQ(offsets.size(), 3u);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The last directory's next offset must be 0; otherwise a reader would follow the chain past the
  // third page.
  EXPECT_EQ(GetU32LE(data + offsets[2] + 2 + 12 * GetU16LE(data + offsets[2])), 0u);
  EXPECT_EQ(bytes.back(), '\0') << "the file ends with the byte the next page would overwrite";
  EXPECT_EQ(tifftest::ReadPages(File("three.tif"))->size(), 3u);
}

TEST_F(TIFFPages, CopiesUpTo256StripsAndRefusesMore) {
  // One row per strip makes the strip count equal the height: 256 strips here and 257 in the next
  // file.
  ASSERT_TRUE(tifftest::WriteTestTIFF(File("256.tif"), {"256 strips", false, COMPRESSION_NONE, 8, 256, 1}));
  ASSERT_TRUE(tifftest::WriteTestTIFF(File("257.tif"), {"257 strips", false, COMPRESSION_NONE, 8, 257, 1}));
  std::string error;
  EXPECT_EQ(JoinTIFFFiles({File("256.tif")}, File("out256.tif"), &error), 1) << error;
  // TestRows reads only the width, height, samples and bits, so this bare layout (8 wide, 256
  // high, 1 sample of 8 bits) rebuilds the written pixels.
  EXPECT_EQ(tifftest::ReadPages(File("out256.tif"))->at(0).rows, tifftest::TestRows({"", false, 0, 8, 256}, 0));
  EXPECT_EQ(JoinTIFFFiles({File("257.tif")}, File("out257.tif"), &error), -1);
  EXPECT_NE(error.find("257 strips"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(File("out257.tif"))) << "a failed join leaves no output";
}

// A little-endian TIFF of one directory at offset 8: the entries as given (tag, type,
// count, value), then the next-directory offset, then extra bytes.
struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};
std::string HandMadeTIFF(const std::vector<Entry>& entries, uint32_t next, size_t extra, uint32_t first = 8) {
  // Every byte starts as 0x01, so the strip data and the extra bytes are non-zero. The directory
  // is always written at offset 8; `first` changes only the header's pointer to it.
  std::string bytes(8 + 2 + 12 * entries.size() + 4 + extra, '\x01');
  auto* data = reinterpret_cast<uint8_t*>(bytes.data());
  data[0] = data[1] = 'I';
  PutU16LE(data + 2, 42);
  PutU32LE(data + 4, first);
  PutU16LE(data + 8, static_cast<uint16_t>(entries.size()));
  for (size_t e = 0; e < entries.size(); ++e) {
    uint8_t* at = data + 10 + 12 * e;
    PutU16LE(at, entries[e].tag);
    PutU16LE(at + 2, entries[e].type);
    PutU32LE(at + 4, entries[e].count);
    PutU32LE(at + 8, entries[e].value);
  }
  PutU32LE(data + 10 + 12 * entries.size(), next);
  return bytes;
}

TEST_F(TIFFPages, DamagedFilesAreRefusedClearly) {
  // Entries of a page whose one strip is the 16 bytes at offset 100 (file of 8 + 2 + 12 *
  // 4 + 4 + 100 = 162 bytes).
  const Entry width{256, 4, 1, 8}, length{257, 4, 1, 16}, offsets{273, 4, 1, 100}, counts{279, 4, 1, 16};
  struct Case {
    const char* what;
    std::string bytes;
    const char* why;  // part of the error
  };
  // `why` needs only to appear in the error text. Some worked cases: a strip at 150 ends at 166,
  // past 162 bytes; 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, yet it must still be refused; an
  // entry count of 0x7FFF needs far more than the 62-byte file; 200 ASCII bytes at 100 end at 300,
  // past the 174 bytes of a five-entry file.
  const std::vector<Case> cases = {
      {"a directory whose next offset is itself", HandMadeTIFF({width, length, offsets, counts}, 8, 100), "loops"},
      {"a first directory past the end", HandMadeTIFF({width, length, offsets, counts}, 0, 100, 5000),
       "passes the end"},
      {"an entry count past the end", HandMadeTIFF({width, length, offsets, counts}, 0, 0, 8).replace(8, 2, "\xff\x7f"),
       "passes the end"},
      {"a strip past the end", HandMadeTIFF({width, length, {273, 4, 1, 150}, counts}, 0, 100), "passes the end"},
      {"a strip whose end wraps", HandMadeTIFF({width, length, {273, 4, 1, 0xFFFFFFF0u}, {279, 4, 1, 0x20}}, 0, 100),
       "passes the end"},
      {"strip counts that disagree", HandMadeTIFF({width, length, {273, 4, 2, 100}, counts}, 0, 100), "strip offsets but"},
      {"values past the end", HandMadeTIFF({width, length, {270, 2, 200, 100}, offsets, counts}, 0, 100),
       "pass the end"},
      {"no strips", HandMadeTIFF({width, length}, 0, 100), "no strip offsets"},
      {"tiles", HandMadeTIFF({width, length, {324, 4, 1, 100}, {325, 4, 1, 16}}, 0, 100), "tiled"},
      {"a strip of no bytes", HandMadeTIFF({width, length, offsets, {279, 4, 1, 0}}, 0, 100), "no bytes"},
      {"no TIFF header", "PK\x03\x04 not a TIFF at all", "not a TIFF"},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same input, and the check that out.tif is absent shows a refused
    // join removes its output.
    const std::string input = File("damaged.tif");
    ASSERT_EQ(WriteBufferToFile(input, c.bytes.data(), c.bytes.size()), static_cast<int64_t>(c.bytes.size()));
    std::string error;
    EXPECT_EQ(JoinTIFFFiles({input}, File("out.tif"), &error), -1) << c.what;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(std::filesystem::exists(File("out.tif"))) << c.what;
  }
  // The directory that loops is read once as a page, then refused.
  const std::string loop = HandMadeTIFF({width, length, offsets, counts}, 8, 100);
  WriteBufferToFile(File("loop.tif"), loop.data(), loop.size());
  TIFFPageBuffer buffer;
  ASSERT_EQ(OpenTIFFFile(buffer, File("loop.tif")), 1);
  // The directory at 8 is a valid page. Its next offset points back to 8, so the second read sees
  // a directory it has already read and fails with -1.
  EXPECT_EQ(ReadTIFFPage(buffer), 1);
  EXPECT_EQ(ReadTIFFPage(buffer), -1);
  // A first directory offset of 0 holds no page.
  const std::string none = HandMadeTIFF({width, length, offsets, counts}, 0, 100, 0);
  WriteBufferToFile(File("none.tif"), none.data(), none.size());
  ASSERT_EQ(OpenTIFFFile(buffer, File("none.tif")), 1);
  // A first offset of 0 means an empty chain, which gives 0 pages rather than an error.
  EXPECT_EQ(ReadTIFFPage(buffer), 0);
  DestroyTIFFPageBuffer(buffer);
}

TEST_F(TIFFPages, SplitsGroup4FilesIntoPagesAndLeavesOthersAlone) {
  ASSERT_TRUE(tifftest::WriteTestTIFF(File("g4.tif"), {"g4", true, COMPRESSION_CCITTFAX4, 304, 20, 20, 1, 1, 3}));
  std::string error;
  // The big-endian Group 4 file of three pages becomes one numbered file per page under the base
  // name `g4`.
  EXPECT_EQ(SplitG4TIFFPages(File("g4.tif"), File("g4"), &error), 3) << error;
  for (int page = 1; page <= 3; ++page) {
    const std::optional<std::vector<tifftest::Page>> read = tifftest::ReadPages(NumberedFileName(File("g4"), page, "TIF"));
    ASSERT_TRUE(read && read->size() == 1u);
    // One 1-bit sample across 304 pixels gives 38 bytes per row, the width of each decoded row
    // compared here.
    EXPECT_EQ(read->at(0).rows, tifftest::TestRows({"", true, 0, 304, 20, 20, 1, 1}, page - 1));
  }
  // A page that is not Group 4 leaves no page files: the viewer converts such a file.
  ASSERT_TRUE(tifftest::WriteTestTIFF(File("lzw.tif"), {"lzw", false, COMPRESSION_LZW, 30, 20, 20, 1, 8, 2}));
  // An LZW page is not Group 4, so the split returns 0 and writes no numbered files.
  EXPECT_EQ(SplitG4TIFFPages(File("lzw.tif"), File("lzw"), &error), 0);
  EXPECT_FALSE(std::filesystem::exists(NumberedFileName(File("lzw"), 1, "TIF")));
}

}  // namespace
