#include "pages/pageconversion.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "blobs/blobstore.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/serversettings.h"
#include "msglib/report.h"
#include "pages/faxtotiff.h"
#include "pages/pagenames.h"
#include "pages/tiffpages.h"
#include "pages/viewer.h"

namespace {

// Viewer types of the wrapper (viewer.h) that the conversions ask for.
constexpr int kViewerG4Pages = 2;
constexpr int kViewerPCXPages = 3;
constexpr int kViewerFaxPages = 6;
constexpr int kViewerPDF = 10;

// One conversion in its work directory.
struct Conversion {
  std::string directory;
  BLOBHandle handle;
  int requested;
  int rotation;
  PageCaller caller;

  std::string File(BLOBHandle blob) const { return HandleFileName(directory, blob); }
  // Page i of the container's pages under its own name, as a TIF, PCX or JPG page.
  std::string Page(int i, const char* extension) const { return NumberedFileName(File(handle), i, extension); }
};

PageConversion Answer(int result) { return PageConversion{result, true}; }
// Ends the request without its final reply; the failure was logged.
PageConversion NoAnswer() { return PageConversion{-1, false}; }

// The entries of the container's retrieved file; nullopt (logged) when it is not one.
std::optional<std::vector<uint32_t>> ContainerEntries(const Conversion& conversion) {
  std::optional<std::vector<uint32_t>> entries = ReadBLOBContainerFile(conversion.File(conversion.handle), "GetBLOBPage");
  if (!entries) ZorbReportError("Unable to open extracted BLOB container for unpacking");
  return entries;
}

int EntryFailed(const char* what, size_t i, BLOBHandle container) {
  ZorbReportError(what, static_cast<int>(i + 1), container);
  return -1;
}

// Retrieves the entry into path; false (logged) when it cannot be.
bool RetrieveEntry(BLOBHandle entry, const std::string& path, size_t i, BLOBHandle container) {
  if (RetrieveBLOBEntry(entry, path.c_str(), nullptr) == 0) return true;
  EntryFailed("Unable to extract entry %d from container %u", i, container);
  return false;
}

// Converts an entry by the viewer and moves its first page to the container's page i.
bool ConvertEntryPage(const Conversion& conversion, BLOBHandle entry, int viewerType, int rotation, size_t i) {
  if (!RetrieveEntry(entry, conversion.File(entry), i, conversion.handle)) return false;
  if (GlimmetBLOB(entry, conversion.directory, viewerType, rotation) <= 0) {
    EntryFailed("Unable to convert entry %d from container %u", i, conversion.handle);
    return false;
  }
  const std::string first = NumberedFileName(conversion.File(entry), 1, kTIFExtension);
  if (rename(first.c_str(), conversion.Page(static_cast<int>(i), kTIFExtension).c_str()) != 0) {
    EntryFailed("Unable to move converted entry %d from container %u", i, conversion.handle);
    return false;
  }
  return true;
}

// JL and JPG containers: JPEG pages (11) are the entries themselves; TIFF pages (2, 6, 7)
// are each entry's first page through the viewer. n - 1, or -1.
int ConvertJLContainer(const Conversion& conversion) {
  const int requested = conversion.requested;
  if (requested != PagesG4TIFF && requested != PagesFaxTIFF && requested != PagesTIFF && requested != PagesJPEG) {
    LogMessage(0, "Tried to convert JL to %s, but this conversion is not supported",
               GetBLOBTypeName(static_cast<uint32_t>(requested)).c_str());
    return -1;
  }
  const std::optional<std::vector<uint32_t>> entries = ContainerEntries(conversion);
  if (!entries) return -1;
  for (size_t i = 1; i < entries->size(); ++i) {
    const BLOBHandle entry = (*entries)[i];
    if (requested == PagesJPEG) {
      if (!RetrieveEntry(entry, conversion.Page(static_cast<int>(i), kJPGExtension), i, conversion.handle)) return -1;
    } else if (!ConvertEntryPage(conversion, entry, requested == PagesFaxTIFF ? kViewerFaxPages : kViewerG4Pages, 0, i)) {
      return -1;
    }
  }
  return static_cast<int>(entries->size()) - 1;
}

// FL and FAX containers: the pages of every fax entry, numbered on across entries; FL
// entries are skipped. The page count, or -1.
int ConvertFaxContainer(const Conversion& conversion) {
  const std::optional<std::vector<uint32_t>> entries = ContainerEntries(conversion);
  if (!entries) return -1;
  int pages = 0;
  for (const uint32_t entry : *entries) {
    const std::string file = conversion.File(entry);
    BLOBEntry record;
    if (RetrieveBLOBEntry(entry, file.c_str(), &record) != 0) {
      ZorbReportError("Unable to extract BLOB from container");
      return -1;
    }
    if (record.blobType == BLOBTypeFL) {
      unlink(file.c_str());
      continue;
    }
    if (record.blobType != BLOBTypeFax) {
      ZorbReportError("Cannot get BLOB from container");
      return -1;
    }
    const int converted = ConvertFaxToTIFFPages(file, conversion.File(conversion.handle), pages);
    unlink(file.c_str());
    if (converted != FaxConverted) {
      ZorbReportError("Error during conversion of FAX to TIF");
      return -1;
    }
  }
  return pages;
}

int ConvertPlainBLOB(const Conversion& conversion, uint32_t type);

// Fax BLOBs, and FL and FAX containers: the fax pages. PCX pages and PDF are made from
// them by the viewer, from the pages joined into one TIFF in place of the BLOB's file.
PageConversion ConvertFaxes(const Conversion& conversion, uint32_t type) {
  const std::string file = conversion.File(conversion.handle);
  int pages = 0;
  if (type == BLOBTypeFax) {
    const int converted = ConvertFaxToTIFFPages(file, file, pages);
    unlink(file.c_str());
    if (converted != FaxConverted) {
      ZorbReportError("Error during conversion of FAX to TIF");
      return NoAnswer();
    }
  } else if ((pages = ConvertFaxContainer(conversion)) < 0) {
    return NoAnswer();
  }
  if (pages == 0 || (conversion.requested != PagesPCX && conversion.requested != PagesPDF)) return Answer(pages);
  std::vector<std::string> faxPages;
  for (int page = 1; page <= pages; ++page) faxPages.push_back(conversion.Page(page, kTIFExtension));
  std::string why;
  if (JoinTIFFFiles(faxPages, file, &why) < 0) {
    LogMessage(0, "GetBLOBPage:The fax pages of BLOB %08x cannot be joined: %s", conversion.handle, why.c_str());
    return NoAnswer();
  }
  return Answer(ConvertPlainBLOB(conversion, BLOBTypeTIF));
}

// DL containers: TIFF pages from the entries, each through the viewer or as it is. n - 1,
// or -1.
int ConvertDLToTIFF(const Conversion& conversion) {
  const std::optional<std::vector<uint32_t>> entries = ContainerEntries(conversion);
  if (!entries) return -1;
  const int requested = conversion.requested;
  // A page request for Group 4 pages gets them from the viewer too: an entry copied as it
  // is need not be a Group 4 TIFF, or a TIFF at all.
  const bool throughViewer = requested == PagesFaxTIFF || (conversion.caller == PageCaller::Request &&
                                                           (requested == PagesTIFF || requested == PagesG4TIFF));
  for (size_t i = 1; i < entries->size(); ++i) {
    const BLOBHandle entry = (*entries)[i];
    if (throughViewer) {
      const int viewerType = requested == PagesFaxTIFF ? kViewerFaxPages : kViewerG4Pages;
      if (!ConvertEntryPage(conversion, entry, viewerType, conversion.rotation, i)) return -1;
    } else if (!RetrieveEntry(entry, conversion.Page(static_cast<int>(i), kTIFExtension), i, conversion.handle)) {
      return -1;
    }
  }
  return static_cast<int>(entries->size()) - 1;
}

// DL containers as PCX pages: each entry through the viewer. n - 1, or -1: a page the
// viewer did not make is a failure, not a missing page.
int ConvertDLToPCX(const Conversion& conversion) {
  const std::optional<std::vector<uint32_t>> entries = ContainerEntries(conversion);
  if (!entries) return -1;
  for (size_t i = 1; i < entries->size(); ++i) {
    const int page = static_cast<int>(i);
    const std::string source = conversion.Page(page, kTIFExtension);
    if (!RetrieveEntry((*entries)[i], source, i, conversion.handle)) return -1;
    const std::string name = source.substr(conversion.directory.size() + 1);
    if (Glimmet(name, conversion.directory, kViewerPCXPages, conversion.rotation) <= 0) {
      EntryFailed("Unable to convert entry %d from container %u", i, conversion.handle);
      return -1;
    }
    const std::string converted = NumberedFileName(NumberedFileName(conversion.File(conversion.handle), page), 1, kPCXExtension);
    if (rename(converted.c_str(), conversion.Page(page, kPCXExtension).c_str()) != 0) {
      EntryFailed("Unable to move converted entry %d from container %u", i, conversion.handle);
      return -1;
    }
  }
  return static_cast<int>(entries->size()) - 1;
}

// Plain BLOBs: copied when already of the requested type, split by the page copier when
// a Group 4 TIFF is asked for as Group 4 pages, otherwise through the viewer.
int ConvertPlainBLOB(const Conversion& conversion, uint32_t type) {
  const int requested = conversion.requested;
  if (requested == PagesPCX) return GlimmetBLOB(conversion.handle, conversion.directory, kViewerPCXPages, conversion.rotation);
  if (static_cast<uint32_t>(requested) == type && type != BLOBTypeTIF)
    return CopyBLOBToTypedExtension(conversion.File(conversion.handle), requested);
  const int viewerType = requested == PagesTIFF ? kViewerG4Pages : requested == PagesPDF ? kViewerPDF : requested;
  if (viewerType == kViewerG4Pages && type == BLOBTypeTIF && conversion.rotation == 0) {
    const std::string file = conversion.File(conversion.handle);
    std::string why;
    const int pages = SplitG4TIFFPages(file, file, &why);
    if (pages > 0) return pages;
    if (pages < 0) LogMessage(0, "GetBLOBPage:BLOB %08x is given to the viewer: %s", conversion.handle, why.c_str());
  }
  return GlimmetBLOB(conversion.handle, conversion.directory, viewerType, conversion.rotation);
}

bool IsPlainType(uint32_t type) {
  switch (type) {
    case BLOBTypePCL: case BLOBTypeTIF: case BLOBTypeText: case 5: case BLOBTypeJPG: case BLOBTypeColourPCL: return true;
    default: return false;
  }
}

// The PDF of request 5000: a PDF BLOB as it is, a DL, FL or JL container's entries as one
// document, anything else but a mime type through the viewer.
PageConversion ConvertToPDF(const Conversion& conversion, uint32_t type) {
  const std::string file = conversion.File(conversion.handle);
  if (type == BLOBTypePDF) {
    if (rename(file.c_str(), PageFileName(conversion.directory, conversion.handle, PagesPDF, 1).c_str()) != 0) {
      ZorbReportError("Unable to retrieve BLOB");
      return NoAnswer();
    }
    return Answer(1);
  }
  if (IsContainerType(type)) {
    const std::optional<std::vector<uint32_t>> entries = ContainerEntries(conversion);
    if (!entries || ExtractContainerForPDFConversion(conversion.directory, conversion.handle, type, *entries) <= 0)
      return NoAnswer();
    unlink(file.c_str());
  } else if (type >= kFirstMimeId) {
    LogMessage(0, "Unable to convert custom blob types to PDF");
    return NoAnswer();
  }
  return Answer(GlimmetBLOB(conversion.handle, conversion.directory, kViewerPDF, 0));
}

PageConversion WithResult(int result) { return result < 0 ? NoAnswer() : Answer(result); }

}  // namespace

