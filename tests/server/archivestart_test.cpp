// The initialisation of an archive: only what is missing is made, so an archive that has
// its built-in documents keeps their rows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "docstore/archive_lock.h"
#include "docstore/builtin_tables.h"
#include "docstore/document_list.h"
#include "foundation/log.h"
#include "foundation/serversettings.h"
#include "foundation/serverstate.h"
#include "rowstore/connection.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "server/archivestart.h"
#include "server/exitcleanup.h"
#include "users/accesslevels.h"
#include "users/userfiles.h"

namespace {

class InitialiseArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-init-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = std::string(pattern) + "/";
    // Every file the start makes lies in the home, none in the test's working directory.
    GetServerSettings().homeDir = home_;
    SetArchiveHomeDir(home_);
    SetUsersHomeDirectory(home_);
    ASSERT_EQ(OracleInitHandles("corvane", "corvane", ""), 0) << GetLastMessage();
    RegisterRowStoreHooks();
    ASSERT_EQ(CreatePermissionsBuffer(), 0);
    SetDefaultAccessLevels();
    GetDocumentList().present = true;
    RegisterAccessRightsHooks();
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();  // as the start leaves it
  }
  void TearDown() override {
    SetArchiveLockFlag(0);
    ServerExitCleanup();
    std::filesystem::remove_all(home_);
  }
  std::string home_;
};

TEST_F(InitialiseArchiveTest, MakesOnlyWhatIsMissing) {
  EXPECT_EQ(InitialiseArchive(1, home_), -2) << "guests may not";
  EXPECT_TRUE(std::filesystem::is_directory(home_ + "cache"));
  EXPECT_EQ(InitialiseArchive(0, home_), -1) << "the archive must be locked";
  EXPECT_EQ(GetNumDocuments(), 0);

  SetArchiveLockFlag(1);
  ASSERT_EQ(InitialiseArchive(0, home_), 0) << GetLastMessage();
  EXPECT_STREQ(GetDocumentByIndex(0)->name, "_LINKS");
  EXPECT_NE(FindDocument("_ANNOTATIONS"), nullptr);
  EXPECT_NE(FindDocument("_FAILED_ENTRIES"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(home_ + "_TABLES.DAT"));
  EXPECT_TRUE(std::filesystem::exists(home_ + "_PERMS.DAT"));
  ASSERT_EQ(CreateLink("_LINKS", 0, "_ANNOTATIONS", 2, "kept"), 0);

  // A second initialisation keeps the links.
  SetArchiveLockFlag(1);
  ASSERT_EQ(InitialiseArchive(0, home_), 0) << GetLastMessage();
  EXPECT_EQ(GetNumLinks(), 1);
  EXPECT_EQ(GetNumDocuments(), 3);
}

}  // namespace
