// The archive's schema on both drivers: the start check, the match after a definitions
// write, the upgrades of older tables, and the table-level operations.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "foundation/log.h"
#include "rowstore/connection.h"
#include "rowstore/schema.h"
#include "tests/rowstore/rowstore_fixture.h"

namespace {

// Adds a way to break the structure table, for tests of how a failed match is reported and
// retried.
class RowStoreSchemaTest : public RowStoreTest {
 protected:
  // A structure table whose rows the rewrite cannot insert: every match fails.
  static void BreakStructureTable() {
    // The table is rebuilt rather than altered. The added column Extra is NOT NULL and has no
    // default, so any insert that names only the usual structure columns fails.
    ASSERT_EQ(Run("DROP TABLE ARCHIVE_STRUCTURE"), ROWDB_SUCCESS);
    ASSERT_EQ(Run("CREATE TABLE ARCHIVE_STRUCTURE(ArchiveTableName varchar(127), SQLTableName varchar(140), "
                  "TableDisplayName varchar(1023), FieldName varchar(127), FieldDisplayName varchar(1023), "
                  "FieldType integer, FieldLength integer, Extra integer not null)"),
              ROWDB_SUCCESS);
  }
};

// Two documents with seven fields in total: Invoices has five (tables QQQ_Invoices) and _LINKS has
// two (QQQ__LINKS). These give the seven ARCHIVE_STRUCTURE rows the start test expects.
std::vector<DocumentDefinition> ArchiveDocuments() {
  return {MakeDocument("Invoices", {{"Number", FieldTypeInt32}, {"Customer", FieldTypeString, 20},
                                    {"Note", FieldTypeUTF8, 30}, {"Amount", FieldTypeFloatingPoint},
                                    {"BLOB", FieldTypeBLOB}}),
          MakeDocument("_LINKS", {{"FROMBLOB", FieldTypeBLOB}, {"TOBLOB", FieldTypeBLOB}})};
}

// The definitions of ArchiveDocuments with Note gone and Memo added.
std::vector<DocumentDefinition> ChangedDocuments() {
  // Only Invoices is replaced, so _LINKS stays the same and the match has just one table to
  // change.
  std::vector<DocumentDefinition> changed = ArchiveDocuments();
  changed[0] = MakeDocument("Invoices", {{"Number", FieldTypeInt32}, {"Customer", FieldTypeString, 20},
                                         {"Amount", FieldTypeFloatingPoint}, {"BLOB", FieldTypeBLOB},
                                         {"Memo", FieldTypeUTF8, 50}});
  return changed;
}

// The tables that the start test expects, when the update-fill flag is set.
const char* const kProgramTables[] = {"QQQ__FILTER_MAP", "ARCHIVE_STRUCTURE", "Q9_ArchiveUpdate",
                                      "QQQ__RETENTION_DEFAULT_RULE", "QQQ_Invoices", "QQQ__LINKS"};

// Every program and document table with its columns, and the structure rows.
std::map<std::string, std::string> SchemaSnapshot() {
  // Maps each table to a "name:type:size " string per column. A table that does not exist gets an
  // empty string, so a table that appears or disappears also changes the snapshot.
  std::map<std::string, std::string> snapshot;
  for (const char* table : kProgramTables) {
    std::string shape;
    std::vector<RowdbColumnInfo> columns;
    RowdbDescribeTable(GetRowStoreConnection(kRowStoreMainConnection).handle.get(), table, &columns);
    for (const RowdbColumnInfo& c : columns)
      shape += c.name + ":" + std::to_string(c.dataType) + ":" + std::to_string(c.charSize) + " ";
    snapshot[table] = shape;
  }
  return snapshot;
}

// The first start makes every table and sequence. The second start must leave the columns, the
// structure rows and the existing data as they were.
TEST_P(RowStoreSchemaTest, FreshDatabaseGetsEveryObjectAndASecondStartChangesNothing) {
  InstallDocuments(ArchiveDocuments());
  SetFillArchiveUpdate(1);
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  for (const char* table : kProgramTables) EXPECT_EQ(TableCount(table), 1) << table;
  // 5 Invoices fields plus 2 _LINKS fields.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCHIVE_STRUCTURE"), 7);
  // The structure row keeps maxLen (30), not the field's byte size (122).
  EXPECT_EQ(Scalar("SELECT FieldLength FROM ARCHIVE_STRUCTURE WHERE FieldName = 'Note'"), 30);
  EXPECT_EQ(Scalar("SELECT FieldType FROM ARCHIVE_STRUCTURE WHERE SQLTableName = 'QQQ__LINKS' AND FieldName = 'TOBLOB'"),
            FieldTypeBLOB);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCHIVE_STRUCTURE WHERE TableDisplayName = 'Invoices shown'"), 5);
  // Each sequence starts at 1. This NextValue uses up that 1, so the second start's check expects
  // 2.
  EXPECT_EQ(Scalar("SELECT " + Dialect().NextValue("ARCHIVE_ROWID") + Dialect().FromNoTable()), 1);
  EXPECT_EQ(Scalar("SELECT " + Dialect().NextValue("Q9_AU_Sequence") + Dialect().FromNoTable()), 1);
  EXPECT_EQ(DoesTableHaveColumn("QQQ_Invoices", "CVN_ROWID", kRowStoreMainConnection), 1);

  const auto first = SchemaSnapshot();
  // A row in the filter map shows whether the second start dropped and recreated that table.
  ASSERT_EQ(Run("INSERT INTO QQQ__FILTER_MAP(UNAME, KEYVALUE) VALUES('u', 'k')"), ROWDB_SUCCESS);
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  EXPECT_EQ(SchemaSnapshot(), first);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCHIVE_STRUCTURE"), 7);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__FILTER_MAP"), 1);
  EXPECT_EQ(Scalar("SELECT " + Dialect().NextValue("ARCHIVE_ROWID") + Dialect().FromNoTable()), 2);
}

