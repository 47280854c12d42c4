// Scratch files of a fuzz target: one temporary directory per process, removed with all it
// holds when the process ends, so an input leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The process's scratch directory, ending in '/' (made on first use).
const std::string& FuzzDirectory();
// Writes the bytes to the named file of the scratch directory, replacing it: its path.
std::string WriteFuzzFile(const std::string& name, const uint8_t* data, size_t size);
// Removes everything the scratch directory holds, keeping the directory.
void ClearFuzzDirectory();
