/*
 * Issues BLOB handles from a counter file holding one little-endian u32. CreateBLOBValFile makes
 * it holding 0 only when it does not exist yet, and GetNextBLOBHandle reads, increments and
 * rewrites the word at offset 0 for each handle.
 */
#include "blobs/blobvalfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"

std::string BLOBValPath() { return JoinPath(GetServerSettings().homeDir, "BLOB.val"); }

int CreateBLOBValFile() {
  const std::string path = BLOBValPath();
  // O_EXCL turns an existing counter into the EEXIST case, so handles already issued are never
  // reset to 0.
  UniqueFd fd = OpenRegularFile(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!fd.Valid()) {
    if (errno == EEXIST) return 0;
    LogMessage(1, "Unable to create BLOB handle value file %s", path.c_str());
    return -1;
  }
  uint8_t zero[4] = {};
  if (!WriteAllToFd(fd.Get(), zero, sizeof zero)) {
    LogMessage(1, "Unable to write BLOB value to file");
    fd.Reset();
    // A counter that could not be written whole is removed, so a later set-up can create it again.
    unlink(path.c_str());
    return -1;
  }
  return 0;
}

BLOBHandle GetNextBLOBHandle() {
  UniqueFd fd = OpenRegularFile(BLOBValPath(), O_RDWR);
  if (!fd.Valid()) {
    LogMessage(1, "Unable to open BLOB handle value file");
    return 0;
  }
  uint8_t word[4];
  // pread and pwrite at offset 0 do not depend on the file position, and a read shorter than 4
  // bytes is a failure.
  if (pread(fd.Get(), word, sizeof word, 0) != static_cast<ssize_t>(sizeof word)) {
    LogMessage(1, "Unable to read BLOB value from file");
    return 0;
  }
  // Example: a counter holding 7 issues handle 8 and is left holding 8.
  const BLOBHandle handle = GetU32LE(word) + 1;
  // Past the last handle the counter would wrap to 0, the handle that means "no BLOB".
  if (handle == 0) {
    LogMessage(0, "Unable to read BLOB value from file: every handle has been issued");
    return 0;
  }
  PutU32LE(word, handle);
  if (pwrite(fd.Get(), word, sizeof word, 0) != static_cast<ssize_t>(sizeof word)) {
    LogMessage(1, "Unable to write BLOB value to file");
    return 0;
  }
  return handle;
}
