// Failed entries on both drivers: numbers, tag files and their names, rows, operators'
// locks shared by servers on one home directory, reading an entry back, deleting one
// document of it, and correcting and resubmitting it through the deposit road (with and
// without the stand-in forms tool).
#include "deposit/failed_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "deposit/deposit_road.h"
#include "docstore/builtin_tables.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore/search_criteria.h"
#include "docstore/searches.h"
#include "e2e/harness.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/serverstate.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "server/settings.h"
#include "tests/rowstore/rowstore_fixture.h"
#include "users/accesslevels.h"

namespace {

// Server port set in SetUp. The lock details file and the PORT column record it. The lock test
// moves it to kPort + 1 to act as a second server sharing the same home directory.
constexpr uint32_t kPort = 31499;
// Only the operator id that took a lock owns it. kOtherOperator plays a second session that does
// not own the lock, and it can still open the lock when the unlock is forced.
constexpr uint32_t kOperator = 0x1234;
constexpr uint32_t kOtherOperator = 0x5678;

// _FAILED_ENTRIES with its fields in their built-in order.
DocumentDefinition FailedEntriesDocument() {
  // Tests address fields by index, so this order matters. FEUID is field 4 and SOURCE is field 6,
  // and with twelve fields index 12 is out of range. SOURCE holds 127 characters and ERROR holds
  // 255, which are the lengths the row test expects after cutting.
  return MakeDocument(kFailedEntriesDocument,
                      {{"ARCH_USER", FieldTypeString, 32}, {"ARCH_DATE", FieldTypeDate}, {"BLOB", FieldTypeBLOB},
                       {"FTS_BLOB", FieldTypeBLOB}, {"FEUID", FieldTypeDWord}, {"PORT", FieldTypeInt32},
                       {"SOURCE", FieldTypeString, 127}, {"TIME", FieldTypeDWord}, {"PRE_DEF", FieldTypeInt32},
                       {"POST_DEF", FieldTypeInt32}, {"ERROR", FieldTypeString, 255}, {"FECOMMENT", FieldTypeString, 127}});
}

// Each test gets fresh server settings, access levels, an INVOICES document and _FAILED_ENTRIES, a
// schema built for both, and an empty failed entries directory.
class FailedEntries : public RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    // Once the base fixture has marked the test skipped, nothing else is prepared.
    if (IsSkipped()) return;
    ResetServerSettings();
    SetServerPort(kPort);
    // Transformed deposits and resubmissions run this tool. The tests steer what it does by
    // writing INVOICES.def into the archive home directory.
    GetServerSettings().muxley = e2e::BinaryPath("corvane-formstool");
    GetServerSettings().toolTimeout = 5;
    CreatePermissionsBuffer();
    // Access levels let deposits and resubmissions be checked as kAdministrator or kGuest. The
    // guest case in the resubmission test is refused for lack of permission.
    SetDefaultAccessLevels();
    DocumentDefinition invoices = MakeDocument("INVOICES", {{"INVOICE_NO", FieldTypeInt32},
                                                            {"CUSTOMER", FieldTypeString, 20},
                                                            {"BLOB", FieldTypeBLOB},
                                                            {"FTS", FieldTypeBLOB}});
    // Because INVOICE_NO is required, a document without it fails validation. The transform test
    // depends on this to make its first deposit fail.
    invoices.fields[0].flags = FieldFlagRequired;
    invoices.alDocNo = 1;
    DocumentDefinition failed = FailedEntriesDocument();
    failed.alDocNo = 2;
    InstallDocuments({invoices, failed});
    // The schema must exist before any row is written. On failure, GetLastMessage explains why.
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
    // mkdir fails if the directory already exists. So each test starts with no counter, tag or
    // lock files, which the first test checks through the missing fe.val.
    ASSERT_EQ(mkdir(GetFailedEntriesDir().c_str(), 0755), 0);
    // Registration comes last, after the _FAILED_ENTRIES definition and its directory are both in
    // place.
    RegisterFailedEntries();
  }
  void TearDown() override {
    // TearDown clears the recorder and frees searches and access levels before the base teardown.
    // The delete test counts registered searches, so none may carry over between tests.
    SetFailedEntryRecorder({});
    FreeAllSearches();
    FreeAccessLevelTable();
    ResetServerSettings();
    SetServerPort(0);
    RowStoreTest::TearDown();
  }

  static std::string Dir() { return GetFailedEntriesDir(); }
  // Names are appended directly to the directory, so Dir() already ends with its separator.
  static std::string File(const std::string& name) { return Dir() + name; }
  static bool Exists(const std::string& name) { return FileExists(File(name)) != 0; }
  static std::string Read(const std::string& name) { return ReadFEFileToBuffer(File(name)).value_or("<none>"); }

  // A recording deposit, as a client's deposit with a source asks for one.
  int Deposit(std::string tags, bool transform = false, uint32_t blob = 0, uint32_t fts = 0) {
    DepositOptions options;
    options.accessLevel = kAdministrator;
    options.transform = transform;
    // With FailedEntriesRecord, a failing document is recorded as an entry and the deposit still
    // returns 0. The exception is the forms-tool failure, which returns -71. The source text
    // becomes the entry's SOURCE, and the blob and fts handles land in BLOB and FTS_BLOB, to be
    // reused on resubmission.
    options.mode = FailedEntriesRecord;
    options.blobHandle = blob;
    options.ftsHandle = fts;
    options.source = "scanner 3";
    return DepositTagList(tags, options);
  }

  static long long Count(const std::string& table, const std::string& where = "1 = 1") {
    // Tables sit under the QQQ_ prefix. The default condition counts every row.
    return Scalar("SELECT COUNT(*) FROM QQQ_" + table + " WHERE " + where);
  }
  // A field of the first _FAILED_ENTRIES row with that FEUID, as text.
  static std::string EntryField(uint32_t uid, const char* field) {
    const DocumentDefinition* d = FindDocument(kFailedEntriesDocument);
    std::vector<uint8_t> row(static_cast<size_t>(d->rowSize), 0);
    // The row is looked up by FEUID through the :1 bind. If no row matches, the result is "?",
    // which no expected value equals.
    if (OracleGetRowDetails(d, uid, row.data(), "FEUID = :1") != 0) return "?";
    // 512 bytes is enough for the widest field as text, ERROR at 255 characters.
    char text[512];
    GetFieldAsString(d, GetFieldIndex(d, field), row.data(), text, sizeof text);
    return text;
  }
};

