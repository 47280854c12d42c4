// The directory hive on an older archive built with the archive's own writers: data files
// of INVOICES, LETTERS and _ANNOTATIONS and an on-disk BLOB store with a container. A
// hive moves the rows a search selects (through a field's index file where one answers),
// the rows of other documents that share their BLOBs, and the BLOBs with what their
// containers hold into a hive directory; the archive keeps or loses them as asked; a
// hive stopped after its copies, or a move after a copy, stores nothing twice; and a
// move stopped after its rows left is finished when it is run again.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "blobs/blobdirectories.h"
#include "blobs/blobvalfile.h"
#include "blobs/masterblobdat.h"
#include "blobs/storedblobs.h"
#include "deposit/hive.h"
#include "deposit/hivemoverecord.h"
#include "docstore/field_index.h"
#include "docstore/builtin_tables.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "docstore/search_criteria.h"
#include "docstore/searches.h"
#include "docstore/table_data_file.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/serversettings.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "tests/rowstore/rowstore_fixture.h"

namespace {

// NUMBER, CUSTOMER and BLOB of an invoice; SUBJECT and BLOB of a letter or annotation.
struct Row {
  int32_t number = 0;
  std::string text;
  uint32_t blob = 0;
};

class DirectoryHive : public RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    if (IsSkipped()) return;
    home_ = db_->Home();
    hive_ = home_ + "hive/";
    GetServerSettings().homeDir = home_;
    InstallDocuments({MakeDocument("_ANNOTATIONS", {{"NOTE", FieldTypeString, 20}, {"BLOB", FieldTypeBLOB}}),
                      MakeDocument("INVOICES", {{"NUMBER", FieldTypeInt32},
                                                {"CUSTOMER", FieldTypeString, 20},
                                                {"BLOB", FieldTypeBLOB}}),
                      MakeDocument("LETTERS", {{"SUBJECT", FieldTypeString, 20}, {"BLOB", FieldTypeBLOB}}),
                      MakeDocument("PLAIN", {{"N", FieldTypeInt32}})});
    for (const char* name : {"_ANNOTATIONS", "INVOICES", "LETTERS", "PLAIN"}) {
      DocumentDefinition* d = FindDocument(name);
      std::snprintf(d->dataFile, sizeof d->dataFile, "%s%s.dat", home_.c_str(), name);
    }
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
    RegisterRowStoreHooks();

