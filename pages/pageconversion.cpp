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
#include "pages/pagebudget.h"
#include "pages/pagenames.h"
#include "pages/tiffpages.h"
#include "pages/viewer.h"

namespace {

// Viewer types of the wrapper (viewer.h) that the conversions ask for.
constexpr int kViewerG4Pages = 2;
constexpr int kViewerPCXPages = 3;
constexpr int kViewerFaxPages = 6;
constexpr int kViewerPDF = 10;

// The viewer's results are page results of the same values.
static_assert(int{GlimmetCannotReadSource} == int{PagesCannotConvert});
static_assert(int{GlimmetNoViewerDir} == int{PagesNoViewer});
static_assert(int{GlimmetUnknownViewerType} == int{PagesNotByViewer});
static_assert(int{GlimmetViewerFailed} == int{PagesViewerRefused});
static_assert(int{GlimmetRenameFailed} == int{PagesNotKept});
static_assert(int{GlimmetPastLimit} == int{PagesPastLimit});

// One conversion in its work directory, with what it may still make.
struct Conversion {
  std::string directory;
  BLOBHandle handle;
  int requested;
  int rotation;
  PageCaller caller;
  PageBudget budget = RequestPageBudget();

  std::string File(BLOBHandle blob) const { return HandleFileName(directory, blob); }
  // Page i of the container's pages under its own name, as a TIF, PCX or JPG page.
  std::string Page(int i, const char* extension) const { return NumberedFileName(File(handle), i, extension); }