TEST_P(FailedEntries, NumbersStartAtOneAndOnlyGrow) {
  EXPECT_FALSE(Exists("fe.val"));
  // The counter starts at 1 when fe.val is absent, and the call creates fe.val.
  EXPECT_EQ(GetNewFEUID(), 1u);
  ASSERT_TRUE(Exists("fe.val"));
  EXPECT_EQ(GetNewFEUID(), 2u);
  const std::string counter = Read("fe.val");
  ASSERT_EQ(counter.size(), 4u);
  // fe.val holds the last number issued as four little-endian bytes. After two calls it holds 2.
  EXPECT_EQ(GetU32LE(reinterpret_cast<const uint8_t*>(counter.data())), 2u);
  EXPECT_FALSE(Exists("fe.lck")) << "the counter's lock is released";

  // CreateFailedEntry takes the next number, 3, and writes the tag text unchanged to 00000003.txt.
  EXPECT_EQ(CreateFailedEntry("INVOICES\nINVOICE_NO:1\n", 0, 0), 3u);
  EXPECT_EQ(Read("00000003.txt"), "INVOICES\nINVOICE_NO:1\n");
  ResetDocumentList();
  // Once the document list is reset, _FAILED_ENTRIES is gone, and the result 0 means no entry was
  // made.
  EXPECT_EQ(CreateFailedEntry("INVOICES\n", 0, 0), 0u) << "no _FAILED_ENTRIES, no entry";
}

TEST_P(FailedEntries, TagFilesAreNamedByDocumentAndSubDocument) {
  const struct {
    uint32_t uid;
    int32_t d, s;
    const char* name;
  } cases[] = {
      {0x1a, 0, 0, "0000001a.txt"}, {0x1a, 2, 0, "0000001a.2.txt"}, {0x1a, 0, 3, "0000001a.3.txt"},
      {0x1a, 2, 3, "0000001a.2.3.txt"}, {0xffffffff, 1, 1, "ffffffff.1.1.txt"},
  };
  // A name is the uid as eight lower-case hex digits, followed by the document and sub-document
  // each only when nonzero. For example, uid 0x1a with 2 and 3 gives 0000001a.2.3.txt, while 0 and
  // 3 gives 0000001a.3.txt.
  for (const auto& c : cases) EXPECT_EQ(GetFETagFileName(c.uid, c.d, c.s), File(c.name)) << c.name;
  // Uid 0 has no file name. Writing with uid 0 or with a null document name returns -1.
  EXPECT_EQ(GetFETagFileName(0, 1, 1), std::nullopt);
  EXPECT_EQ(WriteFETagFile(0, "X", "t", 1, 0), -1);
  EXPECT_EQ(WriteFETagFile(7, nullptr, "t", 1, 0), -1);
}

