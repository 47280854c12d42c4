/*
 * Mails BLOBs through an outside mail tool by first turning them into files inside a job directory
 * from MakeFaxMailJobDirectory. EmailOneBLOB handles one BLOB. It converts a container into page
 * images and passes them to the prawlwick tool as a list file. Any other BLOB is retrieved as it
 * is and handed to the EMAILCMD command. EmailBLOBList builds one attachment per BLOB (JPEG pages,
 * a joined TIFF, a converted PCL file, or a saved file with an extension). It aborts the whole
 * message at the first BLOB that fails. EmailMessageFile supplies the message-file argument both
 * roads end with.
 */
#include "pages/blobemail.h"

#include <cerrno>
#include <cstring>

#include "blobs/blobstore.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "pages/faxmailpages.h"
#include "pages/faxmailtools.h"
#include "pages/tiffjoin.h"

namespace {

// Names a file by the handle in eight lowercase hex digits plus the suffix; handle 0x1A2B with
// ".TIF" gives "00001a2b.TIF". The 32-byte buffer truncates longer results.
std::string HandleName(BLOBHandle handle, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof name, "%08x%s", handle, suffix);
  return name;
}

// The list file of the paths, one per line, in the job's directory; "" when it cannot be
// written.
std::string WriteListFile(const ScopedTempDirectory& job, const std::vector<std::string>& paths) {
  // Each path is followed by a newline, so two paths "a" and "b" give "a\nb\n"; an empty list
  // writes an empty file.
  std::string text;
  for (const std::string& path : paths) text += path + "\n";
  const std::string list = job.File("attachments.txt");
  return WriteBufferToFile(list, text.data(), text.size()) < 0 ? "" : list;
}

// The file extension of a plain BLOB's type in the list road; nullptr for types mailed
// after a conversion or not at all.
const char* ExtensionOfType(uint32_t type) {
  // Types that are not listed return nullptr; EmailBLOBList then refuses that BLOB as unsupported.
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

}  // namespace

bool EmailMessageFile(const std::string& text, const ScopedTempDirectory& job, std::string* path) {
  // With no text the configured message file is used as it stands, and the result is true even
  // when that setting is empty.
  if (text.empty()) {
    *path = GetServerSettings().emailMsg;
    return true;
  }
  *path = job.File("email.msg");
  if (WriteBufferToFile(*path, text.data(), text.size()) < 0) {
    // The path is cleared on failure so a caller cannot pass a file that was never written.
    path->clear();
    return false;
  }
  return true;
}

int SaveBLOBWithExtension(BLOBHandle handle, const char* extension, const std::string& jobDirectory,
                          std::vector<std::string>& listed) {
  // The extension gets a leading dot, so "pdf" gives "<handle>.pdf" in the job directory.
  const std::string path = JoinPath(jobDirectory, HandleName(handle, (std::string(".") + extension).c_str()));
  if (RetrieveBLOBEntry(handle, path.c_str(), nullptr) != 0) return -1;
  // The path is listed only after a successful retrieve; on failure listed is unchanged.
  listed.push_back(path);
  return 1;
}