    // The older BLOB store: b1, a container c of b2 and b3, and b4, b5 no hive takes.
    ASSERT_EQ(CreateBLOBValFile(), 0);
    b1_ = AddBLOB("first page");
    b2_ = AddBLOB("second page");
    b3_ = AddBLOB("third page");
    c_ = AddBLOB(ContainerBytes({b2_, b3_}), kBLOBContainerBit | 2);
    b4_ = AddBLOB("kept page");
    b5_ = AddBLOB("kept letter");
    WriteRows("INVOICES", {{10, "Ann", b1_}, {10, "Bob", c_}, {20, "Cy", b4_}});
    WriteRows("LETTERS", {{0, "About c", c_}, {0, "Other", b5_}});
    WriteRows("_ANNOTATIONS", {{0, "On b1", b1_}});
    WriteFile(home_ + "INVOICES.fts", "words");
    WriteFile(home_ + "INVOICES.chn", "chains");
  }
  void TearDown() override {
    EndHive();
    FreeAllSearches();
    SetRowStoreHooks({});
    ResetServerSettings();
    ResetBLOBDatState();
    RowStoreTest::TearDown();
  }

  static void WriteFile(const std::string& path, const std::string& text) {
    ASSERT_EQ(WriteBufferToFile(path, text.data(), text.size()), static_cast<int64_t>(text.size()));
  }
  static std::string ContainerBytes(const std::vector<uint32_t>& entries) {
    std::string bytes(8 + 4 * entries.size(), '\0');
    auto* at = reinterpret_cast<uint8_t*>(bytes.data());
    PutU32LE(at, 1);
    PutU32LE(at + 4, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) PutU32LE(at + 8 + 4 * i, entries[i]);
    return bytes;
  }
  uint32_t AddBLOB(const std::string& bytes, uint32_t type = 2) {
    WriteFile(home_ + "in.bin", bytes);
    const BLOBHandle handle = AddV2BLOBEntry((home_ + "in.bin").c_str(), 0, 1, type, 1, 0, 0);
    std::filesystem::remove(home_ + "in.bin");
    EXPECT_NE(handle, 0u);
    return handle;
  }

  // The row image of a document from a test row (the first text field and the first
  // Int32 field take the text and number).
  static std::vector<uint8_t> Image(const DocumentDefinition& d, const Row& row) {
    std::vector<uint8_t> image(static_cast<size_t>(d.rowSize), 0);
    for (const FieldDefinition& field : d.fields) {
      uint8_t* at = image.data() + field.offset;
      if (std::strcmp(field.name, "BLOB") == 0) PutU32LE(at, row.blob);
      else if (field.type == FieldTypeInt32) PutU32LE(at, static_cast<uint32_t>(row.number));
      else std::memcpy(at, row.text.data(), std::min<size_t>(row.text.size(), static_cast<size_t>(field.size - 1)));
    }
    return image;
  }
  void WriteRows(const char* document, const std::vector<Row>& rows) {
    DocumentDefinition* d = FindDocument(document);
    ASSERT_EQ(CreateTableDataFile(d), 0);
    TableDataFile file;
    ASSERT_EQ(OpenTableDataFile(d, nullptr, TableDataMode::Append, file), 0);
    for (const Row& row : rows) ASSERT_EQ(AppendRowToFile(file, Image(*d, row).data()), 0);
  }

  // The live and other rows of a document's data file at the path (-1, -1 without one).
  static std::pair<int64_t, int64_t> Rows(const char* document, const std::string& path) {
    DocumentDefinition d = *FindDocument(document);
    std::snprintf(d.dataFile, sizeof d.dataFile, "%s", path.c_str());
    if (!FileExists(path)) return {-1, -1};
    int64_t live = 0, other = 0;
    EXPECT_EQ(CountTableDataRows(&d, live, other), 0);
    return {live, other};
  }
  std::pair<int64_t, int64_t> HiveRows(const char* document) { return Rows(document, hive_ + document + ".dat"); }
  std::pair<int64_t, int64_t> HomeRows(const char* document) { return Rows(document, home_ + document + ".dat"); }

  // A registered search of INVOICES by conditions (the row store holds none of its rows).
  SearchResults* Invoices(int32_t op, int32_t number) {
    SearchCondition condition;
    condition.field = 0;
    condition.op = op;
    condition.value.resize(4);
    PutU32LE(condition.value.data(), static_cast<uint32_t>(number));
    return CreateConditionSearch("INVOICES", {condition}, nullptr, 0, 0);
  }

  // The BLOB.dat records of the hive directory, by handle.
  std::vector<uint32_t> HiveBLOBDat() {
    std::vector<uint32_t> handles;
    UniqueFd fd = OpenRegularFile(hive_ + "BLOB.dat", O_RDONLY);
    BLOBDatLayout layout;
    if (!fd.Valid() || ReadBLOBDatLayout(fd.Get(), &layout) != 2) return handles;
    ForEachBLOBDatRecord(fd.Get(), layout, [&](int64_t, const BLOBEntry& entry) {
      handles.push_back(entry.handle);
      return true;
    });
    return handles;
  }
  // The numbers of the hive directory's invoices, in the order of its data file.
  std::vector<int32_t> HiveInvoiceNumbers(const std::string& directory) {
    DocumentDefinition d = *FindDocument("INVOICES");
    std::snprintf(d.dataFile, sizeof d.dataFile, "%sINVOICES.dat", directory.c_str());
    TableDataFile file;
    std::vector<int32_t> numbers;
    if (OpenTableDataFile(&d, nullptr, TableDataMode::Read, file) != 0) return numbers;
    std::vector<uint8_t> row(static_cast<size_t>(d.rowSize));
    while (GetNextRowFromFile(file, row.data()) >= 0) numbers.push_back(static_cast<int32_t>(GetU32LE(row.data())));
    return numbers;
  }
  // The first steps of a move of the invoices of number 10, as a hive stopped after them
  // leaves them: the rows copied into the hive (marked), the annotation moved.
  void CopyInvoicesOfTen(HiveSearchList& list) {
    list.clear();
    SearchResults* search = Invoices(SearchEqual, 10);
    ASSERT_EQ(AddSearchToHiveList(list, *search), 0);
    DeleteSearch(search);
    BLOBTree tree;
    ASSERT_EQ(BuildBLOBTreeFromSearchResults(*list.back(), tree), 0);
    std::filesystem::create_directories(hive_);
    ASSERT_EQ(CreateHiveTagFiles(list, hive_, tree, true), 0);
  }
  bool InHive(uint32_t handle) { return FileExists(StoredBLOBDataPath(hive_, handle)) != 0; }
  bool AtHome(uint32_t handle) { return FileExists(HomeBLOBDataPath(handle)) != 0; }

  std::string home_, hive_;
  uint32_t b1_ = 0, b2_ = 0, b3_ = 0, c_ = 0, b4_ = 0, b5_ = 0;
};

