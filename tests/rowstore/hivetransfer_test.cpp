// The database hive over the two connections, on each pairing of the drivers: candidates,
// related rows and the BLOB list with containers at any depth and every BLOB field;
// rows and BLOBs arriving equal; deletion only of what was copied and is no longer
// named by any row or container; a transfer stopped between a commit in the target and
// its record, and run again; a target that holds other rows or BLOBs under the same
// identifiers; the archive's own database refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "docstore/field_values.h"
#include "docstore/rows.h"
#include "docstore/search_criteria.h"
#include "foundation/byteorder.h"
#include "foundation/log.h"
#include "rowstore/blobtable.h"
#include "rowstore/hivetransfer.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "tests/rowstore/rowstore_fixture.h"

namespace {

struct Pairing {
  TestDriver source;
  TestDriver target;
};

std::string PairingName(const Pairing& pairing) {
  return TestDriverName(pairing.source) + "To" + TestDriverName(pairing.target);
}

std::vector<DocumentDefinition> HiveDocuments() {
  return {MakeDocument("_LINKS", {{"SRC", FieldTypeString, 20}, {"DEST", FieldTypeString, 20}}),
          MakeDocument("Invoices", {{"Number", FieldTypeInt32}, {"Customer", FieldTypeString, 20},
                                    {"Note", FieldTypeUTF8, 10}, {"Amount", FieldTypeFloatingPoint},
                                    {"BLOB", FieldTypeBLOB}, {"FTS", FieldTypeBLOB}}),
          MakeDocument("Letters", {{"Subject", FieldTypeString, 20}, {"BLOB", FieldTypeBLOB}}),
          MakeDocument("Plain", {{"Number", FieldTypeInt32}}),
          // Takes no part in hives (no field named BLOB), but its rows name BLOBs.
          MakeDocument("Notes", {{"Subject", FieldTypeString, 20}, {"ATTACH", FieldTypeBLOB}})};
}

constexpr uint32_t kContainer = 0x80000000u;

// Reads a stored BLOB's bytes through the BLOB table on the main connection.
std::optional<std::vector<uint8_t>> StoredBytes(uint32_t handle, BLOBEntry* entry) {
  BLOBBytes stored;
  if (OpenBLOBRow(handle, entry, &stored) != 0) return std::nullopt;
  std::vector<uint8_t> bytes(stored.length);
  for (uint64_t offset = 0; offset < stored.length;) {
    const int64_t got = ReadBLOBBytes(stored, offset, bytes.data() + offset, bytes.size() - offset);
    if (got <= 0) return std::nullopt;
    offset += static_cast<uint64_t>(got);
  }
  return bytes;
}

// The expansion the BLOB store does, for plain stored containers.
int ExpandStoredContainer(uint32_t handle) {
  BLOBEntry entry;
  const std::optional<std::vector<uint8_t>> bytes = StoredBytes(handle, &entry);
  if (!bytes || bytes->size() < 8 || GetU32LE(bytes->data()) != 1) return InsertBLOBContainerRows(handle, {}) ? 2 : 0;
  std::vector<uint32_t> children;
  for (uint32_t i = 0; i < GetU32LE(bytes->data() + 4) && 8 + 4 * (i + 1) <= bytes->size(); ++i)
    children.push_back(GetU32LE(bytes->data() + 8 + 4 * i));
  return InsertBLOBContainerRows(handle, children);
}

int gExpansions = 0;
int CountedExpansion(uint32_t handle) {
  ++gExpansions;
  return ExpandStoredContainer(handle);
}

// What the main connection's database holds of the hive's documents and BLOBs.
struct Contents {
  std::map<std::string, std::vector<std::vector<uint8_t>>> rows;  // by document, in CVN_ROWID order
  std::map<uint32_t, std::pair<BLOBEntry, std::vector<uint8_t>>> blobs;

  bool HasRow(const std::string& document, uint32_t rowId) const {
    const DocumentDefinition& d = *FindDocument(document.c_str());
    const auto& list = rows.at(document);
    return std::any_of(list.begin(), list.end(), [&](const auto& row) { return GetRowId(d, row.data()) == rowId; });
  }
};

class HiveTransferTest : public ::testing::TestWithParam<Pairing> {
 protected:
  void SetUp() override {
    source_ = std::make_unique<TestDatabase>(GetParam().source);
    target_ = std::make_unique<TestDatabase>(GetParam().target);
    SKIP_WITHOUT_DATABASE(*source_);
    SKIP_WITHOUT_DATABASE(*target_);
    SetArchiveHomeDir(source_->Home());
    InstallDocuments(HiveDocuments());
    ASSERT_EQ(OracleInitHandles("postgres", "unused", source_->Database().c_str()), 0) << GetLastMessage();
    RegisterRowStoreHooks();
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(EnsureBLOBSQLTableExists), 0) << GetLastMessage();
    gExpansions = 0;
  }
  void TearDown() override {
    OracleFreeHiveHandles();
    OracleFreeHandles();
    SetSchemaMatchHook(nullptr);
    ResetDocumentList();
    ResetLogState();
  }

