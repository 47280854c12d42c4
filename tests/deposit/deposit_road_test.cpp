// The deposit road on both drivers: tag lists become rows, documents go through the
// stand-in forms tool, and every failure (unknown documents, fields and values, rights,
// a list that cannot be split, a tool that gives nothing) has its result with nothing of
// the failing document stored. With a recording deposit the failures go to the
// failed-entry recorder, and one it cannot record is the caller's to see.
#include "deposit/deposit_road.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "docstore/field_values.h"
#include "docstore/rows.h"
#include "e2e/harness.h"
#include "foundation/serverstate.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "server/settings.h"
#include "tests/rowstore/rowstore_fixture.h"
#include "users/accesslevels.h"

namespace {

// What the fake failed-entry store was asked, one line each.
std::vector<std::string> gRecorded;
// When set, the fake createRow returns -1, so a failure has nowhere to be recorded.
bool gRowsFail = false;

// Every callback appends one line to gRecorded. createFailedEntry always answers entry 7, so every
// later keep, drop and row line names uid 7. In the expected lists a kept document is later
// dropped once it went in, while a failed one keeps its tags and gets a row.
FailedEntryRecorder FakeRecorder() {
  FailedEntryRecorder recorder;
  recorder.createFailedEntry = [](std::string_view, uint32_t blob, uint32_t) {
    gRecorded.push_back("entry blob=" + std::to_string(blob));
    return 7u;
  };
  recorder.writeTagFile = [](uint32_t uid, const char* name, std::string_view text, int d, int s) {
    // The size is the byte count of the kept tags; for example, 18 is the length of
    // "NOTES\nMEMO:before\n".
    gRecorded.push_back("keep " + std::to_string(uid) + "." + std::to_string(d) + "." + std::to_string(s) + " " + name +
                        " " + std::to_string(text.size()));
    return 0;
  };
  recorder.deleteTagFiles = [](uint32_t uid, int d, int s) {
    gRecorded.push_back("drop " + std::to_string(uid) + "." + std::to_string(d) + "." + std::to_string(s));
    return 0;
  };
  recorder.createRow = [](uint32_t, uint32_t, uint32_t uid, const char* source, int outer, int document,
                          const char* error) {
    // Only the first 40 characters of the error are kept, so the expected lines stay short.
    gRecorded.push_back("row " + std::to_string(uid) + " " + std::to_string(outer) + "." + std::to_string(document) +
                        " source=" + source + " " + std::string(error).substr(0, 40));
    return gRowsFail ? -1 : 0;
  };
  return recorder;
}

class DepositRoad : public RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    // A skipped fixture has no database, so nothing more is set up.
    if (IsSkipped()) return;
    ResetServerSettings();
    SetServerPort(31499);
    // The forms tool binary reads the <DOCUMENT>.def files that ToolDefinition writes.
    GetServerSettings().muxley = e2e::BinaryPath("corvane-formstool");
    // Runs that end by themselves get a time-out a loaded machine under the sanitizers
    // never reaches; a tool told to hang gets one second.
    GetServerSettings().toolTimeout = 30;
    CreatePermissionsBuffer();
    SetDefaultAccessLevels();
    DocumentDefinition invoices = MakeDocument("INVOICES", {{"INVOICE_NO", FieldTypeInt32},
                                                            {"CUSTOMER", FieldTypeString, 20},
                                                            {"AMOUNT", FieldTypeCurrency},
                                                            {"BLOB", FieldTypeBLOB},
                                                            {"FTS", FieldTypeBLOB}});
    // Marking INVOICE_NO required gives the "Required but not present" case.
    invoices.fields[0].flags = FieldFlagRequired;
    DocumentDefinition notes = MakeDocument(
        "NOTES", {{"MEMO", FieldTypeString, 40}, {"CLIENT", FieldTypeString, 20}, {"BLOB", FieldTypeBLOB}});
    DocumentDefinition plain = MakeDocument("PLAIN", {{"MEMO", FieldTypeString, 40}});
    // PLAIN is never passed through the tool, as the transform test shows with its "exit 3"
    // definition.
    plain.flags = DocFlagNoMuxleyOnAdd;
    invoices.alDocNo = 1;
    notes.alDocNo = 2;
    plain.alDocNo = 3;
    InstallDocuments({invoices, notes, plain});
    // The schema is made after the documents are installed, so each one has its QQQ_ table.
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
    // These globals outlive a test, so each test starts with an empty record and rows that can be
    // created.
    gRecorded.clear();
    gRowsFail = false;
  }
  void TearDown() override {
    // Removing the recorder leaves later tests with a recording deposit and no failed-entry store.
    SetFailedEntryRecorder({});
    FreeAccessLevelTable();
    ResetServerSettings();
    SetServerPort(0);
    RowStoreTest::TearDown();
  }

  // By default the deposit runs as an administrator, untransformed, with failed entries off and no
  // BLOB handle. failure_ is cleared so it holds only this call's message.
  int Deposit(std::string tags, int32_t level = kAdministrator, bool transform = false, int mode = FailedEntriesOff,
              uint32_t blob = 0) {
    DepositOptions options;
    options.accessLevel = level;
    options.transform = transform;
    options.mode = mode;
    options.blobHandle = blob;
    options.source = "test";
    failure_.clear();
    return DepositTagList(tags, options, &failure_);
  }

  static long long Rows(const char* document) {
    return Scalar(std::string("SELECT COUNT(*) FROM QQQ_") + document);
  }

  // A text field of the first row of the document whose condition holds.
  static std::string Field(const char* document, const char* field, const char* condition, uint32_t value) {
    // The row buffer is zeroed and sized to the document's row. A failed lookup gives "?" so the
    // mismatch shows in the test output.
    const DocumentDefinition* d = FindDocument(document);
    std::vector<uint8_t> row(static_cast<size_t>(d->rowSize), 0);
    if (OracleGetRowDetails(d, value, row.data(), condition) != 0) return "?";
    char text[128];
    GetFieldAsString(d, GetFieldIndex(d, field), row.data(), text, sizeof text);
    return text;
  }

  void ToolDefinition(const std::string& name, const std::string& text) {
    e2e::WriteFile(GetArchiveHomeDir() + name, text);
  }

  std::string failure_;
};

