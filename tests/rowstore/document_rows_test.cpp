// Rows as the document store adds them, on both drivers: the side effects after a stored
// row, parent and child documents kept in step, the built-in documents and links, and
// who may change an annotation.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "docstore/archive_lock.h"
#include "docstore/builtin_tables.h"
#include "docstore/document_list.h"
#include "docstore/document_ops.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "docstore/searches.h"
#include "foundation/log.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "tests/rowstore/rowstore_fixture.h"

namespace {

// The access level the rights hook reports on each call. Level 1 is not an administrator level
// under the hooks set in SetUp.
int32_t gLevel = 1;
// The user name the rights hook reports, read afresh on each call. The annotation test switches it
// between "ann" and "bob" to act as the writer or as someone else.
std::string gUser = "ann";
// Counts calls to the full-text index hook. SetUp resets it to 0 so each test starts from zero.
int gQueued = 0;

// Each TEST_P below runs once per driver, through the ORACLE_BOTH_DRIVERS instantiation at the end
// of the file.
class DocumentRowsTest : public RowStoreTest {
 protected:
  // Only level 0 counts as an administrator, and only level 0 is granted the whole mask it asks
  // for. Any other level gets no rights at all, so updates at level 1 rest on the row's own rules.
  void SetUp() override {
    RowStoreTest::SetUp();
    AccessRightsHooks rights;
    rights.isAdministratorLevel = [](int32_t level) { return level == 0 ? 1 : 0; };
    rights.checkAccessRights = [](int32_t level, int32_t, uint32_t mask) { return level == 0 ? mask : 0u; };
    rights.currentAccessLevel = [] { return gLevel; };
    rights.currentUserName = [] { return gUser.c_str(); };
    SetAccessRightsHooks(rights);
    gQueued = 0;
  }
  // Every hook and the archive lock flag are cleared before the base teardown, so nothing a test
  // installs reaches the next test.
  void TearDown() override {
    SetAccessRightsHooks({});
    SetFullTextRowHooks({});
    SetTagServerRowHooks({});
    SetAuditRowHooks({});
    SetArchiveLockFlag(0);
    RowStoreTest::TearDown();
  }
  // Events set to 1 turn on archive update rows. The partner test counts these in
  // Q9_ArchiveUpdate. The schema is built only after the documents are installed.
  void Start(std::vector<DocumentDefinition> documents, int events = 0) {
    SetFillArchiveUpdate(events);
    InstallDocuments(std::move(documents));
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  }
  // Sets each field from its text. A field that fails is reported by name, but the buffer is still
  // returned with the other fields set.
  static std::vector<uint8_t> Row(const char* document, std::initializer_list<std::pair<const char*, const char*>> values) {
    std::vector<uint8_t> row = CreateRowBuffer(document);
    for (const auto& [field, value] : values)
      EXPECT_EQ(SetFieldFromString(FindDocument(document), field, row.data(), value), 0) << field;
    return row;
  }
  // The table text may carry a WHERE clause, as in Count("QQQ_INV WHERE CUSTOMER = 'Robert'").
  static long long Count(const std::string& table) { return Scalar("SELECT COUNT(*) FROM " + table); }
};

// A parent INV whose YEAR field names its child documents INV<year>; with amounts, it
// has a field of every kind of value a copy is told by.
DocumentDefinition Invoices(bool autoCreate, bool amounts = false) {
  // YEAR sits at index 1, the position later flagged as the child-name field and given a prefix.
  std::vector<TestField> fields = {{"NUMBER", FieldTypeInt32}, {"YEAR", FieldTypeInt32},
                                   {"CUSTOMER", FieldTypeString, 20}, {"BLOB", FieldTypeBLOB}};
  if (amounts) {
    fields.push_back({"AMOUNT", FieldTypeFloatingPoint});
    fields.push_back({"DUE", FieldTypeDate});
    fields.push_back({"NOTE", FieldTypeUTF8, 10});
  }
  DocumentDefinition d = MakeDocument("INV", fields);
  // Without DocFlagAutoCreateChild, a child named by a row that does not exist yet is an error
  // rather than created.
  d.flags = DocFlagParent | (autoCreate ? DocFlagAutoCreateChild : 0);
  d.fields[1].flags = FieldFlagChild;
  return d;
}

// With prefix "INV" on YEAR, a row with YEAR 2024 names the child document INV2024.
void SetPrefix(const char* document, int field, const char* prefix) {
  std::strcpy(GetDocumentExtension(FindDocument(document))->fields[field].prefix, prefix);
}

TEST_P(DocumentRowsTest, AStoredRowIsASuccessWhateverItsSideEffectsDo) {
  Start({MakeDocument("Notes", {{"BLOB", FieldTypeBLOB}, {"FTS", FieldTypeBLOB}, {"TEXT", FieldTypeString, 20}})});
  FullTextRowHooks fullText;
  // Every document is reported as having FTS, and each indexing attempt counts itself and fails
  // with -5.
  fullText.tableHasFTSField = [](const DocumentDefinition&) { return true; };
  fullText.fullTextIndex = [](const DocumentDefinition&, const uint8_t*, uint32_t) { return ++gQueued, -5; };
  SetFullTextRowHooks(fullText);

  // With neither a BLOB nor an FTS handle, the row is refused before anything is stored.
  std::vector<uint8_t> bare = Row("Notes", {{"TEXT", "no handles"}});
  EXPECT_EQ(AddRow("Notes", bare.data()), -1);
  EXPECT_EQ(GetLastMessage(), "AddRow:Cannot add row to table Notes as has FTS but no BLOB or FTS file given");
  EXPECT_EQ(Count("QQQ_Notes"), 0);

  // BLOB 12 lets the row in. The failing index hook (-5) then shows only in the message, never in
  // the return code.
  std::vector<uint8_t> row = Row("Notes", {{"BLOB", "12"}, {"TEXT", "stored"}});
  uint32_t rowId = 0;
  EXPECT_EQ(AddRow("Notes", row.data(), &rowId), 0) << "the row is stored: never resubmitted as new";
  EXPECT_NE(rowId, 0u);
  EXPECT_EQ(gQueued, 1);
  EXPECT_NE(GetLastMessage().find("could not be queued for full-text indexing (-5)"), std::string::npos);
  EXPECT_EQ(Count("QQQ_Notes"), 1);

  // A tag server that takes the announcement takes over from the queue.
  TagServerRowHooks tagServer;
  // The tag server accepts the announcement by returning 0, so the full-text hook is not called
  // and gQueued stays at 1.
  tagServer.announceAddedRow = [](const DocumentDefinition&, const uint8_t*, uint32_t) { return 0; };
  SetTagServerRowHooks(tagServer);
  EXPECT_EQ(AddRow("Notes", row.data()), 0);
  EXPECT_EQ(gQueued, 1);
}

TEST_P(DocumentRowsTest, AParentRowReachesItsChildWhichIsCreatedWhenMissing) {
  Start({Invoices(true)});
  SetPrefix("INV", 1, "INV");
  // YEAR 2024 names INV2024, which is created on demand because Invoices(true) sets
  // AutoCreateChild.
  std::vector<uint8_t> row = Row("INV", {{"NUMBER", "1"}, {"YEAR", "2024"}, {"CUSTOMER", "Ann"}, {"BLOB", "501"}});
  ASSERT_EQ(AddRow("INV", row.data()), 0) << GetLastMessage();
  std::string error;
  ASSERT_EQ(AddParentChildTable(FindDocument("INV"), row.data(), error), 0) << error;
  const DocumentDefinition* child = FindDocument("INV2024");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->flags & (DocFlagChild | DocFlagParent), DocFlagChild);
  EXPECT_EQ(GetParentTableIndex(child->flags), 0);
  // INV's four fields minus YEAR, whose value is carried by the child's name.
  EXPECT_EQ(child->numFields, 3) << "every field but the child-name field";
  EXPECT_EQ(IsArchiveLocked(), 0);
  EXPECT_EQ(Scalar("SELECT NUMBER FROM QQQ_INV2024 WHERE CUSTOMER = 'Ann'"), 1);
  // The child table name reported for the parent is its prefix alone.
  EXPECT_EQ(GetChildTableName(FindDocument("INV")), "INV");

