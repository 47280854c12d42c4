/*
 * Shared helpers of the service database: the root directory, the check on single path parts, and
 * create, append, read and remove operations. Each of these reports failure as -1 or nullopt with
 * errno set.
 */
#include "platform/service/servicefiles.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "foundation/files.h"

namespace {

const char kDefaultServiceDirectory[] = "/var/lib/corvane/services/";

}  // namespace

std::string ServiceDatabaseDirectory()
{
    const char* dir = getenv("CORVANE_SERVICEDIR");
    // An empty variable counts as unset.
    if (dir == nullptr || *dir == '\0') return kDefaultServiceDirectory;
    std::string path = dir;
    // path is non-empty here; the slash lets callers append names directly, so "/tmp/svc" becomes
    // "/tmp/svc/".
    if (path.back() != '/') path += '/';
    return path;
}

bool IsValidServiceComponent(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        // Space is allowed here, unlike in account and right names; DEL and bytes below 0x20 are
        // not.
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

int MakeServiceDirectory(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // An existing directory is not an error.
    if (error) {
        errno = error.value();
        return -1;
    }
    return 0;
}

int AppendServiceFile(const std::string& path, const std::string& line)
{
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd.Valid()) return -1;
    // Built whole first, so the line and its newline go to WriteAllToFd in one call, and O_APPEND
    // puts them at the end even when other writers append too.
    std::string text = line + "\n";
    return WriteAllToFd(fd.Get(), text.data(), text.size()) ? 0 : -1;
}

std::optional<std::string> ReadServiceFile(const std::string& path)
{
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The failed open leaves errno for callers, who tell a missing file (ENOENT) from other
    // failures.
    if (!fd.Valid()) return std::nullopt;
    std::vector<uint8_t> bytes;
    if (!ReadAllFromFd(fd.Get(), bytes)) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

int RemoveServiceTree(const std::string& path)
{
    std::error_code error;
    // A path that does not exist is not an error for remove_all.
    std::filesystem::remove_all(path, error);
    if (error) {
        errno = error.value();
        return -1;
    }
    return 0;
}
