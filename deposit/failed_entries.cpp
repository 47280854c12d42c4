/*
 * Keeps failed entries: numbered sets of tag files in the failed-entries directory, plus rows of
 * the _FAILED_ENTRIES document that name each failure by entry number (FEUID), outer document
 * (PRE_DEF) and document (POST_DEF). GetNewFEUID hands out numbers from a counter file guarded by
 * a lock file, and CreateFailedEntry stores the whole tag list as the entry's (0, 0) file.
 * RegisterFailedEntries gives the deposit road these functions as its recorder. An operator locks
 * an entry with a .lck file, beside which a .ldt file holds this server's port and the owner;
 * ProcessFailedEntry replaces a tag file or resubmits only for that owner. DeleteFailedEntry finds
 * rows through a search built from fixed-size criteria entries, and removes tag files only once no
 * remaining row needs them.
 */
#include "deposit/failed_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "deposit/deposit_road.h"
#include "deposit/resubmit.h"
#include "docstore/builtin_tables.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/rows.h"
#include "docstore/searches.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/lockfile.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serverstate.h"
#include "foundation/strings.h"
#include "rowstore/rows.h"
#include "users/sessions.h"

namespace {

// Two little-endian 32-bit words: this server's port first, then the owner.
constexpr size_t kLockDetailsSize = 8;  // u32 port, u32 owner

std::string FEPath(const char* name) { return GetFailedEntriesDir() + name; }

// The UID is written as eight lowercase hex digits, so UID 26 with "lck" gives "0000001a.lck".
std::string EntryFileName(uint32_t uid, const char* extension) {
  return GetFailedEntriesDir() + FormatString("%08x.%s", uid, extension);
}

std::string LockPath(uint32_t uid) { return EntryFileName(uid, "lck"); }
std::string LockDetailsPath(uint32_t uid) { return EntryFileName(uid, "ldt"); }

// The lock's details, nullopt when the file is missing or short.
struct LockDetails {
  uint32_t port = 0;
  uint32_t owner = 0;
};
// Missing only when the open fails with ENOENT. Any other open error, or a file of fewer than
// eight bytes, is Unreadable; UnlockFailedEntry treats these two cases differently.
enum class DetailsRead { Read, Missing, Unreadable };
DetailsRead ReadLockDetails(uint32_t uid, LockDetails& details) {
  const std::string path = LockDetailsPath(uid);
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  if (!fd.Valid()) return errno == ENOENT ? DetailsRead::Missing : DetailsRead::Unreadable;
  std::vector<uint8_t> bytes;
  if (!ReadAllFromFd(fd.Get(), bytes) || bytes.size() < kLockDetailsSize) {
    LogMessage(1, "IsFailedEntryLockedByOwner:Failed during reading of file >%s<", path.c_str());
    return DetailsRead::Unreadable;
  }
  // Bytes after the first eight are ignored.
  details.port = GetU32LE(bytes.data());
  details.owner = GetU32LE(bytes.data() + 4);
  return DetailsRead::Read;
}

// Writes the details beside the lock in one step, so another server never reads half.
bool WriteLockDetails(uint32_t uid, uint32_t owner) {
  uint8_t bytes[kLockDetailsSize];
  // The port makes a lock taken on another server with the same owner number count as someone
  // else's.
  PutU32LE(bytes, GetServerPort());
  PutU32LE(bytes + 4, owner);
  ReplacementFile file(LockDetailsPath(uid));
  return file.Create() && file.Write(bytes, sizeof bytes) && file.Close() && file.Commit();
}

// A file that is already gone counts as removed, so deleting the same file twice still succeeds.
bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

// Creates the file exclusively and writes the text (created new: a file that exists is
// replaced by the text).
bool WriteTextFile(const std::string& path, std::string_view text) {
  ReplacementFile file(path, 0644);
  // The chain short-circuits: any failing step gives false, and Commit is then never reached.
  return file.Create() && file.Write(text.data(), text.size()) && file.Close() && file.Commit();
}

// The line breaks of a text that goes onto one tag line.
std::string OneLine(const char* text) {
  std::string line = text != nullptr ? text : "";
  // Only CR and LF go, e.g. "a\r\nb" becomes "ab". Other control characters stay.
  std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
  return line;
}

// Whether a directory entry is a tag file of the UID: "%08x." followed by anything
// ending in ".txt".
bool IsTagFileOf(uint32_t uid, const char* name) {
  // The prefix's dot may also be the dot of ".txt": for UID 0x1a, "0000001a.txt" (12 bytes)
  // matches, as do "0000001a.3.txt" and "0000001a.3.2.txt". The .lck and .ldt files never match.
  const std::string prefix = FormatString("%08x.", uid);
  const size_t length = std::strlen(name);
  return length >= prefix.size() + 3 && std::strncmp(name, prefix.c_str(), prefix.size()) == 0 &&
         std::strcmp(name + length - 4, ".txt") == 0;
}

// The UID's tag files that are writable plain files, in name order.
std::vector<std::string> ListTagFiles(uint32_t uid) {
  std::vector<std::string> names;
  const std::string directory = GetFailedEntriesDir();
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (!IsTagFileOf(uid, entry->d_name)) continue;
    // stat follows links. Only regular files with the owner-write bit are listed, so a read-only
    // tag file is neither read by GetFETagsForFEUID nor removed by DeleteAllFETagFiles.
    struct stat status {};
    if (stat((directory + entry->d_name).c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !(status.st_mode & S_IWUSR))
      continue;
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  // Plain string order, not numeric: "0000001a.10.txt" sorts before "0000001a.2.txt", and
  // "0000001a.1.txt" before "0000001a.txt".
  std::sort(names.begin(), names.end());
  return names;
}

// A tag file's numbers from its name: the digits after the first and the second dot
// (no digits read as 0, a missing dot gives -2), so "%08x.txt" is (0, -2), "%08x.d.txt"
// (d, 0) and "%08x.d.s.txt" (d, s).
void ParseTagFileNumbers(const std::string& name, int32_t& document, int32_t& subDocument) {
  const size_t first = name.find('.');
  const size_t second = first == std::string::npos ? std::string::npos : name.find('.', first + 1);
  document = first == std::string::npos ? kFEAnyDocument : ParseDecimalPrefix(name.c_str() + first + 1);
  subDocument = second == std::string::npos ? kFEAnyDocument : ParseDecimalPrefix(name.c_str() + second + 1);
}

}  // namespace

// The lock file serialises the read-increment-write of fe.val, and it is removed on every path
// once taken. 0 is the failure result, the value callers elsewhere read as no entry.
uint32_t GetNewFEUID() {
  const std::string lock = FEPath("fe.lck");
  const std::string counter = FEPath("fe.val");
  if (CreateLockFile(lock) != 0) {
    LogMessage(1, "Unable to get lock file %s for entry", lock.c_str());
    return 0;
  }
  uint32_t uid = 0;
  if (FileExists(counter)) {
    UniqueFd fd = OpenRegularFile(counter, O_RDWR);
    uint8_t word[4] = {};
    // A counter file shorter than four bytes is logged and left unchanged, and no number is given
    // out.
    if (!fd.Valid() || pread(fd.Get(), word, sizeof word, 0) != static_cast<ssize_t>(sizeof word)) {
      LogMessage(1, "Unable to read %s", counter.c_str());
    } else {
      // The stored value is the last number given out: 5 in the file gives 6, which is written
      // back and synced before being returned.
      uid = GetU32LE(word) + 1;
      PutU32LE(word, uid);
      if (pwrite(fd.Get(), word, sizeof word, 0) != static_cast<ssize_t>(sizeof word) || fsync(fd.Get()) != 0) {
        LogMessage(1, "Unable to write %s", counter.c_str());
        uid = 0;
      }
    }
  } else {
    uint8_t word[4];
    PutU32LE(word, 1);
    // On the first call the counter starts at 1. If the write fails, the partial file is removed
    // so the next call starts again at 1.
    if (WriteBufferToFile(counter, word, sizeof word) == static_cast<int64_t>(sizeof word)) {
      uid = 1;
    } else {
      LogMessage(1, "Unable to create fe.val (%s)", counter.c_str());
      unlink(counter.c_str());
    }
  }
  if (unlink(lock.c_str()) != 0) LogMessage(1, "Unable to remove lock file %s", lock.c_str());
  return uid;
}

// (0, s) is treated as (s, 0). For UID 0x1a: (0, 0) gives "0000001a.txt", both (3, 0) and (0, 3)
// give "0000001a.3.txt", and (3, 2) gives "0000001a.3.2.txt".
std::optional<std::string> GetFETagFileName(uint32_t uid, int32_t document, int32_t subDocument) {
  if (uid == 0) return std::nullopt;
  if (document == 0) {
    document = subDocument;
    subDocument = 0;
  }
  if (document == 0) return EntryFileName(uid, "txt");
  if (subDocument == 0) return GetFailedEntriesDir() + FormatString("%08x.%d.txt", uid, document);
  return GetFailedEntriesDir() + FormatString("%08x.%d.%d.txt", uid, document, subDocument);
}

// Both handles are ignored, and no entry is made without the _FAILED_ENTRIES document. If the
// list's file cannot be written, the new number is consumed but 0 is returned.
uint32_t CreateFailedEntry(std::string_view tagList, uint32_t, uint32_t) {
  if (FindDocument(kFailedEntriesDocument) == nullptr) return 0;
  const uint32_t uid = GetNewFEUID();
  if (uid == 0) return 0;
  return WriteFETagFile(uid, "", tagList, 0, 0) == 0 ? uid : 0;
}

int WriteFETagFile(uint32_t uid, const char* documentName, std::string_view text, int32_t document,
                   int32_t subDocument) {
  // documentName is only checked for null; the file name comes from the numbers alone. Results: -1
  // bad arguments, -2 no name, -3 write failed.
  if (uid == 0 || documentName == nullptr) return -1;
  const std::optional<std::string> path = GetFETagFileName(uid, document, subDocument);
  if (!path) return -2;
  if (!WriteTextFile(*path, text)) {
    LogMessage(1, "Unable to open failed tag entry >%s<", path->c_str());
    return -3;
  }
  return 0;
}

int DeleteFETagFiles(uint32_t uid, int32_t document, int32_t subDocument) {
  // With subDocument -1, files s = 1, 2, … are removed until the first missing one. Example: with
  // .3.1 and .3.3 present but .3.2 absent, only .3.1 goes.
  if (subDocument == -1) {
    for (int32_t s = 1; s < 999999; ++s) {
      const std::optional<std::string> path = GetFETagFileName(uid, document, s);
      if (!path || !FileExists(*path)) break;
      if (!RemoveFile(*path)) {
        LogMessage(1, "Unable to delete failed tag entry >%s<", path->c_str());
        return -2;
      }
    }
    return 0;
  }
  const std::optional<std::string> path = GetFETagFileName(uid, document, subDocument);
  if (!path) return -1;
  if (!RemoveFile(*path)) {
    LogMessage(1, "Unable to delete failed tag entry >%s<", path->c_str());
    return -2;
  }
  return 0;
}

void DeleteAllFETagFiles(uint32_t uid) {
  // Every listed file goes, the whole list's (0, 0) file included. A file that cannot be removed
  // is logged and the loop goes on.
  for (const std::string& name : ListTagFiles(uid)) {
    const std::string path = GetFailedEntriesDir() + name;
    if (!RemoveFile(path)) LogMessage(1, "Unable to delete failed tag entry >%s<", path.c_str());
  }
}

int CreateFERow(uint32_t blobHandle, uint32_t ftsHandle, uint32_t uid, const char* source, int32_t outerDocument,
                int32_t document, const char* errorText) {
  const DocumentDefinition* definition = FindDocument(kFailedEntriesDocument);
  const time_t now = time(nullptr);
  char date[32] = "";
  std::tm local{};
  // A date that cannot be formatted leaves ARCH_DATE empty; the row is still added.
  if (localtime_r(&now, &local) == nullptr || strftime(date, sizeof date, "%d/%m/%Y", &local) == 0) {
    LogMessage(0, "CreateFERow:Unable to get date/time");
    date[0] = '\0';
  }
  // The tag strings of the row, NUL-separated and ended by an empty one. The source and
  // the user name stand on one tag line each: their line breaks go, so neither can add
  // a tag of its own.
  std::string strings;
  auto add = [&](const std::string& tag) {
    strings += tag;
    strings += '\0';
  };
  add(FormatString("ARCH_DATE:%s", date));
  // The clock's seconds, cast to 32 bits.
  add(FormatString("TIME:%u", static_cast<uint32_t>(now)));
  // PRE_DEF is the outer document and POST_DEF the document, the pair DeleteFailedEntry matches
  // rows by.
  add(FormatString("PRE_DEF:%d", outerDocument));
  add(FormatString("POST_DEF:%d", document));
  add(FormatString("PORT:%d", static_cast<int32_t>(GetServerPort())));
  if (ftsHandle != 0) add(FormatString("FTS_BLOB:%u", ftsHandle));
  // The user name and the source are cut to their fields, so neither makes the row fail.
  const std::string user = CutTextToField(definition, "ARCH_USER", OneLine(GetCurrentUserName().c_str()));
  if (!user.empty()) add("ARCH_USER:" + user);
  const std::string sourceLine = CutTextToField(definition, "SOURCE", OneLine(source));
  if (!sourceLine.empty()) add("SOURCE:" + sourceLine);
  add(FormatString("FEUID:%u", uid));
  // The extra NUL ends the list with an empty string, e.g. "A:1\0B:2\0\0". The FTS handle travels
  // as a tag, while the BLOB handle is set by AddFERow.
  strings += '\0';
  std::string message;
  return AddFERow(strings, blobHandle, errorText, message);
}

// The row is filled field by field before AddRow, so any earlier failure returns -1 with nothing
// stored. An ERROR field is needed only when errorText is given.
int AddFERow(std::string_view tagStrings, uint32_t blobHandle, const char* errorText, std::string& message) {
  auto fail = [&](std::string text) {
    message = std::move(text);
    LogMessage(0, "%s", message.c_str());
    return -1;
  };
  const DocumentDefinition* definition = FindDocument(kFailedEntriesDocument);
  if (definition == nullptr) return fail(FormatString("Unable to find table %s", kFailedEntriesDocument));
  std::vector<uint8_t> row = CreateRowBuffer(definition->name);
  if (row.empty()) return fail(FormatString("Unable to create row buffer for table %s", kFailedEntriesDocument));
  if (blobHandle != 0) {
    if (GetFieldIndex(definition, "BLOB") < 0)
      return fail(FormatString("Unable to find BLOB field in table %s", kFailedEntriesDocument));
    if (SetFieldFromString(definition, "BLOB", row.data(), std::to_string(blobHandle).c_str()) != 0)
      return fail(FormatString("Unable to set BLOB field in table %s", kFailedEntriesDocument));
  }
  if (SetRowColumnValuesFromStringList(definition, row.data(), tagStrings.data(), tagStrings.size()) != 0)
    return fail(FormatString("Error during setting tag values for table %s", kFailedEntriesDocument));
  if (errorText != nullptr) {
    if (GetFieldIndex(definition, "ERROR") < 0) return fail("Unable to find ERROR field in _FAILED_ENTRIES");
    // A long report is kept in part.
    const std::string error = CutTextToField(definition, "ERROR", errorText);
    if (SetFieldFromString(definition, "ERROR", row.data(), error.c_str()) != 0)
      return fail("Unable to set ERROR field in _FAILED_ENTRIES");
  }
  const int added = AddRow(kFailedEntriesDocument, row.data());
  if (added < 0) message = "Error during AddRow";
  return added;
}

int LogFEMessage(const char* source, const char* errorText) {
  if (errorText == nullptr) return -1;
  // A row with UID 0 and document numbers 0, belonging to no entry, with no BLOB or FTS handle.
  return CreateFERow(0, 0, 0, source, 0, 0, errorText);
}

// 1 only when the lock file exists, its details read in full, and both port and owner match. A
// lock whose details are missing or short belongs to nobody here.
int IsFailedEntryLockedByOwner(uint32_t uid, uint32_t owner) {
  if (uid == 0 || !FileExists(LockPath(uid))) return 0;
  LockDetails details;
  if (ReadLockDetails(uid, details) != DetailsRead::Read) return 0;
  return details.port == GetServerPort() && details.owner == owner ? 1 : 0;
}

// Existence of the lock file alone; the details are not read.
int IsFailedEntryLocked(uint32_t uid) { return uid != 0 && FileExists(LockPath(uid)) ? 1 : 0; }

int LockFailedEntry(uint32_t uid, uint32_t owner, std::string& message) {
  if (uid == 0) {
    message = "No failed entry UID passed";
    return -1;
  }
  // Only an entry whose whole-list (0, 0) file still exists can be locked. The UID is non-zero
  // here, so the name is always present.
  if (!FileExists(*GetFETagFileName(uid, 0, 0))) {
    message = "No failed tag entry file exists to lock";
    return -1;
  }
  // One exclusive creation: an operator holds a lock for minutes, so waiting for it to go
  // would only hold up the server.
  const std::string lock = LockPath(uid);
  int fd;
  do {
    // O_EXCL makes creation the atomic test-and-take, and the open is retried on EINTR. The
    // descriptor is closed at once, since the file's existence is the lock.
    fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) {
      message = "Lock file already exists";
      return -2;
    }
    LogMessage(1, "Unable to create lock file %s", lock.c_str());
    message = "Unable to create lock file";
    return -1;
  }
  close(fd);
  // A lock without details would belong to nobody, so any caller could take it over:
  // without them there is no lock.
  if (!WriteLockDetails(uid, owner)) {
    LogMessage(1, "Unable to write the lock details of failed entry %08x", uid);
    unlink(lock.c_str());
    message = "Unable to write the lock details";
    return -1;
  }
  return 0;
}

