// Containers: their entries and counts, the byte order of an older writer, counts that
// disagree with the bytes, containers that would hold themselves, and the expansion runs
// into QQQ__BC on both drivers.
#include <filesystem>

#include "blobs/blobcontainers.h"
#include "foundation/byteorder.h"
#include "foundation/crc32.h"
#include "tests/blobs/blob_fixture.h"

namespace {

using BLOBContainers = BLOBStoreTest;

std::vector<uint8_t> ContainerBytes(const std::vector<uint32_t>& entries, uint32_t count) {
  std::vector<uint8_t> bytes(8 + 4 * entries.size());
  PutU32LE(bytes.data(), 1);
  PutU32LE(bytes.data() + 4, count);
  for (size_t i = 0; i < entries.size(); ++i) PutU32LE(bytes.data() + 8 + 4 * i, entries[i]);
  return bytes;
}

// The rows of QQQ__BC for a container, as "child:pos" texts.
std::vector<std::string> ExpandedRows(uint32_t container) {
  std::vector<std::string> rows;
  uint32_t child = 0, pos = 0;
  if (PrepareOn("SELECT CB, POS FROM QQQ__BC WHERE PB = :p ORDER BY POS", kRowStoreMainConnection) != ROWDB_SUCCESS)
    return rows;
  BindOn(1, &container, 4, SQLT_UIN, nullptr, kRowStoreMainConnection);
  DefineOn(1, &child, 4, SQLT_UIN, nullptr, nullptr, kRowStoreMainConnection);
  DefineOn(2, &pos, 4, SQLT_UIN, nullptr, nullptr, kRowStoreMainConnection);
  if (ExecuteOn(0, ROWDB_DEFAULT, kRowStoreMainConnection) != ROWDB_SUCCESS) return rows;
  while (FetchOn(kRowStoreMainConnection) == ROWDB_SUCCESS)
    rows.push_back(std::to_string(child) + ":" + std::to_string(pos));
  return rows;
}

TEST_P(BLOBContainers, EntriesAndCounts) {
  const BLOBHandle a = Put(PatternBytes(10, 1), 0), b = Put(PatternBytes(20, 2), 0), c = Put(PatternBytes(30, 3), 0);
  const uint32_t entries[] = {a, b, c};
  const BLOBHandle container = CreateBLOBContainerFromBuffer(3, 2, entries, "");
  ASSERT_NE(container, 0u) << GetLastMessage();
  EXPECT_EQ(GetBLOBType(container), 0x80000002u);
  EXPECT_EQ(GetBLOBTypeName(GetBLOBType(container)), "Container - TIF");
  EXPECT_EQ(IsBLOBContainer(container), 1);
  EXPECT_EQ(IsBLOBContainer(a), 0);
  EXPECT_EQ(IsBLOBContainer(999999), -1);
  EXPECT_EQ(GetContainerEntryCount(container), 3);
  EXPECT_EQ(GetContainerEntryCount(a), 0);
  EXPECT_EQ(GetContainerEntry(container, 2), b);
  EXPECT_EQ(GetContainerEntry(container, 0), 0u);
  EXPECT_EQ(GetContainerEntry(container, 4), 0u);
  EXPECT_EQ(GetBLOBType(0xFFFFFFFFu), 0xFFFFFFFFu);
  GetServerSettings().forceColourPCL = 1;
  EXPECT_EQ(GetBLOBType(Put(PatternBytes(5), 0, 1)), 12u);
}

TEST_P(BLOBContainers, AContainerNeverHoldsItself) {
  const BLOBHandle a = Put(PatternBytes(10), 0);
  // A client that guesses the next handle cannot make a container of itself, nor one
  // reached through the containers it names.
  const uint32_t guessed[] = {a, a + 1};
  EXPECT_EQ(CreateBLOBContainerFromBuffer(2, 2, guessed, ""), 0u);
  const uint32_t outer[] = {a + 3};
  const BLOBHandle first = CreateBLOBContainerFromBuffer(1, 2, outer, "");  // names a handle not yet given
  ASSERT_NE(first, 0u);
  const uint32_t loop[] = {first};
  EXPECT_EQ(CreateBLOBContainerFromBuffer(1, 2, loop, ""), 0u) << "the new container would be inside itself";
  const uint32_t fine[] = {a, first};
  EXPECT_NE(CreateBLOBContainerFromBuffer(2, 2, fine, ""), 0u);
}

TEST_P(BLOBContainers, ContainerFilesAreCheckedBeforeTheyAreBelieved) {
  const std::string path = Home("container");
  struct Case {
    std::vector<uint8_t> bytes;
    bool readable;
  } cases[] = {
      {ContainerBytes({7, 8, 9}, 3), true},
      {ContainerBytes({7, 8, 9}, 2), true},
      {ContainerBytes({7, 8, 9}, 4), false},
      {ContainerBytes({}, 0xFFFFFFFFu), false},
      {{1, 0, 0, 0}, false},
      {ContainerBytes({7}, 1), true},
  };
  cases[5].bytes[0] = 2;  // version 2 is not a container file
  cases[5].readable = false;
  for (const Case& c : cases) {
    WriteBytes(path, c.bytes);
    EXPECT_EQ(ReadBLOBContainerFile(path, "test").has_value(), c.readable);
  }
}

TEST_P(BLOBContainers, AContainerInTheOtherByteOrderIsValidatedAndTurnedRound) {
  std::vector<uint8_t> swapped(8 + 8);
  const uint32_t words[] = {1, 2, 0x11223344, 0x55667788};
  for (int w = 0; w < 4; ++w) {
    PutU32LE(swapped.data() + 4 * w, words[w]);
    std::reverse(swapped.begin() + 4 * w, swapped.begin() + 4 * w + 4);
  }
  BLOBEntry entry{77, 0, 1, 0x80000002u, 1, CRC32Update(swapped.data(), swapped.size(), 77), 0, 0};
  const std::string path = Home("turned");
  ASSERT_EQ(DecryptAndValidateBLOBBuffer2(entry, swapped.data(), swapped.size(), path.c_str()), 1);
  const std::optional<std::vector<uint32_t>> entries = ReadBLOBContainerFile(path, "test");
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(*entries, (std::vector<uint32_t>{0x11223344, 0x55667788}));
  // The key is really checked: one wrong byte is refused, and no file is left.
  std::filesystem::remove(path);
  swapped[12] ^= 1;
  EXPECT_EQ(DecryptAndValidateBLOBBuffer2(entry, swapped.data(), swapped.size(), path.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  // A first word of neither form is refused.
  std::vector<uint8_t> unknown = ContainerBytes({1}, 1);
  unknown[0] = 3;
  entry.validationKey = CRC32Update(unknown.data(), unknown.size(), 77);
  EXPECT_EQ(DecryptAndValidateBLOBBuffer2(entry, unknown.data(), unknown.size(), path.c_str()), 0);
}

TEST_P(BLOBContainers, ExpansionRunsInOrderAndSkipAContainerThatCannotExpand) {
  const BLOBHandle a = Put(PatternBytes(10), 0), b = Put(PatternBytes(11), 0), c = Put(PatternBytes(12), 0);
  const uint32_t three[] = {a, b, c}, one[] = {b};
  const BLOBHandle first = CreateBLOBContainerFromBuffer(3, 2, three, "");
  // A container with no entries, and one whose stored bytes were damaged.
  const BLOBHandle empty = CreateBLOBContainerFromBuffer(0, 2, nullptr, "");
  const BLOBHandle damaged = CreateBLOBContainerFromBuffer(1, 2, one, "");
  const BLOBHandle last = CreateBLOBContainerFromBuffer(1, 2, one, "");
  ASSERT_TRUE(first && empty && damaged && last);
  ASSERT_EQ(Run("UPDATE QQQ__BLOBS SET validationKey = 1 WHERE BLOBHandle = " + std::to_string(damaged)), ROWDB_SUCCESS);

  BLOBHandle reached = 0;
  EXPECT_EQ(ExpandBLOBContainersOracle(0, 0, &reached), 0) << "a maximum of 0 expands nothing";
  EXPECT_EQ(ExpandBLOBContainersOracle(1, 0, &reached), 1);
  EXPECT_EQ(reached, first) << "the lowest handle first, the limit after the order";
  EXPECT_EQ(ExpandedRows(first), (std::vector<std::string>{std::to_string(a) + ":1", std::to_string(b) + ":2",
                                                           std::to_string(c) + ":3"}));
  // The next run goes past the empty and the damaged container, marked, to the last one.
  EXPECT_EQ(ExpandBLOBContainersOracle(1000, 0, &reached), 2);
  EXPECT_EQ(reached, last);
  EXPECT_EQ(ExpandedRows(empty), (std::vector<std::string>{"0:0"}));
  EXPECT_EQ(ExpandedRows(damaged), (std::vector<std::string>{"0:0"}));
  EXPECT_EQ(ExpandedRows(last), (std::vector<std::string>{std::to_string(b) + ":1"}));
  EXPECT_EQ(ExpandBLOBContainersOracle(1000, 0, &reached), 0) << "nothing is left";
}

// A container that cannot be expanded for now (the cache cannot be written, the
// pass-phrase key is not entered yet) is not marked: the run ends there, and the next
// one expands it once it can.
TEST_P(BLOBContainers, ExpansionComesBackToAContainerAfterATransientFailure) {
  UnlockRC5();
  const BLOBHandle a = Put(PatternBytes(10), 0), b = Put(PatternBytes(11), 0);
  const uint32_t one[] = {a}, two[] = {a, b};
  const BLOBHandle first = CreateBLOBContainerFromBuffer(1, 2, one, "");
  GetServerSettings().encryptBlobs = 2;
  const BLOBHandle encrypted = CreateBLOBContainerFromBuffer(2, 2, two, "");
  GetServerSettings().encryptBlobs = 0;
  const BLOBHandle last = CreateBLOBContainerFromBuffer(1, 2, one, "");
  ASSERT_TRUE(first && encrypted && last) << GetLastMessage();

  // The cache cannot be written (its directory is a file): nothing expands, nothing is
  // marked.
  const std::string cache = GetServerSettings().cacheDir;
  WriteBytes(Home("blocked"), {1});
  GetServerSettings().cacheDir = Home("blocked/cache/");
  BLOBHandle reached = 0;
  EXPECT_EQ(ExpandBLOBContainersOracle(1000, 0, &reached), -5);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__BC"), 0);
  GetServerSettings().cacheDir = cache;

  // Without the key the encrypted one waits, and the one after it is not taken either.
  ClearRC5PassPhrases();
  EXPECT_EQ(ExpandBLOBContainersOracle(1000, 0, &reached), -5);
  EXPECT_EQ(ExpandedRows(first), (std::vector<std::string>{std::to_string(a) + ":1"}));
  EXPECT_TRUE(ExpandedRows(encrypted).empty()) << "not marked";
  EXPECT_TRUE(ExpandedRows(last).empty());
  EXPECT_EQ(ExpandBLOBContainersOracle(1000, 0, &reached), -5) << "tried again, still no key";

  UnlockRC5();
  EXPECT_EQ(ExpandBLOBContainersOracle(1000, 0, &reached), 2);
  EXPECT_EQ(reached, last);
  EXPECT_EQ(ExpandedRows(encrypted), (std::vector<std::string>{std::to_string(a) + ":1", std::to_string(b) + ":2"}));
  EXPECT_EQ(ExpandedRows(last), (std::vector<std::string>{std::to_string(a) + ":1"}));
}

ORACLE_BOTH_DRIVERS(BLOBContainers);

}  // namespace
