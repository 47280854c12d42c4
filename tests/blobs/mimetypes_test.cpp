// Mime types: ids, look-ups, the file's versions, and changes that never lose a file or
// another server's change.
#include <gtest/gtest.h>

#include <filesystem>

#include "blobs/blobtypes.h"
#include "blobs/mimetypes.h"
#include "foundation/byteorder.h"
#include "foundation/lockfile.h"
#include "foundation/serversettings.h"
#include "tests/blobs/blob_fixture.h"
#include "tests/users/testhome.h"

namespace {

// Each test starts from an empty home directory and an unloaded table. Teardown frees the table,
// restores the lock retry settings and resets the server settings, so no test's table, file or
// shortened lock wait reaches the next test.
class MimeTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home directory is set before the table is freed, so the table is loaded next from this
    // test's own BLOB.mim.
    GetServerSettings().homeDir = home.Path();
    FreeBLOBMimeArray();
  }
  void TearDown() override {
    FreeBLOBMimeArray();
    // Put back because AFailedWriteKeepsTheFileAndTheTable lowers the retries to 2 tries at 1 ms.
    SetLockFileRetries(kLockFileTries, kLockFileIntervalMs);
    ResetServerSettings();
  }
  // Returns the new id, or 0 when the add is refused. The error text is kept in lastError so tests
  // can match on its message.
  uint32_t Add(const char* mime, const char* extension) {
    std::string error;
    const uint32_t id = AddAndSaveBLOBMimeType(mime, extension, &error);
    lastError = error;
    return id;
  }
  // Writes a file of records of the version, in the order given.
  void WriteFile(uint32_t version, const std::vector<BLOBMimeRecord>& records) {
    // A version 1 file uses the shorter records and every other version the current ones. The file
    // is a 4-byte little-endian version word followed by the records back to back, so two version
    // 2 records take 4 + 2 * kMimeRecordSize bytes.
    const size_t size = version == 1 ? kMimeRecordV1Size : kMimeRecordSize;
    std::vector<uint8_t> bytes(4 + size * records.size());
    PutU32LE(bytes.data(), version);
    for (size_t r = 0; r < records.size(); ++r) {
      if (version == 1)
        EncodeMimeRecordV1(records[r], bytes.data() + 4 + size * r);
      else
        EncodeMimeRecord(records[r], bytes.data() + 4 + size * r);
    }
    home.Write("BLOB.mim", bytes);
  }
  TestHome home;
  std::string lastError;
};

TEST_F(MimeTypes, IdsStartAt1000AndFollowTheLargest) {
  EXPECT_TRUE(GetBLOBMimeArray().empty());
  // On an empty table the first id is 1000.
  EXPECT_EQ(Add("application/pdf", "pdf"), 1000u);
  EXPECT_TRUE(home.Exists("BLOB.mim"));
  // With ids 1000 and 1005 in the file, the next add gets 1006, the largest id plus one, not the
  // record count plus 1000.
  WriteFile(2, {{0, 1000, "pdf", "application/pdf", ""}, {0, 1005, ".txt", "text/plain", ""}});
  EXPECT_EQ(Add("image/png", "png"), 1006u) << "the table as the file holds it now";
  EXPECT_EQ(GetBLOBTypeName(1006), "image/png");
  EXPECT_EQ(GetBLOBTypeName(1999), "UNKNOWN");
  // An id with the top bit set reads as a container of the type in its low bits.
  EXPECT_EQ(GetBLOBTypeName(0x80000000u | 1005), "Container - text/plain");
}