  // Takes a page file just made from the budget: false (logged, the file removed) when it
  // passes it.
  bool Take(const std::string& page) {
    if (budget.Take(static_cast<uint64_t>(FileSize(page)))) return true;
    unlink(page.c_str());
    LogMessage(0, "GetBLOBPage:BLOB %08x makes %s", handle, PageBudgetText().c_str());
    return false;
  }
  // Whether a container of that many entries may give its pages (logged when not).
  bool AllowsEntries(size_t entries) const {
    if (entries < 2 || budget.Allows(static_cast<int64_t>(entries) - 1)) return true;
    LogMessage(0, "GetBLOBPage:Container %08x has %zu entries, more pages than MAXPAGES (%d)", handle, entries - 1,
               GetServerSettings().maxPages);
    return false;
  }
};

// The entries of the container's retrieved file; nullopt (logged) when it is not one.
std::optional<std::vector<uint32_t>> ContainerEntries(const Conversion& conversion) {
  std::optional<std::vector<uint32_t>> entries = ReadBLOBContainerFile(conversion.File(conversion.handle), "GetBLOBPage");
  if (!entries) ZorbReportError("Unable to open extracted BLOB container for unpacking");
  return entries;
}

int EntryFailed(const char* what, size_t i, BLOBHandle container) {
  ZorbReportError(what, static_cast<int>(i + 1), container);
  return PagesCannotConvert;
}

// Retrieves the entry into path; false (logged) when it cannot be.
bool RetrieveEntry(BLOBHandle entry, const std::string& path, size_t i, BLOBHandle container) {
  if (RetrieveBLOBEntry(entry, path.c_str(), nullptr) == 0) return true;
  EntryFailed("Unable to extract entry %d from container %u", i, container);
  return false;
}

// Retrieves an entry as page i of the container's pages as it is: 0, or a page result.
int RetrieveEntryPage(Conversion& conversion, BLOBHandle entry, size_t i, const char* extension) {
  const std::string page = conversion.Page(static_cast<int>(i), extension);
  if (!RetrieveEntry(entry, page, i, conversion.handle)) return PagesCannotConvert;
  return conversion.Take(page) ? 0 : PagesPastLimit;
}

// Converts an entry by the viewer and moves its first page to the container's page i;
// the entry's file and its further pages go (and give back what they took). 0, or a page
// result.
int ConvertEntryPage(Conversion& conversion, BLOBHandle entry, int viewerType, int rotation, size_t i) {
  const std::string source = conversion.File(entry);
  if (!RetrieveEntry(entry, source, i, conversion.handle)) return PagesCannotConvert;
  const int converted = GlimmetBLOB(entry, conversion.directory, viewerType, rotation, &conversion.budget);
  unlink(source.c_str());
  if (converted <= 0) {
    EntryFailed("Unable to convert entry %d from container %u", i, conversion.handle);
    return converted < 0 ? converted : PagesCannotConvert;
  }
  for (int page = 2; page <= converted; ++page) {
    const std::string further = NumberedFileName(source, page, kTIFExtension);
    const int64_t size = FileSize(further);
    if (size < 0 || unlink(further.c_str()) != 0) continue;
    conversion.budget.pages += 1;
    conversion.budget.bytes += static_cast<uint64_t>(size);
  }
  const std::string first = NumberedFileName(source, 1, kTIFExtension);
  if (rename(first.c_str(), conversion.Page(static_cast<int>(i), kTIFExtension).c_str()) != 0) {
    EntryFailed("Unable to move converted entry %d from container %u", i, conversion.handle);
    return PagesNotKept;
  }
  return 0;
}

// JL and JPG containers: JPEG pages (11) are the entries themselves; TIFF pages (2, 6, 7)
// are each entry's first page through the viewer. n - 1, or a page result.
int ConvertJLContainer(Conversion& conversion) {
  const int requested = conversion.requested;
  if (requested != PagesG4TIFF && requested != PagesFaxTIFF && requested != PagesTIFF && requested != PagesJPEG) {
    LogMessage(0, "Tried to convert JL to %s, but this conversion is not supported",
               GetBLOBTypeName(static_cast<uint32_t>(requested)).c_str());
    return PagesWrongType;
  }
  const std::optional<std::vector<uint32_t>> entries = ContainerEntries(conversion);
  if (!entries) return PagesCannotConvert;
  if (!conversion.AllowsEntries(entries->size())) return PagesPastLimit;
  for (size_t i = 1; i < entries->size(); ++i) {
    const BLOBHandle entry = (*entries)[i];
    const int done = requested == PagesJPEG
                         ? RetrieveEntryPage(conversion, entry, i, kJPGExtension)
                         : ConvertEntryPage(conversion, entry, requested == PagesFaxTIFF ? kViewerFaxPages : kViewerG4Pages,
                                            0, i);
    if (done < 0) return done;
  }
  return static_cast<int>(entries->size()) - 1;
}

// A fax converted by the fax converter; false (logged) when it fails.
int ConvertFax(Conversion& conversion, const std::string& fax, int& pages) {
  const int converted = ConvertFaxToTIFFPages(fax, conversion.File(conversion.handle), pages, &conversion.budget);
  unlink(fax.c_str());
  if (converted == FaxPastLimit) {
    LogMessage(0, "GetBLOBPage:BLOB %08x makes %s", conversion.handle, PageBudgetText().c_str());
    return PagesPastLimit;
  }
  if (converted != FaxConverted) {
    ZorbReportError("Error during conversion of FAX to TIF");
    return PagesCannotConvert;
  }
  return 0;
}

// FL and FAX containers: the pages of every fax entry, numbered on across entries; FL
// entries are skipped. The page count, or a page result.
int ConvertFaxContainer(Conversion& conversion) {
  const std::optional<std::vector<uint32_t>> entries = ContainerEntries(conversion);
  if (!entries) return PagesCannotConvert;
  int pages = 0;
  for (const uint32_t entry : *entries) {
    const std::string file = conversion.File(entry);
    BLOBEntry record;
    if (RetrieveBLOBEntry(entry, file.c_str(), &record) != 0) {
      ZorbReportError("Unable to extract BLOB from container");
      return PagesCannotConvert;
    }
    if (record.blobType == BLOBTypeFL) {
      unlink(file.c_str());
      continue;
    }
    if (record.blobType != BLOBTypeFax) {
      unlink(file.c_str());
      ZorbReportError("Cannot get BLOB from container");
      return PagesCannotConvert;
    }
    if (const int converted = ConvertFax(conversion, file, pages); converted < 0) return converted;
  }
  return pages;
}

int ConvertPlainBLOB(Conversion& conversion, uint32_t type);

// Fax BLOBs, and FL and FAX containers: the fax pages. PCX pages and PDF are made from
// them by the viewer, from the pages joined into one TIFF in place of the BLOB's file;
// faxes have no JPEG pages.
int ConvertFaxes(Conversion& conversion, uint32_t type) {
  if (conversion.requested == PagesJPEG) {
    LogMessage(0, "GetBLOBPage:BLOB %08x is a fax: it has no JPEG pages", conversion.handle);
    return PagesWrongType;
  }
  const std::string file = conversion.File(conversion.handle);
  int pages = 0;
  if (type == BLOBTypeFax) {
    if (const int converted = ConvertFax(conversion, file, pages); converted < 0) return converted;
  } else if ((pages = ConvertFaxContainer(conversion)) < 0) {
    return pages;
  }
  if (pages == 0 || (conversion.requested != PagesPCX && conversion.requested != PagesPDF)) return pages;
  std::vector<std::string> faxPages;
  for (int page = 1; page <= pages; ++page) faxPages.push_back(conversion.Page(page, kTIFExtension));
  std::string why;
  if (JoinTIFFFiles(faxPages, file, &why) < 0) {
    LogMessage(0, "GetBLOBPage:The fax pages of BLOB %08x cannot be joined: %s", conversion.handle, why.c_str());
    return PagesCannotConvert;
  }
  // The fax pages are the source of the pages asked for now: what they took is given back.
  conversion.budget = RequestPageBudget();
  return ConvertPlainBLOB(conversion, BLOBTypeTIF);
}

// DL containers as TIFF pages: each entry's first page through the viewer, at fax
// resolution for fax pages and as Group 4 otherwise, whatever the entry holds (a JPEG, a
// PNG, a tiled or colour TIFF). n - 1, or a page result.
int ConvertDLToTIFF(Conversion& conversion) {
  const int requested = conversion.requested;
  if (requested != PagesG4TIFF && requested != PagesFaxTIFF && requested != PagesTIFF) {
    LogMessage(0, "GetBLOBPage:BLOB %08x is a DL container: it has no pages of type %d", conversion.handle, requested);
    return PagesWrongType;
  }
  const std::optional<std::vector<uint32_t>> entries = ContainerEntries(conversion);
  if (!entries) return PagesCannotConvert;
  if (!conversion.AllowsEntries(entries->size())) return PagesPastLimit;
  const int viewerType = requested == PagesFaxTIFF ? kViewerFaxPages : kViewerG4Pages;
  for (size_t i = 1; i < entries->size(); ++i)
    if (const int done = ConvertEntryPage(conversion, (*entries)[i], viewerType, conversion.rotation, i); done < 0)
      return done;
  return static_cast<int>(entries->size()) - 1;
}

// DL containers as PCX pages: each entry through the viewer. n - 1, or a page result: a
// page the viewer did not make is a failure, not a missing page.
int ConvertDLToPCX(Conversion& conversion) {
  const std::optional<std::vector<uint32_t>> entries = ContainerEntries(conversion);
  if (!entries) return PagesCannotConvert;
  if (!conversion.AllowsEntries(entries->size())) return PagesPastLimit;
  for (size_t i = 1; i < entries->size(); ++i) {
    const int page = static_cast<int>(i);
    const std::string source = conversion.Page(page, kTIFExtension);
    if (!RetrieveEntry((*entries)[i], source, i, conversion.handle)) return PagesCannotConvert;
    const std::string name = source.substr(conversion.directory.size() + 1);
    const int converted = Glimmet(name, conversion.directory, kViewerPCXPages, conversion.rotation, &conversion.budget);
    unlink(source.c_str());
    if (converted <= 0) {
      EntryFailed("Unable to convert entry %d from container %u", i, conversion.handle);
      return converted < 0 ? converted : PagesCannotConvert;
    }
    const std::string converted1 = NumberedFileName(NumberedFileName(conversion.File(conversion.handle), page), 1, kPCXExtension);
    if (rename(converted1.c_str(), conversion.Page(page, kPCXExtension).c_str()) != 0) {
      EntryFailed("Unable to move converted entry %d from container %u", i, conversion.handle);
      return PagesNotKept;
    }
  }
  return static_cast<int>(entries->size()) - 1;
}

// Plain BLOBs: copied when already of the requested type, split by the page copier when
// a Group 4 TIFF is asked for as Group 4 pages, otherwise through the viewer.
int ConvertPlainBLOB(Conversion& conversion, uint32_t type) {
  const int requested = conversion.requested;
  if (requested == PagesPCX)
    return GlimmetBLOB(conversion.handle, conversion.directory, kViewerPCXPages, conversion.rotation, &conversion.budget);
  if (static_cast<uint32_t>(requested) == type && type != BLOBTypeTIF) {
    const int copied = CopyBLOBToTypedExtension(conversion.File(conversion.handle), requested);
    if (copied < 0) return copied;
    return conversion.Take(PageFileOf(conversion.File(conversion.handle), requested, 1)) ? copied : PagesPastLimit;
  }
  const int viewerType = requested == PagesTIFF ? kViewerG4Pages : requested == PagesPDF ? kViewerPDF : requested;
  if (viewerType == kViewerG4Pages && type == BLOBTypeTIF && conversion.rotation == 0) {
    const std::string file = conversion.File(conversion.handle);
    std::string why;
    const int pages = SplitG4TIFFPages(file, file, &why, &conversion.budget);
    if (pages > 0) return pages;
    if (pages == kSplitPastLimit) {
      LogMessage(0, "GetBLOBPage:BLOB %08x: %s", conversion.handle, why.c_str());
      return PagesPastLimit;
    }
    if (pages < 0) LogMessage(0, "GetBLOBPage:BLOB %08x is given to the viewer: %s", conversion.handle, why.c_str());
  }
  return GlimmetBLOB(conversion.handle, conversion.directory, viewerType, conversion.rotation, &conversion.budget);
}

bool IsPlainType(uint32_t type) {
  switch (type) {
    case BLOBTypePCL: case BLOBTypeTIF: case BLOBTypeText: case 5: case BLOBTypeJPG: case BLOBTypeColourPCL: return true;
    default: return false;
  }
}

// The PDF of request 5000: a PDF BLOB as it is, a DL, FL or JL container's entries as one
// document, anything else but a mime type through the viewer.
int ConvertToPDF(Conversion& conversion, uint32_t type) {
  const std::string file = conversion.File(conversion.handle);
  if (type == BLOBTypePDF) {
    const std::string pdf = PageFileName(conversion.directory, conversion.handle, PagesPDF, 1);
    if (rename(file.c_str(), pdf.c_str()) != 0) {
      ZorbReportError("Unable to retrieve BLOB");
      return PagesNotKept;
    }
    return conversion.Take(pdf) ? 1 : PagesPastLimit;
  }
  if (IsContainerType(type)) {
    if (!IsPageContainer(type)) {
      LogMessage(0, "ExtractContainerForPDFConversion:BLOBType %08x not valid", type);
      return PagesWrongType;
    }
    const std::optional<std::vector<uint32_t>> entries = ContainerEntries(conversion);
    if (!entries) return PagesCannotConvert;
    if (!conversion.AllowsEntries(entries->size())) return PagesPastLimit;
    const int extracted = ExtractContainerForPDFConversion(conversion.directory, conversion.handle, type, *entries);
    // A container of its descriptor alone has no pages to put in a PDF.
    if (extracted <= 0) return extracted == 0 ? 0 : PagesCannotConvert;
    unlink(file.c_str());
  } else if (type >= kFirstMimeId) {
    LogMessage(0, "Unable to convert custom blob types to PDF");
    return PagesWrongType;
  }
  return GlimmetBLOB(conversion.handle, conversion.directory, kViewerPDF, 0, &conversion.budget);
}

}  // namespace