int UnlockFailedEntry(uint32_t uid, uint32_t owner, int force, std::string& message) {
  if (uid == 0) {
    message = "No failed entry UID passed";
    return -1;
  }
  const std::string lock = LockPath(uid);
  if (!FileExists(lock)) {
    message = "No failed tag entry lock file exists to unlock";
    return -1;
  }
  // force skips the owner check. Without force, missing details still let any caller unlock, while
  // unreadable details refuse.
  if (force == 0) {
    LockDetails details;
    switch (ReadLockDetails(uid, details)) {
      case DetailsRead::Missing:
        break;
      case DetailsRead::Unreadable:
        message = FileExists(LockDetailsPath(uid)) ? "Unable to read failed entry lock detail file"
                                                   : "Unable to open failed entry lock detail file";
        return -1;
      case DetailsRead::Read:
        if (details.port != GetServerPort() || details.owner != owner) {
          message = "This lock file was not created by you or this server";
          return -2;
        }
        break;
    }
  }
  // The details go first and their removal is not checked. If the lock file then stays, it has no
  // details, so no one owns it but anyone can unlock it.
  RemoveFile(LockDetailsPath(uid));
  if (!RemoveFile(lock)) {
    LogMessage(1, "Unable to delete lock file %s", lock.c_str());
    message = "Unable to delete lock file";
    return -3;
  }
  message = "OK";
  return 0;
}

