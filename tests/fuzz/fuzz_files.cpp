/*
 * Keeps one scratch directory per process. FuzzDirectory makes it with mkdtemp on first use and
 * registers an exit handler that removes it. WriteFuzzFile and ClearFuzzDirectory both go through
 * FuzzDirectory, so either one may be the first call.
 */
#include "fuzz_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

// This is never freed, so it is still valid when RemoveDirectory runs at exit.
std::string* gDirectory = nullptr;

void RemoveDirectory()
{
    if (gDirectory == nullptr) return;
    std::error_code error;
    std::filesystem::remove_all(*gDirectory, error);
}

}  // namespace

const std::string& FuzzDirectory()
{
    if (gDirectory == nullptr) {
        char name[] = "/tmp/corvane-fuzz.XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        gDirectory = new std::string(std::string(name) + "/");
        std::atexit(RemoveDirectory);
    }
    return *gDirectory;
}

std::string WriteFuzzFile(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = FuzzDirectory() + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // A failed write aborts the process, so a target never reads a short or stale file as if it
    // were the input.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}

void ClearFuzzDirectory()
{
    std::error_code error;
    // Errors go into the error code rather than being thrown, so an entry that cannot be removed
    // does not end the run.
    for (const auto& entry : std::filesystem::directory_iterator(FuzzDirectory(), error))
        std::filesystem::remove_all(entry.path(), error);
}
