// The archive's CSV form and the import: records as the export writes them (golden
// bytes), read back whole (quoted commas, doubled quotes, line breaks, 8-bit bytes),
// every field type back to the same bytes, and an import that stores all of a file's
// rows or none.
#include "docstore/csv_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "docstore/csv_form.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore_fixture.h"
#include "foundation/byteorder.h"
#include "foundation/log.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

// Every record of a file's contents, and how the reading ended.
CSVRecordReader::Result ReadAll(const std::string& contents, Records& records, size_t limit = 1 << 20) {
  records.clear();
  // fmemopen reads the string's bytes where they are; the cast only fits its signature, since the
  // mode is read-only.
  std::FILE* file = fmemopen(const_cast<char*>(contents.data()), contents.size(), "rb");
  // For empty contents the reader gets an empty temporary file instead of the memory stream, so
  // the "nothing at all" case still has a file to read.
  if (contents.empty()) file = std::tmpfile();
  // limit bounds one record's characters: with a limit of 9, a 9-character line reads whole and a
  // 10-character one ends the reading with TooLong.
  CSVRecordReader reader(file, limit);
  std::vector<std::string> values;
  CSVRecordReader::Result result;
  while ((result = reader.Next(values)) == CSVRecordReader::Result::Record) records.push_back(values);
  std::fclose(file);
  return result;
}

TEST(CSVForm, RecordsAreReadBackWhole) {
  using R = CSVRecordReader::Result;
  // Each case pairs a file's bytes with the records it must yield and how reading ends. A quote
  // opens or closes quoting anywhere in a value, so ab"c,d"e reads as the one value abc,de. In the
  // open-quote case, record 1 stays read before the unclosed quote ends the reading.
  struct Case {
    const char* what;
    std::string contents;
    Records records;
    R end;
  } cases[] = {
      {"quoted comma, bare number, doubled quotes", "\"a, b\",12,\"say \"\"hi\"\"\"\r\n",
       {{"a, b", "12", "say \"hi\""}}, R::End},
      {"empty values", "1,,3\n,\n", {{"1", "", "3"}, {"", ""}}, R::End},
      {"empty lines are skipped", "\r\n\n1\r\n\r\n2\n", {{"1"}, {"2"}}, R::End},
      {"a last line without its end", "1,2", {{"1", "2"}}, R::End},
      {"line breaks inside quotes", "\"two\nlines\",\"cr lf\r\nkept\",\"lone\rcr\"\r\nnext\r\n",
       {{"two\nlines", "cr lf\r\nkept", "lone\rcr"}, {"next"}}, R::End},
      {"a quoted empty text", "\"\",\"\"\"\"\r\n", {{"", "\""}}, R::End},
      {"8-bit bytes", "\"caf\xe9 \xff\",\xa0\r\n", {{"caf\xe9 \xff", "\xa0"}}, R::End},
      {"a quote toggles inside a value", "ab\"c,d\"e,f\n", {{"abc,de", "f"}}, R::End},
      {"a bare CR inside a value", "a\rb,c\r\n", {{"a\rb", "c"}}, R::End},
      {"a quote left open", "1\n\"open,2\n3\n", {{"1"}}, R::OpenQuote},
      {"nothing at all", "", {}, R::End},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records records;
    EXPECT_EQ(ReadAll(c.contents, records), c.end);
    EXPECT_EQ(records, c.records);
  }
  Records records;
  // Lines of 10 and 9 characters against a limit of 9: the line end is not counted, so only the
  // first is too long.
  EXPECT_EQ(ReadAll("1234567890\n", records, 9), R::TooLong);
  EXPECT_EQ(ReadAll("123456789\n", records, 9), R::End);

  // The line of each record is counted.
  const std::string contents = "\n1\n\"a\nb\"\n\n3\n";
  std::FILE* file = fmemopen(const_cast<char*>(contents.data()), contents.size(), "rb");
  CSVRecordReader reader(file, 1000);
  std::vector<std::string> values;
  std::vector<int> lines;
  while (reader.Next(values) == CSVRecordReader::Result::Record) lines.push_back(reader.RecordLine());
  std::fclose(file);
  EXPECT_EQ(lines, (std::vector<int>{2, 3, 6}));
}

