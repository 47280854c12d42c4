/*
 * Reads TIFF files page by page through a TIFFPageBuffer and writes each page into a new
 * little-endian TIFF without decoding it. ReadTIFFPage follows the input's directory chain from
 * the word at nextIFDPosition. ReadDirectory loads one directory's entries, turned little-endian,
 * and gathers every strip into one contiguous buffer. AppendTIFFPage lays that page out in memory,
 * rewrites strip and value offsets for their new places, writes it over the output's trailing byte
 * and only then links it from the previous directory. JoinTIFFFiles and SplitG4TIFFPages drive
 * these calls and delete what they wrote when a step fails.
 */
#include "pages/tiffpages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/byteorder.h"
#include "pages/pagenames.h"

namespace {

// Tags whose values are offsets of parts of the input that the copier does not carry:
// kept, they would point into nothing in the new file.
constexpr uint16_t kDroppedTags[] = {
    288,    // FreeOffsets
    289,    // FreeByteCounts
    330,    // SubIFDs
    513,    // JPEGInterchangeFormat
    514,    // JPEGInterchangeFormatLength
    34665,  // ExifIFD
    34853,  // GPSInfo
    40965,  // InteroperabilityIFD
};
// The tile tags are not in kDroppedTags: a tiled page is refused outright instead of being copied
// without its image data.
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
// Values of type 13 (IFD) are offsets of further directories, so such entries are dropped like
// kDroppedTags.
constexpr uint16_t kTypeIFD = 13;
// Outputs stay within the 32-bit offsets of a TIFF file.
constexpr uint64_t kMaxOutputSize = 0xFFFFFFFFull;

// Bytes of one value of a type; 0 for a type the copier does not know.
size_t TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                  // SHORT, SSHORT
    case 4: case 9: case 11: return 4;         // LONG, SLONG, FLOAT
    case 5: case 10: case 12: return 8;        // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
  }
}

// The byte width of the parts that are swapped in a big-endian file: RATIONALs are two
// 32-bit words, a DOUBLE one 64-bit word.
size_t SwapWidth(uint16_t type) {
  // Reversing a RATIONAL's 8 bytes as one unit would swap numerator and denominator, so each
  // 4-byte part is reversed on its own.
  if (type == 5 || type == 10) return 4;
  return TypeSize(type);
}

// Loops because pread may return fewer bytes than asked; a return of 0 (end of file) or an error
// other than EINTR fails, so a short file gives false, never a partly filled buffer.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAt(int fd, uint64_t offset, const void* buffer, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Get16 and Get32 read raw file bytes in the input's byte order; values already passed through
// ToLittleEndian are read with the LE helpers instead.
uint16_t Get16(const TIFFPageBuffer& buffer, const uint8_t* in) {
  return buffer.byteOrder ? GetU16BE(in) : GetU16LE(in);
}
uint32_t Get32(const TIFFPageBuffer& buffer, const uint8_t* in) {
  return buffer.byteOrder ? GetU32BE(in) : GetU32LE(in);
}

// The values of a big-endian file turned little-endian, part by part.
void ToLittleEndian(std::vector<uint8_t>& values, size_t width) {
  // Width 1 (BYTE, ASCII) needs no swap. Example: big-endian SHORTs 00 05 00 07 become 05 00 07
  // 00, read as 5 and 7.
  if (width < 2) return;
  for (size_t at = 0; at + width <= values.size(); at += width) std::reverse(values.begin() + at, values.begin() + at + width);
}

bool Fail(TIFFPageBuffer& buffer, std::string why) {
  buffer.error = std::move(why);
  return false;
}

