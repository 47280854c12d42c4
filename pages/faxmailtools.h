// Running the outside fax and mail tools for a job. Each tool is started through the one
// process runner from an argument vector (never a shell), with the TOOLTIMEOUT setting as
// its time-out: every text from a client is one whole argument. The command settings
// (FAXCMD, EMAILCMD) name a program and its fixed arguments, separated by blanks; the
// tool directories (FAXDIR, EMAILDIR) hold the tools under "bin/". Where neither is set,
// the tools installed beside the server's own program serve: corvane-fax and
// corvane-mail.
//
// A job keeps its files (retrieved BLOBs, converted pages, message and list files) in a
// private directory of the cache directory, removed with them when the job ends,
// whatever its outcome.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "blobs/blobtypes.h"
#include "foundation/tempfile.h"

// The tools installed beside the server's program.
inline constexpr const char* kInstalledMailTool = "corvane-mail";
inline constexpr const char* kInstalledFaxTool = "corvane-fax";
// Where the installed fax tool spools its jobs, in the home directory, when its own
// settings name no spool.
inline constexpr const char* kFaxSpoolDirectory = "FaxSpool/";

// The path of the tool of that name installed beside the server's program; "" when the
// program's directory cannot be told.
std::string InstalledTool(const char* installed);

// The program and fixed arguments of a command setting; empty when it is not set.
std::vector<std::string> CommandSettingWords(const std::string& setting);
// The command of a command setting; the installed tool of that name when it is not set.
std::vector<std::string> ToolCommand(const std::string& setting, const char* installed);
// The tool "bin/<name>" under a tool directory setting; the installed tool of that name
// when the directory is not set.
std::string ToolInDirectory(const std::string& directory, const char* name, const char* installed);
// The command as one line for the log, each argument quoted when it holds blanks or
// quotes.
std::string CommandText(const std::vector<std::string>& arguments);

// A new job directory in the cache directory; nullopt (logged) when none can be made.
std::optional<ScopedTempDirectory> MakeFaxMailJobDirectory();

// Runs the tool to its end in the working directory ("" keeps the server's): its exit
// status, or -1 when it could not be started, was killed or outran TOOLTIMEOUT (logged).
// When it fails, why says why: the tool's own line on its standard error (the relay's
// refusal, a file it could not read), or how it ended.
int RunFaxMailTool(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                   std::string* why = nullptr);

// Sets a job's failure text (printf-style) and answers -1.
int JobFailure(std::string* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The failure of a BLOB whose type a job cannot send.
int UnsupportedBLOBType(std::string* error, BLOBHandle handle, uint32_t type);
// Whether the type is a container of page images (DL, FL or JL), sent as its pages.
bool IsPageImageContainer(uint32_t type);