// The blank line inside the first document does not end it, since AMOUNT is still stored. "MEMO:a:
// b" shows that only the first colon separates the field from its value. The handle 4242 lands in
// the INVOICES BLOB field.
TEST_P(DepositRoad, DocumentsOfOneListBecomeRowsWithTheirHandles) {
  EXPECT_EQ(Deposit("INVOICES\r\nINVOICE_NO:17\r\nCUSTOMER:Alder\r\n\r\nAMOUNT:12.50\r\nNOTES\r\nMEMO:a: b\r\n",
                    kAdministrator, false, FailedEntriesOff, 4242),
            0)
      << failure_;
  EXPECT_EQ(Rows("INVOICES"), 1);
  EXPECT_EQ(Rows("NOTES"), 1);
  EXPECT_EQ(Field("INVOICES", "CUSTOMER", "INVOICE_NO = :1", 17), "Alder");
  EXPECT_EQ(Field("INVOICES", "AMOUNT", "INVOICE_NO = :1", 17), "12.50");
  EXPECT_EQ(Field("INVOICES", "BLOB", "INVOICE_NO = :1", 17), "4242");
  EXPECT_EQ(Field("NOTES", "MEMO", "1 = :1", 1), "a: b");
}

// A failure's text goes to failure_ and its code is the result. The list "INVOICE_NO:1" has no
// line without a colon, so no document name is found (-40). A 130-character name gives -36. An
// empty list deposits nothing and succeeds with no message.
TEST_P(DepositRoad, EachFailureHasItsResultAndStoresNothingOfTheFailingDocument) {
  struct Case {
    std::string tags;
    int32_t level;
    int result;
    std::string failure;
  } cases[] = {
      {"LEDGER\nINVOICE_NO:1\n", kAdministrator, -1, "Unable to find document LEDGER in Add Document"},
      {"INVOICES\nINVOICE_NO:1\nCOLOUR:red\n", kAdministrator, -1,
       "VALID:0:Tags invalid\r\nCOLOUR:Field does not exist\r\n"},
      {"INVOICES\nINVOICE_NO:one\n", kAdministrator, -1, "VALID:0:Tags invalid\r\nINVOICE_NO:Not an integer\r\n"},
      {"INVOICES\nINVOICE_NO:1\nCUSTOMER:a name far too long to fit\n", kAdministrator, -1,
       "VALID:0:Tags invalid\r\nCUSTOMER:Value is longer than maximum length\r\n"},
      {"INVOICES\nCUSTOMER:Alder\n", kAdministrator, -1,
       "VALID:0:Tags invalid\r\nINVOICE_NO:Required but not present\r\n"},
      {"INVOICES\nINVOICE_NO:1\n", kGuest, -2, "Unable to add document INVOICES as user doesnt have permission"},
      {"INVOICE_NO:1\n", kAdministrator, -40, "Unable to find a document name"},
      {std::string(130, 'X') + "\nA:1\n", kAdministrator, -36,
       "Document name (" + std::string(130, 'X') + ") is too long in GetNextDocumentInTagList"},
      {"", kAdministrator, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Deposit(c.tags, c.level), c.result) << c.tags;
    EXPECT_EQ(failure_, c.failure) << c.tags;
  }
  // No case stored anything, including the cases whose errors are found only after their fields
  // are read.
  EXPECT_EQ(Rows("INVOICES"), 0);
  // A handle for a field the document lacks.
  EXPECT_EQ(Deposit("PLAIN\nMEMO:x\n", kAdministrator, false, FailedEntriesOff, 9), -1);
  EXPECT_EQ(failure_, "Unable to find BLOB field in table PLAIN");
  EXPECT_EQ(Rows("PLAIN"), 0);
}

