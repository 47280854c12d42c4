// A file written beside its final path and renamed over it only once every byte is
// there, so a failed write never leaves a half-written file in place of the old one.
#pragma once

#include "foundation/files.h"

#include <cstddef>
#include <cstdint>
#include <string>

class ZorbStagedFile {
public:
    explicit ZorbStagedFile(const std::string& path);
    ZorbStagedFile(const ZorbStagedFile&) = delete;
    ZorbStagedFile& operator=(const ZorbStagedFile&) = delete;
    ~ZorbStagedFile();  // removes the staged bytes unless committed

    bool Valid() const { return file_.Valid(); }
    bool Write(const uint8_t* bytes, size_t size);
    // Closes the staged file and renames it over the final path.
    bool Commit();

private:
    std::string path_;
    std::string staging_;
    UniqueFd file_;
    bool committed_ = false;
};