TEST_P(FailedEntries, AnEntryReadsBackWholeAndAnEmptyFileDoesNotHideIt) {
  // The whole list goes in 00000009.txt under document 0 and sub-document 0. Then document 2 gets
  // two sub-documents, and document 3 gets an empty file.
  ASSERT_EQ(WriteFETagFile(9, "", "INVOICES\nINVOICE_NO:x\n", 0, 0), 0);
  ASSERT_EQ(WriteFETagFile(9, "INVOICES", "INVOICES\nINVOICE_NO:x", 2, 0), 0);
  ASSERT_EQ(WriteFETagFile(9, "INVOICES", "INVOICES\nINVOICE_NO:y", 2, 1), 0);
  ASSERT_EQ(WriteFETagFile(9, "NOTES", "", 3, 0), 0);
  // Files of other entries and other kinds are no part of it.
  e2e::WriteFile(File("00000019.txt"), "other");
  // These files are not read: 00000019.txt belongs to another uid, and the .lck file has the wrong
  // extension.
  e2e::WriteFile(File("00000009.lck"), "");
  std::string message;
  const std::optional<std::vector<FETagEntry>> entries = GetFETagsForFEUID(9, message);
  ASSERT_TRUE(entries) << message;
  ASSERT_EQ(entries->size(), 4u);
  const struct {
    int32_t d, s;
    const char* text;
  } expected[] = {{2, 1, "INVOICES\nINVOICE_NO:y"}, {2, 0, "INVOICES\nINVOICE_NO:x"}, {3, 0, ""},
                  {0, -2, "INVOICES\nINVOICE_NO:x\n"}};
  for (size_t i = 0; i < entries->size(); ++i) {
    EXPECT_EQ((*entries)[i].document, expected[i].d) << i;
    EXPECT_EQ((*entries)[i].subDocument, expected[i].s) << i;
    EXPECT_EQ((*entries)[i].text, expected[i].text) << i;
  }
  // A uid with no tag files gives no list and sets the message. Uid 0 is rejected.
  EXPECT_FALSE(GetFETagsForFEUID(10, message));
  EXPECT_EQ(message, "Unable to find any tag files");
  EXPECT_FALSE(GetFETagsForFEUID(0, message));

  // Sub-documents go together; the whole list's file alone.
  ASSERT_EQ(WriteFETagFile(9, "INVOICES", "t", 2, 2), 0);
  // With sub-document -1, every sub-document file of document 2 is removed, but 00000009.2.txt
  // itself is kept.
  EXPECT_EQ(DeleteFETagFiles(9, 2, -1), 0);
  EXPECT_FALSE(Exists("00000009.2.1.txt"));
  EXPECT_FALSE(Exists("00000009.2.2.txt"));
  EXPECT_TRUE(Exists("00000009.2.txt"));
  EXPECT_EQ(DeleteFETagFiles(9, 0, 0), 0);
  EXPECT_FALSE(Exists("00000009.txt"));
  // Only uid 9's remaining tag files are removed. Another uid's files and the lock file are left
  // alone.
  DeleteAllFETagFiles(9);
  EXPECT_FALSE(Exists("00000009.2.txt"));
  EXPECT_TRUE(Exists("00000019.txt"));
  EXPECT_TRUE(Exists("00000009.lck"));
}

TEST_P(FailedEntries, ALockBelongsToOneSessionOfOneServer) {
  ASSERT_EQ(WriteFETagFile(5, "", "INVOICES\n", 0, 0), 0);
  std::string message;
  // Uid 0 is refused first. Then a uid with no tag file cannot be locked, because a lock needs an
  // existing entry.
  EXPECT_EQ(LockFailedEntry(0, kOperator, message), -1);
  EXPECT_EQ(message, "No failed entry UID passed");
  EXPECT_EQ(LockFailedEntry(6, kOperator, message), -1);
  EXPECT_EQ(message, "No failed tag entry file exists to lock");

  ASSERT_EQ(LockFailedEntry(5, kOperator, message), 0) << message;
  const std::string details = Read("00000005.ldt");
  // The details file holds eight bytes: the server port, then the operator id, each little-endian.
  ASSERT_EQ(details.size(), 8u);
  EXPECT_EQ(GetU32LE(reinterpret_cast<const uint8_t*>(details.data())), kPort);
  EXPECT_EQ(GetU32LE(reinterpret_cast<const uint8_t*>(details.data()) + 4), kOperator);
  EXPECT_EQ(IsFailedEntryLocked(5), 1);
  // Ownership needs the operator id to match. A second lock attempt on a held entry gives -2, not
  // -1.
  EXPECT_EQ(IsFailedEntryLockedByOwner(5, kOperator), 1);
  EXPECT_EQ(IsFailedEntryLockedByOwner(5, kOtherOperator), 0);
  EXPECT_EQ(LockFailedEntry(5, kOtherOperator, message), -2);
  EXPECT_EQ(message, "Lock file already exists");

  // Another session, or the same logon id on another server's port, is not the owner.
  EXPECT_EQ(UnlockFailedEntry(5, kOtherOperator, 0, message), -2);
  EXPECT_EQ(message, "This lock file was not created by you or this server");
  // With the same operator but a different port, the caller is no longer the owner. The refused
  // unlock leaves both the .lck and .ldt files in place.
  SetServerPort(kPort + 1);
  EXPECT_EQ(IsFailedEntryLockedByOwner(5, kOperator), 0);
  EXPECT_EQ(UnlockFailedEntry(5, kOperator, 0, message), -2);
  EXPECT_TRUE(Exists("00000005.lck"));
  EXPECT_TRUE(Exists("00000005.ldt"));
  SetServerPort(kPort);
  // The owner's unlock removes both files and reports "OK". A second unlock finds no lock and
  // returns -1.
  EXPECT_EQ(UnlockFailedEntry(5, kOperator, 0, message), 0) << message;
  EXPECT_EQ(message, "OK");
  EXPECT_FALSE(Exists("00000005.lck"));
  EXPECT_FALSE(Exists("00000005.ldt"));
  EXPECT_EQ(UnlockFailedEntry(5, kOperator, 0, message), -1);
  EXPECT_EQ(message, "No failed tag entry lock file exists to unlock");

  // Forced, anyone's lock opens.
  ASSERT_EQ(LockFailedEntry(5, kOperator, message), 0);
  // When the forced flag is 1, the ownership check is skipped.
  EXPECT_EQ(UnlockFailedEntry(5, kOtherOperator, 1, message), 0) << message;
  EXPECT_FALSE(Exists("00000005.lck"));
}