  std::string Target() const { return target_->AbsoluteDatabase(); }

  static const DocumentDefinition& Doc(const char* name) { return *FindDocument(name); }

  static uint32_t AddRow(const char* document, std::initializer_list<std::pair<const char*, std::string>> values) {
    std::vector<uint8_t> row = CreateRowBuffer(document);
    for (const auto& [field, value] : values)
      EXPECT_EQ(SetFieldFromString(&Doc(document), field, row.data(), value.c_str()), 0) << field;
    uint32_t rowId = 0;
    EXPECT_EQ(AddRowToOracle(&Doc(document), row.data(), &rowId), 0) << GetLastMessage();
    return rowId;
  }

  static uint32_t PutBLOB(const std::vector<uint8_t>& bytes, uint32_t type = 3) {
    struct Source {
      const std::vector<uint8_t>* bytes;
      size_t at = 0;
      static int64_t Read(void* context, uint8_t* buffer, size_t size) {
        auto* source = static_cast<Source*>(context);
        const size_t n = std::min(size, source->bytes->size() - source->at);
        std::memcpy(buffer, source->bytes->data() + source->at, n);
        source->at += n;
        return static_cast<int64_t>(n);
      }
    } source{&bytes};
    BLOBEntry entry;
    entry.handle = DrawBLOBHandle();
    entry.location = 1;
    entry.blobType = type;
    entry.validationKey = static_cast<uint32_t>(bytes.size() * 31 + type);
    EXPECT_EQ(InsertBLOBRow(entry, "KEEP5", bytes.size(), Source::Read, &source), 0) << GetLastMessage();
    return entry.handle;
  }
  static uint32_t PutContainer(const std::vector<uint32_t>& children) {
    std::vector<uint8_t> bytes(8 + 4 * children.size());
    PutU32LE(bytes.data(), 1);
    PutU32LE(bytes.data() + 4, static_cast<uint32_t>(children.size()));
    for (size_t i = 0; i < children.size(); ++i) PutU32LE(bytes.data() + 8 + 4 * i, children[i]);
    return PutBLOB(bytes, kContainer | 7);
  }
  static std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
  }

  // Invoices whose Number is at most the value.
  static std::vector<uint8_t> NumberAtMost(int32_t value) {
    SearchCondition condition{0, SearchLessEqual, std::vector<uint8_t>(4)};
    PutU32LE(condition.value.data(), static_cast<uint32_t>(value));
    return EncodeSearchCriteria(Doc("Invoices"), {condition});
  }

  // What the main connection holds now; handles 1 to 100 are looked for.
  static Contents Read() {
    Contents contents;
    for (const char* name : {"Invoices", "Letters", "Plain", "Notes"}) {
      const DocumentDefinition& d = Doc(name);
      std::vector<uint8_t> row(d.rowSize, 0);
      std::vector<int16_t> indicators;
      std::string columns;
      for (const FieldDefinition& f : d.fields) columns += std::string(f.name) + ", ";
      EXPECT_EQ(PrepareOn("SELECT " + columns + "CVN_ROWID FROM QQQ_" + name + " ORDER BY CVN_ROWID",
                          kRowStoreMainConnection),
                ROWDB_SUCCESS);
      EXPECT_EQ(DefineRowFields(d, row.data(), 1, indicators, "test"), 0);
      EXPECT_EQ(DefineOn(static_cast<int>(d.fields.size()) + 1, row.data() + d.rowSize - 4, 4, SQLT_UIN, nullptr,
                         nullptr, kRowStoreMainConnection),
                ROWDB_SUCCESS);
      auto& list = contents.rows[name];
      int status = ExecuteOn(0, ROWDB_DEFAULT, kRowStoreMainConnection);
      while (status == ROWDB_SUCCESS) {
        std::fill(row.begin(), row.end(), 0);
        if ((status = FetchOn(kRowStoreMainConnection)) != ROWDB_SUCCESS) break;
        FinishFetchedRow(d, row.data(), indicators, "test");
        list.push_back(row);
      }
      EXPECT_EQ(status, ROWDB_NO_DATA);
    }
    std::vector<BLOBRowInfo> blobs;
    EXPECT_EQ(ListBLOBRows(kRowStoreMainConnection, 1, 100, &blobs, "test"), 0);
    for (const BLOBRowInfo& info : blobs) {
      BLOBEntry entry;
      // A row without bytes (one a test put there by hand) has its record alone.
      std::optional<std::vector<uint8_t>> bytes = StoredBytes(info.entry.handle, &entry);
      contents.blobs[info.entry.handle] = {info.entry, bytes.value_or(std::vector<uint8_t>{})};
    }
    return contents;
  }
  // What the target holds, read by logging the main connection on to it for a moment.
  Contents ReadTarget() {
    OracleFreeHiveHandles();
    OracleFreeHandles();
    EXPECT_EQ(OracleInitHandles("postgres", "unused", Target().c_str()), 0) << GetLastMessage();
    RegisterRowStoreHooks();
    Contents contents = Read();
    OracleFreeHandles();
    EXPECT_EQ(OracleInitHandles("postgres", "unused", source_->Database().c_str()), 0) << GetLastMessage();
    RegisterRowStoreHooks();
    return contents;
  }
  static long long TableRows(const std::string& table) {
    int64_t value = -1;
    if (PrepareOn("SELECT COUNT(*) FROM " + table, kRowStoreMainConnection) != ROWDB_SUCCESS ||
        DefineOn(1, &value, 8, SQLT_INT, nullptr, nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS ||
        ExecuteOn(1, ROWDB_DEFAULT, kRowStoreMainConnection) != ROWDB_SUCCESS)
      return -1;
    return value;
  }

  // The transfer: the BLOBs compared with the target's and copied in batches, then the
  // rows of each hived document.
  int Transfer(int related) {
    std::string message;
    if (HiveFindBLOBClashesRowStore(message) < 0) {
      ADD_FAILURE() << message;
      return -1;
    }
    uint32_t upTo = 0;
    do {
      if (HiveBLOBSOracle(1000, &upTo, message) != 0) {
        ADD_FAILURE() << message;
        return -1;
      }
    } while (upTo != 0);
    for (const char* name : {"Invoices", "Letters"}) {
      if (!related && std::strcmp(name, "Letters") == 0) continue;
      if (HiveTagTableOracle(name, message) != 0) {
        ADD_FAILURE() << message;
        return -1;
      }
      notes_ += message;
    }
    return 0;
  }
  // Both steps of the deletion.
  static int Delete(std::string& message) {
    if (DeleteHivedTagsOracle(ExpandStoredContainer, message) != 0) return -1;
    return DeleteHivedBLOBsOracle(message);
  }

  // The sample archive: see the comments beside each row.
  struct Sample {
    uint32_t page1, page2, page3, inner, outer, other;
    uint32_t shared, second, container, noBLOB, unmatched, sharing;
    uint32_t letter, unrelatedLetter, blankLetter;
  };
  static Sample AddSample() {
    Sample s{};
    s.page1 = PutBLOB(Bytes(70000, 1));
    s.page2 = PutBLOB(Bytes(3, 2));
    s.page3 = PutBLOB({});
    s.inner = PutContainer({s.page3});
    s.outer = PutContainer({s.page2, s.inner});
    s.other = PutBLOB(Bytes(10, 3));
    s.shared = AddRow("Invoices", {{"Number", "1"}, {"Customer", "Ann"}, {"Note", "héllo"}, {"Amount", "12.5"},
                                   {"BLOB", std::to_string(s.page1)}});
    s.second = AddRow("Invoices", {{"Number", "2"}, {"Customer", "Bob"}, {"BLOB", std::to_string(s.page1)}});
    s.container = AddRow("Invoices", {{"Number", "3"}, {"BLOB", std::to_string(s.outer)}});
    s.noBLOB = AddRow("Invoices", {{"Number", "4"}, {"Customer", "No page"}});                   // BLOB 0
    s.unmatched = AddRow("Invoices", {{"Number", "50"}, {"BLOB", std::to_string(s.other)}});     // not found
    s.sharing = AddRow("Invoices", {{"Number", "60"}, {"BLOB", std::to_string(s.page1)}});       // not found
    s.letter = AddRow("Letters", {{"Subject", "About 1"}, {"BLOB", std::to_string(s.page1)}});   // related
    s.unrelatedLetter = AddRow("Letters", {{"Subject", "Other"}, {"BLOB", std::to_string(s.other)}});
    s.blankLetter = AddRow("Letters", {{"Subject", "No page"}});                                  // BLOB 0
    AddRow("Plain", {{"Number", "1"}});
    return s;
  }

  std::unique_ptr<TestDatabase> source_, target_;
  std::string notes_;  // what the copies said stays in the archive
};