int ProcessFailedEntry(uint32_t uid, uint32_t owner, int32_t mode, int32_t document, int32_t subDocument,
                       int32_t accessLevel, std::string_view tags, std::string& message) {
  // Any mode from FEReplaceTagFile to FEResubmitTransformed is accepted; every one but
  // FEReplaceTagFile resubmits, and only FEResubmitTransformed sends the tags through the forms
  // tool. Empty tags are refused.
  if (uid == 0 || mode < FEReplaceTagFile || mode > FEResubmitTransformed || tags.empty()) {
    message = "Missing or invalid parameter passed to ProcessFailedEntry";
    LogMessage(0, "ProcessFailedEntry:%s", message.c_str());
    return -1;
  }
  if (IsFailedEntryLockedByOwner(uid, owner) != 1) {
    message = "This entry does not appear to be locked by you and so cannot be changed";
    return -1;
  }
  if (mode == FEReplaceTagFile) return UpdateFETagFile(uid, document, subDocument, tags, message);
  // ResubmitFailedEntry takes a std::string&, so the tags are copied into one it may change.
  std::string text(tags);
  return ResubmitFailedEntry(uid, document, subDocument, text, accessLevel, mode == FEResubmitTransformed, message);
}

// Replaces the whole file, creating it if (d, s) had none. The lock is checked by
// ProcessFailedEntry, not here.
int UpdateFETagFile(uint32_t uid, int32_t document, int32_t subDocument, std::string_view text,
                    std::string& message) {
  const std::optional<std::string> path = GetFETagFileName(uid, document, subDocument);
  if (!path) {
    message = "Unable to get failed entry tag file name";
    return -1;
  }
  if (!WriteTextFile(*path, text)) {
    LogMessage(1, "Error during writing of updated tags to file >%s<", path->c_str());
    message = FormatString("Error during writing of updated tags to file >%s<", path->c_str());
    return -1;
  }
  return 0;
}

