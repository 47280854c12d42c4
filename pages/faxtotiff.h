// Fax files to TIFF pages. A fax BLOB (type 4) holds the fax tool's line records: each
// scan line one CCITT Group 3 (T.4, one-dimensional) coded line. Each fax page becomes a
// single-page TIFF with T.4 compression without decoding the image: the coded lines are
// copied into the strip, each after a byte-aligned end-of-line code.
//
// Fax file: either line records from offset 0 (first byte 0x55), or the bytes 01 02 55 02,
// a header-size mark at offset 4 (0xAA: a 512-byte header, otherwise 256 bytes) and the
// page total at offset 6 (informative only), then the records. A record is 0x55, a u16
// length n (low byte first) and n bytes of coded line (at most kFaxLineMax); 0xAA ends a
// page, and the end of the file ends the last one.
//
// Page file "<base>.NNN.TIF": "II", 42, the directory's offset 24; the X and Y resolutions
// 204/1 and 196/1 at 8 and 16; the 15-entry directory at 24; the strip at 210 (the code
// 00 01, then each line followed by 00 01, and one zero byte when the file would end on an
// odd length).
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t kFaxLineMax = 4000;
inline constexpr unsigned kFaxPageWidth = 1728;

// Results of ConvertFaxToTIFFPages.
enum FaxConversionResult : int {
  FaxConverted = 0,
  FaxCannotOpen = 2,        // the fax file cannot be opened
  FaxBadHeader = 3,         // a header that does not start 01 02 55 02
  FaxNoPageTotal = 4,       // the header's page total cannot be read
  FaxCannotCreatePage = 6,  // a page file cannot be made
  FaxBadRecord = 101,       // 101 + the pages written: a line cannot be read, is too long, or
                            // a page cannot be written (the page's file is removed)
};

// Writes the pages of the fax as "<outputBase>.NNN.TIF", numbered from pageCount + 1;
// pageCount grows by one per page written, so several faxes converted one after another
// with the running count give one set of pages. Pages without lines are not written.
// FaxConverted or a result above. Pages written before a failure stay.
int ConvertFaxToTIFFPages(const std::string& faxPath, const std::string& outputBase, int& pageCount);
