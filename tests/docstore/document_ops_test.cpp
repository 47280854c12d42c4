// The document operations on a list in a temporary home, with the row store and the
// access levels stood in by hooks: creation and the rights of a reused number, updates
// that are checked and all or nothing, the lock word, texts and flags that are written,
// parent/child settings, reordering, and a deleted document's full-text index.
#include "docstore/document_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "docstore/archive_lock.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "docstore/row_hooks.h"
#include "docstore_fixture.h"
#include "foundation/log.h"

namespace {

// What the stand-in row store and access levels saw and answer.
int gTableEmpty = 1;
// Every alDocNo for which a rights reset was asked, in call order; gResetResult is what each reset
// answers.
std::vector<int32_t> gResetRights;
int gResetResult = 0;

class DocumentOpsTest : public DocstoreTest {
 protected:
  // The row store answers emptiness from gTableEmpty, drops always succeed, and the rights reset
  // records its numbers. The archive lock is set because updates and reorders are refused without
  // it.
  void SetUp() override {
    DocstoreTest::SetUp();
    gTableEmpty = 1;
    gResetRights.clear();
    gResetResult = 0;
    RowStoreHooks store;
    // 1 means empty, 0 means the table has rows, and -1 means emptiness cannot be told; the tests
    // use all three.
    store.isTableEmpty = [](const char*) { return gTableEmpty; };
    store.dropTable = [](const char*) { return 0; };
    SetRowStoreHooks(store);
    AccessRightsHooks rights;
    rights.resetDocumentRights = [](int32_t alDocNo) {
      gResetRights.push_back(alDocNo);
      return gResetResult;
    };
    SetAccessRightsHooks(rights);
    SetArchiveLockFlag(1);
  }
  void TearDown() override {
    // The hooks and the lock flag are process-wide, so they are cleared before the fixture removes
    // the home.
    SetArchiveLockFlag(0);
    SetRowStoreHooks({});
    SetAccessRightsHooks({});
    DocstoreTest::TearDown();
  }

  // _LINKS, A (alDocNo 1) and B (alDocNo 7), written to the home directory.
  void InstallThree() {
    DocumentDefinition links = MakeDocument("_LINKS", {{"SRC_TABLE", FieldTypeString, 128, 127}}, home_);
    DocumentDefinition a = MakeDocument("A", {{"NUMBER", FieldTypeInt32, 4}, {"NAME", FieldTypeString, 20, 19}}, home_);
    a.alDocNo = 1;
    DocumentDefinition b = MakeDocument("B", {{"DUE", FieldTypeDate, 4}}, home_);
    b.alDocNo = 7;
    Install({links, a, b});
    // Writing first gives FromDisk a file to read and the tests a state to compare against.
    ASSERT_EQ(WriteDocumentFormatsToDisk(home_), 0) << GetLastMessage();
  }

  // The list as the definitions file holds it.
  DocumentList FromDisk() {
    // Reads the file into the list, copies it, then puts the in-memory list back, so checking the
    // disk leaves the test's state as it was.
    DocumentList saved = GetDocumentList();
    EXPECT_EQ(ReadDocumentFormatsFromDisk(), 0) << GetLastMessage();
    DocumentList read = GetDocumentList();
    InstallDocumentList(saved);
    return read;
  }

  // Makes the next definitions write fail before anything is written.
  void BreakTheHome() { SetArchiveHomeDir(home_ + "missing/"); }
  void MendTheHome() { SetArchiveHomeDir(home_); }

