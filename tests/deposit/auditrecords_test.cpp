// The server's audit records on both drivers: _AUDIT rows whose details BLOBs parse as
// XML and name the change, for added, updated and deleted rows, client messages,
// definition changes and imports; and the audit-server events in the local audit
// database, with every text a row or a client gives read back as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "blobs/blobstore.h"
#include "deposit/auditclient.h"
#include "deposit/auditinfofile.h"
#include "deposit/auditrecords.h"
#include "docstore/archive_lock.h"
#include "docstore/builtin_tables.h"
#include "docstore/csv_import.h"
#include "docstore/document_ops.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "foundation/utf8.h"
#include "foundation/xml.h"
#include "rowstore/rows.h"
#include "tests/blobs/blob_fixture.h"
#include "tests/deposit/audit_fixture.h"
#include "tests/deposit/tempaudit_reader.h"

namespace {

TEST_P(AuditRecordsTest, AddedRowsOfAnAuditedDocumentLeaveRowsWhoseDetailsNameTheChange) {
  // Three documents: one audited with a BLOB field, one not audited, and one audited with no BLOB
  // field.
  Start({WithFlags(MakeDocument("Invoices", {{"NUMBER", FieldTypeInt32}, {"CUSTOMER", FieldTypeString, 40},
                                             {"BLOB", FieldTypeBLOB}}),
                   DocFlagAuditAdd),
         MakeDocument("Plain", {{"NUMBER", FieldTypeInt32}}),
         WithFlags(MakeDocument("NoBLOB", {{"NUMBER", FieldTypeInt32}}), DocFlagAuditAdd)});
  // Taken before the add, so the record's time in whole seconds cannot be earlier.
  const uint32_t before = static_cast<uint32_t>(time(nullptr));
  std::vector<uint8_t> row = Row("Invoices", {{"NUMBER", "12"}, {"CUSTOMER", "Smith & Sons <ltd>"}, {"BLOB", "77"}});
  ASSERT_EQ(AddRow("Invoices", row.data()), 0) << GetLastMessage();
  std::vector<uint8_t> plain = Row("Plain", {{"NUMBER", "1"}});
  ASSERT_EQ(AddRow("Plain", plain.data()), 0);
  std::vector<uint8_t> noBLOB = Row("NoBLOB", {{"NUMBER", "2"}});
  ASSERT_EQ(AddRow("NoBLOB", noBLOB.data()), 0);

  const std::vector<AuditRow> rows = AuditRows();
  ASSERT_EQ(rows.size(), 2u) << "one for each audited add; none for the plain document or for _AUDIT itself";
  EXPECT_EQ(rows[0].action, AuditActionAddRow);
  EXPECT_EQ(rows[0].tableName, "Invoices");
  // The row's BLOB field value, 77, is copied into the audit row's blob.
  EXPECT_EQ(rows[0].blob, 77u);
  EXPECT_GE(rows[0].dateTime, before);
  // The details handle must be nonzero before ParsedDetails reads it.
  ASSERT_NE(rows[0].extendedInfo, 0u);
  std::unique_ptr<XMLNode> details = ParsedDetails(rows[0].extendedInfo);
  // ACTION, TABLE and TIME come first, then DETAILS, which holds one child per field in definition
  // order.
  EXPECT_EQ(ChildNames(details.get()), (std::vector<std::string>{"ACTION", "TABLE", "TIME", "DETAILS"}));
  EXPECT_EQ(Child(details.get(), "ACTION")->text, "Add Row");
  EXPECT_EQ(Child(details.get(), "TABLE")->text, "Invoices");
  const XMLNode* values = Child(details.get(), "DETAILS");
  EXPECT_EQ(ChildNames(values), (std::vector<std::string>{"NUMBER", "CUSTOMER", "BLOB"}));
  EXPECT_EQ(Child(values, "NUMBER")->text, "12");
  // The parser unescapes, so the text matches the raw value. This shows & and < were escaped when
  // the details were written.
  EXPECT_EQ(Child(values, "CUSTOMER")->text, "Smith & Sons <ltd>");
  EXPECT_EQ(Child(values, "BLOB")->text, "77");

  EXPECT_EQ(rows[1].tableName, "NoBLOB");
  EXPECT_EQ(rows[1].blob, 0u) << "a document without a BLOB field audits BLOB 0";
}

TEST_P(AuditRecordsTest, UpdatesAndDeletesLeaveTheOldAndNewValues) {
  Start({WithFlags(MakeDocument("Orders", {{"NUMBER", FieldTypeInt32}, {"ITEM", FieldTypeString, 30},
                                           {"BLOB", FieldTypeBLOB}}),
                   DocFlagAuditUpdate | DocFlagAuditDelete)});
  std::vector<uint8_t> oldRow = Row("Orders", {{"NUMBER", "1"}, {"ITEM", "a<b&c"}, {"BLOB", "500"}});
  ASSERT_EQ(AddRow("Orders", oldRow.data()), 0);
  EXPECT_TRUE(AuditRows().empty()) << "additions are not audited here";

  std::vector<uint8_t> newRow = Row("Orders", {{"NUMBER", "2"}, {"ITEM", "new \"item\""}, {"BLOB", "501"}});
  // The row hooks are called directly. An update passes the old and new rows; a delete passes only
  // the old row and nullptr.
  ASSERT_EQ(GetAuditRowHooks().auditRowChange(*FindDocument("Orders"), kAuditActionUpdate, oldRow.data(), newRow.data()),
            0);
  ASSERT_EQ(GetAuditRowHooks().auditRowChange(*FindDocument("Orders"), kAuditActionDelete, oldRow.data(), nullptr), 0);

  const std::vector<AuditRow> rows = AuditRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].action, AuditActionUpdateRow);
  EXPECT_EQ(rows[0].blob, 501u) << "the new row's BLOB";
  std::unique_ptr<XMLNode> update = ParsedDetails(rows[0].extendedInfo);
  EXPECT_EQ(ChildNames(update.get()), (std::vector<std::string>{"ACTION", "TABLE", "TIME", "OLD", "NEW"}));
  EXPECT_EQ(Child(update.get(), "ACTION")->text, "Update Row");
  // OLD and NEW each carry the field values of their own row.
  EXPECT_EQ(Child(Child(update.get(), "OLD"), "ITEM")->text, "a<b&c");
  EXPECT_EQ(Child(Child(update.get(), "NEW"), "ITEM")->text, "new \"item\"");
  EXPECT_EQ(Child(Child(update.get(), "NEW"), "NUMBER")->text, "2");

  EXPECT_EQ(rows[1].action, AuditActionDeleteRow);
  // A delete records the old row's BLOB, which is 500.
  EXPECT_EQ(rows[1].blob, 500u);
  EXPECT_EQ(rows[1].tableName, "Orders");
  std::unique_ptr<XMLNode> deletion = ParsedDetails(rows[1].extendedInfo);
  EXPECT_EQ(ChildNames(deletion.get()), (std::vector<std::string>{"ACTION", "TABLE", "TIME", "OLD"}));
  EXPECT_EQ(Child(deletion.get(), "ACTION")->text, "Delete Row");
  EXPECT_EQ(Child(Child(deletion.get(), "OLD"), "ITEM")->text, "a<b&c");
}

