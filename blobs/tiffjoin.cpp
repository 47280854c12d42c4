#include "blobs/tiffjoin.h"

// Until the TIFF writer is in: every join fails.
int JoinTIFFFiles(const std::vector<std::string>&, const std::string&, std::string* error) {
  *error = "TIFF files cannot be joined yet";
  return -1;
}

int JoinBLOBTIFFFiles(BLOBHandle, int, std::string* error) {
  *error = "TIFF files cannot be joined yet";
  return -1;
}

int JoinTIFFFileList(const std::string&, const std::string&) { return -1; }
