// A full-text document whose table data file moves into the row store takes its index
// along. The index the older archive made knows the file's rows by their offsets in the
// file; once the rows are stored, every word a moved row had is found under its new
// identifier, and no search finds a row by an offset of a row that did not move (the row
// store may have given the number to another row). A row the row store has under such a
// number, whose words cannot be told apart, is queued to be indexed again; a moved row
// the index did not hold is queued to be indexed; a locked index stops the move before
// anything moves.
#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "docstore/row_hooks.h"
#include "docstore/table_compression.h"
#include "docstore/table_data_file.h"
#include "foundation/files.h"
#include "foundation/lockfile.h"
#include "foundation/serversettings.h"
#include "fts_fixture.h"
#include "fulltext/depositqueue.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "tests/rowstore/rowstore_fixture.h"

namespace {

class MovedRowsTest : public RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    if (IsSkipped()) return;
    ResetServerSettings();
    queue_ = db_->Home() + "fulltext/";
    std::filesystem::create_directories(queue_);
    GetServerSettings().fullTextDepositDir = queue_;
    InstallDocuments({MakeDocument("NOTES", std::vector<TestField>{{"TITLE", FieldTypeString, 15}, {"BLOB", FieldTypeBLOB}, {"FTS", FieldTypeBLOB}})});
    notes_ = FindDocument("NOTES");
    std::snprintf(notes_->dataFile, sizeof notes_->dataFile, "%sNOTES.dat", db_->Home().c_str());
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
    RegisterRowStoreHooks();
    RegisterFullTextQueue();
  }
  void TearDown() override {
    SetRowStoreHooks({});
    SetFullTextRowHooks({});
    SetLockFileRetries(kLockFileTries, kLockFileIntervalMs);
    ResetServerSettings();
    RowStoreTest::TearDown();
  }

  // A data file of rows {status, title, FTS handle}; the offset of each row.
  std::vector<uint32_t> PutDataFile(const std::vector<std::tuple<uint32_t, std::string, uint32_t>>& rows) {
    std::vector<uint8_t> bytes = EncodeTableDataHeader(*notes_);
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> row(static_cast<size_t>(notes_->rowSize)), record(row.size());
    for (const auto& [status, title, fts] : rows) {
      std::fill(row.begin(), row.end(), 0);
      std::snprintf(reinterpret_cast<char*>(row.data()), 16, "%s", title.c_str());
      PutU32LE(row.data() + notes_->fields[2].offset, fts);
      EncodeRowRecord(*notes_, status, row.data(), record);
      offsets.push_back(static_cast<uint32_t>(bytes.size()));
      bytes.insert(bytes.end(), record.begin(), record.end());
    }
    WriteBytes(notes_->dataFile, bytes);
    return offsets;
  }

  // The row entries of the queue: row position to full-text handle.
  std::map<uint32_t, uint32_t> QueuedRows() const {
    std::map<uint32_t, uint32_t> rows;
    for (const auto& file : std::filesystem::directory_iterator(queue_)) {
      if (file.path().extension() != ".dep") continue;
      FTSRowEntry entry;
      EXPECT_TRUE(DecodeFTSRowEntry(ReadBytes(file.path()).data(), entry));
      rows[entry.rowPosition] = entry.ftsHandle;
    }
    return rows;
  }

  long long RowIdOf(const std::string& title) {
    return Scalar("SELECT CVN_ROWID FROM QQQ_NOTES WHERE TITLE = '" + title + "'");
  }

  static std::vector<uint32_t> Found(std::string word) {
    std::vector<std::string> words{std::move(word)};
    return SearchFTSFiles(words).rows;
  }

  std::string queue_;
  DocumentDefinition* notes_ = nullptr;
};

