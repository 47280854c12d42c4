// TIFF files for the page tests, written and read back with libtiff: a scanner's layouts
// (byte order, compression, strips, samples), the pages of a file decoded row by row,
// and a small fixture with a private directory.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/tempfile.h"

namespace tifftest {

struct Layout {
  const char* what;
  bool bigEndian = false;
  uint16_t compression = COMPRESSION_NONE;
  uint32_t width = 64;
  uint32_t height = 40;
  uint32_t rowsPerStrip = 40;
  uint16_t samples = 1;        // 1 grey or black and white, 3 RGB
  uint16_t bitsPerSample = 8;  // 1 for black and white
  int pages = 1;
};

// The pixels of page p of a layout, one decoded scanline after another.
inline std::vector<std::string> TestRows(const Layout& layout, int page) {
  const size_t bytes = (static_cast<size_t>(layout.width) * layout.samples * layout.bitsPerSample + 7) / 8;
  std::vector<std::string> rows(layout.height, std::string(bytes, '\0'));
  for (uint32_t y = 0; y < layout.height; ++y)
    for (size_t x = 0; x < bytes; ++x)
      rows[y][x] = static_cast<char>(((x * 7 + y * 13 + page * 29) % 5 == 0) ? 0xFF : (x + y + page) * 3);
  return rows;
}

// Writes the layout's pages, each with an ImageDescription longer than 4 bytes (an
// out-of-line ASCII value) and resolutions (RATIONALs). True when written.
inline bool WriteTestTIFF(const std::string& path, const Layout& layout) {
  TIFF* tiff = TIFFOpen(path.c_str(), layout.bigEndian ? "wb" : "wl");
  if (!tiff) return false;
  for (int page = 0; page < layout.pages; ++page) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 layout.samples == 3 ? PHOTOMETRIC_RGB
                                     : layout.bitsPerSample == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 150.0);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, (std::string("page ") + std::to_string(page + 1) + " of " + layout.what).c_str());
    if (layout.pages > 1) {
      TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page), static_cast<uint16_t>(layout.pages));
    }
    const std::vector<std::string> rows = TestRows(layout, page);
    for (uint32_t y = 0; y < layout.height; ++y)
      if (TIFFWriteScanline(tiff, const_cast<char*>(rows[y].data()), y, 0) < 0) {
        TIFFClose(tiff);
        return false;
      }
    if (!TIFFWriteDirectory(tiff)) {
      TIFFClose(tiff);
      return false;
    }
  }
  TIFFClose(tiff);
  return true;
}

// One page as libtiff reads it.
struct Page {
  uint32_t width = 0, height = 0;
  uint16_t compression = 0, samples = 0, bitsPerSample = 0, photometric = 0;
  float xResolution = 0, yResolution = 0;
  std::string description;
  std::vector<std::string> rows;
};

// Every page of the file, decoded; nullopt when libtiff cannot read it.
inline std::optional<std::vector<Page>> ReadPages(const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) return std::nullopt;
  std::vector<Page> pages;
  do {
    Page page;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &page.bitsPerSample);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page.photometric);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.xResolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &page.yResolution);
    char* description = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description) && description) page.description = description;
    const tmsize_t size = TIFFScanlineSize(tiff);
    for (uint32_t y = 0; y < page.height; ++y) {
      std::string row(static_cast<size_t>(size), '\0');
      if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) {
        TIFFClose(tiff);
        return std::nullopt;
      }
      page.rows.push_back(row);
    }
    pages.push_back(page);
  } while (TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  return pages;
}

// A private directory for each test; libtiff's warnings (about tags a writer left out)
// are not shown.
class TIFFTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TIFFSetWarningHandler(nullptr);
    std::optional<ScopedTempDirectory> made = MakeScopedTempDirectory("/tmp", "corvane-pages.");
    ASSERT_TRUE(made);
    dir_ = std::move(*made);
  }
  std::string File(const std::string& name) const { return dir_.File(name); }

  ScopedTempDirectory dir_;
};

}  // namespace tifftest
