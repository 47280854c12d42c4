/*
 * Exercises the binary document definitions file and the global document list it fills. The tests
 * cover a write followed by a read, hand-built files of versions 1 to 3, files that are refused or
 * cannot be opened, and the repairs applied on read. They also cover change detection on reload,
 * the follower hooks run after a write, the start-up load, and the list lookups. Expected files
 * are built record by record with BuildDefinitionsFile, and read-back definitions are compared
 * through the same record encoders, so every member the file stores is checked at once. The
 * follower tests share the g* globals with the two hook functions and reset them before each
 * write.
 */
#include "docstore/definitions_file.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "docstore/document_list.h"
#include "docstore/tables_ini.h"
#include "docstore_fixture.h"
#include "foundation/files.h"
#include "foundation/log.h"

namespace {

// Appends the 32-bit word least significant byte first, so 3 becomes 03 00 00 00 and 0x7FFFFFFF
// becomes FF FF FF 7F.
void PutWord(std::string& out, int32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
}

// A definitions file of any version, built record by record as older servers wrote it.
std::string BuildDefinitionsFile(int32_t version, const std::vector<DocumentDefinition>& docs,
                                 const std::vector<DocumentExtension>& extensions = {}) {
  std::string out;
  // Eight header bytes, the version and then the document count, which is why the cut points and
  // byte patches in the refusal test start at offset 8.
  PutWord(out, version);
  PutWord(out, static_cast<int32_t>(docs.size()));
  std::vector<uint8_t> bytes;
  for (const DocumentDefinition& d : docs) {
    DocumentDefinition stored = d;
    // Versions 1 and 3 hold the row size without the 4 bytes MakeDocument adds, while version 2
    // holds it whole. Plain's 4+202 field bytes give 210 in memory and 206 in a version 1 or 3
    // file, and the reader must give back 210 for all three versions.
    if (version != 2) stored.rowSize -= 4;
    AppendDocumentDefinition(bytes, stored);
    // Each definition record is followed directly by its field records, in field order.
    for (const FieldDefinition& f : d.fields) AppendFieldDefinition(bytes, f);
  }
  // Only version 3 carries extensions, as a second pass after every definition, one per document
  // in the same order.
  if (version == 3) {
    for (size_t i = 0; i < docs.size(); ++i) {
      // Documents beyond the given extensions get blank ones sized to their fields.
      DocumentExtension e = i < extensions.size() ? extensions[i] : MakeExtension(docs[i]);
      AppendDocumentExtension(bytes, e);
      for (const FieldExtension& f : e.fields) AppendFieldExtension(bytes, f);
    }
  }
  return out + std::string(bytes.begin(), bytes.end());
}

// Encodes a definition and its fields with the file's own record encoders, so two definitions
// compare equal only if every stored member matches.
std::vector<uint8_t> Encoded(const DocumentDefinition& d) {
  std::vector<uint8_t> bytes;
  AppendDocumentDefinition(bytes, d);
  for (const FieldDefinition& f : d.fields) AppendFieldDefinition(bytes, f);
  return bytes;
}

std::vector<uint8_t> Encoded(const DocumentExtension& e) {
  std::vector<uint8_t> bytes;
  AppendDocumentExtension(bytes, e);
  for (const FieldExtension& f : e.fields) AppendFieldExtension(bytes, f);
  return bytes;
}

// Names in list order, used to check both which documents a read kept and their order.
std::vector<std::string> DocumentNames() {
  std::vector<std::string> names;
  for (int i = 0; i < GetNumDocuments(); ++i) names.push_back(GetDocumentByIndex(i)->name);
  return names;
}

class DefinitionsFileTest : public DocstoreTest {
 protected:
  // _LINKS with five fields, the fourth named DEST_FIELD, which the repair test renames to DST;
  // its data file lies in the test's home.
  DocumentDefinition Links() {
    return MakeDocument("_LINKS",
                        {{"SRC_TABLE", FieldTypeString, 128, 127},
                         {"SRC_FIELD", FieldTypeInteger, 4, 3},
                         {"DEST_TABLE", FieldTypeString, 128, 127},
                         {"DEST_FIELD", FieldTypeInteger, 4, 3},
                         {"LINK_DESC", FieldTypeString, 128, 127}},
                        home_);
  }
  // Two packed fields, NUMBER at offset 0 and TITLE at 4, so the row size is 4+202+4 = 210.
  DocumentDefinition Plain(const char* name) {
    return MakeDocument(name, {{"NUMBER", FieldTypeInt32, 4}, {"TITLE", FieldTypeUTF8, 202, 50}},
                        home_);
  }
  std::string DatPath() const { return Path("_TABLES.DAT"); }
};

TEST_F(DefinitionsFileTest, WriteThenReadKeepsEveryStoredDefinition) {
  DocumentDefinition links = Links();
  links.flags = DocFlagSystem | DocFlagHidden;
  DocumentDefinition empty;
  std::strcpy(empty.name, "EMPTYDOC");  // no fields: kept in memory, never stored
  DocumentDefinition parent = MakeDocument("ORDERS",
                                           {{"NUMBER", FieldTypeInt32, 4},
                                            {"LINES", FieldTypeString, 32, 31},
                                            {"PRICE", FieldTypeFloatingPoint, 8},
                                            {"ORDERED", FieldTypeDate, 4}},
                                           home_);
  parent.flags = DocFlagParent | DocFlagAuditAdd;
  std::strcpy(parent.displayName, "Customer orders");
  parent.alDocNo = 7;
  parent.headerSize = 2216;
  parent.fields[1].flags = FieldFlagChild | FieldFlagRequired;
  parent.fields[2].flags = FieldFlagUseMinMax | (9u << 4);
  parent.fields[2].indexed = 1;
  std::strcpy(parent.fields[2].comment, "net price");
  std::strcpy(parent.fields[3].displayName, "Order date");
  DocumentExtension parentExt = MakeExtension(parent);
  std::strcpy(parentExt.fields[1].prefix, "ORD_");
  parentExt.fields[2].minDouble = 1.25;
  parentExt.fields[2].maxDouble = 1e300;
  // A nonzero reserved byte shows that reserved extension bytes survive the round trip.
  parentExt.reserved[5] = 9;
  DocumentDefinition child = Plain("ORD_A");
  // ORD_A's parent is ORDERS, which sits at index 2 while EMPTYDOC is in front of it.
  child.flags = WithParentTableIndex(DocFlagChild, 2);
  DocumentExtension childExt = MakeExtension(child);
  childExt.fields[0].minInt = -5;
  childExt.fields[0].maxInt = 500;

  // The fieldless document gets an empty extension to match its empty field list.
  Install({links, empty, parent, child},
          {MakeExtension(links), DocumentExtension{}, parentExt, childExt});
  // The write skips EMPTYDOC, so the file holds three documents.
  ASSERT_EQ(WriteDocumentFormatsToDisk(home_), 0);
  ASSERT_EQ(GetNumDocuments(), 4);  // the fieldless document stays in memory

  // Emptying the list first means everything found after the read came from the file.
  ResetDocumentList();
  ASSERT_EQ(ReadDocumentFormatsFromDisk(), 0);
  ASSERT_EQ(DocumentNames(), (std::vector<std::string>{"_LINKS", "ORDERS", "ORD_A"}));
  // The child keeps its parent although the documents in front of it moved up.
  DocumentDefinition expectedChild = child;
  // ORDERS is at 2 in memory but at 1 in the stored list, because EMPTYDOC at 1 was not stored.
  expectedChild.flags = WithParentTableIndex(DocFlagChild, 1);
  const DocumentDefinition* expected[] = {&links, &parent, &expectedChild};
  // There is no expected extension for _LINKS, so its extension is not compared.
  const DocumentExtension* expectedExt[] = {nullptr, &parentExt, &childExt};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i]->name);
    const DocumentDefinition* read = GetDocumentByIndex(i);
    EXPECT_EQ(read->rowSize, expected[i]->rowSize);
    EXPECT_EQ(Encoded(*read), Encoded(*expected[i]));
    if (expectedExt[i]) {
      EXPECT_EQ(Encoded(*GetDocumentExtension(read)), Encoded(*expectedExt[i]));
    }
  }
  // Name lookup ignores case, so ord_a finds ORD_A.
  EXPECT_EQ(GetParentTableIndex(FindDocument("ord_a")->flags), FindDocumentIndex("ORDERS"));

  // The ini copy written beside it reads back the same documents and parent.
  ResetDocumentList();
  // _tables.ini, written in the home by the same call, is parsed on its own to show it carries the
  // same list, parent index and extension values, including the 1e300 maximum.
  ASSERT_EQ(ParseTablesFile(Path("_tables.ini").c_str()), 0);
  ASSERT_EQ(DocumentNames(), (std::vector<std::string>{"_LINKS", "ORDERS", "ORD_A"}));
  EXPECT_EQ(GetParentTableIndex(FindDocument("ORD_A")->flags), 1);
  EXPECT_STREQ(GetDocumentExtension(FindDocument("ORDERS"))->fields[1].prefix, "ORD_");
  EXPECT_EQ(GetDocumentExtension(FindDocument("ORDERS"))->fields[2].maxDouble, 1e300);
}

