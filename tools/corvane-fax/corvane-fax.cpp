// corvane-fax: takes one fax job as the archive server's fax command lines describe it
// and puts it into a fax spool directory for a fax server to send. The server runs it for
// every fax of BLOBs, under the names its settings give (FAXCMD, and "bin/quillo" and
// "bin/quillo.exe" under FAXDIR).
//
//   corvane-fax [--settings FILE] [land] [-s] -c NAME -a SUBJECT -n NUMBER [-U USER]
//               [EXTRA...] [-b COMPANY] [-eMESSAGEFILE] DOCUMENT
//
// Every value is taken whole, as one argument. "land" asks for landscape pages; EXTRA
// are further parameters for the fax server, kept as given.
//
// A job is three files in the spool directory, named after the job: ID.tif (the document;
// ID.pdf or ID.dat when it is not a TIFF), ID.txt (the message text, when there is one)
// and ID.job, a text of key=value lines:
//   document, message, number, contact, subject, company, user, orientation
//   (landscape or portrait), send (1 when -s was given), extra (one line each)
// in which a backslash, a carriage return and a line feed in a value are written \\, \r
// and \n. Each file is written under a temporary name and renamed, and ID.job comes
// last, so a fax server that takes the *.job files only ever sees whole jobs.
//
// The settings file is an ini file with a [FAX] section: SPOOLDIR, the spool directory
// (default: "spool" beside the settings file). Without --settings, "corvane-fax.ini" in
// the directory above the one the program was started from is read when it exists (FAXDIR
// when it runs as FAXDIR/bin/quillo); without it the spool directory is "spool" there.
//
// Exit status: 0 the job is in the spool; 1 it could not be written; 2 the command line,
// the settings or a file was wrong. Failures print one line on standard error; success
// prints "job ID".
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/files.h"
#include "foundation/ini.h"
#include "foundation/replacefile.h"

namespace {

constexpr int kQueued = 0;
constexpr int kNotQueued = 1;
constexpr int kUsage = 2;

struct Job {
  std::string settings;
  std::string spool;  // the spool directory where the settings name none
  bool landscape = false;
  bool send = false;
  std::string contact, subject, number, user, company, messageFile, document;
  bool haveNumber = false;
  std::vector<std::string> extra;
};

int Fail(int status, const std::string& text) {
  std::fprintf(stderr, "corvane-fax: %s\n", text.c_str());
  return status;
}

void Usage() {
  std::printf(
      "usage: corvane-fax [--settings FILE] [--spool DIR] [land] [-s] -c NAME -a SUBJECT -n NUMBER [-U USER]\n"
      "                   [EXTRA...] [-b COMPANY] [-eMESSAGEFILE] DOCUMENT\n"
      "Puts one fax job into a spool directory for a fax server to send.\n"
      "  land       landscape pages      -s  the job says send=1\n"
      "  -c NAME    the contact's name   -a SUBJECT  the subject   -n NUMBER  the fax number (required)\n"
      "  -U USER    the sending user     -b COMPANY  the company   -eFILE     the message text\n"
      "  EXTRA      further parameters for the fax server, kept as given\n"
      "A job is ID.tif (the document; ID.pdf or ID.dat when it is not a TIFF), ID.txt (the message) and\n"
      "  ID.job (key=value lines: document, message, number, contact, subject, company, user, orientation,\n"
      "  send, extra; \\, CR and LF written \\\\, \\r and \\n), each written beside and renamed, ID.job last.\n"
      "Settings: an ini file with a [FAX] section, SPOOLDIR (default: the --spool directory, or else\n"
      "  spool beside the settings file); without --settings, corvane-fax.ini in the directory above\n"
      "  the program's (FAXDIR for FAXDIR/bin/quillo), when it exists.\n"
      "Exit status: 0 the job is in the spool (\"job ID\" is printed); 1 it could not be written; 2 the\n"
      "  command line, the settings or a file was wrong. A failure is one line on standard error.\n");
}

std::optional<Job> ParseArguments(int argc, char** argv, std::string& why) {
  Job job;
  std::vector<std::string> positional;
  bool first = true;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    auto value = [&](std::string& into, const char* what) {
      if (i + 1 >= argc) {
        why = word + " needs " + what;
        return false;
      }
      into = argv[++i];
      return true;
    };
    if (word == "--settings") {
      if (!value(job.settings, "a file")) return std::nullopt;
      continue;
    }
    if (word == "--spool") {
      if (!value(job.spool, "a directory")) return std::nullopt;
      continue;
    }
    if (first && word == "land") {
      job.landscape = true;
    } else if (word == "-s") {
      job.send = true;
    } else if (word == "-c") {
      if (!value(job.contact, "the contact name")) return std::nullopt;
    } else if (word == "-a") {
      if (!value(job.subject, "the subject")) return std::nullopt;
    } else if (word == "-n") {
      if (!value(job.number, "the fax number")) return std::nullopt;
      job.haveNumber = true;
    } else if (word == "-U") {
      if (!value(job.user, "the user name")) return std::nullopt;
    } else if (word == "-b") {
      if (!value(job.company, "the company")) return std::nullopt;
    } else if (word.rfind("-e", 0) == 0) {
      if (word.size() > 2)
        job.messageFile = word.substr(2);
      else if (!value(job.messageFile, "the message file"))
        return std::nullopt;
    } else {
      positional.push_back(word);
    }
    first = false;
  }
  if (!job.haveNumber) return why = "-n NUMBER is required", std::nullopt;
  if (positional.empty()) return why = "no document to fax", std::nullopt;
  job.document = positional.back();
  positional.pop_back();
  job.extra = positional;
  return job;
}