TEST_P(DirectoryHive, MovesTheSearchedRowsTheRowsSharingTheirBLOBsAndTheBLOBs) {
  SearchResults* search = Invoices(SearchEqual, 10);
  ASSERT_NE(search, nullptr);
  const int32_t handle = GetSearchHandle(search);
  ASSERT_EQ(CreateHive(search), 4) << "b1, the container and both of its entries";
  EXPECT_EQ(GetSearchFromHandle(handle), nullptr) << "the hive reads rows of its own";
  int32_t blobs = 0, hived = 0, size = 0, spare1 = 7, spare2 = 7;
  ASSERT_EQ(GetHiveStatus(&blobs, &hived, &size, &spare1, &spare2), 0);
  EXPECT_EQ(std::vector<int32_t>({blobs, hived, spare1, spare2}), std::vector<int32_t>({4, 0, 0, 0}));

  ASSERT_EQ(PerformHive(hive_, 2, 0), 0) << GetLastMessage();
  // The hive directory: an older home of the hived rows and BLOBs.
  EXPECT_EQ(HiveBLOBDat(), std::vector<uint32_t>({b1_, b2_, b3_, c_}));
  for (uint32_t handle : {b1_, b2_, b3_, c_}) EXPECT_TRUE(InHive(handle)) << handle;
  EXPECT_FALSE(InHive(b4_));
  EXPECT_EQ(HiveRows("INVOICES"), std::make_pair(int64_t{2}, int64_t{0}));
  EXPECT_EQ(HiveRows("LETTERS"), std::make_pair(int64_t{1}, int64_t{0})) << "mode 2 takes the sharing letter";
  EXPECT_EQ(HiveRows("_ANNOTATIONS"), std::make_pair(int64_t{1}, int64_t{0}));
  for (const char* file : {"_TABLES.DAT", "_USERS.DAT", "_PERMS.DAT"}) EXPECT_TRUE(FileExists(hive_ + file)) << file;

  // The archive: the hived BLOBs marked hived and their files gone; the rows left moved
  // into the row store; the full-text files kept.
  for (uint32_t handle : {b1_, b2_, b3_, c_}) {
    EXPECT_EQ(IsBLOBHived(handle), 1) << handle;
    EXPECT_FALSE(AtHome(handle)) << handle;
  }
  EXPECT_EQ(IsBLOBHived(b4_), 0);
  EXPECT_TRUE(AtHome(b4_));
  EXPECT_TRUE(AtHome(b5_));
  EXPECT_EQ(HomeRows("INVOICES").first, -1) << "moved into the row store";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_INVOICES"), 1);
  EXPECT_EQ(Scalar("SELECT NUMBER FROM QQQ_INVOICES"), 20);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_LETTERS"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__ANNOTATIONS"), 0);
  EXPECT_TRUE(FileExists(home_ + "INVOICES.fts"));
  EXPECT_TRUE(FileExists(home_ + "INVOICES.chn"));
  ASSERT_EQ(GetHiveStatus(&blobs, &hived, &size, nullptr, nullptr), 0);
  EXPECT_EQ(hived, 4);
}

