// Rows in the row store on both drivers: every field type goes in and comes back equal,
// row identifiers come from the insert, updates and deletes reach only rows of their own
// document, the event rows follow the changes, and the update arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "docstore/field_values.h"
#include "docstore/rows.h"
#include "foundation/byteorder.h"
#include "foundation/log.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "tests/rowstore/rowstore_fixture.h"

namespace {

// Fixture helpers that build zero-filled row images for installed documents, write fields into
// them, and insert, read and count rows through the row store, turning failures into test failures
// with the last logged message.
class RowStoreRowsTest : public RowStoreTest {
 protected:
  // The event setting is applied first, then the documents are installed, then the schema is
  // ensured; a nonzero schema result stops the test and prints the last logged message.
  void Start(std::vector<DocumentDefinition> documents, int events = 0) {
    SetFillArchiveUpdate(events);
    InstallDocuments(std::move(documents));
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  }
  // The name must be one installed by Start, since the lookup result is dereferenced as is.
  static const DocumentDefinition& Doc(const char* name) { return *FindDocument(name); }
  // Every row call in these tests takes a buffer of exactly rowSize bytes; starting from zero
  // makes an unset text empty and an unset number 0.
  static std::vector<uint8_t> Image(const char* name) { return std::vector<uint8_t>(Doc(name).rowSize, 0); }
  // The whole field is zeroed before the copy, so a shorter text leaves no bytes of an earlier one
  // behind and ends in a zero; a text of exactly the field's size gets no terminator.
  static void SetText(const char* document, const char* field, std::vector<uint8_t>& row, const std::string& text) {
    const FieldDefinition* f = GetFieldDefinition(&Doc(document), field);
    std::memset(row.data() + f->offset, 0, f->size);
    std::memcpy(row.data() + f->offset, text.data(), text.size());
  }
  // Writes four little-endian bytes at the field's offset whatever the field's type, so the same
  // helper serves byte, word, date, time and BLOB fields here.
  static void SetWord(const char* document, const char* field, std::vector<uint8_t>& row, uint32_t value) {
    PutU32LE(row.data() + GetFieldDefinition(&Doc(document), field)->offset, value);
  }
  // rowId stays 0 when the insert fails, and EXPECT rather than ASSERT lets the test go on;
  // callers check the id where it matters.
  static uint32_t Add(const char* document, std::vector<uint8_t>& row) {
    uint32_t rowId = 0;
    EXPECT_EQ(AddRowToOracle(&Doc(document), row.data(), &rowId), 0) << GetLastMessage();
    return rowId;
  }
  // expected is RowStoreReadRow's result: 1 when the row is found, 0 when it is absent, as the
  // delete checks below use it.
  static std::vector<uint8_t> Read(const char* document, uint32_t rowId, int expected = 1) {
    std::vector<uint8_t> row = Image(document);
    EXPECT_EQ(RowStoreReadRow(&Doc(document), rowId, row.data()), expected) << GetLastMessage();
    return row;
  }
  // Counts event rows of one type across every table, not only one document's.
  static long long Events(int type) {
    return Scalar("SELECT COUNT(*) FROM Q9_ArchiveUpdate WHERE EventType = " + std::to_string(type));
  }
};

DocumentDefinition EveryType() {
  return MakeDocument("Every", {{"I", FieldTypeInteger}, {"I32", FieldTypeInt32}, {"I16", FieldTypeInt16},
                                {"I8", FieldTypeInt8}, {"B", FieldTypeByte}, {"W", FieldTypeWord},
                                {"DW", FieldTypeDWord}, {"F", FieldTypeFloatingPoint}, {"S", FieldTypeString, 20},
                                {"D", FieldTypeDate}, {"T", FieldTypeTime}, {"BLOB", FieldTypeBLOB},
                                {"C", FieldTypeCurrency}, {"A", FieldTypeASCII, 12}, {"U", FieldTypeUTF8, 5}});
}

TEST_P(RowStoreRowsTest, EveryFieldTypeComesBackAsItWent) {
  Start({EveryType()});
  const DocumentDefinition& d = Doc("Every");
  std::vector<uint8_t> row = Image("Every");
  // The int32 minimum is spelled as -2147483647 - 1 so the expression stays an int; the other
  // values are the limits of each width, written into fields 0 to 3 in declaration order.
  const int32_t ints[] = {-2147483647 - 1, 2147483647, -32768, -128};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(SetFieldInt(&d, i, row.data(), ints[i]), 0);
  // Each unsigned field gets the largest value of its width, so a signed bind would show up as a
  // changed value on reading back.
  SetWord("Every", "B", row, 255);
  SetWord("Every", "W", row, 65535);
  SetWord("Every", "DW", row, 4294967295u);
  ASSERT_EQ(SetFieldDouble(&d, 7, row.data(), -1234.567890123e-7), 0);
  // The text fills all 20 characters of S, leaving no terminator inside the field.
  SetText("Every", "S", row, std::string(20, 'x'));
  SetWord("Every", "D", row, 4102444800u);  // past 2038: dates are unsigned
  SetWord("Every", "T", row, 86399);
  SetWord("Every", "BLOB", row, 0xFEDCBA98u);
  ASSERT_EQ(SetFieldInt(&d, 12, row.data(), -123456789), 0);  // currency in hundredths
  SetText("Every", "A", row, "plain ascii");
  SetText("Every", "U", row, "\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\x8D\xF0\x9F\x98\x80");  // 5 at the limit

  const uint32_t rowId = Add("Every", row);
  ASSERT_NE(rowId, 0u);
  // The read fills in the row identifier, so it is written into the expected image before the
  // byte-for-byte comparison.
  SetRowId(d, row.data(), rowId);
  EXPECT_EQ(Read("Every", rowId), row);
  // The identifier returned by the insert is the one stored in the table's CVN_ROWID column.
  EXPECT_EQ(Scalar("SELECT CVN_ROWID FROM QQQ_Every"), rowId);

  // Empty texts are stored as NULL and come back empty.
  std::vector<uint8_t> empty = Image("Every");
  // A second insert must get a larger identifier than the first.
  const uint32_t emptyId = Add("Every", empty);
  EXPECT_GT(emptyId, rowId);
  // Only the empty row matches, since the first row has text in all three fields.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_Every WHERE S IS NULL AND A IS NULL AND U IS NULL"), 1);
  SetRowId(d, empty.data(), emptyId);
  EXPECT_EQ(Read("Every", emptyId), empty);
}

TEST_P(RowStoreRowsTest, ANullColumnClearsItsWholeField) {
  Start({MakeDocument("Nulls", {{"Amount", FieldTypeFloatingPoint}, {"N", FieldTypeInt32}, {"S", FieldTypeString, 9}})});
  // The row is inserted directly with identifier 7 and every column NULL, bypassing
  // AddRowToOracle.
  ASSERT_EQ(Run("INSERT INTO QQQ_Nulls(Amount, N, S, CVN_ROWID) VALUES(NULL, NULL, NULL, 7)"), ROWDB_SUCCESS);
  // Filling with 0xFF makes any byte the read leaves alone show up in the comparison.
  std::vector<uint8_t> row(Doc("Nulls").rowSize, 0xFF);
  ASSERT_EQ(RowStoreReadRow(&Doc("Nulls"), 7, row.data()), 1) << GetLastMessage();
  // All bytes but the last four must be zero, so each NULL clears its whole field, the nine-byte
  // string included.
  EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.end() - 4), std::vector<uint8_t>(row.size() - 4, 0));
}