TEST_P(FailedEntries, ALockWhoseDetailsCannotBeWrittenIsNotTaken) {
  ASSERT_EQ(WriteFETagFile(5, "", "INVOICES\n", 0, 0), 0);
  // A directory where the details file belongs: they cannot be written.
  ASSERT_EQ(mkdir(File("00000005.ldt").c_str(), 0755), 0);
  std::string message;
  // The lock fails with -1, and no .lck file is left behind. Such a file would have no recorded
  // owner, and IsFailedEntryLocked reports the entry as free.
  EXPECT_EQ(LockFailedEntry(5, kOperator, message), -1);
  EXPECT_EQ(message, "Unable to write the lock details");
  EXPECT_FALSE(Exists("00000005.lck")) << "no lock that belongs to nobody";
  EXPECT_EQ(IsFailedEntryLocked(5), 0);
}

TEST_P(FailedEntries, RowsKeepTheirSourceOnOneTagLineAndLongTextsCut) {
  const std::string longError(600, 'e');
  // The arguments are the blob and fts handles, the uid, the source, then PRE_DEF, POST_DEF and
  // the error. CR and LF are removed from the source, so "FEUID:99" stays text inside SOURCE and
  // never becomes a field. No row gets FEUID 99.
  ASSERT_GE(CreateFERow(77, 88, 4, "scanner\r\nFEUID:99\nPRE_DEF:7", 1, 2, longError.c_str()), 0) << GetLastMessage();
  EXPECT_EQ(Count("_FAILED_ENTRIES"), 1);
  EXPECT_EQ(EntryField(4, "SOURCE"), "scannerFEUID:99PRE_DEF:7");
  EXPECT_EQ(EntryField(4, "PRE_DEF"), "1");
  EXPECT_EQ(EntryField(4, "POST_DEF"), "2");
  EXPECT_EQ(EntryField(4, "PORT"), std::to_string(kPort));
  EXPECT_EQ(EntryField(4, "BLOB"), "77");
  EXPECT_EQ(EntryField(4, "FTS_BLOB"), "88");
  // The 600-character error is cut to the 255 that ERROR holds.
  EXPECT_EQ(EntryField(4, "ERROR"), std::string(255, 'e'));
  EXPECT_EQ(Count("_FAILED_ENTRIES", "FEUID = 99"), 0);

  const std::string longSource(300, 's');
  // A logged message is a row with FEUID 0. Its 300-character source is cut to 127, and a null
  // message returns -1.
  ASSERT_GE(LogFEMessage(longSource.c_str(), "it failed"), 0);
  EXPECT_EQ(EntryField(0, "SOURCE"), std::string(127, 's'));
  EXPECT_EQ(EntryField(0, "ERROR"), "it failed");
  EXPECT_EQ(LogFEMessage("x", nullptr), -1);
}