TEST_P(DirectoryHive, KeepCopiesOnlyTheSearchedDocumentsInModeOneAndLeavesTheArchiveAsItWas) {
  ASSERT_EQ(CreateHive(Invoices(SearchEqual, 10)), 4);
  // A second search of the same document: rows both found go once.
  ASSERT_EQ(AddSearchToHive(Invoices(SearchGreaterEqual, 10)), 5);
  ASSERT_EQ(PerformHive(hive_, 1, 1), 0) << GetLastMessage();
  EXPECT_EQ(HiveRows("INVOICES"), std::make_pair(int64_t{3}, int64_t{0}));
  EXPECT_EQ(HiveRows("LETTERS").first, -1) << "mode 1 takes no other document";
  EXPECT_EQ(HiveRows("_ANNOTATIONS"), std::make_pair(int64_t{1}, int64_t{0}));
  EXPECT_EQ(HomeRows("INVOICES"), std::make_pair(int64_t{3}, int64_t{0})) << "kept, and no mark left";
  EXPECT_EQ(HomeRows("_ANNOTATIONS"), std::make_pair(int64_t{1}, int64_t{0}));
  for (uint32_t handle : {b1_, b2_, b3_, c_, b4_}) {
    EXPECT_TRUE(AtHome(handle)) << handle;
    EXPECT_TRUE(InHive(handle)) << handle;
    EXPECT_EQ(IsBLOBHived(handle), 0) << handle;
  }
  // Copied again: the hive holds each row and BLOB once.
  ASSERT_EQ(PerformHive(hive_, 1, 1), 0) << GetLastMessage();
  EXPECT_EQ(HiveRows("INVOICES"), std::make_pair(int64_t{3}, int64_t{0}));
  EXPECT_EQ(HiveRows("_ANNOTATIONS"), std::make_pair(int64_t{1}, int64_t{0}));
  EXPECT_EQ(HiveBLOBDat(), std::vector<uint32_t>({b1_, b2_, b3_, c_, b4_}));
}

TEST_P(DirectoryHive, AHiveStoppedAfterItsCopiesAndPerformedAgainCopiesNothingTwice) {
  // Stopped after the copies: the rows are in the hive (marked) and still in the archive.
  ASSERT_EQ(CreateHive(Invoices(SearchEqual, 10)), 4);
  HiveSearchList list;
  CopyInvoicesOfTen(list);
  EXPECT_EQ(HiveRows("INVOICES"), std::make_pair(int64_t{0}, int64_t{2})) << "marked until their sources go";
  EXPECT_EQ(HomeRows("INVOICES").first, 3);
  EndHive();
  ASSERT_EQ(CreateHive(Invoices(SearchEqual, 10)), 4);
  ASSERT_EQ(PerformHive(hive_, 2, 0), 0) << GetLastMessage();
  EXPECT_EQ(HiveRows("INVOICES"), std::make_pair(int64_t{2}, int64_t{0}));
  EXPECT_EQ(HiveRows("_ANNOTATIONS"), std::make_pair(int64_t{1}, int64_t{0}));
  EndHive();

  // Stopped after the sources went: the marked copies are the rows, and stay.
  std::filesystem::remove_all(hive_);
  TearDown();
  SetUp();
  CopyInvoicesOfTen(list);
  ASSERT_EQ(UpdateCurrentTagFiles(list, true), 0);
  EXPECT_EQ(HomeRows("INVOICES"), std::make_pair(int64_t{1}, int64_t{2}));
  ASSERT_EQ(CreateHive(Invoices(SearchGreaterEqual, 10)), 1) << "only the row left: b4";
  ASSERT_EQ(PerformHive(hive_, 1, 0), 0) << GetLastMessage();
  EXPECT_EQ(HiveRows("INVOICES"), std::make_pair(int64_t{3}, int64_t{0}));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_INVOICES"), 0);
}

TEST_P(DirectoryHive, AMoveIntoADirectoryACopyFilledStoresEachRowOnce) {
  ASSERT_EQ(CreateHive(Invoices(SearchEqual, 10)), 4);
  ASSERT_EQ(PerformHive(hive_, 2, 1), 0) << GetLastMessage();
  EndHive();
  ASSERT_EQ(CreateHive(Invoices(SearchEqual, 10)), 4);
  ASSERT_EQ(PerformHive(hive_, 2, 0), 0) << GetLastMessage();
  EXPECT_EQ(HiveRows("INVOICES"), std::make_pair(int64_t{2}, int64_t{0}));
  EXPECT_EQ(HiveRows("LETTERS"), std::make_pair(int64_t{1}, int64_t{0}));
  EXPECT_EQ(HiveRows("_ANNOTATIONS"), std::make_pair(int64_t{1}, int64_t{0}));
  EXPECT_EQ(HiveBLOBDat(), std::vector<uint32_t>({b1_, b2_, b3_, c_}));
  EXPECT_EQ(IsBLOBHived(c_), 1);
}