TEST_P(AuditRecordsTest, TheInformationFileEscapesEveryTypeAndIsWrittenOnlyForAuditedDocuments) {
  Start({WithFlags(MakeDocument("AddOnly", {{"S", FieldTypeString, 10}, {"A", FieldTypeASCII, 10},
                                            {"U", FieldTypeUTF8, 10}, {"BLOB", FieldTypeBLOB}}),
                   DocFlagAuditAdd),
         MakeDocument("Quiet", {{"S", FieldTypeString, 10}})});
  std::vector<uint8_t> row = Row("AddOnly", {{"S", "a<b&c"}, {"A", "a<b&c"}, {"U", "a<b&c"}, {"BLOB", "9"}});
  uint32_t blob = 0;
  // Any of the three audit flags is enough for a file, whatever the change.
  const std::optional<std::string> file = CreateAuditInfoFile(kAuditActionDelete, FindDocument("AddOnly"), row.data(),
                                                              nullptr, &blob);
  // A path is returned and removed once read. blob receives the row's BLOB value, 9.
  ASSERT_TRUE(file);
  std::ifstream in(*file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(*file);
  // String, ASCII and UTF8 fields are all escaped as decimal references, &#060; for < and &#038;
  // for &. Each field ends with a newline.
  EXPECT_NE(text.find("<S>a&#060;b&#038;c</S>\n<A>a&#060;b&#038;c</A>\n<U>a&#060;b&#038;c</U>\n<BLOB>9</BLOB>\n"),
            std::string::npos)
      << text;
  // rfind at position 0 acts as a starts-with check: the file opens with AUDIT, ACTION, TABLE and
  // TIME, in that order.
  EXPECT_EQ(text.rfind("<AUDIT>\n<ACTION>Delete Row</ACTION>\n<TABLE>AddOnly</TABLE>\n<TIME>", 0), 0u) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(blob, 9u);

  // No file is made for an unaudited document, for the audit document itself, or for a null row.
  EXPECT_FALSE(ICreateAuditInfoFile(kAuditActionUpdate, FindDocument("Quiet"), row.data(), row.data(), &blob));
  std::vector<uint8_t> auditRow = CreateRowBuffer(kAuditDocument);
  EXPECT_FALSE(ICreateAuditInfoFile(kAuditActionUpdate, FindDocument(kAuditDocument), auditRow.data(), nullptr, &blob));
  EXPECT_FALSE(CreateAuditInfoFile(kAuditActionDelete, FindDocument("AddOnly"), nullptr, nullptr, &blob));
}

TEST_P(AuditRecordsTest, TextsRoundTripThroughBothKindsOfRecord) {
  // 1,990 x's, then & < " ' newline, CR LF, a two-byte é and !, which makes 2,000 bytes.
  const std::string twoThousand = std::string(1990, 'x') + "&<\"'\n\r\n\xC3\xA9!";  // 2,000 bytes
  ASSERT_EQ(twoThousand.size(), 2000u);
  const std::string mixed = "Smith & Sons <ltd> \"quoted\" 'single'\nsecond line\r\nthird caf\xC3\xA9 \xE2\x82\xAC";
  // 500 two-byte é's followed by one four-byte character, for the UTF8 field.
  const std::string utf8 = [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += "\xC3\xA9";
    return s + "\xF0\x9F\x98\x80";
  }();
  Start({WithFlags(MakeDocument("Texts", {{"DocGUID", FieldTypeString, 40}, {"S", FieldTypeString, 2100},
                                          {"A", FieldTypeASCII, 2100}, {"U", FieldTypeUTF8, 600},
                                          {"M", FieldTypeString, 200}, {"BLOB", FieldTypeBLOB}}),
                   DocFlagAuditAdd)});
  // With the audit server open, the add also fills a DocGUID and writes events to the database at
  // DatabasePath.
  ASSERT_EQ(OpenAuditServer("audit.example", 4000), 0) << GetLastMessage();
  std::vector<uint8_t> row =
      Row("Texts", {{"S", twoThousand}, {"A", twoThousand}, {"U", utf8}, {"M", mixed}, {"BLOB", "3"}});
  ASSERT_EQ(AddRow("Texts", row.data()), 0) << GetLastMessage();

  const std::vector<AuditRow> rows = AuditRows();
  ASSERT_EQ(rows.size(), 1u);
  std::unique_ptr<XMLNode> details = ParsedDetails(rows[0].extendedInfo);
  const XMLNode* local = Child(details.get(), "DETAILS");

  const std::vector<TempAuditRow> events = ReadTempAudit(DatabasePath());
  ASSERT_EQ(events.size(), 3u) << "start, the new DocGUID, the added row";
  int status = -1;
  std::unique_ptr<XMLNode> record = ParseXMLString(events[2].xml.c_str(), status);
  ASSERT_EQ(status, XML_OK) << events[2].xml.substr(0, 300);
  // The added row's values sit under xml, ADDROW and DETAILS in the event, and under DETAILS in
  // the _AUDIT record.
  const XMLNode* payload = Child(Child(Child(record.get(), "xml"), "ADDROW"), "DETAILS");

  // String and ASCII fields hold 8-bit text, each byte a Latin-1 character, whatever
  // bytes follow it; only UTF8 fields hold UTF-8.
  for (const XMLNode* values : {local, payload}) {
    ASSERT_NE(values, nullptr);
    // Latin1ToUTF8 turns each byte into one character, so é's two bytes come back as two
    // characters. Both records must give the same text.
    EXPECT_EQ(Child(values, "S")->text, Latin1ToUTF8(twoThousand)) << "a value of 2,000 characters is written whole";
    EXPECT_EQ(Child(values, "A")->text, Latin1ToUTF8(twoThousand));
    EXPECT_EQ(Child(values, "U")->text, utf8);
    EXPECT_EQ(Child(values, "M")->text, Latin1ToUTF8(mixed));
    // The add filled in the DocGUID, so the expected value is read back from the row buffer.
    EXPECT_EQ(Child(values, "DocGUID")->text, Text("Texts", row, "DocGUID"));
  }
  EXPECT_EQ(Child(record.get(), "msg")->text, "Add row on table Texts (Texts shown)");
}

TEST_P(AuditRecordsTest, ClientMessagesAreEscapedSoTheyCannotForgeElements) {
  Start({});
  // Notes that try to close NOTES and open a forged ACTION.
  const std::string notes = "</NOTES><ACTION>Delete Row</ACTION><NOTES>";
  const std::string details = "line 1 & <b>bold</b>\nline 2";
  // The last argument chooses wrapping. With 1, the details BLOB is an AUDIT document; with 0, the
  // details are kept exactly as given, and empty notes with no details keep no BLOB at all.
  ASSERT_EQ(HookLogAuditMessage(42, "Docs", AuditActionMessage, notes.c_str(), details.c_str(), 1), 0)
      << GetLastMessage();
  ASSERT_EQ(LogAuditMessage(0, nullptr, AuditActionMessage, nullptr, nullptr, nullptr, 1), 0) << "NULL texts are none";
  ASSERT_EQ(LogAuditMessage(0, "Docs", AuditActionMessage, "short note", "raw details, not XML", nullptr, 0), 0);
  ASSERT_EQ(LogAuditMessage(0, "Docs", AuditActionViewImage, "", nullptr, nullptr, 0), 0);

  const std::vector<AuditRow> rows = AuditRows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].blob, 42u);
  // Only the first 50 bytes fit in the Notes field; the whole text is kept in the details.
  EXPECT_EQ(rows[0].notes, notes.substr(0, 50)) << "the Notes field holds what fits";
  std::unique_ptr<XMLNode> wrapped = ParsedDetails(rows[0].extendedInfo);
  EXPECT_EQ(ChildNames(wrapped.get()), (std::vector<std::string>{"ACTION", "TIME", "BLOB", "TABLE", "NOTES", "DETAILS"}));
  EXPECT_EQ(Child(wrapped.get(), "ACTION")->text, "Message");
  // The BLOB number is written as eight uppercase hex digits, so 42 becomes 0000002A.
  EXPECT_EQ(Child(wrapped.get(), "BLOB")->text, "0000002A");
  EXPECT_EQ(Child(wrapped.get(), "NOTES")->text, notes);
  EXPECT_EQ(Child(wrapped.get(), "DETAILS")->text, details);

  std::unique_ptr<XMLNode> bare = ParsedDetails(rows[1].extendedInfo);
  // With null table, notes and details, only ACTION and TIME are written, and the table and notes
  // fields stay empty.
  EXPECT_EQ(ChildNames(bare.get()), (std::vector<std::string>{"ACTION", "TIME"}));
  EXPECT_EQ(rows[1].tableName, "");
  EXPECT_EQ(rows[1].notes, "");

  EXPECT_EQ(rows[2].notes, "short note");
  EXPECT_EQ(Details(rows[2].extendedInfo), "raw details, not XML") << "unwrapped details are kept as they came";
  EXPECT_EQ(rows[3].action, AuditActionViewImage);
  EXPECT_EQ(rows[3].extendedInfo, 0u) << "nothing to keep, no BLOB";
}

