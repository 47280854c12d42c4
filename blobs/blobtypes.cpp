/*
 * Names a BLOB type code: the container bit is set aside, the contents are named from the fixed
 * codes or as a mime id, and "Container - " is prefixed when the bit was set.
 */
#include "blobs/blobtypes.h"

#include "blobs/mimetypes.h"

std::string GetBLOBTypeName(uint32_t type) {
  // Example: 0x80000008 keeps contents 8, which is named "PDF", and becomes "Container - PDF".
  const uint32_t contents = type & ~kBLOBContainerBit;
  std::string name;
  switch (contents) {
  case BLOBTypePCL: name = "PCL"; break;
  case BLOBTypeTIF: name = "TIF"; break;
  case BLOBTypeText: name = "TEXT"; break;
  case BLOBTypeFax: name = "FAX"; break;
  case BLOBTypeTF3_192: name = "TF3_192"; break;
  case BLOBTypePDF: name = "PDF"; break;
  case BLOBTypeHTML: name = "HTML"; break;
  case BLOBTypeXML: name = "XML"; break;
  case BLOBTypeJPG: name = "JPG"; break;
  case BLOBTypeColourPCL: name = "CPCL"; break;
  case BLOBTypeDL: name = "DL"; break;
  case BLOBTypeFL: name = "FL"; break;
  case BLOBTypeJL: name = "JL"; break;
  default: {
    // Only codes of 1000 and up are looked up as mime ids. A lookup with no name gives "UNKNOWN",
    // as any other unlisted code does.
    const char* mime = contents >= kFirstMimeId ? GetBLOBMimeTypeName(contents) : nullptr;
    name = mime ? mime : "UNKNOWN";
  }
  }
  return IsContainerType(type) ? "Container - " + name : name;
}
