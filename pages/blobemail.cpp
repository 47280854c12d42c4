#include "pages/blobemail.h"

#include <cerrno>
#include <cstring>

#include "blobs/blobstore.h"
#include "blobs/mimetypes.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "pages/faxmailpages.h"
#include "pages/faxmailtools.h"
#include "pages/pagecache.h"
#include "pages/tiffjoin.h"

namespace {

std::string HandleName(BLOBHandle handle, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof name, "%08x%s", handle, suffix);
  return name;
}

// The list file of the paths, one per line, in the job's directory; "" when it cannot be
// written.
std::string WriteListFile(const ScopedTempDirectory& job, const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += path + "\n";
  const std::string list = job.File("attachments.txt");
  return WriteBufferToFile(list, text.data(), text.size()) < 0 ? "" : list;
}

// The file extension of a plain BLOB's type in the list road; nullptr for types mailed
// after a conversion or not at all.
const char* ExtensionOfType(uint32_t type) {
  switch (type) {
    case BLOBTypeText: return "txt";
    case 5: return "pcx";
    case BLOBTypePDF: return "pdf";
    case BLOBTypeHTML: return "htm";
    case BLOBTypeXML: return "xml";
    case BLOBTypeJPG: return "jpg";
    case BLOBTypeTIF:
    case BLOBTypeTF3_192:
    case 7: return "tif";
    default: return nullptr;
  }
}

// The extension a BLOB mailed alone is named with: as the list road names its kind, a
// printer file "pcl", a fax "fax", an audit record "xml", a mime type's own extension;
// "" for a kind without one.
std::string AttachmentExtension(uint32_t type) {
  if (const char* extension = ExtensionOfType(type)) return extension;
  switch (type) {
    case BLOBTypePCL:
    case BLOBTypeColourPCL: return "pcl";
    case BLOBTypeFax: return "fax";
    case BLOBTypeAuditInformation: return "xml";
    default: break;
  }
  const std::optional<std::string> mime = type >= kFirstMimeId ? GetBLOBMimeExtension(type) : std::nullopt;
  if (!mime) return "";
  const std::string extension = mime->substr(mime->starts_with(".") ? 1 : 0);
  return IsPlainFileName(extension.c_str()) ? extension : "";
}

// Why an e-mail cannot go without a message.
constexpr const char* kNoMessage =
    "The e-mail has no message: the request gave no text and EMAILMSG names no message file";

}  // namespace

bool EmailMessageFile(const std::string& text, const ScopedTempDirectory& job, std::string* path) {
  if (text.empty()) {
    *path = GetServerSettings().emailMsg;
    return true;
  }
  *path = job.File("email.msg");
  if (WriteBufferToFile(*path, text.data(), text.size()) < 0) {
    path->clear();
    return false;
  }
  return true;
}

int SaveBLOBWithExtension(BLOBHandle handle, const char* extension, const std::string& jobDirectory,
                          std::vector<std::string>& listed) {
  const std::string path = JoinPath(jobDirectory, HandleName(handle, (std::string(".") + extension).c_str()));
  if (RetrieveBLOBEntry(handle, path.c_str(), nullptr) != 0) return -1;
  listed.push_back(path);
  return 1;
}

int EmailOneBLOB(BLOBHandle handle, const std::string& address, const std::string& subject,
                 const std::string& messageFile, std::string* error) {
  const ServerSettings& settings = GetServerSettings();
  const uint32_t type = GetBLOBType(handle);
  if (type == kBLOBTypeUnknownResult) {
    LogMessage(0, "Unable to extract BLOB for email");
    return JobFailure(error, "Unable to extract BLOB for email: there is no BLOB %08x", handle);
  }
  if (messageFile.empty()) {
    LogMessage(0, "Tried to email, but email settings not setup");
    *error = kNoMessage;
    return -1;
  }
  std::optional<ScopedTempDirectory> job = MakeFaxMailJobDirectory();
  if (!job) return JobFailure(error, "Email BLOB: couldnt create temporary file");
  std::vector<std::string> command;
  if (IsContainerType(type)) {
    const bool jpeg = type == (kBLOBContainerBit | BLOBTypeJL);
    std::string why;
    const std::optional<std::vector<std::string>> pages =
        ConvertBLOBForJob(handle, jpeg ? JobPageForm::JPEGPages : JobPageForm::TIFFPages, 0, job->Path(), &why);
    if (!pages) return JobFailure(error, "The pages of BLOB %08x cannot be made: %s", handle, why.c_str());
    if (pages->empty()) return JobFailure(error, "BLOB %08x has no pages to send", handle);
    if (static_cast<int>(pages->size()) > kMaxEmailPages) {
      LogMessage(0, "Cannot email as %d pages is too many", static_cast<int>(pages->size()));
      return JobFailure(error, "Cannot email as %d pages is too many", static_cast<int>(pages->size()));
    }
    const std::string list = WriteListFile(*job, *pages);
    if (list.empty()) {
      LogMessage(1, "Email BLOB: couldnt create temporary file");
      return JobFailure(error, "Email BLOB: couldnt create temporary file");
    }
    command = {ToolInDirectory(settings.emailDir, "prawlwick", kInstalledMailTool), "-t", address, "-s", subject, "-A",
               list, messageFile};
  } else {
    const std::string extension = AttachmentExtension(type);
    const std::string document = job->File(HandleName(handle, extension.empty() ? "" : ("." + extension).c_str()));
    if (RetrieveBLOBEntry(handle, document.c_str(), nullptr) != 0) {
      LogMessage(0, "Unable to extract BLOB for email");
      return JobFailure(error, "Unable to extract BLOB for email: BLOB %08x cannot be read", handle);
    }
    command = ToolCommand(settings.emailCmd, kInstalledMailTool);
    command.insert(command.end(), {document, "-t", address, "-s", subject, messageFile});
  }
  if (command.front().empty()) {
    LogMessage(0, "Tried to email, but email settings not setup");
    return JobFailure(error, "No mail tool: EMAILDIR and EMAILCMD are not set and no corvane-mail is installed");
  }
  LogMessage(0, "email cmd: %s", CommandText(command).c_str());
  std::string why;
  if (RunFaxMailTool(command, job->Path(), &why) != 0) return JobFailure(error, "The mail tool failed: %s", why.c_str());
  return 0;
}