TEST_P(AuditRecordsTest, NotesLongerThanTheirFieldAreCutAtACharacterAndKeptWhole) {
  Start({});
  // 49 ASCII bytes, then a two-byte é starting at byte 49. A cut at 50 bytes would split it, so
  // the cut falls back to 49 bytes.
  std::string notes = std::string(49, 'n') + "\xC3\xA9" + std::string(100, 'm');
  ASSERT_EQ(LogAuditMessage(0, "Docs", AuditActionMessage, notes.c_str(), nullptr, nullptr, 0), 0) << GetLastMessage();
  const std::vector<AuditRow> rows = AuditRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].notes, std::string(49, 'n')) << "never half a character";
  std::unique_ptr<XMLNode> wrapped = ParsedDetails(rows[0].extendedInfo);
  // The details keep the notes whole, all 151 bytes.
  EXPECT_EQ(Child(wrapped.get(), "NOTES")->text, notes);
}

TEST_P(AuditRecordsTest, WithoutTheAuditDocumentNothingIsRecorded) {
  // Only the documents are installed and no _AUDIT table is made, so logging fails with -1 and
  // this message.
  InstallDocuments({MakeDocument("Docs", {{"N", FieldTypeInt32}})});
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0);
  EXPECT_EQ(LogAuditMessage(0, "Docs", AuditActionMessage, "n", nullptr, nullptr, 1), -1);
  EXPECT_EQ(GetLastMessage(), "LogAuditMessage:Asked to audit but cannot find audit table");
}

