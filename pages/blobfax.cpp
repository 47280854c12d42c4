/*
 * Faxes BLOBs through an outside fax tool by building argument lists and running them with RunFax.
 * RunFax adds a spool switch when the tool is the installed one and logs the command. FaxBLOB
 * sends one BLOB: a container becomes one joined TIFF sent by the FAXDIR tool, and any other BLOB
 * is retrieved raw for the FAXCMD command. FaxMultipleBLOB reads the switch texts from "KEY:value"
 * parameter lines through ParseFaxParameters. It turns every BLOB into TIFF files, joins them all
 * into one fax.tif and refuses the result above kMaxFaxPages. Both finish with the switches from
 * AddFaxSwitches and the document last.
 */
#include "pages/blobfax.h"

#include <strings.h>

#include "blobs/blobstore.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/serversettings.h"
#include "pages/faxmailpages.h"
#include "pages/faxmailtools.h"
#include "pages/tiffjoin.h"

namespace {

// The switches every fax command line carries after its program: the texts, the user,
// any further parameters, the company and the message file.
void AddFaxSwitches(std::vector<std::string>& command, const FaxTexts& texts, const std::string& extra,
                    const std::string& messageFile) {
  // The order is fixed: "-s", then "-c" name, "-a" subject and "-n" address, each value as its own
  // argument.
  command.insert(command.end(), {"-s", "-c", texts.name, "-a", texts.subject, "-n", texts.address});
  if (!texts.user.empty()) command.insert(command.end(), {"-U", texts.user});
  // The extra parameters are passed as one argument, not split into words.
  if (!extra.empty()) command.push_back(extra);
  // The message file is joined to its switch, so "/job/message.txt" gives "-e/job/message.txt".
  command.insert(command.end(), {"-b", texts.company, "-e" + messageFile});
}

// The message text in a file of the job; "" (logged) when it cannot be written.
std::string WriteMessageFile(const ScopedTempDirectory& job, const std::string& text, const char* failure) {
  // The file is always named message.txt, so each job directory holds one message.
  const std::string path = job.File("message.txt");
  if (WriteBufferToFile(path, text.data(), text.size()) < 0) {
    LogMessage(0, "%s", failure);
    return "";
  }
  return path;
}

// The command is taken by value, so the spool insertion never alters the caller's list.
int RunFax(std::vector<std::string> command, std::string* why = nullptr) {
  // The fax tool installed beside the server spools under the home directory, as the
  // server's other files lie, unless its own settings name a spool.
  if (!command.empty() && command.front() == InstalledTool(kInstalledFaxTool))
    command.insert(command.begin() + 1, {"--spool", JoinPath(GetServerSettings().homeDir, kFaxSpoolDirectory)});
  const std::string text = CommandText(command);
  // A command text of 1024 characters or more is not logged, only the notice.
  if (text.size() > 1023)
    LogMessage(0, "cmd=longer than 1024 characters!!");
  else
    LogMessage(0, "cmd=%s", text.c_str());
  return RunFaxMailTool(command, "", why);
}

std::string FaxHandleName(BLOBHandle handle, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof name, "%08x%s", handle, suffix);
  return name;
}

}  // namespace

// Finds the first line whose start matches key case-insensitively and is followed by ':'. The
// value runs to the next CR or LF and is not trimmed, so "name: Ann\r\n" with key "NAME" gives "
// Ann".
std::optional<std::string> ParseFaxParameters(const std::string& text, const std::string& key) {
  if (key.empty()) return std::nullopt;
  size_t line = 0;
  for (;;) {
    // The size test guarantees a character exists after the key before it is compared with ':';
    // line never exceeds text.size(), so the subtraction cannot wrap.
    if (text.size() - line > key.size() && strncasecmp(text.c_str() + line, key.c_str(), key.size()) == 0 &&
        text[line + key.size()] == ':') {
      const size_t start = line + key.size() + 1;
      const size_t end = text.find_first_of("\r\n", start);
      // With no line end, substr takes the rest of the text.
      return text.substr(start, end == std::string::npos ? end : end - start);
    }
    const size_t next = text.find('\n', line);
    if (next == std::string::npos) return std::nullopt;
    line = next + 1;
  }
}