// Without SetFillArchiveUpdate(1), the start does not make Q9_ArchiveUpdate, but the retention
// table is still made.
TEST_P(RowStoreSchemaTest, EventTableOnlyWithTheEventsFlag) {
  InstallDocuments(ArchiveDocuments());
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  EXPECT_EQ(TableCount("Q9_ArchiveUpdate"), 0);
  EXPECT_EQ(TableCount("QQQ__RETENTION_DEFAULT_RULE"), 1);
}

// Writing the definitions file runs the match, which drops Note, adds Memo and makes the table of
// the new Orders document.
TEST_P(RowStoreSchemaTest, DefinitionsWriteMakesTheTablesMatch) {
  InstallDocuments(ArchiveDocuments());
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();

  // Note removed, Memo added: the write's follower drops and adds the columns.
  std::vector<DocumentDefinition> changed = ChangedDocuments();
  changed.push_back(MakeDocument("Orders", {{"Item", FieldTypeASCII, 12}}));
  InstallDocuments(std::move(changed));
  ASSERT_EQ(WriteDocumentFormatsToDisk(db_->Home()), 0) << GetLastMessage();
  EXPECT_EQ(GetLastMessage(), "EnsureOracleTablesMatchArchive:Succeeded in making Oracle tables match");

  const auto columns = Columns("QQQ_Invoices");
  // Number, Customer, Amount, BLOB and Memo, plus CVN_ROWID.
  EXPECT_EQ(columns.size(), 6u);
  EXPECT_EQ(Column(columns, "Note"), nullptr);
  ASSERT_NE(Column(columns, "CVN_ROWID"), nullptr);
  ASSERT_NE(Column(columns, "Memo"), nullptr);
  EXPECT_EQ(Column(columns, "Memo")->dataType, SQLT_CHR);
  // A UTF-8 column is sized at four bytes per character: 4 × 50 = 200, while the structure row
  // records 50.
  EXPECT_EQ(Column(columns, "Memo")->charSize, 200);
  // An ASCII field's column holds maxLen characters, so 12.
  EXPECT_EQ(Column(Columns("QQQ_Orders"), "Item")->charSize, 12);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCHIVE_STRUCTURE WHERE FieldName = 'Memo' AND FieldLength = 50"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCHIVE_STRUCTURE WHERE FieldName = 'Note'"), 0);

  // A UTF8 value of 50 four-byte characters fits the column.
  std::string wide;
  // 50 copies of one four-byte UTF-8 sequence make 200 bytes, which exactly fills the column.
  for (int i = 0; i < 50; ++i) wide += "\xF0\x9F\x98\x80";
  ASSERT_EQ(PrepareOn("INSERT INTO QQQ_Invoices(Memo) VALUES(:m)", kRowStoreMainConnection), ROWDB_SUCCESS);
  ASSERT_EQ(BindOn(1, wide.c_str(), static_cast<int32_t>(wide.size()), SQLT_UTF8, nullptr, kRowStoreMainConnection),
            ROWDB_SUCCESS);
  EXPECT_EQ(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kRowStoreMainConnection), ROWDB_SUCCESS)
      << RowdbLastError(GetRowStoreConnection(kRowStoreMainConnection).handle.get());
}