TEST_F(DefinitionsFileTest, ReadsVersionsOneTwoAndThree) {
  DocumentDefinition a = Links();
  DocumentDefinition b = Plain("B");
  DocumentExtension bExt = MakeExtension(b);
  bExt.fields[0].minInt = 3;
  std::strcpy(bExt.fields[1].prefix, "P");
  for (int32_t version : {1, 2, 3}) {
    SCOPED_TRACE(version);
    // The same two documents are written in each version, and only version 3 carries bExt's
    // values.
    WriteWholeFile(DatPath(), BuildDefinitionsFile(version, {a, b}, {MakeExtension(a), bExt}));
    ResetDocumentList();
    ASSERT_EQ(ReadDocumentFormatsFromDisk(), 0);
    ASSERT_EQ(DocumentNames(), (std::vector<std::string>{"_LINKS", "B"}));
    // The row size comes back as it was in memory for every version, with the 4-byte difference of
    // versions 1 and 3 undone.
    EXPECT_EQ(FindDocument("B")->rowSize, b.rowSize);
    const DocumentExtension* ext = GetDocumentExtension(FindDocument("B"));
    // Versions without extensions still give each document an extension with one blank entry per
    // field, so minInt reads 0 and the prefix reads empty.
    ASSERT_EQ(ext->fields.size(), 2u);
    EXPECT_EQ(ext->fields[0].minInt, version == 3 ? 3 : 0);
    EXPECT_STREQ(ext->fields[1].prefix, version == 3 ? "P" : "");
  }
}