int ConvertPagesInDirectory(const std::string& directory, BLOBHandle handle, int requested, int rotation,
                            PageCaller caller) {
  Conversion conversion{directory, handle, requested, rotation, caller};
  const std::string file = conversion.File(handle);
  BLOBEntry record;
  const BLOBRetrieved retrieved = handle == 0 ? BLOBRetrieved::Missing : RetrieveBLOB(handle, file.c_str(), &record);
  if (retrieved != BLOBRetrieved::Done) {
    ZorbReportError("Unable to retrieve BLOB");
    return retrieved == BLOBRetrieved::Missing ? PagesNoSuchBLOB : PagesCannotConvert;
  }
  uint32_t type = record.blobType;
  if (type == BLOBTypePCL && GetServerSettings().forceColourPCL) type = BLOBTypeColourPCL;

  if (type == BLOBTypeFax || type == kFLContainer || type == kFaxContainer) return ConvertFaxes(conversion, type);
  if (caller == PageCaller::Request && requested == PagesPDF) return ConvertToPDF(conversion, type);
  switch (type) {
    case kJPGContainer:
      if (caller == PageCaller::Convert) break;
      [[fallthrough]];
    case kJLContainer: return ConvertJLContainer(conversion);
    case kDLContainer: return requested == PagesPCX ? ConvertDLToPCX(conversion) : ConvertDLToTIFF(conversion);
    default:
      if (IsPlainType(type)) return ConvertPlainBLOB(conversion, type);
      break;
  }
  ZorbReportError("Cannot convert BLOB to requested type");
  LogMessage(0, "GetBLOBPage:BLOB %08x of type %08x (%s) gives no pages of type %d", handle, type,
             GetBLOBTypeName(type).c_str(), requested);
  return PagesWrongType;
}