TEST_P(AuditRecordsTest, DefinitionChangesImportsAndEmptiedDocumentsAreRecordedWithAuditOn) {
  Start({MakeDocument("Stock", {{"N", FieldTypeInt32}})});
  // With audit set to 1, the changes below write message rows.
  GetServerSettings().audit = 1;
  {
    ArchiveLockScope lock;
    ASSERT_EQ(EmptyDocument(kAuditDocument), 0) << "the audit document's own changes leave no row in it";
    ASSERT_EQ(CreateDocument("Ledger"), 0);
    ASSERT_EQ(DeleteDocument("Ledger"), 0);
    ASSERT_EQ(EmptyDocument("Stock"), 0);
  }
  // Sent while audit is on, the import message is written to _AUDIT with no table name.
  HookSendAuditServerMessage(kAuditServerDocumentTransfer, "ImportTable",
                             "Imported into table Stock from /home/x/ImportExport/s.csv, 3 line(s)", nullptr);
  GetServerSettings().audit = 0;
  // With audit off, this definition change writes nothing, so four rows remain.
  HookSendAuditServerMessage(kAuditServerDefinitionChange, "UpdateTable", "Stock", nullptr);

  const std::vector<AuditRow> rows = AuditRows();
  ASSERT_EQ(rows.size(), 4u);
  // One row per change, in order. The notes name the operation; the details give the table or the
  // import text.
  const struct {
    const char* table;
    const char* notes;
    const char* details;
  } expected[] = {
      {"Ledger", "CreateTable", "Ledger"},
      {"Ledger", "DeleteTable", "Ledger"},
      {"Stock", "EmptyTable", "Stock"},
      {"", "ImportTable", "Imported into table Stock from /home/x/ImportExport/s.csv, 3 line(s)"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].action, AuditActionMessage);
    EXPECT_EQ(rows[i].tableName, expected[i].table);
    EXPECT_EQ(rows[i].notes, expected[i].notes);
    std::unique_ptr<XMLNode> details = ParsedDetails(rows[i].extendedInfo);
    EXPECT_EQ(Child(details.get(), "NOTES")->text, expected[i].notes);
    EXPECT_EQ(Child(details.get(), "DETAILS")->text, expected[i].details);
  }
}

