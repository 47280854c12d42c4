// Page conversion on a BLOB store: each kind of BLOB and container to pages, the cases
// that copy or refuse, the fresh place every conversion gets, pages kept per type and
// replaced whole, and the expiry of old pages.
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <Magick++.h>

#include <filesystem>

#include "foundation/byteorder.h"
#include "pages/pagecache.h"
#include "pages/pageconversion.h"
#include "pages/pagenames.h"
#include "pages/viewer.h"
#include "rowstore/blobtable.h"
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

  // What cannot be converted, and what is not a page type: no pages, and why.
  struct Refused {
    const char* what;
    BLOBHandle handle;
    int requested;
    int result;
  };
  const Refused refused[] = {
      {"PCL, which the viewer does not read", Put(Bytes("\x1B" "E PCL"), 0, BLOBTypePCL), PagesG4TIFF, PagesViewerRefused},
      {"XML, no page kind", Put(Bytes("x"), 0, BLOBTypeXML), PagesG4TIFF, PagesWrongType},
      {"a TIFF stored as type 0", Put(*ReadBytes(Home("source.tif")), 0, BLOBTypeUnknown), PagesG4TIFF, PagesWrongType},
      {"a PDF as Group 4 pages", Put(Bytes("%PDF-1.4"), 0, BLOBTypePDF), PagesG4TIFF, PagesWrongType},
      {"a TIFF container", PutContainer({tif, tif}, kBLOBContainerBit | BLOBTypeTIF), PagesG4TIFF, PagesWrongType},
      {"a damaged fax", Put(Bytes("\x55\x09\x00"), 0, BLOBTypeFax), PagesFaxTIFF, PagesCannotConvert},
      {"a fax as JPEG pages", PutFax(1), PagesJPEG, PagesWrongType},
      {"type 3, no page type", tif, 3, PagesWrongType},
      {"no such BLOB", 424242, PagesG4TIFF, PagesNoSuchBLOB},
  };
  for (const Refused& r : refused) {
    const ConvertedPages none = ConvertBLOBPages(r.handle, r.requested, 0);
    EXPECT_EQ(none.count, -1) << r.what;
    EXPECT_EQ(none.result, r.result) << r.what;
  }
}

TEST_P(PageConversions, ContainersGivePagesFromEntryOne) {
  const BLOBHandle a = PutTIFF({"a", false, COMPRESSION_NONE, 40, 10}), b = PutTIFF({"b", false, COMPRESSION_LZW, 30, 10});
  const BLOBHandle dl = PutContainer({a, a, b, a}, kDLContainer);
  ASSERT_NE(dl, 0u);
  auto request = [&](BLOBHandle handle, int requested, const std::string& dir) {
    return ConvertPagesInDirectory(dir, handle, requested, 0, PageCaller::Request);
  };
  {
    // A DL container of 4 entries: pages 001 to 003, each entry's first page made a
    // Group 4 page by the viewer, for fax and e-mail as for a page request: an entry that
    // is a JPEG, a PNG or a tiled TIFF becomes a page as a TIFF entry does.
    ConvertedPages pages = ConvertBLOBPages(dl, PagesTIFF, 0);
    EXPECT_EQ(pages.count, 3);
    const std::vector<tifftest::Page> third = *tifftest::ReadPages(pages.PageFile(3));
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(third[0].width, 40u);
    EXPECT_FALSE(std::filesystem::exists(pages.PageFile(4)));
    ASSERT_TRUE(tifftest::WriteTiledTIFF(Home("tiled.tif"), 48, 32));
    const BLOBHandle mixed = PutContainer({a, PutJPEG(24), PutFile(Home("tiled.tif"), BLOBTypeTIF)}, kDLContainer);
    ConvertedPages converted = ConvertBLOBPages(mixed, PagesG4TIFF, 0);
    ASSERT_EQ(converted.count, 2) << GetLastMessage();
    for (int page = 1; page <= 2; ++page)
      EXPECT_EQ(tifftest::ReadPages(converted.PageFile(page))->at(0).compression, COMPRESSION_CCITTFAX4) << page;
    EXPECT_EQ(tifftest::ReadPages(converted.PageFile(2))->at(0).width, 48u);
  }
  // An entry that cannot be converted fails the conversion; it does not make pages. Nor
  // does a container whose count claims more entries than it holds.
  const BLOBHandle pcl = Put(Bytes("\x1B" "E"), 0, BLOBTypePCL);
  EXPECT_EQ(request(PutContainer({a, a, pcl}, kDLContainer), PagesPCX, MakeConversionDirectory()->Path()),
            PagesViewerRefused);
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
  EXPECT_EQ(request(jl, PagesPCX, MakeConversionDirectory()->Path()), PagesWrongType) << "a JL container has no PCX pages";
  const BLOBHandle jpgContainer = PutContainer({j1, j2}, kJPGContainer);
  EXPECT_EQ(request(jpgContainer, PagesJPEG, MakeConversionDirectory()->Path()), 1);
  EXPECT_EQ(ConvertBLOBPages(jpgContainer, PagesJPEG, 0).count, -1) << "fax and e-mail do not take JPG containers";
}