// The display names carry every byte from 1 to 255, and they must come back from ARCHIVE_STRUCTURE
// unchanged.
TEST_P(RowStoreSchemaTest, EightBitDisplayNamesAndFieldTextsRoundTrip) {
  std::string every;
  for (int b = 1; b < 256; ++b) every.push_back(static_cast<char>(b));
  std::vector<DocumentDefinition> documents = {
      MakeDocument("Texts", {{"Plain", FieldTypeString, 255}, {"Code", FieldTypeASCII, 255}, {"Words", FieldTypeUTF8, 10}})};
  // Copies 255 bytes plus the terminator into the document's display name.
  std::memcpy(documents[0].displayName, every.c_str(), every.size() + 1);
  // The field's display name is cut to its first 127 bytes, with the terminator at index 127.
  std::memcpy(documents[0].fields[0].displayName, every.c_str(), 127);
  documents[0].fields[0].displayName[127] = '\0';
  InstallDocuments(std::move(documents));
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();

  // Larger than the 1023-character display-name column, so a full value is never cut short on the
  // read.
  char text[1100] = {};
  ASSERT_EQ(PrepareOn("SELECT TableDisplayName, FieldDisplayName FROM ARCHIVE_STRUCTURE WHERE FieldName = 'Plain'",
                      kRowStoreMainConnection),
            ROWDB_SUCCESS);
  char fieldText[200] = {};
  ASSERT_EQ(DefineOn(1, text, sizeof text, SQLT_STR, nullptr, nullptr, kRowStoreMainConnection), ROWDB_SUCCESS);
  ASSERT_EQ(DefineOn(2, fieldText, sizeof fieldText, SQLT_STR, nullptr, nullptr, kRowStoreMainConnection), ROWDB_SUCCESS);
  ASSERT_EQ(ExecuteOn(1, ROWDB_DEFAULT, kRowStoreMainConnection), ROWDB_SUCCESS) << GetLastMessage();
  EXPECT_EQ(std::string(text), every);
  EXPECT_EQ(std::string(fieldText), every.substr(0, 127));

  // Field values bound and defined with their field's external type and size.
  const DocumentDefinition& texts = *FindDocument("Texts");
  // Two 2-byte characters around an ASCII one: 5 bytes in total.
  const std::string words = "\xC3\xA9t\xC3\xA9";
  std::vector<std::string> values = {every, every, words};
  ASSERT_EQ(PrepareOn("INSERT INTO QQQ_Texts(Plain, Code, Words, CVN_ROWID) VALUES(:1, :2, :3, 1)", kRowStoreMainConnection),
            ROWDB_SUCCESS);
  for (int f = 0; f < 3; ++f) {
    // Each value is padded with zero bytes to the field's full slot, as a row image holds it. For
    // example, Plain (String 255) becomes 256 bytes, 255 text bytes and one zero.
    values[f].resize(static_cast<size_t>(texts.fields[f].size), '\0');
    ASSERT_EQ(BindOn(f + 1, values[f].data(), RowStoreValueSizeOfField(texts.fields[f]),
                     OracleTypeOfField(texts.fields[f].type), nullptr, kRowStoreMainConnection),
              ROWDB_SUCCESS);
  }
  ASSERT_EQ(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kRowStoreMainConnection), ROWDB_SUCCESS)
      << RowdbLastError(GetRowStoreConnection(kRowStoreMainConnection).handle.get());
  std::vector<std::string> back(3);
  ASSERT_EQ(PrepareOn("SELECT Plain, Code, Words FROM QQQ_Texts", kRowStoreMainConnection), ROWDB_SUCCESS);
  for (int f = 0; f < 3; ++f) {
    // Filled with '#' so that a value written back without a zero terminator would show up in the
    // c_str() comparison below.
    back[f].assign(static_cast<size_t>(texts.fields[f].size), '#');
    ASSERT_EQ(DefineOn(f + 1, back[f].data(), RowStoreValueSizeOfField(texts.fields[f]),
                       OracleTypeOfField(texts.fields[f].type), nullptr, nullptr, kRowStoreMainConnection),
              ROWDB_SUCCESS);
  }
  ASSERT_EQ(ExecuteOn(1, ROWDB_DEFAULT, kRowStoreMainConnection), ROWDB_SUCCESS)
      << RowdbLastError(GetRowStoreConnection(kRowStoreMainConnection).handle.get());
  EXPECT_EQ(std::string(back[0].c_str()), every);
  EXPECT_EQ(std::string(back[1].c_str()), every);
  EXPECT_EQ(std::string(back[2].c_str()), words);
}

