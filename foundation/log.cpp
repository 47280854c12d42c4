#include "foundation/log.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "foundation/eventlog.h"

namespace {

constexpr size_t kMaxLogText = 16383;

std::string gLastMessage;
std::optional<std::chrono::steady_clock::time_point> gLastTick;
int gDebugFlags = 0;

std::string FormatText(const char* format, va_list arguments) {
  char buffer[kMaxLogText + 1];
  int n = vsnprintf(buffer, sizeof buffer, format, arguments);
  if (n < 0) return std::string();
  return std::string(buffer);
}

void StoreLastMessage(const std::string& text, int withLastError, int error) {
  if (withLastError == 1) {
    gLastMessage = text + " : " + std::to_string(error);
  } else {
    gLastMessage = text;
  }
}

}  // namespace

int LogMessage(int withLastError, const char* format, ...) {
  // The error code belongs to whatever failed before this call, not to the event-log
  // write made here, so it is taken first.
  const int error = errno;
  va_list arguments;
  va_start(arguments, format);
  std::string text = FormatText(format, arguments);
  va_end(arguments);

  errno = error;
  WriteEventLogEntry(0, text.c_str());
  StoreLastMessage(text, withLastError, error);
  int written = fprintf(stderr, "%s\n", gLastMessage.c_str());
  errno = error;
  return written;
}

void SetLastMessage(int withLastError, const char* format, ...) {
  const int error = errno;
  va_list arguments;
  va_start(arguments, format);
  std::string text = FormatText(format, arguments);
  va_end(arguments);
  StoreLastMessage(text, withLastError, error);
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