// A text that fills its field without a terminator is bound up to the field's limit, and
// nothing is read past the field.
TEST_P(RowStoreRowsTest, ATextWithoutTerminatorStopsAtItsField) {
  Start({MakeDocument("Texts", {{"S", FieldTypeString, 9}, {"N", FieldTypeInt32}})});
  std::vector<uint8_t> row = Image("Texts");
  const FieldDefinition* s = GetFieldDefinition(&Doc("Texts"), "S");
  // All nine bytes of S are set, so nothing in the field ends the text.
  std::memset(row.data() + s->offset, 'q', s->size);
  SetWord("Texts", "N", row, 5);
  const uint32_t rowId = Add("Texts", row);
  std::vector<uint8_t> back = Read("Texts", rowId);
  // STREQ needs a zero right after the nine characters in the read image.
  EXPECT_STREQ(reinterpret_cast<const char*>(back.data() + s->offset), "qqqqqqqqq");
  // N is still 5, so binding the unterminated text did not spill into the next field.
  EXPECT_EQ(GetU32LE(back.data() + GetFieldDefinition(&Doc("Texts"), "N")->offset), 5u);
}

// Many long field names make an insert text far beyond 16 KB.
TEST_P(RowStoreRowsTest, ADocumentWithManyLongFieldNamesTakesRows) {
  // names owns the strings whose c_str pointers go into fields; it is filled completely before any
  // pointer is taken, so no reallocation can leave a pointer dangling.
  std::vector<TestField> fields;
  std::vector<std::string> names;
  for (int i = 0; i < 120; ++i) names.push_back("F" + std::to_string(i) + "_" + std::string(100, 'n'));
  for (const std::string& name : names) fields.push_back({name.c_str(), FieldTypeInt32});
  Start({MakeDocument("Wide", fields)});
  std::vector<uint8_t> row = Image("Wide");
  // Field i holds i * 3, from 0 to 357, so a column bound to the wrong field shows up as a changed
  // value.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(SetFieldInt(&Doc("Wide"), i, row.data(), i * 3), 0);
  const uint32_t rowId = Add("Wide", row);
  SetRowId(Doc("Wide"), row.data(), rowId);
  EXPECT_EQ(Read("Wide", rowId), row);
}