TEST_P(AuditRecordsTest, AnImportLeavesOneRecordNamingItsFileAndLines) {
  Start({MakeDocument("Stock", {{"ITEM", FieldTypeString, 20}, {"COUNT", FieldTypeInt32}})});
  GetServerSettings().audit = 1;
  const std::string csv = db_->Home() + "stock & more.csv";
  // A header line and two data lines. The file name's space and ampersand come back unchanged in
  // the details.
  std::ofstream(csv) << "\"ITEM\",\"COUNT\"\n\"bolts\",12\n\"nuts <m6>\",40\n";
  ASSERT_EQ(ImportDocumentFromCSV("Stock", csv.c_str(), 1), 0) << GetLastMessage();
  // An import whose rows cannot be stored is recorded with the line it stopped at: rows go
  // to the row store in groups, and the group of the last line was refused.
  ASSERT_EQ(PrepareOn(std::string("DROP TABLE ") + OracleTableName(FindDocument("Stock")), kRowStoreMainConnection), ROWDB_SUCCESS);
  // Dropping the document's table makes the second import fail with -1 and be recorded as an
  // error.
  ASSERT_EQ(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kRowStoreMainConnection), ROWDB_SUCCESS);
  EXPECT_EQ(ImportDocumentFromCSV("Stock", csv.c_str(), 1), -1) << "none of its rows went in";

  const std::vector<AuditRow> rows = AuditRows();
  ASSERT_EQ(rows.size(), 2u);
  const std::string expected[] = {"Imported into table Stock from " + csv + ", 2 line(s)",
                                  "Error during import into table Stock from " + csv + " at line 3"};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].action, AuditActionMessage);
    EXPECT_EQ(rows[i].notes, "ImportTable");
    std::unique_ptr<XMLNode> details = ParsedDetails(rows[i].extendedInfo);
    EXPECT_EQ(Child(details.get(), "DETAILS")->text, expected[i]);
  }
}

