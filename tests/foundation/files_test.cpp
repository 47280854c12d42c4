#include "foundation/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/lockfile.h"
#include "foundation/log.h"
#include "foundation/tempfile.h"

namespace {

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

TEST_F(FilesTest, LockFiles) {
  std::string lock = Path("deposit.lck");
  SetLockFileRetries(3, 1);
  ASSERT_EQ(CreateLockFile(lock), 0);
  EXPECT_EQ(FileExists(lock), 1);
  EXPECT_EQ(CreateLockFile(lock), -1);  // held and never released
  EXPECT_EQ(CreateLockFile(Path("missing/x.lck")), -1);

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

}  // namespace
