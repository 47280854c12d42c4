// BLOB handles and type codes, and the names the type codes go by.
#pragma once

#include <cstdint>
#include <string>

using BLOBHandle = uint32_t;

// The type a BLOB query answers when it fails.
inline constexpr uint32_t kBLOBTypeUnknownResult = 0xFFFFFFFFu;
// Bit 31 of a type marks a container; the low 31 bits are the type of its contents.
inline constexpr uint32_t kBLOBContainerBit = 0x80000000u;
// Types from this code up are mime ids (mime types).
inline constexpr uint32_t kFirstMimeId = 1000;

enum BLOBTypeCode : uint32_t {
  BLOBTypeUnknown = 0,
  BLOBTypePCL = 1,
  BLOBTypeTIF = 2,
  BLOBTypeText = 3,
  BLOBTypeFax = 4,
  BLOBTypeTF3_192 = 6,
  BLOBTypePDF = 8,
  BLOBTypeHTML = 9,
  BLOBTypeXML = 10,
  BLOBTypeJPG = 11,
  BLOBTypeColourPCL = 12,
  BLOBTypeAuditInformation = 13,
  BLOBTypeDL = 255,
  BLOBTypeFL = 256,
  BLOBTypeJL = 257,
};

inline bool IsContainerType(uint32_t type) { return (type & kBLOBContainerBit) != 0; }

// "TIF", "Container - PDF", the mime type text of a mime id, or "UNKNOWN".
std::string GetBLOBTypeName(uint32_t type);
