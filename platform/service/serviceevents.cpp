/*
 * Reports one event both to syslog and as one line appended to the service database's "eventlog"
 * file. The strings are joined and their line breaks flattened first, so each event is one line in
 * the file.
 */
#include "platform/service/serviceevents.h"

#include <ctime>
#include <syslog.h>

#include "platform/service/servicefiles.h"

namespace {

const char* TypeName(ServiceEventType type)
{
    // Every type other than error or warning, not only ServiceEventInformation, is written as
    // "information".
    switch (type) {
    case ServiceEventError: return "error";
    case ServiceEventWarning: return "warning";
    default: return "information";
    }
}

int SyslogPriority(ServiceEventType type)
{
    switch (type) {
    case ServiceEventError: return LOG_ERR;
    case ServiceEventWarning: return LOG_WARNING;
    default: return LOG_INFO;
    }
}

}  // namespace

std::string ServiceEventLogPath() { return ServiceDatabaseDirectory() + "eventlog"; }

int ReportServiceEvent(const std::string& source, ServiceEventType type,
                       const std::vector<std::string>& strings)
{
    std::string text;
    for (const std::string& s : strings) {
        if (!text.empty()) text += " | ";
        text += s;
    }
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }

    // syslog keeps the identity pointer; the source lives only for this call.
    openlog(nullptr, LOG_PID, LOG_DAEMON);
    syslog(SyslogPriority(type), "%s: %s", source.c_str(), text.c_str());
    closelog();

    // The UTC stamp takes 20 characters plus its terminator, well within 32.
    char stamp[32];
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = std::string(stamp) + " " + source + " " + TypeName(type) + ": " + text;
    // syslog is already written by this point, so a failure to make the directory or to append
    // still leaves the event there.
    if (MakeServiceDirectory(ServiceDatabaseDirectory()) != 0) return -1;
    return AppendServiceFile(ServiceEventLogPath(), line);
}