TEST_P(PageConversions, RequestsForPDFAndTheCopyCases) {
  auto request = [&](BLOBHandle handle, int requested) {
    std::optional<ScopedTempDirectory> work = MakeConversionDirectory();
    return ConvertPagesInDirectory(work->Path(), handle, requested, 0, PageCaller::Request);
  };
  // A PDF asked for as PDF is the BLOB itself, without the viewer.
  SetViewerDir("/nonexistent/");
  EXPECT_EQ(request(Put(Bytes("%PDF-1.4 a document"), 0, BLOBTypePDF), PagesPDF), 1);
  EXPECT_EQ(request(Put(Bytes("some text\n"), 0, BLOBTypeText), PagesPDF), PagesNoViewer)
      << "a viewer that is not there cannot run";
  ASSERT_EQ(SetViewerDir(CORVANE_BINARY_DIR), 0);
  EXPECT_EQ(request(Put(Bytes("custom"), 0, 1000), PagesPDF), PagesWrongType) << "mime types are not converted to PDF";
  // A PCL BLOB asked for as PCL: no copy name, -1.
  EXPECT_EQ(request(Put(Bytes("\x1B" "E"), 0, BLOBTypePCL), BLOBTypePCL), -1);
  const BLOBHandle text = Put(Bytes("some text\n"), 0, BLOBTypeText);
  EXPECT_EQ(request(text, PagesG4TIFF), 1);
  // Without a viewer directory, the viewer installed beside the program serves.
  UseInstalledViewer();
  EXPECT_EQ(ViewerProgramPath(), ProgramDirectory() + "corvane-viewer");
  EXPECT_EQ(request(text, PagesPCX), 1);
  ASSERT_EQ(SetViewerDir(CORVANE_BINARY_DIR), 0);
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
  EXPECT_EQ(PublishPages(MakeConversionDirectory()->Path(), tif, PagesPCX, 1), PagesWrongType) << "a missing page fails";
  EXPECT_FALSE(served(PagesPCX, 1));
  ClearPages(tif, PagesFaxTIFF);
  EXPECT_FALSE(served(PagesFaxTIFF, 1));

  // Page places older than the age, and work places left by a stopped server, go; other
  // cache files, and the work place of a conversion still running, stay.
  GetServerSettings().pageCacheAge = 3600;
  const std::string leftPath = MakeScopedTempDirectory(BLOBCacheDirectory(), "convert.")->Release();
  std::optional<ScopedTempDirectory> running = MakeConversionDirectory();
  WriteBytes(BLOBCacheFile(tif), Bytes("a retrieved BLOB"));
  const time_t now = time(nullptr);
  EXPECT_EQ(RemoveExpiredPages(now), 0);
  // Each is stamped two hours back, so what the sweep finds old does not hang on the
  // moment the file system stamped it.
  for (const std::string& path : {PageDirectory(tif, PagesG4TIFF), leftPath, running->Path(), BLOBCacheFile(tif)}) {
    const timespec stamps[2] = {{now - 7200, 0}, {now - 7200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), stamps, 0), 0) << path;
  }
  EXPECT_EQ(RemoveExpiredPages(now), 2);
  EXPECT_FALSE(std::filesystem::exists(PageDirectory(tif, PagesG4TIFF)));
  EXPECT_FALSE(std::filesystem::exists(leftPath));
  EXPECT_TRUE(std::filesystem::exists(running->Path()));
  EXPECT_TRUE(std::filesystem::exists(BLOBCacheFile(tif)));
}

