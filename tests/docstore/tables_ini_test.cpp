/*
 * Tests the reading and writing of the ini form of the document list. The Parse helper writes text
 * to tables.ini under the fixture's home and hands it to ParseTablesFile. The tests then check the
 * global list through GetNumDocuments, GetDocumentByIndex and GetDocumentExtension, the exact text
 * of GetLastMessage, and whether _TABLES.DAT was written. Install puts a KEEP document in the list
 * first, so each test shows whether a parse replaced the list, emptied it or left it as it was.
 * WriteTablesIni and WriteDocumentFormatsToDisk write the list out, and the tests read their
 * output back.
 */
#include "docstore/tables_ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "docstore_fixture.h"
#include "foundation/files.h"
#include "foundation/log.h"

namespace {

class TablesIniTest : public DocstoreTest {
 protected:
  // Each call overwrites the same tables.ini and returns ParseTablesFile's result unchanged, so a
  // test can parse several texts one after another.
  int Parse(const std::string& text) {
    WriteWholeFile(Path("tables.ini"), text);
    return ParseTablesFile(Path("tables.ini").c_str());
  }
};

TEST_F(TablesIniTest, ReadsEveryKey) {
  // Values appear both quoted and bare, lines end in CR LF, and type words come in mixed case
  // ("Integer", "string", "UTF8", "FLOATING_POINT", "ascii"). The expectations below show that all
  // of these forms are read the same way.
  ASSERT_EQ(Parse("[TABLES]\r\n"
                  "NumTables=2\r\n"
                  "[TABLE1]\r\n"
                  "Name=\"PARENT\"\r\n"
                  "DisplayName=\"The parent\"\r\n"
                  "Parent=1\r\n"
                  "AuditAdd=1\r\n"
                  "NumFields=4\r\n"
                  "Field1Name=\"ID\"\r\n"
                  "Field1Type=\"Integer\"\r\n"
                  "Field1Size=4\r\n"
                  "Field1SearchRating=20\r\n"
                  "Field1UseMinMax=1\r\n"
                  "Field1Min=-5\r\n"
                  "Field1Max=50\r\n"
                  "Field2Name=CHILDNAME\r\n"
                  "Field2DisplayName=Child name\r\n"
                  "Field2Comment=names the child\r\n"
                  "Field2Type=string\r\n"
                  "Field2Size=4\r\n"
                  "Field2Child=1\r\n"
                  "Field2Prefix=\"ABCDEFGHIJKLMNOPQRS\"\r\n"
                  "Field2Required=1\r\n"
                  "Field2Indexed=1\r\n"
                  "Field3Name=TITLE\r\n"
                  "Field3Type=UTF8\r\n"
                  "Field3Size=4\r\n"
                  "Field3SearchRating=-3\r\n"
                  "Field4Name=PRICE\r\n"
                  "Field4Type=FLOATING_POINT\r\n"
                  "Field4Size=8\r\n"
                  "Field4UseMinMax=1\r\n"
                  "Field4Min=\"0.5\"\r\n"
                  "Field4Max=\"1E+300\"\r\n"
                  "[TABLE2]\r\n"
                  "Name=KID\r\n"
                  "Child=1\r\n"
                  "ParentID=257\r\n"
                  "alDocNo=42\r\n"
                  "NumFields=1\r\n"
                  "Field1Name=NOTE\r\n"
                  "Field1Type=ascii\r\n"
                  "Field1Size=12\r\n"
                  "Field1MaxLen=5\r\n"),
            0);
  ASSERT_EQ(GetNumDocuments(), 2);
  const DocumentDefinition& p = *GetDocumentByIndex(0);
  const DocumentExtension& pe = *GetDocumentExtension(&p);
  EXPECT_STREQ(p.name, "PARENT");
  EXPECT_STREQ(p.displayName, "The parent");
  EXPECT_EQ(p.flags, DocFlagParent | DocFlagAuditAdd);
  EXPECT_EQ(p.alDocNo, 1);  // absent: the section number
  EXPECT_EQ(std::string(p.dataFile), home_ + "PARENT.dat");
  EXPECT_EQ(p.numFields, 4);
  // The four fields take 4 + 4 + 4 + 8 = 20 bytes, and rowSize is expected to be 4 bytes larger,
  // which gives 24. The KID document below follows the same pattern: a 12-byte field gives a
  // rowSize of 16.
  EXPECT_EQ(p.rowSize, 4 + 4 + 4 + 8 + 4);

  // No field gives MaxLen, so these maxLen values are the defaults: size minus one for ID,
  // CHILDNAME and PRICE (3, 3, 7), and 0 for the 4-byte UTF8 field. Offsets are running sums of
  // the sizes. SearchRating 20 is stored as 15 in the bits from 4 up, while -3 leaves those bits
  // 0. Indexed=1 sets the indexed member, not a flag bit.
  const struct {
    const char* name;
    int32_t type;
    int32_t maxLen;
    int32_t offset;
    uint32_t flags;
  } fields[] = {
      {"ID", FieldTypeInt32, 3, 0, FieldFlagUseMinMax | (15u << 4)},
      {"CHILDNAME", FieldTypeString, 3, 4, FieldFlagChild | FieldFlagRequired},
      {"TITLE", FieldTypeUTF8, 0, 8, 0},
      {"PRICE", FieldTypeFloatingPoint, 7, 12, FieldFlagUseMinMax},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(fields[i].name);
    const FieldDefinition& f = p.fields[i];
    EXPECT_STREQ(f.name, fields[i].name);
    EXPECT_EQ(f.type, fields[i].type);
    EXPECT_EQ(f.maxLen, fields[i].maxLen);
    EXPECT_EQ(f.offset, fields[i].offset);
    EXPECT_EQ(f.flags, fields[i].flags);
    // For every field here the index key length equals the field size.
    EXPECT_EQ(f.indexKeyLen, f.size);
  }
  EXPECT_STREQ(p.fields[1].displayName, "Child name");
  EXPECT_STREQ(p.fields[1].comment, "names the child");
  EXPECT_EQ(p.fields[1].indexed, 1);
  EXPECT_STREQ(pe.fields[1].prefix, "ABCDEFGHIJKLMNO");  // cut to 15 characters
  EXPECT_EQ(pe.fields[0].minInt, -5);
  EXPECT_EQ(pe.fields[0].maxInt, 50);
  // The quoted texts "0.5" and "1E+300" are parsed into doubles, not kept as strings.
  EXPECT_EQ(pe.fields[3].minDouble, 0.5);
  EXPECT_EQ(pe.fields[3].maxDouble, 1e300);

  const DocumentDefinition& k = *GetDocumentByIndex(1);
  EXPECT_EQ(k.flags, DocFlagChild | (1u << 16));  // ParentID 257 & 255
  EXPECT_EQ(k.alDocNo, 42);
  EXPECT_EQ(k.fields[0].maxLen, 5);
  EXPECT_EQ(k.rowSize, 16);

  // The binary file is written from what was read.
  EXPECT_TRUE(FileExists(Path("_TABLES.DAT")));
}

// KEEP is installed first, and each text below must fail while leaving KEEP as the only document.
// No _TABLES.DAT may be written, because a refused parse stores nothing.
TEST_F(TablesIniTest, RefusedSectionsLeaveTheListAsItWas) {
  Install({MakeDocument("KEEP", {{"A", FieldTypeInt32, 4}})});
  const std::string head = "[TABLES]\nNumTables=1\n[TABLE1]\nName=T\nNumFields=1\n";
  const std::string field = "Field1Name=A\nField1Type=INT32\nField1Size=4\n";
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"[TABLES]\nNumTables=2\n[TABLE1]\nName=T\nNumFields=1\n" + field, "Unable to find table 2"},
      {"[TABLES]\nNumTables=1\n[TABLE1]\nName=T\nNumFields=0\n",
       "NumFields value in TABLE1 is not present or invalid"},
      {"[TABLES]\nNumTables=1\n[TABLE1]\nNumFields=1\n" + field, "Unable to get the name of table 1"},
      {head + "Field1Type=INT32\nField1Size=4\n", "Cannot find Field1Name in TABLE1"},
      {head + "Field1Name=A\nField1Size=4\n", "Cannot find Field1Type in TABLE1"},
      {head + "Field1Name=A\nField1Type=LONG\nField1Size=4\n",
       "Unable to get field type for field 1 in TABLE1"},
      {head + "Field1Name=A\nField1Type=INT32\n", "Cannot find Field1Size in TABLE1"},
      {head + "Field1Name=A\nField1Type=INT32\nField1Size=5\n",
       "Size of field 1 is 5, it must be a multiple of 2"},
      {head + "Field1Name=A\nField1Type=INT32\nField1Size=2\n",
       "Size of field 1 is 2, it must be a multiple of 2"},
      {head + field + "Field1UseMinMax=1\nField1Max=4\n", "Cannot find Field1Min in TABLE1"},
      {"[TABLES]\nNumTables=2\n[TABLE1]\nName=T\nNumFields=1\n" + field +
           "[TABLE2]\nName=t\nNumFields=1\n" + field,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The message is compared in full, not searched for as a substring.
    EXPECT_EQ(Parse(c.text), -1);
    if (c.message) {
      EXPECT_EQ(GetLastMessage(), c.message);
    }
    ASSERT_EQ(GetNumDocuments(), 1);
    EXPECT_STREQ(GetDocumentByIndex(0)->name, "KEEP");
  }
  EXPECT_FALSE(FileExists(Path("_TABLES.DAT")));
}