// When the match fails after the file is written, the write reports
// kDefinitionsWrittenFollowerFailed and leaves a match pending. The file holds the new definitions
// while the tables keep the old columns. Each later reload runs the match again until it succeeds.
TEST_P(RowStoreSchemaTest, AFailedMatchIsToldApartAndRunAgainByTheNextReload) {
  InstallDocuments(ArchiveDocuments());
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  BreakStructureTable();

  InstallDocuments(ChangedDocuments());
  EXPECT_EQ(WriteDocumentFormatsToDisk(db_->Home()), kDefinitionsWrittenFollowerFailed);
  EXPECT_TRUE(SchemaMatchPending());
  EXPECT_EQ(Column(Columns("QQQ_Invoices"), "Memo"), nullptr);  // the tables lag the file
  ResetDocumentList();
  ASSERT_EQ(ReadDocumentFormatsFromDisk(), 0);
  EXPECT_EQ(FindDocument("Invoices")->numFields, 5);  // the file holds the new definitions

  // The reload returns 0 even though the match failed again; the failure shows only in the pending
  // flag and the unchanged columns.
  EXPECT_EQ(ReloadDocumentFormatsIfChanged(), 0);  // tried again: still failing
  EXPECT_TRUE(SchemaMatchPending());
  EXPECT_EQ(Column(Columns("QQQ_Invoices"), "Memo"), nullptr);

  // Once the broken table is gone, the next reload's match can make ARCHIVE_STRUCTURE again and
  // finish.
  ASSERT_EQ(Run("DROP TABLE ARCHIVE_STRUCTURE"), ROWDB_SUCCESS);
  EXPECT_EQ(ReloadDocumentFormatsIfChanged(), 0);
  EXPECT_FALSE(SchemaMatchPending());
  const auto columns = Columns("QQQ_Invoices");
  EXPECT_NE(Column(columns, "Memo"), nullptr);
  EXPECT_EQ(Column(columns, "Note"), nullptr);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCHIVE_STRUCTURE WHERE FieldName = 'Memo'"), 1);
}