TEST_P(DepositRoad, TheFirstFailingDocumentEndsTheDeposit) {
  // The first NOTES stays stored, the INVOICES document fails on its value, and the third document
  // is never reached.
  EXPECT_EQ(Deposit("NOTES\nMEMO:first\nINVOICES\nINVOICE_NO:x\nNOTES\nMEMO:third\n"), -1);
  EXPECT_EQ(Rows("NOTES"), 1);
  EXPECT_EQ(Field("NOTES", "MEMO", "1 = :1", 1), "first");
  EXPECT_EQ(Rows("INVOICES"), 0);
}

TEST_P(DepositRoad, TransformedDocumentsLandAsTheToolRewroteThem) {
  ToolDefinition("INVOICES.def", "rename CLIENT_NAME CUSTOMER\nsplit NOTES MEMO,CLIENT\n");
  // The lower-case document name is accepted. The tool renames CLIENT_NAME and splits MEMO and
  // CLIENT off into a NOTES document.
  EXPECT_EQ(Deposit("invoices\nINVOICE_NO:5\nCLIENT_NAME:Birch\nMEMO:split off\nCLIENT:Birch\n", kAdministrator, true),
            0)
      << failure_;
  EXPECT_EQ(Field("INVOICES", "CUSTOMER", "INVOICE_NO = :1", 5), "Birch");
  EXPECT_EQ(Field("NOTES", "MEMO", "1 = :1", 1), "split off");
  // A document that refuses transformation goes as it is, even with a definition file.
  ToolDefinition("PLAIN.def", "exit 3\n");
  EXPECT_EQ(Deposit("PLAIN\nMEMO:as sent\n", kAdministrator, true), 0) << failure_;
  EXPECT_EQ(Rows("PLAIN"), 1);
  // Without a definition file a document goes as it is.
  EXPECT_EQ(Deposit("NOTES\nMEMO:untouched\n", kAdministrator, true), 0) << failure_;
  // Two rows: the split-off one and the untouched one.
  EXPECT_EQ(Rows("NOTES"), 2);
}

