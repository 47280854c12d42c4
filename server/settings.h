// The server's settings: the ini file (sections [SETTINGS] and [RC5]) read at start-up
// into one process-wide record, the listener-port text, the console time stamp, and the
// service's registry values written at install.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/ini.h"
#include "foundation/serversettings.h"

// Loads the ini file for the listener port: 0, or -1 for a missing path, a file that
// cannot be opened (or is not a regular file), no [SETTINGS] section, no HOMEDIR, a value
// longer than kSettingTextLength or a path or host text longer than its limit (logged with
// the key it comes from), a numeric value outside its range, or an account secret whose
// encoded form cannot be decoded. Opens the event log (a failure is logged and the start
// goes on), hands each subsystem its settings and logs the start banner.
int ReadSettings(const char* iniPath, uint32_t port);
// The same settings for an outside program that works beside the server on its home (the
// full-text indexer): no event log is opened and no banner logged.
int ReadSettingsForTool(const char* iniPath);

// "<port>" or "<port>@<bind address>": the port is the decimal number at the start of
// the text (saturating above 65535; 0 when there are no digits), the bind address the
// text after an '@' that follows it.
void ParseListenerPort(const std::string& text, uint32_t& outPort,
                       std::optional<std::string>& outBindAddress);

// Prints the local time as "dd/mm/yy HH:MM:SS: " on standard output and flushes it.
void PrintTimeStamp();

// The install command's registry writer: argv[1] the port text (default "31417"),
// argv[2] the ini path (default the current directory's "corvane.ini"), argv[3] the word
// "readonly" (any case) for a read-only service. Writes "Listener Port", "Corvane INI
// file" and "ReadOnly" under the service's "Settings" key, printing the first failure.
// 0, or -1 when a value could not be written.
int WriteServiceSettings(const std::string& serviceName, int argc, char** argv);

// The service's settings key: "SYSTEM\CurrentControlSet\Services\<name>\Settings".
std::string ServiceSettingsKey(const std::string& serviceName);
