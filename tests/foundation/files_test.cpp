#include "foundation/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/fileholder.h"
#include "foundation/lockfile.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/tempfile.h"

namespace {

// The id of a process of this host that has ended.
pid_t EndedProcessId() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFileToBuffer(path).value_or(std::vector<uint8_t>{});
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
  ASSERT_EQ(WriteBufferToFile(path, text.data(), text.size()), static_cast<int64_t>(text.size()));
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ResetLogState();
  }
  void TearDown() override {
    SetLockFileRetries(kLockFileTries, kLockFileIntervalMs);
    chmod(dir_.c_str(), 0700);
    std::filesystem::remove_all(dir_);
    ResetLogState();
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(FilesTest, WriteAndReadWholeFiles) {
  const std::string contents[] = {"", "x", std::string(200000, 'z')};
  for (const std::string& content : contents) {
    std::string path = Path("data.bin");
    ASSERT_EQ(WriteBufferToFile(path, content.data(), content.size()), static_cast<int64_t>(content.size()));
    std::optional<std::vector<uint8_t>> read = ReadFileToBuffer(path);
    ASSERT_TRUE(read) << content.size();  // an empty file is a success, not a failure
    EXPECT_EQ(std::string(read->begin(), read->end()), content);
    EXPECT_EQ(FileSize(path), static_cast<int64_t>(content.size()));
  }
  EXPECT_EQ(GetLastMessage(), "");
}

// Descriptors whose size says nothing (a pipe) are read to their end, after what the
// caller already holds.
TEST_F(FilesTest, WholeDescriptorsMoveThroughPipes) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string sent(150000, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 31 + i / 977);
  std::thread writer([&] {
    EXPECT_TRUE(WriteAllToFd(ends[1], sent.data(), sent.size()));
    close(ends[1]);
  });
  std::vector<uint8_t> bytes = {'h', 'e', 'a', 'd'};
  EXPECT_TRUE(ReadAllFromFd(ends[0], bytes));
  writer.join();
  close(ends[0]);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "head" + sent);

  std::vector<uint8_t> none;
  EXPECT_FALSE(ReadAllFromFd(-1, none));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(WriteAllToFd(-1, "x", 1));
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FilesTest, FailuresAreLogged) {
  std::string missing = Path("none/file");
  EXPECT_FALSE(ReadFileToBuffer(missing));
  EXPECT_EQ(GetLastMessage(), "Cannot open file " + missing + " : 2");
  EXPECT_EQ(WriteBufferToFile(missing, "a", 1), -1);
  EXPECT_EQ(GetLastMessage(), "Cannot open '" + missing + "' to store file: WinErr 2");
  // A directory is not read as a file: refused when opened.
  EXPECT_FALSE(ReadFileToBuffer(dir_));
  EXPECT_EQ(GetLastMessage(), "Cannot open file " + dir_ + " : " + std::to_string(EINVAL));
}