  // A row added to the child fills the parent's number field from the child's name.
  std::vector<uint8_t> childRow = Row("INV2024", {{"NUMBER", "2"}, {"CUSTOMER", "Bob"}, {"BLOB", "502"}});
  ASSERT_EQ(AddRow("INV2024", childRow.data()), 0);
  ASSERT_EQ(AddParentChildTable(FindDocument("INV2024"), childRow.data(), error), 0) << error;
  EXPECT_EQ(Scalar("SELECT YEAR FROM QQQ_INV WHERE CUSTOMER = 'Bob'"), 2024);

  // An update of the parent row keeps the child's copy in step...
  const uint32_t rowId = static_cast<uint32_t>(Scalar("SELECT CVN_ROWID FROM QQQ_INV WHERE CUSTOMER = 'Ann'"));
  SetFieldFromString(FindDocument("INV"), "CUSTOMER", row.data(), "Anne");
  SetRowId(*FindDocument("INV"), row.data(), rowId);
  ASSERT_EQ(UpdateOracleRow(FindDocument("INV"), row.data()), 0) << GetLastMessage();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_INV2024 WHERE CUSTOMER = 'Anne'"), 1);
  // ...and moving it to another year moves the child row too.
  SetFieldFromString(FindDocument("INV"), "YEAR", row.data(), "2025");
  ASSERT_EQ(UpdateOracleRow(FindDocument("INV"), row.data()), 0) << GetLastMessage();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_INV2025 WHERE CUSTOMER = 'Anne'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_INV2024 WHERE CUSTOMER = 'Anne'"), 0);
  EXPECT_EQ(Scalar("SELECT YEAR FROM QQQ_INV WHERE CUSTOMER = 'Anne'"), 2025);
}