// A null name and an empty name are errors returning -1. A text with no usable tables returns 0
// but still empties the list, which is why KEEP is installed again on each pass.
TEST_F(TablesIniTest, MissingFileOrTablesGiveAnEmptyList) {
  EXPECT_EQ(ParseTablesFile(nullptr), -1);
  EXPECT_EQ(GetLastMessage(), "No filename passed to ParseTablesFile");
  EXPECT_EQ(ParseTablesFile(""), -1);
  // "NumTables=x" counts as no tables, just like an absent or zero count.
  for (const char* text : {"", "[TABLES]\n", "[TABLES]\nNumTables=0\n", "[TABLES]\nNumTables=x\n"}) {
    Install({MakeDocument("KEEP", {{"A", FieldTypeInt32, 4}})});
    EXPECT_EQ(Parse(text), 0) << text;
    EXPECT_EQ(GetNumDocuments(), 0);
  }
  Install({MakeDocument("KEEP", {{"A", FieldTypeInt32, 4}})});
  // A file that does not exist is not an error either: the result is 0 and the list is empty. No
  // _TABLES.DAT is written for an empty list.
  EXPECT_EQ(ParseTablesFile(Path("absent.ini").c_str()), 0);
  EXPECT_EQ(GetNumDocuments(), 0);
  EXPECT_FALSE(FileExists(Path("_TABLES.DAT")));
}

