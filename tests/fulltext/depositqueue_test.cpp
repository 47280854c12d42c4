// The full-text deposit queue: entry ids under their lock, row and word entries with
// their entry locks, the refusals, an entry that cannot be written, and which documents
// take part.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "docstore/definition_records.h"
#include "docstore/field_values.h"
#include "foundation/serversettings.h"
#include "fts_fixture.h"
#include "fulltext/depositqueue.h"
#include "tests/docstore/docstore_fixture.h"

namespace {

// Each test gets its own queue directory under the fixture's dir_, set as the deposit directory in
// the server settings. The settings are reset on both sides so that no test sees another's queue.
class DepositQueueTest : public FTSFilesTest {
 protected:
  void SetUp() override {
    FTSFilesTest::SetUp();
    ResetServerSettings();
    queue_ = dir_ + "/fulltext/";
    std::filesystem::create_directories(queue_);
    GetServerSettings().fullTextDepositDir = queue_;
  }
  void TearDown() override {
    ResetServerSettings();
    FTSFilesTest::TearDown();
  }

  // Sorted so that comparisons do not depend on the order in which the directory lists its files.
  std::vector<std::string> QueueFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(queue_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  static DocumentDefinition Notes() {
    // BLOB is the second field and FTS the third, which is why tests write the handles at
    // fields[1] and fields[2].
    return MakeDocument("Notes", {{"TITLE", FieldTypeString, 20}, {"BLOB", FieldTypeBLOB, 4}, {"FTS", FieldTypeBLOB, 4}});
  }

  std::string queue_;
};

// deposit.val holds a little-endian 32-bit counter of the last id given. Writing bytes 0x10 0x27
// stores 10000, so the next id is 10001.
TEST_F(DepositQueueTest, EntryIdsCountFromOneUnderTheirLock) {
  EXPECT_EQ(GetNextFTSEntryID(queue_), 1u);
  EXPECT_EQ(ReadBytes(queue_ + "deposit.val"), (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(GetNextFTSEntryID(queue_), 2u);
  EXPECT_EQ(QueueFiles(), (std::vector<std::string>{"deposit.val"})) << "the lock is gone";
  WriteBytes(queue_ + "deposit.val", {0x10, 0x27, 0, 0});
  EXPECT_EQ(GetNextFTSEntryID(queue_), 10001u);
  std::filesystem::remove(queue_ + "deposit.val");
  // Replacing the file with a directory makes the read fail, which gives id 0 and a logged
  // message.
  std::filesystem::create_directory(queue_ + "deposit.val");
  EXPECT_EQ(GetNextFTSEntryID(queue_), 0u) << "a counter that cannot be read gives no id";
  EXPECT_NE(GetLastMessage().find("Unable to read deposit.val"), std::string::npos);
}

// A server killed while it made the counter left it shorter than its four bytes: the ids
// go on past every entry and entry lock queued, and the counter is whole again.
TEST_F(DepositQueueTest, ACounterCutShortGoesOnPastTheQueuedEntries) {
  // A counter shorter than four bytes is rebuilt from the highest id among queued .dep and .adw
  // entries and .lck files. 7 and 3 give 8; 12.lck gives 13, while 'Notes.x.dep' and '99.lck.bad'
  // do not count.
  const struct {
    std::vector<uint8_t> counter;
    std::vector<std::string> queued;
    uint32_t next;
  } cases[] = {
      {{}, {}, 1},
      {{1, 2}, {"Notes.7.dep", "Notes.3.adw"}, 8},
      {{}, {"Notes.7.dep", "12.lck", "Notes.x.dep", "99.lck.bad"}, 13},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, so that files from the last case cannot raise the highest
    // id.
    std::filesystem::remove_all(queue_);
    std::filesystem::create_directories(queue_);
    WriteBytes(queue_ + "deposit.val", c.counter);
    for (const std::string& name : c.queued) WriteBytes(queue_ + name, {0});
    EXPECT_EQ(GetNextFTSEntryID(queue_), c.next) << c.queued.size();
    EXPECT_EQ(GetNextFTSEntryID(queue_), c.next + 1) << "the counter is whole again";
  }
}

// FullTextIndex writes one fixed-size entry named after the document and id, holding the row
// position, both handles, a blob type and the document name. The row here has only the FTS handle
// 0x77.
TEST_F(DepositQueueTest, RowsAndWordsAreQueuedAsEntryFiles) {
  const DocumentDefinition notes = Notes();
  std::vector<uint8_t> row(static_cast<size_t>(notes.rowSize), 0);
  PutU32LE(row.data() + notes.fields[2].offset, 0x77);
  ASSERT_EQ(FullTextIndex(&notes, row.data(), 41), 0);
  std::vector<uint8_t> bytes = ReadBytes(queue_ + "Notes.1.dep");
  ASSERT_EQ(bytes.size(), kFTSRowEntrySize);
  FTSRowEntry entry;
  ASSERT_TRUE(DecodeFTSRowEntry(bytes.data(), entry));
  EXPECT_EQ(entry.rowPosition, 41u);
  EXPECT_EQ(entry.ftsHandle, 0x77u);
  EXPECT_EQ(entry.blobHandle, 0u);
  EXPECT_EQ(entry.blobType, 0u);
  EXPECT_EQ(entry.document, "Notes");

  // A row with neither handle is refused; a missing row or position queues nothing.
  std::vector<uint8_t> empty(static_cast<size_t>(notes.rowSize), 0);
  EXPECT_EQ(FullTextIndex(&notes, empty.data(), 42), -1);
  EXPECT_NE(GetLastMessage().find("FullTextIndex:Unable no FTS or BLOB in row data"), std::string::npos);
  // Position 0 or a null definition returns 0 and writes nothing, unlike a row with no handles,
  // which returns -1.
  EXPECT_EQ(FullTextIndex(&notes, row.data(), 0), 0);
  EXPECT_EQ(FullTextIndex(nullptr, row.data(), 5), 0);

  std::string message;
  const std::string word127(127, 'w');
  // 127 characters is the longest word taken. Add and delete entries both go into .adw files, told
  // apart by kind, and take ids 2 and 3 after the row entry's 1.
  EXPECT_EQ(AddFTSWord(word127, "Notes", 41, message), 0);
  EXPECT_EQ(DeleteFTSWord("apple", "Notes", 41, message), 0);
  FTSWordEntry word;
  ASSERT_TRUE(DecodeFTSWordEntry(ReadBytes(queue_ + "Notes.2.adw").data(), word));
  EXPECT_EQ(word.kind, kFTSAddWord);
  EXPECT_EQ(word.word, word127);
  ASSERT_TRUE(DecodeFTSWordEntry(ReadBytes(queue_ + "Notes.3.adw").data(), word));
  EXPECT_EQ(word.kind, kFTSDeleteWord);
  EXPECT_EQ(word.word, "apple") << "queued as given";

  const struct {
    std::string word;
    uint32_t row;
    const char* message;
  } refused[] = {
      {std::string(128, 'w'), 41, "Maximum word size of 127 characters has been exceeded"},
      {std::string("ap\0ple", 6), 41, "The word holds a NUL character"},
      {"", 41, "No word given"},
      {"apple", 0, "No document or row position given for the word"},
  };
  // Each refusal returns -1 with its reason in message; the NUL word is built with an explicit
  // length so that the NUL stays inside it.
  for (const auto& r : refused) {
    message.clear();
    EXPECT_EQ(AddFTSWord(r.word, "Notes", r.row, message), -1) << r.message;
    EXPECT_EQ(message, r.message);
  }
  // A refusal takes no id and leaves no file.
  EXPECT_EQ(QueueFiles(),
            (std::vector<std::string>{"Notes.1.dep", "Notes.2.adw", "Notes.3.adw", "deposit.val"}));
}

// A changed row goes to the queue again only when its text (its full-text file or its
// image BLOB) changed, so the words an administrator gave it stay through other changes;
// a row left with neither is queued to leave the index.
TEST_F(DepositQueueTest, AChangedRowIsQueuedAgainOnlyWhenItsTextChanged) {
  const DocumentDefinition notes = Notes();
  struct Handles {
    uint32_t blob = 0, fts = 0;
    const char* title = "alpha";
  };
  // Builds a row with the title in its first 20 bytes and the two handles at the BLOB and FTS
  // offsets.
  auto image = [&](const Handles& h) {
    std::vector<uint8_t> row(static_cast<size_t>(notes.rowSize), 0);
    std::snprintf(reinterpret_cast<char*>(row.data()), 20, "%s", h.title);
    PutU32LE(row.data() + notes.fields[1].offset, h.blob);
    PutU32LE(row.data() + notes.fields[2].offset, h.fts);
    return row;
  };
  const struct {
    const char* what;
    std::optional<Handles> stored;  // none: the stored row is not known
    Handles changed;
    bool queued;
  } cases[] = {
      {"only the title changed", Handles{0, 7, "alpha"}, Handles{0, 7, "beta"}, false},
      {"nothing changed", Handles{5, 7}, Handles{5, 7}, false},
      {"a new full-text file", Handles{0, 7}, Handles{0, 8}, true},
      {"a new image BLOB", Handles{5, 7}, Handles{6, 7}, true},
      {"the full-text file taken away", Handles{0, 7}, Handles{0, 0}, true},
      {"neither before nor after", Handles{0, 0}, Handles{0, 0}, false},
      {"the stored row not known", std::nullopt, Handles{0, 7}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the earlier cases' .dep files so that each case counts only its own entry;
    // deposit.val stays, so ids keep rising.
    for (const std::string& name : QueueFiles())
      if (name.ends_with(".dep")) std::filesystem::remove(queue_ + name);
    const std::vector<uint8_t> row = image(c.changed);
    const std::vector<uint8_t> stored = c.stored ? image(*c.stored) : std::vector<uint8_t>();
    // An unknown stored row is passed as null, and with it the row is queued.
    EXPECT_EQ(FullTextIndexChangedRow(&notes, c.stored ? stored.data() : nullptr, row.data(), 41), 0);
    std::vector<std::string> entries;
    for (const std::string& name : QueueFiles())
      if (name.ends_with(".dep")) entries.push_back(name);
    ASSERT_EQ(entries.size(), c.queued ? 1u : 0u);
    if (!c.queued) continue;
    FTSRowEntry entry;
    ASSERT_TRUE(DecodeFTSRowEntry(ReadBytes(queue_ + entries[0]).data(), entry));
    EXPECT_EQ(entry.rowPosition, 41u);
    EXPECT_EQ(entry.ftsHandle, c.changed.fts);
    EXPECT_EQ(entry.blobHandle, c.changed.blob);
  }
}

// -3 means the entry file could not be created. No entry lock may stay behind, and the next call
// gets id 2, so the failed call used up id 1.
TEST_F(DepositQueueTest, AnEntryThatCannotBeWrittenLeavesNothingButItsUsedId) {
  // The next entry's name is taken already (by a directory), so it cannot be created.
  std::filesystem::create_directories(queue_ + "Notes.1.adw");
  std::string message;
  EXPECT_EQ(AddFTSWord("apple", "Notes", 9, message), -3);
  EXPECT_NE(message.find("Unable to create entry file"), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(queue_ + "1.lck"));
  EXPECT_EQ(AddFTSWord("apple", "Notes", 9, message), 0);
  EXPECT_TRUE(std::filesystem::exists(queue_ + "Notes.2.adw")) << "the id was used up";
}

// TableHasFTSField needs the exact name FTS and the BLOB type. GetRowFTSHandle still reads a
// lowercase fts field's handle at its offset, 4 bytes past the BLOB field.
TEST_F(DepositQueueTest, OnlyAFieldNamedFTSInCapitalsOfTypeBLOBMakesAFullTextDocument) {
  const DocumentDefinition notes = Notes();
  EXPECT_TRUE(TableHasFTSField(&notes));
  const DocumentDefinition lower = MakeDocument("Lower", {{"BLOB", FieldTypeBLOB, 4}, {"fts", FieldTypeBLOB, 4}});
  EXPECT_FALSE(TableHasFTSField(&lower));
  std::vector<uint8_t> row(static_cast<size_t>(lower.rowSize), 0);
  PutU32LE(row.data() + 4, 0x55);
  EXPECT_EQ(GetRowFTSHandle(lower, row.data()), 0x55u) << "although the handle is found";
  const DocumentDefinition text = MakeDocument("Text", {{"FTS", FieldTypeInt32, 4}});
  EXPECT_FALSE(TableHasFTSField(&text));
  EXPECT_FALSE(TableHasFTSField(nullptr));
}

}  // namespace