TEST_P(DirectoryHive, AMoveStoppedAfterItsRowsLeftIsFinishedWhenRunAgainAndHoldsBackOtherMoves) {
  // Stopped after the invoices and the annotation left the archive: the record names
  // the move's BLOBs, nothing is marked hived yet, the letter sharing them is still here.
  ASSERT_EQ(WriteHiveMoveRecord({hive_, 2, {b1_, b2_, b3_, c_}}), 0);
  HiveSearchList list;
  CopyInvoicesOfTen(list);
  ASSERT_EQ(UpdateCurrentTagFiles(list, true), 0);
  EXPECT_EQ(HomeRows("INVOICES"), std::make_pair(int64_t{1}, int64_t{2}));

  // No other move begins until it is finished; a copy may.
  ASSERT_EQ(CreateHive(Invoices(SearchEqual, 20)), 1);
  EXPECT_EQ(PerformHive(home_ + "elsewhere/", 2, 0), kHiveMoveUnfinished);
  EXPECT_EQ(HomeRows("LETTERS"), std::make_pair(int64_t{2}, int64_t{0}));
  ASSERT_EQ(PerformHive(home_ + "elsewhere/", 1, 1), 0) << GetLastMessage();
  EndHive();

  // Run again the same way: the search finds nothing more, the record does the rest.
  ASSERT_EQ(CreateHive(Invoices(SearchEqual, 10)), 0);
  ASSERT_EQ(PerformHive(hive_, 1, 0), 0) << GetLastMessage();
  EXPECT_EQ(HiveRows("INVOICES"), std::make_pair(int64_t{2}, int64_t{0}));
  EXPECT_EQ(HiveRows("LETTERS"), std::make_pair(int64_t{1}, int64_t{0})) << "the record's mode 2 holds";
  EXPECT_EQ(HiveRows("_ANNOTATIONS"), std::make_pair(int64_t{1}, int64_t{0}));
  for (uint32_t handle : {b1_, b2_, b3_, c_}) {
    EXPECT_EQ(IsBLOBHived(handle), 1) << handle;
    EXPECT_FALSE(AtHome(handle)) << handle;
  }
  EXPECT_EQ(IsBLOBHived(b4_), 0);
  EXPECT_TRUE(AtHome(b4_));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_INVOICES"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_LETTERS"), 1);
  HiveMoveRecord left;
  EXPECT_EQ(ReadHiveMoveRecord(left), 0) << "the move is whole";
}

TEST_P(DirectoryHive, AMoveInAHomeWithoutTheOlderStoresEndsWithNothingToDo) {
  for (const char* file : {"BLOB.dat", "BLOB.val", "INVOICES.dat", "LETTERS.dat", "_ANNOTATIONS.dat"})
    std::filesystem::remove(home_ + file);
  ASSERT_EQ(CreateHive(Invoices(SearchEqual, 10)), 0);
  EXPECT_EQ(PerformHive(hive_, 2, 0), 0) << GetLastMessage();
  EXPECT_FALSE(FileExists(home_ + "hivemove.dat"));
}

