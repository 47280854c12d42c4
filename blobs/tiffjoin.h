// Joining TIFF files page by page into one multi-page TIFF, for faxes and e-mails of
// BLOBs. A join that fails leaves no output behind; a join of nothing writes nothing and
// fails; an input that ends before its pages do is a failure, never a shorter output.
#pragma once

#include <string>
#include <vector>

#include "blobs/blobtypes.h"

// Joins every page of the inputs, in order, into output: the number of pages written, or
// -1 with the reason in error.
int JoinTIFFFiles(const std::vector<std::string>& inputs, const std::string& output, std::string* error);
// Joins a BLOB's converted page files "%08x.NNN.TIF" (1 to pages) of the cache directory
// into "%08x.TIF" there: 0, or -1 with the reason in error.
int JoinBLOBTIFFFiles(BLOBHandle handle, int pages, std::string* error);
// Joins the TIFF files named in a list file (one path per line) into output: the number
// of pages written, or -1.
int JoinTIFFFileList(const std::string& listFile, const std::string& output);
