// The BLOB cache shared by the servers of one home: what ended servers left in it goes at
// the next start, and nothing goes while another server of the cache runs.
#include "blobs/blobcache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/files.h"

namespace {

namespace fs = std::filesystem;

class BLOBCache : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-blobcache.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    ReleaseBLOBCache();
    fs::remove_all(dir_);
  }
  std::string File(const std::string& name, const std::string& text = "partial") const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(BLOBCache, PartialFilesOfEndedServersGoAtTheNextStart) {
  const std::string upload = File("CVNa1b2c3");
  const std::string fetch = File("CVN.x9y8z7");
  const std::string cached = File("0000002a");
  const std::string cachedType = File("0000002a.dat");
  fs::create_directory(dir_ + "/CVNdirectory");
  fs::create_symlink(cached, dir_ + "/CVNlink");
  EXPECT_EQ(ClaimBLOBCache(dir_), 2);
  EXPECT_FALSE(fs::exists(upload));
  EXPECT_FALSE(fs::exists(fetch));
  for (const char* kept : {"0000002a", "0000002a.dat", "CVNdirectory", "CVNlink"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ + "/" + kept))) << kept;
}

TEST_F(BLOBCache, NothingGoesWhileAnotherServerOfTheCacheRuns) {
  ASSERT_EQ(ClaimBLOBCache(dir_), 0);
  // Another server: its own hold on the lock file, as a second process would have.
  UniqueFd other(open((dir_ + "/.servers.lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(other.Valid());
  ASSERT_EQ(flock(other.Get(), LOCK_SH | LOCK_NB), 0);
  ReleaseBLOBCache();
  const std::string writing = File("CVNw0r1t3");
  EXPECT_EQ(ClaimBLOBCache(dir_), 0) << "a server that starts beside a running one";
  EXPECT_TRUE(fs::exists(writing));
  EXPECT_NE(flock(other.Get(), LOCK_EX | LOCK_NB), 0) << "the starting server holds its part";
  ReleaseBLOBCache();
  other.Reset();
  EXPECT_EQ(ClaimBLOBCache(dir_), 1) << "once both have ended";
  EXPECT_FALSE(fs::exists(writing));
}

}  // namespace
