/*
 * Converts document and field definitions, and their extensions, to and from fixed-size
 * little-endian byte records, and appends such records to a byte vector. Each record's layout is a
 * table of offsets, checked by static_assert against the record size. Texts are copied as whole
 * arrays, and numbers go through the byte-order helpers. The Append functions grow the vector by
 * one record and let the matching Encode fill it in place. The file also reads and writes the
 * parent table index packed into a document's flags.
 */
#include "docstore/definition_records.h"

#include <cstring>

#include "foundation/byteorder.h"

namespace {

// A signed value is stored as its two's-complement bit pattern, so -1 is written as FF FF FF FF
// and read back as -1.
void PutI32(uint8_t* p, int32_t v) { PutU32LE(p, static_cast<uint32_t>(v)); }
int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32LE(p)); }

// Copies all N bytes of the array, including whatever follows the terminator, so decoding gives
// back the array exactly.
template <size_t N>
void PutText(uint8_t* p, const char (&text)[N]) {
  std::memcpy(p, text, N);
}

template <size_t N>
void GetText(const uint8_t* p, char (&text)[N]) {
  std::memcpy(text, p, N);
}

// resize zero-fills the new bytes. The span is taken after resize, so a reallocation cannot leave
// it pointing at freed memory. Its fixed extent N has to match the record size that encode
// expects.
template <size_t N>
void AppendRecord(std::vector<uint8_t>& out, auto encode) {
  size_t at = out.size();
  out.resize(at + N);
  encode(std::span<uint8_t, N>(out.data() + at, N));
}

// Byte offsets of the DocumentDefinition record.
constexpr size_t kDocName = 0;
constexpr size_t kDocNumFields = 128;
constexpr size_t kDocRowSize = 132;
// Bytes 136 to 143 hold a field-array reference, written as zero.
constexpr size_t kDocFieldsRef = 136;
// The offsets fix the text array sizes: name 128 bytes, dataFile 1024 bytes (144 to 1167). An
// array of another size would overlap the next value or leave a gap.
constexpr size_t kDocDataFile = 144;
constexpr size_t kDocHeaderSize = 1168;
constexpr size_t kDocAlDocNo = 1172;
constexpr size_t kDocLocked = 1176;
constexpr size_t kDocReserved = 1180;
constexpr size_t kDocFlags = 1184;
constexpr size_t kDocDisplayName = 1188;
static_assert(kDocDisplayName + kDocumentDisplayNameSize == kDocumentDefinitionSize);

// Byte offsets of the FieldDefinition record.
constexpr size_t kFieldName = 0;
// Name and display name take 128 bytes each and the comment takes 256, so the seven numbers start
// at 512.
constexpr size_t kFieldDisplayName = 128;
constexpr size_t kFieldComment = 256;
constexpr size_t kFieldMaxLen = 512;
constexpr size_t kFieldSize = 516;
constexpr size_t kFieldType = 520;
constexpr size_t kFieldOffset = 524;
constexpr size_t kFieldIndexed = 528;
constexpr size_t kFieldIndexKeyLen = 532;
constexpr size_t kFieldFlags = 536;
static_assert(kFieldFlags + 4 == kFieldDefinitionSize);

// Byte offsets of the DocumentExtension and FieldExtension records.
constexpr size_t kExtFieldsRef = 0;
// The first 8 bytes of the extension record are a reference, written as zero; reserved fills the
// rest.
constexpr size_t kExtReserved = 8;
static_assert(kExtReserved + sizeof(DocumentExtension::reserved) == kDocumentExtensionSize);
constexpr size_t kFextMinInt = 0;
constexpr size_t kFextMaxInt = 4;
constexpr size_t kFextMinDouble = 8;
constexpr size_t kFextMaxDouble = 16;
// The prefix follows two 4-byte integers and two 8-byte doubles.
constexpr size_t kFextPrefix = 24;
static_assert(kFextPrefix + kFieldPrefixSize == kFieldExtensionSize);

}  // namespace

bool IsTextFieldType(int32_t type) {
  return type == FieldTypeString || type == FieldTypeASCII || type == FieldTypeUTF8;
}

int32_t GetParentTableIndex(uint32_t documentFlags) {
  return static_cast<int32_t>((documentFlags & DocFlagParentIDMask) >> kDocFlagParentIDShift);
}

uint32_t WithParentTableIndex(uint32_t documentFlags, int32_t parentPosition) {
  // Only the low 8 bits of the position are kept, so -1 is stored as 255. The old parent bits are
  // cleared before the new ones are put in.
  uint32_t position = static_cast<uint32_t>(parentPosition) & 0xFFu;
  return (documentFlags & ~DocFlagParentIDMask) | position << kDocFlagParentIDShift;
}

void EncodeDocumentDefinition(const DocumentDefinition& d,
                              std::span<uint8_t, kDocumentDefinitionSize> out) {
  uint8_t* p = out.data();
  // Zeroing the whole record first is what leaves the reference bytes zero.
  std::memset(p, 0, out.size());
  PutText(p + kDocName, d.name);
  PutI32(p + kDocNumFields, d.numFields);
  PutI32(p + kDocRowSize, d.rowSize);
  // The field-array reference stays zero: it means nothing outside this process.
  static_assert(kDocFieldsRef + 8 == kDocDataFile);
  PutText(p + kDocDataFile, d.dataFile);
  PutI32(p + kDocHeaderSize, d.headerSize);
  PutI32(p + kDocAlDocNo, d.alDocNo);
  PutI32(p + kDocLocked, d.locked);
  PutI32(p + kDocReserved, d.reserved);
  PutU32LE(p + kDocFlags, d.flags);
  PutText(p + kDocDisplayName, d.displayName);
}

