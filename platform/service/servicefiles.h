// File helpers shared by the pieces of the service manager stand-in: every record of
// the service database is a small text file, replaced whole through the foundation's
// replacement file (ReplaceFileContents) so that a reader never sees half of it.
#pragma once

#include <optional>
#include <string>

// The directory of the service database: $CORVANE_SERVICEDIR, or
// /var/lib/corvane/services when it is not set. Always ends in '/'.
std::string ServiceDatabaseDirectory();

// One component of a path inside the database (a service name, a registry key or value
// name): 1 to 255 characters, no '/', no control character, not "." or "..".
bool IsValidServiceComponent(const std::string& name);

// Creates the directory and its parents (mode 0755). 0, or -1 with errno.
int MakeServiceDirectory(const std::string& path);

// Appends one line (a newline is added) with a single write. 0, or -1 with errno.
int AppendServiceFile(const std::string& path, const std::string& line);

// The whole file; nullopt with errno when it cannot be read.
std::optional<std::string> ReadServiceFile(const std::string& path);

// Removes the directory with everything in it. 0, or -1 with errno.
int RemoveServiceTree(const std::string& path);
