/*
 * Converts a fax file's line records into single-page T.4 TIFF files without decoding the image.
 * ConvertFaxToTIFFPages checks or skips the header and hands the stream to the page loop, which
 * gathers each page's coded lines into a strip. WritePageFile puts the fixed 210-byte head from
 * PutPageHead in front of the strip and writes the page, numbered from the caller's running count.
 */
#include "pages/faxtotiff.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "pages/pagenames.h"
#include "pages/tiffpages.h"

namespace {

constexpr uint8_t kLineMark = 0x55;
constexpr uint8_t kPageEnd = 0xAA;
constexpr uint8_t kHeaderStart[4] = {0x01, 0x02, 0x55, 0x02};
constexpr long kShortHeader = 256;
constexpr long kLongHeader = 512;
constexpr uint8_t kEndOfLine[2] = {0x00, 0x01};
constexpr size_t kStripOffset = 210;
constexpr uint16_t kEntries = 15;
constexpr uint32_t kXResolutionAt = 8;
constexpr uint32_t kYResolutionAt = 16;
constexpr uint32_t kDirectoryAt = 24;

// Each directory entry is 12 bytes: tag, type, a count of 1 and the value. The pointer moves past
// it, so entries land in the order they are written.
void PutEntry(uint8_t*& at, uint16_t tag, uint16_t type, uint32_t value) {
  PutU16LE(at, tag);
  PutU16LE(at + 2, type);
  PutU32LE(at + 4, 1);
  PutU32LE(at + 8, value);  // a SHORT value sits in the low half, followed by u16 0
  at += 12;
}

// The file's first 210 bytes for a page of the given lines and strip length.
void PutPageHead(uint8_t* head, uint32_t lines, uint32_t stripBytes) {
  head[0] = 'I';
  head[1] = 'I';
  PutU16LE(head + 2, 42);
  PutU32LE(head + 4, kDirectoryAt);
  // The resolutions are rationals stored outside the directory, at offsets 8 and 16, where the
  // XResolution and YResolution entries point; with unit 2 (inch) below, they give 204 by 196.
  PutU32LE(head + kXResolutionAt, 204);
  PutU32LE(head + kXResolutionAt + 4, 1);
  PutU32LE(head + kYResolutionAt, 196);
  PutU32LE(head + kYResolutionAt + 4, 1);
  uint8_t* at = head + kDirectoryAt;
  PutU16LE(at, kEntries);
  at += 2;
  PutEntry(at, TIFFTagImageWidth, TIFFTypeLong, kFaxPageWidth);
  PutEntry(at, TIFFTagImageLength, TIFFTypeLong, lines);
  PutEntry(at, TIFFTagBitsPerSample, TIFFTypeShort, 1);
  // TIFF compression 3 is CCITT Group 3; photometric 0 makes a zero bit white.
  PutEntry(at, TIFFTagCompression, TIFFTypeShort, 3);
  PutEntry(at, TIFFTagPhotometric, TIFFTypeShort, 0);
  PutEntry(at, TIFFTagFillOrder, TIFFTypeShort, 1);
  PutEntry(at, TIFFTagStripOffsets, TIFFTypeLong, kStripOffset);
  PutEntry(at, TIFFTagSamplesPerPixel, TIFFTypeShort, 1);
  PutEntry(at, TIFFTagRowsPerStrip, TIFFTypeLong, lines);
  PutEntry(at, TIFFTagStripByteCounts, TIFFTypeLong, stripBytes);
  PutEntry(at, TIFFTagXResolution, TIFFTypeRational, kXResolutionAt);
  PutEntry(at, TIFFTagYResolution, TIFFTypeRational, kYResolutionAt);
  PutEntry(at, TIFFTagT4Options, TIFFTypeLong, 0);
  PutEntry(at, TIFFTagResolutionUnit, TIFFTypeShort, 2);
  PutEntry(at, TIFFTagPageNumber, TIFFTypeShort, 1);
  PutU32LE(at, 0);
}
// 24 + 2 + 15 × 12 + 4 = 210: the strip starts right after the directory and its zero
// next-directory offset.
static_assert(kDirectoryAt + 2 + 12 * kEntries + 4 == kStripOffset);

// Writes one page file from its strip; false when it cannot be made or written (nothing
// is left of it then).
bool WritePageFile(const std::string& path, uint32_t lines, std::vector<uint8_t>& strip, bool& created) {
  // Keeps the file length even: a 101-byte strip after the 210-byte head gets one zero byte and is
  // counted as 102.
  if ((kStripOffset + strip.size()) % 2 != 0) strip.push_back(0);
  std::vector<uint8_t> file(kStripOffset);
  PutPageHead(file.data(), lines, static_cast<uint32_t>(strip.size()));
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // Tells the caller whether open failed (FaxCannotCreatePage) or a later write failed, in which
  // case the file has been unlinked (FaxBadRecord).
  created = fd.Valid();
  if (!created) return false;
  if (!WriteAllToFd(fd.Get(), file.data(), file.size()) || !WriteAllToFd(fd.Get(), strip.data(), strip.size()) ||
      close(fd.Release()) != 0) {
    unlink(path.c_str());
    return false;
  }
  return true;
}

// The page loop: pages from the records until the end of the file.
int WriteFaxPageTIFF(std::FILE* fax, const std::string& outputBase, int& pageCount) {
  std::vector<uint8_t> strip;
  std::vector<uint8_t> line(kFaxLineMax);
  uint32_t lines = 0;
  auto endPage = [&]() -> int {
    // A page without lines, such as one ended by a second 0xAA in a row, is skipped and pageCount
    // does not move.
    if (lines == 0) return FaxConverted;
    bool created = false;
    if (!WritePageFile(NumberedFileName(outputBase, pageCount + 1, kTIFExtension), lines, strip, created))
      return created ? FaxBadRecord + pageCount : FaxCannotCreatePage;
    ++pageCount;
    strip.clear();
    lines = 0;
    return FaxConverted;
  };
  for (;;) {
    const int mark = std::getc(fax);
    if (mark == EOF) return endPage();
    if (mark == kPageEnd) {
      if (const int ended = endPage(); ended != FaxConverted) return ended;
      continue;
    }
    uint8_t length[2];
    if (mark != kLineMark || std::fread(length, 1, 2, fax) != 2) return FaxBadRecord + pageCount;
    const size_t n = GetU16LE(length);
    // A line longer than any the fax tool writes is damage, not a line to copy.
    if (n > kFaxLineMax || (n > 0 && std::fread(line.data(), 1, n, fax) != n)) return FaxBadRecord + pageCount;
    // A page's strip opens with an end-of-line code; two lines of 3 and 5 bytes make 2 + 3 + 2 + 5
    // + 2 = 14 bytes.
    if (lines == 0) strip.assign(kEndOfLine, kEndOfLine + 2);
    strip.insert(strip.end(), line.begin(), line.begin() + static_cast<long>(n));
    strip.insert(strip.end(), kEndOfLine, kEndOfLine + 2);
    ++lines;
  }
}

}  // namespace

int ConvertFaxToTIFFPages(const std::string& faxPath, const std::string& outputBase, int& pageCount) {
  UniqueFileStream fax = OpenRegularFileForReading(faxPath);
  if (!fax) return FaxCannotOpen;
  const int first = std::getc(fax.get());
  // An empty file is a fax of no pages and writes nothing.
  if (first == EOF) return FaxConverted;
  if (first == kLineMark) {
    std::rewind(fax.get());
  } else {
    uint8_t header[10];
    header[0] = static_cast<uint8_t>(first);
    if (std::fread(header + 1, 1, 3, fax.get()) != 3 || !std::equal(header, header + 4, kHeaderStart))
      return FaxBadHeader;
    // The page total (bytes 6-9) is informative only; a header too short to hold it is
    // not a fax header.
    if (std::fread(header + 4, 1, 6, fax.get()) != 6) return FaxNoPageTotal;
    // A failed seek is reported as a missing page total too, like a header shorter than ten bytes.
    if (std::fseek(fax.get(), header[4] == 0xAA ? kLongHeader : kShortHeader, SEEK_SET) != 0) return FaxNoPageTotal;
  }
  return WriteFaxPageTIFF(fax.get(), outputBase, pageCount);
}