// A document with a field of every type.
DocumentDefinition EveryType() {
  // Every field is 4 bytes except the 8-byte floating point and the three 40-byte texts; the last
  // number of a text is its maxLen, 39 or 9.
  return MakeDocument("EVERY", {{"S", FieldTypeString, 40, 39},
                                {"I", FieldTypeInteger, 4},
                                {"I32", FieldTypeInt32, 4},
                                {"I16", FieldTypeInt16, 4},
                                {"I8", FieldTypeInt8, 4},
                                {"B", FieldTypeByte, 4},
                                {"W", FieldTypeWord, 4},
                                {"DW", FieldTypeDWord, 4},
                                {"F", FieldTypeFloatingPoint, 8},
                                {"D", FieldTypeDate, 4},
                                {"T", FieldTypeTime, 4},
                                {"BL", FieldTypeBLOB, 4},
                                {"C", FieldTypeCurrency, 4},
                                {"A", FieldTypeASCII, 40, 39},
                                {"U", FieldTypeUTF8, 40, 9}});
}

// Builds a row's bytes field by field at the offsets of d, zero elsewhere; it keeps a reference to
// d, so d must outlive it.
struct Row {
  explicit Row(const DocumentDefinition& d) : d(d), bytes(static_cast<size_t>(d.rowSize), 0) {}
  // Writes a 32-bit value whatever the field's type, so the signed, byte, currency, date and time
  // fields are all set through it.
  Row& Word(int field, uint32_t value) {
    PutU32LE(bytes.data() + d.fields[static_cast<size_t>(field)].offset, value);
    return *this;
  }
  Row& Double(int field, double value) {
    PutF64LE(bytes.data() + d.fields[static_cast<size_t>(field)].offset, value);
    return *this;
  }
  Row& Text(int field, const std::string& text) {
    // Copies the text with its terminator; the text must be shorter than the field's size or it
    // runs into the next field.
    std::memcpy(bytes.data() + d.fields[static_cast<size_t>(field)].offset, text.c_str(), text.size() + 1);
    return *this;
  }
  const DocumentDefinition& d;
  std::vector<uint8_t> bytes;
};

// The row from the values of a record, as the import sets them.
std::vector<uint8_t> RowFromRecord(const DocumentDefinition& d, const std::vector<std::string>& values) {
  std::vector<uint8_t> row(static_cast<size_t>(d.rowSize), 0);
  for (size_t i = 0; i < values.size(); ++i) {
    // Empty values are left as zero bytes rather than parsed, which is how the empty row's ""
    // texts come back as zeros.
    if (values[i].empty()) continue;
    EXPECT_EQ(SetFieldFromCSVString(&d, static_cast<int>(i), row.data(), values[i].c_str()), 0)
        << d.fields[i].name << " " << values[i];
  }
  return row;
}

