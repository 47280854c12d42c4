// Unique temporary files.
#pragma once

#include <optional>
#include <string>

// Creates a new empty file "CVNxxxxxx" (mode 0600) in directory, or in the system's
// temporary directory when directory is empty, and returns its path. The caller
// deletes it. nullopt (logged) when no file can be made.
std::optional<std::string> MakeTempFileName(const std::string& directory = "");