TEST_P(RowStoreRowsTest, UpdatesAndDeletesReachOnlyRowsOfTheirDocument) {
  Start({MakeDocument("Left", {{"N", FieldTypeInt32}, {"S", FieldTypeString, 9}}),
         MakeDocument("Right", {{"N", FieldTypeInt32}, {"S", FieldTypeString, 9}})});
  std::vector<uint8_t> left = Image("Left"), right = Image("Right");
  SetWord("Left", "N", left, 1);
  SetWord("Right", "N", right, 2);
  const uint32_t leftId = Add("Left", left);
  const uint32_t rightId = Add("Right", right);

  // An update of Left naming Right's row changes nothing.
  std::vector<uint8_t> forged = Image("Left");
  SetWord("Left", "N", forged, 99);
  SetRowId(Doc("Left"), forged.data(), rightId);
  EXPECT_EQ(UpdateOracleRow(&Doc("Left"), forged.data()), -1);
  EXPECT_NE(GetLastMessage().find("is not a row of Left"), std::string::npos) << GetLastMessage();
  // Right's N is still 2 after the refused update.
  EXPECT_EQ(Scalar("SELECT N FROM QQQ_Right"), 2);

  // A row identifier of 0 was never opened for update.
  ResetLogState();
  // A zero image carries row identifier 0.
  std::vector<uint8_t> unopened = Image("Left");
  EXPECT_EQ(UpdateOracleRow(&Doc("Left"), unopened.data()), -1);
  EXPECT_EQ(GetLastMessage(), "UpdateOracleSearchRow:No row position in buffer, cannot update");

  SetWord("Left", "N", left, 11);
  SetText("Left", "S", left, "changed");
  SetRowId(Doc("Left"), left.data(), leftId);
  ASSERT_EQ(UpdateOracleRow(&Doc("Left"), left.data()), 0) << GetLastMessage();
  EXPECT_EQ(Read("Left", leftId), left);

  // Deletes: only through a search opened for update, only rows of the document.
  ResetLogState();
  // Without an update array the delete returns -1 and logs nothing.
  EXPECT_EQ(DeleteOracleRow(nullptr, &Doc("Left"), leftId), -1);
  EXPECT_EQ(GetLastMessage(), "");
  OracleUpdateArray* updates = CreateOracleUpdateArray(4);
  ASSERT_NE(updates, nullptr);
  // An identifier that names no row of the document deletes nothing and says so.
  EXPECT_EQ(DeleteOracleRow(updates, &Doc("Left"), rightId), kNoSuchRow);
  EXPECT_EQ(GetLastMessage(), "DeleteOracleSearchRow:Left has no row " + std::to_string(rightId) +
                                  "; nothing was deleted");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_Right"), 1);
  EXPECT_EQ(DeleteOracleRow(updates, &Doc("Left"), leftId), 0) << GetLastMessage();
  // 0 means the row is no longer found.
  Read("Left", leftId, 0);
  EXPECT_EQ(DeleteOracleRow(updates, &Doc("Left"), leftId), kNoSuchRow) << "a row deleted twice is not there";
  // An identifier far beyond any inserted row also gives kNoSuchRow.
  EXPECT_EQ(DeleteOracleRow(updates, &Doc("Left"), 0xFFFFFFF0u), kNoSuchRow);
  FreeOracleUpdateArray(updates);
}