int DeleteFailedEntry(uint32_t uid, int32_t document, int32_t subDocument, std::string& message) {
  message.clear();
  // The search takes every row of the UID; matching (d, s) is done below, so the loop can also
  // collect the tag files the entry's other rows name.
  SearchResults* set = CreateFESearch(uid, kFEAnyDocument, kFEAnyDocument, message);
  if (set == nullptr) {
    if (message.empty())
      message = FormatString("Failed to create search to delete failed entry for %u.%d.%d", uid, document,
                             subDocument);
    return -1;
  }
  struct SearchRelease {
    SearchResults* set;
    ~SearchRelease() { DeleteSearch(set); }
  } release{set};
  const int32_t count = GetSearchRowCount(set);
  if (count <= 0) {
    message = "Could not find any rows in failed entries matching the search to delete";
    return -1;
  }
  const DocumentDefinition* definition = SearchDocument(set, "DeleteFailedEntry");
  if (definition == nullptr) {
    message = "Unable to get the rows to delete in failed entries";
    return -1;
  }
  // The rows of (d, s), and the tag files the entry's other rows name.
  std::vector<uint32_t> rowIds;
  std::vector<std::string> named;
  for (int32_t r = 0; r < count; ++r) {
    const uint8_t* row = GetSearchRowPointer(set, r);
    if (row == nullptr) {
      message = "Unable to get the rows to delete in failed entries";
      return -1;
    }
    const int32_t pre = GetFieldAsInt(definition, kFEFieldPreDef, row);
    const int32_t post = GetFieldAsInt(definition, kFEFieldPostDef, row);
    if (pre == document && post == subDocument)
      rowIds.push_back(GetRowId(*definition, row));
    else
      named.push_back(GetFETagFileName(uid, pre, post).value_or(""));
  }
  // Nothing of the entry goes for a document it does not have.
  if (rowIds.empty()) {
    message = "Could not find any rows in failed entries matching the search to delete";
    return -1;
  }
  for (const uint32_t rowId : rowIds) {
    if (rowId == 0 || rowId == 0xFFFFFFFFu) continue;
    // A row gone meanwhile is as good as deleted.
    const int deleted = DeleteOracleRow(set->updateArray, definition, rowId);
    if (deleted < 0 && deleted != kNoSuchRow) {
      message = "Failed to delete a row in failed entry";
      // A failure stops the loop; rows deleted before it stay deleted, and no tag file is touched.
      return deleted;
    }
  }
  if (named.empty()) {
    // No other row is left, so every tag file of the entry goes, the whole list included.
    DeleteAllFETagFiles(uid);
    return 0;
  }
  // While any document of the entry is left, its tag files stay: the whole list (what the
  // entry is locked by) and any file another row names.
  const std::optional<std::string> path = GetFETagFileName(uid, document, subDocument);
  if (path && *path != GetFETagFileName(uid, 0, 0) && std::find(named.begin(), named.end(), *path) == named.end())
    DeleteFETagFiles(uid, document, subDocument);
  return 0;
}

