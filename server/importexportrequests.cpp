#include "server/importexportrequests.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "docstore/csv_import.h"
#include "docstore/document_list.h"
#include "docstore/row_hooks.h"
#include "foundation/byteorder.h"
#include "foundation/eventlog.h"
#include "foundation/fibers.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/scramblekeys.h"
#include "foundation/strings.h"
#include "msglib/files.h"
#include "msglib/replies.h"
#include "msglib/state.h"
#include "msglib/transfer.h"
#include "rowstore/csv_export.h"
#include "server/definitionrequests.h"

namespace {

// The longest path of a CSV file the requests take, terminator included.
constexpr size_t kMaxCSVPath = 1024;

constexpr const char* kBadName = "Cannot have slashes in filename for Import Export";

// The texts of the two CSV requests.
struct CSVRequestTexts {
  const char* badLength;
  const char* badName;
  const char* unknownDocument;
};
constexpr CSVRequestTexts kImportTexts{
    "Cannot get length of csv file name or its invalid in Import Document From CSV",
    "Cannot have slashes in csv file name in Import Document From CSV",
    "Cannot import into document %s as it cannot be found",
};
constexpr CSVRequestTexts kExportTexts{
    "Cannot get length of csv file name or its invalid in Export Document To CSV",
    "No slashes allowed in csv file name in Export Document To CSV",
    "Cannot export document %s as it cannot be found",
};

struct CSVRequest {
  const DocumentDefinition* definition = nullptr;
  std::string path;
  int32_t headerFlag = 0;
};

// A file name of n bytes from the client without the NULs that end it; a NUL inside it
// stays, so the name is refused rather than cut short.
std::optional<std::string> ReadNameBytes(ZorbConnection& connection, size_t n) {
  std::string name(n, '\0');
  if (n > 0 && ZorbRecvBuffer(connection, name.data(), n) != 0) return std::nullopt;
  return TextWithoutTrailingNULs(name);
}

// Reads a CSV request. 0 with the request; 1 when it was answered already; -1 when it was
// closed without a reply.
int ReadCSVRequest(ArchiveCall& call, const CSVRequestTexts& texts, CSVRequest& request) {
  ZorbConnection& connection = call.connection;
  const std::optional<std::string> document = ZorbRecvString(connection, call.header, kMaxNameArgument);
  if (!document) return -1;
  int32_t length = 0;
  if (!ReadInt(call, length)) return LogErrorAndClose(connection, "%s", texts.badLength);
  if (length <= 0 || static_cast<size_t>(length) > kMaxCSVPath) return LogErrorAndClose(connection, "%s", texts.badLength);
  const std::optional<std::string> fileName = ReadNameBytes(connection, static_cast<size_t>(length));
  if (!fileName) return -1;
  const std::optional<std::string> path = ImportExportFilePath(*fileName);
  if (!path) return LogErrorAndClose(connection, "%s", texts.badName);
  if (path->size() >= kMaxCSVPath) {
    LogMessage(0, "filename for CSV export is too long");
    ReplyFailure(connection);
    return 1;
  }
  if (!ReadInt(call, request.headerFlag)) return -1;
  connection.inputDone = true;
  request.definition = FindDocument(document->c_str());
  if (request.definition == nullptr) {
    LogMessage(0, texts.unknownDocument, document->c_str());
    ReplyFailure(connection);
    return 1;
  }
  request.path = *path;
  return 0;
}

// The import/export directory, made when missing.
void MakeImportExportDir() {
  std::error_code error;
  std::filesystem::create_directories(GetImportExportDir(), error);
}

// The file a request names by the header's count of bytes; nullopt after the connection
// was closed (a name that cannot be read, or one that names no file of the directory).
std::optional<std::string> ReadFileName(ArchiveCall& call) {
  if (call.header.length > kMaxNameArgument) {
    LogErrorAndClose(call.connection, "Filename of %u bytes for Import Export is too long", call.header.length);
    return std::nullopt;
  }
  const std::optional<std::string> name = ReadNameBytes(call.connection, call.header.length);
  if (!name) return std::nullopt;
  std::optional<std::string> path = ImportExportFilePath(*name);
  if (!path) LogErrorAndClose(call.connection, "%s", kBadName);
  return path;
}

// One line of the listing: "name,size,dd/mm/yyyy\n", or "name\n" for an entry that
// cannot be examined.
std::string ListingLine(const std::string& directory, const std::string& name) {
  struct stat info {};
  std::tm tm{};
  char date[32];
  if (stat((directory + name).c_str(), &info) != 0) return name + "\n";
  const time_t modified = info.st_mtime;
  if (localtime_r(&modified, &tm) == nullptr || std::strftime(date, sizeof date, "%d/%m/%Y", &tm) == 0)
    return name + "\n";
  return name + "," + std::to_string(static_cast<long long>(info.st_size)) + "," + date + "\n";
}

}  // namespace

