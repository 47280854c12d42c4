// A small TIFF page copier: it reads the pages of TIFF files one at a time (the image
// directory and the strip data) and appends them to one new little-endian TIFF file. It
// never decodes an image: strip bytes are copied as they are, and every directory entry
// is carried over with all its values, out-of-line ones included (their offsets are
// rewritten in the new file, a big-endian input's values are turned little-endian).
// Entries that point at parts of the input the copier does not carry (EXIF and GPS
// directories, sub-directories, free space, old-style JPEG tables) are left out.
//
// A damaged input is a clear failure, never a crash or a broken output: a directory
// chain that loops, a directory, value array or strip that passes the end of the file,
// more than kTIFFMaxStrips strips, or strip counts that disagree with the offsets.
//
// The file written: "II", 42, the offset of the first directory; then per page its strip
// data, its out-of-line values (each on an even offset) and its directory (on an even
// offset, entries in ascending tag order, next-directory offset 0), followed by one zero
// byte that the next page's data overwrites.
//
// Calling order of a join: InitTIFFPageBuffer, CreateTIFFFile; for each input
// OpenTIFFFile, then ReadTIFFPage and AppendTIFFPage while pages are read,
// CloseTIFFInput; at the end CloseTIFFOutput and FreeTIFFPage. JoinTIFFFiles does all
// of that.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/files.h"

inline constexpr uint32_t kTIFFMaxStrips = 256;

// TIFF tags and types the copier looks at.
enum TIFFTag : uint16_t {
  TIFFTagImageWidth = 256,
  TIFFTagImageLength = 257,
  TIFFTagBitsPerSample = 258,
  TIFFTagCompression = 259,
  TIFFTagPhotometric = 262,
  TIFFTagFillOrder = 266,
  TIFFTagStripOffsets = 273,
  TIFFTagSamplesPerPixel = 277,
  TIFFTagRowsPerStrip = 278,
  TIFFTagStripByteCounts = 279,
  TIFFTagXResolution = 282,
  TIFFTagYResolution = 283,
  TIFFTagT4Options = 292,
  TIFFTagResolutionUnit = 296,
  TIFFTagPageNumber = 297,
};
enum TIFFType : uint16_t {
  TIFFTypeByte = 1,
  TIFFTypeASCII = 2,
  TIFFTypeShort = 3,
  TIFFTypeLong = 4,
  TIFFTypeRational = 5,
};
inline constexpr uint32_t kTIFFCompressionG4 = 4;

// One directory entry as read. On output an entry is its tag, type, count and either its
// values (when they fit in 4 bytes) or the offset where they were written.
struct TIFFEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;        // the first value (BYTE, SHORT, LONG) or the value field as read
  uint32_t numerator = 0;    // RATIONAL: the first value's parts
  uint32_t denominator = 0;
  std::vector<uint8_t> values;  // every value, little-endian, count x the type's size bytes
};

// Reader and writer in one record; the caller owns it.
struct TIFFPageBuffer {
  // Input: the open file, its size, its byte order (0 "II", 1 "MM"), where the next
  // directory's offset is read, and the directories already read (a chain that comes
  // back to one of them loops).
  UniqueFd input;
  uint64_t inputSize = 0;
  int byteOrder = 0;
  uint64_t nextIFDPosition = 0;
  std::vector<uint32_t> directoriesRead;
  // Output: the open file, where the last directory's next-directory offset was written
  // (4 after creation, 0 when no output is open).
  UniqueFd output;
  std::string outputPath;
  uint64_t lastNextIFDPosition = 0;
  // The current page: its entries, strips, and all strip bytes one after the other (the
  // strip offsets are positions in that buffer).
  uint16_t entryCount = 0;
  std::vector<TIFFEntry> entries;
  uint32_t stripCount = 0;
  std::array<uint32_t, kTIFFMaxStrips> stripByteCounts{};
  std::array<uint32_t, kTIFFMaxStrips> stripOffsets{};
  std::vector<uint8_t> strips;
  // Why the last call failed.
  std::string error;
};

void InitTIFFPageBuffer(TIFFPageBuffer& buffer);
// Closes both files and frees the page.
void DestroyTIFFPageBuffer(TIFFPageBuffer& buffer);
// Opens a TIFF file for reading (closing any input already open): 1, or 0 when it cannot
// be opened or does not start with "II" or "MM" and 42.
int OpenTIFFFile(TIFFPageBuffer& buffer, const std::string& path);
// Reads the next page: 1 when a page was read, 0 at the end of the file, -1 when the file
// is damaged or cannot be read (buffer.error says why).
int ReadTIFFPage(TIFFPageBuffer& buffer);
// Creates the output (mode 0600) with its 8-byte header: 1, or 0.
int CreateTIFFFile(TIFFPageBuffer& buffer, const std::string& path);
// Appends the page held in the buffer to the output: 1, or 0 (buffer.error says why).
int AppendTIFFPage(TIFFPageBuffer& buffer);
void CloseTIFFInput(TIFFPageBuffer& buffer);
void CloseTIFFOutput(TIFFPageBuffer& buffer);
void FreeTIFFPage(TIFFPageBuffer& buffer);
// Whether a page with strip data is held.
bool HasTIFFPageData(const TIFFPageBuffer& buffer);
void ClearTIFFEntry(TIFFEntry& entry);
// The entry of the tag in the page held, or nullptr.
const TIFFEntry* FindTIFFEntry(const TIFFPageBuffer& buffer, uint16_t tag);

// Joins every page of the inputs, in order, into one new TIFF file at output: the number
// of pages written, or -1 with error set ("<file>: <why>"), and then no output is left.
int JoinTIFFFiles(const std::vector<std::string>& inputs, const std::string& output, std::string* error);

// Writes each page of a TIFF whose every page is CCITT Group 4 to its own file
// "<base>.NNN.TIF" (from 001): the page count. 0 when a page is not Group 4 (nothing is
// left written), -1 with error set when the file is damaged or a page cannot be written.
int SplitG4TIFFPages(const std::string& source, const std::string& base, std::string* error);