// Rows of one child that share a BLOB (0 or another) are copies of different parent
// rows: an update reaches only its own copy, from either side, and a move to another
// child takes only its own copy along.
TEST_P(DocumentRowsTest, PartnerRowsSharingABLOBAreNeverTakenForOneAnother) {
  // Runs twice, once with BLOB 0 and once with BLOB 77. Each round drops its tables and resets the
  // document list at its end, so the next Start begins empty.
  for (const char* blob : {"0", "77"}) {
    SCOPED_TRACE(std::string("BLOB ") + blob);
    Start({Invoices(true, true)}, 1);
    SetPrefix("INV", 1, "INV");
    struct Audited {
      std::string document;
      int action;
    };
    // Kept static so the capture-less audit lambda can reach it.
    static std::vector<Audited> audited;
    audited.clear();
    AuditRowHooks audit;
    audit.auditRowChange = [](const DocumentDefinition& d, int action, const uint8_t*, const uint8_t*) {
      audited.push_back({d.name, action});
      return 0;
    };
    SetAuditRowHooks(audit);
    std::string error;
    uint32_t ids[2] = {};
    const char* customers[2] = {"Ann", "Bob"};
    // Two parent rows share YEAR and BLOB and differ only in NUMBER, CUSTOMER and NOTE. So a BLOB
    // alone cannot tell their copies apart.
    for (int i = 0; i < 2; ++i) {
      std::vector<uint8_t> row = Row("INV", {{"NUMBER", i ? "2" : "1"}, {"YEAR", "2024"}, {"CUSTOMER", customers[i]},
                                             {"BLOB", blob}, {"AMOUNT", "0.1"}, {"DUE", "29/02/2024"},
                                             {"NOTE", i ? "" : "caf\xC3\xA9"}});
      ASSERT_EQ(AddParentChildTable(FindDocument("INV"), row.data(), error), 0) << error;
      ASSERT_EQ(AddRow("INV", row.data(), &ids[i]), 0) << GetLastMessage();
    }
    // Auditing is switched on only for the child, after it exists, so every audit entry below
    // comes from a change to a copy.
    FindDocument("INV2024")->flags |= DocFlagAuditDelete | DocFlagAuditUpdate;
    // Re-reads a parent row by id, so each step starts from what is actually stored, including its
    // row id.
    auto parentRow = [&](int i) {
      std::vector<uint8_t> row(static_cast<size_t>(FindDocument("INV")->rowSize));
      EXPECT_EQ(RowStoreReadRow(FindDocument("INV"), ids[i], row.data()), 1);
      return row;
    };
    auto childCount = [&](const char* child, const std::string& where) {
      return Count(std::string("QQQ_") + child + " WHERE " + where);
    };

    // Ann renamed: Bob's copy stays Bob's.
    std::vector<uint8_t> ann = parentRow(0);
    SetFieldFromString(FindDocument("INV"), "CUSTOMER", ann.data(), "Anne");
    ASSERT_EQ(UpdateOracleRow(FindDocument("INV"), ann.data()), 0) << GetLastMessage();
    EXPECT_EQ(childCount("INV2024", "CUSTOMER = 'Anne' AND NUMBER = 1"), 1);
    EXPECT_EQ(childCount("INV2024", "CUSTOMER = 'Bob' AND NUMBER = 2"), 1);
    // Exactly one audited update, for Ann's copy; Bob's copy is not touched.
    ASSERT_EQ(audited.size(), 1u);
    EXPECT_EQ(audited[0].document, "INV2024");
    EXPECT_EQ(audited[0].action, kAuditActionUpdate);

    // From the child's side: Bob's copy renamed reaches Bob's row alone.
    const uint32_t bobCopy =
        static_cast<uint32_t>(Scalar("SELECT CVN_ROWID FROM QQQ_INV2024 WHERE CUSTOMER = 'Bob'"));
    std::vector<uint8_t> copy(static_cast<size_t>(FindDocument("INV2024")->rowSize));
    ASSERT_EQ(RowStoreReadRow(FindDocument("INV2024"), bobCopy, copy.data()), 1);
    SetFieldFromString(FindDocument("INV2024"), "CUSTOMER", copy.data(), "Bobby");
    ASSERT_EQ(UpdateOracleRow(FindDocument("INV2024"), copy.data()), 0) << GetLastMessage();
    EXPECT_EQ(Count("QQQ_INV WHERE CUSTOMER = 'Bobby' AND NUMBER = 2 AND YEAR = 2024"), 1);
    EXPECT_EQ(Count("QQQ_INV WHERE CUSTOMER = 'Anne' AND NUMBER = 1"), 1);

    // A new BLOB for Ann's row: her copy takes it, and the copy's update is an event
    // row of its own (its condition no longer names it by the old BLOB).
    const long long annCopy = Scalar("SELECT CVN_ROWID FROM QQQ_INV2024 WHERE CUSTOMER = 'Anne'");
    const std::string copyEvents = "SELECT COUNT(*) FROM Q9_ArchiveUpdate WHERE EventType = 3 AND "
                                   "Cvn_TableName = 'QQQ_INV2024' AND Cvn_RowID = " + std::to_string(annCopy);
    const long long eventsBefore = Scalar(copyEvents);
    ann = parentRow(0);
    SetFieldFromString(FindDocument("INV"), "BLOB", ann.data(), "91");
    ASSERT_EQ(UpdateOracleRow(FindDocument("INV"), ann.data()), 0) << GetLastMessage();
    EXPECT_EQ(Scalar("SELECT BLOB FROM QQQ_INV2024 WHERE CUSTOMER = 'Anne'"), 91);
    EXPECT_EQ(Scalar(copyEvents), eventsBefore + 1);
    // Bob's copy still has the original BLOB, so the new BLOB reached only Ann's copy.
    EXPECT_EQ(childCount("INV2024", std::string("CUSTOMER = 'Bobby' AND BLOB = ") + blob), 1);

    // Ann moves to 2025: her copy goes there, Bob's stays (the delete is audited).
    audited.clear();
    ann = parentRow(0);
    SetFieldFromString(FindDocument("INV"), "YEAR", ann.data(), "2025");
    ASSERT_EQ(UpdateOracleRow(FindDocument("INV"), ann.data()), 0) << GetLastMessage();
    EXPECT_EQ(childCount("INV2025", "CUSTOMER = 'Anne'"), 1);
    EXPECT_EQ(Count("QQQ_INV2024"), 1);
    EXPECT_EQ(childCount("INV2024", "CUSTOMER = 'Bobby'"), 1);
    ASSERT_EQ(audited.size(), 1u);
    EXPECT_EQ(audited[0].document, "INV2024");
    EXPECT_EQ(audited[0].action, kAuditActionDelete);

    // A row whose copy is gone is updated alone.
    ASSERT_EQ(Run("DELETE FROM QQQ_INV2024"), ROWDB_SUCCESS);
    std::vector<uint8_t> bob = parentRow(1);
    SetFieldFromString(FindDocument("INV"), "CUSTOMER", bob.data(), "Robert");
    ASSERT_EQ(UpdateOracleRow(FindDocument("INV"), bob.data()), 0) << GetLastMessage();
    EXPECT_EQ(Count("QQQ_INV WHERE CUSTOMER = 'Robert'"), 1);
    EXPECT_EQ(Count("QQQ_INV2024"), 0);

    SetAuditRowHooks({});
    for (const char* table : {"QQQ_INV", "QQQ_INV2024", "QQQ_INV2025", "Q9_ArchiveUpdate"})
      ASSERT_EQ(Run(std::string("DROP TABLE ") + table), ROWDB_SUCCESS) << table;
    ResetDocumentList();
  }
}