int FaxBLOBByCommand(const std::string& document, const FaxTexts& texts) {
  // Uses FAXCMD's words, or the installed fax tool; an empty result means no fax tool is
  // configured.
  std::vector<std::string> command = ToolCommand(GetServerSettings().faxCmd, kInstalledFaxTool);
  if (command.empty()) {
    LogMessage(0, "Tried to fax, but fax settings not setup");
    return -1;
  }
  // This road always adds "land" and passes no user, company or message file.
  command.insert(command.end(), {"land", "-c", texts.name, "-a", texts.subject, "-n", texts.address, document});
  return RunFax(command);
}

int FaxBLOB(BLOBHandle handle, const FaxTexts& texts, bool landscape, std::string* error) {
  const uint32_t type = GetBLOBType(handle);
  if (type == kBLOBTypeUnknownResult) {
    LogMessage(0, "Unable to extract BLOB for fax/email");
    return JobFailure(error, "Unable to extract BLOB for fax/email: there is no BLOB %08x", handle);
  }
  std::optional<ScopedTempDirectory> job = MakeFaxMailJobDirectory();
  if (!job) return JobFailure(error, "Fax BLOB: couldnt create temporary file");
  std::vector<std::string> command;
  std::string document;
  if (IsContainerType(type)) {
    // The FAXDIR tool may come back empty; the check after both roads catches that.
    command.push_back(ToolInDirectory(GetServerSettings().faxDir, "quillo", kInstalledFaxTool));
    std::string why;
    const std::optional<std::vector<std::string>> pages =
        ConvertBLOBForJob(handle, JobPageForm::FaxTIFFPages, landscape ? 1 : 0, job->Path(), &why);
    if (!pages) return JobFailure(error, "The fax pages of BLOB %08x cannot be made: %s", handle, why.c_str());
    if (pages->empty()) return JobFailure(error, "BLOB %08x has no pages to fax", handle);
    const int count = static_cast<int>(pages->size());
    if (count > kMaxContainerFaxPages) {
      LogMessage(0, "Cannot fax as %d pages is too many", count);
      return JobFailure(error, "Cannot fax as %d pages is too many", count);
    }
    // The pages are joined into "<handle>.TIF", which is faxed as the one document.
    if (JoinBLOBTIFFFiles(job->Path(), handle, count, error) != 0) {
      LogMessage(0, "FaxBLOB:%s", error->c_str());
      return -1;
    }
    document = job->File(FaxHandleName(handle, ".TIF"));
  } else {
    command = ToolCommand(GetServerSettings().faxCmd, kInstalledFaxTool);
    document = job->File(FaxHandleName(handle, ""));
    if (RetrieveBLOBEntry(handle, document.c_str(), nullptr) != 0) {
      LogMessage(0, "Unable to extract BLOB for fax/email");
      return JobFailure(error, "Unable to extract BLOB for fax/email: BLOB %08x cannot be read", handle);
    }
    // "land" is added only to a configured command, so an empty command still fails the check
    // below.
    if (!command.empty() && landscape) command.push_back("land");
  }
  // An empty first word counts as no tool, as ToolInDirectory can return "".
  if (command.empty() || command.front().empty()) {
    LogMessage(0, "Tried to fax, but fax settings not setup");
    return JobFailure(error, "No fax tool: FAXDIR and FAXCMD are not set and no corvane-fax is installed");
  }
  const std::string message = WriteMessageFile(*job, texts.message, "Fax BLOB: couldnt create temporary file");
  if (message.empty()) return JobFailure(error, "Fax BLOB: couldnt create temporary file");
  AddFaxSwitches(command, texts, "", message);
  command.push_back(document);
  std::string why;
  const int status = RunFax(command, &why);
  // The tool's own status is returned unchanged, not mapped to -1; error gets the reason.
  if (status != 0) JobFailure(error, "The fax tool failed: %s", why.c_str());
  return status;
}