TEST(CSVForm, EveryFieldTypeIsWrittenAndReadBackToTheSameBytes) {
  const DocumentDefinition d = EveryType();
  std::vector<Row> rows;
  rows.emplace_back(d);
  // The first row holds each field's extremes: INT32_MIN and INT32_MAX, -7 and 300 in the 16- and
  // 8-bit fields (written from their 4 stored bytes, as the golden line shows), and texts with a
  // comma, quotes, a line break and 8-bit bytes.
  rows.back()
      .Text(0, "a, \"quoted\"\r\nline")
      .Word(1, static_cast<uint32_t>(INT32_MIN))
      .Word(2, static_cast<uint32_t>(INT32_MAX))
      .Word(3, static_cast<uint32_t>(-7))
      .Word(4, 300)
      .Word(5, UINT32_MAX)
      .Word(6, 65535)
      .Word(7, 0x80000000u)
      .Double(8, 0.1)
      .Word(9, 18628 * 86400u)         // 01/01/2021
      .Word(10, 18628 * 86400u + 3723)  // 01/01/2021 01:02:03
      .Word(11, 0xFFFFFFF0u)
      .Word(12, static_cast<uint32_t>(INT32_MIN))
      .Text(13, "\x01\x7f\xe9\xff,\"")
      .Text(14, "\xc3\xa9t\xc3\xa9 \xe2\x82\xac");
  rows.emplace_back(d);
  // D holds 12345 seconds, not a whole number of days, and C holds INT32_MAX; both must still read
  // back to the same bytes.
  rows.back().Double(8, -1.0e-300).Word(9, 12345).Word(12, static_cast<uint32_t>(INT32_MAX));  // a date with a time
  rows.emplace_back(d);
  // A lone comma in S must be quoted to stay one value; C of -1 must come back negative.
  rows.back().Double(8, DBL_MAX).Word(10, UINT32_MAX).Word(12, static_cast<uint32_t>(-1)).Text(0, ",");
  rows.emplace_back(d);  // every field empty or zero

  std::string file;
  AppendCSVHeader(d, file);
  for (const Row& row : rows) {
    int failed = -1;
    // failed reports a field that could not be written.
    ASSERT_TRUE(AppendCSVRecord(d, row.bytes.data(), file, &failed)) << failed;
  }
  // Names are always quoted. In records, texts are quoted while numbers, dates and times are not.
  const std::string header = "\"S\",\"I\",\"I32\",\"I16\",\"I8\",\"B\",\"W\",\"DW\",\"F\",\"D\",\"T\",\"BL\",\"C\",\"A\",\"U\"\r\n";
  const std::string first =
      "\"a, \"\"quoted\"\"\r\nline\",-2147483648,2147483647,-7,300,4294967295,65535,2147483648,0.1,01/01/2021,"
      "01/01/2021 01:02:03,4294967280,-21474836.48,\"\x01\x7f\xe9\xff,\"\"\",\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac\"\r\n";
  // Currency holds hundredths, so INT32_MIN, -2147483648, writes as -21474836.48; B, W, DW and BL
  // write unsigned, so 0x80000000 gives 2147483648.
  ASSERT_EQ(file.substr(0, header.size() + first.size()), header + first);
  // An all-zero row writes the epoch for D and T, 0.00 for currency and empty quotes for texts.
  const std::string empty = "\"\",0,0,0,0,0,0,0,0,01/01/1970,01/01/1970,0,0.00,\"\",\"\"\r\n";
  EXPECT_EQ(file.substr(file.size() - empty.size()), empty) << "an empty row";

  Records records;
  // Record 0 is the header, hence one record more than rows.
  ASSERT_EQ(ReadAll(file, records), CSVRecordReader::Result::End);
  ASSERT_EQ(records.size(), rows.size() + 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    // Each record parsed into a fresh row must equal the bytes it was written from.
    EXPECT_EQ(RowFromRecord(d, records[i + 1]), rows[i].bytes);
  }

  // Dates and times are refused when they are no time.
  {
    const DocumentDefinition d = EveryType();
    std::vector<uint8_t> row(static_cast<size_t>(d.rowSize), 0);
    // Refused are a day not in its month, hour 24, one-digit time parts, trailing text, a word,
    // and the second after 07/02/2106 06:28:15. The lines below show that last accepted second is
    // UINT32_MAX, the last second 32 bits hold.
    for (const char* text : {"31/02/2020", "01/01/2021 24:00:00", "01/01/2021 1:2", "01/01/2021 01:02:03x", "tomorrow",
                             "07/02/2106 06:28:16"}) {
      EXPECT_EQ(SetFieldFromCSVString(&d, 10, row.data(), text), -1) << text;
      // A refused value leaves the field's bytes at zero.
      EXPECT_EQ(GetU32LE(row.data() + d.fields[10].offset), 0u) << text;
    }
    EXPECT_EQ(SetFieldFromCSVString(&d, 10, row.data(), "07/02/2106 06:28:15"), 0);
    EXPECT_EQ(GetU32LE(row.data() + d.fields[10].offset), UINT32_MAX);
    // Dates read day first with one-digit parts allowed: 2/1/1970 is the second of January, 86400
    // seconds after the epoch.
    EXPECT_EQ(SetFieldFromCSVString(&d, 9, row.data(), "2/1/1970"), 0);
    EXPECT_EQ(GetU32LE(row.data() + d.fields[9].offset), 86400u);
  }
}

