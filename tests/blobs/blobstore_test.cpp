// Adding and retrieving BLOBs on both drivers: every size at every encryption level comes
// back byte for byte, level 2 is stored encrypted and needs the pass-phrase key, and a
// damaged BLOB is refused by its validation key.
#include <filesystem>

#include "blobs/blobstore.h"
#include "foundation/crc32.h"
#include "tests/blobs/blob_fixture.h"

namespace {

using BLOBRoundTrip = BLOBStoreTest;

// The stored bytes of a BLOB as the row store holds them.
std::vector<uint8_t> StoredBytes(BLOBHandle handle) {
  BLOBEntry entry;
  RowdbLob lob;
  if (OpenBLOBRow(handle, &entry, &lob) != 0) return {};
  std::vector<uint8_t> bytes(lob.length);
  uint32_t offset = 1;
  while (offset - 1 < lob.length) {
    uint32_t amount = 0;
    const int status = RowdbLobRead(GetOracleConnection(kOracleMainConnection).handle.get(), &lob, &amount, offset,
                                    bytes.data() + offset - 1, static_cast<uint32_t>(lob.length - (offset - 1)));
    if (status != ROWDB_SUCCESS && status != ROWDB_NEED_DATA) return {};
    offset += amount;
  }
  return bytes;
}

TEST_P(BLOBRoundTrip, EverySizeAtEveryLevelComesBackWhole) {
  UnlockRC5();
  // 1 MB is one piece of the row store; 2.5 MB plus a byte crosses pieces unevenly.
  const size_t sizes[] = {0, 1, 1 << 20, (5 << 19) + 1};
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
      EXPECT_EQ(entry.validationKey, size == 0 ? 0u : CRC32Update(bytes.data(), bytes.size(), handle));
      const std::vector<uint8_t> stored = StoredBytes(handle);
      if (level == 2) {
        EXPECT_EQ(stored.size(), (size / 8 + 1) * 8);
      } else {
        EXPECT_EQ(stored.size(), size);
      }
      if (level != 0 && size > 0) {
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

TEST_P(BLOBRoundTrip, ADamagedBLOBIsRefusedByItsKey) {
  UnlockRC5();
  for (uint32_t level : {0u, 1u, 2u}) {
    const BLOBHandle handle = Put(PatternBytes(5000, level), level);
    ASSERT_NE(handle, 0u);
    // One stored byte changed behind the store's back.
    std::vector<uint8_t> stored = StoredBytes(handle);
    stored[level == 2 ? 100 : 2500] ^= 0x40;
    ASSERT_EQ(PrepareOn("UPDATE QQQ__BLOBS SET dbfile = :b WHERE BLOBHandle = :h", kOracleMainConnection), ROWDB_SUCCESS);
    ASSERT_EQ(BindOn(1, stored.data(), static_cast<int32_t>(stored.size()), SQLT_BIN, nullptr, kOracleMainConnection),
              ROWDB_SUCCESS);
    ASSERT_EQ(BindOn(2, &handle, 4, SQLT_UIN, nullptr, kOracleMainConnection), ROWDB_SUCCESS);
    ASSERT_EQ(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kOracleMainConnection), ROWDB_SUCCESS);
    ResetLogState();
    EXPECT_FALSE(Get(handle).has_value()) << "level " << level;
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
    ASSERT_EQ(PrepareOn("SELECT RETENTION_RULE_CODE FROM QQQ__BLOBS WHERE BLOBHandle = :h", kOracleMainConnection),
              ROWDB_SUCCESS);
    BindOn(1, &handle, 4, SQLT_UIN, nullptr, kOracleMainConnection);
    DefineOn(1, code, sizeof code, SQLT_STR, &indicator, nullptr, kOracleMainConnection);
    ASSERT_EQ(ExecuteOn(1, ROWDB_DEFAULT, kOracleMainConnection), ROWDB_SUCCESS);
    EXPECT_EQ(indicator == ROWDB_NULL_INDICATOR ? std::string() : std::string(code), expected);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__BLOBS WHERE CREATION_DATE IS NOT NULL"), 2);
}

// SQLite builds a new row whole in memory, its BLOB's length in zeros included, unless
// nothing with bytes follows the BLOB: the table it makes keeps the bytes last, so a large
// BLOB goes in page by page. PostgreSQL keeps the columns in their written order.
TEST_P(BLOBRoundTrip, TheBytesLieWhereTheDriverCanStreamThem) {
  RowdbConnection* connection = GetOracleConnection(kOracleMainConnection).handle.get();
  std::vector<RowdbColumnInfo> columns;
  ASSERT_EQ(RowdbDescribeTable(connection, "QQQ__BLOBS", &columns), ROWDB_SUCCESS);
  ASSERT_EQ(columns.size(), 13u);
  const size_t bytesAt = GetParam() == TestDriver::SQLite ? 12 : 8;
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
  for (const char* column : {"RETENTION_RULE_CODE", "CREATION_DATE", "RETENTION_KEY_DATE", "DO_NOT_DELETE"})
    EXPECT_EQ(DoesTableHaveColumn("QQQ__BLOBS", column, kOracleMainConnection), 1) << column;
  EXPECT_EQ(Get(Put(PatternBytes(33), 0)), PatternBytes(33));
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