TEST_P(FailedEntries, CriteriaAreBuiltInTheFormTheSharedReaderChecks) {
  const DocumentDefinition* d = FindDocument(kFailedEntriesDocument);
  SearchCriteriaBuffer criteria(kFESearchCriteriaSize);
  const uint8_t value[4] = {1, 0, 0, 0};
  const uint8_t big[8] = {};
  // Each refusal returns -1 and adds nothing. The cases are: no definition; field index 12 or -1;
  // a fourth argument of -1 or 12; no value; zero length; and 8 bytes for a 4-byte DWord field.
  EXPECT_EQ(AddSearchCriterion(nullptr, criteria, 4, 0, value, 4), -1);
  EXPECT_EQ(AddSearchCriterion(d, criteria, 12, 0, value, 4), -1) << "no such field";
  EXPECT_EQ(AddSearchCriterion(d, criteria, -1, 0, value, 4), -1);
  EXPECT_EQ(AddSearchCriterion(d, criteria, 4, -1, value, 4), -1);
  EXPECT_EQ(AddSearchCriterion(d, criteria, 4, 12, value, 4), -1);
  EXPECT_EQ(AddSearchCriterion(d, criteria, 4, 0, nullptr, 4), -1);
  EXPECT_EQ(AddSearchCriterion(d, criteria, 4, 0, value, 0), -1);
  EXPECT_EQ(AddSearchCriterion(d, criteria, 4, 0, big, 8), -1) << "more than the field holds";
  EXPECT_TRUE(criteria.bytes.empty());
  // SOURCE takes 136 bytes with its two words: more than the buffer.
  EXPECT_EQ(AddSearchCriterion(d, criteria, 6, 0, "a", 2), -2);

  std::string message;
  std::optional<SearchCriteriaBuffer> built = BuildFESearchCriteria(7, 2, 1, message);
  ASSERT_TRUE(built) << message;
  const std::span<const uint8_t> bytes = EndSearchCriteria(*built);
  // Three conditions of 12 bytes each plus 4 more make 40 bytes. ParseSearchCriteria, the reader
  // shared with client searches, must accept them as built.
  EXPECT_EQ(bytes.size(), 3u * 12u + 4u) << "no length word before the conditions";
  std::vector<SearchCondition> conditions;
  std::string error;
  ASSERT_TRUE(ParseSearchCriteria(*d, bytes, conditions, error)) << error;
  ASSERT_EQ(conditions.size(), 3u);
  EXPECT_EQ(conditions[0].field, kFEFieldFEUID);
  EXPECT_EQ(GetU32LE(conditions[0].value.data()), 7u);
  EXPECT_EQ(conditions[1].field, kFEFieldPreDef);
  EXPECT_EQ(GetU32LE(conditions[1].value.data()), 2u);
  EXPECT_EQ(conditions[2].field, kFEFieldPostDef);
  EXPECT_EQ(GetU32LE(conditions[2].value.data()), 1u);
  // With kFEAnyDocument for both, only the FEUID condition is built, so 12 + 4 = 16 bytes. Uid 0
  // is refused with "Missing parameter".
  built = BuildFESearchCriteria(7, kFEAnyDocument, kFEAnyDocument, message);
  ASSERT_TRUE(built);
  EXPECT_EQ(EndSearchCriteria(*built).size(), 16u);
  EXPECT_FALSE(BuildFESearchCriteria(0, 1, 1, message));
  EXPECT_EQ(message, "Missing parameter");
}

TEST_P(FailedEntries, ARecordingDepositLeavesAnEntryThatAResubmissionClears) {
  // "one" is not an integer, so nothing is stored in INVOICES. The deposit still returns 0, and
  // entry 1 records the validation text, the source and POST_DEF 1.
  EXPECT_EQ(Deposit("INVOICES\nINVOICE_NO:one\nCUSTOMER:Alder\n", false, 4242, 99), 0);
  EXPECT_EQ(Count("INVOICES"), 0);
  ASSERT_EQ(Count("_FAILED_ENTRIES", "FEUID = 1"), 1);
  EXPECT_EQ(EntryField(1, "ERROR"), "VALID:0:Tags invalid\r\nINVOICE_NO:Not an integer\r\n");
  EXPECT_EQ(EntryField(1, "SOURCE"), "scanner 3");
  EXPECT_EQ(EntryField(1, "POST_DEF"), "1");
  EXPECT_TRUE(Exists("00000001.txt"));
  // The document's own file drops the list's trailing newline. The whole-list file 00000001.txt is
  // kept alongside it.
  EXPECT_EQ(Read("00000001.1.txt"), "INVOICES\nINVOICE_NO:one\nCUSTOMER:Alder");

  std::string message;
  const std::string corrected = "INVOICES\r\nINVOICE_NO:1\r\nCUSTOMER:Alder\r\n";
  // A resubmission without the lock is refused, and so are mode 4 and empty text. Each returns -1
  // and changes nothing.
  EXPECT_EQ(ProcessFailedEntry(1, kOperator, FEResubmit, 0, 1, kAdministrator, corrected, message), -1);
  EXPECT_EQ(message, "This entry does not appear to be locked by you and so cannot be changed");
  ASSERT_EQ(LockFailedEntry(1, kOperator, message), 0);
  EXPECT_EQ(ProcessFailedEntry(1, kOperator, 4, 0, 1, kAdministrator, corrected, message), -1);
  EXPECT_EQ(message, "Missing or invalid parameter passed to ProcessFailedEntry");
  EXPECT_EQ(ProcessFailedEntry(1, kOperator, FEResubmit, 0, 1, kAdministrator, "", message), -1);

  // Mode 1 keeps the correction; a guest may not store it.
  EXPECT_EQ(ProcessFailedEntry(1, kOperator, FEReplaceTagFile, 0, 1, kAdministrator, corrected, message), 0);
  EXPECT_EQ(Read("00000001.1.txt"), corrected);
  // A guest's resubmission fails at the permission check with -2. A wrong sub-document finds no
  // row, and the message names the entry as uid.pre.post: here 1.0.3.
  EXPECT_EQ(ProcessFailedEntry(1, kOperator, FEResubmit, 0, 1, kGuest, corrected, message), -2);
  EXPECT_EQ(message, "Unable to add document INVOICES as user doesnt have permission");
  EXPECT_EQ(ProcessFailedEntry(1, kOperator, FEResubmit, 0, 3, kAdministrator, corrected, message), -1);
  EXPECT_EQ(message, "Unable to find the failed entry row for 1.0.3");
  EXPECT_EQ(Count("INVOICES"), 0);

  // On success the invoice row reuses the entry's handles 4242 and 99, and the entry's row and
  // both of its files are removed.
  ASSERT_EQ(ProcessFailedEntry(1, kOperator, FEResubmit, 0, 1, kAdministrator, corrected, message), 0) << message;
  EXPECT_EQ(Count("INVOICES", "INVOICE_NO = 1 AND BLOB = 4242 AND FTS = 99"), 1) << "the entry's handles";
  EXPECT_EQ(Count("_FAILED_ENTRIES"), 0);
  EXPECT_FALSE(Exists("00000001.txt"));
  EXPECT_FALSE(Exists("00000001.1.txt"));
}

