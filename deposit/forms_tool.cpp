#include "deposit/forms_tool.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "docstore/document_list.h"
#include "docstore/tag_validation.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/serversettings.h"
#include "foundation/serverstate.h"
#include "foundation/strings.h"
#include "platform/process/outsideprogram.h"

namespace {

constexpr const char* kKindNames[] = {"Unknown", "AddDocument", "Fax",         "Email",         "Print",
                                      "Lookup",  "Validate",    "MultiPrint",  "FEAddDocument", "FELookup"};
// The longest tool report a validation keeps.
constexpr size_t kToolReportLimit = 9998;
// Bytes kept of what the tool writes on its standard streams, for the log.
constexpr size_t kToolOutputLimit = 4096;

bool IsDepositKind(int32_t kind) { return kind == TransformAddDocument || kind == TransformFEAddDocument; }

bool KeepRunFiles() { return (GetServerSettings().debug & 1) != 0; }

// The three files of one run, made new and private in the home directory and removed when
// the run ends (unless DEBUG bit 0 keeps them).
class FormsToolRun {
 public:
  FormsToolRun() = default;
  FormsToolRun(const FormsToolRun&) = delete;
  FormsToolRun& operator=(const FormsToolRun&) = delete;
  ~FormsToolRun() {
    if (KeepRunFiles()) return;
    for (const std::string* path : {&spool, &result, &log})
      if (!path->empty()) unlink(path->c_str());
  }

  // False (logged) when a file cannot be made.
  bool Create(const std::string& runName) {
    const std::string stem = GetArchiveHomeDir() + runName + "." + std::to_string(GetServerPort()) + ".";
    return MakeFile(stem, ".spl", spool) && MakeFile(stem, ".tag", result) && MakeFile(stem, ".log", log);
  }

  std::string spool;
  std::string result;
  std::string log;

 private:
  static bool MakeFile(const std::string& stem, const char* suffix, std::string& path) {
    std::string name = stem + "XXXXXX" + suffix;
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    const int fd = mkostemps(text.data(), static_cast<int>(std::strlen(suffix)), O_CLOEXEC);
    if (fd < 0) {
      LogMessage(1, "TransformTagData:Unable to create the forms tool file %s", name.c_str());
      return false;
    }
    close(fd);
    path = text.data();
    return true;
  }
};

// Opens a run file the server made, never following a link put in its place.
UniqueFd OpenRunFile(const std::string& path, int flags) {
  return UniqueFd(open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW));
}

// Writes the spool file of a run; false when it cannot be written.
bool WriteTagSpoolFile(const FormsToolRun& run, const char* documentName, std::string_view tags, int32_t kind,
                       uint32_t blobHandle) {
  UniqueFd fd = OpenRunFile(run.spool, O_WRONLY | O_TRUNC);
  if (!fd.Valid()) return false;
  // The tag text ends at its first NUL.
  tags = tags.substr(0, tags.find('\0'));
  const std::string head = FormatString("TABLE:%s\nTAG:%s\nTRANSFORM:%s\nBLOB:%u\n\f", documentName,
                                        run.result.c_str(), TransformKindName(kind), blobHandle);
  static constexpr std::string_view kTail = "\fThe end\n";
  return WriteAllToFd(fd.Get(), head.data(), head.size()) && WriteAllToFd(fd.Get(), tags.data(), tags.size()) &&
         WriteAllToFd(fd.Get(), kTail.data(), kTail.size());
}