TEST_F(DefinitionsFileTest, RefusedFilesLeaveTheListAsItWas) {
  const std::string good = BuildDefinitionsFile(3, {Links(), Plain("B")});
  WriteWholeFile(DatPath(), good);
  // The installed list is now _LINKS and B, which every refused case below must leave in place.
  ASSERT_EQ(ReadDocumentFormatsFromDisk(), 0);

  // A 4-byte floating-point field, which the definitions check refuses when the reader applies it.
  DocumentDefinition floatTooSmall = MakeDocument("C", {{"X", FieldTypeFloatingPoint, 4}});
  std::string hugeCount;
  PutWord(hugeCount, 3);
  // A count of 0x7FFFFFFF with no records behind it must fail at the first definition read, like a
  // cut file.
  PutWord(hugeCount, 0x7FFFFFFF);
  std::string negativeFields = BuildDefinitionsFile(3, {Links()});
  // Setting both the first and the last byte of the count word sets its top byte whichever order
  // the word is stored in, so the field count read back is negative.
  negativeFields[8 + 128] = static_cast<char>(0xFF);  // numFields -> 0xFFFFFF05
  negativeFields[8 + 131] = static_cast<char>(0xFF);
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"version 4", BuildDefinitionsFile(4, {Links()}),
       "Cannot read this version of document definitions file"},
      {"empty", "", "Unable to read version of document definitions file : 5"},
      {"cut in the version", good.substr(0, 3),
       "Unable to read version of document definitions file : 5"},
      {"cut in the count", good.substr(0, 7),
       "Unable to read number of documents from document definitions file : 5"},
      {"cut in a definition", good.substr(0, 100),
       "Unable to read document definition from document definitions file : 5"},
      {"cut in the fields", good.substr(0, 8 + 2216 + 540),
       "Unable to read document definition from document definitions file : 5"},
      {"cut in the extensions", good.substr(0, good.size() - 1),
       "Unable to read document definition from document definitions file : 5"},
      {"count beyond the file", hugeCount,
       "Unable to read document definition from document definitions file : 5"},
      {"negative field count", negativeFields,
       "Unable to read document definition from document definitions file : 5"},
      {"definition failing the check", BuildDefinitionsFile(3, {Links(), floatTooSmall}),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(DatPath(), c.bytes);
    // Forgetting the stamp makes the reload read the file whatever its size and time, so each case
    // is actually parsed.
    ForgetDefinitionsStamp();
    // A refused read makes the reload return -1 and keeps the installed list.
    EXPECT_EQ(ReloadDocumentFormatsIfChanged(), -1);
    if (c.message) {
      EXPECT_EQ(GetLastMessage(), c.message);
    }
    EXPECT_EQ(DocumentNames(), (std::vector<std::string>{"_LINKS", "B"}));
  }
  // The floating-point case is last in the array, so the last message is its own, and it must name
  // both the document and the field.
  EXPECT_NE(GetLastMessage().find("floating-point field X"), std::string::npos)
      << GetLastMessage();
  EXPECT_NE(GetLastMessage().find("Document C"), std::string::npos);
}