ConvertedPages ConvertBLOBPages(BLOBHandle handle, int requested, int rotation) {
  ConvertedPages pages;
  pages.handle = handle;
  pages.requested = requested;
  if (!IsServedPageType(requested) && requested != PagesSingleTIFF) {
    LogMessage(0, "ConvertBLOBPages:Pages of type %d are not made", requested);
    pages.result = PagesWrongType;
    return pages;
  }
  std::optional<ScopedTempDirectory> work = MakeConversionDirectory();
  if (!work) return pages;
  pages.result = ConvertPagesInDirectory(work->Path(), handle, requested, rotation, PageCaller::Convert);
  pages.directory = std::move(*work);
  pages.count = pages.result >= 0 ? pages.result : -1;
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
  if (!IsPageContainer(blobType)) {
    LogMessage(0, "ExtractContainerForPDFConversion:BLOBType %08x not valid", blobType);
    return -1;
  }
  const std::string base = HandleFileName(directory, handle);
  for (size_t i = 1; i < entries.size(); ++i)
    if (!RetrieveEntry(entries[i], NumberedFileName(base, static_cast<int>(i)), i, handle)) return -1;
  return static_cast<int>(entries.size()) - 1;
}

bool IsPageContainer(uint32_t type) {
  // JPG containers hold JPEG pages as JL containers do.
  return (type >= kDLContainer && type <= kJLContainer) || type == kJPGContainer;
}
