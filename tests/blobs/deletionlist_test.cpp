// The BLOB deletion list over an older store built with the store's own writers: what
// each line of the list does, containers followed into their entries (a cycle ends), and
// the deletion record.
#include <filesystem>
#include <set>
#include <vector>

#include "blobs/blobdeletionlist.h"
#include "rowstore/blobtable.h"
#include "tests/blobs/older_store_fixture.h"

namespace {

using DeletionList = OlderStoreTest;

// The BLOBs a deletion announced (to the page cache, in the server).
std::set<uint32_t> announced;
void RecordDeleted(const std::vector<uint32_t>& handles) { announced.insert(handles.begin(), handles.end()); }

TEST_F(DeletionList, WithoutAListNothingHappens) {
  const BLOBHandle a = Add(PatternBytes(10));
  EXPECT_EQ(DeleteBLOBsInDeleteList(), 0);
  EXPECT_TRUE(HasFiles(a));
  EXPECT_FALSE(std::filesystem::exists(DeletedBLOBListPath()));
  // A list that cannot be read is a failure, not an empty list.
  std::filesystem::create_directories(BLOBDeleteListPath());
  EXPECT_EQ(DeleteBLOBsInDeleteList(), -1);
  EXPECT_TRUE(HasFiles(a));
}

TEST_F(DeletionList, EachLineDeletesItsBLOBAndTheRecordSaysWhat) {
  const BLOBHandle a = Add(PatternBytes(10, 1)), b = Add(PatternBytes(10, 2), 1), c = Add(PatternBytes(10, 3));
  const BLOBHandle inner = AddContainer({b});
  const BLOBHandle container = AddContainer({inner, 0, c});
  const BLOBHandle empty = AddContainer({});
  const BLOBHandle d = Add(PatternBytes(10, 4));
  const BLOBHandle cycle = NextHandle();
  ASSERT_EQ(AddContainer({d, cycle}), cycle);  // holds itself
  ASSERT_EQ(AddContainer({cycle}), cycle + 1);
  const BLOBHandle keep = Add(PatternBytes(10, 5));
  const BLOBHandle untyped = Add(PatternBytes(10, 6));
  std::filesystem::remove(HomeBLOBInfoPath(untyped));

  const std::string list = std::to_string(a) + "\n" +       // a plain BLOB
                           "0\n" +                           // skipped
                           "x" + std::to_string(keep) + "\n" +  // a letter first: skipped
                           std::to_string(a) + "\n" +       // listed twice
                           std::to_string(container) + "abc\r\n" +  // digits then letters
                           std::to_string(empty) + "\n" +
                           std::to_string(cycle + 1) + "\n" +
                           std::to_string(untyped) + "\n" +
                           "99999999999\n" +                 // no 32-bit handle: skipped
                           "4242";                           // no such BLOB, no line end
  WriteBytes(BLOBDeleteListPath(), std::vector<uint8_t>(list.begin(), list.end()));
  announced.clear();
  SetBLOBsDeletedHook(RecordDeleted);
  ASSERT_EQ(DeleteBLOBsInDeleteList(), 0);
  SetBLOBsDeletedHook(nullptr);
  EXPECT_EQ(announced, (std::set<uint32_t>{a, b, c, inner, container, d, cycle, cycle + 1}))
      << "every BLOB deleted is announced, so nothing of it stays in the page cache";

  for (BLOBHandle gone : {a, b, c, inner, container, d, cycle, cycle + 1}) {
    EXPECT_FALSE(std::filesystem::exists(HomeBLOBDataPath(gone))) << gone;
    EXPECT_FALSE(std::filesystem::exists(HomeBLOBInfoPath(gone))) << gone;
  }
  EXPECT_TRUE(HasFiles(keep));
  EXPECT_TRUE(HasFiles(empty)) << "a container of no entries is not deleted";
  EXPECT_TRUE(std::filesystem::exists(HomeBLOBDataPath(untyped))) << "a BLOB of unknown type is not deleted";
  EXPECT_EQ(ReadBytes(BLOBDeleteListPath()), std::vector<uint8_t>(list.begin(), list.end())) << "the list stays";

  const std::optional<std::vector<uint8_t>> recordBytes = ReadBytes(DeletedBLOBListPath());
  ASSERT_TRUE(recordBytes.has_value());
  const std::string record(recordBytes->begin(), recordBytes->end());
  auto has = [&](const std::string& text) { return record.find(text) != std::string::npos; };
  char hex[16];
  auto line = [&](const char* format, BLOBHandle handle) {
    std::snprintf(hex, sizeof hex, "%08x", handle);
    std::string text = format;
    text.replace(text.find("%u"), 2, std::to_string(handle));
    text.replace(text.find("%x"), 2, hex);
    return text;
  };
  EXPECT_TRUE(has(line("Deleted BLOB %u (%x)\n", a))) << record;
  EXPECT_TRUE(has(line("Attempted to delete blob %u (%x) but doesnt exist so ignored", a))) << record;
  EXPECT_TRUE(has(line("Container entry count of BLOB %u (%x) returned 0 which is invalid, delete ignored", empty)));
  EXPECT_TRUE(has(line("Unable to get container entry handle 2 for BLOB %u (%x)", container))) << record;
  EXPECT_TRUE(has(line("BLOB %u (%x) was met before in this deletion", cycle))) << record;
  EXPECT_TRUE(has(line("Unable to read the type of BLOB %u (%x)", untyped))) << record;
  EXPECT_TRUE(has(line("Attempted to delete blob %u (%x) but doesnt exist so ignored", 4242))) << record;
  EXPECT_TRUE(has("Finished deleting BLOBs from " + BLOBDeleteListPath() + "\n")) << record;
  EXPECT_FALSE(has(line("BLOB %u (%x)", keep))) << record;
  // Entries go before their container: the inner container's entry before it.
  EXPECT_LT(record.find(line("Deleted BLOB %u (%x)", b)), record.find(line("Deleted BLOB %u (%x)", inner)));
  EXPECT_LT(record.find(line("Deleted BLOB %u (%x)", inner)), record.find(line("Deleted BLOB %u (%x)", container)));
  EXPECT_EQ(DeleteStoredBLOB(0), -1);
}

}  // namespace