// A document whose table the database would not make though the row store holds its
// definition: its name is an index of another table. The start names it and goes on;
// the match is no failure and is not left pending, and the definitions of the other
// documents change as before; once the name is free the next write makes the table.
TEST_P(RowStoreSchemaTest, ADocumentWhoseTableTheDatabaseWouldNotMakeHurtsNothingElse) {
  InstallDocuments(ArchiveDocuments());
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  // An index already holds the name QQQ_Scans, which is the name the Scans table would take.
  ASSERT_EQ(Run("CREATE INDEX QQQ_Scans ON QQQ_Invoices(Number)"), ROWDB_SUCCESS);
  auto withScans = [](std::vector<DocumentDefinition> documents) {
    documents.push_back(MakeDocument("Scans", {{"Page", FieldTypeInt32}, {"BLOB", FieldTypeBLOB}}));
    return documents;
  };
  InstallDocuments(withScans(ArchiveDocuments()));
  // The start's log goes to stderr and is captured so that its messages can be checked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("EnsureOracleTablesMatchArchive:Document Scans has no table: the row store would not make "
                     "QQQ_Scans"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("the archive starts without them"), std::string::npos) << log;
  EXPECT_FALSE(SchemaMatchPending());
  // A direct match reports kDocumentTablesNotMade, a result of its own that is neither success nor
  // failure.
  EXPECT_EQ(EnsureOracleTablesMatchArchive(kRowStoreMainConnection), kDocumentTablesNotMade);
  EXPECT_EQ(DocumentHasRowStoreTable(*FindDocument("Scans"), "test"), 0);
  EXPECT_EQ(DocumentHasRowStoreTable(*FindDocument("Invoices"), "test"), 1);
  // A document without a table counts as empty.
  EXPECT_EQ(IsOracleTableEmpty("Scans"), 1);

  // Another document's change is written and reaches its table.
  InstallDocuments(withScans(ChangedDocuments()));
  EXPECT_EQ(WriteDocumentFormatsToDisk(db_->Home()), 0) << GetLastMessage();
  EXPECT_FALSE(SchemaMatchPending());
  EXPECT_NE(Column(Columns("QQQ_Invoices"), "Memo"), nullptr);
  // The reload does not run the match again: the last message is still the one from the write.
  EXPECT_EQ(ReloadDocumentFormatsIfChanged(), 0);
  EXPECT_EQ(GetLastMessage(), "WriteDocumentFormatsToDisk: the documents named above have no table; the other tables "
                              "match the definitions")
      << "nothing is tried again at a reload";

  // With the index dropped the name is free, and the next write makes QQQ_Scans.
  ASSERT_EQ(Run(Dialect().DropIndexIfExists("QQQ_Scans")), ROWDB_SUCCESS);
  EXPECT_EQ(WriteDocumentFormatsToDisk(db_->Home()), 0) << GetLastMessage();
  EXPECT_EQ(GetLastMessage(), "EnsureOracleTablesMatchArchive:Succeeded in making Oracle tables match");
  EXPECT_EQ(DocumentHasRowStoreTable(*FindDocument("Scans"), "test"), 1);
  EXPECT_NE(Column(Columns("QQQ_Scans"), "Page"), nullptr);
}

// The start compares the tables with the definitions and brings lagging tables into line.
TEST_P(RowStoreSchemaTest, StartBringsTablesLeftBehindInLine) {
  InstallDocuments(ArchiveDocuments());
  EXPECT_EQ(DoesArchiveStructureExistOracle(), 0);
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  EXPECT_EQ(DoesArchiveStructureExistOracle(), 1);

  // A server stopped between replacing the file and matching the tables.
  SetSchemaMatchHook(nullptr);
  InstallDocuments(ChangedDocuments());
  ASSERT_EQ(WriteDocumentFormatsToDisk(db_->Home()), 0);
  EXPECT_EQ(Column(Columns("QQQ_Invoices"), "Memo"), nullptr);

  // The start runs the installed hook, so UpdateOracleTablesFromArchive adds Memo and drops Note.
  SetSchemaMatchHook(UpdateOracleTablesFromArchive);
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  const auto columns = Columns("QQQ_Invoices");
  EXPECT_NE(Column(columns, "Memo"), nullptr);
  EXPECT_EQ(Column(columns, "Note"), nullptr);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCHIVE_STRUCTURE WHERE FieldName = 'Note'"), 0);

  // A start whose tables cannot be brought in line fails.
  BreakStructureTable();
  // When the tables cannot be brought into line, the start returns -1 and leaves the match
  // pending.
  EXPECT_EQ(EnsureRowStoreSchemaAtStart(), -1);
  EXPECT_TRUE(SchemaMatchPending());
}

