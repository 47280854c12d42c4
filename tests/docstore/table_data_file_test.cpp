// Table data files: a two-row file built by hand from the layout, read by the readers;
// the writer's files read back; rows deleted, marked and cleared in place; counts; files
// that are not data files of the document refused; and the empty-set fill of
// FilterSearchRows from a scan.
#include "docstore/table_data_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "docstore/row_hooks.h"
#include "docstore/search_match.h"
#include "docstore_fixture.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "golden_bytes.h"

namespace {

// N Int32 at 0, S String (7 characters) at 4: rows of 4 + 4 + 8 = 16 bytes.
DocumentDefinition Orders(const std::string& home) {
  return MakeDocument("ORDERS", {{"N", FieldTypeInt32, 4}, {"S", FieldTypeString, 8, 7}}, home);
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }


// The file as the layout describes it: version 2, H 8192, the definition and field
// records, zeros up to H, then a live row (N 7, S "ab") and a deleted row.
std::vector<uint8_t> GoldenTwoRowFile(const DocumentDefinition& d) {
  std::vector<uint8_t> file(8192 + 2 * 16, 0);
  Word(file, 0, 2);
  Word(file, 4, 8192);
  DocumentDefinition recorded = d;
  recorded.headerSize = 8192;
  EncodeDocumentDefinition(recorded, std::span<uint8_t, kDocumentDefinitionSize>(file.data() + 8, 2216));
  EncodeFieldDefinition(d.fields[0], std::span<uint8_t, kFieldDefinitionSize>(file.data() + 2224, 540));
  EncodeFieldDefinition(d.fields[1], std::span<uint8_t, kFieldDefinitionSize>(file.data() + 2764, 540));
  Word(file, 8192, 0);       // live
  Word(file, 8196, 7);       // N
  file[8200] = 'a';          // S
  file[8201] = 'b';
  Word(file, 8208, 1);       // deleted, its fields zero
  return file;
}

class TableDataFileTest : public DocstoreTest {
 protected:
  void SetUp() override {
    DocstoreTest::SetUp();
    Install({Orders(home_)});
    d_ = FindDocument("ORDERS");
  }
  void TearDown() override {
    SetRowStoreHooks({});
    DocstoreTest::TearDown();
  }
  void WriteFile(const std::vector<uint8_t>& bytes) {
    WriteWholeFile(d_->dataFile, std::string(bytes.begin(), bytes.end()));
  }
  // A new file of the document with the rows (N, S), every third one deleted after.
  void WriteRows(int count) {
    ASSERT_EQ(CreateTableDataFile(d_), 0) << GetLastMessage();
    TableDataFile file;
    ASSERT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Append, file), 0);
    std::vector<uint8_t> row(16, 0);
    for (int n = 0; n < count; ++n) {
      PutU32LE(row.data(), static_cast<uint32_t>(n));
      std::snprintf(reinterpret_cast<char*>(row.data() + 4), 8, "r%d", n % 1000);
      uint32_t position = 0;
      ASSERT_EQ(AppendRowToFile(file, row.data(), &position), 0);
      ASSERT_EQ(position, 8192u + 16u * static_cast<uint32_t>(n));
    }
  }
  DocumentDefinition* d_ = nullptr;
};

TEST_F(TableDataFileTest, TheReadersTakeAFileBuiltFromTheLayout) {
  const std::vector<uint8_t> golden = GoldenTwoRowFile(*d_);
  WriteFile(golden);
  // The writer's header is the same bytes.
  const std::vector<uint8_t> header = EncodeTableDataHeader(*d_);
  ASSERT_EQ(header.size(), 8192u);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), golden.begin()));

  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    TableDataFile file;
    ASSERT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Read, file), 0) << GetLastMessage();
    EXPECT_EQ(file.headerSize, 8192);
    EXPECT_EQ(file.rowSize, 16);
    std::vector<uint8_t> row(16, 0xEE);
    auto next = [&] { return buffered ? GetBufferedNextRowFromFile(file, row.data()) : GetNextRowFromFile(file, row.data()); };
    ASSERT_EQ(next(), 16);
    EXPECT_EQ(GetU32LE(row.data()), 7u);
    EXPECT_STREQ(reinterpret_cast<const char*>(row.data() + 4), "ab");
    EXPECT_EQ(GetU32LE(row.data() + 12), 8192u) << "the row identifier is the position of its status word";
    EXPECT_EQ(next(), 0) << "deleted";
    EXPECT_EQ(next(), -1);
  }
  int64_t live = -1, other = -1;
  EXPECT_EQ(CountTableDataRows(d_, live, other), 0);
  EXPECT_EQ(live, 1);
  EXPECT_EQ(other, 1);

  // Headers grow in blocks.
  EXPECT_EQ(TableDataHeaderSize(11), 8192);
  EXPECT_EQ(TableDataHeaderSize(12), 16384);
  EXPECT_EQ(TableDataHeaderSize(0), 8192);
}

