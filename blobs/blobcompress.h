// Compression of BLOB files with the outside compress and uncompress tools (compression
// 1: the ".Z" form). The row store never compresses; a stored compression word is undone
// when the BLOB is retrieved.
#pragma once

#include <cstdint>
#include <string>

// Undoes the compression of the file in place: 0 (also for a NULL path or compression
// 0); kUncompressRefused when the bytes cannot be uncompressed (an unknown compression,
// a tool that ends with a failure code, or an empty result); -1 when the tool could not
// do its work (it did not start or outran TOOLTIMEOUT, or its files could not be made),
// which may work another time. On failure the file is left as it was.
inline constexpr int kUncompressRefused = -2;
int UncompressBLOBFile(const char* path, uint32_t compression);
// Compresses the file in place with compression 1; 0 or -1 as above.
int CompressBLOBFile(const char* path, uint32_t compression);

// The programs run (default "uncompress" and "compress", looked up in PATH).
void SetBLOBCompressionTools(const std::string& compress, const std::string& uncompress);