int FaxMultipleBLOB(const std::vector<BLOBHandle>& handles, const std::string& parameters, const std::string& message,
                    std::string* error) {
  // Between 1 and 1000 handles are accepted.
  if (handles.empty() || handles.size() > 1000) return JobFailure(error, "Invalid parameters passed to FaxMultipleBLOB");
  FaxTexts texts;
  // Any missing key becomes an empty text, so only ADDRESS is required below.
  texts.name = ParseFaxParameters(parameters, "NAME").value_or("");
  texts.address = ParseFaxParameters(parameters, "ADDRESS").value_or("");
  texts.company = ParseFaxParameters(parameters, "COMPANY").value_or("");
  texts.subject = ParseFaxParameters(parameters, "SUBJECT").value_or("");
  texts.user = ParseFaxParameters(parameters, "USERNAME").value_or("");
  texts.message = message;
  const std::string extra = ParseFaxParameters(parameters, "EXTRAPARAMS").value_or("");
  // A fax without a number could never be sent.
  if (texts.address.empty()) {
    *error = "No fax number given: the parameters need an ADDRESS line";
    return -1;
  }
  // Unlike FaxBLOB, the FAXDIR tool here is named with ".exe".
  const std::string tool = ToolInDirectory(GetServerSettings().faxDir, "quillo.exe", kInstalledFaxTool);
  if (tool.empty()) {
    *error = "Tried to fax, but fax settings not setup";
    return -1;
  }
  std::optional<ScopedTempDirectory> job = MakeFaxMailJobDirectory();
  if (!job) return JobFailure(error, "Unable to get temporary file name");
  std::vector<std::string> listed;
  for (BLOBHandle handle : handles) {
    // A zero handle aborts the whole fax, as in the e-mail list.
    if (handle == 0) return JobFailure(error, "Passed at least one BLOB of 0, aborting fax");
    const uint32_t type = GetBLOBType(handle);
    if (IsContainerType(type)) {
      if (!IsPageImageContainer(type)) return UnsupportedBLOBType(error, handle, type);
      std::string why;
      const std::optional<std::vector<std::string>> pages =
          ConvertBLOBForJob(handle, JobPageForm::FaxTIFFPages, 0, job->Path(), &why);
      if (!pages || pages->empty()) {
        // The unsupported-type error gets a reason appended: no pages, or the conversion's why.
        UnsupportedBLOBType(error, handle, type);
        *error += ": " + (pages ? std::string("it has no pages") : why);
        return -1;
      }
      if (JoinBLOBTIFFFiles(job->Path(), handle, static_cast<int>(pages->size()), error) != 0) return -1;
      listed.push_back(job->File(FaxHandleName(handle, ".TIF")));
    } else if (type == BLOBTypeFax) {
      // why is preset so the error carries a reason even if the conversion supplies none.
      std::string why = "it has no pages";
      const std::optional<std::vector<std::string>> pages =
          ConvertBLOBForJob(handle, JobPageForm::FaxTIFFPages, 0, job->Path(), &why);
      if (!pages || pages->empty())
        return JobFailure(error, "Error converting FAX to tif for BLOB %08x: %s", handle, why.c_str());
      // Fax BLOBs add their pages one by one; containers and other documents add one file each.
      listed.insert(listed.end(), pages->begin(), pages->end());
    } else if (type == BLOBTypeUnknown || type == BLOBTypePDF || type == BLOBTypeHTML || type > BLOBTypeColourPCL) {
      return UnsupportedBLOBType(error, handle, type);
    } else {
      std::string why = "it has no pages";
      const std::optional<std::vector<std::string>> single =
          ConvertBLOBForJob(handle, JobPageForm::SingleTIFF, 0, job->Path(), &why);
      if (!single || single->empty())
        return JobFailure(error, "Error converting document to single tiff file for BLOB %08x: %s", handle, why.c_str());
      listed.push_back(single->front());
    }
  }
  // The listed files are joined as the fax tool's one document.
  std::string list;
  for (const std::string& path : listed) list += path + "\n";
  const std::string listFile = job->File("fax.list"), document = job->File("fax.tif");
  std::string why;
  // JoinTIFFFileList returns the page count of fax.tif; a failed list write gives -1 with why
  // still empty.
  const int pages = WriteBufferToFile(listFile, list.data(), list.size()) < 0 ? -1 : JoinTIFFFileList(listFile, document, &why);
  if (pages < 0) {
    LogMessage(0, "FaxMultipleBLOB:%s", why.c_str());
    return JobFailure(error, "Error joining all images to single tiff image: %s", why.c_str());
  }
  // Only the joined total is limited, not each BLOB.
  if (pages > kMaxFaxPages) return JobFailure(error, "The combined file consists of over 59 pages, so is too big for faxing");
  const std::string messageFile = job->File("fax.txt");
  // The message is written as given, even when empty.
  if (WriteBufferToFile(messageFile, message.data(), message.size()) < 0) {
    *error = "Unable to make message file >" + messageFile + "<";
    return -1;
  }
  std::vector<std::string> command{tool};
  AddFaxSwitches(command, texts, extra, messageFile);
  command.push_back(document);
  // The same why is reused for the tool's failure reason.
  const int status = RunFax(command, &why);
  if (status != 0) {
    *error = "Faxing may of failed as system returned " + std::to_string(status) + ": " + why;
    return -1;
  }
  return 0;
}
