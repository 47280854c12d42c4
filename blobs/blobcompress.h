// Compression of BLOB files with the outside compress and uncompress tools (compression
// 1: the ".Z" form). The row store never compresses; a stored compression word is undone
// when the BLOB is retrieved.
#pragma once

#include <cstdint>
#include <string>

// Undoes the compression of the file in place: 0 (also for a NULL path or compression
// 0), or -1 for any other compression, a tool that failed, or an empty result; the file
// is then left as it was.
int UncompressBLOBFile(const char* path, uint32_t compression);
// Compresses the file in place with compression 1; 0 or -1 as above.
int CompressBLOBFile(const char* path, uint32_t compression);

// The programs run (default "uncompress" and "compress", looked up in PATH).
void SetBLOBCompressionTools(const std::string& compress, const std::string& uncompress);