TEST_F(TableDataFileTest, RowsAreDeletedMarkedAndClearedInPlace) {
  WriteRows(5);
  TableDataFile file;
  ASSERT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Update, file), 0);
  std::vector<uint8_t> row(16);
  ASSERT_EQ(GetNextRowFromFile(file, row.data()), 16);  // row 0 stays
  ASSERT_EQ(DeleteNextRowInFile(file, *d_), 0);         // row 1
  ASSERT_EQ(MarkNextRowInFile(file), 0);                // row 2
  ASSERT_EQ(GetNextRowFromFile(file, row.data()), 16) << "each leaves the position at the next row";
  EXPECT_EQ(GetU32LE(row.data()), 3u);
  ASSERT_EQ(SeekTableDataRow(file, 8192 + 16), 0);
  ASSERT_EQ(DeleteNextRowInFile(file, *d_), 0) << "deleting a deleted row again";
  ASSERT_EQ(SeekTableDataRow(file, 8192 + 4 * 16), 0);
  ASSERT_EQ(MarkNextRowInFile(file), 0);
  EXPECT_EQ(DeleteNextRowInFile(file, *d_), -1) << "at the end";
  EXPECT_EQ(MarkNextRowInFile(file), -1);
  for (uint32_t bad : {0u, 8191u, 8192u + 8u, 8192u + 5u * 16u})
    EXPECT_EQ(SeekTableDataRow(file, bad), -1) << bad;

  const std::string bytes = ReadWholeFile(d_->dataFile);
  const auto status = [&](int n) { return GetU32LE(reinterpret_cast<const uint8_t*>(bytes.data()) + 8192 + 16 * n); };
  EXPECT_EQ(status(1), 1u);
  EXPECT_EQ(bytes.substr(8192 + 16 + 4, 12), std::string(12, '\0')) << "a deleted row's fields are zeros";
  EXPECT_EQ(status(2), 2u);
  EXPECT_EQ(status(4), 2u);
  int64_t live = 0, other = 0;
  ASSERT_EQ(CountTableDataRows(d_, live, other), 0);
  EXPECT_EQ(live, 2);
  EXPECT_EQ(other, 3);

  // A marked row is read like a deleted one until the marks are cleared.
  ASSERT_EQ(ClearAllRowMarks(d_), 0);
  ASSERT_EQ(CountTableDataRows(d_, live, other), 0);
  EXPECT_EQ(live, 4);
  EXPECT_EQ(other, 1);
  TableDataFile reader;
  ASSERT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Read, reader), 0);
  EXPECT_EQ(DeleteNextRowInFile(reader, *d_), -1) << "a file opened for reading is not written";
}

TEST_F(TableDataFileTest, TheBufferedReaderReadsWhatTheOtherReads) {
  WriteRows(10000);  // 160,000 bytes of rows: several windows
  TableDataFile a, b;
  ASSERT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Read, a), 0);
  ASSERT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Read, b), 0);
  std::vector<uint8_t> one(16), two(16);
  int rows = 0;
  for (;;) {
    const int got = GetNextRowFromFile(a, one.data());
    ASSERT_EQ(GetBufferedNextRowFromFile(b, two.data()), got);
    if (got < 0) break;
    ASSERT_EQ(one, two) << rows;
    ++rows;
  }
  EXPECT_EQ(rows, 10000);
  // A seek sets the buffered reader's place too.
  ASSERT_EQ(SeekTableDataRow(b, 8192 + 16 * 4242), 0);
  ASSERT_EQ(GetBufferedNextRowFromFile(b, two.data()), 16);
  EXPECT_EQ(GetU32LE(two.data()), 4242u);
}