// Tag files come back in ListTagFiles' name order, each with its numbers parsed from its name. An
// existing file that cannot be read fails the whole call.
std::optional<std::vector<FETagEntry>> GetFETagsForFEUID(uint32_t uid, std::string& message) {
  if (uid == 0) {
    message = "GetFETagsForFEUID:Missing parameter";
    return std::nullopt;
  }
  const std::vector<std::string> names = ListTagFiles(uid);
  if (names.empty()) {
    message = "Unable to find any tag files";
    return std::nullopt;
  }
  std::vector<FETagEntry> entries;
  entries.reserve(names.size());
  for (const std::string& name : names) {
    const std::string path = GetFailedEntriesDir() + name;
    std::optional<std::string> text = ReadFEFileToBuffer(path);
    if (!text) {
      // A file removed since the listing (its document was resubmitted meanwhile) is
      // simply no longer part of the entry.
      if (!FileExists(path)) continue;
      message = FormatString("Unable to read file >%s< into a buffer", path.c_str());
      LogMessage(0, "%s", message.c_str());
      return std::nullopt;
    }
    FETagEntry entry;
    entry.uid = uid;
    ParseTagFileNumbers(name, entry.document, entry.subDocument);
    entry.text = std::move(*text);
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) {
    message = "Unable to find any tag files";
    return std::nullopt;
  }
  return entries;
}