// The strip offsets or byte counts of an entry (SHORT or LONG values).
bool StripValues(TIFFPageBuffer& buffer, const TIFFEntry& entry, std::array<uint32_t, kTIFFMaxStrips>& out) {
  // ReadEntry has already turned the values little-endian, so they are read with the LE helpers
  // whatever the input's order.
  if (entry.type != TIFFTypeShort && entry.type != TIFFTypeLong)
    return Fail(buffer, "tag " + std::to_string(entry.tag) + " has type " + std::to_string(entry.type) +
                            ", not SHORT or LONG");
  // This bound also keeps the writes into the fixed arrays of kTIFFMaxStrips within range.
  if (entry.count == 0 || entry.count > kTIFFMaxStrips)
    return Fail(buffer, "the page has " + std::to_string(entry.count) + " strips; 1 to " +
                            std::to_string(kTIFFMaxStrips) + " are copied");
  for (uint32_t i = 0; i < entry.count; ++i)
    out[i] = entry.type == TIFFTypeShort ? GetU16LE(entry.values.data() + 2 * i) : GetU32LE(entry.values.data() + 4 * i);
  return true;
}

// One 12-byte entry at in: its values read (from the entry or from their offset) and
// turned little-endian. False when it cannot be read; kept false when it is left out.
bool ReadEntry(TIFFPageBuffer& buffer, const uint8_t* in, TIFFEntry& entry, bool& kept) {
  entry.tag = Get16(buffer, in);
  entry.type = Get16(buffer, in + 2);
  entry.count = Get32(buffer, in + 4);
  const uint8_t* field = in + 8;
  kept = false;
  const size_t size = TypeSize(entry.type);
  // A dropped entry returns true with kept false: the page is still read, just without that entry.
  if (size == 0 || entry.type == kTypeIFD || std::ranges::find(kDroppedTags, entry.tag) != std::end(kDroppedTags))
    return true;
  if (entry.tag == kTileOffsets || entry.tag == kTileByteCounts) return Fail(buffer, "tiled pages are not copied");
  const uint64_t total = static_cast<uint64_t>(entry.count) * size;
  // Up to 4 bytes sit left-justified in the value field itself. Example: a big-endian SHORT of 5
  // has field bytes 00 05 00 00; the first two are taken and then reversed to 05 00.
  if (total <= 4) {
    entry.values.assign(field, field + total);
  } else {
    const uint32_t offset = Get32(buffer, field);
    // Written so it cannot wrap: the offset must lie in the file and the values must end at or
    // before its end.
    if (offset > buffer.inputSize || total > buffer.inputSize - offset)
      return Fail(buffer, "the values of tag " + std::to_string(entry.tag) + " pass the end of the file");
    entry.values.resize(static_cast<size_t>(total));
    if (!ReadAt(buffer.input.Get(), offset, entry.values.data(), entry.values.size()))
      return Fail(buffer, "the values of tag " + std::to_string(entry.tag) + " cannot be read");
  }
  if (buffer.byteOrder) ToLittleEndian(entry.values, SwapWidth(entry.type));
  switch (entry.type) {
    case TIFFTypeByte: entry.value = total >= 1 ? entry.values[0] : 0; break;
    case TIFFTypeShort: entry.value = total >= 2 ? GetU16LE(entry.values.data()) : 0; break;
    case TIFFTypeRational:
      // For a RATIONAL, value keeps the raw value field, which is the offset of its values, since
      // any RATIONAL value takes 8 bytes and never fits inline.
      entry.value = Get32(buffer, field);
      if (entry.values.size() >= 8) {
        entry.numerator = GetU32LE(entry.values.data());
        entry.denominator = GetU32LE(entry.values.data() + 4);
      }
      break;
    // LONG and the other types take value from the converted bytes when there are at least 4, else
    // from the raw field in the input's order.
    default: entry.value = total >= 4 ? GetU32LE(entry.values.data()) : Get32(buffer, field); break;
  }
  kept = true;
  return true;
}