TEST_F(MimeTypes, LookUpsIgnoreCase) {
  // The records are written out of id order and one is hidden at level 5, so the lookups below
  // check both the sort and that hidden records are still found.
  WriteFile(2, {{0, 1003, "TXT", "text/plain", ""}, {0, 1001, ".pdf", "application/pdf", ""}, {5, 1002, "png", "image/png", ""}});
  EXPECT_EQ(FindBLOBMimeType(".pdf"), 1001u);
  EXPECT_EQ(FindBLOBMimeType(".PDF"), 1001u);
  EXPECT_EQ(FindBLOBMimeType(".txt"), 1003u);
  EXPECT_EQ(FindBLOBMimeType("TEXT/PLAIN"), 1003u) << "the table is sorted after loading";
  EXPECT_EQ(FindBLOBMimeType("image/png"), 1002u) << "hidden records are found too";
  EXPECT_EQ(FindBLOBMimeType("image/gif"), 0u);
  EXPECT_EQ(FindBLOBMimeType(nullptr), 0u);
  // An extension stored without a dot comes back with one added, and one stored with a dot keeps
  // just that one.
  EXPECT_EQ(GetBLOBMimeExtension(1003), ".TXT");
  EXPECT_EQ(GetBLOBMimeExtension(1001), ".pdf");
}

TEST_F(MimeTypes, AVersion1FileIsReadAndWrittenBackAsVersion2) {
  WriteFile(1, {{0, 1000, "tif", "image/tiff", "note"}});
  EXPECT_EQ(FindBLOBMimeType("image/tiff"), 1000u);
  EXPECT_EQ(Add("image/jpeg", "jpg"), 1001u);
  const std::vector<uint8_t> bytes = home.Read("BLOB.mim");
  ASSERT_EQ(bytes.size(), 4 + 2 * kMimeRecordSize);
  EXPECT_EQ(GetU32LE(bytes.data()), 2u);
  // Freeing the table forces the next read to load the file just written, so this checks the saved
  // version 2 records and not the table in memory.
  FreeBLOBMimeArray();
  const std::vector<BLOBMimeRecord> records = GetBLOBMimeArray();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].further, "note");
}

TEST_F(MimeTypes, LengthsHideUpdateAndTheVersion1Copy) {
  // Length limits: 255 characters are taken for a mime type and 63 for an extension, while 256 and
  // 64 are refused with id 0.
  EXPECT_NE(Add(std::string(255, 'm').c_str(), std::string(63, 'e').c_str()), 0u);
  EXPECT_EQ(Add(std::string(256, 'm').c_str(), "e"), 0u);
  EXPECT_NE(lastError.find("exceeds max length of 255"), std::string::npos);
  EXPECT_EQ(Add("a/b", std::string(64, 'e').c_str()), 0u);
  EXPECT_EQ(Add("", "e"), 0u);
  EXPECT_EQ(lastError, "Either mime type or extension has not been supplied");
  EXPECT_FALSE(GetVersion1BLOBMimeArray().has_value()) << "too long for version 1 records";

  std::string error;
  EXPECT_EQ(HideBLOBMimeType(1000, 5, &error), 0);
  EXPECT_EQ(GetBLOBMimeArray()[0].hidden, 5u);
  EXPECT_EQ(HideBLOBMimeType(4242, 1, &error), -1);
  EXPECT_EQ(UpdateBLOBMimeType({0, 4242, "x", "x/y", ""}, &error), -2);
  EXPECT_EQ(error, "BLOB Mime type 4242 could not be found to update");
  // Record 1000 is the long record from the first add. Replacing its strings with short ones lets
  // it fit a version 1 record, so the version 1 copy becomes available again.
  EXPECT_EQ(UpdateBLOBMimeType({0, 1000, "pdf", "application/pdf", ""}, &error), 0);
  EXPECT_EQ(FindBLOBMimeType(".pdf"), 1000u);
  const std::optional<std::vector<BLOBMimeRecord>> v1 = GetVersion1BLOBMimeArray();
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ((*v1)[0].mimeType, "application/pdf");
}

TEST_F(MimeTypes, AFailedWriteKeepsTheFileAndTheTable) {
  ASSERT_EQ(Add("application/pdf", "pdf"), 1000u);
  const std::vector<uint8_t> before = home.Read("BLOB.mim");
  // Another server holds the lock for longer than this one waits.
  home.WriteText("BLOB.mim.lck", "");
  SetLockFileRetries(2, 1);
  EXPECT_EQ(Add("image/png", "png"), 0u);
  EXPECT_NE(lastError.find("Unable to get mime lock file"), std::string::npos);
  EXPECT_EQ(home.Read("BLOB.mim"), before);
  EXPECT_EQ(GetBLOBMimeArray().size(), 1u);
  std::string error;
  EXPECT_EQ(HideBLOBMimeType(1000, 1, &error), -1);
  EXPECT_EQ(home.Read("BLOB.mim"), before);
  // Once the lock is gone the same add succeeds with the next id, and the lock file is removed
  // afterwards.
  std::filesystem::remove(home.File("BLOB.mim.lck"));
  EXPECT_EQ(Add("image/png", "png"), 1001u);
  EXPECT_FALSE(home.Exists("BLOB.mim.lck"));
}

