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
#include "pages/pagenames.h"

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