// The entries, strips and strip bytes of the directory at offset.
bool ReadDirectory(TIFFPageBuffer& buffer, uint32_t offset) {
  // Every directory offset read from this input stays listed until CloseTIFFInput, so a chain
  // pointing back to any earlier directory, not just the last, is stopped.
  if (std::ranges::find(buffer.directoriesRead, offset) != buffer.directoriesRead.end())
    return Fail(buffer, "the directory chain loops back to offset " + std::to_string(offset));
  buffer.directoriesRead.push_back(offset);
  uint8_t countBytes[2];
  if (static_cast<uint64_t>(offset) + 2 > buffer.inputSize || !ReadAt(buffer.input.Get(), offset, countBytes, 2))
    return Fail(buffer, "the directory at offset " + std::to_string(offset) + " passes the end of the file");
  const uint16_t count = Get16(buffer, countBytes);
  const uint64_t end = static_cast<uint64_t>(offset) + 2 + 12ull * count;
  // The extra 4 bytes are the next-directory offset that ReadTIFFPage reads later; a directory
  // with no room for it is refused here.
  if (count == 0 || end + 4 > buffer.inputSize)
    return Fail(buffer, "the directory at offset " + std::to_string(offset) + " is empty or passes the end of the file");
  std::vector<uint8_t> directory(12ull * count);
  if (!ReadAt(buffer.input.Get(), offset + 2ull, directory.data(), directory.size()))
    return Fail(buffer, "the directory at offset " + std::to_string(offset) + " cannot be read");
  // nextIFDPosition now points at that next-directory word, so the following ReadTIFFPage
  // continues the chain from there.
  buffer.nextIFDPosition = end;

  const TIFFEntry* offsets = nullptr;
  const TIFFEntry* counts = nullptr;
  buffer.entries.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    TIFFEntry entry;
    bool kept = false;
    if (!ReadEntry(buffer, directory.data() + 12 * i, entry, kept)) return false;
    if (kept) buffer.entries.push_back(std::move(entry));
  }
  // A reader finds entries by ascending tag; some writers do not keep that order.
  std::ranges::stable_sort(buffer.entries, {}, &TIFFEntry::tag);
  buffer.entryCount = static_cast<uint16_t>(buffer.entries.size());
  // The pointers are taken after the sort and the last push_back, so no reallocation or reordering
  // can move the entries they point at.
  for (const TIFFEntry& entry : buffer.entries) {
    if (entry.tag == TIFFTagStripOffsets) offsets = &entry;
    if (entry.tag == TIFFTagStripByteCounts) counts = &entry;
  }
  if (!offsets || !counts) return Fail(buffer, "the page has no strip offsets or no strip byte counts");
  if (!StripValues(buffer, *offsets, buffer.stripOffsets) || !StripValues(buffer, *counts, buffer.stripByteCounts))
    return false;
  // Compared only after StripValues, so both counts are already known to lie from 1 to
  // kTIFFMaxStrips.
  if (counts->count != offsets->count)
    return Fail(buffer, "the page has " + std::to_string(offsets->count) + " strip offsets but " +
                            std::to_string(counts->count) + " strip byte counts");
  buffer.stripCount = offsets->count;

  uint64_t total = 0;
  for (uint32_t s = 0; s < buffer.stripCount; ++s) {
    const uint64_t at = buffer.stripOffsets[s], size = buffer.stripByteCounts[s];
    // An offset of 0 would point at the file header, and a strip of zero bytes is refused as well.
    if (at == 0 || size == 0) return Fail(buffer, "strip " + std::to_string(s) + " has no offset or no bytes");
    if (at > buffer.inputSize || size > buffer.inputSize - at)
      return Fail(buffer, "strip " + std::to_string(s) + " passes the end of the file");
    total += size;
  }
  // The sum is kept in 64 bits, so even 256 strips near 4 GB each cannot wrap it before this
  // check.
  if (total > kMaxOutputSize) return Fail(buffer, "the page's strips hold more than 4 GB");
  buffer.strips.resize(static_cast<size_t>(total));
  size_t position = 0;
  for (uint32_t s = 0; s < buffer.stripCount; ++s) {
    if (!ReadAt(buffer.input.Get(), buffer.stripOffsets[s], buffer.strips.data() + position, buffer.stripByteCounts[s]))
      return Fail(buffer, "strip " + std::to_string(s) + " cannot be read");
    // Offsets become positions in strips. Example: strips of 100 and 50 bytes get positions 0 and
    // 100, which AppendTIFFPage later shifts by the page's start in the output.
    buffer.stripOffsets[s] = static_cast<uint32_t>(position);
    position += buffer.stripByteCounts[s];
  }
  return true;
}