TEST(CSVForm, AFieldPastTheLimitCannotBeWritten) {
  // N takes bytes 0 to 3 and S starts at offset 4, which the memset and PutU32LE below rely on. S
  // holds 40001 characters, more than an export writes.
  const DocumentDefinition d = MakeDocument("LONG", {{"N", FieldTypeInt32, 4}, {"S", FieldTypeString, 40002, 40001}});
  std::vector<uint8_t> row(static_cast<size_t>(d.rowSize), 0);
  // S gets exactly kMaxCSVFieldText characters; the zero byte after them ends the text.
  std::memset(row.data() + 4, 'x', kMaxCSVFieldText);
  std::string out;
  int failed = -1;
  EXPECT_TRUE(AppendCSVRecord(d, row.data(), out, &failed));
  EXPECT_LE(out.size(), CSVRecordLimit(d));
  // One more character makes S too long: writing fails and reports field 1, S.
  row[4 + kMaxCSVFieldText] = 'x';
  EXPECT_FALSE(AppendCSVRecord(d, row.data(), out, &failed));
  EXPECT_EQ(failed, 1);
  // The longest record the form allows, every character a quote, is within the limit.
  std::memset(row.data() + 4, '"', kMaxCSVFieldText);
  row[4 + kMaxCSVFieldText] = 0;
  PutU32LE(row.data(), static_cast<uint32_t>(INT32_MIN));
  // AppendCSVRecord adds to out, so the earlier record is cleared first.
  out.clear();
  EXPECT_TRUE(AppendCSVRecord(d, row.data(), out, &failed));
  EXPECT_LE(out.size(), CSVRecordLimit(d));
}

// A row store that keeps a batch's rows apart until it is committed.
std::vector<std::vector<uint8_t>> gStored;
std::vector<std::vector<uint8_t>> gPending;
// The hooks are lambdas without captures, so the state they share lives in these globals, reset in
// SetUp.
bool gInBatch = false;
// When nonzero, addRows returns it without storing anything, making the store fail.
int gStoreResult = 0;

class CSVImport : public DocstoreTest {
 protected:
  void SetUp() override {
    DocstoreTest::SetUp();
    gStored.clear();
    gPending.clear();
    gInBatch = false;
    gStoreResult = 0;
    RowStoreHooks store;
    // Copies count rows of rowSize bytes each out of one contiguous buffer, into the batch while
    // one is open, else straight into gStored.
    store.addRows = [](const DocumentDefinition* d, const uint8_t* rows, size_t count) {
      if (gStoreResult != 0) return gStoreResult;
      for (size_t r = 0; r < count; ++r)
        (gInBatch ? gPending : gStored).emplace_back(rows + r * d->rowSize, rows + (r + 1) * d->rowSize);
      return 0;
    };
    store.beginRowBatch = [] {
      gInBatch = true;
      return 0;
    };
    // Committing moves the batch's rows into gStored; otherwise they are dropped, which is how an
    // import of all rows or none shows.
    store.endRowBatch = [](int commit) {
      if (commit) gStored.insert(gStored.end(), gPending.begin(), gPending.end());
      gPending.clear();
      gInBatch = false;
      return 0;
    };
    SetRowStoreHooks(store);
    // TITLE holds up to 9999 characters, enough for the 9000-character title below; NOTE holds 19.
    DocumentDefinition d = MakeDocument("ORDERS",
                                        {{"TITLE", FieldTypeString, 10000, 9999},
                                         {"AMOUNT", FieldTypeInt32, 4},
                                         {"NOTE", FieldTypeString, 20, 19},
                                         {"WHEN", FieldTypeTime, 4}},
                                        home_);
    // Texts a field holds but a CSV export would not write.
    DocumentDefinition longTexts = MakeDocument("LONGTEXTS", {{"TEXT", FieldTypeString, 32002, 32001}}, home_);
    Install({d, longTexts});
  }
  void TearDown() override {
    // Clears the hooks so later tests do not reach this fixture's globals.
    SetRowStoreHooks({});
    DocstoreTest::TearDown();
  }
  std::string Text(size_t row, const char* field) {
    // Holds TITLE's 9999 characters and the terminator.
    char buffer[10001];
    const DocumentDefinition* d = FindDocument("ORDERS");
    // Formats a stored field as an export writes it, so AMOUNT of 8 returns "8".
    GetFieldAsStringForCSV(d, GetFieldIndex(d, field), gStored[row].data(), buffer, sizeof buffer);
    return buffer;
  }
  // header 1 makes the import skip the file's first record. The name is given in lower case, yet
  // it matches ORDERS.
  int Import(const std::string& contents, int header = 0, const char* document = "orders") {
    WriteWholeFile(Path("in.csv"), contents);
    return ImportDocumentFromCSV(document, Path("in.csv").c_str(), header);
  }
};