PageConversion ConvertPagesInDirectory(const std::string& directory, BLOBHandle handle, int requested, int rotation,
                                       PageCaller caller) {
  const Conversion conversion{directory, handle, requested, rotation, caller};
  const std::string file = conversion.File(handle);
  BLOBEntry record;
  if (handle == 0 || RetrieveBLOBEntry(handle, file.c_str(), &record) != 0) {
    ZorbReportError("Unable to retrieve BLOB");
    return NoAnswer();
  }
  uint32_t type = record.blobType;
  if (type == BLOBTypePCL && GetServerSettings().forceColourPCL) type = BLOBTypeColourPCL;

  if (type == BLOBTypeFax || type == kFLContainer || type == kFaxContainer) return ConvertFaxes(conversion, type);
  if (caller == PageCaller::Request && requested == PagesPDF) return ConvertToPDF(conversion, type);
  switch (type) {
    case kJPGContainer:
      if (caller == PageCaller::Convert) break;
      [[fallthrough]];
    case kJLContainer: return Answer(ConvertJLContainer(conversion));
    case kDLContainer:
      return WithResult(requested == PagesPCX ? ConvertDLToPCX(conversion) : ConvertDLToTIFF(conversion));
    default:
      if (IsPlainType(type)) return Answer(ConvertPlainBLOB(conversion, type));
      break;
  }
  ZorbReportError("Cannot convert BLOB to requested type");
  return NoAnswer();
}