TEST_P(HiveTransferTest, CandidatesRelatedRowsAndContainersAtAnyDepthMoveAndOnlyWhatWasCopiedLeaves) {
  const Sample s = AddSample();
  const Contents before = Read();
  std::string message;

  ASSERT_EQ(CreateHiveSearchOracle("Invoices", NumberAtMost(4), message), 4) << message;
  for (const char* other : {"Letters"}) ASSERT_EQ(HiveFindRelatedOracle(other, "Invoices", message), 0) << message;
  EXPECT_EQ(GetHCRelatedCount("Invoices", message), 1) << message;
  ASSERT_EQ(ExpandHCBLOBListOracle("Invoices", 1, CountedExpansion, message), 0) << message;
  EXPECT_EQ(message, "Got 5 BLOBs taking up 0MB");
  EXPECT_EQ(gExpansions, 2);  // both containers, the inner one found inside the outer

  ASSERT_EQ(HiveConnectOracle(Target().c_str(), "postgres", "unused", message), 0) << message;
  ASSERT_EQ(Transfer(1), 0);
  ASSERT_EQ(Delete(message), 0) << message;
  OracleFreeHiveHandles();

  const Contents after = Read();
  const Contents hive = ReadTarget();
  // Every copied row arrives equal, values and identifiers alike.
  ASSERT_EQ(hive.rows.at("Invoices").size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(hive.rows.at("Invoices")[i], before.rows.at("Invoices")[i]) << i;
  ASSERT_EQ(hive.rows.at("Letters").size(), 1u);
  EXPECT_EQ(hive.rows.at("Letters")[0], before.rows.at("Letters")[0]);
  EXPECT_TRUE(hive.rows.at("Plain").empty());
  // Every BLOB of the list, containers and what they hold, with its record and bytes.
  for (uint32_t handle : {s.page1, s.page2, s.page3, s.inner, s.outer}) {
    ASSERT_TRUE(hive.blobs.count(handle)) << handle;
    EXPECT_EQ(hive.blobs.at(handle).first, before.blobs.at(handle).first) << handle;
    EXPECT_EQ(hive.blobs.at(handle).second, before.blobs.at(handle).second) << handle;
  }
  EXPECT_FALSE(hive.blobs.count(s.other));

  // Left in the archive: the row without a BLOB, the rows the search did not find (one of
  // them sharing a copied BLOB, which therefore stays), the letters that are not related.
  for (uint32_t gone : {s.shared, s.second, s.container}) EXPECT_FALSE(after.HasRow("Invoices", gone)) << gone;
  for (uint32_t kept : {s.noBLOB, s.unmatched, s.sharing}) EXPECT_TRUE(after.HasRow("Invoices", kept)) << kept;
  EXPECT_FALSE(after.HasRow("Letters", s.letter));
  EXPECT_TRUE(after.HasRow("Letters", s.unrelatedLetter));
  EXPECT_TRUE(after.HasRow("Letters", s.blankLetter));
  EXPECT_EQ(after.rows.at("Plain").size(), 1u);
  EXPECT_TRUE(after.blobs.count(s.page1));
  EXPECT_TRUE(after.blobs.count(s.other));
  for (uint32_t gone : {s.page2, s.page3, s.inner, s.outer}) EXPECT_FALSE(after.blobs.count(gone)) << gone;
}

// A document that takes part but whose table could not be made (its name is an index of
// another table) has no rows: the related documents, the BLOB list, the copy and the
// deletion pass it over rather than fail.
TEST_P(HiveTransferTest, ADocumentWithoutATableIsPassedOver) {
  const Sample s = AddSample();
  ASSERT_EQ(RunRowStoreStatement("CREATE INDEX QQQ_Scans ON QQQ_Letters(Subject)", kRowStoreMainConnection,
                               ROWDB_COMMIT_ON_SUCCESS, "test", "test"),
            0);
  std::vector<DocumentDefinition> documents = HiveDocuments();
  documents.push_back(MakeDocument("Scans", {{"Page", FieldTypeInt32}, {"BLOB", FieldTypeBLOB}}));
  InstallDocuments(std::move(documents));
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(EnsureBLOBSQLTableExists), 0) << GetLastMessage();
  ASSERT_EQ(DocumentHasRowStoreTable(Doc("Scans"), "test"), 0);
  std::string message;

  // The documents a related hive gathers and copies, as the requests walk them.
  std::vector<std::string> names;
  ASSERT_EQ(HivedDocuments("Invoices", 1, names, message), 0) << message;
  EXPECT_EQ(names, (std::vector<std::string>{"Invoices", "Letters"}));
  ASSERT_EQ(CreateHiveSearchOracle("Invoices", NumberAtMost(4), message), 4) << message;
  for (const std::string& other : names) {
    if (other != "Invoices") {
      ASSERT_EQ(HiveFindRelatedOracle(other.c_str(), "Invoices", message), 0) << message;
    }
  }
  EXPECT_EQ(GetHCRelatedCount("Invoices", message), 1) << message;
  ASSERT_EQ(ExpandHCBLOBListOracle("Invoices", 1, CountedExpansion, message), 0) << message;
  EXPECT_EQ(message, "Got 5 BLOBs taking up 0MB");
  ASSERT_EQ(HiveConnectOracle(Target().c_str(), "postgres", "unused", message), 0) << message;
  ASSERT_EQ(Transfer(1), 0);
  ASSERT_EQ(Delete(message), 0) << message;
  OracleFreeHiveHandles();

  const Contents after = Read();
  for (uint32_t gone : {s.shared, s.second, s.container}) EXPECT_FALSE(after.HasRow("Invoices", gone)) << gone;
  EXPECT_FALSE(after.HasRow("Letters", s.letter));
  EXPECT_TRUE(after.blobs.count(s.page1)) << "a row left in the archive names it";
  for (uint32_t gone : {s.page2, s.page3, s.inner, s.outer}) EXPECT_FALSE(after.blobs.count(gone)) << gone;
}