// The spool directory from the settings, made when missing.
std::optional<std::string> SpoolDirectory(const Job& job, const char* program, std::string& why) {
  std::filesystem::path settings = job.settings;
  if (settings.empty()) {
    std::filesystem::path invoked = program;
    if (!invoked.has_parent_path()) {
      std::error_code error;
      invoked = std::filesystem::read_symlink("/proc/self/exe", error);
    }
    settings = invoked.parent_path().parent_path() / "corvane-fax.ini";
  }
  std::string spool = !job.spool.empty() ? job.spool : (settings.parent_path() / "spool").string();
  if (std::filesystem::exists(settings) || !job.settings.empty()) {
    IniIndex ini;
    if (LoadIniFile(settings.string(), ini) != 0) return why = "cannot read the settings file " + settings.string(), std::nullopt;
    spool = GetIniString(ini, "FAX", "SPOOLDIR").value_or(spool);
  }
  std::error_code error;
  std::filesystem::create_directories(spool, error);
  if (error) return why = "cannot make the spool directory " + spool + ": " + error.message(), std::nullopt;
  return spool;
}

std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::string NewJobId() {
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::random_device random;
  char id[96];
  std::snprintf(id, sizeof id, "fax-%s-%d-%08x", stamp, static_cast<int>(getpid()), random());
  return id;
}

// The document's kind by its first bytes.
const char* DocumentExtension(const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) ||
                            (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42)))
    return ".tif";
  if (bytes.size() >= 5 && std::memcmp(bytes.data(), "%PDF-", 5) == 0) return ".pdf";
  return ".dat";
}

// The files of a job written so far, removed unless the job was queued whole.
struct Written {
  std::vector<std::string> paths;
  bool queued = false;
  ~Written() {
    if (!queued)
      for (const std::string& path : paths) unlink(path.c_str());
  }
};

bool WriteSpoolFile(const std::string& path, const void* data, size_t size, Written& written) {
  ReplacementFile file(path);
  if (!file.Create() || !file.Write(data, size) || !file.Close() || !file.Commit()) return false;
  written.paths.push_back(path);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage();
    return kQueued;
  }
  std::string why;
  const std::optional<Job> job = ParseArguments(argc, argv, why);
  if (!job) return Fail(kUsage, why);
  const std::optional<std::vector<uint8_t>> document = ReadFileToBuffer(job->document);
  if (!document) return Fail(kUsage, "cannot read the document " + job->document);
  std::optional<std::vector<uint8_t>> message;
  if (!job->messageFile.empty() && !(message = ReadFileToBuffer(job->messageFile)))
    return Fail(kUsage, "cannot read the message file " + job->messageFile);
  const std::optional<std::string> spool = SpoolDirectory(*job, argv[0], why);
  if (!spool) return Fail(kUsage, why);

  const std::string id = NewJobId();
  const std::string documentName = id + DocumentExtension(*document);
  Written written;
  if (!WriteSpoolFile(JoinPath(*spool, documentName), document->data(), document->size(), written))
    return Fail(kNotQueued, "cannot write the document into " + *spool);
  std::string text = "document=" + documentName + "\n";
  if (message) {
    if (!WriteSpoolFile(JoinPath(*spool, id + ".txt"), message->data(), message->size(), written))
      return Fail(kNotQueued, "cannot write the message into " + *spool);
    text += "message=" + id + ".txt\n";
  }
  text += "number=" + Escaped(job->number) + "\n";
  text += "contact=" + Escaped(job->contact) + "\n";
  text += "subject=" + Escaped(job->subject) + "\n";
  text += "company=" + Escaped(job->company) + "\n";
  text += "user=" + Escaped(job->user) + "\n";
  text += std::string("orientation=") + (job->landscape ? "landscape" : "portrait") + "\n";
  text += std::string("send=") + (job->send ? "1" : "0") + "\n";
  for (const std::string& extra : job->extra) text += "extra=" + Escaped(extra) + "\n";
  if (!WriteSpoolFile(JoinPath(*spool, id + ".job"), text.data(), text.size(), written))
    return Fail(kNotQueued, "cannot write the job file into " + *spool);
  written.queued = true;
  std::printf("job %s\n", id.c_str());
  return kQueued;
}
