// The records that describe documents and their fields, the flag words and field type
// codes every subsystem reads, and one codec per record for the fixed byte layouts that
// the definitions file, the table data file header and the wire share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Field type codes (the `type` word of a FieldDefinition).
enum FieldType : int32_t {
  FieldTypeUnknown = 0,
  FieldTypeInteger = 1,
  FieldTypeInt32 = 2,
  FieldTypeInt16 = 3,
  FieldTypeInt8 = 4,
  FieldTypeByte = 5,
  FieldTypeWord = 6,
  FieldTypeDWord = 7,
  FieldTypeFloatingPoint = 8,
  FieldTypeString = 9,
  FieldTypeDate = 10,
  FieldTypeTime = 11,
  FieldTypeBLOB = 12,
  FieldTypeCurrency = 13,
  FieldTypeASCII = 14,
  FieldTypeUTF8 = 15,
};
inline constexpr int32_t kLastFieldType = FieldTypeUTF8;

// Types 9, 14 and 15 hold NUL-terminated text.
bool IsTextFieldType(int32_t type);

// DocumentFlags: the `flags` word of a DocumentDefinition.
inline constexpr uint32_t DocFlagSystem = 1u << 0;
inline constexpr uint32_t DocFlagHidden = 1u << 1;
inline constexpr uint32_t DocFlagVerifyWithDef = 1u << 2;
inline constexpr uint32_t DocFlagNoMuxleyOnAdd = 1u << 3;
inline constexpr uint32_t DocFlagAuditAdd = 1u << 4;
inline constexpr uint32_t DocFlagAuditDelete = 1u << 5;
inline constexpr uint32_t DocFlagAuditUpdate = 1u << 6;
inline constexpr uint32_t DocFlagParent = 1u << 7;
inline constexpr uint32_t DocFlagChild = 1u << 8;
inline constexpr uint32_t DocFlagAutoCreateChild = 1u << 9;
inline constexpr int kDocFlagParentIDShift = 16;
inline constexpr uint32_t DocFlagParentIDMask = 0xFFu << kDocFlagParentIDShift;

// The list position of a child document's parent (bits 16-23 of the flags word).
int32_t GetParentTableIndex(uint32_t documentFlags);
// The flags word with bits 16-23 replaced by the position (cut to 8 bits).
uint32_t WithParentTableIndex(uint32_t documentFlags, int32_t parentPosition);

// FieldFlags: the `flags` word of a FieldDefinition.
inline constexpr uint32_t FieldFlagSystem = 1u << 0;
inline constexpr uint32_t FieldFlagHidden = 1u << 1;
inline constexpr uint32_t FieldFlagRequired = 1u << 2;
inline constexpr uint32_t FieldFlagUseMinMax = 1u << 3;
inline constexpr int kFieldFlagSearchRatingShift = 4;
inline constexpr uint32_t FieldFlagSearchRatingMask = 0xFu << kFieldFlagSearchRatingShift;
inline constexpr uint32_t FieldFlagChild = 1u << 8;

// Text widths of the records, terminator included.
inline constexpr size_t kDocumentNameSize = 128;
inline constexpr size_t kDataFileSize = 1024;
inline constexpr size_t kDocumentDisplayNameSize = 1028;
inline constexpr size_t kDocumentDisplayNameMax = 1023;  // characters kept
inline constexpr size_t kFieldNameSize = 128;
inline constexpr size_t kFieldDisplayNameSize = 128;
inline constexpr size_t kFieldCommentSize = 256;
inline constexpr size_t kFieldPrefixSize = 64;

// Encoded sizes of the records.
inline constexpr size_t kDocumentDefinitionSize = 2216;
inline constexpr size_t kFieldDefinitionSize = 540;
inline constexpr size_t kDocumentExtensionSize = 72;
inline constexpr size_t kFieldExtensionSize = 88;

