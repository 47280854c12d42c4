/*
 * Describes a process by host, process id and start time, so that the maker of a file can be
 * written into it as text and later checked against the live process table. ThisFileHolder joins
 * the cleaned host name with this process's id and its start time read from /proc;
 * FormatFileHolder writes the line that ParseFileHolder reads back; FileHolderIsGone tests a
 * parsed holder. The start time tells a reused process id from the original. The host name and
 * this process's start time are worked out once and kept in function statics.
 */
#include "foundation/fileholder.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>


namespace {

constexpr size_t kHostNameLimit = 64;

// Field 22 of /proc/<pid>/stat; 0 when it cannot be read. The command name (field 2)
// may hold blanks and parentheses, so the fields are counted from its closing one.
uint64_t ProcessStartTime(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return 0;
  char text[1024];
  size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[length] = '\0';
  const char* p = std::strrchr(text, ')');
  if (p == nullptr) return 0;
  ++p;
  // After the name come field 3 (state) to field 22 (start time).
  for (int field = 3; field < 22; ++field) {
    // Each step moves p to the blank that ends the current field: p starts at the blank before
    // field 3, and the 19 steps for fields 3 to 21 leave it at the blank before field 22.
    p = std::strchr(p + 1, ' ');
    if (p == nullptr) return 0;
  }
  uint64_t start = 0;
  // The number ends at the next blank; if parsing fails, start stays 0, which the caller treats as
  // unknown.
  std::from_chars(p + 1, text + length, start);
  return start;
}

// The value after "<key>=" up to the next blank or line end.
std::string_view Field(std::string_view text, std::string_view key) {
  for (size_t at = 0; (at = text.find(key, at)) != std::string_view::npos; at += key.size()) {
    // A key counts only at the start or after a blank and directly before '=', so looking for
    // "start" skips "restart=5".
    if ((at == 0 || text[at - 1] == ' ') && at + key.size() < text.size() &&
        text[at + key.size()] == '=') {
      std::string_view value = text.substr(at + key.size() + 1);
      return value.substr(0, value.find_first_of(" \r\n"));
    }
  }
  return {};
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x" and the empty text both fail.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

const std::string& FileHolderHostName() {
  static const std::string name = [] {
    char buffer[256] = {};
    // The zeroed buffer and the size one short keep a terminator even when the name is cut.
    if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return std::string("localhost");
    std::string host(buffer, strnlen(buffer, kHostNameLimit));
    for (char& c : host) {
      bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '-' || c == '_';
      // "my host" becomes "my_host", so the name stays one blank-free field in the text form.
      if (!plain) c = '_';
    }
    return host;
  }();
  return name;
}

FileHolder ThisFileHolder() {
  static const uint64_t start = ProcessStartTime(getpid());
  return FileHolder{FileHolderHostName(), getpid(), start};
}

std::string FormatFileHolder(const FileHolder& holder) {
  return "host=" + holder.host + " pid=" + std::to_string(holder.pid) +
         " start=" + std::to_string(holder.start) + "\n";
}

bool ParseFileHolder(std::string_view text, FileHolder& holder) {
  FileHolder parsed;
  parsed.host = Field(text, "host");
  std::string_view start = Field(text, "start");
  // Host and a positive pid are required; a missing start leaves 0, but a malformed one fails. On
  // failure holder is left as it was.
  if (parsed.host.empty() || !ParseNumber(Field(text, "pid"), parsed.pid) || parsed.pid <= 0 ||
      (!start.empty() && !ParseNumber(start, parsed.start))) {
    return false;
  }
  holder = parsed;
  return true;
}

bool FileHolderIsGone(const FileHolder& holder) {
  if (holder.pid <= 0 || holder.host != FileHolderHostName()) return false;
  // Signal 0 only probes: ESRCH means no such process, while EPERM means one exists under another
  // user, so the checks go on.
  if (kill(holder.pid, 0) != 0 && errno == ESRCH) return true;
  if (holder.start == 0) return false;
  uint64_t now = ProcessStartTime(holder.pid);
  // A start time that cannot be read now counts as not gone.
  return now != 0 && now != holder.start;
}
