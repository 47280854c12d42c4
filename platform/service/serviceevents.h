// The machine's event log, as the service host writes to it: each event goes to the
// file "eventlog" of the service database (one line, so tests can read it) and to
// syslog under the source's name.
#pragma once

#include <string>
#include <vector>

enum ServiceEventType : int {
    ServiceEventError = 1,
    ServiceEventWarning = 2,
    ServiceEventInformation = 4,
};

// The event log file: the database directory followed by "eventlog".
std::string ServiceEventLogPath();

// Writes one event with its strings (joined with " | "; line breaks become blanks):
// "<UTC time> <source> <error|warning|information>: <strings>". 0 when the line reached
// the file, -1 with errno otherwise (syslog is written in either case).
int ReportServiceEvent(const std::string& source, ServiceEventType type,
                       const std::vector<std::string>& strings);
