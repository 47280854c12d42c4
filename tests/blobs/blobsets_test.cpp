// BLOB lists and trees: a table of insertions checked against std::set with the AVL
// balance checked after every insert; containers nesting containers and containers that
// hold themselves; and the hive's file operations over a set on an older store built with
// the store's own writers.
#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>

#include "blobs/blobdeletionlist.h"
#include "blobs/bloblist.h"
#include "blobs/blobsetfiles.h"
#include "blobs/blobtree.h"
#include "tests/blobs/older_store_fixture.h"

namespace {

// The subtree's height, failing the test where a balance is wrong or out of range or an
// order is broken.
int CheckedHeight(const BLOBTreeNode* node, uint64_t low, uint64_t high) {
  // Returns 0 for an empty subtree; otherwise checks the node against the bounds its ancestors
  // allow, then narrows them: the left side may reach handle - 1 and the right side may start at
  // handle + 1.
  if (!node) return 0;
  EXPECT_GE(node->handle, low);
  EXPECT_LE(node->handle, high);
  const int left = CheckedHeight(node->left, low, static_cast<uint64_t>(node->handle) - 1);
  // The bounds are 64-bit so that handle + 1 does not wrap to 0 at 0xFFFFFFFF. Its right subtree
  // then gets low 0x100000000 above high 0xFFFFFFFF, so any node there fails.
  const int right = CheckedHeight(node->right, static_cast<uint64_t>(node->handle) + 1, high);
  // Balance is the right height minus the left height: positive means right-heavy, and the next
  // line keeps it within -1..1.
  EXPECT_EQ(node->balance, right - left) << "at " << node->handle;
  EXPECT_LE(std::abs(node->balance), 1) << "at " << node->handle;
  return 1 + std::max(left, right);
}

// One insertion sequence, named for SCOPED_TRACE and inserted in order, duplicates and zeros
// included.
struct InsertionCase {
  const char* name;
  std::vector<uint32_t> handles;
};

std::vector<InsertionCase> InsertionCases() {
  std::vector<InsertionCase> cases;
  std::vector<uint32_t> ascending(300), descending(300), random(2000), repeats;
  // Ascending 1..300 and descending 300..1: the sequences that force rotations on every few
  // inserts.
  for (uint32_t i = 0; i < 300; ++i) ascending[i] = i + 1, descending[i] = 300 - i;
  // A fixed seed makes the 2000 random handles the same on every run. They may include duplicates
  // or 0, which isNew accounts for.
  std::mt19937 generator(11);
  for (uint32_t& h : random) h = generator();
  // i % 37 + 1 over 400 inserts: handles 1..30 come 11 times and 31..37 come 10 times, so most
  // inserts are duplicates.
  for (uint32_t i = 0; i < 400; ++i) repeats.push_back(i % 37 + 1);
  cases.push_back({"ascending", ascending});
  cases.push_back({"descending", descending});
  cases.push_back({"random", random});
  cases.push_back({"repeats", repeats});
  // 0 appears three times and is never a member. 0xFFFFFFFF appears twice, and 0x7FFFFFFF and
  // 0x80000000 sit on the signed boundary.
  cases.push_back({"zero and the extremes", {0, 0xFFFFFFFFu, 1, 0, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0}});
  cases.push_back({"zigzag", {50, 10, 40, 20, 30, 25, 35, 5, 45, 1, 49}});
  return cases;
}

TEST(BLOBSets, EveryInsertKeepsTheTreeBalancedAndBothSetsEqualToTheOracle) {
  for (const InsertionCase& c : InsertionCases()) {
    SCOPED_TRACE(c.name);
    BLOBTree tree;
    BLOBList list;
    std::set<uint32_t> oracle;
    for (uint32_t handle : c.handles) {
      // The && keeps 0 out of the oracle, so a zero handle counts as never new.
      const bool isNew = handle != 0 && oracle.insert(handle).second;
      ASSERT_EQ(AddEveryBLOBToTree(tree, handle), 0);
      // For handle 0 the tree's report is not consulted, and false must match isNew, which is
      // false.
      EXPECT_EQ(handle != 0 && BLOBTreeNodeAdded(), isNew);
      // The list answers 1 for a handle it did not hold and 0 for a duplicate or zero.
      EXPECT_EQ(InsertBLOBInList(list, handle), isNew ? 1 : 0);
      // The root's bounds start at 1, so a node holding handle 0 fails the check.
      CheckedHeight(tree.root, 1, 0xFFFFFFFFu);
      // Stops the whole test at the first broken insert, so the later cases do not run.
      if (HasFailure()) return;
    }
    // A std::set iterates in ascending order, so both containers must also yield their handles
    // ascending.
    const std::vector<uint32_t> expected(oracle.begin(), oracle.end());
    EXPECT_EQ(BLOBTreeHandles(tree), expected);
    EXPECT_EQ(BLOBListHandles(list), expected);
    EXPECT_EQ(CountBLOBTree(tree), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(CountBLOBList(list), static_cast<int64_t>(expected.size()));
    // Probes cover zero, members of the small cases, 301 just past the ascending run and both
    // extremes.
    for (uint32_t probe : {0u, 1u, 2u, 25u, 299u, 301u, 0x80000000u, 0xFFFFFFFFu}) {
      EXPECT_EQ(IsBLOBInTree(tree, probe), oracle.count(probe) ? 1 : 0) << probe;
      EXPECT_EQ(IsBLOBInList(list, probe), oracle.count(probe) ? 1 : 0) << probe;
    }
    // Height stays within the AVL bound of 1.44 log2(n + 2).
    if (!expected.empty()) {
      // Example: n = 300 gives 1.45 × log2(302) ≈ 11.9, so the tree may be at most 11 levels high.
      EXPECT_LE(CheckedHeight(tree.root, 1, 0xFFFFFFFFu), 1.45 * std::log2(expected.size() + 2.0));
    }
  }
}

TEST(BLOBSets, OneTwoThreeGivesTwoAtTheRoot) {
  BLOBTree tree;
  // Inserting 1, 2, 3 leaves 1 right-heavy by 2. One rotation lifts 2 to the root, with every
  // balance 0.
  for (uint32_t h : {1u, 2u, 3u}) ASSERT_EQ(AddEveryBLOBToTree(tree, h), 0);
  ASSERT_NE(tree.root, nullptr);
  EXPECT_EQ(tree.root->handle, 2u);
  EXPECT_EQ(tree.root->balance, 0);
  EXPECT_EQ(tree.root->left->balance, 0);
  EXPECT_EQ(tree.root->right->balance, 0);
  // An empty set is a set, not a failure.
  BLOBTree empty;
  // Start 0 yields an empty set with result 0.
  EXPECT_EQ(AddEveryBLOBToTree(empty, 0), 0);
  EXPECT_EQ(CountBLOBTree(empty), 0);
  BLOBList none;
  EXPECT_EQ(AddEveryBLOBToList(none, 0), 0);
  EXPECT_EQ(CountBLOBList(none), 0);
  // An empty list has size 0 KB.
  EXPECT_EQ(GetBLFileSize(none), 0);
}

using BLOBSetsOnDisk = OlderStoreTest;

TEST_F(BLOBSetsOnDisk, ContainersAreFollowedToEveryLevelEachOnceAndCyclesEnd) {
  const BLOBHandle a = Add(PatternBytes(10, 1)), b = Add(PatternBytes(11, 2)), c = Add(PatternBytes(12, 3));
  const BLOBHandle inner = AddContainer({a, b});
  // Outer names inner twice, and names a both directly and through inner. Each must still appear
  // once.
  const BLOBHandle outer = AddContainer({inner, c, a, inner});
  // Two containers that hold each other, and one that holds itself.
  const BLOBHandle first = NextHandle();
  ASSERT_EQ(AddContainer({first + 1, a}), first);
  // These asserts confirm that the two adds drew consecutive handles, so the cycle is what was
  // intended.
  ASSERT_EQ(AddContainer({first, outer}), first + 1);
  const BLOBHandle self = NextHandle();
  ASSERT_EQ(AddContainer({self, c}), self);

  // Each expected set includes its own start.
  const std::vector<std::pair<BLOBHandle, std::set<uint32_t>>> cases = {
      {a, {a}},
      {outer, {outer, inner, a, b, c}},
      {first, {first, first + 1, outer, inner, a, b, c}},
      {self, {self, c}},
      {999999, {999999}},  // a BLOB no store keeps is still a member of the set
  };
  for (const auto& [start, members] : cases) {
    SCOPED_TRACE(start);
    BLOBTree tree;
    BLOBList list;
    ASSERT_EQ(AddEveryBLOBToTree(tree, start), 0) << GetLastMessage();
    ASSERT_EQ(AddEveryBLOBToList(list, start), 0) << GetLastMessage();
    const std::vector<uint32_t> expected(members.begin(), members.end());
    EXPECT_EQ(BLOBTreeHandles(tree), expected);
    EXPECT_EQ(BLOBListHandles(list), expected);
    CheckedHeight(tree.root, 1, 0xFFFFFFFFu);
  }

  // A container added again is not followed again; a damaged one fails the set, which is
  // then emptied.
  BLOBTree tree;
  // The tree already holds a before the damaged container is added.
  ASSERT_EQ(AddEveryBLOBToTree(tree, a), 0);
  const BLOBHandle damaged = AddContainer({a, b}, 9);
  EXPECT_EQ(AddEveryBLOBToTree(tree, damaged), -1);
  // A failed walk empties the tree, dropping even a, which was present before it.
  EXPECT_EQ(tree.root, nullptr);
  BLOBList list;
  EXPECT_EQ(AddEveryBLOBToList(list, damaged), -1);
  EXPECT_EQ(list.head, nullptr);
}

TEST_F(BLOBSetsOnDisk, SizesCountEachFileToTheNearestKB) {
  BLOBTree tree;
  BLOBList list;
  // Each size rounds to the nearest KB, halves up: 511 → 0, 512 → 1 and 1536 → 2, for a total of
  // 3.
  for (size_t size : {size_t{511}, size_t{512}, size_t{1536}}) {
    const BLOBHandle handle = Add(PatternBytes(size));
    ASSERT_EQ(AddEveryBLOBToTree(tree, handle), 0);
    ASSERT_EQ(InsertBLOBInList(list, handle), 1);
  }
  ASSERT_EQ(InsertBLOBInList(list, 424242), 1);  // no data file: 0 KB
  EXPECT_EQ(GetBLOBTreeFileSize(tree), 0 + 1 + 2);
  EXPECT_EQ(GetBLFileSize(list), 0 + 1 + 2);
}

// The records of a master-format file: its version and the handles in file order.
std::pair<int, std::vector<uint32_t>> Records(const std::string& path) {
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  BLOBDatLayout layout;
  // An unopenable file or unreadable layout gives version -1 with no handles, which equals no real
  // result.
  if (!fd.Valid() || ReadBLOBDatLayout(fd.Get(), &layout) < 0) return {-1, {}};
  std::vector<uint32_t> handles;
  // The callback keeps each record's handle in the order the file holds it.
  ForEachBLOBDatRecord(fd.Get(), layout, [&](int64_t, const BLOBEntry& entry) {
    handles.push_back(entry.handle);
    return true;
  });
  return {layout.version, handles};
}

TEST_F(BLOBSetsOnDisk, AHiveMovesTheSetsFilesAndMarksThemHived) {
  const BLOBHandle a = Add(PatternBytes(100, 1), 1), b = Add(PatternBytes(200, 2));
  const BLOBHandle container = AddContainer({a, b});
  const BLOBHandle keep = Add(PatternBytes(50, 3));
  BLOBTree tree;
  ASSERT_EQ(AddEveryBLOBToTree(tree, container), 0);
  // 777777 goes straight into the tree; it has no files, so the hive writers leave it out.
  ASSERT_EQ(AddBLOBToTree(&tree.root, 777777) >= 0, true);  // no files anywhere: left out
  const std::string hive = Home("hive/");
  std::filesystem::create_directories(hive);

  ASSERT_EQ(WriteHiveBLOBDat(tree, hive), 0) << GetLastMessage();
  // A new hive file is written in version 2, with one record each for a, b and the container.
  EXPECT_EQ(Records(hive + "BLOB.dat"), (std::pair<int, std::vector<uint32_t>>{2, {a, b, container}}));
  // Again, with one more BLOB: only that one is appended, without a second header.
  ASSERT_EQ(AddEveryBLOBToTree(tree, keep), 0);
  ASSERT_EQ(WriteHiveBLOBDat(tree, hive), 0);
  // The second write appends only keep's record to the existing file.
  EXPECT_EQ(Records(hive + "BLOB.dat"), (std::pair<int, std::vector<uint32_t>>{2, {a, b, container, keep}}));
  // The tree is rebuilt without keep, so the copy below must leave keep's files out.
  tree = BLOBTree();
  ASSERT_EQ(AddEveryBLOBToTree(tree, container), 0);
  ASSERT_EQ(AddBLOBToTree(&tree.root, 777777) >= 0, true);

  ASSERT_EQ(CopyBLOBTreeToHive(tree, hive), 0) << GetLastMessage();
  for (BLOBHandle handle : {a, b, container}) {
    EXPECT_EQ(ReadBytes(StoredBLOBDataPath(hive, handle)), ReadBytes(HomeBLOBDataPath(handle)));
    EXPECT_EQ(ReadBytes(StoredBLOBInfoPath(hive, handle)), ReadBytes(HomeBLOBInfoPath(handle)));
  }
  EXPECT_FALSE(std::filesystem::exists(StoredBLOBDataPath(hive, keep)));
  // An empty hive path is refused with -1.
  EXPECT_EQ(CopyBLOBTreeToHive(tree, ""), -1);

  EXPECT_EQ(GetNumHivedBLOBsInTree(tree), 0);
  BLOBTree withMissing;
  ASSERT_EQ(AddEveryBLOBToTree(withMissing, a), 0);
  ASSERT_EQ(AddEveryBLOBToTree(withMissing, 777777), 0);
  const auto masterBefore = ReadBytes(MasterBLOBDatPath());
  // -5 comes from 777777 having no master record, and the byte comparison shows the master
  // unchanged: a is not marked either.
  EXPECT_EQ(UpdateMasterBLOBDatFromTree(withMissing), -5) << "a handle without a record";
  EXPECT_EQ(ReadBytes(MasterBLOBDatPath()), masterBefore) << "nothing is marked before every handle is found";
  // The tree is rebuilt without 777777 so that marking can succeed for all three.
  FreeBLOBTree(tree);
  ASSERT_EQ(AddEveryBLOBToTree(tree, container), 0);
  ASSERT_EQ(UpdateMasterBLOBDatFromTree(tree), 0) << GetLastMessage();
  EXPECT_EQ(GetNumHivedBLOBsInTree(tree), 3);
  for (BLOBHandle handle : {a, b, container}) EXPECT_EQ(IsBLOBHived(handle), 1);
  EXPECT_EQ(IsBLOBHived(keep), 0);

  // The hook's lambda captures nothing, so the handles it is given are kept in a static.
  static std::vector<uint32_t> announced;
  announced.clear();
  SetBLOBsDeletedHook([](const std::vector<uint32_t>& handles) { announced = handles; });
  ASSERT_EQ(DeleteBLOBTreeFiles(tree), 0);
  // The hook is cleared so that no later deletion writes to announced.
  SetBLOBsDeletedHook(nullptr);
  EXPECT_EQ(std::set<uint32_t>(announced.begin(), announced.end()), (std::set<uint32_t>{a, b, container}))
      << "a directory hive announces the BLOBs it deleted";
  for (BLOBHandle handle : {a, b, container}) {
    EXPECT_FALSE(std::filesystem::exists(HomeBLOBDataPath(handle)));
    EXPECT_FALSE(std::filesystem::exists(Home(ConvertHandleToBLOBDir(handle)))) << "its emptied directory goes";
  }
  EXPECT_TRUE(HasFiles(keep));
}

TEST_F(BLOBSetsOnDisk, AHiveFileIsOnlyEverAddedToInItsOwnVersion) {
  const BLOBHandle a = Add(PatternBytes(10, 1)), b = Add(PatternBytes(10, 2));
  BLOBTree tree;
  BLOBList list;
  for (BLOBHandle handle : {a, b}) {
    ASSERT_EQ(AddEveryBLOBToTree(tree, handle), 0);
    ASSERT_EQ(AddEveryBLOBToList(list, handle), 0);
  }
  const std::string v1Hive = Home("v1/"), v2Hive = Home("v2/");
  std::filesystem::create_directories(v1Hive);
  std::filesystem::create_directories(v2Hive);
  // The tree writer takes an empty file as a new one and writes it as version 2.
  WriteBytes(v2Hive + "BLOB.dat", {});  // an empty file is written as a new one
  ASSERT_EQ(WriteHiveBLOBDatFromList(list, v1Hive), 0);
  EXPECT_EQ(Records(v1Hive + "BLOB.dat"), (std::pair<int, std::vector<uint32_t>>{1, {a, b}}));
  // Two 16-byte records make 32 bytes, so the version 1 file holds nothing besides its records.
  EXPECT_EQ(FileSize(v1Hive + "BLOB.dat"), 32);
  ASSERT_EQ(WriteHiveBLOBDat(tree, v2Hive), 0);

  const auto v1Before = ReadBytes(v1Hive + "BLOB.dat"), v2Before = ReadBytes(v2Hive + "BLOB.dat");
  EXPECT_EQ(WriteHiveBLOBDat(tree, v1Hive), -6) << "32-byte records never go into a version 1 file";
  EXPECT_EQ(WriteHiveBLOBDatFromList(list, v2Hive), -2) << "16-byte records never go into a version 2 file";
  // Both refusals leave each file byte for byte as it was.
  EXPECT_EQ(ReadBytes(v1Hive + "BLOB.dat"), v1Before);
  EXPECT_EQ(ReadBytes(v2Hive + "BLOB.dat"), v2Before);

  // The list forms mark BLOBs hived in a master of their own version only.
  EXPECT_EQ(UpdateVersion1BLOBDat(list), -4);
  ASSERT_EQ(UpdateV2BLOBDat(list), 0);
  EXPECT_EQ(GetNumHivedBLOBsInList(list), 2);
  ASSERT_EQ(CopyBLOBsToHive(list, v1Hive), 0);
  // Deletion removes only the home copies; the version 1 hive keeps a's data file.
  ASSERT_EQ(DeleteBLOBListFiles(list), 0);
  EXPECT_FALSE(std::filesystem::exists(HomeBLOBDataPath(a)));
  EXPECT_TRUE(std::filesystem::exists(StoredBLOBDataPath(v1Hive, a)));
}

// BLOBs of both stores in one home: row-store containers are followed into the row store,
// and a BLOB only the row store keeps stops a hive into a directory before it begins.
class BLOBSetsAcrossStores : public BLOBStoreTest {};

TEST_P(BLOBSetsAcrossStores, EachBLOBIsFollowedIntoItsOwnStore) {
  ASSERT_EQ(CreateBLOBValFile(), 0);
  WriteBytes(Home("old.bin"), PatternBytes(40));
  const BLOBHandle old = AddV2BLOBEntry(Home("old.bin").c_str(), 0, 1, 2, 1, 0, 0);
  ASSERT_NE(old, 0u) << GetLastMessage();
  // rowA is put at level 0 and rowB at level 1, both into the row store.
  const BLOBHandle rowA = Put(PatternBytes(30, 1), 0), rowB = Put(PatternBytes(31, 2), 1);
  const uint32_t entries[] = {rowA, rowB};
  const BLOBHandle rowContainer = CreateBLOBContainerFromBuffer(2, 2, entries, "");
  ASSERT_NE(rowContainer, 0u);

  BLOBTree tree;
  ASSERT_EQ(AddEveryBLOBToTree(tree, rowContainer), 0) << GetLastMessage();
  ASSERT_EQ(AddEveryBLOBToTree(tree, old), 0);
  std::set<uint32_t> expected{rowContainer, rowA, rowB, old};
  EXPECT_EQ(BLOBTreeHandles(tree), std::vector<uint32_t>(expected.begin(), expected.end()));

  const std::string hive = Home("hive/");
  std::filesystem::create_directories(hive);
  // The row-store-only BLOBs stop the hive before anything is written, as the next two checks
  // show.
  EXPECT_EQ(WriteHiveBLOBDat(tree, hive), kBLOBInRowStoreOnly);
  EXPECT_NE(GetLastMessage().find("is kept in the row store"), std::string::npos) << GetLastMessage();
  EXPECT_EQ(CopyBLOBTreeToHive(tree, hive), kBLOBInRowStoreOnly);
  EXPECT_FALSE(std::filesystem::exists(hive + "BLOB.dat"));
  EXPECT_FALSE(std::filesystem::exists(StoredBLOBDataPath(hive, old))) << "nothing of the hive is written";

  // The deletion list deletes only what the directory tree keeps, and says so.
  EXPECT_EQ(DeleteStoredBLOB(rowContainer), 0);
  EXPECT_NE(GetLastMessage().find("is kept in the row store"), std::string::npos) << GetLastMessage();
  EXPECT_TRUE(Get(rowA).has_value());
  EXPECT_EQ(DeleteStoredBLOB(old), 0);
  EXPECT_FALSE(std::filesystem::exists(HomeBLOBDataPath(old)));
}

// Runs the test once on each driver's database.
ORACLE_BOTH_DRIVERS(BLOBSetsAcrossStores);

}  // namespace
