// The client speaks to its user in its own words: the message library's reports (the
// connection's progress and its failures) are kept, shown only with --verbose, and the
// last one explains a failed exchange together with the system's text for its error.
#pragma once

#include <cstdint>
#include <string>

// From now on the library's reports are kept, and printed on standard error when verbose.
void CaptureLibraryReports(bool verbose);

// Why the last exchange failed, from the library's last report: "Cannot receive
// ZorbMsgHeader: Got 0, SockErr 104 (Connection reset by peer)".
std::string LastFailureReason();

// Prints "corvane-client: <what>: <reason>" on standard error; returns ClientExitFailed.
int ReportFailure(const std::string& what);
// The same for a server that could not be reached: the system's reason the last address
// refused, or why the host name did not resolve.
int ReportConnectFailure(const std::string& host, uint16_t port);