TEST_P(AuditRecordsTest, NewRowsGetADocGUIDAndTheAuditServerHearsOfThem) {
  Start({MakeDocument("Letters", {{"DocGUID", FieldTypeString, 40}, {"SUBJECT", FieldTypeString, 60}}),
         MakeDocument("Short", {{"DocGUID", FieldTypeString, 10}}),
         MakeDocument("NoGUID", {{"SUBJECT", FieldTypeString, 60}})});
  std::vector<uint8_t> before = Row("Letters", {{"SUBJECT", "not yet"}});
  ASSERT_EQ(AddRow("Letters", before.data()), 0);
  EXPECT_EQ(Text("Letters", before, "DocGUID"), "") << "no GUID while the audit-server events are off";
  EXPECT_FALSE(std::filesystem::exists(DatabasePath()));

  // The port appears in the start and stop messages checked below.
  GetServerSettings().listenerPort = 31417;
  ASSERT_EQ(OpenAuditServer("audit.example", 4000), 0) << GetLastMessage();
  std::vector<uint8_t> letter = Row("Letters", {{"SUBJECT", "Hello <world>"}});
  ASSERT_EQ(AddRow("Letters", letter.data()), 0);
  const std::string guid = Text("Letters", letter, "DocGUID");
  // 36 characters, the length of a GUID in its standard form.
  EXPECT_EQ(guid.size(), 36u);
  // A DocGUID the caller already set is left as it is.
  std::vector<uint8_t> kept = Row("Letters", {{"DocGUID", "given-guid"}, {"SUBJECT", "x"}});
  ASSERT_EQ(AddRow("Letters", kept.data()), 0);
  // A 10-byte DocGUID field receives a GUID cut to 10 characters.
  std::vector<uint8_t> shortRow = Row("Short", {});
  ASSERT_EQ(AddRow("Short", shortRow.data()), 0);
  std::vector<uint8_t> none = Row("NoGUID", {{"SUBJECT", "unheard"}});
  ASSERT_EQ(AddRow("NoGUID", none.data()), 0);
  // A _FAILED_ENTRIES row sends event 4001 with subaction CreateEntry and an empty guid.
  std::vector<uint8_t> failed = Row(kFailedEntriesDocument, {{"SOURCE", "scanner"}, {"ERROR", "bad tags"}});
  ASSERT_EQ(AddRow(kFailedEntriesDocument, failed.data()), 0);
  // Stopping writes the stop event, 102, and turns the events off.
  StopAuditServer();

  const std::vector<TempAuditRow> events = ReadTempAudit(DatabasePath());
  std::vector<int64_t> actions;
  for (const TempAuditRow& event : events) actions.push_back(event.action);
  // 101 is the start. Letters gets 1 (new GUID) and 3 (add); the given GUID gets only 3; Short
  // gets 1 and 3; NoGUID gets nothing. Then 4001 for the failed entry and 102 for the stop.
  EXPECT_EQ(actions, (std::vector<int64_t>{101, 1, 3, 3, 1, 3, 4001, 102}));
  auto parsed = [&](size_t i) {
    int status = -1;
    std::unique_ptr<XMLNode> root = ParseXMLString(events[i].xml.c_str(), status);
    EXPECT_EQ(status, XML_OK) << events[i].xml;
    return root;
  };
  // The start message carries the listener port and the home directory.
  EXPECT_EQ(Child(parsed(0).get(), "msg")->text, "Corvane server starting on port 31417, homeDir=" + db_->Home());
  EXPECT_EQ(Child(parsed(0).get(), "c")->text, "Archive Server");
  EXPECT_EQ(Child(parsed(0).get(), "env")->text, "Live");
  EXPECT_EQ(Child(parsed(1).get(), "msg")->text, "Created new document");
  EXPECT_EQ(Child(parsed(1).get(), "guid")->text, guid);
  std::unique_ptr<XMLNode> added = parsed(2);
  EXPECT_EQ(Child(added.get(), "guid")->text, guid);
  EXPECT_EQ(Child(added.get(), "msg")->text, "Add row on table Letters (Letters shown)");
  EXPECT_EQ(Child(Child(Child(Child(added.get(), "xml"), "ADDROW"), "DETAILS"), "SUBJECT")->text, "Hello <world>");
  EXPECT_EQ(Child(parsed(3).get(), "guid")->text, "given-guid") << "a DocGUID already set is kept";
  EXPECT_EQ(Text("Short", shortRow, "DocGUID"), Child(parsed(4).get(), "guid")->text);
  EXPECT_EQ(Text("Short", shortRow, "DocGUID").size(), 10u) << "cut to the field";
  EXPECT_EQ(events[6].subaction, "CreateEntry");
  EXPECT_EQ(Child(parsed(6).get(), "guid")->text, "");
  EXPECT_EQ(Child(parsed(7).get(), "msg")->text, "Corvane server stopping on port 31417, homeDir=" + db_->Home());
  EXPECT_FALSE(AuditServerEventsOn());
}