TEST_P(DepositRoad, AToolThatGivesNothingEndsTheDepositWhateverTheMode) {
  // The tool fails three ways: exiting with an error, hanging past a one-second time-out, and
  // giving empty output. Each ends the deposit with -71, and the NOTES document after it is not
  // stored either.
  for (const char* definition : {"exit 2\n", "hang\n", "empty\n"}) {
    ToolDefinition("INVOICES.def", definition);
    GetServerSettings().toolTimeout = std::string_view(definition) == "hang\n" ? 1 : 30;
    EXPECT_EQ(Deposit("INVOICES\nINVOICE_NO:1\nNOTES\nMEMO:after\n", kAdministrator, true), -71) << definition;
    EXPECT_EQ(failure_, "No information was returned from TransformTagData for document INVOICES\r\n"
                        "Check definition file.");
  }
  EXPECT_EQ(Rows("INVOICES"), 0);
  EXPECT_EQ(Rows("NOTES"), 0);
}

// Recording, the document the tool gave nothing for and every document after it are
// failed documents of the entry, each with its tags and a row to reach it by; the
// list's text stays for the entry's lock.
TEST_P(DepositRoad, AToolThatGivesNothingLeavesEveryDocumentLeftInTheEntry) {
  // The first NOTES goes in and is dropped. The INVOICES document the tool failed on is kept under
  // 7.2.0 but given row 0.2. The last NOTES is kept with a row saying why it was not deposited.
  SetFailedEntryRecorder(FakeRecorder());
  ToolDefinition("INVOICES.def", "empty\n");
  EXPECT_EQ(Deposit("NOTES\nMEMO:before\nINVOICES\nINVOICE_NO:1\nNOTES\nMEMO:after\n", kAdministrator, true,
                    FailedEntriesRecord),
            -71);
  EXPECT_EQ(Rows("NOTES"), 1);
  EXPECT_EQ(Rows("INVOICES"), 0);
  EXPECT_EQ(gRecorded, (std::vector<std::string>{
                           "entry blob=0",
                           "keep 7.0.1 NOTES 18",
                           "drop 7.0.1",
                           "keep 7.2.0 INVOICES 22",
                           "row 7 0.2 source=test No information was returned from Transfo",
                           "keep 7.0.3 NOTES 16",
                           "row 7 0.3 source=test Not deposited, as the forms tool returne",
                       }));
}

TEST_P(DepositRoad, TheWholeValidationReportTravelsWithTheFailure) {
  std::string tags = "INVOICES\nINVOICE_NO:1\n";
  // One hundred unknown fields make a report of over 2000 bytes, and its last line must still be
  // in the failure.
  for (int i = 0; i < 100; ++i) tags += "NO_SUCH_FIELD_" + std::to_string(i) + ":1\n";
  EXPECT_EQ(Deposit(tags), -1);
  EXPECT_GT(failure_.size(), 2000u);
  EXPECT_NE(failure_.find("NO_SUCH_FIELD_99:Field does not exist"), std::string::npos);
}

TEST_P(DepositRoad, WithoutAFailedEntryStoreARecordingDepositReportsItsFailures) {
  // With no recorder installed, recording mode reports the failure and does not go on; the NOTES
  // before it stays stored.
  EXPECT_EQ(Deposit("NOTES\nMEMO:ok\nLEDGER\nX:1\n", kAdministrator, false, FailedEntriesRecord), -1);
  EXPECT_EQ(Rows("NOTES"), 1);
}

TEST_P(DepositRoad, ARecordingDepositRecordsEachFailureAndGoesOn) {
  SetFailedEntryRecorder(FakeRecorder());
  // The LEDGER failure is recorded rather than returned, so both NOTES documents go in and the
  // result is 0.
  EXPECT_EQ(Deposit("NOTES\nMEMO:one\nLEDGER\nX:1\nNOTES\nMEMO:three\n", kAdministrator, false, FailedEntriesRecord),
            0);
  EXPECT_EQ(Rows("NOTES"), 2);
  EXPECT_EQ(gRecorded, (std::vector<std::string>{
                           "entry blob=0",
                           "keep 7.0.1 NOTES 15",
                           "drop 7.0.1",
                           "keep 7.0.2 LEDGER 11",
                           "row 7 0.2 source=test Unable to find document LEDGER in Add Do",
                           "keep 7.0.3 NOTES 16",
                           "drop 7.0.3",
                       }));
}