TEST_P(FailedEntries, ATransformedResubmissionGoesThroughTheFormsTool) {
  // The forms tool renames CLIENT to CUSTOMER; the failed document lacked its number.
  e2e::WriteFile(GetArchiveHomeDir() + "INVOICES.def", "rename CLIENT CUSTOMER\n");
  // With transform set, the tool renames CLIENT but the required INVOICE_NO is still missing. The
  // entry records PRE_DEF 1 and POST_DEF 1 and keeps both the per-document and the
  // per-sub-document files.
  EXPECT_EQ(Deposit("INVOICES\nCLIENT:Birch\n", true), 0);
  ASSERT_EQ(Count("_FAILED_ENTRIES", "FEUID = 1"), 1);
  EXPECT_EQ(EntryField(1, "PRE_DEF"), "1");
  EXPECT_EQ(EntryField(1, "POST_DEF"), "1");
  EXPECT_TRUE(Exists("00000001.1.txt"));
  EXPECT_TRUE(Exists("00000001.1.1.txt"));

  std::string message;
  ASSERT_EQ(LockFailedEntry(1, kOperator, message), 0);
  // FEResubmitTransformed sends the correction through the tool again, so CLIENT arrives as
  // CUSTOMER.
  ASSERT_EQ(ProcessFailedEntry(1, kOperator, FEResubmitTransformed, 1, 1, kAdministrator,
                               "INVOICES\nINVOICE_NO:8\nCLIENT:Birch\n", message),
            0)
      << message;
  EXPECT_EQ(Count("INVOICES", "INVOICE_NO = 8 AND CUSTOMER = 'Birch'"), 1);
  EXPECT_EQ(Count("_FAILED_ENTRIES"), 0);
  EXPECT_FALSE(Exists("00000001.txt"));
  EXPECT_FALSE(Exists("00000001.1.1.txt"));
}

TEST_P(FailedEntries, DeletingOneDocumentKeepsTheRestOfTheEntry) {
  // Both documents fail, so one entry gets two rows with POST_DEF 1 and 2.
  EXPECT_EQ(Deposit("INVOICES\nINVOICE_NO:x\nINVOICES\nINVOICE_NO:y\n"), 0);
  ASSERT_EQ(Count("_FAILED_ENTRIES", "FEUID = 1"), 2);
  std::string message;
  // Deleting document 1 removes only its row and its file. 00000001.txt stays while any document
  // of the entry is left.
  ASSERT_EQ(DeleteFailedEntry(1, 0, 1, message), 0) << message;
  EXPECT_EQ(Count("_FAILED_ENTRIES", "FEUID = 1 AND POST_DEF = 2"), 1);
  EXPECT_EQ(Count("_FAILED_ENTRIES"), 1);
  EXPECT_FALSE(Exists("00000001.1.txt"));
  EXPECT_TRUE(Exists("00000001.2.txt"));
  EXPECT_TRUE(Exists("00000001.txt"));
  // Deleting the last document removes the whole-list file too. A repeated delete finds no rows
  // and returns -1.
  ASSERT_EQ(DeleteFailedEntry(1, 0, 2, message), 0) << message;
  EXPECT_EQ(Count("_FAILED_ENTRIES"), 0);
  EXPECT_FALSE(Exists("00000001.2.txt"));
  EXPECT_FALSE(Exists("00000001.txt"));
  EXPECT_EQ(DeleteFailedEntry(1, 0, 2, message), -1);
  EXPECT_EQ(message, "Could not find any rows in failed entries matching the search to delete");
  EXPECT_EQ(GetRegisteredSearchCount(), 0) << "the server's own searches are freed";
}

