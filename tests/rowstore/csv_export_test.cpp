// CSV export on both drivers, and the import back: every field type with hostile values
// (quotes, commas, line breaks, 8-bit bytes, empty and NULL) comes back as the row store
// held it; a header line alone for a document without rows; a field the form cannot
// hold fails the export and leaves no file.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "docstore/csv_import.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "rowstore/csv_export.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "tests/rowstore/rowstore_fixture.h"

namespace {

// Each audit message as "action subAction message", filled by the captureless lambda in SetUp and
// cleared there for each test.
std::vector<std::string> gAuditEvents;

// The order fixes field indexes used below: S is field 0, A field 13 and U field 14.
std::vector<TestField> EveryTypeFields() {
  return {{"S", FieldTypeString, 30},   {"I", FieldTypeInteger},        {"I32", FieldTypeInt32},
          {"I16", FieldTypeInt16},      {"I8", FieldTypeInt8},          {"B", FieldTypeByte},
          {"W", FieldTypeWord},         {"DW", FieldTypeDWord},         {"F", FieldTypeFloatingPoint},
          {"D", FieldTypeDate},         {"T", FieldTypeTime},           {"BL", FieldTypeBLOB},
          {"C", FieldTypeCurrency},     {"A", FieldTypeASCII, 30},      {"U", FieldTypeUTF8, 10}};
}

class CSVExportTest : public RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    // The base SetUp may have skipped the test, leaving no database to set up.
    if (IsSkipped()) return;
    gAuditEvents.clear();
    InstallDocuments({MakeDocument("EVERY", EveryTypeFields()), MakeDocument("COPY", EveryTypeFields()),
                      MakeDocument("LONG", {{"N", FieldTypeInt32}, {"TEXT", FieldTypeString, 40000}})});
    // The schema is made only after the documents it is built from are installed.
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
    RegisterRowStoreHooks();
    AuditRowHooks audit;
    audit.sendAuditServerMessage = [](int action, const char* subAction, const char* message, const char*) {
      gAuditEvents.push_back(std::to_string(action) + " " + subAction + " " + message);
    };
    SetAuditRowHooks(audit);
  }
  void TearDown() override {
    // Hooks are process-wide, so they are cleared before a later test could reach these.
    SetRowStoreHooks({});
    SetAuditRowHooks({});
    RowStoreTest::TearDown();
  }
  std::string File(const char* name) const { return db_->Home() + name; }

  // Every row of the document's table as the row store gives it, in CVN_ROWID order.
  std::vector<std::vector<uint8_t>> Rows(const char* name) {
    const DocumentDefinition* d = FindDocument(name);
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> row(static_cast<size_t>(d->rowSize));
    std::vector<int16_t> indicators;
    EXPECT_EQ(PrepareOn(CreateSQLRowSelectString(*d, OracleTableName(d), "1 = 1 ORDER BY CVN_ROWID"),
                        kRowStoreMainConnection),
              ROWDB_SUCCESS);
    // Binds the row buffer and NULL indicators to the prepared select before it runs.
    EXPECT_EQ(DefineRowFields(*d, row.data(), 1, indicators, "test"), 0);
    EXPECT_EQ(ExecuteOn(0, ROWDB_DEFAULT, kRowStoreMainConnection), ROWDB_SUCCESS);
    while (FetchOn(kRowStoreMainConnection) == ROWDB_SUCCESS) {
      FinishFetchedRow(*d, row.data(), indicators, "test");
      rows.push_back(row);
      // Zeroed between fetches so a field the next row leaves unset does not carry the last row's
      // bytes.
      std::fill(row.begin(), row.end(), 0);
    }
    return rows;
  }
};

// One row's values: i fills all four signed fields, u the Byte, Word, DWord and BLOB fields.
struct Values {
  const char* s;
  int32_t i;
  uint32_t u;
  double f;
  uint32_t date;
  uint32_t time;
  int32_t currency;
  const char* ascii;
  const char* utf8;
};

