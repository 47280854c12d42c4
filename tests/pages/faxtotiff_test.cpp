// Fax files to TIFF pages: the header forms, pages and empty pages, the running page count,
// lines at and over the limit, and damaged records; every page decoded by libtiff to the
// rows it was made of.
#include <filesystem>

#include "foundation/files.h"
#include "pages/faxtotiff.h"
#include "pages/pagenames.h"
#include "tests/pages/tiff_fixture.h"

namespace {

using FaxToTIFF = tifftest::TIFFTest;

// T.4 one-dimensional codes of whole 1728-dot lines: white is the white make-up code for
// 1728 and the terminating code for 0; black starts with a white run of 0.
const std::string kWhiteLine("\x4D\x9A\x80", 3);
const std::string kBlackLine("\x35\x03\x28\x6E", 4);

std::string Line(const std::string& coded) {
  std::string record("\x55", 1);
  record += static_cast<char>(coded.size() & 0xFF);
  record += static_cast<char>(coded.size() >> 8);
  return record + coded;
}
const std::string kEndPage("\xAA", 1);

std::string Header(char sizeMark, const std::string& total) {
  std::string header("\x01\x02\x55\x02", 4);
  header += sizeMark;
  header += '\0';
  header += total;
  header.resize(sizeMark == '\xAA' ? 512 : 256, '\0');
  return header;
}

// The decoded rows of a page: white rows are all zero bits (white is zero), black rows all
// one bits.
std::vector<std::string> Rows(const std::string& pattern) {
  std::vector<std::string> rows;
  for (char c : pattern) rows.push_back(std::string(kFaxPageWidth / 8, c == 'W' ? '\0' : '\xFF'));
  return rows;
}

class FaxFiles : public FaxToTIFF {
 protected:
  std::string Fax(const std::string& bytes) {
    const std::string path = File("fax");
    WriteBufferToFile(path, bytes.data(), bytes.size());
    return path;
  }
  std::string Page(int n) const { return NumberedFileName(File("out"), n, "TIF"); }
  void ExpectPage(int n, const std::string& pattern) {
    SCOPED_TRACE("page " + std::to_string(n));
    const std::optional<std::vector<tifftest::Page>> pages = tifftest::ReadPages(Page(n));
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1u);
    const tifftest::Page& page = pages->front();
    EXPECT_EQ(page.width, kFaxPageWidth);
    EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX3);
    EXPECT_FLOAT_EQ(page.xResolution, 204);
    EXPECT_FLOAT_EQ(page.yResolution, 196);
    EXPECT_EQ(page.rows, Rows(pattern));
    EXPECT_EQ(std::filesystem::file_size(Page(n)) % 2, 0u);
  }
};

TEST_F(FaxFiles, PagesOfEachHeaderFormDecodeToTheirRows) {
  const std::string pages = Line(kWhiteLine) + Line(kBlackLine) + Line(kWhiteLine) + kEndPage + kEndPage +
                            Line(kBlackLine) + Line(kBlackLine) + kEndPage;
  struct Case {
    const char* what;
    std::string head;
  };
  const std::vector<Case> cases = {
      {"no header", ""},
      {"a 256-byte header", Header('\x00', std::string("\x02\x00\x00\x00", 4))},
      {"a 512-byte header", Header('\xAA', std::string("\x02\x00\x00\x00", 4))},
      {"a total stored big-endian", Header('\x00', std::string("\x00\x00\x00\x03", 4))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int count = 0;
    ASSERT_EQ(ConvertFaxToTIFFPages(Fax(c.head + pages), File("out"), count), FaxConverted);
    EXPECT_EQ(count, 2) << "two pages with lines; the empty page between the two end marks is none";
    ExpectPage(1, "WBW");
    ExpectPage(2, "BB");
    EXPECT_FALSE(std::filesystem::exists(Page(3)));
    std::filesystem::remove(Page(1));
    std::filesystem::remove(Page(2));
  }
}

TEST_F(FaxFiles, ASecondFaxContinuesTheRunningPageCount) {
  int count = 2;
  ASSERT_EQ(ConvertFaxToTIFFPages(Fax(Line(kBlackLine) + kEndPage + Line(kWhiteLine)), File("out"), count), FaxConverted);
  EXPECT_EQ(count, 4);
  EXPECT_FALSE(std::filesystem::exists(Page(1)));
  ExpectPage(3, "B");
  ExpectPage(4, "W");
}

TEST_F(FaxFiles, LinesUpToTheLimitAreCopiedLongerOnesRefused) {
  // A line of 4000 bytes: the white line followed by fill, which a decoder skips.
  std::string longest = kWhiteLine + std::string(kFaxLineMax - kWhiteLine.size(), '\0');
  int count = 0;
  ASSERT_EQ(ConvertFaxToTIFFPages(Fax(Line(longest) + kEndPage), File("out"), count), FaxConverted);
  EXPECT_EQ(count, 1);
  EXPECT_GT(std::filesystem::file_size(Page(1)), kFaxLineMax);

  count = 0;
  const std::string tooLong = Line(kWhiteLine) + kEndPage + Line(longest + "x");
  EXPECT_EQ(ConvertFaxToTIFFPages(Fax(tooLong), File("next"), count), FaxBadRecord + 1);
  EXPECT_EQ(count, 1) << "the page before it was written";
  EXPECT_FALSE(std::filesystem::exists(NumberedFileName(File("next"), 2, "TIF")));
}

TEST_F(FaxFiles, DamagedFilesGiveTheirCodes) {
  int count = 0;
  EXPECT_EQ(ConvertFaxToTIFFPages(File("missing"), File("out"), count), FaxCannotOpen);
  EXPECT_EQ(ConvertFaxToTIFFPages(Fax("\x01\x02\x56\x02 not a fax"), File("out"), count), FaxBadHeader);
  EXPECT_EQ(ConvertFaxToTIFFPages(Fax(std::string("\x01\x02\x55\x02\x00", 5)), File("out"), count), FaxNoPageTotal);
  // A record that is neither a line nor a page end, and a line cut short: the page is
  // not written, the pages before it are.
  EXPECT_EQ(ConvertFaxToTIFFPages(Fax(Line(kWhiteLine) + kEndPage + Line(kBlackLine) + "\x13"), File("out"), count),
            FaxBadRecord + 1);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(std::filesystem::exists(Page(1)));
  EXPECT_FALSE(std::filesystem::exists(Page(2)));
  count = 0;
  EXPECT_EQ(ConvertFaxToTIFFPages(Fax(Line(kWhiteLine).substr(0, 4)), File("cut"), count), FaxBadRecord);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ConvertFaxToTIFFPages(File("/nonexistent-dir/fax"), File("out"), count), FaxCannotOpen);
  const std::string fax = Fax(Line(kWhiteLine));
  EXPECT_EQ(ConvertFaxToTIFFPages(fax, "/nonexistent-dir/out", count), FaxCannotCreatePage);
}

}  // namespace