// A line longer than the reader's buffer was split into false lines: a long comment
// ending in a key=value line set that key.
TEST_F(TablesIniTest, LongLinesAreReadWhole) {
  // If the comment line were split, its tail "Field1Size=6" would read as a key and set the field
  // to 6 bytes instead of the 4 given later.
  const std::string longComment = ";" + std::string(3000, 'c') + "Field1Size=6";
  const std::string longDisplay(1500, 'd');
  const std::string text = "[TABLES]\r\nNumTables=1\r\n[TABLE1]\r\nName=\"DOC\"\r\n" + longComment +
                           "\r\nDisplayName=\"" + longDisplay + "\"\r\nNumFields=1\r\nField1Name=A\r\n"
                           "Field1Type=Int32\r\nField1Size=4\r\n";
  // Both file names are read with the same rules.
  for (const char* name : {"tables.ini", "_tables.ini"}) {
    WriteWholeFile(Path(name), text);
    ASSERT_EQ(ParseTablesFile(Path(name).c_str()), 0) << name;
    ASSERT_EQ(GetNumDocuments(), 1);
    EXPECT_EQ(GetDocumentByIndex(0)->fields[0].size, 4) << name;
    // The display name keeps what its field holds: 1023 characters.
    EXPECT_EQ(std::string(GetDocumentByIndex(0)->displayName), longDisplay.substr(0, 1023));
  }
  // A document written with a long display name reads back from its own ini form.
  ASSERT_EQ(WriteTablesIni(), 0);
  ASSERT_EQ(ParseTablesFile(Path("_tables.ini").c_str()), 0);
  EXPECT_EQ(std::string(GetDocumentByIndex(0)->displayName), longDisplay.substr(0, 1023));
}

