/*
 * Stages writes in a uniquely named file beside the target, which Commit renames over it. The
 * destructor removes the staged file unless Commit succeeded.
 */
#include "msglib/staged_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

ZorbStagedFile::ZorbStagedFile(const std::string& path)
    : path_(path), staging_(path + ".XXXXXX") {
    // mkostemp replaces the XXXXXX in staging_ with the name it created; if it fails, file_ is
    // invalid and Valid is false.
    file_.Reset(mkostemp(staging_.data(), O_CLOEXEC));
}

ZorbStagedFile::~ZorbStagedFile() {
    if (committed_ || staging_.empty()) return;
    int savedErrno = errno;
    file_.Reset();
    unlink(staging_.c_str());
    errno = savedErrno;
}

bool ZorbStagedFile::Write(const uint8_t* bytes, size_t size) {
    while (size > 0) {
        ssize_t wrote = write(file_.Get(), bytes, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (wrote == 0) errno = EIO;
            return false;
        }
        bytes += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

bool ZorbStagedFile::Commit() {
    // Closing first lets a late write error fail the commit. Any failure leaves committed_ false,
    // so the destructor unlinks the staged file.
    if (close(file_.Release()) != 0) return false;
    if (rename(staging_.c_str(), path_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}
