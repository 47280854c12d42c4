/*
 * Formats each report once and sends it to the event log, then either to the registered sink or to
 * standard output. ZorbReportError and ZorbLogMessage are both varargs wrappers over the same
 * va_list form.
 */
#include "msglib/report.h"

#include "foundation/eventlog.h"
#include "foundation/files.h"
#include "msglib/state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>

namespace {

constexpr size_t kReportTextMax = 1024;

ZorbReportSink reportSink = nullptr;

}  // namespace

void ZorbSetReportSink(ZorbReportSink sink) { reportSink = sink; }

void ZorbReportErrorV(const char* format, va_list arguments) {
    // errno is restored at the end, so a caller can report a failure and still read the errno that
    // caused it.
    int savedErrno = errno;
    char text[kReportTextMax + 1];
    // Longer text is cut to 1024 characters plus the terminating NUL.
    std::vsnprintf(text, sizeof text, format, arguments);
    WriteEventLogEntry(0, text);
    if (reportSink != nullptr) {
        reportSink(text);
    } else {
        const std::string& program = ZorbProgramName();
        std::printf("%s: %s\n", program.empty() ? "Zorb Error" : program.c_str(), text);
        std::fflush(stdout);
    }
    errno = savedErrno;
}

void ZorbReportError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ZorbReportErrorV(format, arguments);
    va_end(arguments);
}

void ZorbLogMessage(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ZorbReportErrorV(format, arguments);
    va_end(arguments);
}

void DbgTraceFiles(int socket) {
    const char* target = std::getenv("ZORBTRACEFILES");
    if (target == nullptr) return;
    if (*target == '\0') target = ".";
    char fdText[64];
    {
        // The system hands out the lowest free descriptor, so the number this open gets shows the
        // next free one. The probe lives only for this block.
        UniqueFd probe(open(target, O_RDONLY | O_CLOEXEC));
        if (probe.Valid()) {
            std::snprintf(fdText, sizeof fdText, "DbgTraceFiles: next fd=%d", probe.Get());
        } else {
            std::snprintf(fdText, sizeof fdText, "DbgTraceFiles: cannot open file: %d", errno);
        }
    }
    if (socket >= 0) {
        ZorbLogMessage("%s, sock=%d\n", fdText, socket);
    } else {
        ZorbLogMessage("%s\n", fdText);
    }
}