// A name line too long in the middle of a list: the rest of the list is one failed
// document, resubmitted document by document, and no text of it goes while any of its
// documents is left.
TEST_P(FailedEntries, AMidListBadNameIsResubmittedDocumentByDocument) {
  const std::string longName(130, 'N');
  // The first document is stored. Everything from the 130-character name line onward becomes one
  // failed document, with PRE_DEF 1 and POST_DEF 2.
  EXPECT_EQ(Deposit("INVOICES\nINVOICE_NO:1\n" + longName + "\nINVOICE_NO:2\nINVOICES\nINVOICE_NO:3\n"), 0);
  EXPECT_EQ(Count("INVOICES"), 1);
  ASSERT_EQ(Count("_FAILED_ENTRIES", "FEUID = 1"), 1);
  EXPECT_EQ(EntryField(1, "PRE_DEF"), "1");
  EXPECT_EQ(EntryField(1, "POST_DEF"), "2");
  EXPECT_EQ(Read("00000001.1.2.txt"), longName + "\nINVOICE_NO:2\nINVOICES\nINVOICE_NO:3\n");
  std::string message;
  ASSERT_EQ(LockFailedEntry(1, kOperator, message), 0) << message;

  // The first document corrected on its own: stored, and the rest stays in the entry.
  ASSERT_EQ(ProcessFailedEntry(1, kOperator, FEResubmit, 1, 2, kAdministrator, "INVOICES\nINVOICE_NO:2\n", message), 0)
      << message;
  EXPECT_EQ(Count("INVOICES", "INVOICE_NO = 2"), 1);
  EXPECT_EQ(Count("_FAILED_ENTRIES", "FEUID = 1"), 1);
  EXPECT_EQ(Read("00000001.1.2.txt"), "INVOICES\nINVOICE_NO:3\n");
  EXPECT_TRUE(Exists("00000001.txt"));

  // A document the entry does not have, (0, 0) included, takes nothing with it.
  for (const auto& [d, sub] : {std::pair{0, 0}, std::pair{1, 3}, std::pair{0, 2}}) {
    EXPECT_EQ(DeleteFailedEntry(1, d, sub, message), -1) << d << "." << sub;
    EXPECT_EQ(message, "Could not find any rows in failed entries matching the search to delete");
  }
  EXPECT_TRUE(Exists("00000001.txt"));
  EXPECT_TRUE(Exists("00000001.1.2.txt"));
  EXPECT_EQ(LockFailedEntry(1, kOtherOperator, message), -2) << "still there to be locked";

  // Several documents are checked before any is stored.
  EXPECT_EQ(ProcessFailedEntry(1, kOperator, FEResubmit, 1, 2, kAdministrator,
                               "INVOICES\nINVOICE_NO:3\nINVOICES\nINVOICE_NO:x\n", message),
            -1);
  EXPECT_EQ(message, "Document 2 of 2: VALID:0:Tags invalid\r\nINVOICE_NO:Not an integer\r\n");
  EXPECT_EQ(Count("INVOICES"), 2);
  // Both documents are valid, so the count goes from 2 to 4, and the entry's row and files go with
  // them.
  ASSERT_EQ(ProcessFailedEntry(1, kOperator, FEResubmit, 1, 2, kAdministrator,
                               "INVOICES\r\nINVOICE_NO:3\r\nINVOICES\r\nINVOICE_NO:4\r\n", message),
            0)
      << message;
  EXPECT_EQ(Count("INVOICES"), 4);
  EXPECT_EQ(Count("_FAILED_ENTRIES"), 0);
  EXPECT_FALSE(Exists("00000001.txt"));
  EXPECT_FALSE(Exists("00000001.1.2.txt"));

  // Deleting the rest instead ends the entry as well.
  EXPECT_EQ(Deposit(longName + "\nINVOICE_NO:5\n"), 0);
  ASSERT_EQ(Count("_FAILED_ENTRIES", "FEUID = 2"), 1);
  ASSERT_EQ(DeleteFailedEntry(2, 1, 1, message), 0) << message;
  EXPECT_EQ(Count("_FAILED_ENTRIES"), 0);
  EXPECT_FALSE(Exists("00000002.txt"));
  EXPECT_FALSE(Exists("00000002.1.1.txt"));
}

