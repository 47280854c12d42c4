// BLOBs converted into page files for a fax or an e-mail, through the page conversion,
// into the job's own directory, so the names the job lists are the names the conversion
// wrote, and the pages go with the job.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "blobs/blobtypes.h"

enum class JobPageForm {
  FaxTIFFPages,  // TIFF pages at fax resolution
  TIFFPages,     // G4 TIFF pages
  JPEGPages,     // JPEG pages
  SingleTIFF,    // one multi-page TIFF
  PDF,           // one PDF
};

// Converts the BLOB (a container or a plain BLOB) into files of the form in the job's
// directory: their paths in page order (one path for SingleTIFF and PDF); an empty list
// when the conversion gave no page; nullopt (logged) when it failed. A non-zero rotation
// turns the pages as the page conversion does.
std::optional<std::vector<std::string>> ConvertBLOBForJob(BLOBHandle handle, JobPageForm form, int rotation,
                                                          const std::string& jobDirectory);
