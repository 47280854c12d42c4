// The archive request table: one row per message id of the series, found by id.
#include "server/archiverequests.h"
#include "users/accesslevelrecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(ArchiveTable, OneRowPerIdOfTheSeriesBut3011And3067) {
  // 3000 to 3101, and 3102 (a document's highest row identifier).
  for (uint32_t id = 3000; id <= 3102; ++id) {
    const ArchiveRequest* row = FindArchiveRequest(id);
    if (id == 3011 || id == 3067) {
      EXPECT_EQ(row, nullptr) << id;
      continue;
    }
    ASSERT_NE(row, nullptr) << id;
    EXPECT_EQ(row->id, id);
    EXPECT_TRUE(std::strncmp(row->name, "IP", 2) == 0 || std::strcmp(row->name, "DirectoryList") == 0)
        << row->name;
  }
  for (uint32_t id : {2999u, 3103u, 3999u, 0u}) EXPECT_EQ(FindArchiveRequest(id), nullptr) << id;
  EXPECT_EQ(ArchiveRequests().size(), 101u);
}

TEST(ArchiveTable, RowsAreConsistent) {
  for (const ArchiveRequest& row : ArchiveRequests()) {
    if (row.handler == nullptr) {
      // Not served: nothing is promised about it.
      EXPECT_EQ(row.flags, 0u) << row.name;
      continue;
    }
    // The rights bits a document request can name.
    EXPECT_TRUE(row.right == 0 || row.right == 1 || row.right == 2 || row.right == 8 || row.right == 16 ||
                row.right == 8192)
        << row.name;
    // Opening built-in documents means something only beside a right.
    if (row.flags & (ArchiveLinksAndAnnotationsOpen | ArchiveAnnotationsOpen)) {
      EXPECT_NE(row.right, 0u) << row.name;
    }
    // A denied value other than 0 is the administrator refusal's.
    if (row.deniedValue != 0) {
      EXPECT_TRUE(row.flags & ArchiveNeedsAdministrator) << row.name;
    }
  }
  // 3064 is served by the handler of 3002; every other name is one row's.
  std::set<std::string> names;
  for (const ArchiveRequest& row : ArchiveRequests()) {
    if (row.id == 3064) continue;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
  }
}

TEST(ArchiveTable, TheImportExportDirectoryAndTheLogAreForAdministrators) {
  struct Case {
    uint32_t id;
    uint32_t flags;
    uint32_t right;
    ArchiveRefusal readOnly;
  } cases[] = {
      {3040, ArchiveChangesData, RightAdd, {ZorbReplyPermissionDenied, 1}},
      {3041, 0, RightExport, {}},
      {3044, ArchiveNeedsAdministrator, 0, {}},
      {3045, ArchiveNeedsAdministrator, 0, {}},
      {3046, ArchiveNeedsAdministrator, 0, {}},
      {3047, ArchiveNeedsAdministrator, 0, {}},
      {3048, ArchiveNeedsAdministrator, 0, {}},
  };
  for (const Case& c : cases) {
    const ArchiveRequest* row = FindArchiveRequest(c.id);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->handler, nullptr) << c.id;
    EXPECT_EQ(row->flags & (ArchiveChangesData | ArchiveNeedsAdministrator), c.flags) << c.id;
    EXPECT_EQ(row->flags & ArchiveFixedLevel, 0u) << c.id << ": the caller's own level decides";
    EXPECT_EQ(row->right, c.right) << c.id;
    if (c.flags & ArchiveChangesData) {
      EXPECT_EQ(row->readOnlyReply.code, c.readOnly.code) << c.id;
      EXPECT_EQ(row->readOnlyReply.value, c.readOnly.value) << c.id;
    }
  }
}

}  // namespace