TEST_F(TablesIniTest, AFileThatIsNoFileGivesAnEmptyList) {
  // Opening a FIFO for reading blocks until a writer opens it. The parse must therefore refuse the
  // path before opening it: it returns 0 with an empty list and names the reason in the message.
  ASSERT_EQ(mkfifo(Path("tables.ini").c_str(), 0600), 0);
  Install({MakeDocument("KEEP", {{"A", FieldTypeInt32, 4}})});
  EXPECT_EQ(ParseTablesFile(Path("tables.ini").c_str()), 0);
  EXPECT_EQ(GetNumDocuments(), 0);
  EXPECT_EQ(GetLastMessage(), "Refused " + Path("tables.ini") + ": it is not a regular file");
}

// Three documents are installed, but EMPTY has no fields and is left out, so NumTables is 2. The
// CR and LF in the display name are each written as a space. SearchRating 2 comes from bits 4 and
// up of the flags. The maximum 2.5e10 is written in plain digits.
TEST_F(TablesIniTest, WritesTheIniForm) {
  DocumentDefinition empty;
  std::strcpy(empty.name, "EMPTY");
  DocumentDefinition parent = MakeDocument("P", {{"ID", FieldTypeInt32, 4},
                                                 {"KIDS", FieldTypeString, 8, 7},
                                                 {"RATE", FieldTypeFloatingPoint, 8}});
  parent.flags = DocFlagParent | DocFlagSystem | DocFlagHidden;
  parent.alDocNo = 3;
  std::strcpy(parent.displayName, "Two\r\nlines");
  parent.fields[0].flags = FieldFlagUseMinMax | FieldFlagRequired | (2u << 4);
  parent.fields[1].flags = FieldFlagChild;
  std::strcpy(parent.fields[1].displayName, "Kids");
  parent.fields[2].flags = FieldFlagUseMinMax;
  DocumentExtension parentExt = MakeExtension(parent);
  parentExt.fields[0].minInt = -1;
  parentExt.fields[0].maxInt = 9;
  std::strcpy(parentExt.fields[1].prefix, "K_");
  parentExt.fields[2].minDouble = 0.1;
  parentExt.fields[2].maxDouble = 2.5e10;
  DocumentDefinition child = MakeDocument("K_A", {{"TEXT", FieldTypeUTF8, 8, 1}});
  // Parent index 1 points at P in the installed list. Because EMPTY is skipped, P is written as
  // TABLE1, and the expected ParentID is 0, matching the position among the written documents.
  child.flags = WithParentTableIndex(DocFlagChild | DocFlagAutoCreateChild, 1);
  child.alDocNo = 4;
  // Extensions are given in the same order as the documents; EMPTY takes a default one.
  Install({empty, parent, child}, {DocumentExtension{}, parentExt, MakeExtension(child)});

  ASSERT_EQ(WriteTablesIni(), 0);
  EXPECT_EQ(ReadWholeFile(Path("_tables.ini")),
            "[TABLES]\r\n"
            "NumTables=2\r\n"
            "[TABLE1]\r\n"
            "name=\"P\"\r\n"
            "displayName=\"Two  lines\"\r\n"
            "alDocNo=3\r\n"
            "Hidden=1\r\n"
            "System=1\r\n"
            "Parent=1\r\n"
            "NumFields=3\r\n"
            "Field1Name=\"ID\"\r\n"
            "Field1Type=\"Int32\"\r\n"
            "Field1Size=4\r\n"
            "Field1Indexed=0\r\n"
            "Field1Required=1\r\n"
            "Field1SearchRating=2\r\n"
            "Field1UseMinMax=1\r\n"
            "Field1Min=-1\r\n"
            "Field1Max=9\r\n"
            "Field2Name=\"KIDS\"\r\n"
            "Field2DisplayName=\"Kids\"\r\n"
            "Field2Type=\"String\"\r\n"
            "Field2MaxLen=7\r\n"
            "Field2Size=8\r\n"
            "Field2Indexed=0\r\n"
            "Field2Child=1\r\n"
            "Field2Prefix=\"K_\"\r\n"
            "Field3Name=\"RATE\"\r\n"
            "Field3Type=\"Floating_Point\"\r\n"
            "Field3Size=8\r\n"
            "Field3Indexed=0\r\n"
            "Field3UseMinMax=1\r\n"
            "Field3Min=\"0.1\"\r\n"
            "Field3Max=\"25000000000\"\r\n"
            "\r\n"
            "\r\n"
            "[TABLE2]\r\n"
            "name=\"K_A\"\r\n"
            "alDocNo=4\r\n"
            "Child=1\r\n"
            "ParentID=0\r\n"
            "AutoCreateChild=1\r\n"
            "NumFields=1\r\n"
            "Field1Name=\"TEXT\"\r\n"
            "Field1Type=\"UTF8\"\r\n"
            "Field1MaxLen=1\r\n"
            "Field1Size=8\r\n"
            "Field1Indexed=0\r\n"
            "\r\n");

  // Read back, every document written comes back with its parent.
  ResetDocumentList();
  // After the reset, the written file alone rebuilds the list, and the child's parent index must
  // match where P lands on reading.
  ASSERT_EQ(ParseTablesFile(Path("_tables.ini").c_str()), 0);
  ASSERT_EQ(GetNumDocuments(), 2);
  EXPECT_STREQ(GetDocumentByIndex(1)->name, "K_A");
  EXPECT_EQ(GetParentTableIndex(GetDocumentByIndex(1)->flags), FindDocumentIndex("P"));
  EXPECT_EQ(GetDocumentExtension(FindDocument("P"))->fields[2].maxDouble, 2.5e10);
}

