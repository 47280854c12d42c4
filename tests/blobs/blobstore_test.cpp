// Adding and retrieving BLOBs on both drivers: every size at every encryption level comes
// back byte for byte, level 2 is stored encrypted and needs the pass-phrase key, and a
// damaged BLOB is refused by its validation key.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "blobs/blobstore.h"
#include "foundation/crc32.h"
#include "tests/blobs/blob_fixture.h"

namespace {

using BLOBRoundTrip = BLOBStoreTest;

// The stored bytes of a BLOB as the store holds them, in the row or in its file.
std::vector<uint8_t> StoredBytes(BLOBHandle handle) {
  BLOBEntry entry;
  BLOBBytes stored;
  if (OpenBLOBRow(handle, &entry, &stored) != 0) return {};
  std::vector<uint8_t> bytes(stored.length);
  for (uint64_t offset = 0; offset < stored.length;) {
    const int64_t amount = ReadBLOBBytes(stored, offset, bytes.data() + offset, bytes.size() - offset);
    if (amount <= 0) return {};
    offset += static_cast<uint64_t>(amount);
  }
  return bytes;
}

// The name of a BLOB's file in the store.
std::string FileName(BLOBHandle handle) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x", handle);
  return name;
}

TEST_P(BLOBRoundTrip, EverySizeAtEveryLevelComesBackWhole) {
  UnlockRC5();
  // 1 MB is one piece of the row store; 2.5 MB plus a byte crosses pieces unevenly; the
  // smaller ones stay in the row on either store.
  const size_t sizes[] = {1, 1000, 1 << 20, (5 << 19) + 1};
  for (uint32_t level : {0u, 1u, 2u}) {
    for (size_t size : sizes) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(size) + " bytes");
      const std::vector<uint8_t> bytes = PatternBytes(size, level + 1);
      const BLOBHandle handle = Put(bytes, level);
      ASSERT_NE(handle, 0u) << GetLastMessage();
      BLOBEntry entry;
      EXPECT_EQ(Get(handle, &entry), bytes);
      EXPECT_EQ(entry.handle, handle);
      EXPECT_EQ(entry.encryptionLevel, level);
      EXPECT_EQ(entry.validationLevel, 1u);
      EXPECT_EQ(entry.validationKey, CRC32Update(bytes.data(), bytes.size(), handle));
      const std::vector<uint8_t> stored = StoredBytes(handle);
      if (level == 2) {
        EXPECT_EQ(stored.size(), (size / 8 + 1) * 8);
      } else {
        EXPECT_EQ(stored.size(), size);
      }
      if (level != 0) {
        EXPECT_NE(std::vector<uint8_t>(stored.begin(), stored.begin() + static_cast<long>(size)), bytes);
      }
    }
  }
}

// The levels work the same on both drivers and the pieces the same at every level, so
// the embedded store takes a hundred megabytes at every level and PostgreSQL at level 2;
// under the sanitizers, where bytes cost many times more, both take level 2 alone.
TEST_P(BLOBRoundTrip, AHundredMegabytes) {
  UnlockRC5();
  const std::vector<uint8_t> bytes = PatternBytes(100u << 20, 9);
#if defined(__SANITIZE_ADDRESS__)
  const bool everyLevel = false;
#else
  const bool everyLevel = GetParam() == TestDriver::SQLite;
#endif
  const std::vector<uint32_t> levels = everyLevel ? std::vector<uint32_t>{0, 1, 2} : std::vector<uint32_t>{2};
  for (uint32_t level : levels) {
    const BLOBHandle handle = Put(bytes, level);
    ASSERT_NE(handle, 0u) << GetLastMessage();
    const std::optional<std::vector<uint8_t>> back = Get(handle);
    ASSERT_TRUE(back.has_value()) << GetLastMessage();
    EXPECT_TRUE(*back == bytes) << "level " << level;
  }
}

TEST_P(BLOBRoundTrip, LevelTwoNeedsThePassPhraseKeyAcrossARestart) {
  UnlockRC5("the right phrase");
  const std::vector<uint8_t> bytes = PatternBytes(70001, 3);
  const BLOBHandle handle = Put(bytes, 2);
  ASSERT_NE(handle, 0u);
  // A restart forgets the key: the BLOB is refused, and no new level-2 BLOB is stored
  // (it would otherwise be stored plain).
  ClearRC5PassPhrases();
  EXPECT_FALSE(Get(handle).has_value());
  EXPECT_EQ(Put(bytes, 2), 0u);
  // A wrong phrase does not open it; the right one does.
  EXPECT_EQ(EnterRC5PassPhrase("a wrong phrase", 1), PassPhraseWrong);
  EXPECT_FALSE(Get(handle).has_value());
  ASSERT_EQ(EnterRC5PassPhrase("the right phrase", 1), PassPhraseVerified);
  EXPECT_EQ(Get(handle), bytes);
}