TEST_F(CSVImport, EveryRecordOfAFileWithAHeaderAndEmptyLines) {
  const std::string longTitle(9000, 'T');
  // The header is skipped, and so is the blank line after it; the second record has two values, so
  // NOTE and WHEN stay empty.
  EXPECT_EQ(Import("\"TITLE\",\"AMOUNT\",\"NOTE\",\"WHEN\"\r\n\r\n\"" + longTitle +
                       "\",7,\"x\",02/01/2021 10:00:00\r\n\"b\nc\",8\n",
                   1),
            0)
      << GetLastMessage();
  ASSERT_EQ(gStored.size(), 2u) << "a long line is one record, and so is a quoted line break";
  EXPECT_EQ(Text(0, "TITLE"), longTitle);
  EXPECT_EQ(Text(0, "WHEN"), "02/01/2021 10:00:00");
  EXPECT_EQ(Text(1, "TITLE"), "b\nc");
  EXPECT_EQ(Text(1, "AMOUNT"), "8");
  EXPECT_EQ(Text(1, "NOTE"), "");
  EXPECT_FALSE(gInBatch);
}

// Values at the limits of their fields go in as they are; a text an export could not
// write back is refused, so what was imported can be exported.
TEST_F(CSVImport, ValuesAtTheLimitsOfTheirFieldsGoInWhole) {
  // AMOUNT at INT32_MIN and INT32_MAX and a 19-character NOTE fit; the second record's trailing
  // comma gives WHEN an empty value, which is accepted.
  EXPECT_EQ(Import("\"t\",-2147483648,\"" + std::string(19, 'n') + "\"\n\"\",2147483647,\"\",\n"), 0)
      << GetLastMessage();
  ASSERT_EQ(gStored.size(), 2u);
  EXPECT_EQ(Text(0, "AMOUNT"), "-2147483648");
  EXPECT_EQ(Text(0, "NOTE"), std::string(19, 'n'));
  EXPECT_EQ(Text(1, "AMOUNT"), "2147483647");
  gStored.clear();

  // As the message below shows, kMaxCSVFieldText is 32000: a text of that length goes in and can
  // be exported again.
  const std::string longest(kMaxCSVFieldText, 'T');
  EXPECT_EQ(Import("\"" + longest + "\"\n", 0, "longtexts"), 0) << GetLastMessage();
  ASSERT_EQ(gStored.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gStored[0].data())), longest);
  std::string record;
  EXPECT_TRUE(AppendCSVRecord(*FindDocument("LONGTEXTS"), gStored[0].data(), record, nullptr))
      << "what was imported can be exported";
  gStored.clear();
  // One character more still fits the LONGTEXTS field, but it is refused and nothing is stored.
  EXPECT_EQ(Import("\"" + longest + "T\"\n", 0, "longtexts"), -1);
  EXPECT_EQ(GetLastMessage(), "Unable to import field TEXT at line 1 of csv file " + Path("in.csv") +
                                  ": its text of 32001 bytes is longer than the 32000 a CSV export writes");
  EXPECT_TRUE(gStored.empty());
}