// A row whose child name names the child of another parent never lands there.
TEST_P(DocumentRowsTest, ARowIsNeverRoutedToAnotherParentsChild) {
  DocumentDefinition orders = MakeDocument("ORD", {{"NUMBER", FieldTypeInt32}, {"YEAR", FieldTypeInt32},
                                                   {"CUSTOMER", FieldTypeString, 20}, {"BLOB", FieldTypeBLOB}});
  // ORD has the same layout, parent flag and child field as INV, so only the prefix decides where
  // its rows go.
  orders.flags = DocFlagParent | DocFlagAutoCreateChild;
  orders.fields[1].flags = FieldFlagChild;
  Start({Invoices(true), orders});
  SetPrefix("INV", 1, "INV");
  SetPrefix("ORD", 1, "INV");  // the same prefix: ORD's year 2024 names INV's child
  std::string error;
  // Creates INV2024 as INV's child before ORD tries to use that name.
  std::vector<uint8_t> invoice = Row("INV", {{"NUMBER", "1"}, {"YEAR", "2024"}, {"CUSTOMER", "Ann"}});
  ASSERT_EQ(AddParentChildTable(FindDocument("INV"), invoice.data(), error), 0) << error;
  ASSERT_EQ(AddRow("INV", invoice.data()), 0);
  ASSERT_NE(FindDocument("INV2024"), nullptr);

  std::vector<uint8_t> order = Row("ORD", {{"NUMBER", "2"}, {"YEAR", "2024"}, {"CUSTOMER", "Bob"}});
  EXPECT_EQ(AddParentChildTable(FindDocument("ORD"), order.data(), error), -1);
  EXPECT_EQ(error, "Found child table called INV2024, but it is the child of another table than ORD");
  // Ann's row is still the only one in INV2024; the refused order added nothing.
  EXPECT_EQ(Count("QQQ_INV2024"), 1);

  // Nor does an order moved to that year.
  std::vector<uint8_t> moved = Row("ORD", {{"NUMBER", "3"}, {"YEAR", "2030"}, {"CUSTOMER", "Cy"}});
  ASSERT_EQ(AddParentChildTable(FindDocument("ORD"), moved.data(), error), 0) << error;
  uint32_t rowId = 0;
  ASSERT_EQ(AddRow("ORD", moved.data(), &rowId), 0);
  SetRowId(*FindDocument("ORD"), moved.data(), rowId);
  SetFieldFromString(FindDocument("ORD"), "YEAR", moved.data(), "2024");
  // The update is refused as a whole: the copy stays in INV2030 and the parent keeps YEAR 2030.
  EXPECT_EQ(UpdateOracleRow(FindDocument("ORD"), moved.data()), -1);
  EXPECT_EQ(Count("QQQ_INV2024"), 1);
  EXPECT_EQ(Count("QQQ_INV2030 WHERE CUSTOMER = 'Cy'"), 1);
  EXPECT_EQ(Count("QQQ_ORD WHERE YEAR = 2030"), 1);
}