TEST_P(AuditRecordsTest, ADatabaseThatCannotBeOpenedAgainTurnsTheEventsOffWithOneLogLine) {
  Start({});
  ASSERT_EQ(OpenAuditServer("audit.example", 4000), 0);
  // The table is dropped and the file replaced by a directory, so the next event cannot reopen the
  // database.
  ASSERT_TRUE(DropTempAudit(DatabasePath()));
  std::filesystem::remove(DatabasePath());
  std::filesystem::create_directory(DatabasePath());
  // This failure returns -1, logs once, and turns off both the events and the auditServer setting.
  EXPECT_EQ(SendAuditServerMessage(8, "CreateTable", "Lost", nullptr, nullptr), -1);
  EXPECT_NE(GetLastMessage().find("disabling audit server auditing"), std::string::npos) << GetLastMessage();
  EXPECT_FALSE(AuditServerEventsOn());
  EXPECT_EQ(GetServerSettings().auditServer, 0);
  // A try to store the event would wait out the retries again and log its failure; with
  // the events off nothing is tried.
  const std::string logged = GetLastMessage();
  EXPECT_EQ(SendAuditServerMessage(8, "CreateTable", "Later", nullptr, nullptr), 0);
  EXPECT_EQ(GetLastMessage(), logged) << "no more tries";
}

