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
// starts, except the work directories of this server's conversions still running. Files are made readable by the server's user only.
#pragma once

#include <ctime>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
const char* PageResultMeaning(int result);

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
// the handle's pages of the requested type, replacing the earlier ones whole. 0;
// PagesWrongType when the conversion made no page file of the type's name (a fax asked
// for as JPEG pages); PagesNotKept (logged) when a page cannot be moved. The earlier
// pages are gone either way.
int PublishPages(const std::string& workDirectory, BLOBHandle handle, int requested, int count);

// Removes whatever the cache holds of the BLOBs: their pages of every type and their
// copies in the cache directory (the container copies the container queries keep), so
// nothing of a deleted BLOB is ever served again. Called for every BLOB deleted, whatever
// deleted it (see RegisterPageCachePurge).
void PurgeBLOBPages(const std::vector<uint32_t>& handles);
// Makes every deletion of BLOBs from the row store and the older on-disk store purge
// their pages (the server's start).
void RegisterPageCachePurge();

// Removes page directories and work directories of the cache whose last change is older
// than the age setting at now: how many were removed.
int RemoveExpiredPages(time_t now);
