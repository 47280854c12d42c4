/*
 * Converts a BLOB through the page conversion into the form a job asks for, then moves the
 * resulting page files into the job directory and returns their new paths in page order.
 * RequestedType maps the job form to the conversion's page type.
 */
#include "pages/faxmailpages.h"

#include <cstdio>

#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "pages/pageconversion.h"

namespace {

int RequestedType(JobPageForm form) {
  switch (form) {
    case JobPageForm::FaxTIFFPages: return PagesFaxTIFF;
    case JobPageForm::TIFFPages: return PagesG4TIFF;
    case JobPageForm::JPEGPages: return PagesJPEG;
    case JobPageForm::SingleTIFF: return PagesSingleTIFF;
    case JobPageForm::PDF: return PagesPDF;
  }
  // Reached only for a value outside the enumerators; G4 TIFF pages then serve.
  return PagesG4TIFF;
}

}  // namespace

std::optional<std::vector<std::string>> ConvertBLOBForJob(BLOBHandle handle, JobPageForm form, int rotation,
                                                          const std::string& jobDirectory) {
  const int requested = RequestedType(form);
  const ConvertedPages pages = ConvertBLOBPages(handle, requested, rotation);
  if (pages.count < 0) return std::nullopt;
  const bool oneFile = requested == PagesPDF || requested == PagesSingleTIFF;
  // PDF and single TIFF give one file however many pages they hold, so a 7-page PDF moves one
  // file; a count of 0 moves none and returns an empty list.
  const int files = oneFile ? (pages.count > 0 ? 1 : 0) : pages.count;
  // The pages move under the names the conversion gave them; the rest of the conversion's
  // directory goes with it.
  std::vector<std::string> moved;
  for (int page = 1; page <= files; ++page) {
    const std::string from = pages.PageFile(page);
    const std::string to = JoinPath(jobDirectory, from.substr(from.rfind('/') + 1));
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      LogMessage(1, "Unable to move converted page %s of BLOB %08x", from.c_str(), handle);
      return std::nullopt;
    }
    moved.push_back(to);
  }
  return moved;
}
