// The names of page files: a base path followed by the page number in three digits (more
// when the number needs them) and an extension. Page files are named with upper-case
// extensions everywhere: "TIF", "PCX", "JPG", "PDF".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "blobs/blobtypes.h"
#include "foundation/replacefile.h"

inline constexpr const char* kTIFExtension = "TIF";
inline constexpr const char* kPCXExtension = "PCX";
inline constexpr const char* kJPGExtension = "JPG";
inline constexpr const char* kPDFExtension = "PDF";

// "<base>.NNN", or "<base>.NNN.<extension>" when one is given.
inline std::string NumberedFileName(const std::string& base, int number, const char* extension = nullptr) {
  char suffix[40];
  if (extension)
    std::snprintf(suffix, sizeof suffix, ".%03d.%s", number, extension);
  else
    std::snprintf(suffix, sizeof suffix, ".%03d", number);
  return base + suffix;
}

// The name of a BLOB's file in a directory: the handle as eight lower-case hex digits.
inline std::string HandleFileName(const std::string& directory, uint32_t handle) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x", handle);
  return JoinPath(directory, name);
}

// Requested page types (the client's word in requests 5000 and 5001).
enum RequestedPageType : int {
  PagesG4TIFF = 2,         // "%08x.NNN.TIF", Group 4
  PagesPCX = 5,            // "%08x.NNN.PCX"
  PagesFaxTIFF = 6,        // "%08x.NNN.TIF", fax resolution
  PagesTIFF = 7,           // "%08x.NNN.TIF", Group 4 (containers' entries converted too)
  PagesPDF = 8,            // "%08x.PDF", one file
  PagesSingleTIFF = 9,     // "%08x.TIF", one multi-page TIFF (conversions for fax and e-mail)
  PagesJPEG = 11,          // "%08x.NNN.JPG"
};

// Whether request 5001 serves pages of the type (2, 5, 6, 7, 8, 11).
inline bool IsServedPageType(int requested) {
  switch (requested) {
    case PagesG4TIFF: case PagesPCX: case PagesFaxTIFF: case PagesTIFF: case PagesPDF: case PagesJPEG: return true;
    default: return false;
  }
}

// The results of request 5000 below 0, which a client can tell its user (the viewer
// wrapper's results among them, with their values).
enum PageResult : int {
  PagesCannotConvert = -1,    // the BLOB, a container's entry or a page cannot be read or converted
  PagesNoSuchBLOB = -2,       // the handle names no BLOB
  PagesNoViewer = -3,         // no page converter is installed
  PagesNotByViewer = -4,      // the page converter makes no pages of the requested type
  PagesViewerRefused = -5,    // the page converter refused the source (PCL, PDF, damaged) or ran out of time
  PagesNotKept = -6,          // a converted page could not be kept in the cache
  PagesPastLimit = -8,        // the conversion passes MAXPAGES, MAXPAGEBYTES or MAXPAGEPIXELS
  PagesWrongType = -9,        // the BLOB's type gives no pages of the requested type
};
// What a result below 0 means, as one line.
inline const char* PageResultMeaning(int result) {
  switch (result) {
    case PagesCannotConvert: return "the BLOB, or an entry or page of it, cannot be read or converted";
    case PagesNoSuchBLOB: return "there is no BLOB of that handle";
    case PagesNoViewer: return "no page converter (corvane-viewer) is installed";
    case PagesNotByViewer: return "the page converter makes no pages of that type";
    case PagesViewerRefused:
      return "the page converter refused the BLOB: it reads TIFF, JPEG, PNG, PCX and text, not PCL, PostScript or PDF "
             "(or it ran out of time)";
    case PagesNotKept: return "a converted page could not be kept in the cache";
    case PagesPastLimit: return "the pages would pass the server's MAXPAGES, MAXPAGEBYTES or MAXPAGEPIXELS";
    case PagesWrongType: return "the BLOB's type gives no pages of that type";
    default: return "the conversion failed";
  }
}

// The name of a page file made from a base path: page number page (from 1) for the
// requested type; for the one-file types (8, 9) the page number is not used. "" for a
// type without page files.
inline std::string PageFileOf(const std::string& base, int requested, int page) {
  switch (requested) {
    case PagesG4TIFF: case PagesFaxTIFF: case PagesTIFF: return NumberedFileName(base, page, kTIFExtension);
    case PagesPCX: return NumberedFileName(base, page, kPCXExtension);
    case PagesJPEG: return NumberedFileName(base, page, kJPGExtension);
    case PagesPDF: return base + "." + kPDFExtension;
    case PagesSingleTIFF: return base + "." + kTIFExtension;
    default: return "";
  }
}
// The same name for the handle in the directory.
inline std::string PageFileName(const std::string& directory, BLOBHandle handle, int requested, int page) {
  return PageFileOf(HandleFileName(directory, handle), requested, page);
}