TEST_P(DocumentRowsTest, ChildNamesAreThePrefixAndAValue) {
  DocumentDefinition child = MakeDocument("INVX", {{"NUMBER", FieldTypeInt32}, {"CUSTOMER", FieldTypeString, 20}});
  // Position 0 in the list that Start installs is INV.
  child.flags = DocFlagChild;  // parent at position 0
  DocumentDefinition byName = MakeDocument("BYNAME", {{"CODE", FieldTypeString, 9}, {"N", FieldTypeInt32}});
  byName.flags = DocFlagParent | DocFlagAutoCreateChild;
  byName.fields[0].flags = FieldFlagChild;
  Start({Invoices(false), child, byName});
  SetPrefix("INV", 1, "INV");
  // With prefix "BY" on CODE, the value "NAME" names BYNAME, the parent itself.
  SetPrefix("BYNAME", 0, "BY");
  std::string error;

  // A child whose name does not end in a number gives the parent nothing.
  std::vector<uint8_t> row = Row("INVX", {{"NUMBER", "3"}});
  EXPECT_EQ(AddParentChildTable(FindDocument("INVX"), row.data(), error), -1);
  EXPECT_NE(error.find("does not give a value for field YEAR"), std::string::npos) << error;
  EXPECT_EQ(Count("QQQ_INV"), 0);

  // An empty child-name value names no child: the bare prefix is never a child's name.
  std::vector<uint8_t> empty = Row("BYNAME", {{"N", "1"}});
  EXPECT_EQ(AddParentChildTable(FindDocument("BYNAME"), empty.data(), error), -1);
  EXPECT_EQ(FindDocument("BY"), nullptr);

  // Without AutoCreateChild a missing child is an error.
  std::vector<uint8_t> parentRow = Row("INV", {{"YEAR", "1999"}});
  EXPECT_EQ(AddParentChildTable(FindDocument("INV"), parentRow.data(), error), -1);
  EXPECT_EQ(error, "Error creating buffer for child table INV1999");
  // A child that is not flagged as one is refused.
  std::vector<uint8_t> named = Row("BYNAME", {{"CODE", "NAME"}});
  EXPECT_EQ(AddParentChildTable(FindDocument("BYNAME"), named.data(), error), -1);
  EXPECT_EQ(error, "Found child table called BYNAME, but not flagged as child");
}