TEST_F(DefinitionsFileTest, UnreadableFileNamesTheFile) {
  // The fresh home holds no definitions file, so the open fails and the message carries the full
  // path and the error number.
  EXPECT_EQ(ReadDocumentFormatsFromDisk(), -1);
  EXPECT_EQ(GetLastMessage(), "Unable to open document definitions file " + DatPath() + " : 2");
}

TEST_F(DefinitionsFileTest, AFileThatIsNoFileIsRefused) {
  // A FIFO and then a directory sit at the file's path; both are refused with EINVAL, and the FIFO
  // case also needs the reader to return rather than wait for a writer that never comes.
  for (bool fifo : {true, false}) {
    if (fifo) {
      ASSERT_EQ(mkfifo(DatPath().c_str(), 0600), 0);
    } else {
      ASSERT_EQ(mkdir(DatPath().c_str(), 0700), 0);
    }
    EXPECT_EQ(ReadDocumentFormatsFromDisk(), -1);
    EXPECT_EQ(GetLastMessage(), "Unable to open document definitions file " + DatPath() + " : " +
                                    std::to_string(EINVAL));
    // Clears the path so the next iteration can create its own entry there.
    std::filesystem::remove(DatPath());
  }
}

TEST_F(DefinitionsFileTest, OldLinksFieldNameIsMendedForLinksOnly) {
  DocumentDefinition links = Links();
  // The lower-case name shows the repair matches _links without regard to case.
  std::strcpy(links.name, "_links");
  std::strcpy(links.fields[3].name, "DST");
  DocumentDefinition first = Links();
  std::strcpy(first.name, "FIRST");
  std::strcpy(first.fields[3].name, "DST");
  WriteWholeFile(DatPath(), BuildDefinitionsFile(3, {links, first}));
  ASSERT_EQ(ReadDocumentFormatsFromDisk(), 0);
  // Only the first document, named _links, has DST renamed to DEST_FIELD, while FIRST, with the
  // same fields, keeps DST.
  EXPECT_STREQ(GetDocumentByIndex(0)->fields[3].name, "DEST_FIELD");
  EXPECT_STREQ(GetDocumentByIndex(1)->fields[3].name, "DST");

  // With _links second nothing is repaired, so the repair depends on index 0 as well as on the
  // name.
  WriteWholeFile(DatPath(), BuildDefinitionsFile(3, {first, links}));
  ASSERT_EQ(ReadDocumentFormatsFromDisk(), 0);
  EXPECT_STREQ(GetDocumentByIndex(0)->fields[3].name, "DST");
  EXPECT_STREQ(GetDocumentByIndex(1)->fields[3].name, "DST");
}