ConvertedPages ConvertBLOBPages(BLOBHandle handle, int requested, int rotation) {
  ConvertedPages pages;
  pages.handle = handle;
  pages.requested = requested;
  if (!IsServedPageType(requested) && requested != PagesSingleTIFF) {
    LogMessage(0, "ConvertBLOBPages:Pages of type %d are not made", requested);
    return pages;
  }
  std::optional<ScopedTempDirectory> work = MakeConversionDirectory();
  if (!work) return pages;
  const PageConversion conversion = ConvertPagesInDirectory(work->Path(), handle, requested, rotation, PageCaller::Convert);
  pages.directory = std::move(*work);
  pages.count = conversion.answered && conversion.result >= 0 ? conversion.result : -1;
  return pages;
}

ConvertedPages ConvertBLOBToSingleTIFF(BLOBHandle handle) { return ConvertBLOBPages(handle, PagesSingleTIFF, 0); }

int CopyBLOBToTypedExtension(const std::string& file, int requested) {
  if (file.empty() || requested <= 0) return -1;
  if (!IsServedPageType(requested)) {
    LogMessage(0, "CopyBLOBToTypedExtension:Unsupported type (%u) asked for", static_cast<uint32_t>(requested));
    return -1;
  }
  const std::string target = PageFileOf(file, requested, 1);
  if (!CopyWholeFile(file, target)) {
    LogMessage(1, "CopyBLOBToTypedExtension:Unable to copy %s to %s", file.c_str(), target.c_str());
    return -1;
  }
  return 1;
}

int ExtractContainerForPDFConversion(const std::string& directory, BLOBHandle handle, uint32_t blobType,
                                     const std::vector<uint32_t>& entries) {
  // JPG containers hold JPEG pages as JL containers do.
  if ((blobType < kDLContainer || blobType > kJLContainer) && blobType != kJPGContainer) {
    LogMessage(0, "ExtractContainerForPDFConversion:BLOBType %08x not valid", blobType);
    return -1;
  }
  const std::string base = HandleFileName(directory, handle);
  for (size_t i = 1; i < entries.size(); ++i)
    if (!RetrieveEntry(entries[i], NumberedFileName(base, static_cast<int>(i)), i, handle)) return -1;
  return static_cast<int>(entries.size()) - 1;
}