  // Both files joined, so one comparison shows that neither changed.
  std::string Files() { return ReadWholeFile(Path("_TABLES.DAT")) + ReadWholeFile(Path("_tables.ini")); }
};

std::vector<std::string> Names(const DocumentList& list) {
  std::vector<std::string> names;
  for (const DocumentDefinition& d : list.documents) names.emplace_back(d.name);
  return names;
}

TEST_F(DocumentOpsTest, ANewDocumentTakesTheNextNumberWithANewArchivesRights) {
  InstallThree();
  ASSERT_EQ(DeleteDocument("B"), 0);  // 7 was the highest number
  ASSERT_EQ(CreateDocument("C"), 0) << GetLastMessage();
  // With B's 7 gone, C gets 2, one above A's 1, and the rights for 2 are reset.
  EXPECT_EQ(FindDocument("C")->alDocNo, 2);
  EXPECT_EQ(gResetRights, std::vector<int32_t>{2});

  // Rights that cannot be reset keep the document out.
  gResetResult = -1;
  // D would take 3; the reset fails, so D is not added and the message names 3.
  EXPECT_EQ(CreateDocument("D"), -1);
  EXPECT_EQ(FindDocument("D"), nullptr);
  EXPECT_NE(GetLastMessage().find("rights of access-level document number 3"), std::string::npos);
}

TEST_F(DocumentOpsTest, ADeletedDocumentTakesItsFullTextIndexWithIt) {
  InstallThree();
  // Index files named after B, and one named after A.
  for (const char* file : {"B.fts", "B.chn", "A.fts"}) std::ofstream(Path(file)) << "index";
  // The name matches without regard to case, and both of B's index files go while A's stays.
  ASSERT_EQ(DeleteDocument("b"), 0);
  EXPECT_FALSE(std::filesystem::exists(Path("B.fts")));
  EXPECT_FALSE(std::filesystem::exists(Path("B.chn")));
  EXPECT_TRUE(std::filesystem::exists(Path("A.fts"))) << "another document's index stays";
}

TEST_F(DocumentOpsTest, UpdateLaysOutTheFieldsAndKeepsNameNumberAndDataFile) {
  InstallThree();
  DocumentDefinition incoming = MakeDocument("a", {{"NUMBER", FieldTypeInt32, 4},
                                                   {"TITLE", FieldTypeString, 40, 39},
                                                   {"AMOUNT", FieldTypeCurrency, 4}});
  incoming.alDocNo = 150;
  // The incoming name, number and data file are all ignored in favour of those already stored.
  std::strcpy(incoming.dataFile, "/etc/passwd");
  for (FieldDefinition& f : incoming.fields) f.offset = 1000;  // offsets are laid out afresh
  incoming.rowSize = 3;
  ASSERT_EQ(UpdateDocument("A", incoming), 0) << GetLastMessage();
  // On success the definition is moved out of the caller's record, leaving its field count at 0.
  EXPECT_EQ(incoming.numFields, 0) << "taken over";

  const DocumentList disk = FromDisk();
  const DocumentDefinition& a = disk.documents[1];
  EXPECT_STREQ(a.name, "A");
  EXPECT_EQ(a.alDocNo, 1);
  EXPECT_EQ(std::string(a.dataFile), home_ + "A.dat");
  ASSERT_EQ(a.numFields, 3);
  // Offsets are laid out again as NUMBER 0, TITLE 4 and AMOUNT 44; the fields end at 48 and the
  // row size adds 4, giving 52.
  EXPECT_EQ(a.fields[1].offset, 4);
  EXPECT_EQ(a.fields[2].offset, 44);
  EXPECT_EQ(a.rowSize, 52);
}

TEST_F(DocumentOpsTest, UpdatesThatFailTheCheckOrTheRulesChangeNothing) {
  InstallThree();
  const std::string files = Files();
  struct Case {
    const char* what;
    DocumentDefinition definition;
  };
  // Builds a definition of A, then alters it in a way MakeDocument cannot.
  auto with = [](std::initializer_list<FieldShape> shapes, auto change) {
    DocumentDefinition d = MakeDocument("A", shapes);
    change(d);
    return d;
  };
  std::vector<Case> cases = {
      {"SQL text as a name", MakeDocument("A", {{"X); DROP TABLE QQQ_A; --", FieldTypeInt32, 4}})},
      {"a path as a name", MakeDocument("A", {{"../etc", FieldTypeInt32, 4}})},
      {"a control character", MakeDocument("A", {{"N\x01", FieldTypeInt32, 4}})},
      {"a reserved word", MakeDocument("A", {{"SELECT", FieldTypeInt32, 4}})},
      {"the row id column", MakeDocument("A", {{"cvn_rowid", FieldTypeInt32, 4}})},
      {"a name twice", MakeDocument("A", {{"N", FieldTypeInt32, 4}, {"n", FieldTypeInt32, 4}})},
      {"an odd size", MakeDocument("A", {{"N", FieldTypeInt32, 5}})},
      {"type 0", MakeDocument("A", {{"N", 0, 4}})},
      {"type 16", MakeDocument("A", {{"N", 16, 4}})},
      {"text without room", MakeDocument("A", {{"N", FieldTypeString, 8, 8}})},
      {"no fields", MakeDocument("A", {})},
      {"count above the records", with({{"N", FieldTypeInt32, 4}}, [](DocumentDefinition& d) { d.numFields = 2; })},
      {"an unterminated name", with({{"N", FieldTypeInt32, 4}}, [](DocumentDefinition& d) {
         // The name fills its whole buffer with no terminator.
         std::memset(d.fields[0].name, 'N', sizeof d.fields[0].name);
       })},
      {"another document's name", MakeDocument("B", {{"N", FieldTypeInt32, 4}})},
      {"a row too long", with({{"N", FieldTypeString, 4, 1}, {"M", FieldTypeInt32, 16}}, [](DocumentDefinition& d) {
         // 0x7FFFFFF0 plus the 16 bytes of M goes past the 32-bit range when the row is summed.
         d.fields[0].size = 0x7FFFFFF0;
       })},
  };
  for (Case& c : cases) {
    DocumentDefinition copy = c.definition;
    // Every case is refused, the caller's record is not moved from, A keeps its two fields, and
    // neither file changes.
    EXPECT_EQ(UpdateDocument("A", c.definition), -1) << c.what;
    EXPECT_EQ(c.definition.numFields, copy.numFields) << c.what << ": the caller keeps its record";
    EXPECT_EQ(FindDocument("A")->numFields, 2) << c.what;
  }
  EXPECT_EQ(Files(), files);

  // Without the archive lock nothing is updated.
  SetArchiveLockFlag(0);
  DocumentDefinition fine = MakeDocument("A", {{"N", FieldTypeInt32, 4}});
  // The same simple definition that would otherwise pass is refused only because the lock is off.
  EXPECT_EQ(UpdateDocument("A", fine), -1);
}

TEST_F(DocumentOpsTest, ADocumentWithRowsKeepsItsDefinition) {
  InstallThree();
  const std::string files = Files();
  // Not even a field added at the end: rows are stored as the definition had them.
  for (int empty : {0, -1}) {
    // 0 is a table with rows and -1 one whose emptiness cannot be told; both refuse the change
    // with the same message.
    gTableEmpty = empty;
    DocumentDefinition gained = MakeDocument(
        "A", {{"NUMBER", FieldTypeInt32, 4}, {"NAME", FieldTypeString, 20, 19}, {"NOTE", FieldTypeUTF8, 42, 10}});
    EXPECT_EQ(UpdateDocument("A", gained), -1) << empty;
    EXPECT_EQ(GetLastMessage(), "Cannot update document as it is not empty, or cannot be determined to be empty");
    EXPECT_EQ(gained.numFields, 3) << "the caller keeps its record";
  }
  EXPECT_EQ(FindDocument("A")->numFields, 2);
  EXPECT_EQ(Files(), files);

  gTableEmpty = 1;
  DocumentDefinition gained = MakeDocument(
      "A", {{"NUMBER", FieldTypeInt32, 4}, {"NAME", FieldTypeString, 20, 19}, {"NOTE", FieldTypeUTF8, 42, 10}});
  // Once the table reads as empty, the same change is accepted and reaches the file.
  ASSERT_EQ(UpdateDocument("A", gained), 0) << GetLastMessage();
  EXPECT_EQ(FromDisk().documents[1].numFields, 3);
}

TEST_F(DocumentOpsTest, AnUpdateThatCannotBeWrittenLeavesListAndFilesAsTheyWere) {
  InstallThree();
  const std::string files = Files();
  DocumentDefinition incoming = MakeDocument("A", {{"OTHER", FieldTypeInt32, 4}});
  BreakTheHome();
  // The write fails, so the list is put back and the caller keeps its record.
  EXPECT_EQ(UpdateDocument("A", incoming), -1);
  MendTheHome();
  EXPECT_EQ(incoming.numFields, 1) << "the caller keeps its record";
  EXPECT_STREQ(FindDocument("A")->fields[0].name, "NUMBER");
  EXPECT_EQ(Files(), files);

  // A schema match that fails after the file was replaced is a failure the caller sees.
  SetSchemaMatchHook([] { return -1; });
  // The file is replaced before the match runs, so the change stays in memory while the result
  // reports the follower's failure.
  EXPECT_EQ(UpdateDocument("A", incoming), kDefinitionsWrittenFollowerFailed);
  EXPECT_STREQ(FindDocument("A")->fields[0].name, "OTHER");
}

// A match that leaves a document without a table (the row store would not make it) lets
// every write stand: the update of that document is told its change did not reach the
// row store, the update of another goes through, and no match is left pending.
TEST_F(DocumentOpsTest, AnUpdateIsToldItsDocumentHasNoTableAndOtherUpdatesGoThrough) {
  InstallThree();
  SetSchemaMatchHook([] { return kDocumentTablesNotMade; });
  RowStoreHooks store = GetRowStoreHooks();
  // Only A lacks a table in the row store.
  store.hasTable = [](const DocumentDefinition& d) { return std::strcmp(d.name, "A") == 0 ? 0 : 1; };
  SetRowStoreHooks(store);
  const struct {
    const char* document;
    size_t position;
    int result;
    const char* logged;
  } cases[] = {
      {"A", 1, kDefinitionsWrittenFollowerFailed, "Update Document: A is defined but has no table in the row store"},
      {"B", 2, 0,
       "WriteDocumentFormatsToDisk: the documents named above have no table; the other tables match the definitions"}};
  for (const auto& c : cases) {
    DocumentDefinition incoming = MakeDocument(c.document, {{"OTHER", FieldTypeInt32, 4}}, home_);
    // Updating A reports the follower failure and logs A's name; updating B returns 0 and logs the
    // match's summary. Neither leaves a match pending.
    EXPECT_EQ(UpdateDocument(c.document, incoming), c.result) << c.document;
    EXPECT_EQ(GetLastMessage(), c.logged);
    EXPECT_FALSE(SchemaMatchPending()) << c.document;
    EXPECT_STREQ(FromDisk().documents[c.position].fields[0].name, "OTHER") << c.document << ": the change stands";
  }
}

TEST_F(DocumentOpsTest, UpdateWithExtensionsTakesTheClientsExtensions) {
  InstallThree();
  auto incoming = std::make_unique<DocumentDefinitionEx>();
  // B gains SIZE, with a range of -5 to 5 carried in its extension.
  incoming->definition = MakeDocument("B", {{"DUE", FieldTypeDate, 4}, {"SIZE", FieldTypeInt32, 4}});
  incoming->extension = MakeExtension(incoming->definition);
  incoming->extension.fields[1].minInt = -5;
  incoming->extension.fields[1].maxInt = 5;
  ASSERT_EQ(UpdateDocumentEx("B", *incoming), 0) << GetLastMessage();
  // The extension reaches the file at B's index 2.
  EXPECT_EQ(FromDisk().extensions[2].fields[1].maxInt, 5);

  // Extensions that do not match the fields are refused.
  auto uneven = std::make_unique<DocumentDefinitionEx>();
  uneven->definition = MakeDocument("B", {{"DUE", FieldTypeDate, 4}});
  // Three field extensions for a single field are refused.
  uneven->extension.fields.resize(3);
  EXPECT_EQ(UpdateDocumentEx("B", *uneven), -1);
}

TEST_F(DocumentOpsTest, TextsAndFlagsAreWrittenOrNothingChanges) {
  InstallThree();
  const std::string longText(5000, 'x');
  // 5000 characters are accepted and cut to the stored width.
  ASSERT_EQ(SetDocumentDisplayName("a", longText.c_str()), 0);
  ASSERT_EQ(SetFieldDisplayName("A", 1, longText.c_str()), 0);
  ASSERT_EQ(SetFieldComment("A", 0, "the invoice number"), 0);
  ASSERT_EQ(SetFieldFlags("A", 0, FieldFlagRequired), 0);
  ASSERT_EQ(SetDocumentFlags("B", DocFlagAuditAdd), 0);
  const DocumentList disk = FromDisk();
  // Document display names keep 1023 characters and field display names keep 127.
  EXPECT_EQ(std::strlen(disk.documents[1].displayName), 1023u);
  EXPECT_EQ(std::strlen(disk.documents[1].fields[1].displayName), 127u);
  EXPECT_STREQ(disk.documents[1].fields[0].comment, "the invoice number");
  EXPECT_EQ(disk.documents[1].fields[0].flags, FieldFlagRequired);
  EXPECT_EQ(disk.documents[2].flags, DocFlagAuditAdd);

  // Arguments that name nothing.
  EXPECT_EQ(SetFieldComment("A", 2, "x"), -1);
  // Index -1, like 2 before it, lies outside A's two fields, and 9 lies outside too.
  EXPECT_EQ(SetFieldComment("A", -1, "x"), -1);
  EXPECT_EQ(SetFieldFlags("A", 9, 0), -1);
  EXPECT_EQ(SetFieldDisplayName("NONE", 0, "x"), -1);
  EXPECT_EQ(SetDocumentFlags("NONE", 0), -1);

  // A write that fails takes the change back.
  const std::string files = Files();
  BreakTheHome();
  // Each failed write restores the previous comment and flags.
  EXPECT_EQ(SetFieldComment("A", 0, "lost"), -1);
  EXPECT_EQ(SetFieldFlags("A", 0, 0), -1);
  MendTheHome();
  EXPECT_STREQ(FindDocument("A")->fields[0].comment, "the invoice number");
  EXPECT_EQ(FindDocument("A")->fields[0].flags, FieldFlagRequired);
  EXPECT_EQ(Files(), files);
}

TEST_F(DocumentOpsTest, LockWordAndTheUnlockOfADocumentWithoutFields) {
  InstallThree();
  EXPECT_EQ(IsDocumentLocked("A"), 0);
  // Locking twice and unlocking twice each fail the second time, and IsDocumentLocked gives 1 or
  // 0, or -1 for an unknown name.
  EXPECT_EQ(LockDocument("A"), 0);
  EXPECT_EQ(LockDocument("A"), -1);
  EXPECT_EQ(IsDocumentLocked("a"), 1);
  EXPECT_EQ(UnlockDocument("A"), 0);
  EXPECT_EQ(UnlockDocument("A"), -1);
  EXPECT_EQ(IsDocumentLocked("NONE"), -1);
  EXPECT_EQ(LockDocument(nullptr), -1);

  // CreateDocument makes EMPTY with no fields.
  ASSERT_EQ(CreateDocument("EMPTY"), 0);
  ASSERT_EQ(LockDocument("EMPTY"), 0);
  EXPECT_EQ(UnlockDocument("EMPTY"), 0);
  EXPECT_EQ(FindDocument("EMPTY"), nullptr) << "a locked document without fields goes when unlocked";
}

TEST_F(DocumentOpsTest, ParentAndChildSettings) {
  InstallThree();
  const std::string longPrefix(100, 'P');
  // The 100-character prefix is cut to 63; field 1 becomes the child column, and no other field
  // gets FieldFlagChild.
  EXPECT_EQ(SetPCDirect("A", longPrefix.c_str(), 1, DocFlagParent | DocFlagAutoCreateChild), SetPCDone);
  const DocumentList disk = FromDisk();
  EXPECT_EQ(disk.documents[1].flags, DocFlagParent | DocFlagAutoCreateChild);
  EXPECT_EQ(disk.documents[1].fields[1].flags, FieldFlagChild);
  EXPECT_EQ(disk.documents[1].fields[0].flags, 0u);
  EXPECT_EQ(std::strlen(disk.extensions[1].fields[1].prefix), 63u);

  // The child column must be one of the document's fields.
  EXPECT_EQ(SetPCDirect("A", "X", 2, DocFlagParent), SetPCBadField);
  // Field 2 and field -1 are both outside A's two fields; each is refused, and field 1 stays the
  // child column.
  EXPECT_EQ(SetPCDirect("A", "X", -1, DocFlagParent), SetPCBadField);
  EXPECT_EQ(FindDocument("A")->fields[1].flags, FieldFlagChild);
  EXPECT_EQ(SetPCDirect("NONE", "X", 0, 0), SetPCUnknownDocument);
  // Without the Parent bit the column is not used: every Child bit goes.
  EXPECT_EQ(SetPCDirect("A", "", 99, 0), SetPCDone);
  // Index 99 was not checked, since no column is used, and field 1 lost its Child bit.
  EXPECT_EQ(FindDocument("A")->fields[1].flags, 0u);
  BreakTheHome();
  // The failed write puts A's flags back to the 0 set just before.
  EXPECT_EQ(SetPCDirect("A", "X", 0, DocFlagParent), SetPCWriteFailed);
  MendTheHome();
  EXPECT_EQ(FindDocument("A")->flags, 0u);
}

TEST_F(DocumentOpsTest, ReorderPutsTheBuiltInsFirstThenTheListedNames) {
  auto doc = [&](const char* name) { return MakeDocument(name, {{"N", FieldTypeInt32, 4}}, home_); };
  DocumentDefinition c = doc("C");
  c.flags = DocFlagChild | (3u << 16);  // a child of B, at position 3
  DocumentDefinition b = doc("B");
  b.flags = DocFlagParent;
  Install({doc("_LINKS"), doc("A"), doc("_AUDIT"), b, c});
  ASSERT_EQ(WriteDocumentFormatsToDisk(home_), 0);

  // Lines may end in CRLF or LF. _LINKS and _AUDIT keep the front in their own order, B and A
  // follow as listed, and the unlisted C goes last, its parent index following B to 2.
  ASSERT_EQ(ReorderDocuments("B\r\nA\n"), 0) << GetLastMessage();
  EXPECT_EQ(Names(GetDocumentList()), (std::vector<std::string>{"_LINKS", "_AUDIT", "B", "A", "C"}));
  EXPECT_EQ(GetParentTableIndex(FindDocument("C")->flags), 2);
  EXPECT_EQ(Names(FromDisk()), (std::vector<std::string>{"_LINKS", "_AUDIT", "B", "A", "C"}));

  // Kept so a later check can show that the successful reorder below rewrote the files.
  const std::string files = Files();
  struct Case {
    const char* text;
    int result;
  } cases[] = {{"_AUDIT\n", ReorderAssignedTwice},
               {"B\nB\n", ReorderAssignedTwice},
               {"A\nNONE\n", ReorderUnknownDocument},
               {"A\nQQQ_A; DROP\n", ReorderUnknownDocument}};
  // Each refused text leaves the order unchanged: a built-in that is listed, or a name given
  // twice, counts as assigned twice, and a name that is not in the list is unknown.
  for (const Case& k : cases) {
    EXPECT_EQ(ReorderDocuments(k.text), k.result) << k.text;
    EXPECT_EQ(Names(GetDocumentList()), (std::vector<std::string>{"_LINKS", "_AUDIT", "B", "A", "C"})) << k.text;
  }
  // The list ends at the first empty line.
  ASSERT_EQ(ReorderDocuments("C\n\nNONE\n"), 0);
  // NONE after the empty line is never looked at; C moves up to index 2, B to 3, and C's parent
  // index becomes 3.
  EXPECT_EQ(Names(GetDocumentList()), (std::vector<std::string>{"_LINKS", "_AUDIT", "C", "B", "A"}));
  EXPECT_EQ(GetParentTableIndex(FindDocument("C")->flags), 3);

  // All or nothing: a write that fails leaves the list and both files as they were.
  const std::string before = Files();
  BreakTheHome();
  EXPECT_EQ(ReorderDocuments("A\n"), -1);
  MendTheHome();
  EXPECT_EQ(Names(GetDocumentList()), (std::vector<std::string>{"_LINKS", "_AUDIT", "C", "B", "A"}));
  EXPECT_EQ(Files(), before);
  // The files did change at the earlier reorder, so the equality above shows the failed reorder
  // wrote nothing.
  EXPECT_NE(files, before);

  SetArchiveLockFlag(0);
  // Without the archive lock the reorder returns ReorderNotLocked.
  EXPECT_EQ(ReorderDocuments("A\n"), ReorderNotLocked);
}

}  // namespace
