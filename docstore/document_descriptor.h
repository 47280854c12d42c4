// The wire form of a document definition: the 2208-byte descriptor that the definition
// requests send and receive, always followed by the definition's 540-byte field records
// (and, where a request says so, its 88-byte field extensions). Little-endian words:
//
//   0     name, 128 bytes of text        1164  headerSize
//   128   numFields                      1168  alDocNo
//   132   rowSize (row identifier incl.) 1172  locked
//   136   fieldsOffset                   1176  reserved
//   140   dataFile, 1024 bytes of text   1180  flags
//                                        1184  displayName, 1024 bytes of text
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "docstore/definition_records.h"

inline constexpr size_t kDocumentDescriptorSize = 2208;
inline constexpr size_t kDescriptorNameSize = 128;
inline constexpr size_t kDescriptorDataFileSize = 1024;
inline constexpr size_t kDescriptorDisplayNameSize = 1024;
static_assert(kDescriptorNameSize + 3 * 4 + kDescriptorDataFileSize + 5 * 4 +
                  kDescriptorDisplayNameSize ==
              kDocumentDescriptorSize);

using DocumentDescriptorBytes = std::span<uint8_t, kDocumentDescriptorSize>;
using ConstDocumentDescriptorBytes = std::span<const uint8_t, kDocumentDescriptorSize>;

// Zero-fills the descriptor and writes the definition into it: name, numFields, rowSize,
// dataFile, headerSize, alDocNo, locked, reserved, flags and displayName (cut to 1023
// characters). fieldsOffset stays 0.
void DocumentToWire(const DocumentDefinition& definition, DocumentDescriptorBytes descriptor);

// The two words that the all-documents reply fills in: the byte offset of the document's
// fields in the field block that follows the descriptors, and the caller's rights word
// for the document in place of the reserved word.
void SetDescriptorListWords(DocumentDescriptorBytes descriptor, int32_t fieldsOffset,
                            uint32_t rights);

// The same two words as a client reads them.
void GetDescriptorListWords(ConstDocumentDescriptorBytes descriptor, int32_t& fieldsOffset, uint32_t& rights);

// Fills a zeroed definition from a descriptor a client sent. Every text ends inside its
// field whatever the client put there (its last byte is forced to NUL); fieldsOffset is
// ignored; the field array stays empty for the caller to fill.
void DocumentFromWire(ConstDocumentDescriptorBytes descriptor, DocumentDefinition& definition);