TEST_P(DepositRoad, AFailureThatCannotBeRecordedIsNeverReportedAsSuccess) {
  SetFailedEntryRecorder(FakeRecorder());
  gRowsFail = true;
  // A failure row that cannot be created turns the deposit into a failure. A list with no document
  // name fails with -40 even in recording mode. A recorder with no writeTagFile cannot keep the
  // failing tags, so that deposit fails too.
  EXPECT_EQ(Deposit("NOTES\nMEMO:one\nLEDGER\nX:1\n", kAdministrator, false, FailedEntriesRecord), -1);
  EXPECT_EQ(Deposit("A:1\n", kAdministrator, false, FailedEntriesRecord), -40);
  FailedEntryRecorder noFiles = FakeRecorder();
  noFiles.writeTagFile = nullptr;
  SetFailedEntryRecorder(noFiles);
  gRowsFail = false;
  EXPECT_EQ(Deposit("LEDGER\nX:1\n", kAdministrator, false, FailedEntriesRecord), -1);
}

TEST_P(DepositRoad, AnEntryWhoseDocumentsAllWentInLeavesNoListBehind) {
  SetFailedEntryRecorder(FakeRecorder());
  // Untransformed as well as transformed.
  for (bool transform : {false, true}) {
    gRecorded.clear();
    EXPECT_EQ(Deposit("NOTES\nMEMO:one\n", kAdministrator, transform, FailedEntriesRecord), 0);
    // The last step drops 0.0, the list's own text, once every document has gone in.
    EXPECT_EQ(gRecorded.back(), "drop 7.0.0") << transform;
  }
}

TEST_P(DepositRoad, ATransformedDocumentsFailuresAreRecordedAsItsSubDocuments) {
  SetFailedEntryRecorder(FakeRecorder());
  // The tool splits MEMO off into LEDGER, which does not exist. INVOICES is stored and the deposit
  // succeeds, and the LEDGER sub-document is recorded as 1.2.
  ToolDefinition("INVOICES.def", "split LEDGER MEMO\n");
  EXPECT_EQ(Deposit("INVOICES\nINVOICE_NO:3\nMEMO:nowhere\n", kAdministrator, true, FailedEntriesRecord), 0);
  EXPECT_EQ(Rows("INVOICES"), 1);
  EXPECT_EQ(gRecorded, (std::vector<std::string>{
                           "entry blob=0",
                           "keep 7.1.0 INVOICES 34",
                           "keep 7.1.1 INVOICES 22",
                           "drop 7.1.1",
                           "keep 7.1.2 LEDGER 19",
                           "row 7 1.2 source=test Unable to find document LEDGER in Add Do",
                       }));
}

TEST_P(DepositRoad, AnEmptyRowIsAddedOnlyWhenAskedAndNotATest) {
  const struct {
    const char* document;
    int testOnly;
    int add;
    int result;
  } cases[] = {{"NOTES", 0, 0, -1}, {"NOTES", 1, 1, -1}, {"LEDGER", 0, 1, -1}, {"notes", 0, 1, 0}};
  for (const auto& c : cases) EXPECT_EQ(AddEmptyDocumentRow(c.document, c.testOnly, c.add), c.result) << c.document;
  // The last message is still LEDGER's, so the successful "notes" call after it set no message.
  EXPECT_EQ(GetLastMessage(), "Unable to find table LEDGER");
  EXPECT_EQ(Rows("NOTES"), 1);
  // The empty row has NULL text fields and a BLOB of 0.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_NOTES WHERE MEMO IS NULL AND CLIENT IS NULL AND BLOB = 0"), 1);
}

// Every TEST_P of DepositRoad runs under both drivers.
ORACLE_BOTH_DRIVERS(DepositRoad);

}  // namespace