TEST_P(PageConversions, AConversionPastItsCapsFailsAndLeavesNothing) {
  const Layout g4{"g4", false, COMPRESSION_CCITTFAX4, 400, 30, 30, 1, 1, 3};
  const BLOBHandle tif = PutTIFF(g4);
  const BLOBHandle a = PutTIFF({"a", false, COMPRESSION_NONE, 40, 10});
  const BLOBHandle dl = PutContainer({a, a, a, a}, kDLContainer);
  const BLOBHandle fax = PutFax(3);
  const BLOBHandle text = Put(Bytes(std::string(400, 'w') + "\n"), 0, BLOBTypeText);  // 6 lines: one page
  ASSERT_TRUE(tif && a && dl && fax && text);
  ServerSettings& settings = GetServerSettings();
  struct Case {
    const char* what;
    int pages, bytes, pixels;
    BLOBHandle handle;
    int requested;
    int result;
  };
  const int all = 1000, lots = 1 << 30, many = 50000000;
  const std::vector<Case> cases = {
      {"Group 4 pages copied, past MAXPAGES", 2, lots, many, tif, PagesG4TIFF, PagesPastLimit},
      {"fax pages by the viewer, past MAXPAGES", 2, lots, many, tif, PagesFaxTIFF, PagesPastLimit},
      {"a container of more entries", 2, lots, many, dl, PagesG4TIFF, PagesPastLimit},
      {"a fax of more pages", 2, lots, many, fax, PagesFaxTIFF, PagesPastLimit},
      {"a fax's pages past MAXPAGEBYTES", all, 400, many, fax, PagesFaxTIFF, PagesPastLimit},
      {"Group 4 pages past MAXPAGEBYTES", all, 600, many, tif, PagesG4TIFF, PagesPastLimit},
      {"PCX pages past MAXPAGEBYTES", all, 600, many, tif, PagesPCX, PagesPastLimit},
      {"one TIFF past MAXPAGEBYTES", all, 600, many, tif, PagesSingleTIFF, PagesPastLimit},
      {"a page past MAXPAGEPIXELS", all, lots, 1000, tif, PagesPCX, PagesPastLimit},
      {"a text page past MAXPAGEPIXELS", all, lots, 1000, text, PagesG4TIFF, PagesPastLimit},
      {"every cap met", 3, lots, 12000, tif, PagesPCX, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings.maxPages = c.pages;
    settings.maxPageBytes = c.bytes;
    settings.maxPagePixels = c.pixels;
    std::string place;
    {
      const ConvertedPages pages = ConvertBLOBPages(c.handle, c.requested, 0);
      EXPECT_EQ(pages.result, c.result) << GetLastMessage();
      place = pages.directory.Path();
    }
    EXPECT_FALSE(std::filesystem::exists(place)) << "the conversion's place goes, with what it wrote";
  }
}

TEST_P(PageConversions, ADeletedBLOBLeavesNothingInTheCache) {
  const BLOBHandle gone = PutTIFF({"gone", false, COMPRESSION_CCITTFAX4, 64, 10, 10, 1, 1, 2});
  const BLOBHandle kept = PutTIFF({"kept", false, COMPRESSION_CCITTFAX4, 64, 10, 10, 1, 1, 2});
  const BLOBHandle hived = PutTIFF({"hived", false, COMPRESSION_CCITTFAX4, 64, 10, 10, 1, 1, 2});
  // Pages of two types and the cache copy a container query keeps, for each.
  auto cache = [&](BLOBHandle handle) {
    for (const int type : {PagesG4TIFF, PagesFaxTIFF}) {
      std::optional<ScopedTempDirectory> work = MakeConversionDirectory();
      const int pages = ConvertPagesInDirectory(work->Path(), handle, type, 0, PageCaller::Request);
      ASSERT_EQ(pages, 2);
      ASSERT_EQ(PublishPages(work->Path(), handle, type, pages), 0);
    }
    WriteBytes(BLOBCacheFile(handle), Bytes("a cached copy"));
  };
  auto cached = [&](BLOBHandle handle) {
    return std::filesystem::exists(PageDirectory(handle, PagesG4TIFF)) ||
           std::filesystem::exists(PageDirectory(handle, PagesFaxTIFF)) || std::filesystem::exists(BLOBCacheFile(handle));
  };
  for (BLOBHandle handle : {gone, kept, hived}) cache(handle);
  RegisterPageCachePurge();
  // One BLOB deleted, and one by the deletion of a set of rows, as a hive deletes them.
  ASSERT_EQ(DeleteBLOBRow(gone), 0);
  ASSERT_EQ(DeleteBLOBRows(std::to_string(hived), ROWDB_COMMIT_ON_SUCCESS, "prepare", "execute"), 0);
  SetBLOBsDeletedHook(nullptr);
  EXPECT_FALSE(cached(gone));
  EXPECT_FALSE(cached(hived));
  EXPECT_TRUE(std::filesystem::exists(PageDirectory(kept, PagesG4TIFF))) << "other BLOBs keep their pages";
  EXPECT_TRUE(std::filesystem::exists(BLOBCacheFile(kept)));
}

INSTANTIATE_TEST_SUITE_P(Embedded, PageConversions, ::testing::Values(TestDriver::SQLite),
                         [](const auto& info) { return TestDriverName(info.param); });

}  // namespace
