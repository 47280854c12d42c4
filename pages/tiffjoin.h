// The TIFF joins of faxes and e-mails of BLOBs, on the TIFF page copier's JoinTIFFFiles
// (pages/tiffpages.h): a join that fails leaves no output behind, a join of nothing
// writes nothing and fails, and an input that ends before its pages do is a failure,
// never a shorter output.
#pragma once

#include <string>

#include "blobs/blobtypes.h"

// Joins a BLOB's page files "%08x.NNN.TIF" (1 to pages) in the directory into "%08x.TIF"
// there: 0, or -1 with the reason in error.
int JoinBLOBTIFFFiles(const std::string& directory, BLOBHandle handle, int pages, std::string* error);
// Joins the TIFF files named in a list file (one path per line, line ends dropped) into
// output: the number of pages written, or -1 with the reason in error.
int JoinTIFFFileList(const std::string& listFile, const std::string& output, std::string* error);
