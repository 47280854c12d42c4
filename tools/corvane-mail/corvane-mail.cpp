// corvane-mail: sends one e-mail over SMTP to the relay named in its settings, as the
// archive server's mail command lines describe it, and exits 0 only when the relay
// accepted the message. The server runs it for every e-mail of BLOBs, under the names its
// settings give (EMAILCMD, and "bin/prawlwick" under EMAILDIR).
//
//   corvane-mail [--settings FILE] [DOCUMENT] -t ADDRESSES -s SUBJECT [-A LISTFILE] MESSAGEFILE
//
// DOCUMENT is one file to attach; LISTFILE names files to attach, one path per line.
// MESSAGEFILE holds the message text. ADDRESSES is one or more addresses separated by ','
// or ';'. Every value is taken whole, as one argument.
//
// The settings file is an ini file with a [MAIL] section:
//   RELAYHOST  the relay's host name or address (required)
//   RELAYPORT  its port (default 25)
//   STARTTLS   1: the connection must be turned to TLS with STARTTLS before anything is sent
//   CAFILE     certificates to check the relay's against (default: the system's)
//   USER, PASSWORD  the relay's login (the password as plain text, "PLAIN:text" or "B64:text")
//   FROM       the sender's address (default corvane@ and this host's name)
//   TIMEOUT    seconds the whole exchange may take (default 60)
// Without --settings, "corvane-mail.ini" in the directory above the one the program was
// started from is read (EMAILDIR when it runs as EMAILDIR/bin/prawlwick).
//
// Exit status: 0 the relay accepted the message; 1 it could not be reached or refused it;
// 2 the command line, the settings or a file was wrong. Failures print one line on
// standard error.
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/ini.h"
#include "foundation/settingvalue.h"
#include "foundation/strings.h"

namespace {

constexpr int kAccepted = 0;
constexpr int kNotSent = 1;
constexpr int kUsage = 2;

struct Arguments {
  std::string settings;
  std::string document;
  std::string addresses;
  std::string subject;
  std::string listFile;
  std::string messageFile;
};

struct MailSettings {
  std::string host;
  long port = 25;
  bool startTLS = false;
  std::string caFile;
  std::string user;
  std::string password;
  std::string from;
  long timeout = 60;
};

int Fail(int status, const std::string& text) {
  std::fprintf(stderr, "corvane-mail: %s\n", text.c_str());
  return status;
}

void Usage() {
  std::printf(
      "usage: corvane-mail [--settings FILE] [DOCUMENT] -t ADDRESSES -s SUBJECT [-A LISTFILE] MESSAGEFILE\n"
      "Sends one e-mail over SMTP to the relay its settings name, and exits 0 only when the relay took it.\n"
      "  DOCUMENT     one file to attach\n"
      "  -t ADDRESSES one or more addresses, separated by ',' or ';'\n"
      "  -s SUBJECT   the subject\n"
      "  -A LISTFILE  a file naming files to attach, one path a line\n"
      "  MESSAGEFILE  the message text\n"
      "Each attachment is named as its file and labelled by its extension (.tif image/tiff, .pdf, .jpg,\n"
      "  .png, .pcx, .txt, .htm, .xml, .pcl; others application/octet-stream).\n"
      "Settings: an ini file with a [MAIL] section; without --settings, corvane-mail.ini in the directory\n"
      "  above the program's (EMAILDIR for EMAILDIR/bin/prawlwick):\n"
      "  RELAYHOST  the relay's host name or address (required)\n"
      "  RELAYPORT  its port (default 25)\n"
      "  STARTTLS   1: turn the connection to TLS with STARTTLS before anything is sent\n"
      "  CAFILE     certificates to check the relay's against (default: the system's)\n"
      "  USER, PASSWORD  the relay's login (the password as text, PLAIN:text or B64:base64)\n"
      "  FROM       the sender's address (default corvane@ and this host's name)\n"
      "  TIMEOUT    seconds the whole exchange may take (default 60)\n"
      "Exit status: 0 sent; 1 the relay could not be reached or refused the message; 2 the command line,\n"
      "  the settings or a file was wrong. A failure is one line on standard error.\n");
}

// The command line; nullopt (with the reason) when it is not one the tool understands.
std::optional<Arguments> ParseArguments(int argc, char** argv, std::string& why) {
  Arguments arguments;
  std::vector<std::string> positional;
  bool to = false, subject = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (word == "--settings") {
      if (!value(arguments.settings)) return why = "--settings needs a file", std::nullopt;
    } else if (word == "-t") {
      if (!value(arguments.addresses)) return why = "-t needs the addresses", std::nullopt;
      to = true;
    } else if (word == "-s") {
      if (!value(arguments.subject)) return why = "-s needs the subject", std::nullopt;
      subject = true;
    } else if (word == "-A") {
      if (!value(arguments.listFile)) return why = "-A needs a list file", std::nullopt;
    } else {
      positional.push_back(word);
    }
  }
  if (!to || !subject) return why = "-t ADDRESSES and -s SUBJECT are required", std::nullopt;
  if (positional.empty() || positional.size() > 2) return why = "give [DOCUMENT] MESSAGEFILE", std::nullopt;
  arguments.messageFile = positional.back();
  if (positional.size() == 2) arguments.document = positional.front();
  return arguments;
}