// One field of a document, member for member as its 540-byte record.
struct FieldDefinition {
  char name[kFieldNameSize] = {};                // the row-store column name
  char displayName[kFieldDisplayNameSize] = {};  // at most 127 characters
  char comment[kFieldCommentSize] = {};          // at most 255 characters
  int32_t maxLen = 0;                            // longest text value in characters
  int32_t size = 0;                              // bytes of the field in a row image
  int32_t type = 0;                              // FieldType
  int32_t offset = 0;                            // byte offset in a row image
  int32_t indexed = 0;                           // non-zero when the field has an index file
  int32_t indexKeyLen = 0;                       // bytes of the field used as index key
  uint32_t flags = 0;                            // FieldFlags
};
static_assert(sizeof(FieldDefinition) == kFieldDefinitionSize);

// Bounds and child-name prefix of one field, member for member as its 88-byte record.
struct FieldExtension {
  // The double pair applies to type 8, the integer pair to the other types.
  int32_t minInt = 0;
  int32_t maxInt = 0;
  double minDouble = 0;
  double maxDouble = 0;
  char prefix[kFieldPrefixSize] = {};  // child-name prefix of a Child field
};
static_assert(sizeof(FieldExtension) == kFieldExtensionSize);

// One document. The record's 8-byte reference to its field array becomes `fields`.
struct DocumentDefinition {
  char name[kDocumentNameSize] = {};  // unique without regard to case
  int32_t numFields = 0;
  int32_t rowSize = 0;                // sum of the field sizes plus 4 (the row identifier)
  std::vector<FieldDefinition> fields;
  char dataFile[kDataFileSize] = {};  // the document's table data file
  int32_t headerSize = 0;
  int32_t alDocNo = 0;                // slot in the per-document rights of an access level
  int32_t locked = 0;                 // 0 free, 1 locked
  int32_t reserved = 0;
  uint32_t flags = 0;                 // DocumentFlags
  char displayName[kDocumentDisplayNameSize] = {};
};

// The row extension of a document, at the same list position.
struct DocumentExtension {
  std::vector<FieldExtension> fields;
  uint8_t reserved[64] = {};
};

// A definition followed by its extension, as a client sends one with extensions.
struct DocumentDefinitionEx {
  DocumentDefinition definition;
  DocumentExtension extension;
};

// Codecs over explicit little-endian words. The reference words are written as zeros
// and ignored when read; decoding leaves the field arrays empty.
void EncodeDocumentDefinition(const DocumentDefinition& definition,
                              std::span<uint8_t, kDocumentDefinitionSize> out);
void DecodeDocumentDefinition(std::span<const uint8_t, kDocumentDefinitionSize> in,
                              DocumentDefinition& definition);
void EncodeFieldDefinition(const FieldDefinition& field,
                           std::span<uint8_t, kFieldDefinitionSize> out);
void DecodeFieldDefinition(std::span<const uint8_t, kFieldDefinitionSize> in,
                           FieldDefinition& field);
void EncodeDocumentExtension(const DocumentExtension& extension,
                             std::span<uint8_t, kDocumentExtensionSize> out);
void DecodeDocumentExtension(std::span<const uint8_t, kDocumentExtensionSize> in,
                             DocumentExtension& extension);
void EncodeFieldExtension(const FieldExtension& field,
                          std::span<uint8_t, kFieldExtensionSize> out);
void DecodeFieldExtension(std::span<const uint8_t, kFieldExtensionSize> in,
                          FieldExtension& field);

// Appends the encoded record to a byte buffer.
void AppendDocumentDefinition(std::vector<uint8_t>& out, const DocumentDefinition& definition);
void AppendFieldDefinition(std::vector<uint8_t>& out, const FieldDefinition& field);
void AppendDocumentExtension(std::vector<uint8_t>& out, const DocumentExtension& extension);
void AppendFieldExtension(std::vector<uint8_t>& out, const FieldExtension& field);
