/*
 * Keeps converted pages in the BLOB cache, in one directory per BLOB and page type, and sweeps old
 * entries. MakeConversionDirectory first sweeps, then gives a fresh work directory. PublishPages
 * moves the finished pages from it into place with one rename. The set of this process's work
 * directories keeps the sweep away from live work. PurgeBLOBPages, installed as the deleted-BLOBs
 * hook, drops what the cache holds for deleted handles.
 */
#include "pages/pagecache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "blobs/blobstore.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "pages/pagenames.h"
#include "rowstore/blobtable.h"

namespace {

constexpr const char* kWorkPrefix = "convert.";
constexpr const char* kPagesInfix = ".pages.";

// Whether a name in the cache is one of the directories this file makes: a work
// directory, or "%08x.pages.<type>".
bool IsPageCacheName(const char* name) {
  if (std::strncmp(name, kWorkPrefix, std::strlen(kWorkPrefix)) == 0) return true;
  // A name shorter than eight characters stops at its terminating zero, which is not a hex digit.
  for (int i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return std::strncmp(name + 8, kPagesInfix, std::strlen(kPagesInfix)) == 0;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  // All errors, including a path that does not exist, are swallowed.
  std::filesystem::remove_all(path, ignored);
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The work directories this process made. A conversion that waits aside for its viewer
// keeps its own however long the viewer runs and however short the age setting is; the
// ones already gone are forgotten as the cache is swept.
std::set<std::string>& OwnWorkDirectories() {
  static std::set<std::string> directories;
  return directories;
}

}  // namespace

std::optional<ScopedTempDirectory> MakeConversionDirectory() {
  RemoveExpiredPages(time(nullptr));
  std::optional<ScopedTempDirectory> work = MakeScopedTempDirectory(BLOBCacheDirectory(), kWorkPrefix);
  if (!work) LogMessage(1, "Unable to make a conversion directory in %s", BLOBCacheDirectory().c_str());
  // Registered so that later sweeps leave this directory alone, however old it grows while in use.
  if (work) OwnWorkDirectories().insert(work->Path());
  return work;
}

std::string PageDirectory(BLOBHandle handle, int requested) {
  return HandleFileName(BLOBCacheDirectory(), handle) + kPagesInfix + std::to_string(requested);
}

void ClearPages(BLOBHandle handle, int requested) { RemoveTree(PageDirectory(handle, requested)); }

int PublishPages(const std::string& workDirectory, BLOBHandle handle, int requested, int count) {
  const std::string place = PageDirectory(handle, requested);
  // The previous pages go first, so after any failure below the handle has no published pages of
  // that type.
  RemoveTree(place);
  const bool oneFile = requested == PagesPDF || requested == PagesSingleTIFF;
  // A multi-file type needs a non-negative count; PDF and single TIFF ignore the count and move
  // only page 1.
  if (PageFileName(workDirectory, handle, requested, 1).empty() || (!oneFile && count < 0)) return PagesWrongType;
  if (!FileExists(PageFileName(workDirectory, handle, requested, 1))) return PagesWrongType;
  // The pages are gathered in a directory of their own inside the work directory, which
  // then takes the place's name in one step.
  const std::string gathered = JoinPath(workDirectory, "pages");
  if (mkdir(gathered.c_str(), 0700) != 0) {
    LogMessage(1, "Unable to make the page directory %s", gathered.c_str());
    return PagesNotKept;
  }
  for (int page = 1; page <= (oneFile ? 1 : count); ++page) {
    const std::string from = PageFileName(workDirectory, handle, requested, page);
    if (rename(from.c_str(), PageFileName(gathered, handle, requested, page).c_str()) != 0) {
      LogMessage(1, "Converted page %s of BLOB %08x cannot be kept", from.c_str(), handle);
      return PagesNotKept;
    }
  }
  // Renaming the gathered directory onto the place just cleared makes the whole set appear under
  // that name at once.
  if (rename(gathered.c_str(), place.c_str()) != 0) {
    LogMessage(1, "Unable to keep the converted pages of BLOB %08x in %s", handle, place.c_str());
    return PagesNotKept;
  }
  return 0;
}

void PurgeBLOBPages(const std::vector<uint32_t>& handles) {
  constexpr int kPageTypes[] = {PagesG4TIFF, PagesPCX, PagesFaxTIFF, PagesTIFF, PagesPDF, PagesJPEG};
  const std::string cache = BLOBCacheDirectory();
  for (const uint32_t handle : handles) {
    // Every listed page type is removed, whether or not pages of it were kept, and then the
    // handle's own file in the cache.
    for (const int type : kPageTypes) RemoveTree(PageDirectory(handle, type));
    unlink(HandleFileName(cache, handle).c_str());
  }
}

void RegisterPageCachePurge() { SetBLOBsDeletedHook(PurgeBLOBPages); }

int RemoveExpiredPages(time_t now) {
  const std::string cache = BLOBCacheDirectory();
  std::unique_ptr<DIR, DirCloser> dir(opendir(cache.c_str()));
  if (!dir) return 0;
  // With a page cache age of 3600 and now at 10000, anything last modified before 6400 expires.
  const time_t oldest = now - GetServerSettings().pageCacheAge;
  // Paths that no longer exist leave the set, so it does not grow with finished conversions.
  std::erase_if(OwnWorkDirectories(), [](const std::string& path) { return !FileExists(path); });
  std::vector<std::string> expired;
  while (const dirent* entry = readdir(dir.get())) {
    if (!IsPageCacheName(entry->d_name)) continue;
    const std::string path = JoinPath(cache, entry->d_name);
    if (OwnWorkDirectories().contains(path)) continue;
    struct stat info {};
    // lstat does not follow links, so a link with a page-cache name is not a directory here and is
    // never removed.
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_mtime < oldest) expired.push_back(path);
  }
  // Removal waits until the scan ends, so the directory is not changed while it is being read.
  for (const std::string& path : expired) RemoveTree(path);
  return static_cast<int>(expired.size());
}
