// The names of page files: a base path followed by the page number in three digits (more
// when the number needs them) and an extension. Page files are named with upper-case
// extensions everywhere: "TIF", "PCX", "JPG", "PDF".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/replacefile.h"

inline constexpr const char* kTIFExtension = "TIF";
inline constexpr const char* kPCXExtension = "PCX";
inline constexpr const char* kJPGExtension = "JPG";
inline constexpr const char* kPDFExtension = "PDF";

// "<base>.NNN", or "<base>.NNN.<extension>" when one is given.
inline std::string NumberedFileName(const std::string& base, int number, const char* extension = nullptr) {
  char suffix[40];
  if (extension)
    std::snprintf(suffix, sizeof suffix, ".%03d.%s", number, extension);
  else
    std::snprintf(suffix, sizeof suffix, ".%03d", number);
  return base + suffix;
}

// The name of a BLOB's file in a directory: the handle as eight lower-case hex digits.
inline std::string HandleFileName(const std::string& directory, uint32_t handle) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x", handle);
  return JoinPath(directory, name);
}