TEST_F(DefinitionsFileTest, DataFileIsRebasedIntoTheHomeDirectory) {
  DocumentDefinition a = Plain("A");
  std::strcpy(a.dataFile, "C:\\archive\\A.dat");
  DocumentDefinition b = Plain("B");
  std::strcpy(b.dataFile, "/elsewhere/data/B.dat");
  DocumentDefinition c = Plain("C");
  std::strcpy(c.dataFile, "C.dat");
  WriteWholeFile(DatPath(), BuildDefinitionsFile(3, {a, b, c}));
  ASSERT_EQ(ReadDocumentFormatsFromDisk(), 0);
  // Absolute paths in either separator style keep only their last component and are put under the
  // home, while the relative C.dat stays as stored.
  EXPECT_EQ(std::string(GetDocumentDataFile(FindDocument("A"))), home_ + "A.dat");
  EXPECT_EQ(std::string(GetDocumentDataFile(FindDocument("B"))), home_ + "B.dat");
  EXPECT_STREQ(GetDocumentDataFile(FindDocument("C")), "C.dat");
}

TEST_F(DefinitionsFileTest, ReloadNoticesAReplacementWithinTheSameSecond) {
  DocumentDefinition a = Plain("A");
  std::strcpy(a.displayName, "first");
  WriteWholeFile(DatPath(), BuildDefinitionsFile(3, {a}));
  EXPECT_EQ(ReloadDocumentFormatsIfChanged(), 0);  // no stamp yet: read
  EXPECT_STREQ(FindDocument("A")->displayName, "first");

  // Unchanged file: not read again, so the list in memory stays as it is.
  std::strcpy(FindDocument("A")->displayName, "in memory");
  EXPECT_EQ(ReloadDocumentFormatsIfChanged(), 0);
  EXPECT_STREQ(FindDocument("A")->displayName, "in memory");

  // Another server replaces the file with one of the same size, as writers do.
  std::strcpy(a.displayName, "other");
  // rename puts a new file at the path with the same size, most likely within the same second, so
  // the stamp must tell the files apart by more than size and whole-second time.
  std::string replacement = Path("other.tmp");
  WriteWholeFile(replacement, BuildDefinitionsFile(3, {a}));
  ASSERT_EQ(rename(replacement.c_str(), DatPath().c_str()), 0);
  EXPECT_EQ(ReloadDocumentFormatsIfChanged(), 0);
  EXPECT_STREQ(FindDocument("A")->displayName, "other");

  // Our own write records the new file: no re-read after it.
  ASSERT_EQ(WriteDocumentFormatsToDisk(home_), 0);
  std::strcpy(FindDocument("A")->displayName, "after write");
  EXPECT_EQ(ReloadDocumentFormatsIfChanged(), 0);
  EXPECT_STREQ(FindDocument("A")->displayName, "after write");
  // Once the stamp is forgotten the reload reads the file, which still holds other, the value that
  // was in memory when it was written.
  ForgetDefinitionsStamp();
  EXPECT_EQ(ReloadDocumentFormatsIfChanged(), 0);
  EXPECT_STREQ(FindDocument("A")->displayName, "other");
}

