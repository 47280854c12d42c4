#include "platform/service/servicefiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kDefaultServiceDirectory[] = "/var/lib/corvane/services/";

int WriteWhole(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

std::string ServiceDatabaseDirectory()
{
    const char* dir = getenv("CORVANE_SERVICEDIR");
    if (dir == nullptr || *dir == '\0') return kDefaultServiceDirectory;
    std::string path = dir;
    if (path.back() != '/') path += '/';
    return path;
}

bool IsValidServiceComponent(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

int MakeServiceDirectory(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        errno = error.value();
        return -1;
    }
    return 0;
}

int AppendServiceFile(const std::string& path, const std::string& line)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    int result = WriteWhole(fd, line + "\n");
    int saved = errno;
    close(fd);
    errno = saved;
    return result;
}

std::optional<std::string> ReadServiceFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            close(fd);
            errno = saved;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

int RemoveServiceTree(const std::string& path)
{
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) {
        errno = error.value();
        return -1;
    }
    return 0;
}