TEST_P(BLOBRoundTrip, NewBLOBsTakeTheConfiguredLevel) {
  UnlockRC5();
  const std::vector<uint8_t> bytes = PatternBytes(1000, 5);
  WriteBytes(Home("file.bin"), bytes);
  for (int level : {0, 1, 2}) {
    GetServerSettings().encryptBlobs = level;
    const BLOBHandle handle = AddBLOBEntry(Home("file.bin").c_str(), 0, 1, 3, "");
    ASSERT_NE(handle, 0u);
    BLOBEntry entry;
    EXPECT_EQ(Get(handle, &entry), bytes);
    EXPECT_EQ(entry.encryptionLevel, static_cast<uint32_t>(level));
    EXPECT_TRUE(std::filesystem::exists(Home("file.bin"))) << "the added file is left in place";
  }
}

TEST_P(BLOBRoundTrip, AnEmptyFileIsNeverStored) {
  WriteBytes(Home("empty.bin"), {});
  ResetLogState();
  EXPECT_EQ(AddBLOBEntry(Home("empty.bin").c_str(), 0, 1, 2, ""), 0u);
  EXPECT_NE(GetLastMessage().find("Not allowed to store 0 byte BLOBs, file is " + Home("empty.bin")), std::string::npos)
      << GetLastMessage();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__BLOBS"), 0);
  // One byte is a BLOB.
  EXPECT_EQ(Get(Put({7}, 0)), std::vector<uint8_t>{7});
}

// The embedded store keeps a large BLOB's bytes in a file of their own beside the
// database, named by the row; PostgreSQL keeps every BLOB in its row. Deleting a BLOB
// deletes its file.
TEST_P(BLOBRoundTrip, LargeBLOBsLieInFilesOfTheirOwnOnTheEmbeddedStore) {
  const bool files = GetParam() == TestDriver::SQLite;
  const std::vector<uint8_t> large = PatternBytes(kBLOBFileThreshold, 4), small = PatternBytes(kBLOBFileThreshold - 1, 5);
  const BLOBHandle big = Put(large, 0), little = Put(small, 0), scrambled = Put(large, 1);
  ASSERT_TRUE(big && little && scrambled) << GetLastMessage();
  EXPECT_EQ(Get(big), large);
  EXPECT_EQ(Get(little), small);
  EXPECT_EQ(Get(scrambled), large);
  EXPECT_EQ(BLOBFileDirectory().empty(), !files);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__BLOBS WHERE BYTES_FILE IS NOT NULL AND dbfile IS NULL"), files ? 2 : 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__BLOBS WHERE BYTES_FILE IS NULL AND dbfile IS NOT NULL"), files ? 1 : 3);
  if (files) {
    const std::string directory = db_->Home() + "corvane.sqlite-blobs/";
    EXPECT_EQ(BLOBFileDirectory(), directory);
    EXPECT_EQ(ReadBytes(directory + FileName(big)), large) << "plain bytes, kept as they came";
    EXPECT_NE(ReadBytes(directory + FileName(scrambled)), large) << "scrambled";
    EXPECT_EQ(ReadBytes(directory + FileName(scrambled))->size(), large.size());
    EXPECT_TRUE(std::filesystem::is_empty(directory + "pending"));
  }
  for (BLOBHandle handle : {big, little, scrambled}) EXPECT_EQ(DeleteBLOBRow(handle), 0);
  EXPECT_EQ(DeleteBLOBRow(big), -1) << "gone";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__BLOBS"), 0);
  EXPECT_FALSE(Get(big).has_value());
  if (files) {
    size_t left = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(BLOBFileDirectory()))
      left += item.is_regular_file() ? 1 : 0;
    EXPECT_EQ(left, 0u) << "deleting a BLOB deletes its file";
  }
}

