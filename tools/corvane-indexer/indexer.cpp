// corvane-indexer: the outside full-text indexer. It takes the entries the archive
// server queues in its full-text deposit directory and keeps each document's word and
// chain files in the home directory, which the server's full-text searches read (see
// indexpass.h). It reads the server's own ini file for the home directory, the queue
// directory and the row store, whose BLOBs hold the rows' texts.
//
//   corvane-indexer --ini FILE [--once] [--interval SECONDS] [--noise-words FILE]
//
// Without --once it watches the queue, a pass every interval (default 1 second), until
// SIGTERM or SIGINT; a pass under way ends with the document it is on. Words listed in
// the noise-word file (one a line) are never indexed. One indexer works on a queue at a
// time.
//
// Exit codes: 0 done; 1 the settings or the queue cannot be had, or (--once) the row
// store; 2 a bad command line; 3 another indexer works on this queue; 4 (--once) entries
// had to wait for a later pass. Watching, it waits for a row store it cannot have yet.
// While it runs it holds "indexer.lck" in the queue, which goes when it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "blobs/blobstore.h"
#include "docstore/document_list.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "indexpass.h"
#include "rowstore/connection.h"
#include "server/settings.h"

namespace {

enum ExitCode { ExitDone = 0, ExitCannotStart = 1, ExitUsage = 2, ExitAlreadyRunning = 3, ExitEntriesWait = 4 };

constexpr const char* kInstanceLock = "indexer.lck";
constexpr auto kStopCheck = std::chrono::milliseconds(50);

std::atomic<bool> gStop{false};

void RaiseStop(int) { gStop = true; }

struct Options {
  std::string ini;
  bool once = false;
  int intervalSeconds = 1;
  std::string noiseWords;
};

int Usage(const char* why) {
  std::fprintf(stderr,
               "corvane-indexer: %s\n"
               "usage: corvane-indexer --ini FILE [--once] [--interval SECONDS] [--noise-words FILE]\n",
               why);
  return ExitUsage;
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& why) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--once") {
      options.once = true;
    } else if (argument == "--ini" && hasValue) {
      options.ini = argv[++i];
    } else if (argument == "--noise-words" && hasValue) {
      options.noiseWords = argv[++i];
    } else if (argument == "--interval" && hasValue) {
      char* end = nullptr;
      const long seconds = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || seconds < 1 || seconds > 3600) {
        why = "--interval takes whole seconds from 1 to 3600";
        return false;
      }
      options.intervalSeconds = static_cast<int>(seconds);
    } else {
      why = "unknown or incomplete argument '" + argument + "'";
      return false;
    }
  }
  if (options.ini.empty()) why = "--ini names the archive server's ini file";
  return why.empty();
}

// Each text is read once, so the connection keeps few pages: those it reads take one
// another's place instead of new memory.
bool LogOnToRowStore() {
  const ServerSettings& settings = GetServerSettings();
  return OracleInitHandles(settings.oracleUserName.c_str(), settings.oraclePassword.c_str(),
                           settings.oracleDbName.c_str()) == 0 &&
         KeepFewRowStorePages() == 0;
}

// The lock that keeps a second indexer off the queue: an exclusive flock on the file,
// which the kernel gives up however the process ends, and the file itself removed (still
// locked) when the indexer ends, so nothing is left behind. A process that locked the
// file just as its holder removed it holds a file that is gone and tries again.
class InstanceLock {
 public:
  enum class Taken { Yes, Busy, Failed };

  explicit InstanceLock(std::string path) : path_(std::move(path)) {}
  ~InstanceLock() {
    if (fd_.Valid() && unlink(path_.c_str()) != 0) LogMessage(1, "corvane-indexer: cannot remove %s", path_.c_str());
  }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  Taken Take() {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      UniqueFd fd = OpenRegularFile(path_, O_RDWR | O_CREAT, 0644);
      if (!fd.Valid()) {
        LogMessage(1, "corvane-indexer: cannot open %s", path_.c_str());
        return Taken::Failed;
      }
      if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Taken::Busy : Taken::Failed;
      struct stat held {}, named {};
      if (fstat(fd.Get(), &held) == 0 && stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        fd_ = std::move(fd);
        return Taken::Yes;
      }
    }
    LogMessage(0, "corvane-indexer: %s keeps changing under the lock", path_.c_str());
    return Taken::Failed;
  }

 private:
  static constexpr int kAttempts = 100;
  std::string path_;
  UniqueFd fd_;
};

// Waits the interval, or less when a stop comes.
void Pause(int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!gStop && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kStopCheck);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string why;
  if (!ParseOptions(argc, argv, options, why)) return Usage(why.c_str());
  std::signal(SIGTERM, RaiseStop);
  std::signal(SIGINT, RaiseStop);

  if (ReadSettingsForTool(options.ini.c_str()) != 0) {
    std::fprintf(stderr, "corvane-indexer: cannot read the settings of %s\n", options.ini.c_str());
    return ExitCannotStart;
  }
  const ServerSettings& server = GetServerSettings();
  IndexerSettings settings;
  settings.homeDir = server.homeDir;
  settings.queueDir = server.fullTextDepositDir;
  if (!options.noiseWords.empty() && LoadNoiseWords(options.noiseWords, settings.noise) != 0) return ExitCannotStart;

  // One indexer per queue.
  InstanceLock instance(JoinPath(settings.queueDir, kInstanceLock));
  switch (instance.Take()) {
    case InstanceLock::Taken::Yes:
      break;
    case InstanceLock::Taken::Busy:
      LogMessage(0, "corvane-indexer: another indexer works on the queue %s", settings.queueDir.c_str());
      return ExitAlreadyRunning;
    case InstanceLock::Taken::Failed:
      return ExitCannotStart;
  }
  // What an indexer killed while writing left beside the index is of no use.
  RemoveStaleReplacementFiles(settings.homeDir);
  SetArchiveHomeDir(settings.homeDir);
  settings.cacheDir = BLOBCacheDirectory();
  // Watching, it waits for a row store that cannot be had yet (a server beside it still
  // making it, a database server not up yet) as it does for one that went away.
  bool loggedOn = LogOnToRowStore();
  if (!loggedOn && options.once) {
    LogMessage(0, "corvane-indexer: cannot log on to the row store");
    return ExitCannotStart;
  }
  if (!loggedOn)
    LogMessage(0, "corvane-indexer: cannot log on to the row store yet; trying again every %d seconds",
               options.intervalSeconds);
  LogMessage(0, "corvane-indexer: indexing the queue %s into %s", settings.queueDir.c_str(), settings.homeDir.c_str());

  int result = ExitDone;
  while (!gStop) {
    if (!loggedOn) loggedOn = LogOnToRowStore();
    const IndexPassResult pass = loggedOn ? RunIndexPass(settings, gStop) : IndexPassResult::Waiting;
    if (pass == IndexPassResult::Waiting && loggedOn) {
      // The next pass begins with a new logon, in case the row store went away.
      OracleFreeHandles();
      loggedOn = false;
    }
    if (options.once) {
      result = pass == IndexPassResult::Done ? ExitDone : ExitEntriesWait;
      break;
    }
    Pause(options.intervalSeconds);
  }
  if (loggedOn) OracleFreeHandles();
  return result;
}