TEST_P(DocumentRowsTest, BuiltInDocumentsHaveTheirLayoutsAndLinksGoFirst) {
  Start({MakeDocument("INVOICES", {{"NUMBER", FieldTypeInt32}})});
  // The argument is the caller's access level. Level 0 is refused here only because the archive is
  // not yet locked.
  EXPECT_EQ(CreateLinksTable(0), -1) << "the archive must be locked";
  SetArchiveLockFlag(1);
  // Level 1 is not an administrator level under the SetUp hooks.
  EXPECT_EQ(CreateLinksTable(1), -1) << "by an administrator";
  ASSERT_EQ(CreateLinksTable(0), 0) << GetLastMessage();
  ASSERT_EQ(CreateAnnotationsTable(1, 1), 0) << GetLastMessage();
  ASSERT_EQ(CreateFailedEntriesTable(1, 1), 0) << GetLastMessage();
  ASSERT_EQ(CreateAuditTable(1, 1), 0) << GetLastMessage();
  // _LINKS is at the head of the list even though INVOICES was installed first.
  EXPECT_STREQ(GetDocumentByIndex(0)->name, "_LINKS");
  const std::pair<const char*, int32_t> layouts[] = {
      {"_LINKS", 396}, {"_ANNOTATIONS", 648}, {"_FAILED_ENTRIES", 584}, {"_AUDIT", 160}};
  const int fields[] = {5, 17, 12, 7};
  for (int i = 0; i < 4; ++i) {
    const DocumentDefinition* d = FindDocument(layouts[i].first);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->rowSize, layouts[i].second) << d->name;
    EXPECT_EQ(d->numFields, fields[i]) << d->name;
    EXPECT_EQ(d->flags, DocFlagSystem | DocFlagHidden);
  }

  // A link may point from a document to itself. ORDERS is not an installed document, yet the link
  // to it is accepted.
  ASSERT_EQ(CreateLink("INVOICES", 0, "INVOICES", 0, "self"), 0) << GetLastMessage();
  ASSERT_EQ(CreateLink("INVOICES", 0, "ORDERS", 2, "orders"), 0);
  EXPECT_EQ(GetNumLinks(), 2);
  // A field index of -1 is refused, so the count stays at 2 until the next successful link.
  EXPECT_EQ(CreateLink("INVOICES", -1, "ORDERS", 2, "bad"), -1);
  ASSERT_EQ(CreateLink("ORDERS", 1, "INVOICES", 0, "back"), 0);

  // Links are numbered in the order they were stored; each is its whole row image.
  const auto description = [](int32_t n) -> std::string {
    const std::optional<std::vector<uint8_t>> link = GetLink(n);
    if (!link) return "(none)";
    EXPECT_EQ(link->size(), 396u);
    return reinterpret_cast<const char*>(link->data() + 264);
  };
  EXPECT_EQ(description(0), "self");
  EXPECT_EQ(description(1), "orders");
  EXPECT_EQ(description(2), "back");
  EXPECT_EQ(description(3), "(none)");
  EXPECT_EQ(description(-1), "(none)");
  EXPECT_EQ(GetLink(1)->at(260), 2) << "DEST_FIELD of the link to ORDERS";
  // Deleting the middle one renumbers those after it; the searches made are all freed.
  EXPECT_EQ(DeleteLink(1), 0) << GetLastMessage();
  EXPECT_EQ(GetNumLinks(), 2);
  EXPECT_EQ(description(1), "back");
  EXPECT_EQ(DeleteLink(2), -1);
  EXPECT_EQ(DeleteLink(-1), -1);
  EXPECT_EQ(GetNumLinks(), 2);
  EXPECT_EQ(GetRegisteredSearchCount(), 0);
  // Re-created, _LINKS loses its links and goes back to the head of the list.
  ASSERT_EQ(MoveDocument(0, GetNumDocuments() - 1), 0);
  ASSERT_EQ(CreateLinksTable(0), 0) << GetLastMessage();
  EXPECT_STREQ(GetDocumentByIndex(0)->name, "_LINKS");
  EXPECT_EQ(GetNumLinks(), 0);
  EXPECT_EQ(description(0), "(none)");
  // Any _LINKS row size other than 396 makes the link count fail with -1 and stops GetLink from
  // returning rows.
  FindDocument("_LINKS")->rowSize = 400;
  EXPECT_EQ(GetNumLinks(), -1);
  EXPECT_EQ(GetLastMessage(), "Link table does not meet expected format");
  EXPECT_EQ(description(0), "(none)") << "a row of another layout is never sent as a link";
}