int IPImportDocumentFromCSV(ArchiveCall& call) {
  CSVRequest request;
  const int read = ReadCSVRequest(call, kImportTexts, request);
  if (read != 0) return read < 0 ? -1 : 0;
  if (!CallerHasRight(call, *request.definition)) return ReplyDenied(call.connection, 1);
  std::string reason;
  if (ImportDocumentFromCSV(request.definition->name, request.path.c_str(), request.headerFlag, &reason) != 0)
    return ReplyFailureText(call.connection, reason.empty() ? "the import failed" : reason);
  return ReplyResult(call.connection, 0);
}

int IPExportDocumentToCSV(ArchiveCall& call) {
  CSVRequest request;
  const int read = ReadCSVRequest(call, kExportTexts, request);
  if (read != 0) return read < 0 ? -1 : 0;
  if (!CallerHasRight(call, *request.definition)) return ReplyDenied(call.connection, 1);
  MakeImportExportDir();
  return ReplyResult(call.connection,
                     ExportOracleTableToCSV(request.definition, request.path.c_str(), request.headerFlag));
}

int IPImportExportUpload(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  // The whole name is read before anything else, so the stream never loses its place.
  if (call.header.length > kMaxNameArgument)
    return LogErrorAndClose(connection, "Filename of %u bytes for Import Export is too long", call.header.length);
  const std::optional<std::string> name = ReadNameBytes(connection, call.header.length);
  if (!name) return -1;
  int32_t clientKey = 0;
  if (!ReadInt(call, clientKey)) return LogErrorAndClose(connection, "Cannot get client key from connection");
  const std::optional<std::string> path = ImportExportFilePath(*name);
  if (!path) return LogErrorAndClose(connection, "%s", kBadName);
  if (ZorbSendHeader(connection, ZorbReplySuccess, 1) != 0) return -1;
  int32_t key = 0;
  int32_t size = 0;
  if (!ReadInt(call, key)) return LogErrorAndClose(connection, "Cannot get encryption key from connection");
  if (!ReadInt(call, size)) return LogErrorAndClose(connection, "Cannot get file size of %s from connection", name->c_str());
  if (size < 0 || static_cast<uint32_t>(size) > ZorbMaxRequestSize())
    return LogErrorAndClose(connection, "Refused a file of %d bytes for Import Export", size);
  MakeImportExportDir();
  // The bytes go to a new file beside the old one, which it replaces once they are all
  // in; one that a killed server left half-written is removed at the next start.
  ReplacementFile incoming(*path, kPrivateFileMode);
  if (!incoming.Create()) return LogErrorAndClose(connection, "Cannot make a file in %s", GetImportExportDir().c_str());
  if (ZorbRecvToFile(connection, incoming.Fd(), static_cast<uint64_t>(size), static_cast<uint32_t>(key)) != 0) return -1;
  connection.inputDone = true;
  if (!incoming.Close() || !incoming.Commit())
    return LogErrorAndClose(connection, "Cannot store %s: WinErr %d", path->c_str(), errno);
  return ReplyResult(connection, 1);
}

int IPImportExportDownload(ArchiveCall& call) {
  const std::optional<std::string> path = ReadFileName(call);
  if (!path) return -1;
  call.connection.inputDone = true;
  return ZorbSendFile(call.connection, *path, false, true, ClientDataKey);
}

int DirectoryList(ArchiveCall& call) {
  const std::string directory = GetImportExportDir();
  std::vector<std::string> names;
  if (DIR* listing = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      // A file being written is not there yet.
      if (name != "." && name != ".." && !IsReplacementFileName(name)) names.push_back(name);
    }
    closedir(listing);
  } else if (errno != ENOENT) {
    return LogErrorAndClose(call.connection, "Cannot run 'ls/dir' for DirectoryList: %d", errno);
  }
  std::sort(names.begin(), names.end());
  std::vector<uint8_t> lines;
  for (const std::string& name : names) {
    const std::string line = ListingLine(directory, name);
    uint8_t length[4];
    PutU32LE(length, static_cast<uint32_t>(line.size() + 1));
    lines.insert(lines.end(), length, length + 4);
    lines.insert(lines.end(), line.begin(), line.end());
    lines.push_back(0);
  }
  return ReplyWithBytes(call.connection, ZorbReplySuccess, static_cast<uint32_t>(names.size()), lines);
}

int IPImportExportDelete(ArchiveCall& call) {
  const std::optional<std::string> path = ReadFileName(call);
  if (!path) return -1;
  call.connection.inputDone = true;
  return ZorbSendReply(call.connection, unlink(path->c_str()) == 0 ? ZorbReplySuccess : ZorbReplyFailure);
}

int IPGetServerLogFile(ArchiveCall& call) {
  // Entries written since the header slot was last saved are taken into it first.
  FlushEventLog();
  const std::string& path = GetEventLogPath();
  if (path.empty()) return LogErrorAndClose(call.connection, "Unable to read file into buffer");
  return ZorbSendFile(call.connection, path, false, true, ClientDataKey);
}