// The forms tool writing nothing: the document and those after it are each a failed
// document an operator locks, resubmits and sees go.
TEST_P(FailedEntries, AFormsToolThatWritesNothingLeavesAnEntryAnOperatorReaches) {
  e2e::WriteFile(GetArchiveHomeDir() + "INVOICES.def", "empty\n");
  // The .def makes the tool write nothing. The deposit returns -71, stores nothing, and records
  // both documents in entry 1 with PRE_DEF 0. Only the first document carries BLOB 31, and no
  // FEUID 0 log row is written.
  EXPECT_EQ(Deposit("INVOICES\nINVOICE_NO:5\nINVOICES\nINVOICE_NO:6\n", true, 31), -71);
  EXPECT_EQ(Count("INVOICES"), 0);
  EXPECT_EQ(Count("_FAILED_ENTRIES", "FEUID = 1 AND PRE_DEF = 0 AND POST_DEF = 1 AND BLOB = 31"), 1);
  EXPECT_EQ(Count("_FAILED_ENTRIES", "FEUID = 1 AND PRE_DEF = 0 AND POST_DEF = 2"), 1);
  EXPECT_EQ(Count("_FAILED_ENTRIES", "FEUID = 0"), 0) << "the entry's rows carry the message";
  EXPECT_EQ(Read("00000001.1.txt"), "INVOICES\nINVOICE_NO:5\n");
  EXPECT_EQ(Read("00000001.2.txt"), "INVOICES\nINVOICE_NO:6");

  std::string message;
  ASSERT_EQ(LockFailedEntry(1, kOperator, message), 0) << message;
  // A plain resubmission bypasses the tool, so document 1 is stored with BLOB 31. Only its file
  // goes; the whole-list file stays for document 2.
  ASSERT_EQ(ProcessFailedEntry(1, kOperator, FEResubmit, 0, 1, kAdministrator, "INVOICES\nINVOICE_NO:5\n", message), 0)
      << message;
  EXPECT_EQ(Count("INVOICES", "INVOICE_NO = 5 AND BLOB = 31"), 1);
  EXPECT_FALSE(Exists("00000001.1.txt"));
  EXPECT_TRUE(Exists("00000001.txt"));
  // Through the tool, the still-empty .def fails the same way again, returning -71 with this
  // message.
  EXPECT_EQ(ProcessFailedEntry(1, kOperator, FEResubmitTransformed, 0, 2, kAdministrator, "INVOICES\nINVOICE_NO:6\n",
                               message),
            -71);
  EXPECT_EQ(message, "TransformTagData did not return a text buffer to process");
  // Once the .def renames NUMBER, the transformed resubmission stores document 2, and the whole
  // entry is cleared.
  e2e::WriteFile(GetArchiveHomeDir() + "INVOICES.def", "rename NUMBER INVOICE_NO\n");
  ASSERT_EQ(ProcessFailedEntry(1, kOperator, FEResubmitTransformed, 0, 2, kAdministrator, "INVOICES\nNUMBER:6\n",
                               message),
            0)
      << message;
  EXPECT_EQ(Count("INVOICES", "INVOICE_NO = 6"), 1);
  EXPECT_EQ(Count("_FAILED_ENTRIES"), 0);
  EXPECT_FALSE(Exists("00000001.txt"));
  EXPECT_FALSE(Exists("00000001.2.txt"));
}

// A resubmission whose row is stored is reported stored, even when the entry cannot be
// removed afterwards (a retry would store the row twice).
TEST_P(FailedEntries, AStoredResubmissionIsReportedStoredWhateverItsCleanUp) {
  EXPECT_EQ(Deposit("INVOICES\nINVOICE_NO:x\n", false, 4242), 0);
  std::string message;
  ASSERT_EQ(LockFailedEntry(1, kOperator, message), 0) << message;
  // Every update array taken once the row is stored: the entry's rows cannot be searched
  // for their removal.
  static std::vector<OracleUpdateArray*> taken;
  FullTextRowHooks fullText;
  // Only INVOICES has a full-text field, so the hook runs when the resubmitted invoice row is
  // indexed, which is after it is stored.
  fullText.tableHasFTSField = [](const DocumentDefinition& d) { return std::string(d.name) == "INVOICES"; };
  fullText.fullTextIndex = [](const DocumentDefinition&, const uint8_t*, uint32_t) {
    while (OracleUpdateArray* updates = CreateOracleUpdateArray(1)) taken.push_back(updates);
    return 0;
  };
  SetFullTextRowHooks(fullText);
  // The result is still 0, with the failed removal reported only through GetLastMessage. The
  // invoice row exists and the entry row stays, so deleting it by hand works.
  EXPECT_EQ(ProcessFailedEntry(1, kOperator, FEResubmit, 0, 1, kAdministrator, "INVOICES\nINVOICE_NO:1\n", message), 0)
      << message;
  SetFullTextRowHooks({});
  EXPECT_NE(GetLastMessage().find("could not remove the entry"), std::string::npos) << GetLastMessage();
  for (OracleUpdateArray* updates : taken) FreeOracleUpdateArray(updates);
  taken.clear();
  EXPECT_EQ(Count("INVOICES"), 1);
  EXPECT_EQ(Count("_FAILED_ENTRIES"), 1) << "the entry stays for the operator to delete";
  ASSERT_EQ(DeleteFailedEntry(1, 0, 1, message), 0) << message;
  EXPECT_EQ(Count("_FAILED_ENTRIES"), 0);
  EXPECT_EQ(Count("INVOICES"), 1);
}

// Runs each TEST_P above once per driver.
ORACLE_BOTH_DRIVERS(FailedEntries);

}  // namespace