TEST_P(DocumentRowsTest, AnAnnotationIsChangedOnlyByItsWriterOrAnAdministrator) {
  Start({});
  // The lock is needed only to create the table; adding and updating rows below run unlocked.
  SetArchiveLockFlag(1);
  ASSERT_EQ(CreateAnnotationsTable(0, 1), 0);
  SetArchiveLockFlag(0);
  std::vector<uint8_t> note = Row("_ANNOTATIONS", {{"ARCH_USER", "ann"}, {"VALUE", "look here"}});
  uint32_t rowId = 0;
  ASSERT_EQ(AddRow("_ANNOTATIONS", note.data(), &rowId), 0);
  const DocumentDefinition* annotations = FindDocument("_ANNOTATIONS");
  // Sets the row id so that updates count as made to an opened row, unlike the buffer at the end
  // of this test.
  SetRowId(*annotations, note.data(), rowId);

  gUser = "ann";
  EXPECT_EQ(UpdateRow(annotations, note.data(), 1), 0);
  EXPECT_TRUE(MayDeleteRow(annotations, rowId, 1));
  std::vector<uint8_t> handedOver = note;
  // Ann may not hand her note over to bob, even though she wrote it.
  SetFieldFromString(annotations, "ARCH_USER", handedOver.data(), "bob");
  EXPECT_EQ(UpdateRow(annotations, handedOver.data(), 1), kRowChangeRefused);
  gUser = "bob";
  // Bob is neither the writer nor at level 0, so he may neither update nor delete the note.
  EXPECT_EQ(UpdateRow(annotations, note.data(), 1), kRowChangeRefused);
  EXPECT_FALSE(MayDeleteRow(annotations, rowId, 1));
  EXPECT_EQ(UpdateRow(annotations, note.data(), 0), 0) << "an administrator may";
  EXPECT_TRUE(MayDeleteRow(annotations, rowId, 0));
  gUser = "ann";

  // Other documents: the update right, and an opened row.
  std::vector<uint8_t> unopened = CreateRowBuffer("_ANNOTATIONS");
  EXPECT_EQ(UpdateRow(annotations, unopened.data(), 0), kRowChangeRefused);
  EXPECT_EQ(GetLastMessage(), "UpdateRow:Tried to update a row in Oracle based archive, but row not opened for update");
}

ORACLE_BOTH_DRIVERS(DocumentRowsTest);

}  // namespace