// The result file the tool wrote, at most limit bytes of it (a larger one is refused
// unless truncate); nullopt when it is gone, not a regular file or cannot be read.
std::optional<std::string> ReadTagResultFile(const std::string& path, size_t limit, bool truncate) {
  UniqueFd fd = OpenRunFile(path, O_RDONLY | O_NONBLOCK);
  struct stat info;
  if (!fd.Valid() || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(info.st_size) > limit && !truncate) {
    LogMessage(0, "TransformTagData:The forms tool's result file %s holds %lld bytes, more than %zu", path.c_str(),
               static_cast<long long>(info.st_size), limit);
    return std::nullopt;
  }
  std::string text(std::min<uint64_t>(static_cast<uint64_t>(info.st_size), limit), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd.Get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LogMessage(1, "Unable to read the forms tool's result file %s", path.c_str());
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  // The result is a text: it ends at a NUL the tool wrote.
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Runs the tool with the run's log, the definition file and the spool; true when it ended
// by itself with exit code 0. A failure is logged with what the tool said.
bool RunFormsTool(const FormsToolRun& run, const std::string& definitionPath, bool transform,
                  const char* documentName) {
  OutsideProgram program;
  program.arguments = {GetServerSettings().muxley};
  if (transform) program.arguments.push_back("-z1");
  for (const std::string& argument : {std::string("-s"), std::string("-l"), run.log, definitionPath, run.spool})
    program.arguments.push_back(argument);
  program.workingDirectory = GetArchiveHomeDir();
  program.timeout = std::chrono::seconds(GetServerSettings().toolTimeout);
  program.captureLimit = kToolOutputLimit;
  const ProgramResult result = RunOutsideProgram(program);
  if (result.Succeeded()) return true;
  std::string said = result.errorOutput.empty() ? result.output : result.errorOutput;
  said = said.substr(0, said.find('\n'));
  LogMessage(0, "TransformTagData:The forms tool for %s failed: %s%s%s", documentName,
             DescribeProgramResult(result, program).c_str(), said.empty() ? "" : ": ", said.c_str());
  return false;
}

// The definition file of a run: "<home><stem><suffix>".
std::string DefinitionPath(const std::string& stem, const char* suffix) {
  return GetArchiveHomeDir() + stem + suffix;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The definition file of a kind, or "" with the failure logged (kinds that need it) when
// there is none.
std::string FindDefinitionFile(const std::string& runName, int32_t kind) {
  const bool allStem = kind == TransformFax || kind == TransformEmail || kind == TransformPrint ||
                       kind == TransformMultiPrint;
  if (allStem) {
    const char* suffix = kind == TransformFax ? ".fax.def" : kind == TransformEmail ? ".mail.def" : ".print.def";
    const std::string path = DefinitionPath("ALL", suffix);
    if (IsRegularFile(path)) return path;
    if (kind == TransformMultiPrint) {
      LogMessage(0, "Asked to do a multi print but the required def file (%s) does not exist", path.c_str());
      return "";
    }
  }
  const std::string path = DefinitionPath(runName, ".def");
  if (IsRegularFile(path)) return path;
  if (!IsDepositKind(kind)) LogMessage(0, "Cannot transform tags as cannot find definition file %s", path.c_str());
  return "";
}

// The run name of a document: files are named with the definition's own spelling
// (archive names ignore case, the file system does not), or the caller's for a document
// the archive does not have.
std::string RunNameOf(const char* documentName) {
  const DocumentDefinition* definition = FindDocument(documentName);
  return definition != nullptr ? definition->name : documentName;
}

}  // namespace

bool DepositTransformationApplies(const char* documentName) {
  if (documentName == nullptr || GetServerSettings().muxley.empty()) return false;
  const std::string runName = RunNameOf(documentName);
  return IsValidRunName(runName) && IsRegularFile(DefinitionPath(runName, ".def"));
}

const char* TransformKindName(int32_t kind) {
  if (kind < TransformUnknown || kind > TransformFELookup) return nullptr;
  return kKindNames[kind];
}

bool IsValidRunName(std::string_view name) {
  if (name.empty() || name.size() >= kDocumentNameSize) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::optional<std::string> TransformTagData(const char* documentName, std::string tags, int32_t kind,
                                            uint32_t blobHandle) {
  if (documentName == nullptr || TransformKindName(kind) == nullptr) {
    LogMessage(0, "TransformTagData:Kind %d of forms tool run is unknown", kind);
    return std::nullopt;
  }
  const bool deposit = IsDepositKind(kind);
  if (GetServerSettings().muxley.empty()) {
    if (deposit) return tags;
    LogMessage(0, "Cannot transform tags as muxley location not configured");
    return std::nullopt;
  }
  const std::string runName = RunNameOf(documentName);
  if (!IsValidRunName(runName)) {
    LogMessage(0, "TransformTagData:Document name %s cannot name a forms tool run", documentName);
    if (deposit) return tags;
    return std::nullopt;
  }
  const std::string definitionPath = FindDefinitionFile(runName, kind);
  if (definitionPath.empty()) {
    if (deposit) return tags;
    return std::nullopt;
  }
  FormsToolRun run;
  if (!run.Create(runName)) return std::nullopt;
  if (!WriteTagSpoolFile(run, runName.c_str(), tags, kind, blobHandle)) {
    LogMessage(1, "TransformTagData:Unable to write the forms tool's spool file %s", run.spool.c_str());
    return std::nullopt;
  }
  tags.clear();
  tags.shrink_to_fit();
  if (!RunFormsTool(run, definitionPath, true, runName.c_str())) return std::nullopt;
  std::optional<std::string> result = ReadTagResultFile(run.result, GetServerSettings().maxRequestSize, false);
  if (!result) LogMessage(0, "TransformTagData:Unable to read the forms tool's result file %s", run.result.c_str());
  return result;
}

int VerifyTagData(const DocumentDefinition* definition, std::string_view tags, std::string& report) {
  if (definition == nullptr) return -1;
  // A definition outside the list (a copy) has no bounds of its own: none apply.
  const DocumentExtension* extension = GetDocumentExtension(definition);
  DocumentExtension unbounded;
  if (extension == nullptr || extension->fields.size() < definition->fields.size()) {
    unbounded.fields.resize(definition->fields.size());
    extension = &unbounded;
  }
  const int valid = ValidateTags(definition, extension, tags, report);
  if (valid <= 0 || !(definition->flags & DocFlagVerifyWithDef)) return valid;

  if (GetServerSettings().muxley.empty()) {
    report = "VALID:0:Muxley required to verify, but Muxley location unknown";
    return 0;
  }
  const std::string definitionPath = DefinitionPath(definition->name, ".validate.def");
  if (!IsValidRunName(definition->name) || !IsRegularFile(definitionPath)) {
    report = "VALID:0:Muxley required to verify, but def file not present";
    return 0;
  }
  FormsToolRun run;
  if (!run.Create(definition->name) || !WriteTagSpoolFile(run, definition->name, tags, TransformValidate, 0)) {
    report = "VALID:0:Muxley required to verify but couldn't create spool file";
    return 0;
  }
  if (!RunFormsTool(run, definitionPath, false, definition->name)) {
    report = "VALID:0:Muxley required to verify, but error running Muxley";
    return 0;
  }
  if (!IsRegularFile(run.result)) {
    report = "VALID:0:Muxley required to verify, but def file not present";
    return 0;
  }
  std::optional<std::string> verdict = ReadTagResultFile(run.result, kToolReportLimit, true);
  if (!verdict || verdict->empty()) {
    report = "VALID:0:Muxley required to verify, but could not read it's output";
    return 0;
  }
  report = std::move(*verdict);
  const bool passed = report.size() >= 7 && strncasecmp(report.c_str(), "VALID", 5) == 0 && report[5] == ':' &&
                      report[6] == '1';
  return passed ? 1 : 0;
}