// Appends v to out as count LONG values, little-endian.
void PutLongs(std::vector<uint8_t>& out, const uint32_t* values, uint32_t count) {
  const size_t at = out.size();
  out.resize(at + 4ull * count);
  for (uint32_t i = 0; i < count; ++i) PutU32LE(out.data() + at + 4 * i, values[i]);
}

void PadToEven(std::vector<uint8_t>& out, uint64_t start) {
  // Evenness is judged on the absolute output offset start plus the buffer length, not on the
  // buffer length alone.
  if ((start + out.size()) % 2 != 0) out.push_back(0);
}

}  // namespace

void InitTIFFPageBuffer(TIFFPageBuffer& buffer) { buffer = TIFFPageBuffer(); }

void DestroyTIFFPageBuffer(TIFFPageBuffer& buffer) {
  CloseTIFFInput(buffer);
  CloseTIFFOutput(buffer);
  FreeTIFFPage(buffer);
}

int OpenTIFFFile(TIFFPageBuffer& buffer, const std::string& path) {
  CloseTIFFInput(buffer);
  buffer.input = OpenRegularFile(path, O_RDONLY);
  struct stat info {};
  if (!buffer.input.Valid() || fstat(buffer.input.Get(), &info) != 0) {
    buffer.error = std::string("cannot be opened: ") + std::strerror(errno);
    CloseTIFFInput(buffer);
    return 0;
  }
  buffer.inputSize = static_cast<uint64_t>(info.st_size);
  uint8_t header[4];
  // Eight bytes are needed: the byte-order mark and 42, then the first-directory offset that
  // ReadTIFFPage reads at position 4.
  if (buffer.inputSize < 8 || !ReadAt(buffer.input.Get(), 0, header, 4)) {
    buffer.error = "is not a TIFF file";
    CloseTIFFInput(buffer);
    return 0;
  }
  // "II" and "MM" read the same in either byte order, so the mark is read LE before the order is
  // known; 42 is then read in the order it implies.
  const uint16_t order = GetU16LE(header);
  buffer.byteOrder = order == 0x4D4D ? 1 : 0;
  if ((order != 0x4949 && order != 0x4D4D) || Get16(buffer, header + 2) != 42) {
    buffer.error = "is not a TIFF file";
    CloseTIFFInput(buffer);
    return 0;
  }
  buffer.nextIFDPosition = 4;
  return 1;
}

int ReadTIFFPage(TIFFPageBuffer& buffer) {
  // nextIFDPosition is 0 both before an OpenTIFFFile succeeds and after CloseTIFFInput.
  if (!buffer.input.Valid() || buffer.nextIFDPosition == 0) {
    buffer.error = "no TIFF file is open";
    return -1;
  }
  uint8_t word[4];
  if (!ReadAt(buffer.input.Get(), buffer.nextIFDPosition, word, 4)) {
    buffer.error = "the next directory's offset cannot be read";
    return -1;
  }
  const uint32_t offset = Get32(buffer, word);
  // An offset of 0 ends the chain; 0xFFFFFFFF is treated as the end as well.
  if (offset == 0 || offset == 0xFFFFFFFFu) return 0;
  // The previous page is freed only once another directory is known to follow, so at the end of
  // the file the last page read is still held.
  FreeTIFFPage(buffer);
  if (!ReadDirectory(buffer, offset)) {
    // Clearing strips makes HasTIFFPageData false, so a half-read page cannot be appended.
    buffer.strips.clear();
    return -1;
  }
  return 1;
}

