/*
 * Turns a BLOB's numbered page files, or the paths listed in a text file, into an input list for
 * JoinTIFFFiles, which does the copying and deletes its output on failure.
 */
#include "pages/tiffjoin.h"

#include <fstream>
#include <vector>

#include "pages/pagenames.h"
#include "pages/tiffpages.h"

int JoinBLOBTIFFFiles(const std::string& directory, BLOBHandle handle, int pages, std::string* error) {
  if (handle == 0 || pages < 1) {
    *error = "Invalid parameters for JoinBLOBTIFFFiles";
    return -1;
  }
  const std::string base = HandleFileName(directory, handle);
  std::vector<std::string> inputs;
  for (int page = 1; page <= pages; ++page) inputs.push_back(NumberedFileName(base, page, kTIFExtension));
  std::string why;
  if (JoinTIFFFiles(inputs, base + "." + kTIFExtension, &why) < 0) {
    *error = "Unable to join the pages of BLOB " + base.substr(base.size() - 8) + ": " + why;
    return -1;
  }
  return 0;
}

int JoinTIFFFileList(const std::string& listFile, const std::string& output, std::string* error) {
  std::ifstream list(listFile);
  if (listFile.empty() || output.empty() || !list) {
    *error = "Unable to read the list of TIFF files " + listFile;
    return -1;
  }
  std::vector<std::string> inputs;
  for (std::string line; std::getline(list, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty()) inputs.push_back(line);
  }
  // Uses bad() and not fail(): getline sets failbit at the normal end of the file, so only a real
  // read error lands here.
  if (list.bad()) {
    *error = "Unable to read the list of TIFF files " + listFile;
    return -1;
  }
  return JoinTIFFFiles(inputs, output, error);
}
