/*
 * Stores registry keys as nested directories of the service database, and each value as a small
 * file named after the value plus a type suffix. KeyDirectory turns a backslash path into a
 * directory path and rejects bad parts. ValueFile then appends the value's file name and requires
 * the key to exist. Both setters go through SetValue, which deletes the value's file of the other
 * type, so each value name holds one type at a time.
 */
#include "platform/service/machinekeys.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "platform/service/serviceerrors.h"
#include "foundation/replacefile.h"
#include "platform/service/servicefiles.h"

namespace {

// A value "Port" set as a number lives in "Port.number"; set as text, it lives in "Port.text".
const char kTextSuffix[] = ".text";
const char kNumberSuffix[] = ".number";
// Subkeys are directories named with this prefix, so a value file can never be taken
// for a key of the same name.
const char kKeyPrefix[] = "k.";

// The directory of a key, or nullopt (errno set) for a bad name.
std::optional<std::string> KeyDirectory(const std::string& key)
{
    // Example: "A\B" gives "<database>registry/k.A/k.B"; an empty key, a leading or trailing '\',
    // or two backslashes in a row give an empty part and are refused.
    std::string path = ServiceDatabaseDirectory() + "registry";
    size_t start = 0;
    for (;;) {
        size_t end = key.find('\\', start);
        std::string part = key.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!IsValidServiceComponent(part)) {
            errno = ServiceErrorInvalidName;
            return std::nullopt;
        }
        path += '/';
        path += kKeyPrefix;
        path += part;
        if (end == std::string::npos) return path;
        start = end + 1;
    }
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The file of a value in an existing key, or nullopt with errno.
std::optional<std::string> ValueFile(const std::string& key, const std::string& name,
                                     const char* suffix)
{
    std::optional<std::string> dir = KeyDirectory(key);
    if (!dir) return std::nullopt;
    if (!IsValidServiceComponent(name)) {
        errno = ServiceErrorInvalidName;
        return std::nullopt;
    }
    // Values are written only into keys that already exist; the value's own file need not exist
    // yet.
    if (!IsDirectory(*dir)) {
        errno = ENOENT;
        return std::nullopt;
    }
    return *dir + "/" + name + suffix;
}

int SetValue(const std::string& key, const std::string& name, const char* suffix,
             const char* otherSuffix, const std::string& text)
{
    std::optional<std::string> file = ValueFile(key, name, suffix);
    if (!file) return -1;
    if (!ReplaceFileContents(*file, text)) return -1;
    // A value has one type: setting it with the other type replaces it.
    std::string other = file->substr(0, file->size() - std::string(suffix).size()) + otherSuffix;
    std::error_code ignored;
    // A missing file of the other type is the usual case, so removal errors are ignored.
    std::filesystem::remove(other, ignored);
    return 0;
}

}  // namespace

int CreateMachineKey(const std::string& key)
{
    std::optional<std::string> dir = KeyDirectory(key);
    if (!dir) return -1;
    // Every level is created, so "A\B" also makes key A; an existing key is not an error.
    return MakeServiceDirectory(*dir);
}

bool MachineKeyExists(const std::string& key)
{
    std::optional<std::string> dir = KeyDirectory(key);
    // A bad name reads as a key that does not exist.
    return dir && IsDirectory(*dir);
}

int DeleteMachineKey(const std::string& key)
{
    std::optional<std::string> dir = KeyDirectory(key);
    if (!dir) return -1;
    if (!IsDirectory(*dir)) {
        errno = ENOENT;
        return -1;
    }
    // If the subkeys cannot be listed, the key is removed anyway.
    std::optional<std::vector<std::string>> subkeys = EnumMachineSubkeys(key);
    if (subkeys && !subkeys->empty()) {
        errno = ENOTEMPTY;
        return -1;
    }
    // The key's value files go with its directory.
    return RemoveServiceTree(*dir);
}

std::optional<std::vector<std::string>> EnumMachineSubkeys(const std::string& key)
{
    std::optional<std::string> dir = KeyDirectory(key);
    if (!dir) return std::nullopt;
    std::error_code error;
    std::filesystem::directory_iterator it(*dir, error);
    if (error) {
        // Failure to open the directory, such as a missing key, leaves its system error code in
        // errno.
        errno = error.value();
        return std::nullopt;
    }
    std::vector<std::string> names;
    const std::string prefix = kKeyPrefix;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        // Value files are not directories, so even a value named "k.x" is never listed as a
        // subkey; entries whose type cannot be read are skipped.
        if (entry.is_directory(error) && name.compare(0, prefix.size(), prefix) == 0) {
            names.push_back(name.substr(prefix.size()));
        }
    }
    // Sorted because directory order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

int SetMachineText(const std::string& key, const std::string& name, const std::string& text)
{
    if (text.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    return SetValue(key, name, kTextSuffix, kNumberSuffix, text);
}

int SetMachineNumber(const std::string& key, const std::string& name, uint32_t value)
{
    // Stored as decimal text: 8080 becomes the file content "8080".
    return SetValue(key, name, kNumberSuffix, kTextSuffix, std::to_string(value));
}

std::optional<std::string> GetMachineText(const std::string& key, const std::string& name)
{
    std::optional<std::string> file = ValueFile(key, name, kTextSuffix);
    if (!file) return std::nullopt;
    // A value stored as a number has no .text file, so reading it fails with the open's errno
    // (ENOENT).
    return ReadServiceFile(*file);
}

std::optional<uint32_t> GetMachineNumber(const std::string& key, const std::string& name)
{
    std::optional<std::string> file = ValueFile(key, name, kNumberSuffix);
    if (!file) return std::nullopt;
    std::optional<std::string> text = ReadServiceFile(*file);
    if (!text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text->c_str(), &end, 10);
    // The whole file must be the number: "8080\n" and "" give EINVAL, and so does "4294967296",
    // whether strtoul overflows or the result merely exceeds 32 bits.
    if (errno != 0 || end == text->c_str() || *end != '\0' || value > UINT32_MAX) {
        errno = EINVAL;
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}