int CreateTIFFFile(TIFFPageBuffer& buffer, const std::string& path) {
  CloseTIFFOutput(buffer);
  buffer.output.Reset(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // The four bytes after 42 are the first-directory offset, 0 until the first AppendTIFFPage links
  // a page there; lastNextIFDPosition 4 below points at them.
  static constexpr uint8_t kHeader[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  if (!buffer.output.Valid() || !WriteAt(buffer.output.Get(), 0, kHeader, sizeof kHeader)) {
    buffer.error = std::string("cannot be written: ") + std::strerror(errno);
    buffer.output.Reset();
    return 0;
  }
  buffer.outputPath = path;
  buffer.lastNextIFDPosition = 4;
  return 1;
}

int AppendTIFFPage(TIFFPageBuffer& buffer) {
  if (!buffer.output.Valid() || buffer.lastNextIFDPosition == 0 || !HasTIFFPageData(buffer)) {
    buffer.error = "no page to append";
    return 0;
  }
  // The page is laid out in memory and written at once, over the zero byte that ends
  // the file.
  const uint64_t start = buffer.lastNextIFDPosition + 4;
  // Starting out as a copy of the strips puts strip s at start plus stripOffsets[s]. Example:
  // start 8 with strips of 100 and 50 bytes gives 8 and 108. start is always even: 8 for the first
  // page, later 4 past a directory that starts even and is 2 plus 12 per entry long.
  std::vector<uint8_t> out(buffer.strips);
  std::vector<uint8_t> fields(12ull * buffer.entries.size());
  for (size_t e = 0; e < buffer.entries.size(); ++e) {
    const TIFFEntry& entry = buffer.entries[e];
    uint16_t type = entry.type;
    std::vector<uint8_t> values;
    // Strip offsets and byte counts are always written as LONG, whatever type the input used;
    // their count equals stripCount, as ReadDirectory checked.
    if (entry.tag == TIFFTagStripOffsets) {
      std::array<uint32_t, kTIFFMaxStrips> positions{};
      for (uint32_t s = 0; s < buffer.stripCount; ++s)
        positions[s] = static_cast<uint32_t>(start + buffer.stripOffsets[s]);
      PutLongs(values, positions.data(), buffer.stripCount);
      type = TIFFTypeLong;
    } else if (entry.tag == TIFFTagStripByteCounts) {
      PutLongs(values, buffer.stripByteCounts.data(), buffer.stripCount);
      type = TIFFTypeLong;
    } else {
      values = entry.values;
    }
    uint8_t* field = fields.data() + 12 * e;
    PutU16LE(field, entry.tag);
    PutU16LE(field + 2, type);
    PutU32LE(field + 4, entry.count);
    // Up to 4 bytes go inline, so a single-strip page carries its strip offset in the entry
    // itself.
    if (values.size() <= 4) {
      std::copy(values.begin(), values.end(), field + 8);
    } else {
      PadToEven(out, start);
      // Checked before each out-of-line array is placed, since its offset has to fit the 32-bit
      // field written next.
      if (start + out.size() + values.size() > kMaxOutputSize) {
        buffer.error = "the file would pass 4 GB";
        return 0;
      }
      PutU32LE(field + 8, static_cast<uint32_t>(start + out.size()));
      out.insert(out.end(), values.begin(), values.end());
    }
  }
  PadToEven(out, start);
  const uint64_t directory = start + out.size();
  // The 2-byte count, the entries and the 5 trailing bytes must also stay below the 32-bit limit.
  if (directory + 2 + fields.size() + 5 > kMaxOutputSize) {
    buffer.error = "the file would pass 4 GB";
    return 0;
  }
  uint8_t count[2];
  PutU16LE(count, static_cast<uint16_t>(buffer.entries.size()));
  out.insert(out.end(), count, count + 2);
  out.insert(out.end(), fields.begin(), fields.end());
  out.insert(out.end(), 5, 0);  // next-directory offset 0, and the byte the next page overwrites
  uint8_t link[4];
  PutU32LE(link, static_cast<uint32_t>(directory));
  // The page is written before the link to it: if that first write fails, the previous directory
  // still ends the chain with 0.
  if (!WriteAt(buffer.output.Get(), start, out.data(), out.size()) ||
      !WriteAt(buffer.output.Get(), buffer.lastNextIFDPosition, link, 4)) {
    buffer.error = std::string("cannot be written: ") + std::strerror(errno);
    return 0;
  }
  // Now points at the new directory's next-directory word; the next page starts 4 bytes further,
  // on the trailing zero byte.
  buffer.lastNextIFDPosition = directory + 2 + fields.size();
  return 1;
}

void CloseTIFFInput(TIFFPageBuffer& buffer) {
  buffer.input.Reset();
  buffer.inputSize = 0;
  buffer.nextIFDPosition = 0;
  buffer.directoriesRead.clear();
}

void CloseTIFFOutput(TIFFPageBuffer& buffer) {
  buffer.output.Reset();
  buffer.outputPath.clear();
  buffer.lastNextIFDPosition = 0;
}

void FreeTIFFPage(TIFFPageBuffer& buffer) {
  buffer.entries.clear();
  buffer.entryCount = 0;
  buffer.strips.clear();
  buffer.stripCount = 0;
}

bool HasTIFFPageData(const TIFFPageBuffer& buffer) { return buffer.stripCount > 0 && !buffer.strips.empty(); }

void ClearTIFFEntry(TIFFEntry& entry) { entry = TIFFEntry(); }

// Linear search; for duplicate tags the stable sort keeps file order, so the one first in the file
// is returned.
const TIFFEntry* FindTIFFEntry(const TIFFPageBuffer& buffer, uint16_t tag) {
  for (const TIFFEntry& entry : buffer.entries)
    if (entry.tag == tag) return &entry;
  return nullptr;
}

int JoinTIFFFiles(const std::vector<std::string>& inputs, const std::string& output, std::string* error) {
  TIFFPageBuffer buffer;
  InitTIFFPageBuffer(buffer);
  // fail records the reason with the file it concerns, frees the buffer and deletes the output, so
  // a failed join leaves no partial file; error may be null.
  auto fail = [&](const std::string& file) {
    if (error) *error = file + ": " + buffer.error;
    DestroyTIFFPageBuffer(buffer);
    unlink(output.c_str());
    return -1;
  };
  if (CreateTIFFFile(buffer, output) != 1) return fail(output);
  int pages = 0;
  for (const std::string& input : inputs) {
    if (OpenTIFFFile(buffer, input) != 1) return fail(input);
    int read = 0;
    while ((read = ReadTIFFPage(buffer)) == 1) {
      if (AppendTIFFPage(buffer) != 1) return fail(output);
      ++pages;
    }
    if (read < 0) return fail(input);
    // CloseTIFFInput also clears directoriesRead, so loop detection starts afresh for each input.
    CloseTIFFInput(buffer);
  }
  // An empty input list, or inputs that hold no directory, fails here and the header-only output
  // is deleted.
  if (pages == 0) {
    buffer.error = "no pages to join";
    return fail(output);
  }
  DestroyTIFFPageBuffer(buffer);
  return pages;
}

int SplitG4TIFFPages(const std::string& source, const std::string& base, std::string* error) {
  TIFFPageBuffer buffer;
  InitTIFFPageBuffer(buffer);
  int pages = 0;  // page files made so far
  // undo deletes every page file counted so far; error is set only for a negative result, so a
  // return of 0 leaves it untouched.
  auto undo = [&](int result) {
    if (error && result < 0) *error = buffer.error;
    DestroyTIFFPageBuffer(buffer);
    for (int page = 1; page <= pages; ++page) unlink(NumberedFileName(base, page, kTIFExtension).c_str());
    return result;
  };
  if (OpenTIFFFile(buffer, source) != 1) return undo(-1);
  int read = 0;
  while ((read = ReadTIFFPage(buffer)) == 1) {
    const TIFFEntry* compression = FindTIFFEntry(buffer, TIFFTagCompression);
    // A page with no Compression entry counts as not Group 4; the test runs before that page's
    // file is created.
    if (!compression || compression->value != kTIFFCompressionG4) return undo(0);
    // pages is raised before CreateTIFFFile, so a file that fails to be created or written is
    // inside the range undo deletes.
    if (CreateTIFFFile(buffer, NumberedFileName(base, ++pages, kTIFExtension)) != 1 || AppendTIFFPage(buffer) != 1)
      return undo(-1);
    // Closing resets lastNextIFDPosition, so the next CreateTIFFFile starts a fresh one-page file
    // with its own header.
    CloseTIFFOutput(buffer);
  }
  if (read < 0) return undo(-1);
  DestroyTIFFPageBuffer(buffer);
  // A source with no directory also returns 0 here, with no error set and no files written.
  return pages;
}