// A change is never made to a table the file could not give: the file is left as it
// is, and no id is given twice.
TEST_F(MimeTypes, AFileThatCannotBeReadAgainRefusesEveryChange) {
  ASSERT_EQ(Add("application/pdf", "pdf"), 1000u);
  ASSERT_EQ(Add("image/png", "png"), 1001u);
  const std::vector<uint8_t> good = home.Read("BLOB.mim");
  // Another server leaves a file this one cannot read: of a version it does not know,
  // then cut short.
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{7, 0, 0, 0, 1, 2, 3}, std::vector<uint8_t>{2, 0}}) {
    home.Write("BLOB.mim", bad);
    EXPECT_EQ(Add("text/plain", "txt"), 0u);
    EXPECT_NE(lastError.find("Unable to read mime file"), std::string::npos) << lastError;
    std::string error;
    EXPECT_EQ(HideBLOBMimeType(1000, 1, &error), -1);
    EXPECT_EQ(UpdateBLOBMimeType({0, 1001, "png", "image/x-png", ""}, &error), -1);
    EXPECT_EQ(home.Read("BLOB.mim"), bad) << "never a one-record file over it";
    EXPECT_FALSE(home.Exists("BLOB.mim.lck"));
  }
  // With the good file back, ids carry on from its records (1000 and 1001), so the next one is
  // 1002.
  home.Write("BLOB.mim", good);
  EXPECT_EQ(Add("text/plain", "txt"), 1002u) << "the ids of the file, not reused";
  EXPECT_EQ(GetBLOBMimeArray().size(), 3u);
}

TEST_F(MimeTypes, AnUpdateKeepsTheHiddenFlag) {
  ASSERT_EQ(Add("application/pdf", "pdf"), 1000u);
  std::string error;
  ASSERT_EQ(HideBLOBMimeType(1000, 5, &error), 0);
  // The update passes hidden 0, yet the stored hidden level of 5 survives, both in memory and
  // after the reload below.
  ASSERT_EQ(UpdateBLOBMimeType({0, 1000, "PDF", "application/x-pdf", "kept?"}, &error), 0) << error;
  const std::vector<BLOBMimeRecord> records = GetBLOBMimeArray();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].hidden, 5u);
  EXPECT_EQ(records[0].mimeType, "application/x-pdf");
  EXPECT_EQ(records[0].extension, "PDF");
  FreeBLOBMimeArray();
  EXPECT_EQ(GetBLOBMimeArray()[0].hidden, 5u) << "as saved";
}

TEST_F(MimeTypes, RecordsHaveTheirSizes) {
  // Fields in order: hidden, id, extension, mime type, further.
  BLOBMimeRecord record{3, 1234, ".ext", "type/sub", "further"};
  uint8_t v2[kMimeRecordSize], v1[kMimeRecordV1Size];
  EncodeMimeRecord(record, v2);
  EncodeMimeRecordV1(record, v1);
  EXPECT_EQ(DecodeMimeRecord(v2), record);
  EXPECT_EQ(DecodeMimeRecordV1(v1), record);
  // Byte offsets: a current record has the id at 4 and the mime type at 72. A version 1 record has
  // the mime type at 16 and the further text at 80.
  EXPECT_EQ(GetU32LE(v2 + 4), 1234u);
  EXPECT_STREQ(reinterpret_cast<const char*>(v2 + 72), "type/sub");
  EXPECT_STREQ(reinterpret_cast<const char*>(v1 + 16), "type/sub");
  EXPECT_STREQ(reinterpret_cast<const char*>(v1 + 80), "further");
}

}  // namespace