int EmailBLOBList(const std::string& address, const std::string& subject, const std::string& messageFile,
                  const std::vector<BLOBHandle>& handles, std::string* error) {
  if (address.empty() || messageFile.empty() || handles.empty()) {
    *error = std::string("Missing 1 or more parameters: ") +
             (address.empty() ? "no e-mail address" : handles.empty() ? "no BLOB" : kNoMessage);
    return -1;
  }
  const ServerSettings& settings = GetServerSettings();
  std::optional<ScopedTempDirectory> job = MakeFaxMailJobDirectory();
  if (!job) return JobFailure(error, "Unable to get temporary file name");
  std::vector<std::string> listed;
  for (BLOBHandle handle : handles) {
    if (handle == 0) return JobFailure(error, "Passed at least one BLOB of 0, aborting email");
    const uint32_t type = GetBLOBType(handle);
    if (IsContainerType(type)) {
      if (!IsPageImageContainer(type)) return UnsupportedBLOBType(error, handle, type);
      const bool jpeg = (type & ~kBLOBContainerBit) == BLOBTypeJL;
      std::string why;
      const std::optional<std::vector<std::string>> pages =
          ConvertBLOBForJob(handle, jpeg ? JobPageForm::JPEGPages : JobPageForm::TIFFPages, 0, job->Path(), &why);
      if (!pages || pages->empty())
        return JobFailure(error, "Error saving BLOB %08x with extension: %s", handle,
                          pages ? "it has no pages" : why.c_str());
      if (jpeg) {
        listed.insert(listed.end(), pages->begin(), pages->end());
      } else {
        if (JoinBLOBTIFFFiles(job->Path(), handle, static_cast<int>(pages->size()), error) != 0) return -1;
        listed.push_back(job->File(HandleName(handle, ".TIF")));
      }
    } else if (type == BLOBTypePCL || type == BLOBTypeColourPCL) {
      const bool pdf = settings.usePDFForMultipleEmail != 0;
      const std::optional<std::vector<std::string>> converted =
          ConvertBLOBForJob(handle, pdf ? JobPageForm::PDF : JobPageForm::SingleTIFF, 0, job->Path());
      if (!converted || converted->empty()) {
        JobFailure(error, pdf ? "Error converting PCL to PDF file for BLOB %08x" : "Error converting PCL to single tiff file for BLOB %08x",
                   handle);
        LogMessage(0, "%s", error->c_str());
        return -1;
      }
      listed.push_back(converted->front());
    } else if (const char* extension = ExtensionOfType(type)) {
      if (SaveBLOBWithExtension(handle, extension, job->Path(), listed) < 0)
        return JobFailure(error, "Error saving BLOB %08x with extension", handle);
    } else {
      return UnsupportedBLOBType(error, handle, type);
    }
  }
  const std::string list = WriteListFile(*job, listed);
  if (list.empty()) {
    *error = "Unable to create temporary file " + job->File("attachments.txt");
    return -1;
  }
  const std::string tool = ToolInDirectory(settings.emailDir, "prawlwick", kInstalledMailTool);
  if (tool.empty()) {
    LogMessage(0, "Tried to email, but email settings not setup");
    *error = "Tried to email, but email settings not setup";
    return -1;
  }
  const std::vector<std::string> command{tool, "-t", address, "-s", subject, "-A", list, messageFile};
  const std::string text = CommandText(command);
  LogMessage(0, "email cmd: %s", text.c_str());
  std::string why;
  const int status = RunFaxMailTool(command, job->Path(), &why);
  if (status != 0) {
    *error = "running (" + text + ") returned " + std::to_string(status) + " : errno=" + std::to_string(errno) + ": " + why;
    return -1;
  }
  *error = "OK";
  return 0;
}
