// The archive request table: one row per message id of the series, found by id.
#include "server/archiverequests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(ArchiveTable, OneRowPerIdOfTheSeriesBut3011And3067) {
  for (uint32_t id = 3000; id <= 3101; ++id) {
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
  for (uint32_t id : {2999u, 3102u, 3999u, 0u}) EXPECT_EQ(FindArchiveRequest(id), nullptr) << id;
  EXPECT_EQ(ArchiveRequests().size(), 100u);
}

TEST(ArchiveTable, RowsAreConsistent) {
  for (const ArchiveRequest& row : ArchiveRequests()) {
    if (row.handler == nullptr && !(row.flags & ArchiveServedLater)) {
      // Not built yet: nothing is promised about it.
      EXPECT_EQ(row.flags, 0u) << row.name;
      continue;
    }
    // A row has its own handler or waits for a later subsystem's, never both.
    EXPECT_FALSE(row.handler != nullptr && (row.flags & ArchiveServedLater)) << row.name;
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

int Answer(ArchiveCall&) { return 0; }

TEST(ArchiveTable, LaterSubsystemsFillOnlyTheRowsThatWaitForThem) {
  const ArchiveRequest* later = nullptr;
  for (const ArchiveRequest& row : ArchiveRequests())
    if ((row.flags & ArchiveServedLater) && later == nullptr) later = &row;
  ASSERT_NE(later, nullptr);
  const ArchiveHandler before = GetArchiveRequestHandler(*later);
  EXPECT_EQ(SetArchiveRequestHandler(later->id, Answer), 0);
  EXPECT_EQ(GetArchiveRequestHandler(*later), Answer);
  EXPECT_EQ(SetArchiveRequestHandler(later->id, before), 0);
  // A row the server serves itself, and ids without a row, cannot be taken over.
  EXPECT_EQ(SetArchiveRequestHandler(3000, Answer), -1);
  EXPECT_EQ(GetArchiveRequestHandler(*FindArchiveRequest(3000)), FindArchiveRequest(3000)->handler);
  EXPECT_EQ(SetArchiveRequestHandler(3011, Answer), -1);
  EXPECT_EQ(SetArchiveRequestHandler(4000, Answer), -1);
}

}  // namespace