std::string DefaultSettingsPath(const char* program) {
  std::filesystem::path invoked = program;
  if (!invoked.has_parent_path()) {
    std::error_code error;
    invoked = std::filesystem::read_symlink("/proc/self/exe", error);
  }
  return (invoked.parent_path().parent_path() / "corvane-mail.ini").string();
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
  return name;
}

std::optional<MailSettings> ReadMailSettings(const std::string& path, std::string& why) {
  IniIndex ini;
  if (LoadIniFile(path, ini) != 0) return why = "cannot read the settings file " + path, std::nullopt;
  MailSettings settings;
  settings.host = GetIniString(ini, "MAIL", "RELAYHOST").value_or("");
  if (settings.host.empty()) return why = "the settings file " + path + " names no RELAYHOST", std::nullopt;
  settings.port = GetIniInt(ini, "MAIL", "RELAYPORT", 25);
  if (settings.port < 1 || settings.port > 65535) return why = "RELAYPORT is not a port from 1 to 65535", std::nullopt;
  settings.startTLS = GetIniInt(ini, "MAIL", "STARTTLS", 0) != 0;
  settings.caFile = GetIniString(ini, "MAIL", "CAFILE").value_or("");
  settings.user = GetIniString(ini, "MAIL", "USER").value_or("");
  int bad = 0;
  settings.password = DecodeSettingValue(ini, "MAIL", "PASSWORD", &bad).value_or("");
  if (bad) return why = "PASSWORD is not a valid password form", std::nullopt;
  settings.from = GetIniString(ini, "MAIL", "FROM").value_or("corvane@" + HostName());
  settings.timeout = GetIniInt(ini, "MAIL", "TIMEOUT", 60);
  if (settings.timeout < 1) settings.timeout = 60;
  return settings;
}

