// Importing rows from CSV files: values as the exporters write them, lines of any length,
// and a failed line named by its number with the rows before it kept.
#include "docstore/csv_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore_fixture.h"
#include "foundation/log.h"

namespace {

std::vector<std::vector<uint8_t>> gStored;
int gStoreResult = 0;

class CSVImport : public DocstoreTest {
 protected:
  void SetUp() override {
    DocstoreTest::SetUp();
    gStored.clear();
    gStoreResult = 0;
    RowStoreHooks store;
    store.addRow = [](const DocumentDefinition* d, const uint8_t* row, uint32_t* rowId) {
      if (gStoreResult != 0) return gStoreResult;
      gStored.emplace_back(row, row + d->rowSize);
      if (rowId) *rowId = static_cast<uint32_t>(gStored.size());
      return 0;
    };
    SetRowStoreHooks(store);
    DocumentDefinition d = MakeDocument(
        "ORDERS", {{"TITLE", FieldTypeString, 10000, 9999}, {"AMOUNT", FieldTypeInt32, 4}, {"NOTE", FieldTypeString, 20, 19}},
        home_);
    Install({d});
  }
  void TearDown() override {
    SetRowStoreHooks({});
    DocstoreTest::TearDown();
  }
  std::string Text(size_t row, const char* field) {
    char buffer[10001];
    const DocumentDefinition* d = FindDocument("ORDERS");
    GetFieldAsString(d, GetFieldIndex(d, field), gStored[row].data(), buffer, sizeof buffer);
    return buffer;
  }
  int Import(const std::string& contents, int header = 0) {
    WriteWholeFile(Path("in.csv"), contents);
    return ImportDocumentFromCSV("orders", Path("in.csv").c_str(), header);
  }
};

TEST(CSVLine, ValuesAsTheExportersWriteThem) {
  struct Case {
    const char* line;
    std::vector<std::string> values;
    bool closed;
  } cases[] = {
      {"\"a, b\",12,\"say \"\"hi\"\"\"", {"a, b", "12", "say \"hi\""}, true},
      {"", {""}, true},
      {"1,,3", {"1", "", "3"}, true},
      {"\"open,2", {"open,2"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> values;
    EXPECT_EQ(SplitCSVLine(c.line, values), c.closed) << c.line;
    if (c.closed) {
      EXPECT_EQ(values, c.values) << c.line;
    }
  }
}

TEST_F(CSVImport, RowsOfEveryLineWithAHeaderAndEmptyLines) {
  const std::string longTitle(9000, 'T');
  EXPECT_EQ(Import("\"TITLE\",\"AMOUNT\",\"NOTE\"\r\n\r\n\"" + longTitle + "\",7,\"x\"\r\n\"b\",8\n", 1), 0)
      << GetLastMessage();
  ASSERT_EQ(gStored.size(), 2u) << "a long line is one line, not several";
  EXPECT_EQ(Text(0, "TITLE"), longTitle);
  EXPECT_EQ(Text(1, "AMOUNT"), "8");
  EXPECT_EQ(Text(1, "NOTE"), "");
}

TEST_F(CSVImport, AFailedLineIsNamedAndTheRowsBeforeItStay) {
  EXPECT_EQ(Import("\"a\",1\n\"b\",2\n\"c\",x\n\"d\",4\n"), 2);
  EXPECT_EQ(gStored.size(), 2u);
  EXPECT_NE(GetLastMessage().find("at line 3 of csv file"), std::string::npos) << GetLastMessage();

  gStored.clear();
  EXPECT_EQ(Import("\"a\",1\n\"open,2\n"), 1);
  EXPECT_NE(GetLastMessage().find("at line 2 for import into orders"), std::string::npos) << GetLastMessage();
  EXPECT_EQ(Import("\"a\",\n"), -1) << "a blank number fails, and on the first line";

  gStored.clear();
  gStoreResult = -2;
  EXPECT_EQ(Import("\"a\",1\n"), -2);
  gStoreResult = -1;
  EXPECT_EQ(Import("\"a\",1\n"), -1);
  EXPECT_NE(GetLastMessage().find("from line 1 of"), std::string::npos) << GetLastMessage();

  EXPECT_EQ(ImportDocumentFromCSV("NONE", Path("in.csv").c_str(), 0), -1);
  EXPECT_EQ(ImportDocumentFromCSV("ORDERS", Path("missing.csv").c_str(), 0), -1);
  EXPECT_EQ(ImportDocumentFromCSV("ORDERS", "", 0), -1);

  // A FIFO put in place of the file would hold the server for ever; it is refused.
  ASSERT_EQ(mkfifo(Path("fifo.csv").c_str(), 0600), 0);
  EXPECT_EQ(ImportDocumentFromCSV("ORDERS", Path("fifo.csv").c_str(), 0), -1);
  EXPECT_EQ(GetLastMessage(), "Unable to open csv file " + Path("fifo.csv") + " for import : " + std::to_string(EINVAL));
}

}  // namespace