TEST_F(CSVImport, AFailedRecordLeavesTheDocumentAsItWas) {
  // In the first two cases good records come before the failing one, yet none may stay. The NUL
  // case gives its length, 16, so the bytes after the NUL are kept. It also splits the literal, so
  // \0 and 34 are not read as one octal escape.
  struct Case {
    const char* what;
    std::string contents;
    int result;
    std::string message;
  } cases[] = {
      {"a value its field refuses", "\"a\",1\n\"b\",2\n\"c\",x\n\"d\",4\n", -1, "at line 3 of csv file"},
      {"a quote left open", "\"a\",1\n\"open,2\n", -1, "at line 2 for import into orders"},
      {"a blank number on the first line", "\"a\",\n", -1, "at line 1 of csv file"},
      {"a time that is no time", "\"a\",1,\"n\",31/02/2021\n", -1, "at line 1 of csv file"},
      {"a record past the form's limit", "\"" + std::string(CSVRecordLimit(*FindDocument("ORDERS")), 'x') + "\"\n",
       -1, "(the record is too long)"},
      // Values the document cannot keep exactly.
      {"more values than fields", "\"a\",1,\"n\",,\"lost\"\n", -1,
       "Line 1 of csv file " + Path("in.csv") + " holds 5 values, but document orders has 4 fields"},
      {"a text one character too long", "\"a\",1,\"" + std::string(20, 'n') + "\"\n", -1, "at line 1 of csv file"},
      {"a NUL inside a value", std::string("\"a\",1\n\"b\",12\0" "34\n", 16), -1, "at line 2 of csv file"},
      {"a number past its field", "\"a\",2147483648\n", -1, "at line 1 of csv file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Import(c.contents), c.result);
    EXPECT_TRUE(gStored.empty()) << "no row of a failed import stays";
    EXPECT_FALSE(gInBatch);
    EXPECT_NE(GetLastMessage().find(c.message), std::string::npos) << GetLastMessage();
  }
  gStoreResult = -1;
  EXPECT_EQ(Import("\"a\",1\n\"b\",2\n"), -1);
  EXPECT_NE(GetLastMessage().find("from line 2 of"), std::string::npos) << GetLastMessage();
  EXPECT_TRUE(gStored.empty());
  std::string many;
  for (int n = 0; n < 1200; ++n) many += "\"r\"," + std::to_string(n) + "\n";
  EXPECT_EQ(Import(many), -1) << "rows go many at a time";
  EXPECT_NE(GetLastMessage().find("from line 500 of"), std::string::npos) << GetLastMessage();
  EXPECT_TRUE(gStored.empty());
  gStoreResult = 0;
  // With the store working again, all 1200 rows are kept.
  EXPECT_EQ(Import(many), 0);
  EXPECT_EQ(gStored.size(), 1200u);
  gStored.clear();

  // An unknown document, a missing file and an empty path are each refused.
  EXPECT_EQ(ImportDocumentFromCSV("NONE", Path("in.csv").c_str(), 0), -1);
  EXPECT_EQ(ImportDocumentFromCSV("ORDERS", Path("missing.csv").c_str(), 0), -1);
  EXPECT_EQ(ImportDocumentFromCSV("ORDERS", "", 0), -1);

  // A FIFO put in place of the file would hold the server for ever; it is refused.
  ASSERT_EQ(mkfifo(Path("fifo.csv").c_str(), 0600), 0);
  EXPECT_EQ(ImportDocumentFromCSV("ORDERS", Path("fifo.csv").c_str(), 0), -1);
  // The refusal gives EINVAL, whose number ends the message.
  EXPECT_EQ(GetLastMessage(), "Unable to open csv file " + Path("fifo.csv") + " for import : " + std::to_string(EINVAL));
}

}  // namespace