// How many of the file's pages are in memory, of how many.
std::pair<size_t, size_t> PagesInMemory(const std::string& path) {
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!file.Valid() || fstat(file.Get(), &info) != 0 || info.st_size == 0) return {0, 0};
  const size_t length = static_cast<size_t>(info.st_size), page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, file.Get(), 0);
  if (mapped == MAP_FAILED) return {0, 0};
  std::vector<unsigned char> resident((length + page - 1) / page);
  const bool told = mincore(mapped, length, resident.data()) == 0;
  munmap(mapped, length);
  size_t in = 0;
  for (unsigned char r : resident) in += told && (r & 1) ? 1 : 0;
  return {in, resident.size()};
}

// A BLOB just stored is commonly read back soon (a scan checked, a document viewed): the
// files stored last are left in memory, up to kCachedBLOBBytes, so that read needs no
// disk; older ones are dropped from it as new ones come. Whether the kernel keeps what is
// left is its own choice: only what the store asks of it is checked.
TEST_P(BLOBRoundTrip, TheBLOBsStoredLastAreLeftInMemoryAndOlderOnesDropped) {
  if (GetParam() != TestDriver::SQLite) {
    EXPECT_TRUE(BLOBFileDirectory().empty()) << "PostgreSQL keeps the bytes in the rows: no file to read";
    return;
  }
  const std::vector<uint8_t> large = PatternBytes(kCachedBLOBBytes / 4, 6);
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    const BLOBHandle handle = Put(large, 0);
    ASSERT_NE(handle, 0u) << GetLastMessage();
    paths.push_back(BLOBFileDirectory() + FileName(handle));
  }
  const auto [oldestIn, pages] = PagesInMemory(paths[0]);
  ASSERT_EQ(pages, large.size() / static_cast<size_t>(sysconf(_SC_PAGESIZE)));
  // Its pages were written to the disk before its row: clean, they go when asked to.
  EXPECT_LT(oldestIn, pages / 2) << "the oldest made room for the newest";
  EXPECT_EQ(BLOBFilesLeftInMemory(), std::vector<std::string>(paths.begin() + 1, paths.end()));
}