// State shared by the hook functions and the follower tests: the calls seen, the path each hook
// checks for, and what each hook returns.
std::vector<std::string> gFollowerCalls;
std::string gFollowerFile;
int gTagServerResult = 0;
int gSchemaResult = 0;

// Records whether the definitions file already exists when the hook runs, which shows that
// followers run only after the new file is in place.
int TagServerNotice() {
  gFollowerCalls.push_back(FileExists(gFollowerFile) ? "tag server" : "tag server before file");
  return gTagServerResult;
}

int SchemaMatch() {
  gFollowerCalls.push_back(FileExists(gFollowerFile) ? "schema" : "schema before file");
  return gSchemaResult;
}

TEST_F(DefinitionsFileTest, FollowersRunInOrderAndTheSchemaMatchAlwaysRuns) {
  Install({Links()});
  ASSERT_EQ(WriteDocumentFormatsToDisk(home_), 0);  // no follower registered: skipped

  // The hooks are process-wide, and the fixture's TearDown clears them again.
  SetTagServerNoticeHook(TagServerNotice);
  SetSchemaMatchHook(SchemaMatch);
  gFollowerFile = DatPath();
  const struct {
    int tagServer;
    int schema;
    int result;
  } cases[] = {{0, 0, 0},
               {-1, 0, kDefinitionsWrittenFollowerFailed},
               {0, -1, kDefinitionsWrittenFollowerFailed},
               {-1, -1, kDefinitionsWrittenFollowerFailed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tagServer) + " " + std::to_string(c.schema));
    // Removing the file first means a follower that finds it has seen this write's file, not an
    // older copy.
    ASSERT_EQ(unlink(DatPath().c_str()), 0);
    gFollowerCalls.clear();
    gTagServerResult = c.tagServer;
    gSchemaResult = c.schema;
    // Clears the last message so the check below sees only what this write logged.
    ResetLogState();
    // A failing tag-server notice or schema match gives kDefinitionsWrittenFollowerFailed, yet
    // both always run, tag server first.
    EXPECT_EQ(WriteDocumentFormatsToDisk(home_), c.result);
    EXPECT_EQ(gFollowerCalls, (std::vector<std::string>{"tag server", "schema"}));
    EXPECT_TRUE(FileExists(DatPath()));  // the new file stays whatever the followers say
    // DefinitionsFileReplaced holds for 0 and for the follower failure, but not for -1 or -2, the
    // results of a failed write.
    EXPECT_TRUE(DefinitionsFileReplaced(c.result));
    // Only a failed schema match is left pending; a failed tag-server notice is not.
    EXPECT_EQ(SchemaMatchPending(), c.schema != 0);
    if (c.schema != 0) {
      // A failed match logs a row of 79 asterisks as its last line.
      EXPECT_EQ(GetLastMessage(), std::string(79, '*'));
    }
  }
  EXPECT_FALSE(DefinitionsFileReplaced(-1));
  EXPECT_FALSE(DefinitionsFileReplaced(-2));
}