TEST_P(AuditRecordsTest, AnUnopenableDatabaseAtStartLeavesTheEventsOff) {
  Start({});
  // A file named Q9 takes the folder's place under db_->Home(), which is the auditDataDir.
  std::ofstream(db_->Home() + "Q9") << "in the way";
  EXPECT_EQ(OpenAuditServer("audit.example", 4000), -1);
  EXPECT_NE(GetLastMessage().find("Unable to open the audit database"), std::string::npos) << GetLastMessage();
  EXPECT_FALSE(AuditServerEventsOn());
  EXPECT_EQ(GetServerSettings().auditServer, 0);
}

// Runs every AuditRecordsTest test once for each of the two row-store drivers.
ORACLE_BOTH_DRIVERS(AuditRecordsTest);

// The payload of an added row stays within its limit and always closes its elements,
// however much its values grow when escaped.
TEST(AuditPayloadTest, ATruncatedPayloadKeepsRoomForItsClosingElements) {
  // A document built by hand: twenty 2,000-character String fields, 2,002 bytes apart, plus 4
  // bytes at the end of the row.
  DocumentDefinition wide = MakeDocument("Wide", {});
  for (int i = 0; i < 20; ++i) {
    FieldDefinition field;
    std::snprintf(field.name, sizeof field.name, "F%02d", i);
    field.type = FieldTypeString;
    field.maxLen = 2000;
    field.size = 2002;
    field.offset = i * 2002;
    wide.fields.push_back(field);
  }
  wide.numFields = 20;
  wide.rowSize = 20 * 2002 + 4;
  const struct {
    char fill;
    size_t whole;  // fields that fit
  } cases[] = {
      {'x', 15},  // 2,012-byte lines: 15 fit in 32,000
      {'&', 2},   // each '&' is six characters escaped: 12,012-byte lines
  };
  // The whole counts follow from the line sizes. For 'x', 15 × 2,012 = 30,180 fits, while a 16th
  // line would exceed 32,000. For '&', 2 × 12,012 = 24,024, while a third would exceed it.
  for (const auto& c : cases) {
    std::vector<uint8_t> row(static_cast<size_t>(wide.rowSize), 0);
    for (const FieldDefinition& field : wide.fields) std::memset(row.data() + field.offset, c.fill, 2000);
    const std::string payload = AuditServerAddRowPayload(wide, row.data());
    // kAuditPayloadLimit bounds the whole payload, closing elements included.
    EXPECT_LE(payload.size(), kAuditPayloadLimit);
    const std::string ending = "<PAYLOAD_TRUNCATED></PAYLOAD_TRUNCATED>\n</DETAILS>\n</ADDROW>";
    EXPECT_EQ(payload.substr(payload.size() - ending.size()), ending);
    EXPECT_NE(GetLastMessage().find("Truncating audit payload"), std::string::npos);
    int status = -1;
    std::unique_ptr<XMLNode> root = ParseXMLString(payload.c_str(), status);
    ASSERT_EQ(status, XML_OK);
    const std::vector<std::string> names = ChildNames(Child(root.get(), "DETAILS"));
    // The whole fields plus the PAYLOAD_TRUNCATED marker.
    EXPECT_EQ(names.size(), c.whole + 1);
    EXPECT_EQ(names.back(), "PAYLOAD_TRUNCATED");
    EXPECT_EQ(Child(Child(root.get(), "DETAILS"), "F00")->text, std::string(2000, c.fill));
  }
  // An all-zero row has empty values, far under the limit, so no truncation marker is written.
  std::vector<uint8_t> small(static_cast<size_t>(wide.rowSize), 0);
  EXPECT_EQ(AuditServerAddRowPayload(wide, small.data()).find("PAYLOAD_TRUNCATED"), std::string::npos);
}

}  // namespace
