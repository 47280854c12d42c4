// Page conversion on a BLOB store: each kind of BLOB and container to pages, the cases
// that copy or refuse, the fresh place every conversion gets, pages kept per type and
// replaced whole, and the expiry of old pages.
#include <sys/stat.h>
#include <utime.h>

#include <Magick++.h>

#include <filesystem>

#include "foundation/byteorder.h"
#include "pages/pagecache.h"
#include "pages/pageconversion.h"
#include "pages/pagenames.h"
#include "pages/viewer.h"
#include "tests/blobs/blob_fixture.h"
#include "tests/pages/tiff_fixture.h"

namespace {

using tifftest::Layout;

const std::string kCodedWhiteLine("\x55\x03\x00\x4D\x9A\x80", 6);

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> ContainerBytes(const std::vector<uint32_t>& entries) {
  std::vector<uint8_t> bytes(8 + 4 * entries.size());
  PutU32LE(bytes.data(), 1);
  PutU32LE(bytes.data() + 4, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) PutU32LE(bytes.data() + 8 + 4 * i, entries[i]);
  return bytes;
}

class PageConversions : public BLOBStoreTest {
 protected:
  static void SetUpTestSuite() { Magick::InitializeMagick(nullptr); }
  void SetUp() override {
    BLOBStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    TIFFSetWarningHandler(nullptr);
    ASSERT_EQ(SetViewerDir(CORVANE_BINARY_DIR), 0);
  }
  BLOBHandle PutFile(const std::string& path, uint32_t type) {
    const std::optional<std::vector<uint8_t>> bytes = ReadBytes(path);
    return bytes ? Put(*bytes, 0, type) : 0;
  }
  BLOBHandle PutTIFF(const Layout& layout) {
    const std::string path = Home("source.tif");
    if (!tifftest::WriteTestTIFF(path, layout)) return 0;
    return PutFile(path, BLOBTypeTIF);
  }
  BLOBHandle PutJPEG(unsigned width) {
    Magick::Image image(Magick::Geometry(width, 30), Magick::Color("grey"));
    image.write("JPEG:" + Home("source.jpg"));
    return PutFile(Home("source.jpg"), BLOBTypeJPG);
  }
  BLOBHandle PutFax(int pages) {
    std::string fax;
    for (int page = 0; page < pages; ++page) fax += kCodedWhiteLine + kCodedWhiteLine + "\xAA";
    return Put(Bytes(fax), 0, BLOBTypeFax);
  }
  BLOBHandle PutContainer(const std::vector<uint32_t>& entries, uint32_t type) {
    return Put(ContainerBytes(entries), 0, type);
  }
  static size_t TIFFPages(const std::string& path) {
    const std::optional<std::vector<tifftest::Page>> pages = tifftest::ReadPages(path);
    return pages ? pages->size() : 0;
  }
};

TEST_P(PageConversions, EveryKindOfBLOBBecomesPages) {
  const Layout g4{"g4", false, COMPRESSION_CCITTFAX4, 400, 30, 30, 1, 1, 3};
  const BLOBHandle tif = PutTIFF(g4);
  const BLOBHandle jpg = PutJPEG(40);
  ASSERT_NE(tif, 0u);

  // A Group 4 TIFF as Group 4 pages: the pages as they were, one per file.
  ConvertedPages pages = ConvertBLOBPages(tif, PagesG4TIFF, 0);
  ASSERT_EQ(pages.count, 3) << GetLastMessage();
  for (int page = 1; page <= 3; ++page) EXPECT_EQ(tifftest::ReadPages(pages.PageFile(page))->at(0).rows, tifftest::TestRows(g4, page - 1));
  EXPECT_EQ(pages.PageFile(1), NumberedFileName(HandleFileName(pages.directory.Path(), tif), 1, "TIF"));
  const std::string place = pages.directory.Path();
  pages = ConvertedPages();
  EXPECT_FALSE(std::filesystem::exists(place)) << "the place goes with its pages";

  // Through the viewer: rotated pages, one fax TIFF of all pages.
  ConvertedPages rotated = ConvertBLOBPages(tif, PagesTIFF, 1);
  ASSERT_EQ(rotated.count, 3);
  EXPECT_EQ(tifftest::ReadPages(rotated.PageFile(2))->at(0).width, 30u);
  ConvertedPages single = ConvertBLOBToSingleTIFF(tif);
  ASSERT_EQ(single.count, 1);
  EXPECT_EQ(TIFFPages(single.PageFile(1)), 3u);
  EXPECT_EQ(single.PageFile(1), HandleFileName(single.directory.Path(), tif) + ".TIF");

  // A JPEG asked for as JPEG pages is copied.
  ConvertedPages copied = ConvertBLOBPages(jpg, PagesJPEG, 0);
  ASSERT_EQ(copied.count, 1);
  EXPECT_EQ(ReadBytes(copied.PageFile(1)), Get(jpg));

  // A fax BLOB by the fax converter.
  ConvertedPages faxPages = ConvertBLOBPages(PutFax(2), PagesFaxTIFF, 0);
  ASSERT_EQ(faxPages.count, 2);
  EXPECT_EQ(TIFFPages(faxPages.PageFile(2)), 1u);

  // What cannot be converted, and what is not a page type.
  EXPECT_EQ(ConvertBLOBPages(Put(Bytes("\x1B" "E PCL"), 0, BLOBTypePCL), PagesG4TIFF, 0).count, -1);
  EXPECT_EQ(ConvertBLOBPages(Put(Bytes("x"), 0, BLOBTypeXML), PagesG4TIFF, 0).count, -1);
  EXPECT_EQ(ConvertBLOBPages(Put(Bytes("\x55\x09\x00"), 0, BLOBTypeFax), PagesFaxTIFF, 0).count, -1);
  EXPECT_EQ(ConvertBLOBPages(tif, 3, 0).count, -1);
  EXPECT_EQ(ConvertBLOBPages(424242, PagesG4TIFF, 0).count, -1);
}

TEST_P(PageConversions, ContainersGivePagesFromEntryOne) {
  const BLOBHandle a = PutTIFF({"a", false, COMPRESSION_NONE, 40, 10}), b = PutTIFF({"b", false, COMPRESSION_LZW, 30, 10});
  const BLOBHandle dl = PutContainer({a, a, b, a}, kDLContainer);
  ASSERT_NE(dl, 0u);
  auto request = [&](BLOBHandle handle, int requested, const std::string& dir) {
    return ConvertPagesInDirectory(dir, handle, requested, 0, PageCaller::Request);
  };
  {
    // A DL container of 4 entries: pages 001 to 003; for fax and e-mail the entries as
    // they are (a page request has them converted: see the end-to-end tests).
    ConvertedPages pages = ConvertBLOBPages(dl, PagesTIFF, 0);
    EXPECT_EQ(pages.count, 3);
    EXPECT_EQ(ReadBytes(pages.PageFile(3)), Get(a));
    EXPECT_FALSE(std::filesystem::exists(pages.PageFile(4)));
  }
  // An entry that cannot be converted fails the conversion; it does not make pages. Nor
  // does a container whose count claims more entries than it holds.
  const BLOBHandle pcl = Put(Bytes("\x1B" "E"), 0, BLOBTypePCL);
  EXPECT_FALSE(request(PutContainer({a, a, pcl}, kDLContainer), PagesPCX, MakeConversionDirectory()->Path()).answered);
  std::vector<uint8_t> overstated = ContainerBytes({a, a});
  PutU32LE(overstated.data() + 4, 9);
  EXPECT_EQ(ConvertBLOBPages(Put(overstated, 0, kDLContainer), PagesTIFF, 0).count, -1);

  // An FL container of one FL entry and faxes of 2 and 3 pages: pages 001 to 005.
  const BLOBHandle list = Put(Bytes("list"), 0, BLOBTypeFL);
  const BLOBHandle fl = PutContainer({list, PutFax(2), PutFax(3)}, kFLContainer);
  ConvertedPages faxes = ConvertBLOBPages(fl, PagesFaxTIFF, 0);
  EXPECT_EQ(faxes.count, 5);
  EXPECT_TRUE(std::filesystem::exists(faxes.PageFile(5)));
  EXPECT_EQ(ConvertBLOBPages(PutContainer({list, a}, kFLContainer), PagesFaxTIFF, 0).count, -1)
      << "an FL container holds faxes only";

  // JL and JPG containers: the JPEG entries as pages, or their first pages as TIFF.
  const BLOBHandle j1 = PutJPEG(20), j2 = PutJPEG(24);
  const BLOBHandle jl = PutContainer({j1, j1, j2}, kJLContainer);
  ConvertedPages jpegs = ConvertBLOBPages(jl, PagesJPEG, 0);
  ASSERT_EQ(jpegs.count, 2);
  EXPECT_EQ(ReadBytes(jpegs.PageFile(2)), Get(j2));
  const PageConversion refused = request(jl, PagesPCX, MakeConversionDirectory()->Path());
  EXPECT_TRUE(refused.answered) << "a JL conversion always answers";
  EXPECT_EQ(refused.result, -1);
  const BLOBHandle jpgContainer = PutContainer({j1, j2}, kJPGContainer);
  EXPECT_EQ(request(jpgContainer, PagesJPEG, MakeConversionDirectory()->Path()).result, 1);
  EXPECT_EQ(ConvertBLOBPages(jpgContainer, PagesJPEG, 0).count, -1) << "fax and e-mail do not take JPG containers";
}

TEST_P(PageConversions, RequestsForPDFAndTheCopyCases) {
  auto request = [&](BLOBHandle handle, int requested) {
    std::optional<ScopedTempDirectory> work = MakeConversionDirectory();
    return ConvertPagesInDirectory(work->Path(), handle, requested, 0, PageCaller::Request);
  };
  // A PDF asked for as PDF is the BLOB itself, without the viewer.
  SetViewerDir("/nonexistent/");
  const PageConversion pdf = request(Put(Bytes("%PDF-1.4 a document"), 0, BLOBTypePDF), PagesPDF);
  EXPECT_TRUE(pdf.answered);
  EXPECT_EQ(pdf.result, 1);
  ASSERT_EQ(SetViewerDir(CORVANE_BINARY_DIR), 0);
  EXPECT_FALSE(request(Put(Bytes("custom"), 0, 1000), PagesPDF).answered) << "mime types are not converted to PDF";
  // A PCL BLOB asked for as PCL: no copy name, -1.
  const PageConversion pcl = request(Put(Bytes("\x1B" "E"), 0, BLOBTypePCL), BLOBTypePCL);
  EXPECT_TRUE(pcl.answered);
  EXPECT_EQ(pcl.result, -1);
  const BLOBHandle text = Put(Bytes("some text\n"), 0, BLOBTypeText);
  EXPECT_EQ(request(text, PagesG4TIFF).result, 1);
  EXPECT_EQ(CopyBLOBToTypedExtension("", PagesJPEG), -1);
}

TEST_P(PageConversions, PagesAreKeptPerTypeReplacedWholeAndExpire) {
  const BLOBHandle tif = PutTIFF({"three", false, COMPRESSION_CCITTFAX4, 64, 10, 10, 1, 1, 3});
  auto publish = [&](int requested, int count) {
    std::optional<ScopedTempDirectory> work = MakeConversionDirectory();
    for (int page = 1; page <= count; ++page)
      WriteBytes(PageFileName(work->Path(), tif, requested, page), Bytes("page " + std::to_string(page)));
    return PublishPages(work->Path(), tif, requested, count);
  };
  auto served = [&](int requested, int page) {
    return std::filesystem::exists(PageFileName(PageDirectory(tif, requested), tif, requested, page));
  };
  ASSERT_EQ(publish(PagesG4TIFF, 3), 0);
  ASSERT_EQ(publish(PagesFaxTIFF, 1), 0);
  EXPECT_TRUE(served(PagesG4TIFF, 3));
  EXPECT_FALSE(served(PagesFaxTIFF, 2)) << "fax pages never serve the Group 4 pages";
  ASSERT_EQ(publish(PagesG4TIFF, 2), 0);
  EXPECT_FALSE(served(PagesG4TIFF, 3)) << "a later conversion replaces the pages whole";
  EXPECT_EQ(PublishPages(MakeConversionDirectory()->Path(), tif, PagesPCX, 1), -1) << "a missing page fails";
  EXPECT_FALSE(served(PagesPCX, 1));
  ClearPages(tif, PagesFaxTIFF);
  EXPECT_FALSE(served(PagesFaxTIFF, 1));

  // Page places older than the age, and work places left by a stopped server, go; other
  // cache files stay.
  GetServerSettings().pageCacheAge = 3600;
  std::optional<ScopedTempDirectory> left = MakeConversionDirectory();
  const std::string leftPath = left->Release();
  WriteBytes(BLOBCacheFile(tif), Bytes("a retrieved BLOB"));
  EXPECT_EQ(RemoveExpiredPages(time(nullptr)), 0);
  EXPECT_EQ(RemoveExpiredPages(time(nullptr) + 3601), 2);
  EXPECT_FALSE(std::filesystem::exists(PageDirectory(tif, PagesG4TIFF)));
  EXPECT_FALSE(std::filesystem::exists(leftPath));
  EXPECT_TRUE(std::filesystem::exists(BLOBCacheFile(tif)));
}

INSTANTIATE_TEST_SUITE_P(Embedded, PageConversions, ::testing::Values(TestDriver::SQLite),
                         [](const auto& info) { return TestDriverName(info.param); });

}  // namespace
