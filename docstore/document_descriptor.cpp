/*
 * Converts a document definition to and from its fixed-size little-endian descriptor, and writes
 * and reads the two list words of the all-documents reply. DocumentToWire zero-fills the
 * descriptor before writing, so texts need no NUL of their own. DocumentFromWire starts from a
 * zeroed definition and never reads fieldsOffset. The offsets below must agree with the header's
 * layout; the static_assert ties the end of the last field to the descriptor size.
 */
#include "docstore/document_descriptor.h"

#include <algorithm>
#include <cstring>

#include "foundation/byteorder.h"

namespace {

// Each offset is the previous one plus its width: 0 + 128 name bytes gives 128, words follow at
// four bytes each, and 140 + 1024 dataFile bytes gives 1164.
constexpr size_t kName = 0;
constexpr size_t kNumFields = 128;
constexpr size_t kRowSize = 132;
constexpr size_t kFieldsOffset = 136;
constexpr size_t kDataFile = 140;
constexpr size_t kHeaderSize = 1164;
constexpr size_t kAlDocNo = 1168;
constexpr size_t kLocked = 1172;
constexpr size_t kReserved = 1176;
constexpr size_t kFlags = 1180;
constexpr size_t kDisplayName = 1184;
static_assert(kDisplayName + kDescriptorDisplayNameSize == kDocumentDescriptorSize);

// Signed words travel as their unsigned bit pattern, so -1 is written as FF FF FF FF and read back
// as -1.
void PutSigned32(uint8_t* p, int32_t v) { PutU32LE(p, static_cast<uint32_t>(v)); }
int32_t GetSigned32(const uint8_t* p) { return static_cast<int32_t>(GetU32LE(p)); }

// Copies a text into a wire field of width bytes, cut so that its NUL fits.
template <size_t N>
void PutText(uint8_t* p, const char (&text)[N], size_t width) {
  // Writes no NUL: the descriptor was zero-filled first, and cutting to width - 1 leaves the
  // field's last byte zero. With width 128, a 200-character text is cut to 127 bytes.
  const size_t length = std::min(strnlen(text, N), width - 1);
  std::memcpy(p, text, length);
}

// Copies a wire field of width bytes into a text, which always ends inside the field.
template <size_t N>
void GetText(const uint8_t* p, size_t width, char (&text)[N]) {
  std::memset(text, 0, N);
  // Stops one byte short of the smaller of the two widths, so the text's last byte stays NUL from
  // the memset even when a client filled the whole field.
  const size_t length = std::min(width, N) - 1;
  std::memcpy(text, p, length);
}

}  // namespace

void DocumentToWire(const DocumentDefinition& d, DocumentDescriptorBytes descriptor) {
  uint8_t* p = descriptor.data();
  std::memset(p, 0, descriptor.size());
  PutText(p + kName, d.name, kDescriptorNameSize);
  PutSigned32(p + kNumFields, d.numFields);
  PutSigned32(p + kRowSize, d.rowSize);
  PutText(p + kDataFile, d.dataFile, kDescriptorDataFileSize);
  PutSigned32(p + kHeaderSize, d.headerSize);
  PutSigned32(p + kAlDocNo, d.alDocNo);
  PutSigned32(p + kLocked, d.locked);
  PutSigned32(p + kReserved, d.reserved);
  PutU32LE(p + kFlags, d.flags);
  PutText(p + kDisplayName, d.displayName, kDescriptorDisplayNameSize);
}

void SetDescriptorListWords(DocumentDescriptorBytes descriptor, int32_t fieldsOffset,
                            uint32_t rights) {
  PutSigned32(descriptor.data() + kFieldsOffset, fieldsOffset);
  // The rights word takes the reserved slot and replaces the reserved value that DocumentToWire
  // wrote there.
  PutU32LE(descriptor.data() + kReserved, rights);
}

void GetDescriptorListWords(ConstDocumentDescriptorBytes descriptor, int32_t& fieldsOffset, uint32_t& rights) {
  fieldsOffset = GetSigned32(descriptor.data() + kFieldsOffset);
  rights = GetU32LE(descriptor.data() + kReserved);
}

void DocumentFromWire(ConstDocumentDescriptorBytes descriptor, DocumentDefinition& d) {
  const uint8_t* p = descriptor.data();
  d = DocumentDefinition{};
  GetText(p + kName, kDescriptorNameSize, d.name);
  d.numFields = GetSigned32(p + kNumFields);
  d.rowSize = GetSigned32(p + kRowSize);
  GetText(p + kDataFile, kDescriptorDataFileSize, d.dataFile);
  d.headerSize = GetSigned32(p + kHeaderSize);
  d.alDocNo = GetSigned32(p + kAlDocNo);
  d.locked = GetSigned32(p + kLocked);
  d.reserved = GetSigned32(p + kReserved);
  d.flags = GetU32LE(p + kFlags);
  GetText(p + kDisplayName, kDescriptorDisplayNameSize, d.displayName);
}
