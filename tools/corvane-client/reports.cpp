#include "reports.h"

#include "commands.h"
#include "msglib/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>

namespace {

bool showReports = false;
std::string lastReport;
// The system error of the last report that named one ("SockErr N"); 0 when none did.
int lastSocketError = 0;

// The system error a report names as "SockErr N"; 0 when it names none.
int SocketErrorOf(const std::string& report)
{
    const size_t at = report.find("SockErr ");
    if (at == std::string::npos) return 0;
    const int error = std::atoi(report.c_str() + at + std::strlen("SockErr "));
    return error > 0 ? error : 0;
}

void KeepReport(const char* text)
{
    lastReport = text;
    if (int error = SocketErrorOf(lastReport); error != 0) lastSocketError = error;
    if (showReports) std::fprintf(stderr, "corvane-client: %s\n", text);
}

std::string SystemText(int error)
{
    // A socket time-out shows as "try again", which is not what happened.
    if (error == EAGAIN || error == EWOULDBLOCK) return "no answer within the time-out";
    return std::strerror(error);
}

}  // namespace

void CaptureLibraryReports(bool verbose)
{
    showReports = verbose;
    ZorbSetReportSink(KeepReport);
}

std::string LastFailureReason()
{
    if (lastReport.empty()) return "the exchange failed";
    if (int error = SocketErrorOf(lastReport); error != 0) return lastReport + " (" + SystemText(error) + ")";
    // Nothing received and no error: the other side closed the connection.
    if (lastReport.find("Got 0, SockErr 0") != std::string::npos) {
        return lastReport + " (the server closed the connection)";
    }
    return lastReport;
}

int ReportFailure(const std::string& what)
{
    std::fprintf(stderr, "corvane-client: %s: %s\n", what.c_str(), LastFailureReason().c_str());
    return ClientExitFailed;
}

int ReportConnectFailure(const std::string& host, uint16_t port)
{
    std::string reason;
    if (lastSocketError != 0) {
        reason = SystemText(lastSocketError);
    } else {
        // The library does not say why a name did not resolve: ask the resolver again.
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const int resolved = getaddrinfo(host.c_str(), nullptr, &hints, &list);
        if (list != nullptr) freeaddrinfo(list);
        reason = resolved != 0 ? gai_strerror(resolved) : LastFailureReason();
    }
    std::fprintf(stderr, "corvane-client: cannot connect to %s port %u: %s\n", host.c_str(), port, reason.c_str());
    return ClientExitFailed;
}
