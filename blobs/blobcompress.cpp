#include "blobs/blobcompress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "foundation/tempfile.h"
#include "platform/process/outsideprogram.h"

namespace {

struct CompressionTools {
  std::string compress = "compress";
  std::string uncompress = "uncompress";
};
CompressionTools tools;

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Runs the tool on input inside the work directory and puts its output over the file:
// only a run that ended with exit code 0 and left a non-empty output counts. A tool that
// ran to its end and refused the bytes gives kUncompressRefused; one that could not do
// its work (not started, outran its time-out, killed, abandoned with its request), or
// files that could not be made, give -1.
int RunTool(const char* caller, const std::string& tool, const std::string& path, const char* inputName,
            const char* outputName) {
  std::optional<ScopedTempDirectory> work = MakeScopedTempDirectory(DirectoryOf(path), "CVNZ.");
  if (!work) {
    LogMessage(1, "%s:Unable to make a temporary directory beside %s", caller, path.c_str());
    return -1;
  }
  const std::string input = work->File(inputName), output = work->File(outputName);
  if (!CopyWholeFile(path, input)) {
    LogMessage(1, "Unable to copy file to temporary file");
    return -1;
  }
  OutsideProgram program;
  program.arguments = {tool, "-f", input};
  program.timeout = std::chrono::seconds(GetServerSettings().toolTimeout);
  const ProgramResult result = RunOutsideProgram(program);
  if (!result.Succeeded()) {
    LogMessage(0, "%s:%s failed on %s: %s", caller, tool.c_str(), path.c_str(),
               DescribeProgramResult(result, program).c_str());
    return result.exited && !result.abandoned ? kUncompressRefused : -1;
  }
  struct stat info {};
  if (stat(output.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    LogMessage(0, "%s:%s left no result for %s; the file is kept as it was", caller, tool.c_str(), path.c_str());
    return kUncompressRefused;
  }
  // The result replaces the file in one step: a reader sees the old bytes or the new.
  if (rename(output.c_str(), path.c_str()) != 0) {
    LogMessage(1, "Unable to copy compressed file back");
    return -1;
  }
  return 0;
}

int Check(const char* caller, const char* path, uint32_t compression) {
  if (!path || compression == 0) return 0;
  if (compression != 1) {
    LogMessage(0, "%s:Compression %u of %s is not known", caller, compression, path);
    return kUncompressRefused;
  }
  return 1;
}

}  // namespace

void SetBLOBCompressionTools(const std::string& compress, const std::string& uncompress) {
  tools.compress = compress;
  tools.uncompress = uncompress;
}

int UncompressBLOBFile(const char* path, uint32_t compression) {
  const int checked = Check("UncompressBLOBFile", path, compression);
  if (checked <= 0) return checked;
  return RunTool("UncompressBLOBFile", tools.uncompress, path, "blob.Z", "blob");
}

int CompressBLOBFile(const char* path, uint32_t compression) {
  const int checked = Check("CompressBLOBFile", path, compression);
  if (checked <= 0) return checked;
  return RunTool("CompressBLOBFile", tools.compress, path, "blob", "blob.Z");
}