TEST_F(TableDataFileTest, OpeningNeverCreatesAndRefusesWhatIsNoDataFileOfTheDocument) {
  TableDataFile file;
  EXPECT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Read, file), kTableDataFileMissing);
  EXPECT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Update, file), kTableDataFileMissing);
  EXPECT_FALSE(FileExists(d_->dataFile));
  int64_t live = -1, other = -1;
  EXPECT_EQ(CountTableDataRows(d_, live, other), 0);
  EXPECT_EQ(live + other, 0);
  EXPECT_EQ(ClearAllRowMarks(d_), 0);
  EXPECT_FALSE(FileExists(d_->dataFile));

  const std::vector<uint8_t> golden = GoldenTwoRowFile(*d_);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "does not appear to be a valid database table"});
  std::vector<uint8_t> bytes = golden;
  Word(bytes, 0, 3);
  cases.push_back({"version 3", bytes, "does not appear to be a version 2 database table"});
  bytes = golden;
  Word(bytes, 4, 7);
  cases.push_back({"header of 7 bytes", bytes, "does not appear to be a valid version 2 database table"});
  bytes = golden;
  Word(bytes, 4, 1u << 30);
  cases.push_back({"header past the end", bytes, "does not appear to be a valid version 2 database table"});
  bytes = golden;
  bytes.resize(100);
  cases.push_back({"header cut short", bytes, "does not appear to be a valid version 2 database table"});
  bytes = golden;
  Word(bytes, 8 + 128, 3);  // numFields
  cases.push_back({"another field count", bytes, "does not hold rows of document ORDERS"});
  bytes = golden;
  Word(bytes, 2224 + 512 + 8, 8);  // the first field's type
  cases.push_back({"another field type", bytes, "does not hold rows of document ORDERS"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(c.bytes);
    EXPECT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Read, file), -1);
    EXPECT_NE(GetLastMessage().find(c.message), std::string::npos) << GetLastMessage();
    EXPECT_EQ(CountTableDataRows(d_, live, other), -1);
  }

  // A last row cut short is a read error, never a row.
  bytes = golden;
  bytes.resize(bytes.size() - 3);
  WriteFile(bytes);
  ASSERT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Read, file), 0);
  std::vector<uint8_t> row(16);
  EXPECT_EQ(GetNextRowFromFile(file, row.data()), 16);
  EXPECT_EQ(GetNextRowFromFile(file, row.data()), -2);
  EXPECT_EQ(CountTableDataRows(d_, live, other), -2);
}

TEST_F(TableDataFileTest, CreatingNeverOverwritesAFile) {
  WriteRows(3);
  const std::string before = ReadWholeFile(d_->dataFile);
  EXPECT_EQ(CreateTableDataFile(d_), -1);
  EXPECT_EQ(ReadWholeFile(d_->dataFile), before);
  // A new data file in another directory takes the full-text files beside it, and only
  // those.
  const std::string other = home_ + "hive/";
  ASSERT_TRUE(std::filesystem::create_directory(other));
  for (const std::string& dir : {home_, other}) {
    WriteWholeFile(dir + "ORDERS.fts", "w");
    WriteWholeFile(dir + "ORDERS.chn", "c");
  }
  DocumentDefinition copy = *d_;
  ASSERT_EQ(CreateTableDataFile(&copy, (other + "ORDERS.dat").c_str()), 0);
  EXPECT_EQ(copy.headerSize, 8192);
  EXPECT_FALSE(FileExists(other + "ORDERS.fts"));
  EXPECT_FALSE(FileExists(other + "ORDERS.chn"));
  EXPECT_TRUE(FileExists(home_ + "ORDERS.fts"));
  EXPECT_EQ(FileSize(other + "ORDERS.dat"), 8192);
}

