// Page conversion: a stored BLOB turned into numbered page files of a requested type (see
// pagecache.h for the types and their names). Fax BLOBs and the faxes of FL and FAX
// containers are written by the fax converter (PCX pages and PDF are then made by the
// viewer from those pages); TIF, TEXT, PCL, JPG and PCX BLOBs and the entries of DL and
// JL containers go through the viewer (a TIF whose every page is Group 4, asked for as
// Group 4 pages without rotation, is split by the TIFF page copier instead: the same
// pages, without decoding them); a BLOB already of the requested type is copied. Entry 0
// of a DL or JL container carries no page: pages are numbered from entry 1.
//
// Every conversion runs in a fresh work directory of the cache, so no file of an earlier
// conversion is ever counted as a page.
#pragma once

#include <string>
#include <vector>

#include "blobs/blobtypes.h"
#include "foundation/tempfile.h"
#include "pages/pagecache.h"

// Container types the conversions know.
inline constexpr uint32_t kFaxContainer = kBLOBContainerBit | BLOBTypeFax;  // 0x80000004
inline constexpr uint32_t kJPGContainer = kBLOBContainerBit | BLOBTypeJPG;  // 0x8000000B
inline constexpr uint32_t kDLContainer = kBLOBContainerBit | BLOBTypeDL;    // 0x800000FF
inline constexpr uint32_t kFLContainer = kBLOBContainerBit | BLOBTypeFL;    // 0x80000100
inline constexpr uint32_t kJLContainer = kBLOBContainerBit | BLOBTypeJL;    // 0x80000101

// Who asks: page request 5000, or the fax and e-mail of BLOBs (which get no PDF case, no
// JPG containers, and convert a DL container's entries only for fax pages).
enum class PageCaller { Request, Convert };

struct PageConversion {
  int result = -1;       // pages, 1 for a one-file type, or a negative result
  bool answered = true;  // false: the request ends without its final reply (logged)
};

// Converts the BLOB into the directory (a fresh one) as the caller asks.
PageConversion ConvertPagesInDirectory(const std::string& directory, BLOBHandle handle, int requested, int rotation,
                                       PageCaller caller);

// Pages of a BLOB converted for the fax and e-mail of BLOBs, in a fresh work directory of
// the cache that is removed, pages and all, when this goes.
struct ConvertedPages {
  ScopedTempDirectory directory;
  BLOBHandle handle = 0;
  int requested = 0;
  int count = -1;  // pages (1 for the one-file types 8 and 9), or -1 when the conversion failed
  // Page number page (from 1); the one file of types 8 and 9 for any page number.
  std::string PageFile(int page) const { return PageFileName(directory.Path(), handle, requested, page); }
};

// The BLOB as pages of the requested type (2, 5, 6, 7, 8, 9 or 11), rotated a quarter
// turn when rotation is not 0. Failures are logged.
ConvertedPages ConvertBLOBPages(BLOBHandle handle, int requested, int rotation);
// The BLOB as one multi-page fax TIFF (requested type 9).
ConvertedPages ConvertBLOBToSingleTIFF(BLOBHandle handle);

// Copies the retrieved file to its name followed by ".001.TIF" (requested 2, 6, 7),
// ".001.PCX" (5), ".PDF" (8) or ".001.JPG" (11), replacing an old copy: 1, or -1 (logged
// for a type without a copy name).
int CopyBLOBToTypedExtension(const std::string& file, int requested);

// Retrieves entries 1..n-1 of a DL, FL, JL or JPG container (its entries given) into the
// directory as "%08x.NNN" under the container's handle, for the viewer to read as one
// document: n - 1, or -1 (logged).
int ExtractContainerForPDFConversion(const std::string& directory, BLOBHandle handle, uint32_t blobType,
                                     const std::vector<uint32_t>& entries);