TEST_P(RowStoreRowsTest, EventRowsFollowInsertUpdateAndDeleteWhenAsked) {
  // The events-on pass runs first; the quiet pass then drops the event table and clears the
  // installed documents before starting again.
  for (int events : {1, 0}) {
    SCOPED_TRACE(events);
    if (events == 0) {
      ASSERT_EQ(Run("DROP TABLE Q9_ArchiveUpdate"), ROWDB_SUCCESS);
      ResetDocumentList();
    }
    // Each pass uses its own document name, so the quiet pass works on its own table rather than
    // the evented one.
    Start({MakeDocument(events ? "Evented" : "Quiet", {{"N", FieldTypeInt32}, {"BLOB", FieldTypeBLOB}})}, events);
    const char* name = events ? "Evented" : "Quiet";
    std::vector<uint8_t> row = Image(name);
    const uint32_t rowId = Add(name, row);
    SetRowId(Doc(name), row.data(), rowId);
    SetWord(name, "N", row, 4);
    ASSERT_EQ(UpdateOracleRow(&Doc(name), row.data()), 0) << GetLastMessage();
    OracleUpdateArray* updates = CreateOracleUpdateArray(1);
    ASSERT_EQ(DeleteOracleRow(updates, &Doc(name), rowId), 0) << GetLastMessage();
    FreeOracleUpdateArray(updates);
    if (events) {
      const std::string where = " FROM Q9_ArchiveUpdate WHERE Cvn_TableName = 'QQQ_Evented' AND Cvn_RowID = " +
                                std::to_string(rowId);
      // Exactly one row each of types 2, 3 and 4 is expected for this table and row identifier
      // after one insert, one update and one delete.
      EXPECT_EQ(Scalar("SELECT COUNT(*)" + where + " AND EventType = 2"), 1);
      EXPECT_EQ(Scalar("SELECT COUNT(*)" + where + " AND EventType = 3"), 1);
      EXPECT_EQ(Scalar("SELECT COUNT(*)" + where + " AND EventType = 4"), 1);
    } else {
      // With events off, the same three changes must leave the event table count at 0.
      EXPECT_EQ(TableCount("Q9_ArchiveUpdate"), 0);
    }
  }
}