// A FIFO in place of a home file once blocked the start for ever; a device or a directory
// would be read as nonsense. Each is refused at once, for reading and for writing.
TEST_F(FilesTest, OnlyRegularFilesAreOpened) {
  const std::string fifo = Path("_PERMS.DAT");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    int flags;
  } refused[] = {
      {fifo, O_RDONLY}, {fifo, O_RDWR}, {fifo, O_WRONLY | O_CREAT | O_TRUNC},
      {dir_, O_RDONLY}, {"/dev/null", O_RDONLY}, {"/dev/null", O_WRONLY},
  };
  for (const auto& r : refused) {
    ClearLastMessage();
    errno = 0;
    EXPECT_FALSE(OpenRegularFile(r.path, r.flags, 0600).Valid()) << r.path;
    EXPECT_EQ(errno, EINVAL) << r.path;
    EXPECT_EQ(GetLastMessage(), "Refused " + r.path + ": it is not a regular file");
  }
  ClearLastMessage();
  EXPECT_FALSE(OpenRegularFile(fifo, O_RDONLY, 0, true).Valid());
  EXPECT_EQ(GetLastMessage(), "");  // quietly
  EXPECT_FALSE(OpenRegularFile(Path("missing"), O_RDONLY).Valid());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(GetLastMessage(), "");

  // A regular file opens as usual, created when asked, and reads blocking as any other.
  UniqueFd made = OpenRegularFile(Path("new"), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(made.Valid());
  EXPECT_EQ(fcntl(made.Get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(made.Get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(WriteAllToFd(made.Get(), "abc", 3));
  UniqueFd reading = OpenRegularFile(Path("new"), O_RDONLY);
  ASSERT_TRUE(reading.Valid());
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadAllFromFd(reading.Get(), bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
}

TEST_F(FilesTest, FileTests) {
  std::string path = Path("f");
  ASSERT_EQ(WriteBufferToFile(path, "abc", 3), 3);
  int64_t mtime = FileModTime(path);
  EXPECT_GT(mtime, 0);
  const struct {
    std::string path;
    int exists;
    int64_t size;
    int64_t modTime;
  } cases[] = {
      {path, 1, 3, mtime},
      {Path("missing"), 0, -1, 0},
      {"", 0, -1, 0},
      {path + "/below", 1, -1, 0},  // ENOTDIR is not "missing"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
    EXPECT_EQ(FileSize(c.path), c.size) << c.path;
    EXPECT_EQ(FileModTime(c.path), c.modTime) << c.path;
  }
  EXPECT_EQ(FileTimeChanged(path, mtime), 0);
  EXPECT_EQ(FileTimeChanged(path, mtime - 1), 1);
  EXPECT_EQ(FileTimeChanged(Path("missing"), 5), 0);
  EXPECT_EQ(FileTimeChanged("", 5), 0);
}

TEST_F(FilesTest, StampsTellVersionsOfAFileApart) {
  const std::string path = Path("data");
  const std::string other = Path("data.new");
  EXPECT_FALSE(FileStampOf(path).known);
  EXPECT_FALSE(SameFileStamp(FileStampOf(path), FileStampOf(path))) << "a missing file is never unchanged";

  ASSERT_EQ(WriteBufferToFile(path, "one", 3), 3);
  const FileStamp first = FileStampOf(path);
  EXPECT_TRUE(first.known);
  EXPECT_TRUE(SameFileStamp(first, FileStampOf(path)));
  // A new version renamed over it, even of the same size within the same tick.
  ASSERT_EQ(WriteBufferToFile(other, "two", 3), 3);
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  EXPECT_FALSE(SameFileStamp(first, FileStampOf(path)));
  // A rewrite in place that changes the size.
  const FileStamp second = FileStampOf(path);
  ASSERT_EQ(WriteBufferToFile(path, "three", 5), 5);
  EXPECT_FALSE(SameFileStamp(second, FileStampOf(path)));
}

TEST_F(FilesTest, TempFilesAreNewPrivateFiles) {
  std::optional<std::string> first = MakeTempFileName(dir_);
  std::optional<std::string> second = MakeTempFileName(dir_);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  for (const std::string& name : {*first, *second}) {
    EXPECT_EQ(name.rfind(dir_ + "/CVN", 0), 0u) << name;
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
  setenv("TMPDIR", dir_.c_str(), 1);
  std::optional<std::string> inTmp = MakeTempFileName();
  unsetenv("TMPDIR");
  ASSERT_TRUE(inTmp);
  EXPECT_EQ(inTmp->rfind(dir_ + "/CVN", 0), 0u);

  EXPECT_FALSE(MakeTempFileName(Path("missing")));
  EXPECT_EQ(GetLastMessage(), "Unable to get temporary file name : 2");
}

TEST_F(FilesTest, AScopedTempFileGoesWithItsLastHolder) {
  std::string path;
  {
    std::optional<ScopedTempFile> file = MakeScopedTempFile(dir_);
    ASSERT_TRUE(file);
    path = file->Path();
    ASSERT_TRUE(FileExists(path));
    ScopedTempFile moved = std::move(*file);
    file.reset();
    EXPECT_TRUE(FileExists(path)) << "the file moved to its new holder";
    ScopedTempFile other = std::move(*MakeScopedTempFile(dir_));
    const std::string otherPath = other.Path();
    other = std::move(moved);
    EXPECT_FALSE(FileExists(otherPath)) << "assigning over a file deletes it";
    EXPECT_EQ(other.Path(), path);
  }
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(MakeScopedTempFile(Path("missing")));
}

TEST_F(FilesTest, LockFiles) {
  std::string lock = Path("deposit.lck");
  SetLockFileRetries(3, 1);
  ASSERT_EQ(CreateLockFile(lock), 0);
  EXPECT_EQ(FileExists(lock), 1);
  EXPECT_EQ(CreateLockFile(lock), -1);  // held and never released
  EXPECT_EQ(CreateLockFile(Path("missing/x.lck")), -1);
  // A lock is never seen without its holder's name (one that was could never be broken),
  // and making it leaves nothing else beside it.
  FileHolder holder;
  EXPECT_TRUE(ParseFileHolder(ReadText(lock), holder));
  EXPECT_EQ(holder.pid, getpid());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);

  // Released by its owner while we wait.
  SetLockFileRetries(kLockFileTries, 1);
  std::atomic<bool> waiting{false};
  std::thread owner([&] {
    while (!waiting) std::this_thread::yield();
    unlink(lock.c_str());
  });
  waiting = true;
  EXPECT_EQ(CreateLockFile(lock), 0);
  owner.join();
  EXPECT_EQ(FileExists(lock), 1);
}

TEST_F(FilesTest, FileHoldersNameTheirProcess) {
  const FileHolder self = ThisFileHolder();
  EXPECT_EQ(self.pid, getpid());
  EXPECT_FALSE(self.host.empty());
  EXPECT_EQ(self.host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_"),
            std::string::npos);
  EXPECT_GT(self.start, 0u);
  FileHolder parsed;
  ASSERT_TRUE(ParseFileHolder(FormatFileHolder(self), parsed));
  EXPECT_EQ(parsed.host, self.host);
  EXPECT_EQ(parsed.pid, self.pid);
  EXPECT_EQ(parsed.start, self.start);
  for (const char* text : {"", "host= pid=1", "host=h pid=0", "host=h pid=-4", "host=h pid=12x",
                           "pid=12 start=3", "host=h pid=12 start=x", "xhost=h pid=12"}) {
    EXPECT_FALSE(ParseFileHolder(text, parsed)) << text;
  }
  ASSERT_TRUE(ParseFileHolder("host=h pid=12", parsed));
  EXPECT_EQ(parsed.start, 0u);

  const struct {
    FileHolder holder;
    bool gone;
  } cases[] = {
      {self, false},
      {{self.host, getppid(), 0}, false},              // alive, start unknown
      {{self.host, EndedProcessId(), 0}, true},
      {{self.host, EndedProcessId(), 77}, true},
      {{self.host, getpid(), self.start + 1}, true},   // the id now belongs to another process
      {{"elsewhere.example", EndedProcessId(), 0}, false},  // another host's: never told
      {{self.host, 0, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileHolderIsGone(c.holder), c.gone) << FormatFileHolder(c.holder);
  }
}

// A kill during a write left the lock behind, and every later write waited ten seconds and
// failed. A lock names its holder; one whose holder has ended is broken at once.
TEST_F(FilesTest, LocksOfEndedProcessesAreBroken) {
  const std::string lock = Path("_PERMS.DAT.lck");
  SetLockFileRetries(3, 1);
  ASSERT_EQ(CreateLockFile(lock), 0);
  FileHolder holder;
  ASSERT_TRUE(ParseFileHolder(ReadText(lock), holder));
  EXPECT_EQ(holder.pid, getpid());
  EXPECT_EQ(holder.host, FileHolderHostName());
  unlink(lock.c_str());

  const std::string host = FileHolderHostName();
  const struct {
    std::string content;
    bool broken;
  } cases[] = {
      {FormatFileHolder({host, EndedProcessId(), 0}), true},
      {"host=" + host + " pid=" + std::to_string(EndedProcessId()) + "\n", true},
      {FormatFileHolder({host, getpid(), ThisFileHolder().start + 1}), true},
      {FormatFileHolder(ThisFileHolder()), false},                 // held by a live process
      {FormatFileHolder({"elsewhere.example", EndedProcessId(), 0}), false},
      {"", false},                                                 // made by another program
      {"locked by the indexer\n", false},
  };
  for (const auto& c : cases) {
    ResetLogState();
    WriteText(lock, c.content);
    FileHolder named;
    EXPECT_EQ(CreateLockFile(lock), c.broken ? 0 : -1) << c.content;
    if (c.broken) {
      ASSERT_TRUE(ParseFileHolder(c.content, named));
      EXPECT_EQ(GetLastMessage(), "Broke the lock file " + lock + " left by process " +
                                      std::to_string(named.pid) + ", which has ended");
      ASSERT_TRUE(ParseFileHolder(ReadText(lock), holder));
      EXPECT_EQ(holder.pid, getpid());
    } else {
      EXPECT_EQ(ReadText(lock), c.content);
      EXPECT_EQ(GetLastMessage(), "");
    }
    unlink(lock.c_str());
  }
  // Nothing is left beside the lock.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{});

  // A FIFO in place of a lock is never opened, so never waited on beyond the retries.
  ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
  EXPECT_EQ(CreateLockFile(lock), -1);
}

// The replacement writer's temporary files name their writer, so that those of a killed
// process are known at the next start and only those are removed.
TEST_F(FilesTest, StaleReplacementFilesAreRemovedAtStart) {
  const std::string host = FileHolderHostName();
  {
    ReplacementFile file(Path("_PERMS.DAT"), kPrivateFileMode);
    ASSERT_TRUE(file.Create());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    ASSERT_EQ(names.size(), 1u);
    const std::string prefix = ".cvn-new-" + std::to_string(getpid()) + "-" + host + "~_PERMS.DAT.";
    EXPECT_EQ(names[0].rfind(prefix, 0), 0u) << names[0];
    EXPECT_EQ(names[0].size(), prefix.size() + 6);
  }
  const std::string ended = std::to_string(EndedProcessId());
  const std::string stale[] = {
      ".cvn-new-" + ended + "-" + host + "~_PERMS.DAT.a1B2c3",
      ".cvn-new-" + ended + "-" + host + "~_tables.ini.zzzzzz",
      ".cvn-new-" + std::to_string(getpid()) + "-" + host + "~_USERS.DAT.q1w2e3",  // this process, just started
  };
  const std::string kept[] = {
      ".cvn-new-" + std::to_string(getppid()) + "-" + host + "~_PERMS.DAT.a1B2c3",  // its writer runs
      ".cvn-new-" + ended + "-elsewhere.example~_PERMS.DAT.a1B2c3",                 // another host's
      ".cvn-new-" + ended + "-" + host + "~short",                                  // not our pattern
      ".cvn-new-" + ended + "-" + host + "_PERMS.DAT.a1B2c3",
      ".cvn-new-x-" + host + "~_PERMS.DAT.a1B2c3",
      "_PERMS.DAT.a1B2c3",
      "_PERMS.DAT",
  };
  for (const std::string& name : stale) WriteText(Path(name.c_str()), "half");
  for (const std::string& name : kept) WriteText(Path(name.c_str()), "keep");
  // The writer's names, whoever wrote them; no other.
  for (const std::string& name : stale) EXPECT_TRUE(IsReplacementFileName(name)) << name;
  for (size_t i = 0; i < std::size(kept); ++i) EXPECT_EQ(IsReplacementFileName(kept[i]), i < 2) << kept[i];
  const std::string directory = ".cvn-new-" + ended + "-" + host + "~dir.abcdef";
  ASSERT_EQ(mkdir(Path(directory.c_str()).c_str(), 0700), 0);

  ResetLogState();
  EXPECT_EQ(RemoveStaleReplacementFiles(dir_), 3);
  for (const std::string& name : stale) EXPECT_EQ(FileExists(Path(name.c_str())), 0) << name;
  for (const std::string& name : kept) EXPECT_EQ(FileExists(Path(name.c_str())), 1) << name;
  EXPECT_EQ(FileExists(Path(directory.c_str())), 1);
  EXPECT_EQ(GetLastMessage().rfind("Removed " + dir_ + "/.cvn-new-", 0), 0u) << GetLastMessage();
  EXPECT_EQ(RemoveStaleReplacementFiles(dir_ + "/missing"), 0);
}

// Files of user data are their owner's only, whatever the umask and whatever mode an
// older version left; other files keep the mode they had.
TEST_F(FilesTest, ReplacementFileModes) {
  const mode_t old = umask(0);
  const struct {
    const char* name;
    mode_t newFileMode;
    mode_t before;  // 0: no file yet
    mode_t after;
  } cases[] = {
      {"_PERMS.DAT", kPrivateFileMode, 0, 0600},
      {"_USERS.DAT", kPrivateFileMode, 0644, 0600},
      {"init.rc5", kPrivateFileMode, 0666, 0600},
      {"_TABLES.DAT", 0644, 0, 0644},
      {"_tables.ini", 0644, 0640, 0640},
  };
  for (const auto& c : cases) {
    const std::string path = Path(c.name);
    if (c.before != 0) {
      WriteText(path, "old");
      ASSERT_EQ(chmod(path.c_str(), c.before), 0);
    }
    ReplacementFile file(path, c.newFileMode);
    ASSERT_TRUE(file.Create() && file.Write("new", 3) && file.Close() && file.Commit()) << c.name;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.name;
    EXPECT_EQ(ReadText(path), "new");
  }
  umask(old);
}

}  // namespace