TEST_F(DefinitionsFileTest, AFailedSchemaMatchIsRunAgainUntilItSucceeds) {
  Install({Links()});
  SetSchemaMatchHook(SchemaMatch);
  gFollowerFile = DatPath();
  gSchemaResult = -1;
  // The write stands, but the failed match stays pending.
  ASSERT_EQ(WriteDocumentFormatsToDisk(home_), kDefinitionsWrittenFollowerFailed);
  ASSERT_TRUE(SchemaMatchPending());

  // Each reload tries again, even when the file has not changed, until a match succeeds.
  gFollowerCalls.clear();
  EXPECT_EQ(ReloadDocumentFormatsIfChanged(), 0);
  EXPECT_EQ(gFollowerCalls, std::vector<std::string>{"schema"});
  // A retry that fails again logs this message and keeps the match pending.
  EXPECT_EQ(GetLastMessage(),
            "ReloadDocumentFormatsIfChanged: the row-store tables still do not match the document "
            "definitions");
  EXPECT_TRUE(SchemaMatchPending());
  gSchemaResult = 0;
  // A successful retry clears the pending match.
  EXPECT_EQ(ReloadDocumentFormatsIfChanged(), 0);
  EXPECT_FALSE(SchemaMatchPending());
  gFollowerCalls.clear();
  // With nothing pending and the file unchanged, the reload calls no follower.
  EXPECT_EQ(ReloadDocumentFormatsIfChanged(), 0);
  EXPECT_TRUE(gFollowerCalls.empty());

  // The start's check runs the match whatever is pending, and keeps a failure pending.
  gSchemaResult = -1;
  // MatchRowStoreToDefinitions returns the hook's -1 and keeps the match pending.
  EXPECT_EQ(MatchRowStoreToDefinitions(), -1);
  EXPECT_TRUE(SchemaMatchPending());
  // Clearing the hook also clears the pending flag, and the match then returns 0 with no hook to
  // call.
  SetSchemaMatchHook(nullptr);
  EXPECT_FALSE(SchemaMatchPending());
  EXPECT_EQ(MatchRowStoreToDefinitions(), 0);
}