// What a put or a delete killed half-way leaves in pending/ is put right by the next
// start: a file whose row was committed moves into place, any other goes; a file another
// server is still writing (locked) is left alone.
TEST_P(BLOBRoundTrip, TheStartPutsRightWhatAKilledPutOrDeleteLeft) {
  if (GetParam() != TestDriver::SQLite) {
    EXPECT_TRUE(BLOBFileDirectory().empty()) << "PostgreSQL keeps the bytes in the rows: nothing to put right";
    return;
  }
  const std::vector<uint8_t> large = PatternBytes(kBLOBFileThreshold + 5, 6);
  const BLOBHandle committed = Put(large, 0), deleted = Put(large, 0);
  ASSERT_TRUE(committed && deleted);
  const std::string directory = BLOBFileDirectory(), pending = directory + "pending/";
  const auto nameOf = FileName;
  // Killed after its row was committed, before the file moved out of pending/.
  std::filesystem::rename(directory + nameOf(committed), pending + nameOf(committed));
  EXPECT_EQ(Get(committed), large) << "found in pending/ meanwhile";
  // Killed after its file was named, before its row was committed; and a delete killed
  // after its row went.
  WriteBytes(pending + nameOf(committed + 100), large);
  std::filesystem::rename(directory + nameOf(deleted), pending + nameOf(deleted));
  ASSERT_EQ(Run("DELETE FROM QQQ__BLOBS WHERE BLOBHandle = " + std::to_string(deleted)), ROWDB_SUCCESS);
  // Killed while its bytes were written; and one another server writes now.
  WriteBytes(pending + "new-a1b2c3", large);
  WriteBytes(pending + "new-d4e5f6", large);
  UniqueFd writer(open((pending + "new-d4e5f6").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(flock(writer.Get(), LOCK_EX), 0);

  ASSERT_EQ(EnsureBLOBSQLTableExists(), 0) << GetLastMessage();
  EXPECT_EQ(ReadBytes(directory + nameOf(committed)), large);
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(pending)) left.push_back(item.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"new-d4e5f6"});
  EXPECT_EQ(Get(committed), large);
  writer.Reset();
  ASSERT_EQ(EnsureBLOBSQLTableExists(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(pending));
}

// The type of a BLOB is its record's: nothing is retrieved or copied for it.
TEST_P(BLOBRoundTrip, TheTypeIsReadFromTheRecordAlone) {
  const BLOBHandle handle = Put(PatternBytes(5000, 7), 0, 1234);
  ASSERT_NE(handle, 0u);
  // Damaged bytes would fail a retrieval; the type does not need them.
  ASSERT_EQ(Run("UPDATE QQQ__BLOBS SET validationKey = 1 WHERE BLOBHandle = " + std::to_string(handle)), ROWDB_SUCCESS);
  EXPECT_EQ(GetBLOBType(handle), 1234u);
  EXPECT_EQ(IsBLOBContainer(handle), 0);
  EXPECT_EQ(GetBLOBType(handle + 1), kBLOBTypeUnknownResult);
  EXPECT_EQ(IsBLOBContainer(handle + 1), -1);
  EXPECT_FALSE(std::filesystem::exists(BLOBCacheFile(handle, ".dat")));
  EXPECT_FALSE(Get(handle).has_value());
}

TEST_P(BLOBRoundTrip, ADamagedBLOBIsRefusedByItsKey) {
  UnlockRC5();
  for (uint32_t level : {0u, 1u, 2u}) {
    const BLOBHandle handle = Put(PatternBytes(5000, level), level);
    ASSERT_NE(handle, 0u);
    // One stored byte changed behind the store's back.
    std::vector<uint8_t> stored = StoredBytes(handle);
    stored[level == 2 ? 100 : 2500] ^= 0x40;
    ASSERT_EQ(PrepareOn("UPDATE QQQ__BLOBS SET dbfile = :b WHERE BLOBHandle = :h", kRowStoreMainConnection), ROWDB_SUCCESS);
    ASSERT_EQ(BindOn(1, stored.data(), static_cast<int32_t>(stored.size()), SQLT_BIN, nullptr, kRowStoreMainConnection),
              ROWDB_SUCCESS);
    ASSERT_EQ(BindOn(2, &handle, 4, SQLT_UIN, nullptr, kRowStoreMainConnection), ROWDB_SUCCESS);
    ASSERT_EQ(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kRowStoreMainConnection), ROWDB_SUCCESS);
    ResetLogState();
    EXPECT_FALSE(Get(handle).has_value()) << "level " << level;
  }
  // A BLOB in a file of its own is checked as well, also where it is sent from.
  const BLOBHandle large = Put(PatternBytes(kBLOBFileThreshold, 8), 0);
  BLOBEntry entry;
  BLOBBytes bytes;
  ASSERT_EQ(OpenBLOBRow(large, &entry, &bytes), 0);
  std::string path;
  bool temporary = false;
  ASSERT_EQ(RetrieveBLOBForSending(large, Home(""), &path, &temporary), 0);
  EXPECT_EQ(temporary, !bytes.InFile());
  if (temporary) std::filesystem::remove(path);
  if (bytes.InFile()) {
    std::fstream file(bytes.path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(777);
    file.put('\x5a');
    file.close();
    EXPECT_FALSE(Get(large).has_value());
    EXPECT_EQ(RetrieveBLOBForSending(large, Home(""), &path, &temporary), -1);
  }
  EXPECT_FALSE(Get(0).has_value());
  EXPECT_FALSE(Get(123456).has_value());
}

TEST_P(BLOBRoundTrip, RetentionRuleOfTheDocument) {
  ASSERT_EQ(Run("INSERT INTO QQQ__RETENTION_DEFAULT_RULE(RDR_TABLE_NAME, RDR_RRULE_CODE) VALUES('Invoices', 'KEEP7Y')"),
            ROWDB_SUCCESS);
  WriteBytes(Home("doc.bin"), PatternBytes(10));
  const BLOBHandle kept = AddBLOBEntry(Home("doc.bin").c_str(), 0, 1, 2, "INVOICES");
  const BLOBHandle plain = AddBLOBEntry(Home("doc.bin").c_str(), 0, 1, 2, "OTHER");
  ASSERT_NE(kept, 0u);
  ASSERT_NE(plain, 0u);
  char code[128];
  int16_t indicator = 0;
  for (auto [handle, expected] : {std::pair{kept, "KEEP7Y"}, std::pair{plain, ""}}) {
    ASSERT_EQ(PrepareOn("SELECT RETENTION_RULE_CODE FROM QQQ__BLOBS WHERE BLOBHandle = :h", kRowStoreMainConnection),
              ROWDB_SUCCESS);
    BindOn(1, &handle, 4, SQLT_UIN, nullptr, kRowStoreMainConnection);
    DefineOn(1, code, sizeof code, SQLT_STR, &indicator, nullptr, kRowStoreMainConnection);
    ASSERT_EQ(ExecuteOn(1, ROWDB_DEFAULT, kRowStoreMainConnection), ROWDB_SUCCESS);
    EXPECT_EQ(indicator == ROWDB_NULL_INDICATOR ? std::string() : std::string(code), expected);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__BLOBS WHERE CREATION_DATE IS NOT NULL"), 2);
}

// SQLite builds a new row whole in memory, its BLOB's length in zeros included, unless
// nothing with bytes follows the BLOB: the table it makes keeps the bytes last, so a large
// BLOB goes in page by page. PostgreSQL keeps the columns in their written order.
TEST_P(BLOBRoundTrip, TheBytesLieWhereTheDriverCanStreamThem) {
  RowdbConnection* connection = GetRowStoreConnection(kRowStoreMainConnection).handle.get();
  std::vector<RowdbColumnInfo> columns;
  ASSERT_EQ(RowdbDescribeTable(connection, "QQQ__BLOBS", &columns), ROWDB_SUCCESS);
  ASSERT_EQ(columns.size(), 14u);
  const size_t bytesAt = GetParam() == TestDriver::SQLite ? 13 : 8;
  EXPECT_TRUE(RowdbSameName(connection, columns[bytesAt].name, "dbfile")) << columns[bytesAt].name;
}

TEST_P(BLOBRoundTrip, AnOlderTableGainsItsRetentionColumns) {
  ASSERT_EQ(Run("DROP TABLE QQQ__BLOBS"), ROWDB_SUCCESS);
  const std::string number = Dialect().NumberType();
  ASSERT_EQ(Run("CREATE TABLE QQQ__BLOBS(BLOBHandle " + number + " PRIMARY KEY, compression " + number +
                ", location " + number + ", BLOBType " + number + ", validationLevel " + number + ", validationKey " +
                number + ", encryptionLevel " + number + ", encryptionKey " + number + ", dbfile " +
                Dialect().BlobType() + ")"),
            ROWDB_SUCCESS);
  ASSERT_EQ(EnsureBLOBSQLTableExists(), 0) << GetLastMessage();
  for (const char* column : {"RETENTION_RULE_CODE", "CREATION_DATE", "RETENTION_KEY_DATE", "DO_NOT_DELETE", "BYTES_FILE"})
    EXPECT_EQ(DoesTableHaveColumn("QQQ__BLOBS", column, kRowStoreMainConnection), 1) << column;
  EXPECT_EQ(Get(Put(PatternBytes(33), 0)), PatternBytes(33));
  EXPECT_EQ(Get(Put(PatternBytes(kBLOBFileThreshold + 1), 0)), PatternBytes(kBLOBFileThreshold + 1));
}

TEST(BLOBValidationKey, NeverChangesTheBuffer) {
  std::vector<uint8_t> bytes = PatternBytes(4097);
  const std::vector<uint8_t> before = bytes;
  for (uint32_t level : {0u, 1u, 2u})
    EXPECT_EQ(MakeBLOBValidationKey(bytes.data(), static_cast<int64_t>(bytes.size()), 1, 77, level, 99),
              CRC32Update(before.data(), before.size(), 77));
  EXPECT_EQ(bytes, before);
  EXPECT_EQ(MakeBLOBValidationKey(bytes.data(), 0, 1, 77, 0, 0), 0u);
  EXPECT_EQ(MakeBLOBValidationKey(bytes.data(), 10, 2, 77, 0, 0), 0u);
  EXPECT_EQ(MakeBLOBValidationKey(bytes.data(), 10, 1, 0, 0, 0), 0u);
  EXPECT_EQ(MakeBLOBValidationKey(bytes.data(), 10, 1, 77, 3, 0), 0u);
  EXPECT_EQ(MakeBLOBValidationKey(nullptr, 10, 1, 77, 0, 0), 0u);
}

TEST(BLOBScrambler, PiecesChainedScrambleAsTheWhole) {
  std::vector<uint8_t> whole = PatternBytes(10000), pieces = whole;
  BLOBLFSRScramble(whole.data(), whole.size(), 0x2468ace);
  uint32_t state = 0x2468ace;
  for (size_t at = 0; at < pieces.size(); at += 4096)
    state = BLOBLFSRScramble(pieces.data() + at, std::min<size_t>(4096, pieces.size() - at), state);
  EXPECT_EQ(whole, pieces);
}

ORACLE_BOTH_DRIVERS(BLOBRoundTrip);

}  // namespace
