#include "foundation/tempfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "foundation/log.h"
#include "foundation/replacefile.h"

std::optional<std::string> MakeTempFileName(const std::string& directory) {
  std::string dir = directory;
  if (dir.empty()) {
    const char* tmp = getenv("TMPDIR");
    dir = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  }
  if (dir.size() > 1023) {
    errno = ENAMETOOLONG;
    LogMessage(1, "Unable to get temporary file name");
    return std::nullopt;
  }
  std::string pattern = JoinPath(dir, "CVNXXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp creates the file with mode 0600, so nobody else can take the name first.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    LogMessage(1, "Unable to get temporary file name");
    return std::nullopt;
  }
  close(fd);
  return std::string(name.data());
}