TEST_P(HiveTransferTest, WithoutRelatedRowsOtherDocumentsKeepTheirRowsAndTheBLOBsTheyName) {
  const Sample s = AddSample();
  std::string message;
  ASSERT_EQ(CreateHiveSearchOracle("Invoices", NumberAtMost(3), message), 3) << message;
  ASSERT_EQ(ExpandHCBLOBListOracle("Invoices", 0, ExpandStoredContainer, message), 0) << message;
  ASSERT_EQ(HiveConnectOracle(Target().c_str(), "postgres", "unused", message), 0) << message;
  ASSERT_EQ(Transfer(0), 0);
  ASSERT_EQ(Delete(message), 0) << message;

  const Contents after = Read();
  EXPECT_TRUE(after.HasRow("Letters", s.letter));
  EXPECT_TRUE(after.blobs.count(s.page1));
  EXPECT_FALSE(after.blobs.count(s.outer));
  EXPECT_TRUE(ReadTarget().rows.at("Letters").empty());
}

TEST_P(HiveTransferTest, ADeleteWithoutACopyIsRefusedAChangedRowStaysAndADeleteIsOneTransaction) {
  const Sample s = AddSample();
  const Contents before = Read();
  std::string message;
  ASSERT_EQ(CreateHiveSearchOracle("Invoices", NumberAtMost(3), message), 3) << message;
  ASSERT_EQ(ExpandHCBLOBListOracle("Invoices", 0, ExpandStoredContainer, message), 0) << message;
  // Nothing was copied: the delete says what to run, and nothing leaves.
  const std::string refusal = "Nothing to delete: no copy of the hive's candidates is recorded (hive-search and "
                              "hive-clear forget it). Run hive-todb copy, or move, first";
  EXPECT_EQ(DeleteHivedTagsOracle(ExpandStoredContainer, message), -1);
  EXPECT_EQ(message, refusal);
  const Contents untouched = Read();
  EXPECT_EQ(untouched.rows, before.rows);
  EXPECT_EQ(untouched.blobs.size(), before.blobs.size());

  // A row changed after it was copied keeps its new values in the archive, and the
  // delete says so.
  ASSERT_EQ(HiveConnectOracle(Target().c_str(), "postgres", "unused", message), 0) << message;
  ASSERT_EQ(Transfer(0), 0);
  OracleFreeHiveHandles();
  ASSERT_EQ(PrepareOn("UPDATE QQQ_Invoices SET Customer = 'Changed' WHERE CVN_ROWID = " + std::to_string(s.second),
                      kRowStoreMainConnection),
            ROWDB_SUCCESS);
  ASSERT_EQ(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kRowStoreMainConnection), ROWDB_SUCCESS);
  // The rows' deletes wait for the BLOBs': a hive stopped between them deleted nothing.
  ASSERT_EQ(DeleteHivedTagsOracle(ExpandStoredContainer, message), 0) << message;
  ASSERT_EQ(RollbackOn(kRowStoreMainConnection), ROWDB_SUCCESS);
  EXPECT_TRUE(Read().HasRow("Invoices", s.shared));
  // The copy's record outlives the target's connection: the delete comes later.
  ASSERT_EQ(DeleteHivedTagsOracle(ExpandStoredContainer, message), 0) << message;
  EXPECT_EQ(message, "Rows the hive holds that stay in the archive, as they changed since the copy or name no BLOB: "
                     "1 of Invoices");
  ASSERT_EQ(DeleteHivedBLOBsOracle(message), 0) << message;
  const Contents after = Read();
  EXPECT_FALSE(after.HasRow("Invoices", s.shared));
  EXPECT_TRUE(after.HasRow("Invoices", s.second));
  EXPECT_FALSE(after.HasRow("Invoices", s.container));
  // Cleared candidates forget the copy.
  ASSERT_EQ(ClearHiveCandidateTables(message), 0) << message;
  EXPECT_EQ(DeleteHivedTagsOracle(ExpandStoredContainer, message), -1);
  EXPECT_EQ(message, refusal);
}