TEST_P(RowStoreRowsTest, RowsGetTheirFullTextHandleAndFailedEntryMessagesGoByIdentifier) {
  Start({MakeDocument("Pages", {{"BLOB", FieldTypeBLOB}, {"FTS", FieldTypeBLOB}, {"S", FieldTypeString, 9}}),
         MakeDocument("_FAILED_ENTRIES", {{"FEUID", FieldTypeDWord}, {"TIME", FieldTypeDWord},
                                          {"SOURCE", FieldTypeString, 20}, {"ERROR", FieldTypeString, 20}})},
        1);
  std::vector<uint8_t> page = Image("Pages");
  SetWord("Pages", "BLOB", page, 77);
  SetText("Pages", "S", page, "first");
  const uint32_t pageId = Add("Pages", page);
  std::vector<uint8_t> found = Image("Pages");
  // The key 77 is bound to :1 in the given condition; a match copies the row into the image, with
  // the text at byte 8.
  ASSERT_EQ(OracleGetRowDetails(&Doc("Pages"), 77, found.data(), "BLOB = :1"), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(found.data() + 8), "first");
  std::vector<uint8_t> untouched(Doc("Pages").rowSize, 0xAB);
  // A key with no match still returns 0 but leaves every byte of the image as it was.
  ASSERT_EQ(OracleGetRowDetails(&Doc("Pages"), 78, untouched.data(), "BLOB = :1"), 0);
  EXPECT_EQ(untouched, std::vector<uint8_t>(Doc("Pages").rowSize, 0xAB)) << "no match leaves the image";

  ASSERT_EQ(UpdateOracleFTS("Pages", pageId, 4242), 0) << GetLastMessage();
  EXPECT_EQ(Scalar("SELECT FTS FROM QQQ_Pages"), 4242);
  // Only this change produced a type-3 event.
  EXPECT_EQ(Events(3), 1);

  // Two messages and an entry's row alike in time, source and error: a message goes by
  // its own row identifier, alone, committed; an entry's row is no message.
  std::vector<uint8_t> message = Image("_FAILED_ENTRIES");
  SetWord("_FAILED_ENTRIES", "TIME", message, 1000);
  SetText("_FAILED_ENTRIES", "SOURCE", message, "deposit");
  SetText("_FAILED_ENTRIES", "ERROR", message, "bad tag");
  // The entry differs from the messages only in FEUID, which is 5 instead of 0.
  std::vector<uint8_t> entry = message;
  SetWord("_FAILED_ENTRIES", "FEUID", entry, 5);
  const uint32_t first = Add("_FAILED_ENTRIES", message);
  Add("_FAILED_ENTRIES", message);
  const uint32_t entryId = Add("_FAILED_ENTRIES", entry);
  SetRowId(Doc("_FAILED_ENTRIES"), message.data(), first);
  SetRowId(Doc("_FAILED_ENTRIES"), entry.data(), entryId);
  // The first message is deleted by the identifier written into its image.
  ASSERT_EQ(DeleteOracleFEMessage(&Doc("_FAILED_ENTRIES"), message.data()), 0) << GetLastMessage();
  RowdbConnectionPtr other = Other();
  // seen starts at 99, so an unchanged value would fail the check instead of passing by accident.
  uint32_t seen = 99;
  ASSERT_EQ(RowdbPrepare(other.get(), "SELECT COUNT(*) FROM QQQ__FAILED_ENTRIES"), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbDefineByPos(other.get(), 1, &seen, 4, SQLT_UIN, nullptr, nullptr), ROWDB_SUCCESS);
  ASSERT_EQ(RowdbExecute(other.get(), 1, ROWDB_DEFAULT), ROWDB_SUCCESS);
  // A second connection sees two rows left, so the delete was committed.
  EXPECT_EQ(seen, 2u) << "committed";
  // The first message's identifier is gone while its identical twin remains, so the delete goes by
  // identifier, not by content.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__FAILED_ENTRIES WHERE CVN_ROWID = " + std::to_string(first)), 0);
  EXPECT_EQ(DeleteOracleFEMessage(&Doc("_FAILED_ENTRIES"), message.data()), -1) << "already gone";
  EXPECT_EQ(DeleteOracleFEMessage(&Doc("_FAILED_ENTRIES"), entry.data()), -1) << "an entry's row is no message";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ__FAILED_ENTRIES"), 2);
  EXPECT_EQ(DeleteOracleFEMessage(&Doc("Pages"), page.data()), -1) << "only failed entries";
}

TEST_P(RowStoreRowsTest, UpdateArraysHaveOneHundredSlotsAndGrow) {
  std::vector<OracleUpdateArray*> taken;
  for (int i = 0; i < kRowStoreUpdateArraySlots; ++i) {
    taken.push_back(CreateOracleUpdateArray(1));
    ASSERT_NE(taken.back(), nullptr);
  }
  EXPECT_EQ(CreateOracleUpdateArray(1), nullptr);
  EXPECT_EQ(GetLastMessage(), "Tried to add an update search, but limit reached");
  EXPECT_EQ(CreateOracleUpdateArray(0), nullptr);
  // Freeing slot 5 lets the next create reuse that same array.
  FreeOracleUpdateArray(taken[5]);
  OracleUpdateArray* updates = CreateOracleUpdateArray(100);
  ASSERT_EQ(updates, taken[5]);
  // One hundred row identifiers fill the array's starting limit of 100.
  for (int i = 0; i < 100; ++i) ASSERT_NE(AddTempRowid(updates), nullptr);
  EXPECT_EQ(GetLastMessage(), "Allocating descriptor 100");
  EXPECT_EQ(updates->limit, 100);
  ASSERT_NE(AddTempRowid(updates), nullptr);
  // The 101st identifier grows the limit by 1000, from 100 to 1100.
  EXPECT_EQ(updates->limit, 1100);
  EXPECT_EQ(updates->count, 101);
  OracleFreeHandles();  // frees every slot
  // The freed arrays can still be read, with inUse cleared.
  EXPECT_FALSE(taken[0]->inUse);
  EXPECT_NE(CreateOracleUpdateArray(1), nullptr);
  FreeAllRowStoreUpdateArrays();
}

// Every test above runs once for each driver.
ORACLE_BOTH_DRIVERS(RowStoreRowsTest);

}  // namespace