void DecodeDocumentDefinition(std::span<const uint8_t, kDocumentDefinitionSize> in,
                              DocumentDefinition& d) {
  const uint8_t* p = in.data();
  GetText(p + kDocName, d.name);
  d.numFields = GetI32(p + kDocNumFields);
  d.rowSize = GetI32(p + kDocRowSize);
  // fields is cleared because the record holds only the count. numFields keeps the value read
  // until the field records are read in separately.
  d.fields.clear();
  GetText(p + kDocDataFile, d.dataFile);
  d.headerSize = GetI32(p + kDocHeaderSize);
  d.alDocNo = GetI32(p + kDocAlDocNo);
  d.locked = GetI32(p + kDocLocked);
  d.reserved = GetI32(p + kDocReserved);
  d.flags = GetU32LE(p + kDocFlags);
  GetText(p + kDocDisplayName, d.displayName);
}

void EncodeFieldDefinition(const FieldDefinition& f, std::span<uint8_t, kFieldDefinitionSize> out) {
  // No memset is needed here: the three texts and seven numbers cover the record from end to end.
  uint8_t* p = out.data();
  PutText(p + kFieldName, f.name);
  PutText(p + kFieldDisplayName, f.displayName);
  PutText(p + kFieldComment, f.comment);
  PutI32(p + kFieldMaxLen, f.maxLen);
  PutI32(p + kFieldSize, f.size);
  PutI32(p + kFieldType, f.type);
  PutI32(p + kFieldOffset, f.offset);
  PutI32(p + kFieldIndexed, f.indexed);
  PutI32(p + kFieldIndexKeyLen, f.indexKeyLen);
  PutU32LE(p + kFieldFlags, f.flags);
}

void DecodeFieldDefinition(std::span<const uint8_t, kFieldDefinitionSize> in, FieldDefinition& f) {
  const uint8_t* p = in.data();
  GetText(p + kFieldName, f.name);
  GetText(p + kFieldDisplayName, f.displayName);
  GetText(p + kFieldComment, f.comment);
  f.maxLen = GetI32(p + kFieldMaxLen);
  f.size = GetI32(p + kFieldSize);
  f.type = GetI32(p + kFieldType);
  f.offset = GetI32(p + kFieldOffset);
  f.indexed = GetI32(p + kFieldIndexed);
  f.indexKeyLen = GetI32(p + kFieldIndexKeyLen);
  f.flags = GetU32LE(p + kFieldFlags);
}

void EncodeDocumentExtension(const DocumentExtension& e,
                             std::span<uint8_t, kDocumentExtensionSize> out) {
  uint8_t* p = out.data();
  // Only the reference bytes are zeroed; reserved is copied raw over the rest of the record.
  std::memset(p + kExtFieldsRef, 0, kExtReserved - kExtFieldsRef);
  std::memcpy(p + kExtReserved, e.reserved, sizeof(e.reserved));
}

void DecodeDocumentExtension(std::span<const uint8_t, kDocumentExtensionSize> in,
                             DocumentExtension& e) {
  // Only reserved is read back; the reference bytes are ignored.
  std::memcpy(e.reserved, in.data() + kExtReserved, sizeof(e.reserved));
}

void EncodeFieldExtension(const FieldExtension& f, std::span<uint8_t, kFieldExtensionSize> out) {
  uint8_t* p = out.data();
  PutI32(p + kFextMinInt, f.minInt);
  PutI32(p + kFextMaxInt, f.maxInt);
  // Doubles are stored as 8 little-endian bytes, like the integers.
  PutF64LE(p + kFextMinDouble, f.minDouble);
  PutF64LE(p + kFextMaxDouble, f.maxDouble);
  PutText(p + kFextPrefix, f.prefix);
}

void DecodeFieldExtension(std::span<const uint8_t, kFieldExtensionSize> in, FieldExtension& f) {
  const uint8_t* p = in.data();
  f.minInt = GetI32(p + kFextMinInt);
  f.maxInt = GetI32(p + kFextMaxInt);
  f.minDouble = GetF64LE(p + kFextMinDouble);
  f.maxDouble = GetF64LE(p + kFextMaxDouble);
  GetText(p + kFextPrefix, f.prefix);
}

// Each Append function adds one record of its fixed size to the end of out; earlier bytes are left
// untouched.
void AppendDocumentDefinition(std::vector<uint8_t>& out, const DocumentDefinition& definition) {
  AppendRecord<kDocumentDefinitionSize>(
      out, [&](auto span) { EncodeDocumentDefinition(definition, span); });
}

void AppendFieldDefinition(std::vector<uint8_t>& out, const FieldDefinition& field) {
  AppendRecord<kFieldDefinitionSize>(out, [&](auto span) { EncodeFieldDefinition(field, span); });
}

void AppendDocumentExtension(std::vector<uint8_t>& out, const DocumentExtension& extension) {
  AppendRecord<kDocumentExtensionSize>(
      out, [&](auto span) { EncodeDocumentExtension(extension, span); });
}

void AppendFieldExtension(std::vector<uint8_t>& out, const FieldExtension& field) {
  AppendRecord<kFieldExtensionSize>(out, [&](auto span) { EncodeFieldExtension(field, span); });
}