TEST_P(HiveTransferTest, ATransferStoppedAfterACommitAndRunAgainCopiesNothingTwice) {
  AddSample();
  std::string message;
  ASSERT_EQ(CreateHiveSearchOracle("Invoices", NumberAtMost(4), message), 4) << message;
  ASSERT_EQ(HiveFindRelatedOracle("Letters", "Invoices", message), 0) << message;
  ASSERT_EQ(ExpandHCBLOBListOracle("Invoices", 1, ExpandStoredContainer, message), 0) << message;
  ASSERT_EQ(HiveConnectOracle(Target().c_str(), "postgres", "unused", message), 0) << message;
  ASSERT_EQ(Transfer(1), 0);
  // As if the server had stopped after the commits in the target, before their records:
  // the run again finds every row and BLOB already there.
  ASSERT_EQ(PrepareOn("DELETE FROM HC__COPIED", kRowStoreMainConnection), ROWDB_SUCCESS);
  ASSERT_EQ(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kRowStoreMainConnection), ROWDB_SUCCESS);
  ASSERT_EQ(PrepareOn("UPDATE HC__BLOBS SET COPIED = 0", kRowStoreMainConnection), ROWDB_SUCCESS);
  ASSERT_EQ(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kRowStoreMainConnection), ROWDB_SUCCESS);
  ASSERT_EQ(Transfer(1), 0);
  ASSERT_EQ(Delete(message), 0) << message;
  OracleFreeHiveHandles();
  EXPECT_EQ(TableRows("QQQ_Invoices"), 3);  // the row without a BLOB and the two not found
  const Contents hive = ReadTarget();
  EXPECT_EQ(hive.rows.at("Invoices").size(), 4u);
  EXPECT_EQ(hive.rows.at("Letters").size(), 1u);
  EXPECT_EQ(hive.blobs.size(), 5u);
}

