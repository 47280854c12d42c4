// corvane-smtpsink: a stand-in mail relay for tests. It speaks the server side of SMTP
// (EHLO/HELO, MAIL, RCPT, DATA, RSET, NOOP, QUIT), accepts every message and keeps each
// in a file of its own, so tests can check what the mail tool sent. Its log has one line
// per envelope command and per message kept. Switches make it refuse the sender, the
// recipients or the message, or take messages only up to a size, so the mail tool's
// failures can be reached.
//
//   corvane-smtpsink [--port N] [--bind ADDRESS] [--port-file FILE] [--log FILE]
//                    --dir DIRECTORY [--refuse mail|rcpt|data] [--size BYTES]
//
// Message n (from 1) is written to DIRECTORY/n.eml as it came after DATA (line ends
// CR LF, leading dots unstuffed), under a temporary name first and renamed when whole.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/files.h"
#include "foundation/replacefile.h"
#include "tools/standin/standin.h"

namespace {

using standin::Printable;
using standin::Record;

// A line longer than this ends the session (RFC 5321 allows 1000 with its line end).
constexpr size_t kLineLimit = 4096;
constexpr size_t kMessageLimit = 64u << 20;
constexpr const char* kTooBig = "552 5.3.4 Message size exceeds fixed maximum message size";

struct Options {
  standin::ListenOptions listen{"127.0.0.1", "2525", "", ""};
  std::string directory;
  std::string refuse;  // "mail", "rcpt" or "data"
  size_t size = kMessageLimit;  // the largest message taken, as EHLO says
};

struct Connection : standin::Peer {
  bool greeted = false;
  bool inData = false;
  bool tooBig = false;  // the message in DATA passed the size: its further lines are dropped
  std::string input;
  std::string message;
};

Options options;
int messages = 0;

bool Reply(Connection& c, const char* text) {
  const std::string line = std::string(text) + "\r\n";
  return WriteAllToFd(c.fd.Get(), line.data(), line.size());
}

bool StartsWithWord(const std::string& line, const char* word) { return strncasecmp(line.c_str(), word, std::strlen(word)) == 0; }

bool KeepMessage(Connection& c) {
  const std::string path = JoinPath(options.directory, std::to_string(++messages) + ".eml");
  if (!ReplaceFileContents(path, c.message)) return false;
  Record("message file=%s bytes=%zu", path.c_str(), c.message.size());
  return true;
}

// One whole line of the session (without its line end); false to close.
bool ServeLine(Connection& c, const std::string& line) {
  if (c.inData) {
    if (line == ".") {
      c.inData = false;
      if (c.tooBig) {
        Record("refused message of more than %zu bytes", options.size);
        c.message.clear();
        return Reply(c, kTooBig);
      }
      if (options.refuse == "data") {
        Record("refused message");
        c.message.clear();
        return Reply(c, "554 5.6.0 Message refused");
      }
      const bool kept = KeepMessage(c);
      c.message.clear();
      return Reply(c, kept ? "250 2.0.0 Kept" : "451 4.3.0 Cannot keep the message");
    }
    if (c.tooBig) return true;
    if (c.message.size() + line.size() + 2 > options.size) {
      c.tooBig = true;
      return true;
    }
    c.message += (line.size() > 1 && line[0] == '.') ? line.substr(1) : line;
    c.message += "\r\n";
    return true;
  }
  if (StartsWithWord(line, "EHLO"))
    return Reply(c, ("250-corvane-smtpsink\r\n250-8BITMIME\r\n250 SIZE " + std::to_string(options.size)).c_str());
  if (StartsWithWord(line, "HELO")) return Reply(c, "250 corvane-smtpsink");
  if (StartsWithWord(line, "MAIL FROM:")) {
    Record("mail from=%s", Printable(line.substr(10)).c_str());
    // A client that says the size of its message is refused at once when it is too big.
    const size_t said = line.find(" SIZE=");
    if (said != std::string::npos && std::strtoull(line.c_str() + said + 6, nullptr, 10) > options.size)
      return Reply(c, kTooBig);
    return Reply(c, options.refuse == "mail" ? "550 5.7.1 Sender refused" : "250 2.1.0 Ok");
  }
  if (StartsWithWord(line, "RCPT TO:")) {
    Record("rcpt to=%s", Printable(line.substr(8)).c_str());
    return Reply(c, options.refuse == "rcpt" ? "550 5.1.1 Recipient refused" : "250 2.1.5 Ok");
  }
  if (StartsWithWord(line, "DATA")) {
    c.inData = true;
    c.tooBig = false;
    c.message.clear();
    return Reply(c, "354 End data with <CR><LF>.<CR><LF>");
  }
  if (StartsWithWord(line, "RSET") || StartsWithWord(line, "NOOP")) return Reply(c, "250 2.0.0 Ok");
  if (StartsWithWord(line, "QUIT")) {
    Reply(c, "221 2.0.0 Bye");
    return false;
  }
  Record("unknown command=%s", Printable(line).c_str());
  return Reply(c, "502 5.5.2 Command not recognized");
}

bool Serve(Connection& c, short revents) {
  if (!c.greeted) {
    c.greeted = true;
    if (!Reply(c, "220 corvane-smtpsink ESMTP")) return false;
    if ((revents & POLLIN) == 0) return true;
  }
  char buffer[8192];
  const ssize_t n = recv(c.fd.Get(), buffer, sizeof buffer, 0);
  if (n <= 0) return n < 0 && (errno == EINTR || errno == EAGAIN);
  c.input.append(buffer, static_cast<size_t>(n));
  for (size_t end; (end = c.input.find('\n')) != std::string::npos;) {
    std::string line = c.input.substr(0, end);
    c.input.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!ServeLine(c, line)) return false;
  }
  return c.input.size() <= kLineLimit;
}

int Usage(FILE* out, int status) {
  std::fprintf(out,
               "usage: corvane-smtpsink [--port N] [--bind ADDRESS] [--port-file FILE] [--log FILE]\n"
               "                        --dir DIRECTORY [--refuse mail|rcpt|data] [--size BYTES]\n"
               "A loopback mail relay that takes every message and keeps it whole as DIRECTORY/N.eml (from 1);\n"
               "the log has a line per envelope command and message. Default: 127.0.0.1, port 2525.\n"
               "--refuse makes it refuse the sender, the recipients or the message; --size takes messages of at\n"
               "most BYTES (1 to 67108864) and refuses larger ones with reply 552.\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return Usage(stdout, 0);
    if (standin::TakeListenOption(argc, argv, i, options.listen)) continue;
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      options.directory = argv[++i];
    } else if (std::strcmp(argv[i], "--refuse") == 0 && i + 1 < argc) {
      options.refuse = argv[++i];
      if (options.refuse != "mail" && options.refuse != "rcpt" && options.refuse != "data") return Usage(stderr, 2);
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long long size = std::strtoull(argv[++i], &end, 10);
      if (*end != '\0' || size < 1 || size > kMessageLimit || argv[i][0] == '-') return Usage(stderr, 2);
      options.size = static_cast<size_t>(size);
    } else {
      return Usage(stderr, 2);
    }
  }
  if (options.directory.empty()) return Usage(stderr, 2);
  UniqueFd listener = standin::StartListening("corvane-smtpsink", options.listen);
  if (!listener.Valid()) return 1;
  // A new connection is greeted as soon as it can be written to.
  standin::ServeUntilStopped<Connection>(
      listener.Get(), [](const Connection& c) -> short { return c.greeted ? POLLIN : POLLOUT; }, Serve);
  return 0;
}