// An address a relay can be given: something@something, no blanks, control characters
// or characters that end an address in a header.
bool PlainAddress(const std::string& address) {
  if (address.empty() || address.find('@') == std::string::npos) return false;
  for (unsigned char c : address)
    if (c <= ' ' || c == 0x7F || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' || c == '(' || c == ')')
      return false;
  return true;
}

// The addresses of a -t value: separated by ',' or ';', blanks around them dropped.
std::optional<std::vector<std::string>> SplitAddresses(const std::string& text, std::string& why) {
  std::vector<std::string> addresses;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find_first_of(",;", start);
    const std::string address(TrimBlanks(std::string_view(text).substr(start, end == std::string::npos ? end : end - start)));
    if (!address.empty()) {
      if (!PlainAddress(address)) return why = "not an e-mail address: " + address, std::nullopt;
      addresses.push_back(address);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (addresses.empty()) return why = "no address to send to", std::nullopt;
  return addresses;
}

bool ValidUTF8(const std::string& text) { return IsValidUTF8(text.c_str()) == 1; }

// A header text on one line: line ends and other control characters become blanks, so
// text from a client can never start a header of its own. Text that is not plain ASCII is
// carried as an encoded word.
std::string HeaderText(const std::string& text) {
  std::string line;
  bool ascii = true;
  for (unsigned char c : text) {
    if (c < ' ' || c == 0x7F) c = ' ';
    if (c >= 0x80) ascii = false;
    line.push_back(static_cast<char>(c));
  }
  if (ascii) return line;
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (size_t i = 0; i < line.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(line[i]) << 16;
    if (i + 1 < line.size()) group |= static_cast<uint8_t>(line[i + 1]) << 8;
    if (i + 2 < line.size()) group |= static_cast<uint8_t>(line[i + 2]);
    encoded += kDigits[group >> 18 & 63];
    encoded += kDigits[group >> 12 & 63];
    encoded += i + 1 < line.size() ? kDigits[group >> 6 & 63] : '=';
    encoded += i + 2 < line.size() ? kDigits[group & 63] : '=';
  }
  return std::string("=?") + (ValidUTF8(text) ? "utf-8" : "iso-8859-1") + "?B?" + encoded + "?=";
}

std::string ContentTypeOf(const std::string& name) {
  std::string extension = std::filesystem::path(name).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".tif" || extension == ".tiff") return "image/tiff";
  if (extension == ".pdf") return "application/pdf";
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  if (extension == ".txt") return "text/plain";
  if (extension == ".htm" || extension == ".html") return "text/html";
  if (extension == ".xml") return "application/xml";
  if (extension == ".pcx") return "image/x-pcx";
  if (extension == ".png") return "image/png";
  if (extension == ".pcl") return "application/vnd.hp-pcl";
  return "application/octet-stream";
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files to attach: the document, then the list file's lines (line ends dropped,
// empty lines skipped).
std::optional<std::vector<std::string>> Attachments(const Arguments& arguments, std::string& why) {
  std::vector<std::string> files;
  if (!arguments.document.empty()) files.push_back(arguments.document);
  if (!arguments.listFile.empty()) {
    std::ifstream list(arguments.listFile);
    if (!list) return why = "cannot read the list file " + arguments.listFile, std::nullopt;
    for (std::string line; std::getline(list, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (!line.empty()) files.push_back(line);
    }
  }
  for (const std::string& file : files)
    if (access(file.c_str(), R_OK) != 0) return why = "cannot read the file to attach " + file, std::nullopt;
  return files;
}

std::string DateHeader() {
  char text[64];
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  std::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S %z", &local);
  return text;
}

std::string MessageIdHeader(const std::string& from) {
  std::random_device random;
  char text[128];
  const std::string domain = from.substr(from.find('@') + 1);
  std::snprintf(text, sizeof text, "Message-ID: <%lld.%d.%08x@%s>", static_cast<long long>(time(nullptr)),
                static_cast<int>(getpid()), random(), domain.c_str());
  return text;
}

struct CurlCleanup {
  CURL* curl = nullptr;
  curl_mime* mime = nullptr;
  curl_slist* recipients = nullptr;
  curl_slist* headers = nullptr;
  ~CurlCleanup() {
    curl_slist_free_all(recipients);
    curl_slist_free_all(headers);
    curl_mime_free(mime);
    if (curl) curl_easy_cleanup(curl);
  }
};

int Send(const MailSettings& settings, const std::vector<std::string>& to, const std::string& subject,
         const std::string& text, const std::vector<std::string>& attachments) {
  CurlCleanup c;
  c.curl = curl_easy_init();
  if (!c.curl) return Fail(kNotSent, "cannot start libcurl");
  const std::string url = "smtp://" + settings.host + ":" + std::to_string(settings.port);
  curl_easy_setopt(c.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.curl, CURLOPT_TIMEOUT, settings.timeout);
  curl_easy_setopt(c.curl, CURLOPT_CONNECTTIMEOUT, std::min(settings.timeout, 30L));
  if (settings.startTLS) {
    curl_easy_setopt(c.curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!settings.caFile.empty()) curl_easy_setopt(c.curl, CURLOPT_CAINFO, settings.caFile.c_str());
  }
  if (!settings.user.empty()) {
    curl_easy_setopt(c.curl, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(c.curl, CURLOPT_PASSWORD, settings.password.c_str());
  }
  const std::string from = "<" + settings.from + ">";
  curl_easy_setopt(c.curl, CURLOPT_MAIL_FROM, from.c_str());
  std::string toHeader = "To: ";
  for (const std::string& address : to) {
    c.recipients = curl_slist_append(c.recipients, ("<" + address + ">").c_str());
    toHeader += (&address == &to.front() ? "" : ", ") + address;
  }
  curl_easy_setopt(c.curl, CURLOPT_MAIL_RCPT, c.recipients);
  for (const std::string& header : {DateHeader(), "From: " + settings.from, toHeader, "Subject: " + HeaderText(subject),
                                    MessageIdHeader(settings.from)})
    c.headers = curl_slist_append(c.headers, header.c_str());
  curl_easy_setopt(c.curl, CURLOPT_HTTPHEADER, c.headers);

  c.mime = curl_mime_init(c.curl);
  // Text lines of a message end in CR LF.
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) lines += '\r';
    lines += text[i];
  }
  curl_mimepart* body = curl_mime_addpart(c.mime);
  curl_mime_data(body, lines.data(), lines.size());
  curl_mime_type(body, ValidUTF8(text) ? "text/plain; charset=utf-8" : "text/plain; charset=iso-8859-1");
  curl_mime_encoder(body, "quoted-printable");
  for (const std::string& file : attachments) {
    curl_mimepart* part = curl_mime_addpart(c.mime);
    if (curl_mime_filedata(part, file.c_str()) != CURLE_OK) return Fail(kUsage, "cannot attach " + file);
    curl_mime_filename(part, std::filesystem::path(file).filename().c_str());
    curl_mime_type(part, ContentTypeOf(file).c_str());
    curl_mime_encoder(part, "base64");
  }
  curl_easy_setopt(c.curl, CURLOPT_MIMEPOST, c.mime);

  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c.curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode sent = curl_easy_perform(c.curl);
  if (sent != CURLE_OK) {
    long response = 0;
    curl_easy_getinfo(c.curl, CURLINFO_RESPONSE_CODE, &response);
    return Fail(kNotSent, "the relay " + settings.host + ":" + std::to_string(settings.port) + " did not take the message: " +
                              (*error ? error : curl_easy_strerror(sent)) +
                              (response ? " (reply " + std::to_string(response) + ")" : ""));
  }
  return kAccepted;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage();
    return kAccepted;
  }
  std::string why;
  const std::optional<Arguments> arguments = ParseArguments(argc, argv, why);
  if (!arguments) return Fail(kUsage, why);
  const std::string settingsPath = arguments->settings.empty() ? DefaultSettingsPath(argv[0]) : arguments->settings;
  const std::optional<MailSettings> settings = ReadMailSettings(settingsPath, why);
  if (!settings) return Fail(kUsage, why);
  const std::optional<std::vector<std::string>> to = SplitAddresses(arguments->addresses, why);
  if (!to) return Fail(kUsage, why);
  const std::optional<std::string> text = ReadWholeFile(arguments->messageFile);
  if (!text) return Fail(kUsage, "cannot read the message file " + arguments->messageFile);
  const std::optional<std::vector<std::string>> attachments = Attachments(*arguments, why);
  if (!attachments) return Fail(kUsage, why);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Fail(kNotSent, "cannot start libcurl");
  const int status = Send(*settings, *to, arguments->subject, *text, *attachments);
  curl_global_cleanup();
  return status;
}