std::optional<std::string> ReadFEFileToBuffer(const std::string& path) {
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  if (!fd.Valid()) {
    LogMessage(1, "Cannot open file %s", path.c_str());
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  if (!ReadAllFromFd(fd.Get(), bytes)) {
    LogMessage(1, "Unable to read %s into memory", path.c_str());
    return std::nullopt;
  }
  return std::string(bytes.begin(), bytes.end());
}

// Reads digits up to the first non-digit and clamps at INT32_MAX. "12.txt" gives 12, "99999999999"
// gives 2147483647, and a leading '-', no digits or null give 0.
int32_t ParseDecimalPrefix(const char* text) {
  int64_t value = 0;
  for (; text != nullptr && *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

// An entry is the field and operator as little-endian words, then the value zero-padded to the
// field's full size. The length must lie from 1 to that size. Results: -1 for bad arguments, -2
// for no room, and nothing is appended either way.
int AddSearchCriterion(const DocumentDefinition* definition, SearchCriteriaBuffer& criteria, int32_t field,
                       int32_t op, const void* value, int32_t length) {
  if (definition == nullptr || field < 0 || field >= definition->numFields || op < 0 || op > kLastSearchOperator ||
      value == nullptr || length <= 0)
    return -1;
  const int32_t size = definition->fields[static_cast<size_t>(field)].size;
  if (size <= 0 || length > size) return -1;
  // The entry, then room for the end marker.
  if (criteria.bytes.size() + 8 + static_cast<size_t>(size) + 4 > criteria.capacity) return -2;
  uint8_t words[8];
  PutU32LE(words, static_cast<uint32_t>(field));
  PutU32LE(words + 4, static_cast<uint32_t>(op));
  criteria.bytes.insert(criteria.bytes.end(), words, words + sizeof words);
  const size_t at = criteria.bytes.size();
  criteria.bytes.resize(at + static_cast<size_t>(size), 0);
  std::memcpy(criteria.bytes.data() + at, value, static_cast<size_t>(length));
  return 0;
}

// The span views criteria.bytes, so it stays valid only while the buffer lives unchanged. Each
// call appends another marker.
std::span<const uint8_t> EndSearchCriteria(SearchCriteriaBuffer& criteria) {
  uint8_t end[4];
  PutU32LE(end, 0xFFFFFFFFu);
  criteria.bytes.insert(criteria.bytes.end(), end, end + sizeof end);
  return criteria.bytes;
}

std::optional<SearchCriteriaBuffer> BuildFESearchCriteria(uint32_t uid, int32_t document, int32_t subDocument,
                                                          std::string& message) {
  if (uid == 0) {
    message = "Missing parameter";
    return std::nullopt;
  }
  const DocumentDefinition* definition = FindDocument(kFailedEntriesDocument);
  if (definition == nullptr) {
    message = "Unable to find document _FAILED_ENTRIES";
    return std::nullopt;
  }
  SearchCriteriaBuffer criteria(kFESearchCriteriaSize);
  uint8_t value[4];
  PutU32LE(value, uid);
  bool fits = AddSearchCriterion(definition, criteria, kFEFieldFEUID, SearchEqual, value, 4) == 0;
  // Document and sub-document narrow the search only when both are given; if either is
  // kFEAnyDocument, the search matches by UID alone.
  if (document != kFEAnyDocument && subDocument != kFEAnyDocument) {
    PutU32LE(value, static_cast<uint32_t>(document));
    fits = fits && AddSearchCriterion(definition, criteria, kFEFieldPreDef, SearchEqual, value, 4) == 0;
    PutU32LE(value, static_cast<uint32_t>(subDocument));
    fits = fits && AddSearchCriterion(definition, criteria, kFEFieldPostDef, SearchEqual, value, 4) == 0;
  }
  if (!fits) {
    message = "Unable to create search to delete entries";
    return std::nullopt;
  }
  return criteria;
}

SearchResults* CreateFESearch(uint32_t uid, int32_t document, int32_t subDocument, std::string& message) {
  std::optional<SearchCriteriaBuffer> criteria = BuildFESearchCriteria(uid, document, subDocument, message);
  if (!criteria) return nullptr;
  int slot = -1;
  return CreateSearch(kFailedEntriesDocument, EndSearchCriteria(*criteria), &slot, 1, 0);
}

// Until this runs, a recording deposit finds no recorder functions and goes on without failed
// entries; afterwards all four point here.
void RegisterFailedEntries() {
  FailedEntryRecorder recorder;
  recorder.createFailedEntry = CreateFailedEntry;
  recorder.writeTagFile = WriteFETagFile;
  recorder.deleteTagFiles = DeleteFETagFiles;
  recorder.createRow = CreateFERow;
  SetFailedEntryRecorder(recorder);
}
