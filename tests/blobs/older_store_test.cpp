// The older on-disk BLOB store: its records' golden bytes, the directory tree, adding and
// reading back at each scrambling level, damaged and hived BLOBs, the master file's
// versions, sorts and searches, and the deletion of a record.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "blobs/masterblobdat.h"
#include "foundation/crc32.h"
#include "rowstore/blobtable.h"
#include "tests/blobs/older_store_fixture.h"

namespace {

using OlderStore = OlderStoreTest;

// Turns pairs of hex digits into bytes and skips spaces. At a space, p steps back one, so the p +=
// 2 moves it just one place. For "0A 0B", 0x0A is read, p lands on the space, steps back to 'A',
// then forward to "0B". A final unpaired character is ignored.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> bytes;
  for (const char* p = text; p[0] && p[1]; p += 2) {
    if (*p == ' ') {
      --p;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(OlderStoreRecords, GoldenBytes) {
  const BLOBEntry entry{0x12345678, 1, 2, 0x80000002, 1, 0xA1B2C3D4, 1, 0x01020304};
  uint8_t info[kBLOBInfoFileSize];
  EncodeBLOBInfoFile(entry, info);
  // The information file is a version word of 2 followed by each field as a little-endian word.
  // For example, type 0x80000002 is stored as 02 00 00 80.
  EXPECT_EQ(std::vector<uint8_t>(info, info + sizeof info),
            Hex("02000000 78563412 01000000 02000000 02000080 01000000 D4C3B2A1 01000000 04030201"));
  EXPECT_EQ(DecodeBLOBInfoFile(info), entry);
  info[0] = 1;
  EXPECT_FALSE(DecodeBLOBInfoFile(info).has_value()) << "an information file is version 2";

  uint8_t v1[kBLOBEntryV1Size];
  // A version 1 record keeps only the first four fields, so the validation key decodes as 0.
  EncodeBLOBEntryV1(entry, v1);
  EXPECT_EQ(std::vector<uint8_t>(v1, v1 + sizeof v1), Hex("78563412 01000000 02000000 02000080"));
  const BLOBEntry back = DecodeBLOBEntryV1(v1);
  EXPECT_EQ(back.handle, entry.handle);
  EXPECT_EQ(back.blobType, entry.blobType);
  EXPECT_EQ(back.validationKey, 0u);

  uint8_t header[kBLOBDatHeaderSize];
  EncodeBLOBDatHeader(header);
  EXPECT_EQ(std::vector<uint8_t>(header, header + sizeof header), Hex("FFFFFFFF 02000000"));

  // A record that is all 0xFF counts as empty even with its first byte changed.
  std::vector<uint8_t> empty(32, 0xFF);
  empty[0] = 7;
  EXPECT_EQ(IsEmptyBLOBDatEntry(empty.data(), 2), 1);
  EXPECT_EQ(IsEmptyBLOBDatEntry(empty.data(), 1), 1);
  // Byte 20 lies inside a 32-byte version 2 record but past the 16 bytes a version 1 record reads,
  // so only the version 2 check sees it.
  empty[20] = 0;
  EXPECT_EQ(IsEmptyBLOBDatEntry(empty.data(), 2), 0);
  EXPECT_EQ(IsEmptyBLOBDatEntry(empty.data(), 1), 1) << "a version 1 record is 16 bytes";
}

TEST_F(OlderStore, DirectoriesOfAHandle) {
  // Each byte of the handle gives one directory of two hex digits, and the flattened layout drops
  // the last one. Handle 0 has no directory.
  EXPECT_EQ(ConvertHandleToBLOBDir(0x12345678, false), "12/34/56/78/");
  EXPECT_EQ(ConvertHandleToBLOBDir(0x12345678, true), "12/34/56/");
  EXPECT_EQ(ConvertHandleToBLOBDir(0xab, false), "00/00/00/ab/");
  EXPECT_EQ(ConvertHandleToBLOBDir(0), "");
  EXPECT_EQ(HomeBLOBDataPath(0x12345678), Home("12/34/56/78/12345678"));
  EXPECT_EQ(HomeBLOBInfoPath(0x12345678), Home("12/34/56/78/12345678.dat"));
  GetServerSettings().flattenBlobs = 1;
  EXPECT_EQ(HomeBLOBDataPath(0x12345678), Home("12/34/56/12345678"));

  // The store tells which layout it has from where a handle's files are.
  std::filesystem::create_directories(Home("12/34/56"));
  // An information file at the flattened place makes detection return 1 and set flattenBlobs. Once
  // the full-depth directory exists, detection returns 0 and clears it again. A handle with no
  // files at all returns 0.
  WriteBytes(Home("12/34/56/12345678.dat"), {1});
  EXPECT_EQ(DetectFlattenedBLOBStore(Home(), 0x12345678), 1);
  EXPECT_EQ(GetServerSettings().flattenBlobs, 1);
  std::filesystem::create_directories(Home("12/34/56/78"));
  EXPECT_EQ(DetectFlattenedBLOBStore(Home(), 0x12345678), 0);
  EXPECT_EQ(GetServerSettings().flattenBlobs, 0);
  EXPECT_EQ(DetectFlattenedBLOBStore(Home(), 0x11111111), 0);
}

TEST_F(OlderStore, EverySizeAtBothLevelsComesBackWhole) {
  for (uint32_t level : {0u, 1u}) {
    for (size_t size : {size_t{1}, size_t{4096}, size_t{70001}}) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << size << " bytes");
      // The seed differs for each case, so no two cases store the same bytes.
      const std::vector<uint8_t> bytes = PatternBytes(size, static_cast<uint32_t>(size + level));
      const BLOBHandle expected = NextHandle();
      const BLOBHandle handle = Add(bytes, level);
      ASSERT_EQ(handle, expected) << GetLastMessage();
      ASSERT_TRUE(HasFiles(handle));
      const std::optional<BLOBEntry> info = ReadBLOBInfoFile(HomeBLOBInfoPath(handle));
      ASSERT_TRUE(info.has_value());
      // The key is a CRC32 over the original, unscrambled bytes, seeded with the handle.
      EXPECT_EQ(info->validationKey, CRC32Update(bytes.data(), bytes.size(), handle));
      EXPECT_EQ(info->encryptionLevel, level);
      EXPECT_EQ(ReadBytes(HomeBLOBDataPath(handle)) == bytes, level == 0) << "level 1 stores scrambled bytes";
      EXPECT_EQ(GetStoredBLOBFileSize(handle), static_cast<int64_t>(size));
      EXPECT_EQ(ValidateStoredBLOB(handle), 1);
      ASSERT_EQ(RetrieveStoredBLOBEntry(handle, Home("out.bin").c_str()), 0) << GetLastMessage();
      EXPECT_EQ(ReadBytes(Home("out.bin")), bytes);
    }
  }
}

TEST_F(OlderStore, DamagedAndHivedBLOBsAreNotHandedOut) {
  const BLOBHandle handle = Add(PatternBytes(5000), 1);
  ASSERT_NE(handle, 0u);
  std::vector<uint8_t> stored = *ReadBytes(HomeBLOBDataPath(handle));
  // Flips one bit of the stored scrambled data. Validation now returns 0, and retrieval refuses
  // with -1 and no output file.
  stored[4000] ^= 0x10;
  WriteBytes(HomeBLOBDataPath(handle), stored);
  EXPECT_EQ(ValidateStoredBLOB(handle), 0);
  EXPECT_EQ(RetrieveStoredBLOBEntry(handle, Home("out.bin").c_str()), -1);
  EXPECT_FALSE(std::filesystem::exists(Home("out.bin"))) << "nothing of a damaged BLOB is written";

  const BLOBHandle hived = Add(PatternBytes(10), 0);
  UniqueFd master = OpenRegularFile(MasterBLOBDatPath(), O_RDWR);
  BLOBDatLayout layout;
  ASSERT_EQ(ReadBLOBDatLayout(master.Get(), &layout), 2);
  BLOBEntry entry;
  ASSERT_TRUE(ReadBLOBDatRecord(master.Get(), layout, 1, &entry));
  ASSERT_EQ(entry.handle, hived);
  // Record index 1 is the second record in the master, the hived BLOB's. Setting its location to 2
  // makes it hived: validation returns 2 and retrieval returns -2.
  entry.location = 2;
  ASSERT_TRUE(WriteBLOBDatRecord(master.Get(), layout, 1, entry));
  EXPECT_EQ(IsBLOBHived(hived), 1);
  EXPECT_EQ(IsBLOBHived(handle), 0);
  EXPECT_EQ(ValidateStoredBLOB(hived), 2);
  EXPECT_EQ(RetrieveStoredBLOBEntry(hived, Home("out.bin").c_str()), -2);
  EXPECT_EQ(ValidateStoredBLOB(0), -1);
  EXPECT_EQ(ValidateStoredBLOB(987654), -1) << "no record";
}

TEST_F(OlderStore, AFailedAddLeavesNothingBehind) {
  WriteBytes(Home("in.bin"), PatternBytes(100));
  // The arguments after the type are the validation level, the encryption level and the key. Here
  // a validation level of 0 and an encryption level of 2 are each refused.
  EXPECT_EQ(AddV2BLOBEntry(Home("in.bin").c_str(), 0, 1, 2, 0, 0, 0), 0u) << "validation level 1 only";
  EXPECT_EQ(AddV2BLOBEntry(Home("in.bin").c_str(), 0, 1, 2, 1, 2, 5), 0u) << "RC5 is not written here";

  // A data file already at the next handle's place is never overwritten.
  const BLOBHandle next = NextHandle();
  // A data file is planted where the next handle's files would go.
  std::filesystem::create_directories(Home(ConvertHandleToBLOBDir(next)));
  WriteBytes(HomeBLOBDataPath(next), {9, 9, 9});
  EXPECT_EQ(AddV2BLOBEntry(Home("in.bin").c_str(), 0, 1, 2, 1, 0, 0), 0u);
  EXPECT_EQ(ReadBytes(HomeBLOBDataPath(next)), (std::vector<uint8_t>{9, 9, 9}));
  EXPECT_FALSE(std::filesystem::exists(HomeBLOBInfoPath(next)));

  // A master of an unknown version takes no record, and the BLOB's files go again.
  WriteBytes(MasterBLOBDatPath(), {0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0});
  const BLOBHandle refused = NextHandle();
  EXPECT_EQ(AddV2BLOBEntry(Home("in.bin").c_str(), 0, 1, 2, 1, 0, 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(HomeBLOBDataPath(refused)));
  EXPECT_FALSE(std::filesystem::exists(HomeBLOBInfoPath(refused)));
  EXPECT_EQ(ValidateStoredBLOB(refused), -1);
  EXPECT_NE(GetLastMessage().find("Unknown blob version"), std::string::npos) << GetLastMessage();
}

TEST_F(OlderStore, AVersion1MasterTakesVersion1Records) {
  // An older archive's master has no header and 16-byte records.
  std::vector<uint8_t> master(kBLOBEntryV1Size);
  // One 16-byte record of handle 7 with no header. After the add the file is 32 bytes, two version
  // 1 records, and the new handle's record is found at byte offset 16.
  EncodeBLOBEntryV1(BLOBEntry{7, 0, 1, 2}, master.data());
  WriteBytes(MasterBLOBDatPath(), master);
  const std::vector<uint8_t> bytes = PatternBytes(300);
  const BLOBHandle handle = Add(bytes, 1);
  ASSERT_NE(handle, 0u) << GetLastMessage();
  EXPECT_EQ(FileSize(MasterBLOBDatPath()), 32) << "a version 1 record, never a 32-byte one";
  UniqueFd fd = OpenRegularFile(MasterBLOBDatPath(), O_RDONLY);
  int version = 0;
  EXPECT_EQ(FindBLOBDatEntry(fd.Get(), handle, &version), 16);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(ValidateStoredBLOB(handle), 1) << "a version 1 master keeps no keys";
  // The keys come from the information file, so the scrambled bytes still come back.
  ASSERT_EQ(RetrieveStoredBLOBEntry(handle, Home("out.bin").c_str()), 0) << GetLastMessage();
  EXPECT_EQ(ReadBytes(Home("out.bin")), bytes);
}

// Writes a master of the version holding records of the handles in the order given.
void WriteMaster(const std::string& path, int version, const std::vector<uint32_t>& handles) {
  std::vector<uint8_t> bytes;
  if (version == 2) {
    bytes.resize(kBLOBDatHeaderSize);
    EncodeBLOBDatHeader(bytes.data());
  }
  for (uint32_t handle : handles) {
    uint8_t record[kBLOBEntrySize];
    const BLOBEntry entry{handle, 0, 1, handle % 7, 1, handle * 3, 0, 0};
    if (version == 2)
      EncodeBLOBEntry(entry, record);
    else
      EncodeBLOBEntryV1(entry, record);
    bytes.insert(bytes.end(), record, record + (version == 2 ? kBLOBEntrySize : kBLOBEntryV1Size));
  }
  WriteBytes(path, bytes);
}

TEST_F(OlderStore, SortedMastersAreSearchedByHalvesAndStillFindEverything) {
  std::vector<uint32_t> handles(200);
  // Handles 5, 8, ..., 602 plus 0xF0000000 make 201 records. The gaps leave values such as 6
  // absent.
  for (size_t i = 0; i < handles.size(); ++i) handles[i] = static_cast<uint32_t>(3 * i + 5);
  handles.push_back(0xF0000000u);  // above bit 31: compared unsigned
  std::mt19937 random(7);
  for (int version : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "version " << version);
    ResetBLOBDatState();
    std::vector<uint32_t> shuffled = handles;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    WriteMaster(MasterBLOBDatPath(), version, shuffled);
    EXPECT_EQ(IsBLOBDatSorted(), 0);
    // Each version's master is refused by the other version's sort.
    EXPECT_EQ(version == 1 ? SortBLOBDatVersion2() : SortBLOBDatVersion1(), -1) << "a sort of the other version";
    EXPECT_EQ(EnsureMasterBLOBSorted(), 0);
    EXPECT_EQ(IsBLOBDatSorted(), 1);
    std::vector<uint32_t> sorted = handles;
    std::sort(sorted.begin(), sorted.end());
    UniqueFd fd = OpenRegularFile(MasterBLOBDatPath(), O_RDONLY);
    const int64_t header = version == 2 ? 8 : 0, size = version == 2 ? 32 : 16;
    for (size_t i = 0; i < sorted.size(); ++i) {
      int found = 0;
      // After the sort the i-th smallest handle lies at header + i * size. For version 2, handle
      // 11 (i = 2) is at 8 + 2 * 32 = 72. The file offset is left at that record.
      ASSERT_EQ(FindBLOBDatEntry(fd.Get(), sorted[i], &found), header + static_cast<int64_t>(i) * size) << sorted[i];
      EXPECT_EQ(found, version);
      EXPECT_EQ(lseek(fd.Get(), 0, SEEK_CUR), header + static_cast<int64_t>(i) * size);
    }
    // 6 falls in a gap and 0xFFFFFFFF is above every handle, so both return -2.
    EXPECT_EQ(FindBLOBDatEntry(fd.Get(), 6, nullptr), -2);
    EXPECT_EQ(FindBLOBDatEntry(fd.Get(), 0xFFFFFFFFu, nullptr), -2);
  }
  // A record appended below the others after the sort is still found.
  const BLOBEntry late{1, 0, 1, 2, 1, 1, 0, 0};
  ASSERT_EQ(AppendBLOBDatEntry(MasterBLOBDatPath(), late), 0);
  UniqueFd fd = OpenRegularFile(MasterBLOBDatPath(), O_RDONLY);
  // The appended record sits after the 201 sorted ones, at 8 + 201 * 32 = 6440, and makes the
  // master unsorted again.
  EXPECT_EQ(FindBLOBDatEntry(fd.Get(), 1, nullptr), 8 + 201 * 32);
  EXPECT_EQ(IsBLOBDatSorted(), 0);
  std::filesystem::remove(MasterBLOBDatPath());
  EXPECT_EQ(IsBLOBDatSorted(), 1) << "no master: nothing to sort";
  // A master of unknown version 9 makes the sorted check return -1.
  WriteBytes(MasterBLOBDatPath(), {0xFF, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0});
  EXPECT_EQ(IsBLOBDatSorted(), -1);
}

TEST_F(OlderStore, DeletingARecordClearsItAndTheBLOBsFiles) {
  const BLOBHandle a = Add(PatternBytes(10)), b = Add(PatternBytes(20));
  ASSERT_TRUE(HasFiles(a) && HasFiles(b));
  static std::vector<uint32_t> announced;
  announced.clear();
  SetBLOBsDeletedHook([](const std::vector<uint32_t>& handles) { announced = handles; });
  EXPECT_EQ(DeleteBLOBDatEntry(a), 0);
  SetBLOBsDeletedHook(nullptr);
  EXPECT_EQ(announced, std::vector<uint32_t>{a}) << "its pages and cache copies go with it";
  EXPECT_FALSE(std::filesystem::exists(HomeBLOBDataPath(a)));
  EXPECT_FALSE(std::filesystem::exists(HomeBLOBInfoPath(a)));
  EXPECT_TRUE(HasFiles(b));
  const std::vector<uint8_t> master = *ReadBytes(MasterBLOBDatPath());
  // Header plus two 32-byte records. The first record (a's) is zeroed in place rather than
  // removed, so b's handle is still at byte 40.
  ASSERT_EQ(master.size(), 8u + 64u);
  EXPECT_TRUE(std::all_of(master.begin() + 8, master.begin() + 40, [](uint8_t x) { return x == 0; }))
      << "the whole 32-byte record is cleared";
  EXPECT_EQ(GetU32LE(master.data() + 40), b);
  // The cleared record is no longer found, so a second delete returns -2. Handle 0 returns -1, and
  // the handle counter is not rolled back.
  EXPECT_EQ(DeleteBLOBDatEntry(a), -2);
  EXPECT_EQ(DeleteBLOBDatEntry(0), -1);
  EXPECT_EQ(GetNextBLOBHandle(), b + 1);
}

}  // namespace