TEST_P(HiveTransferTest, RowsAndBLOBsTheTargetHoldsInAnotherFormStayInTheArchiveAndNothingIsPairedWithThem) {
  const Sample s = AddSample();
  std::string message;
  ASSERT_EQ(CreateHiveSearchOracle("Invoices", NumberAtMost(3), message), 3) << message;
  ASSERT_EQ(ExpandHCBLOBListOracle("Invoices", 0, ExpandStoredContainer, message), 0) << message;
  // The target already holds a row with the first row's identifier, and a BLOB under the
  // handle of a page inside the third row's container (as when another archive fills the
  // same hive database), both different from the archive's.
  ASSERT_EQ(HiveConnectOracle(Target().c_str(), "postgres", "unused", message), 0) << message;
  OracleFreeHiveHandles();
  OracleFreeHandles();
  ASSERT_EQ(OracleInitHandles("postgres", "unused", Target().c_str()), 0) << GetLastMessage();
  RegisterRowStoreHooks();
  ASSERT_EQ(PrepareOn("INSERT INTO QQQ_Invoices(Number, CVN_ROWID) VALUES(99, " + std::to_string(s.shared) + ")",
                      kRowStoreMainConnection),
            ROWDB_SUCCESS);
  ASSERT_EQ(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kRowStoreMainConnection), ROWDB_SUCCESS);
  ASSERT_EQ(PrepareOn("INSERT INTO QQQ__BLOBS(BLOBHandle, compression, location, BLOBType, validationLevel, "
                      "validationKey, encryptionLevel, encryptionKey) VALUES(" +
                          std::to_string(s.page2) + ", 0, 1, 3, 0, 0, 0, 0)",
                      kRowStoreMainConnection),
            ROWDB_SUCCESS);
  ASSERT_EQ(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kRowStoreMainConnection), ROWDB_SUCCESS);
  const Contents theirs = Read();
  OracleFreeHandles();
  ASSERT_EQ(OracleInitHandles("postgres", "unused", source_->Database().c_str()), 0) << GetLastMessage();
  RegisterRowStoreHooks();
  ASSERT_EQ(HiveConnectOracle(Target().c_str(), "postgres", "unused", message), 0) << message;

  // The page clashes, and so does the container holding it.
  EXPECT_EQ(HiveFindBLOBClashesRowStore(message), 2) << message;
  ASSERT_EQ(Transfer(0), 0);
  EXPECT_EQ(notes_, "1 rows of Invoices stay in the archive: the hive holds other bytes under BLOB handles they name "
                    "(the server's log names each); 1 rows of Invoices stay in the archive: the hive holds other rows "
                    "under their identifiers (the server's log names each)");
  ASSERT_EQ(Delete(message), 0) << message;
  OracleFreeHiveHandles();
  const Contents after = Read();
  EXPECT_TRUE(after.HasRow("Invoices", s.shared));
  EXPECT_FALSE(after.HasRow("Invoices", s.second));
  EXPECT_TRUE(after.HasRow("Invoices", s.container));
  for (uint32_t kept : {s.page1, s.page2, s.page3, s.inner, s.outer}) EXPECT_TRUE(after.blobs.count(kept)) << kept;
  // The hive: its own row and the second; the page and what the clashing container does
  // not reach, never the container, and its own BLOB as it was.
  const Contents hive = ReadTarget();
  ASSERT_EQ(hive.rows.at("Invoices").size(), 2u);
  EXPECT_EQ(hive.rows.at("Invoices")[0], theirs.rows.at("Invoices")[0]);
  EXPECT_TRUE(hive.HasRow("Invoices", s.second));
  EXPECT_TRUE(hive.blobs.count(s.page1));
  EXPECT_FALSE(hive.blobs.count(s.outer));
  EXPECT_EQ(hive.blobs.at(s.page2).first, theirs.blobs.at(s.page2).first);
}