TEST_P(DirectoryHive, TheSearchIsReadThroughAFieldIndexWhereOneAnswersAndFromTheFileWhereNot) {
  // Rows in the file as 30, 10, 20; the index of NUMBER holds 20 at its root, 10 and 30
  // below, and gives its rows in that order.
  std::filesystem::remove(home_ + "INVOICES.dat");
  WriteRows("INVOICES", {{30, "Dee", b4_}, {10, "Ann", b1_}, {20, "Cy", b5_}});
  FieldDefinition& number = FindDocument("INVOICES")->fields[0];
  number.indexed = 1;
  number.indexKeyLen = number.size;
  ASSERT_EQ(BuildFieldIndex(*FindDocument("INVOICES"), 0), 0);
  const struct {
    int32_t op;
    std::vector<int32_t> numbers;  // in the order the hive's data file holds them
  } cases[] = {
      {SearchGreaterEqual, {20, 10, 30}},  // answered by the index
      {SearchNotEqual, {30, 10, 20}},      // an index cannot answer "!=": the file is read
  };
  for (const auto& c : cases) {
    const std::string directory = home_ + "hive" + std::to_string(c.op) + "/";
    ASSERT_EQ(CreateHive(Invoices(c.op, c.op == SearchNotEqual ? 0 : 10)), 3) << c.op;
    ASSERT_EQ(PerformHive(directory, 1, 1), 0) << GetLastMessage();
    EndHive();
    EXPECT_EQ(HiveInvoiceNumbers(directory), c.numbers) << c.op;
  }
  // Without its file the index answers nothing: the file is read.
  std::filesystem::remove(GetFieldIndexFileName(*FindDocument("INVOICES"), 0));
  ASSERT_EQ(CreateHive(Invoices(SearchGreaterEqual, 10)), 3);
  ASSERT_EQ(PerformHive(home_ + "unindexed/", 1, 1), 0) << GetLastMessage();
  EXPECT_EQ(HiveInvoiceNumbers(home_ + "unindexed/"), (std::vector<int32_t>{30, 10, 20}));
  // The conditions after the first still apply.
  EndHive();
  SearchCondition atLeast{0, SearchGreaterEqual, std::vector<uint8_t>(4)}, below{0, SearchLess, std::vector<uint8_t>(4)};
  PutU32LE(atLeast.value.data(), 10);
  PutU32LE(below.value.data(), 25);
  ASSERT_EQ(BuildFieldIndex(*FindDocument("INVOICES"), 0), 0);
  ASSERT_EQ(CreateHive(CreateConditionSearch("INVOICES", {atLeast, below}, nullptr, 0, 0)), 2);
  ASSERT_EQ(PerformHive(home_ + "both/", 1, 1), 0) << GetLastMessage();
  EXPECT_EQ(HiveInvoiceNumbers(home_ + "both/"), (std::vector<int32_t>{20, 10}));
}

TEST_P(DirectoryHive, RefusalsAndFailuresSayWhat) {
  EXPECT_EQ(CreateHive(nullptr), -1);
  int32_t blobs = 9;
  EXPECT_EQ(GetHiveStatus(&blobs, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(blobs, 0);
  EXPECT_EQ(PerformHive(hive_, 1, 0), kHiveNoHive);
  EXPECT_EQ(AddSearchToHive(Invoices(SearchEqual, 10)), -1);

  // A document without a BLOB field gives no tree and no hive.
  EXPECT_EQ(CreateHive(CreateConditionSearch("PLAIN", {}, nullptr, 0, 0)), -4);
  EXPECT_EQ(GetHiveStatus(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  // A search that names no conditions cannot be read from a data file.
  SearchResultsPtr made = CreateSearchResults(*FindDocument("INVOICES"), 1);
  SearchResults* unconditioned = RegisterOwnedSearch(std::move(made), 0, nullptr);
  ASSERT_NE(unconditioned, nullptr);
  const int32_t handle = GetSearchHandle(unconditioned);
  EXPECT_EQ(CreateHive(unconditioned), -3);
  EXPECT_EQ(GetSearchFromHandle(handle), nullptr) << "released";

  ASSERT_EQ(CreateHive(Invoices(SearchEqual, 10)), 4);
  const int32_t second = GetSearchHandle(Invoices(SearchEqual, 20));
  EXPECT_EQ(CreateHive(GetSearchFromHandle(second)), -5);
  EXPECT_EQ(GetSearchFromHandle(second), nullptr) << "released";
  EXPECT_EQ(GetHiveStatus(&blobs, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(blobs, 4) << "the hive that exists is left alone";

  // The home directory, however it is written, is refused; so is no directory.
  for (const std::string& directory : {home_, home_.substr(0, home_.size() - 1), home_ + "hive/../", std::string()})
    EXPECT_EQ(PerformHive(directory, 2, 0), kHiveDirectoryRefused) << directory;
  EXPECT_EQ(HomeRows("INVOICES").first, 3);
  // A directory that cannot be made.
  WriteFile(home_ + "afile", "x");
  EXPECT_EQ(PerformHive(home_ + "afile/hive/", 2, 0), kHiveDirectoryNotMade);
  EXPECT_EQ(HomeRows("INVOICES").first, 3);
}

ORACLE_BOTH_DRIVERS(DirectoryHive);

}  // namespace
