/*
 * Helpers that the fax and mail jobs share: turning command settings into argument vectors, with
 * the installed tools as the fallback; writing a command as one log line; making a job directory
 * in the BLOB cache; running a tool and turning how it ended into an exit status and a reason; and
 * setting job failure texts.
 */
#include "pages/faxmailtools.h"

#include <chrono>
#include <cstdarg>

#include "blobs/blobcache.h"
#include "blobs/blobstore.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "foundation/strings.h"
#include "platform/process/outsideprogram.h"

std::vector<std::string> CommandSettingWords(const std::string& setting) {
  std::vector<std::string> words;
  size_t at = 0;
  // Splits on runs of blanks and tabs, so "tool  -q\tx" gives tool, -q and x, and a setting of
  // only blanks gives an empty list.
  while ((at = setting.find_first_not_of(" \t", at)) != std::string::npos) {
    const size_t end = setting.find_first_of(" \t", at);
    words.push_back(setting.substr(at, end == std::string::npos ? end : end - at));
    at = end;
  }
  return words;
}

std::string InstalledTool(const char* installed) {
  const std::string directory = ProgramDirectory();
  return directory.empty() ? "" : directory + installed;
}

std::vector<std::string> ToolCommand(const std::string& setting, const char* installed) {
  std::vector<std::string> words = CommandSettingWords(setting);
  // When the setting is empty and the program directory cannot be told, the result stays empty for
  // the caller to handle.
  if (words.empty() && !InstalledTool(installed).empty()) words.push_back(InstalledTool(installed));
  return words;
}

std::string ToolInDirectory(const std::string& directory, const char* name, const char* installed) {
  return directory.empty() ? InstalledTool(installed) : JoinPath(directory, std::string("bin/") + name);
}

std::string CommandText(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text += ' ';
    // A plain non-empty argument goes unquoted; an empty one still becomes "" so it shows as an
    // argument in the log.
    if (!argument.empty() && argument.find_first_of(" \t\"'\\\r\n") == std::string::npos) {
      text += argument;
      continue;
    }
    text += '"';
    for (char c : argument) {
      // Quotes and backslashes get a backslash and line breaks become blanks, so a b"c is logged
      // as "a b\"c" on one line.
      if (c == '"' || c == '\\') text += '\\';
      text += c == '\n' ? ' ' : c == '\r' ? ' ' : c;
    }
    text += '"';
  }
  return text;
}

std::optional<ScopedTempDirectory> MakeFaxMailJobDirectory() {
  std::optional<ScopedTempDirectory> job = MakeScopedTempDirectory(BLOBCacheDirectory(), kBLOBCacheJobPrefix);
  if (!job) LogMessage(1, "Unable to make a job directory in %s", BLOBCacheDirectory().c_str());
  return job;
}

int RunFaxMailTool(const std::vector<std::string>& arguments, const std::string& workingDirectory, std::string* why) {
  OutsideProgram program;
  program.arguments = arguments;
  program.workingDirectory = workingDirectory;
  program.timeout = std::chrono::seconds(GetServerSettings().toolTimeout);
  program.captureLimit = 4096;
  const ProgramResult result = RunOutsideProgram(program);
  // Only a tool that was started, exited by itself and neither timed out nor was abandoned has an
  // exit status to pass on; every other ending gives -1.
  if (result.startError == 0 && !result.timedOut && !result.abandoned && result.exited) {
    // The tool's own reason is its first line on standard error.
    std::string said = result.errorOutput.substr(0, result.errorOutput.find('\n'));
    while (!said.empty() && said.back() == '\r') said.pop_back();
    if (result.exitCode != 0) {
      LogMessage(0, "%s ended with exit code %d: %s", arguments.front().c_str(), result.exitCode, said.c_str());
      // Without a line on standard error, the reason falls back to the exit code.
      if (why) *why = said.empty() ? "it ended with exit code " + std::to_string(result.exitCode) : said;
    }
    return result.exitCode;
  }
  const std::string described = DescribeProgramResult(result, program);
  LogMessage(0, "%s: %s", arguments.front().c_str(), described.c_str());
  if (why) *why = described;
  return -1;
}

int JobFailure(std::string* error, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  *error = FormatStringV(format, arguments);
  va_end(arguments);
  return -1;
}

int UnsupportedBLOBType(std::string* error, BLOBHandle handle, uint32_t type) {
  return JobFailure(error, "BLOB %08x has file type (%s) which is unsupported", handle, GetBLOBTypeName(type).c_str());
}

bool IsPageImageContainer(uint32_t type) {
  // The container bit is masked off so that only the base type is compared with DL, FL and JL; the
  // unknown result type is excluded as a whole value.
  const uint32_t low = type & ~kBLOBContainerBit;
  return IsContainerType(type) && type != kBLOBTypeUnknownResult &&
         (low == BLOBTypeDL || low == BLOBTypeFL || low == BLOBTypeJL);
}