TEST_F(DefinitionsFileTest, WritesNeedAListThatPassesTheCheck) {
  // The fixture installs an empty list, so each writer refuses it: -1, then -2 for the directory
  // form, then -1 for the ini, and no file appears.
  EXPECT_EQ(WriteDocumentFormatsToDisk(home_), -1);
  EXPECT_EQ(WriteDocumentFormatsToDir(home_), -2);
  EXPECT_EQ(WriteTablesIni(), -1);
  EXPECT_FALSE(FileExists(DatPath()));

  Install({Links(), Plain("B")});
  ASSERT_EQ(WriteDocumentFormatsToDisk(home_), 0);
  const std::string before = ReadWholeFile(DatPath());
  const std::string iniBefore = ReadWholeFile(Path("_tables.ini"));

  // A definition the reader would refuse is never written.
  std::strcpy(FindDocument("B")->fields[1].name, "b c");
  // The check names the offending field in the message, and neither file is touched, so the
  // refusal comes before any write.
  EXPECT_EQ(WriteDocumentFormatsToDisk(home_), -1);
  EXPECT_NE(GetLastMessage().find("b c"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(DatPath()), before);
  EXPECT_EQ(ReadWholeFile(Path("_tables.ini")), iniBefore);

  std::strcpy(FindDocument("B")->fields[1].name, "TITLE2");
  // The directory is joined to the file name as given, so it must end in a separator, and a
  // missing directory makes the create fail with the full path in the message.
  std::string missing = Path("missing/");
  EXPECT_EQ(WriteDocumentFormatsToDisk(missing), -1);
  EXPECT_EQ(GetLastMessage(),
            "Unable to create document definitions file " + missing + "_TABLES.DAT : 2");
  EXPECT_EQ(ReadWholeFile(DatPath()), before);

  // Another directory gets the binary file; the ini copy stays in the home directory.
  std::string other = Path("hive");
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  // WriteDocumentFormatsToDir adds the separator itself, since hive has none.
  ASSERT_EQ(WriteDocumentFormatsToDir(other), 0);
  EXPECT_TRUE(FileExists(other + "/_TABLES.DAT"));
  EXPECT_FALSE(FileExists(other + "/_tables.ini"));
  // The ini in the home is rewritten with the new TITLE2, while the home's binary file stays as it
  // was.
  EXPECT_NE(ReadWholeFile(Path("_tables.ini")).find("TITLE2"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(DatPath()), before);
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(other)) ++entries;
  // Only _TABLES.DAT is in the directory, so no temporary file is left behind.
  EXPECT_EQ(entries, 1);
}

TEST_F(DefinitionsFileTest, StartLoadPrefersTheBinaryFileAndNeverFallsBack) {
  const std::string ini =
      "[TABLES]\nNumTables=1\n[TABLE1]\nName=OLD\nNumFields=1\nField1Name=A\n"
      "Field1Type=INT32\nField1Size=4\n";
  // tables.ini, without the underscore, is the ini handed to the start, distinct from the
  // _tables.ini copy the writer makes.
  WriteWholeFile(Path("tables.ini"), ini);

  // Without a binary file the ini is read and the binary file written from it.
  ASSERT_EQ(LoadDocumentFormatsAtStart(Path("tables.ini")), 0);
  EXPECT_EQ(DocumentNames(), (std::vector<std::string>{"OLD"}));
  EXPECT_TRUE(FileExists(DatPath()));

  // A binary file that cannot be read fails the start; the stale ini is not used and
  // nothing is overwritten.
  ResetDocumentList();
  // The first 3000 bytes of a valid file, which the reader must refuse.
  const std::string corrupt = BuildDefinitionsFile(3, {Links(), Plain("NEWER")}).substr(0, 3000);
  WriteWholeFile(DatPath(), corrupt);
  // Removing the copy lets the check below show that a failed start writes no ini either.
  std::filesystem::remove(Path("_tables.ini"));
  // The cut binary file fails the start even though tables.ini is still there to read.
  EXPECT_EQ(LoadDocumentFormatsAtStart(Path("tables.ini")), -1);
  EXPECT_EQ(GetNumDocuments(), 0);
  EXPECT_EQ(ReadWholeFile(DatPath()), corrupt);
  EXPECT_FALSE(FileExists(Path("_tables.ini")));

  // Neither file: an empty list, to be initialised later.
  std::filesystem::remove(DatPath());
  std::filesystem::remove(Path("tables.ini"));
  // The start succeeds with no list and writes no binary file.
  EXPECT_EQ(LoadDocumentFormatsAtStart(Path("tables.ini")), 0);
  EXPECT_EQ(GetNumDocuments(), 0);
  EXPECT_FALSE(FileExists(DatPath()));
}

TEST_F(DefinitionsFileTest, ListLookups) {
  Install({Links(), Plain("Books")});
  // Lookups ignore case, so BOOKS finds Books.
  FindDocument("BOOKS")->alDocNo = 12;
  EXPECT_EQ(FindDocumentIndex("books"), 1);
  EXPECT_EQ(FindDocumentIndex("nothing"), -1);
  EXPECT_EQ(FindDocument(nullptr), nullptr);
  EXPECT_EQ(GetDocumentAlDocNo("Books"), 12);
  EXPECT_EQ(GetDocumentAlDocNo("nothing"), -1);
  EXPECT_EQ(GetDocumentByIndex(2), nullptr);
  EXPECT_EQ(GetDocumentByIndex(-1), nullptr);
  // GetDocumentExtension answers by the definition's address and returns the extension at the same
  // index in the list.
  EXPECT_EQ(GetDocumentExtension(FindDocument("books")), &GetDocumentList().extensions[1]);
  DocumentDefinition copy = *FindDocument("books");
  EXPECT_EQ(GetDocumentExtension(&copy), nullptr);  // a copy is not in the list
  char name[8];
  // On success the name's length without terminator comes back: 5 for Books in 8 bytes.
  EXPECT_EQ(GetDocumentName(1, name, sizeof(name)), 5);
  EXPECT_STREQ(name, "Books");
  // When the buffer is too small, the size needed with terminator comes back, 7 for _LINKS in 6
  // bytes, and the buffer is left empty.
  EXPECT_EQ(GetDocumentName(0, name, 6), 7);
  EXPECT_STREQ(name, "");
  // -1 for an index past the end of the list.
  EXPECT_EQ(GetDocumentName(5, name, sizeof(name)), -1);
}

}  // namespace