// A column whose length changes keeps its old length while its table holds rows. The match still
// returns 0 and logs the column; once the table is empty, the next match rebuilds the column at
// 40.
TEST_P(RowStoreSchemaTest, ChangedColumnIsRebuiltOnlyWhileItsTableIsEmpty) {
  InstallDocuments({MakeDocument("Parts", {{"Code", FieldTypeString, 10}, {"Count", FieldTypeInt32}})});
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  ASSERT_EQ(Run("INSERT INTO QQQ_Parts(Code, Count, CVN_ROWID) VALUES('abc', 3, 1)"), ROWDB_SUCCESS);

  InstallDocuments({MakeDocument("Parts", {{"Code", FieldTypeString, 40}, {"Count", FieldTypeInt32}})});
  testing::internal::CaptureStderr();
  ASSERT_EQ(UpdateOracleTablesFromArchive(), 0) << GetLastMessage();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Column Code of QQQ_Parts keeps its old type or length as the table has rows"), std::string::npos)
      << log;
  EXPECT_EQ(Column(Columns("QQQ_Parts"), "Code")->charSize, 10);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_Parts WHERE Code = 'abc'"), 1);

  const DocumentDefinition* parts = FindDocument("Parts");
  ASSERT_EQ(EmptyOracleTable(parts), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_Parts", kRowStoreMainConnection), 0);
  ASSERT_EQ(UpdateOracleTablesFromArchive(), 0) << GetLastMessage();
  EXPECT_EQ(Column(Columns("QQQ_Parts"), "Code")->charSize, 40);
}

// EmptyOracleTable commits, so an independent connection sees 0 rows right away. A null document
// gives -1.
TEST_P(RowStoreSchemaTest, EmptyRowStoreTableCommits) {
  InstallDocuments({MakeDocument("Parts", {{"Code", FieldTypeString, 10}})});
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  ASSERT_EQ(Run("INSERT INTO QQQ_Parts(Code, CVN_ROWID) VALUES('a', 1)"), ROWDB_SUCCESS);
  ASSERT_EQ(EmptyOracleTable(FindDocument("Parts")), 0);
  RowdbConnectionPtr other = Other();
  // 99 is a marker: if the define never filled the value, the check for 0 fails.
  uint32_t count = 99;
  ASSERT_EQ(RowdbPrepare(other.get(), "SELECT COUNT(*) FROM QQQ_Parts"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(other.get(), 1, &count, 4, SQLT_UIN, nullptr, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(other.get(), 1, ROWDB_DEFAULT), ROWDB_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(EmptyOracleTable(nullptr), -1);
}

// A table made outside the program, with no CVN_ROWID, gets the column at start. Its three rows,
// one of them with a NULL name, get distinct identifiers, and ARCHIVE_ROWID is moved beyond the
// highest one.
TEST_P(RowStoreSchemaTest, LegacyTableGetsDistinctRowIdsAndTheSequenceMovesPast) {
  ASSERT_EQ(Run("CREATE TABLE QQQ_Old (Name " + Dialect().VarcharType(20) + ")"), ROWDB_SUCCESS);
  for (const char* name : {"'a'", "'b'", "NULL"})
    ASSERT_EQ(Run(std::string("INSERT INTO QQQ_Old(Name) VALUES(") + name + ")"), ROWDB_SUCCESS);
  InstallDocuments({MakeDocument("Old", {{"Name", FieldTypeString, 20}})});
  testing::internal::CaptureStderr();
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("QQQ_Old missing CVN_ROWID field, adding it"), std::string::npos) << log;
  EXPECT_NE(log.find("About to fill CVN_ROWID field for table QQQ_Old"), std::string::npos);
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT CVN_ROWID) FROM QQQ_Old"), 3);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_Old WHERE CVN_ROWID IS NULL"), 0);
  const long long highest = Scalar("SELECT MAX(CVN_ROWID) FROM QQQ_Old");
  EXPECT_GT(Scalar("SELECT " + Dialect().NextValue("ARCHIVE_ROWID") + Dialect().FromNoTable()), highest);
  EXPECT_EQ(AddCVN_ROWIDToTable("QQQ_Old"), 0); // present now: nothing to do
}