TEST_P(HiveTransferTest, EveryBLOBFieldTravelsAndARowOfAnyDocumentKeepsTheBLOBsItNames) {
  const uint32_t page = PutBLOB(Bytes(5, 1)), text = PutBLOB(Bytes(6, 2));
  const uint32_t attached = PutBLOB(Bytes(7, 3)), attachedText = PutBLOB(Bytes(8, 4));
  const uint32_t first = AddRow("Invoices", {{"Number", "1"}, {"BLOB", std::to_string(page)}, {"FTS", std::to_string(text)}});
  AddRow("Invoices", {{"Number", "2"}, {"BLOB", std::to_string(attached)}, {"FTS", std::to_string(attachedText)}});
  const uint32_t note = AddRow("Notes", {{"Subject", "See"}, {"ATTACH", std::to_string(attached)}});
  const Contents before = Read();
  std::string message;
  ASSERT_EQ(CreateHiveSearchOracle("Invoices", NumberAtMost(2), message), 2) << message;
  ASSERT_EQ(ExpandHCBLOBListOracle("Invoices", 0, ExpandStoredContainer, message), 0) << message;
  EXPECT_EQ(message, "Got 4 BLOBs taking up 0MB");
  ASSERT_EQ(HiveConnectOracle(Target().c_str(), "postgres", "unused", message), 0) << message;
  ASSERT_EQ(Transfer(0), 0);
  ASSERT_EQ(Delete(message), 0) << message;
  OracleFreeHiveHandles();

  const Contents after = Read(), hive = ReadTarget();
  EXPECT_TRUE(after.rows.at("Invoices").empty());
  EXPECT_TRUE(after.HasRow("Notes", note));
  // The note keeps the BLOB it names; every other BLOB left with its rows.
  EXPECT_EQ(after.blobs.size(), 1u);
  EXPECT_TRUE(after.blobs.count(attached));
  EXPECT_EQ(hive.rows.at("Invoices"), before.rows.at("Invoices"));
  EXPECT_TRUE(hive.HasRow("Invoices", first));
  for (uint32_t handle : {page, text, attached, attachedText}) {
    ASSERT_TRUE(hive.blobs.count(handle)) << handle;
    EXPECT_EQ(hive.blobs.at(handle), before.blobs.at(handle)) << handle;
  }
}