TEST_P(CSVExportTest, EveryFieldTypeGoesOutAndComesBackAsTheRowStoreHeldIt) {
  const DocumentDefinition* d = FindDocument("EVERY");
  const Values values[] = {
      {"a, \"b\"\r\nc\nd", INT32_MIN, UINT32_MAX, 0.1, 18628u * 86400u, 18628u * 86400u + 3723u, INT32_MIN,
       "\x01\x7f\xe9\xff,\"", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
      {"\"", INT32_MAX, 0x80000000u, -1.0e-300, 12345u, UINT32_MAX, INT32_MAX, ",", "\""},
      {"", 0, 0, DBL_MAX, 0, 0, -1, "", ""},  // empty texts are NULL in the row store
      {"caf\xe9 \xa0 \xff\xfe", -1, 1, 3.0e9, 86400u, 1u, 12345, "\xa0", "x"},
  };
  for (const Values& v : values) {
    std::vector<uint8_t> row(static_cast<size_t>(d->rowSize), 0);
    // Every integer-like field, date and time included, is set through one int32 cast.
    auto put = [&](const char* field, uint32_t value) { SetFieldInt(d, GetFieldIndex(d, field), row.data(), static_cast<int32_t>(value)); };
    std::strcpy(reinterpret_cast<char*>(row.data() + d->fields[0].offset), v.s);
    for (const char* field : {"I", "I32", "I16", "I8"}) put(field, static_cast<uint32_t>(v.i));
    for (const char* field : {"B", "W", "DW", "BL"}) put(field, v.u);
    SetFieldDouble(d, GetFieldIndex(d, "F"), row.data(), v.f);
    put("D", v.date);
    put("T", v.time);
    put("C", static_cast<uint32_t>(v.currency));
    std::strcpy(reinterpret_cast<char*>(row.data() + d->fields[13].offset), v.ascii);
    std::strcpy(reinterpret_cast<char*>(row.data() + d->fields[14].offset), v.utf8);
    ASSERT_EQ(StoreDocumentRow(d, row.data(), nullptr), 0) << GetLastMessage();
  }
  // A number column left NULL by another program reads as 0.
  ASSERT_EQ(Run("UPDATE QQQ_EVERY SET I8 = NULL WHERE I = -1"), ROWDB_SUCCESS);

  // The third argument 1 writes the header line; 0 leaves it out, as the next test shows.
  ASSERT_EQ(ExportOracleTableToCSV(d, File("every.csv").c_str(), 1), 0) << GetLastMessage();
  EXPECT_EQ(gAuditEvents, std::vector<std::string>{"9 ExportTable EVERY"});
  const std::optional<std::vector<uint8_t>> written = ReadFileToBuffer(File("every.csv"));
  ASSERT_TRUE(written);
  const std::string text(written->begin(), written->end());
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "\"S\",\"I\",\"I32\",\"I16\",\"I8\",\"B\",\"W\",\"DW\",\"F\",\"D\",\"T\",\"BL\",\"C\",\"A\",\"U\"");
  // Quotes inside a text are doubled and line breaks stay inside the quoted field.
  EXPECT_NE(text.find("\"a, \"\"b\"\"\r\nc\nd\",-2147483648,"), std::string::npos) << text;
  EXPECT_NE(text.find(",01/01/2021,01/01/2021 01:02:03,"), std::string::npos) << text;

  // The 1 skips the header line the export wrote.
  ASSERT_EQ(ImportDocumentFromCSV("COPY", File("every.csv").c_str(), 1), 0) << GetLastMessage();
  const std::vector<std::vector<uint8_t>> original = Rows("EVERY");
  std::vector<std::vector<uint8_t>> copied = Rows("COPY");
  ASSERT_EQ(copied.size(), 4u);
  for (size_t r = 0; r < original.size(); ++r) {
    std::vector<uint8_t> expected = original[r];
    std::vector<uint8_t> got = copied[r];
    // Rows differ only in their row identifiers.
    std::fill(expected.end() - 4, expected.end(), 0);
    std::fill(got.end() - 4, got.end(), 0);
    EXPECT_EQ(got, expected) << "row " << r;
  }
  // The NULL that UPDATE left in I8 comes back as 0 after the round trip.
  EXPECT_EQ(GetFieldAsInt(d, GetFieldIndex(d, "I8"), original[3].data()), 0);
}

TEST_P(CSVExportTest, TheHeaderAloneNoFileForAFieldTooLongNoRowOfAFailedImport) {
  const DocumentDefinition* d = FindDocument("COPY");
  ASSERT_EQ(ExportOracleTableToCSV(d, File("empty.csv").c_str(), 1), 0);
  const std::optional<std::vector<uint8_t>> written = ReadFileToBuffer(File("empty.csv"));
  ASSERT_TRUE(written);
  EXPECT_EQ(std::string(written->begin(), written->end()),
            "\"S\",\"I\",\"I32\",\"I16\",\"I8\",\"B\",\"W\",\"DW\",\"F\",\"D\",\"T\",\"BL\",\"C\",\"A\",\"U\"\r\n");
  // With no header and no rows the file is empty.
  ASSERT_EQ(ExportOracleTableToCSV(d, File("none.csv").c_str(), 0), 0);
  EXPECT_EQ(FileSize(File("none.csv")), 0);

  // A field the form cannot hold leaves no file.
  {
    const DocumentDefinition* d = FindDocument("LONG");
    std::vector<uint8_t> row(static_cast<size_t>(d->rowSize), 0);
    // 32001 bytes fill most of the 40000-byte TEXT field, more than the export can convert.
    std::memset(row.data() + d->fields[1].offset, 'x', 32001);
    ASSERT_EQ(StoreDocumentRow(d, row.data(), nullptr), 0);
    WriteBufferToFile(File("long.csv"), "old", 3);
    EXPECT_EQ(ExportOracleTableToCSV(d, File("long.csv").c_str(), 1), -1);
    EXPECT_EQ(GetLastMessage(), "Unable to export document LONG as couldnt convert field TEXT shown");
    EXPECT_EQ(FileSize(File("long.csv")), 3) << "the old file stays as it was";
    // The failed export adds no audit event beyond the two header-only exports before it.
    EXPECT_EQ(gAuditEvents.size(), 2u) << "the two exports of the header line only";
    EXPECT_FALSE(RowStoreFetchingRows()) << "the rows given up are ended";
    // A path in a directory that does not exist fails too, and must also end the fetch.
    EXPECT_EQ(ExportOracleTableToCSV(d, File("no/such/dir.csv").c_str(), 1), -1);
    EXPECT_FALSE(RowStoreFetchingRows());
  }
  // A failed import leaves the document as it was.
  WriteBufferToFile(File("bad.csv"), "\"a\",1\n\"b\",2\n\"c\",x\n", 18);
  // With 0 there is no header, so every line is a row; the count of 0 shows the two good rows were
  // not kept.
  EXPECT_EQ(ImportDocumentFromCSV("COPY", File("bad.csv").c_str(), 0), -1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_COPY"), 0);
  // The same first two lines, 12 bytes, import both rows.
  WriteBufferToFile(File("good.csv"), "\"a\",1\n\"b\",2\n", 12);
  ASSERT_EQ(ImportDocumentFromCSV("COPY", File("good.csv").c_str(), 0), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_COPY"), 2);
}

ORACLE_BOTH_DRIVERS(CSVExportTest);

}  // namespace
