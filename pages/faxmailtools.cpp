#include "pages/faxmailtools.h"

#include <chrono>
#include <cstdarg>

#include "blobs/blobcache.h"
#include "blobs/blobstore.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "foundation/strings.h"
#include "platform/process/outsideprogram.h"

std::vector<std::string> CommandSettingWords(const std::string& setting) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = setting.find_first_not_of(" \t", at)) != std::string::npos) {
    const size_t end = setting.find_first_of(" \t", at);
    words.push_back(setting.substr(at, end == std::string::npos ? end : end - at));
    at = end;
  }
  return words;
}

std::string ToolInDirectory(const std::string& directory, const char* name) {
  return directory.empty() ? "" : JoinPath(directory, std::string("bin/") + name);
}

std::string CommandText(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\"'\\\r\n") == std::string::npos) {
      text += argument;
      continue;
    }
    text += '"';
    for (char c : argument) {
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

int RunFaxMailTool(const std::vector<std::string>& arguments, const std::string& workingDirectory) {
  OutsideProgram program;
  program.arguments = arguments;
  program.workingDirectory = workingDirectory;
  program.timeout = std::chrono::seconds(GetServerSettings().toolTimeout);
  const ProgramResult result = RunOutsideProgram(program);
  if (result.startError == 0 && !result.timedOut && result.exited) {
    std::string said = result.errorOutput;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    if (result.exitCode != 0)
      LogMessage(0, "%s ended with exit code %d: %s", arguments.front().c_str(), result.exitCode, said.c_str());
    return result.exitCode;
  }
  LogMessage(0, "%s: %s", arguments.front().c_str(), DescribeProgramResult(result, program).c_str());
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
  const uint32_t low = type & ~kBLOBContainerBit;
  return IsContainerType(type) && type != kBLOBTypeUnknownResult &&
         (low == BLOBTypeDL || low == BLOBTypeFL || low == BLOBTypeJL);
}