// The broken structure table makes the rewrite fail. Its delete is rolled back, so the row already
// there stays and is still the only row; the whole match then fails with its own message.
TEST_P(RowStoreSchemaTest, FailedStructureRewriteRollsBack) {
  InstallDocuments(ArchiveDocuments());
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  BreakStructureTable();
  // Extra is given a value, so this insert gets past the NOT NULL column.
  ASSERT_EQ(Run("INSERT INTO ARCHIVE_STRUCTURE(ArchiveTableName, Extra) VALUES('kept', 1)"), ROWDB_SUCCESS);
  EXPECT_EQ(UpdateArchiveStructureOracle(), -1);
  EXPECT_EQ(GetLastMessage().rfind("UpdateArchiveStructureOracle: Error table structure : ", 0), 0u) << GetLastMessage();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCHIVE_STRUCTURE WHERE ArchiveTableName = 'kept'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ARCHIVE_STRUCTURE"), 1);
  EXPECT_EQ(UpdateOracleTablesFromArchive(), -1);
  EXPECT_EQ(GetLastMessage(), "EnsureOracleTablesMatchArchive:Failed to update table structure");
}

TEST_P(RowStoreSchemaTest, TableOperations) {
  InstallDocuments(ArchiveDocuments());
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  EXPECT_EQ(GetLinksRowCountOracle(), 0);
  EXPECT_EQ(IsOracleTableEmpty("Invoices"), 1);
  // A null name gives 0, while a document without a table gives 1.
  EXPECT_EQ(IsOracleTableEmpty(nullptr), 0);
  ASSERT_EQ(Run("INSERT INTO QQQ__LINKS(FROMBLOB, TOBLOB, CVN_ROWID) VALUES(1, 2, 3)"), ROWDB_SUCCESS);
  EXPECT_EQ(GetLinksRowCountOracle(), 1);
  // A missing table gives a row count of -1 and a message starting with the prefix checked below;
  // IsSQLTableEmpty treats that missing table as not empty.
  EXPECT_EQ(GetSQLTableRowCount(kRowStoreMainConnection, "QQQ_Missing"), -1);
  EXPECT_EQ(GetLastMessage().rfind("GetSQLTableRowCount: Error executing select statement : ", 0), 0u);
  EXPECT_EQ(IsSQLTableEmpty(kRowStoreMainConnection, "QQQ_Missing"), 0);
  // A document whose table could not be made has no rows, and its table's drop is no
  // failure.
  EXPECT_EQ(IsOracleTableEmpty("Missing"), 1);
  EXPECT_EQ(DropOracleTable("Missing"), 0);
  EXPECT_EQ(DropOracleTable(nullptr), -1);
  EXPECT_EQ(DropOracleTable("Invoices"), 0);
  EXPECT_EQ(TableCount("QQQ_Invoices"), 0);
  // Names that are not plain identifiers never reach SQL.
  EXPECT_EQ(DropSQLTable(kRowStoreMainConnection, "QQQ__LINKS; DROP TABLE ARCHIVE_STRUCTURE"), -1);
  EXPECT_EQ(DeleteFieldFromTable(kRowStoreMainConnection, "QQQ__LINKS", "TOBLOB) --"), -1);
  EXPECT_EQ(TableCount("ARCHIVE_STRUCTURE"), 1);
  // A field named "select" makes the create fail, and no table is left behind.
  DocumentDefinition bad = MakeDocument("Bad", {{"select", FieldTypeInt32}});
  EXPECT_EQ(CreateSQLTableFromRFS(&bad, kRowStoreMainConnection), -1);
  EXPECT_EQ(TableCount("QQQ_Bad"), 0);
  DocumentDefinition typeless = MakeDocument("Typeless", {{"Odd", FieldTypeUnknown}});
  // An unknown field type has no column type: OracleColumnType gives "error" and the create fails.
  EXPECT_EQ(OracleColumnType(typeless.fields[0], kRowStoreMainConnection), "error");
  EXPECT_EQ(CreateSQLTableFromRFS(&typeless, kRowStoreMainConnection), -1);
  EXPECT_EQ(TableCount("QQQ_Typeless"), 0);
}

ORACLE_BOTH_DRIVERS(RowStoreSchemaTest);

} // namespace
