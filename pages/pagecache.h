// Converted pages in the cache directory (CACHEDIR).
//
// Every conversion runs in a fresh work directory "convert.XXXXXX" of the cache, so it
// never meets files of another conversion. What a page request (5000) converted becomes
// the handle's pages of that requested type by replacing the directory
// "%08x.pages.<type>" whole: pages of an older conversion of the handle are never counted
// or served, and one type's request never serves another type's pages. Page request 5001
// reads from there.
//
// The cache does not grow without bound: page directories and work directories older
// than PAGECACHEAGE seconds (default one hour) are removed when the next conversion
// starts. Files are made readable by the server's user only.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "blobs/blobtypes.h"
#include "foundation/tempfile.h"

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
bool IsServedPageType(int requested);

// The name of page number page (from 1) of the handle for the requested type in the
// directory; for the one-file types (8, 9) the page number is not used. "" for a type
// without page files.
std::string PageFileName(const std::string& directory, BLOBHandle handle, int requested, int page);
// The same name made from a base path instead of a directory and a handle.
std::string PageFileOf(const std::string& base, int requested, int page);

// A fresh work directory in the cache for one conversion, removed with its contents when
// its holder goes. Expired pages are removed first. nullopt (logged) when none can be made.
std::optional<ScopedTempDirectory> MakeConversionDirectory();

// The directory holding the handle's converted pages of the requested type.
std::string PageDirectory(BLOBHandle handle, int requested);

// Removes the handle's converted pages of the requested type.
void ClearPages(BLOBHandle handle, int requested);

// Makes the page files 1..count (or the one file of types 8 and 9) of the work directory
// the handle's pages of the requested type, replacing the earlier ones whole. 0, or -1
// (logged) when a page file is missing or cannot be moved; the earlier pages are gone
// either way.
int PublishPages(const std::string& workDirectory, BLOBHandle handle, int requested, int count);

// Removes page directories and work directories of the cache whose last change is older
// than the age setting at now: how many were removed.
int RemoveExpiredPages(time_t now);
