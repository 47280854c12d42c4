// The message library's error and progress reports: each goes to the circular event log
// and to standard output, after the program name.
#pragma once

#include <cstdarg>

// Failures.
void ZorbReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Progress lines; the same channel under another name.
void ZorbLogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats (at most 1024 characters), writes the text to the event log at level 0 and
// prints "<program>: <text>" on standard output ("Zorb Error: <text>" while no program
// name is set).
void ZorbReportErrorV(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

// Where the text of the reports goes besides the event log: standard output, unless a
// program that speaks to its user in its own words (the command-line client) takes it.
// The sink gets the formatted text without the program name; nullptr gives standard
// output back.
using ZorbReportSink = void (*)(const char* text);
void ZorbSetReportSink(ZorbReportSink sink);

// With ZORBTRACEFILES set, reports the next free file descriptor (found by opening the
// file it names, "." when empty) and the socket, to trace descriptor leaks. Does nothing
// without the variable.
void DbgTraceFiles(int socket);