TEST_F(TableDataFileTest, DocumentRowsCountTheRowStoreAndTheDataFile) {
  RowStoreHooks store;
  store.countRows = [](const DocumentDefinition*) { return 40LL; };
  SetRowStoreHooks(store);
  int64_t live = 0, other = 0;
  ASSERT_EQ(CountDocumentRows("orders", live, other), 0);
  EXPECT_EQ(live, 40);
  EXPECT_EQ(other, 0);
  WriteFile(GoldenTwoRowFile(*d_));
  ASSERT_EQ(CountDocumentRows("ORDERS", live, other), 0);
  EXPECT_EQ(live, 41);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(CountDocumentRows("NONE", live, other), -1);
  store.countRows = [](const DocumentDefinition*) { return -1LL; };
  SetRowStoreHooks(store);
  EXPECT_EQ(CountDocumentRows("ORDERS", live, other), -1);
}

// The record of the file the row store holds the moved rows of: its stamp, or none.
std::string gMovedStamp;

// Between a compression's commit and the removal of its file, the file's rows are in the
// row store already: they count there alone. A record of another file counts the file.
TEST_F(TableDataFileTest, AFileWhoseRowsWereMovedIsNotCountedAgain) {
  RowStoreHooks store;
  store.countRows = [](const DocumentDefinition*) { return 41LL; };
  store.findMovedDataFile = [](const char*, std::string* stamp) {
    *stamp = gMovedStamp;
    return gMovedStamp.empty() ? 0 : 1;
  };
  SetRowStoreHooks(store);
  WriteFile(GoldenTwoRowFile(*d_));
  TableDataFile file;
  ASSERT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Read, file), 0);
  const struct {
    std::string stamp;
    int64_t live;
    int64_t other;
  } cases[] = {
      {"", 42, 1},                          // no record: the file's rows are not stored yet
      {TableDataFileStamp(file), 41, 0},    // this file's rows are stored: counted once
      {"1:2:3:4.000000005", 42, 1},        // a record of a file that is gone
  };
  for (const auto& c : cases) {
    gMovedStamp = c.stamp;
    int64_t live = 0, other = 0;
    ASSERT_EQ(CountDocumentRows("ORDERS", live, other), 0) << c.stamp;
    EXPECT_EQ(live, c.live) << c.stamp;
    EXPECT_EQ(other, c.other) << c.stamp;
  }
  gMovedStamp.clear();
  store.findMovedDataFile = [](const char*, std::string*) { return -1; };
  SetRowStoreHooks(store);
  int64_t live = 0, other = 0;
  EXPECT_EQ(CountDocumentRows("ORDERS", live, other), -1);
}

TEST_F(TableDataFileTest, AnEmptySetIsFilledFromAScanOfTheDataFile) {
  WriteRows(3000);
  TableDataFile file;
  ASSERT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Update, file), 0);
  ASSERT_EQ(SeekTableDataRow(file, 8192 + 16 * 5), 0);
  ASSERT_EQ(DeleteNextRowInFile(file, *d_), 0);
  SearchCondition below10{0, SearchLess, std::vector<uint8_t>(4)};
  PutU32LE(below10.value.data(), 10);
  SearchResultsPtr set = CreateSearchResults(*d_, 1);
  ASSERT_EQ(FilterSearchRows(set.get(), below10), 0);
  ASSERT_EQ(set->rowCount, 9) << "row 5 is deleted";
  EXPECT_EQ(GetSearchRowId(set.get(), 5), 8192u + 16u * 6u);

  SearchCondition begins{1, SearchBegins, Bytes(std::string("R99") + std::string(5, '\0'))};
  set = CreateSearchResults(*d_, 1);
  ASSERT_EQ(FilterSearchRows(set.get(), begins, 4), 0);
  EXPECT_EQ(set->rowCount, 4) << "stops at the maximum";
  set = CreateSearchResults(*d_, 1);
  ASSERT_EQ(FilterSearchRows(set.get(), begins), 0);
  EXPECT_EQ(set->rowCount, 33);  // r99, r990-r999, three times over

  SearchCondition range{1, SearchInRange, std::vector<uint8_t>(16)};
  set = CreateSearchResults(*d_, 1);
  EXPECT_EQ(FilterSearchRows(set.get(), range), -1) << "no range of texts";

  unlink(d_->dataFile);
  set = CreateSearchResults(*d_, 1);
  EXPECT_EQ(FilterSearchRows(set.get(), below10), 0) << "no file, no rows";
  EXPECT_EQ(set->rowCount, 0);
}

}  // namespace
