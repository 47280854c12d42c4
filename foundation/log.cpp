#include "foundation/log.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include <unistd.h>

#include "foundation/eventlog.h"

namespace {

constexpr size_t kMaxLogText = 16383;

std::string gLastMessage;
std::optional<std::chrono::steady_clock::time_point> gLastTick;
int gDebugFlags = 0;

// Room for a line: the text, " : <errno>" and a newline.
constexpr size_t kLineSize = kMaxLogText + 32;

// Formats the text into line, cut at kMaxLogText characters (empty when the format
// fails). Returns its length.
size_t FormatText(char (&line)[kLineSize], const char* format, va_list arguments) {
  if (vsnprintf(line, kMaxLogText + 1, format, arguments) < 0) line[0] = '\0';
  return strlen(line);
}

// Appends " : <error>" to the text of length size when withLastError is 1. Returns the
// new length.
size_t AppendLastError(char (&line)[kLineSize], size_t size, int withLastError, int error) {
  if (withLastError != 1) return size;
  return size + static_cast<size_t>(snprintf(line + size, kLineSize - size, " : %d", error));
}

// Writes the whole line to standard error in one write, as its unbuffered stream would:
// the number of bytes, or -1.
int WriteStandardError(const char* line, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(STDERR_FILENO, line + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(size);
}

}  // namespace

int LogMessage(int withLastError, const char* format, ...) {
  // The error code belongs to whatever failed before this call, not to the event-log
  // write made here, so it is taken first.
  const int error = errno;
  // The line is formatted once, in place: the text for the event log, then what the
  // last-message buffer and standard error add to it.
  char line[kLineSize];
  va_list arguments;
  va_start(arguments, format);
  const size_t textSize = FormatText(line, format, arguments);
  va_end(arguments);

  errno = error;
  WriteEventLogEntry(0, line);
  const size_t size = AppendLastError(line, textSize, withLastError, error);
  gLastMessage.assign(line, size);
  line[size] = '\n';
  int written = WriteStandardError(line, size + 1);
  errno = error;
  return written;
}

void SetLastMessage(int withLastError, const char* format, ...) {
  const int error = errno;
  char line[kLineSize];
  va_list arguments;
  va_start(arguments, format);
  const size_t textSize = FormatText(line, format, arguments);
  va_end(arguments);
  gLastMessage.assign(line, AppendLastError(line, textSize, withLastError, error));
  errno = error;
}

void ClearLastMessage() { gLastMessage.clear(); }

const std::string& GetLastMessage() { return gLastMessage; }

int LogElapsedTicks(const char* label) {
  auto now = std::chrono::steady_clock::now();
  uint64_t ms = 0;
  if (gLastTick) {
    ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *gLastTick).count());
  }
  gLastTick = now;
  return LogMessage(0, "%s:ticks taken since last log time is %u", label ? label : "",
                    static_cast<unsigned>(ms));
}

void SetDebugFlags(int flags) { gDebugFlags = flags; }

int GetDebugFlags() { return gDebugFlags; }

void ResetLogState() {
  gLastMessage.clear();
  gLastTick.reset();
  gDebugFlags = 0;
}
