// Which process holds a file. Lock files and the replacement writer's temporary files
// name the process that made them, so that what a killed process left behind can be
// told from what a live one is using.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

struct FileHolder {
  std::string host;    // this host's name as FileHolderHostName gives it
  pid_t pid = 0;
  uint64_t start = 0;  // the process's start, in clock ticks since boot; 0 when unknown
};

// This host's name with every character other than letters, digits, '.', '-' and '_'
// made '_', at most 64 characters ("localhost" when it has none).
const std::string& FileHolderHostName();

// This process.
FileHolder ThisFileHolder();

// "host=<host> pid=<pid> start=<ticks>\n", and back: false for a text that names no
// process (an empty lock file made by another program, for instance).
std::string FormatFileHolder(const FileHolder& holder);
bool ParseFileHolder(std::string_view text, FileHolder& holder);

// True only for a process of this host that has ended: its id is free, or taken by a
// process started at another time. A holder on another host, or one that cannot be
// told, is never gone.
bool FileHolderIsGone(const FileHolder& holder);