TEST_F(TablesIniTest, AChildOfAFieldlessParentLosesOnlyItsLink) {
  DocumentDefinition parent;
  std::strcpy(parent.name, "P");
  parent.flags = DocFlagParent;
  DocumentDefinition child = MakeDocument("C", {{"A", FieldTypeInt32, 4}});
  child.flags = WithParentTableIndex(DocFlagChild | DocFlagAuditAdd, 0);
  Install({parent, child});
  // The write still succeeds; the dropped link is only reported through the message.
  ASSERT_EQ(WriteDocumentFormatsToDisk(home_), 0);
  EXPECT_EQ(GetLastMessage(), "Document C is a child of a document without fields; its link to "
                              "the parent is not stored");
  ResetDocumentList();
  // Only C comes back. It keeps DocFlagAuditAdd but loses DocFlagChild and its parent index, and
  // the written ini has no "Child" key at all.
  ASSERT_EQ(ReadDocumentFormatsFromDisk(), 0);
  ASSERT_EQ(GetNumDocuments(), 1);
  EXPECT_EQ(GetDocumentByIndex(0)->flags, DocFlagAuditAdd);
  EXPECT_EQ(ReadWholeFile(Path("_tables.ini")).find("Child"), std::string::npos);
}

TEST_F(TablesIniTest, AUTF8FieldSmallerThanFourBytesACharacterLoads) {
  // At up to four bytes a character, MaxLen 5 could need 20 bytes, more than the 12-byte field,
  // yet the parse must accept it.
  ASSERT_EQ(Parse("[TABLES]\nNumTables=1\n[TABLE1]\nName=T\nNumFields=1\n"
                  "Field1Name=A\nField1Type=UTF8\nField1Size=12\nField1MaxLen=5\n"),
            0)
      << GetLastMessage();
  ASSERT_EQ(GetNumDocuments(), 1);
  EXPECT_EQ(GetDocumentByIndex(0)->fields[0].maxLen, 5);
  EXPECT_EQ(GetDocumentByIndex(0)->fields[0].size, 12);
  ResetDocumentList();
  // The maxLen of 5 also survives a write to disk and a read back through
  // ReadDocumentFormatsFromDisk.
  ASSERT_EQ(ReadDocumentFormatsFromDisk(), 0) << GetLastMessage();
  EXPECT_EQ(GetDocumentByIndex(0)->fields[0].maxLen, 5);
}

TEST_F(TablesIniTest, FieldTypeWords) {
  // Type words are matched regardless of case, and "Integer" and "int32" name the same type. An
  // unknown or empty word gives FieldTypeUnknown.
  EXPECT_EQ(FieldTypeFromWord("Integer"), FieldTypeInt32);
  EXPECT_EQ(FieldTypeFromWord("int32"), FieldTypeInt32);
  EXPECT_EQ(FieldTypeFromWord("Floating_Point"), FieldTypeFloatingPoint);
  EXPECT_EQ(FieldTypeFromWord("unknown"), FieldTypeUnknown);
  EXPECT_EQ(FieldTypeFromWord(""), FieldTypeUnknown);
  EXPECT_STREQ(FieldTypeName(FieldTypeInteger), "Integer");
  EXPECT_STREQ(FieldTypeName(FieldTypeDWord), "DWord");
  // A type number with no name gives "Unknown" instead of failing.
  EXPECT_STREQ(FieldTypeName(16), "Unknown");
}

}  // namespace