int EmailOneBLOB(BLOBHandle handle, const std::string& address, const std::string& subject,
              const std::string& messageFile) {
  const ServerSettings& settings = GetServerSettings();
  const uint32_t type = GetBLOBType(handle);
  // A handle with no readable type is refused before any job directory is made.
  if (type == kBLOBTypeUnknownResult) {
    LogMessage(0, "Unable to extract BLOB for email");
    return -1;
  }
  std::optional<ScopedTempDirectory> job = MakeFaxMailJobDirectory();
  if (!job) return -1;
  std::vector<std::string> command;
  // Both roads need EMAILCMD and a message file, even the container road, which does not run
  // EMAILCMD.
  const bool setUp = !settings.emailCmd.empty() && !messageFile.empty();
  if (IsContainerType(type)) {
    // JPEG pages are chosen only when the type equals the container bit with BLOBTypeJL exactly;
    // any other container is converted to TIFF pages.
    const bool jpeg = type == (kBLOBContainerBit | BLOBTypeJL);
    const std::optional<std::vector<std::string>> pages =
        ConvertBLOBForJob(handle, jpeg ? JobPageForm::JPEGPages : JobPageForm::TIFFPages, 0, job->Path());
    if (!pages || pages->empty()) return -1;
    // A count above kMaxEmailPages is refused; exactly 999 pages are still mailed.
    if (static_cast<int>(pages->size()) > kMaxEmailPages) {
      LogMessage(0, "Cannot email as %d pages is too many", static_cast<int>(pages->size()));
      return -1;
    }
    const std::string list = WriteListFile(*job, *pages);
    if (list.empty()) {
      LogMessage(1, "Email BLOB: couldnt create temporary file");
      return -1;
    }
    const std::string tool = ToolInDirectory(settings.emailDir, "prawlwick");
    // Without the setup or the tool, command stays empty and the shared check below logs the
    // missing settings.
    if (setUp && !tool.empty()) command = {tool, "-t", address, "-s", subject, "-A", list, messageFile};
  } else {
    // The single BLOB is retrieved under its bare hex name with no extension.
    const std::string document = job->File(HandleName(handle, ""));
    if (RetrieveBLOBEntry(handle, document.c_str(), nullptr) != 0) {
      LogMessage(0, "Unable to extract BLOB for email");
      return -1;
    }
    if (setUp) {
      command = CommandSettingWords(settings.emailCmd);
      // EMAILCMD's words come first, then the document and the switches, each as its own argument.
      command.insert(command.end(), {document, "-t", address, "-s", subject, messageFile});
    }
  }
  if (command.empty()) {
    LogMessage(0, "Tried to email, but email settings not setup");
    return -1;
  }
  LogMessage(0, "email cmd: %s", CommandText(command).c_str());
  // Any nonzero tool status becomes -1.
  return RunFaxMailTool(command, job->Path()) == 0 ? 0 : -1;
}

int EmailBLOBList(const std::string& address, const std::string& subject, const std::string& messageFile,
                  const std::vector<BLOBHandle>& handles, std::string* error) {
  // Checked before any directory or conversion work, so a missing argument costs nothing.
  if (address.empty() || messageFile.empty() || handles.empty()) {
    *error = "Missing 1 or more parameters";
    return -1;
  }
  const ServerSettings& settings = GetServerSettings();
  std::optional<ScopedTempDirectory> job = MakeFaxMailJobDirectory();
  if (!job) return JobFailure(error, "Unable to get temporary file name");
  std::vector<std::string> listed;
  for (BLOBHandle handle : handles) {
    // A zero handle anywhere aborts the whole message, including BLOBs already prepared.
    if (handle == 0) return JobFailure(error, "Passed at least one BLOB of 0, aborting email");
    const uint32_t type = GetBLOBType(handle);
    if (IsContainerType(type)) {
      if (!IsPageImageContainer(type)) return UnsupportedBLOBType(error, handle, type);
      // Unlike EmailOneBLOB, the container bit is masked off before comparing with BLOBTypeJL.
      const bool jpeg = (type & ~kBLOBContainerBit) == BLOBTypeJL;
      const std::optional<std::vector<std::string>> pages =
          ConvertBLOBForJob(handle, jpeg ? JobPageForm::JPEGPages : JobPageForm::TIFFPages, 0, job->Path());
      if (!pages || pages->empty()) return JobFailure(error, "Error saving BLOB %08x with extension", handle);
      if (jpeg) {
        listed.insert(listed.end(), pages->begin(), pages->end());
      } else {
        // The TIFF pages are joined into one "<handle>.TIF" file, which becomes the single
        // attachment of this BLOB.
        if (JoinBLOBTIFFFiles(job->Path(), handle, static_cast<int>(pages->size()), error) != 0) return -1;
        listed.push_back(job->File(HandleName(handle, ".TIF")));
      }
    } else if (type == BLOBTypePCL || type == BLOBTypeColourPCL) {
      // The UsePDFForMultipleEmail setting decides between one PDF and one single TIFF; only the
      // first converted file is attached.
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
  const std::string tool = ToolInDirectory(settings.emailDir, "prawlwick");
  // EMAILCMD must be set even though this road runs prawlwick alone.
  if (settings.emailCmd.empty() || tool.empty()) {
    LogMessage(0, "Tried to email, but email settings not setup");
    *error = "Tried to email, but email settings not setup";
    return -1;
  }
  const std::vector<std::string> command{tool, "-t", address, "-s", subject, "-A", list, messageFile};
  const std::string text = CommandText(command);
  LogMessage(0, "email cmd: %s", text.c_str());
  const int status = RunFaxMailTool(command, job->Path());
  if (status != 0) {
    *error = "running (" + text + ") returned " + std::to_string(status) + " : errno=" + std::to_string(errno);
    return -1;
  }
  *error = "OK";
  return 0;
}