TEST_P(HiveTransferTest, BatchesTakeTheSizeAskedBelow500AndTheArchiveItselfIsNoTarget) {
  // The 500 of a larger request is shown once; the other pairings take smaller batches.
  const bool full = GetParam().source == TestDriver::SQLite && GetParam().target == TestDriver::SQLite;
  const int blobs = full ? 501 : 5;
  const int asked = full ? 1000 : 2;
  const size_t taken = full ? 500 : 2;
  std::vector<uint32_t> handles;
  for (int i = 0; i < blobs; ++i) handles.push_back(PutBLOB({static_cast<uint8_t>(i)}));
  const uint32_t container = PutContainer(handles);
  AddRow("Invoices", {{"Number", "1"}, {"BLOB", std::to_string(container)}});
  std::string message;
  ASSERT_EQ(CreateHiveSearchOracle("Invoices", NumberAtMost(1), message), 1) << message;
  ASSERT_EQ(ExpandHCBLOBListOracle("Invoices", 0, ExpandStoredContainer, message), 0) << message;
  EXPECT_EQ(message, "Got " + std::to_string(blobs + 1) + " BLOBs taking up 0MB");

  // However the archive's own database is named, it is refused.
  const std::string own = GetParam().source == TestDriver::SQLite ? source_->Home() + "./corvane.sqlite"
                                                                  : source_->Database();
  EXPECT_EQ(HiveTestConnectOracle(own.c_str(), "postgres", "unused", message), -1);
  EXPECT_EQ(message, "You cannot hive to the database you are hiving from");
  EXPECT_EQ(HiveConnectOracle(own.c_str(), "postgres", "unused", message), -1);
  EXPECT_FALSE(GetRowStoreConnection(kRowStoreHiveConnection).loggedOn);
  ASSERT_EQ(HiveTestConnectOracle(Target().c_str(), "postgres", "unused", message), 0) << message;

  ASSERT_EQ(HiveConnectOracle(Target().c_str(), "postgres", "unused", message), 0) << message;
  EXPECT_EQ(HiveConnectOracle(Target().c_str(), "postgres", "unused", message), -1);
  EXPECT_EQ(message, "Hive database already connected to");
  std::vector<uint32_t> upTos;
  uint32_t upTo = 0;
  do {
    ASSERT_EQ(HiveBLOBSOracle(asked, &upTo, message), 0) << message;
    upTos.push_back(upTo);
  } while (upTo != 0 && upTos.size() < 10);
  std::vector<uint32_t> expected;
  for (size_t last = taken; last <= handles.size(); last += taken) expected.push_back(handles[last - 1]);
  expected.push_back(container);
  expected.push_back(0);
  EXPECT_EQ(upTos, expected);
}

TEST_P(HiveTransferTest, RefusalsNameTheirCause) {
  std::string message;
  EXPECT_EQ(CreateHiveSearchOracle("Plain", {}, message), -1);
  EXPECT_EQ(message, "CreateHiveSearchOracle:Plain does not have a valid BLOB field");
  EXPECT_EQ(CreateHiveSearchOracle("Nothing", {}, message), -1);
  EXPECT_EQ(message, "Unable to find table Nothing");
  // An empty list finds every row; there are none.
  EXPECT_EQ(CreateHiveSearchOracle("Invoices", EncodeSearchCriteria(Doc("Invoices"), {}), message), 0) << message;
  EXPECT_EQ(HiveFindRelatedOracle("Invoices", "invoices", message), -1);
  EXPECT_EQ(message, "HiveFindRelatedOracle:Cannot hive related on the original table");
  EXPECT_EQ(HiveFindRelatedOracle("Plain", "Invoices", message), -1);
  EXPECT_EQ(message, "HiveFindRelatedOracle:Plain does not have a valid BLOB field");
  ASSERT_EQ(ExpandHCBLOBListOracle("Invoices", 0, ExpandStoredContainer, message), 0) << message;
  EXPECT_EQ(message, "Got 0 BLOBs taking up 0MB");
  EXPECT_EQ(HiveTestConnectOracle(Target().c_str(), nullptr, "x", message), -1);
  EXPECT_EQ(message, "Missing parameter");
  EXPECT_EQ(ClearHiveCandidateTables(message), 0) << message;
  EXPECT_EQ(HiveBLOBListExists(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pairings, HiveTransferTest,
                         ::testing::Values(Pairing{TestDriver::SQLite, TestDriver::SQLite},
                                           Pairing{TestDriver::PostgreSQL, TestDriver::PostgreSQL},
                                           Pairing{TestDriver::SQLite, TestDriver::PostgreSQL}),
                         [](const auto& info) { return PairingName(info.param); });

}  // namespace