TEST_P(MovedRowsTest, MovedRowsKeepTheirWordsUnderTheirNewIdentifiersAndNoRowIsFoundByAnOffset) {
  const std::vector<uint32_t> offsets = PutDataFile({{0, "zero", 101},
                                                     {0, "one", 102},
                                                     {kRowStatusDeleted, "", 0},
                                                     {kRowStatusMarked, "three", 104},
                                                     {0, "four", 0}});
  // Rows the row store has already: one under the number of the second row's offset.
  for (const auto& [title, rowId, fts] : std::vector<std::tuple<std::string, uint32_t, uint32_t>>{
           {"shared", offsets[1], 200}, {"seven", 7, 300}})
    ASSERT_EQ(Run("INSERT INTO QQQ_NOTES(TITLE, BLOB, FTS, CVN_ROWID) VALUES('" + title + "', 0, " +
                  std::to_string(fts) + ", " + std::to_string(rowId) + ")"),
              ROWDB_SUCCESS);
  // The older archive's index: the file's rows by their offsets, the row store's by their
  // identifiers.
  const std::string base = db_->Home() + "NOTES";
  {
    FTSPairImage pair;
    ASSERT_EQ(LoadFTSPairForWriting(base, pair), 0);
    const NoiseWords noise;
    for (const auto& [text, position] : std::vector<std::pair<std::string, uint32_t>>{
             {"alpha common", offsets[0]}, {"bravo common sharedrow", offsets[1]}, {"stale", offsets[2]},
             {"marked", offsets[3]}, {"handword", offsets[4]}, {"seven common", 7}})
      ASSERT_EQ(AddTextToFTSIndex(pair, text, position, noise), 0);
    ASSERT_EQ(SaveFTSPair(pair), 0);
  }

  ASSERT_EQ(CompressTables(), 0) << GetLastMessage();
  EXPECT_FALSE(FileExists(notes_->dataFile));
  EXPECT_FALSE(FileExists(base + ".lck")) << "the index's lock went";
  EXPECT_FALSE(FileExists(base + ".mvq")) << "the move is settled";
  SetFTSFileNames(base.c_str());
  const auto zero = static_cast<uint32_t>(RowIdOf("zero")), one = static_cast<uint32_t>(RowIdOf("one"));
  const auto four = static_cast<uint32_t>(RowIdOf("four"));
  EXPECT_EQ(Found("alpha"), std::vector<uint32_t>{zero});
  EXPECT_EQ(Found("bravo"), std::vector<uint32_t>{one});
  // The words under the shared number follow the moved row; the row store's row is
  // indexed again from its text.
  EXPECT_EQ(Found("sharedrow"), std::vector<uint32_t>{one});
  EXPECT_EQ(Found("handword"), std::vector<uint32_t>{four}) << "a word given by hand moves too";
  for (const char* word : {"stale", "marked"}) EXPECT_TRUE(Found(word).empty()) << word << " finds no row by an offset";
  std::vector<uint32_t> common{zero, one, 7};
  std::ranges::sort(common);
  EXPECT_EQ(Found("common"), common);
  EXPECT_EQ(Found("seven"), std::vector<uint32_t>{7});
  // Only the row whose words could not be told apart is queued: the moved rows' words
  // are in the index already.
  const std::map<uint32_t, uint32_t> expected{{offsets[1], 200}};
  EXPECT_EQ(QueuedRows(), expected);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_NOTES"), 5) << "three moved, two there before";
}

TEST_P(MovedRowsTest, ALockedIndexStopsTheMoveBeforeAnythingMoves) {
  PutDataFile({{0, "zero", 101}});
  const std::string lock = FTSPairLockName(db_->Home() + "NOTES");
  ASSERT_EQ(CreateLockFile(lock), 0);
  SetLockFileRetries(3, 1);
  EXPECT_EQ(CompressTables(), -11);
  EXPECT_TRUE(FileExists(notes_->dataFile));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_NOTES"), 0);
  EXPECT_TRUE(QueuedRows().empty());
  std::filesystem::remove(lock);
  ASSERT_EQ(CompressTables(), 0) << GetLastMessage();
  EXPECT_EQ(QueuedRows().size(), 1u) << "a move without an index queues its rows all the same";
}

ORACLE_BOTH_DRIVERS(MovedRowsTest);

}  // namespace
