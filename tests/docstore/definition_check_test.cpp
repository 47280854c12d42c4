/*
 * Refuses document definitions that could overrun a row or break SQL, and checks that the reason
 * names the fault. Each case starts from a valid four-field document and changes one thing,
 * recomputing offsets where a size changed, so only that change decides the result. Further tests
 * find how many fields the SQLite and PostgreSQL row stores hold, and check lists of documents
 * with their extensions and the field name rule. Finally, the ini file and the binary definitions
 * file must refuse the same faults and leave no document loaded.
 */
#include "docstore/definition_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "docstore/definitions_file.h"
#include "docstore/tables_ini.h"
#include "docstore_fixture.h"
#include "foundation/files.h"
#include "foundation/log.h"

namespace {

// TITLE takes bytes 0 to 63, PAGES starts at 64, PRICE at 68 and SUMMARY at 76; the fields total
// 478, and 4 more give the row size 482 the cases expect.
DocumentDefinition Valid() {
  return MakeDocument("Books", {{"TITLE", FieldTypeString, 64, 63},
                                {"PAGES", FieldTypeInt32, 4},
                                {"PRICE", FieldTypeFloatingPoint, 8},
                                {"SUMMARY", FieldTypeUTF8, 402, 100}});
}

// Shifts the offsets and row size after a field whose size a case changed.
void Relayout(DocumentDefinition& d) {
  // A 64-bit sum keeps the running offset exact when a field nears 2^31 bytes; the row size is the
  // total plus 4.
  int64_t offset = 0;
  for (FieldDefinition& f : d.fields) {
    f.offset = static_cast<int32_t>(offset);  // wraps for the oversized case
    offset += f.size;
  }
  d.rowSize = static_cast<int32_t>(offset + 4);
}

TEST(DefinitionCheck, RefusesWhatCouldOverrunOrBreakSQL) {
  // Names compare without regard to case: title repeats TITLE and cvn_RowId is refused. TIME,
  // value and Action are still accepted as field names, and _links as a document name.
  const struct {
    const char* what;
    std::function<void(DocumentDefinition&)> change;
    const char* reasonPart;  // nullptr: accepted
  } cases[] = {
      {"valid", [](DocumentDefinition&) {}, nullptr},
      {"built-in names that are words", [](DocumentDefinition& d) {
         std::strcpy(d.fields[0].name, "TIME");
         std::strcpy(d.fields[1].name, "value");
         std::strcpy(d.fields[2].name, "Action");
       }, nullptr},
      {"built-in document name", [](DocumentDefinition& d) { std::strcpy(d.name, "_links"); },
       nullptr},
      {"4-byte floating point", [](DocumentDefinition& d) {
         // A floating-point field must be 8 bytes; 4 is refused.
         d.fields[2].size = 4;
         Relayout(d);
       }, "floating-point field PRICE"},
      {"duplicate field name", [](DocumentDefinition& d) { std::strcpy(d.fields[1].name, "title"); },
       "field name title is used twice"},
      {"quote in a field name", [](DocumentDefinition& d) { std::strcpy(d.fields[1].name, "A\"B"); },
       "field name >A\"B<"},
      {"blank in a field name", [](DocumentDefinition& d) { std::strcpy(d.fields[1].name, "A B"); },
       "field name >A B<"},
      {"field starting with a digit", [](DocumentDefinition& d) { std::strcpy(d.fields[1].name, "1A"); },
       "field name >1A<"},
      {"empty field name", [](DocumentDefinition& d) { d.fields[1].name[0] = '\0'; },
       "field name ><"},
      {"row identifier column", [](DocumentDefinition& d) {
         std::strcpy(d.fields[1].name, "cvn_RowId");
       }, "field name >cvn_RowId<"},
      {"reserved word", [](DocumentDefinition& d) { std::strcpy(d.fields[1].name, "Select"); },
       "field name >Select<"},
      {"word SQLite cannot select", [](DocumentDefinition& d) {
         std::strcpy(d.fields[1].name, "raise");
       }, "field name >raise<"},
      {"document name with a blank", [](DocumentDefinition& d) { std::strcpy(d.name, "My Books"); },
       "Document name >My Books<"},
      {"document name with a quote", [](DocumentDefinition& d) { std::strcpy(d.name, "B'x"); },
       "Document name >B'x<"},
      {"field count above the records", [](DocumentDefinition& d) { d.numFields = 5; },
       "says it has 5 fields but 4 are present"},
      {"field count below the records", [](DocumentDefinition& d) { d.numFields = 3; },
       "says it has 3 fields but 4 are present"},
      {"odd size", [](DocumentDefinition& d) {
         // Sizes 5 and 2 are both refused, each after Relayout so the offsets still agree.
         d.fields[1].size = 5;
         Relayout(d);
       }, "field PAGES has size 5"},
      {"size below 4", [](DocumentDefinition& d) {
         d.fields[1].size = 2;
         Relayout(d);
       }, "field PAGES has size 2"},
      {"text without room for the terminator", [](DocumentDefinition& d) {
         // TITLE is 64 bytes: 64 characters leave no byte for the terminator, while Valid's 63 do.
         d.fields[0].maxLen = 64;
       }, "text field TITLE of size 64 cannot hold 64 characters"},
      {"UTF8 with fewer than four bytes a character", [](DocumentDefinition& d) {
         // SUMMARY is 402 bytes: 300 characters are accepted though four bytes each would need
         // 1200, but 402 characters leave no terminator and are refused.
         d.fields[3].maxLen = 300;
       }, nullptr},
      {"UTF8 without a byte a character", [](DocumentDefinition& d) {
         d.fields[3].maxLen = 402;
       }, "text field SUMMARY of size 402 cannot hold 402 characters"},
      {"negative MaxLen", [](DocumentDefinition& d) { d.fields[0].maxLen = -1; },
       "text field TITLE"},
      {"unknown type", [](DocumentDefinition& d) { d.fields[1].type = 16; },
       "field PAGES has unknown type 16"},
      {"offset gap", [](DocumentDefinition& d) { d.fields[2].offset += 2; },
       "field PRICE is at offset 70, expected 68"},
      {"row size", [](DocumentDefinition& d) { d.rowSize += 4; }, "has row size 486, expected 482"},
      {"name without terminator", [](DocumentDefinition& d) {
         // Filling the name to its full size removes its terminator, so the message counts fields
         // from 1 instead of naming it.
         std::memset(d.fields[0].name, 'A', sizeof(d.fields[0].name));
       }, "field 1 has a name without terminator"},
      {"comment without terminator", [](DocumentDefinition& d) {
         std::memset(d.fields[2].comment, 'c', sizeof(d.fields[2].comment));
       }, "field PRICE has a text without terminator"},
      {"row beyond 32 bits", [](DocumentDefinition& d) {
         // 0x7FFFFFF0 plus the other 414 bytes and 4 passes 2^31, so the int32 offsets wrap;
         // maxLen 10 keeps TITLE's text rule met, so only the size is at fault.
         d.fields[0].size = 0x7FFFFFF0;
         d.fields[0].maxLen = 10;
         Relayout(d);
       }, "row of more than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DocumentDefinition d = Valid();
    c.change(d);
    // The extension is built from the changed definition, so the two agree in field count.
    DocumentExtension e = MakeExtension(d);
    std::string reason;
    if (c.reasonPart == nullptr) {
      EXPECT_EQ(CheckDocumentDefinition(d, &e, reason), 0) << reason;
    } else {
      EXPECT_EQ(CheckDocumentDefinition(d, &e, reason), -1);
      EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
    }
  }
}

// A document of `count` fields of one type and size.
DocumentDefinition Uniform(size_t count, int32_t type, int32_t size, int32_t maxLen = 0) {
  DocumentDefinition d = Valid();
  // PAGES serves as the template; each copy is renamed F1, F2 and so on and given the type, size
  // and maxLen asked for.
  d.fields.assign(count, d.fields[1]);
  for (size_t i = 0; i < count; ++i) {
    FieldDefinition& f = d.fields[i];
    std::snprintf(f.name, sizeof f.name, "F%zu", i + 1);
    f.type = type;
    f.size = size;
    f.maxLen = maxLen;
  }
  d.numFields = static_cast<int32_t>(count);
  Relayout(d);
  return d;
}

TEST(DefinitionCheck, WhatEachRowStoreHolds) {
  struct Case {
    const char* what;
    DocumentDefinition definition;
    bool sqlite, postgres;
  };
  // For the 891-field case, 891 numbers of 9 bytes take 8019, and with 136 and 7 the row needs
  // 8162, past the 8160.
  const Case cases[] = {
      {"the most fields SQLite holds", Uniform(1998, FieldTypeInt32, 4), true, false},
      {"one more", Uniform(1999, FieldTypeInt32, 4), false, false},
      // 890 ten-digit numbers of 9 bytes, the header of 136 and the row identifier's 7
      // fill 8153 of the page's 8160 bytes.
      {"the most Int32 fields PostgreSQL holds", Uniform(890, FieldTypeInt32, 4), true, true},
      {"one more Int32 field", Uniform(891, FieldTypeInt32, 4), true, false},
      // A floating point number may take 24 bytes in the row.
      {"floating point fields", Uniform(336, FieldTypeFloatingPoint, 8), true, true},
      {"one more floating point field", Uniform(337, FieldTypeFloatingPoint, 8), true, false},
      // A String of 2 characters takes 1 + 2 * 2 bytes (Latin-1 made UTF-8); a long text
      // leaves 18 bytes in the row, and is counted as 24.
      {"short texts", Uniform(1585, FieldTypeString, 4, 2), true, true},
      {"one more short text", Uniform(1586, FieldTypeString, 4, 2), true, false},
      {"long texts", Uniform(336, FieldTypeString, 2000, 1999), true, true},
      {"one more long text", Uniform(337, FieldTypeString, 2000, 1999), true, false},
      {"the most columns PostgreSQL takes", Uniform(1599, FieldTypeString, 4, 0), true, true},
      {"one column more", Uniform(1600, FieldTypeString, 4, 0), true, false},
  };
  for (const Case& c : cases) {
    std::string reason;
    // Every case is a valid definition, so any refusal below comes from the row store's limits
    // alone.
    ASSERT_EQ(CheckDocumentDefinition(c.definition, nullptr, reason), 0) << c.what << ": " << reason;
    EXPECT_EQ(CheckDefinitionFitsRowStore(c.definition, RowStoreKind::SQLite, reason) == 0, c.sqlite) << c.what;
    EXPECT_EQ(CheckDefinitionFitsRowStore(c.definition, RowStoreKind::PostgreSQL, reason) == 0, c.postgres)
        << c.what << ": " << reason;
  }
  std::string reason;
  // 2000 fields is past SQLite's 1998, and the message must read exactly so.
  EXPECT_EQ(CheckDefinitionFitsRowStore(Uniform(2000, FieldTypeInt32, 4), RowStoreKind::SQLite, reason), -1);
  EXPECT_EQ(reason, "Document Books has 2000 fields, the row store (SQLite) holds at most 1998");
}

TEST(DefinitionCheck, ListsAndExtensions) {
  DocumentList list;
  list.documents = {Valid(), MakeDocument("Other", {{"A", FieldTypeInt32, 4}})};
  list.extensions = {MakeExtension(list.documents[0]), MakeExtension(list.documents[1])};
  std::string reason;
  EXPECT_EQ(CheckDocumentList(list, reason), 0) << reason;

  // This adds one field extension more than the document's one field.
  list.extensions[1].fields.push_back(FieldExtension{});
  EXPECT_EQ(CheckDocumentList(list, reason), -1);
  EXPECT_EQ(reason, "Document Other has 1 fields but 2 field extensions");
  list.extensions[1].fields.pop_back();

  // A prefix filled to its full size has no terminator; the next line restores it.
  std::memset(list.extensions[1].fields[0].prefix, 'p', kFieldPrefixSize);
  EXPECT_EQ(CheckDocumentList(list, reason), -1);
  list.extensions[1].fields[0].prefix[0] = '\0';

  // BOOKS repeats Books, as document names also compare without case.
  std::strcpy(list.documents[1].name, "BOOKS");
  EXPECT_EQ(CheckDocumentList(list, reason), -1);
  EXPECT_EQ(reason, "Document name BOOKS is used twice");

  // This leaves one extension fewer than documents.
  list.extensions.pop_back();
  EXPECT_EQ(CheckDocumentList(list, reason), -1);
}

TEST(DefinitionCheck, FieldNames) {
  // Built-in words such as TIME, VALUE, DATE and TYPE are accepted, and so is ROW_ID.
  for (const char* name : {"A", "a1_", "TIME", "VALUE", "ACTION", "DATE", "TYPE", "ROW_ID"}) {
    EXPECT_TRUE(IsValidFieldName(name)) << name;
  }
  // Refused are a leading underscore or digit, punctuation, CVN_ROWID, SQL words in any case and
  // non-ASCII letters.
  for (const char* name : {"", "_A", "1", "A-B", "A.B", "CVN_ROWID", "order", "GROUP", "user",
                           "limit", "where", "\xC3\xA9t\xC3\xA9"}) {
    EXPECT_FALSE(IsValidFieldName(name)) << name;
  }
  EXPECT_FALSE(IsValidFieldName(nullptr));
}

// The same refusals reach every place a definition enters: the ini file and the
// binary definitions file.
class DefinitionEntryTest : public DocstoreTest {};

TEST_F(DefinitionEntryTest, RefusedAtEveryEntry) {
  // One Int32 field A, shared by cases whose fault lies in field 2.
  const std::string goodField = "Field1Name=A\nField1Type=INT32\nField1Size=4\n";
  const struct {
    const char* what;
    std::string ini;
    std::function<void(DocumentDefinition&)> change;
  } cases[] = {
      {"4-byte floating point",
       "Field1Name=A\nField1Type=FLOATING_POINT\nField1Size=4\n" + std::string("Field2Name=B\n"),
       [](DocumentDefinition& d) {
         d.fields[1].type = FieldTypeFloatingPoint;
       }},
      {"duplicate field name", goodField + "Field2Name=a\nField2Type=INT32\nField2Size=4\n",
       [](DocumentDefinition& d) { std::strcpy(d.fields[1].name, "a"); }},
      {"quote in a name", goodField + "Field2Name=\"B\"C\"\nField2Type=INT32\nField2Size=4\n",
       [](DocumentDefinition& d) { std::strcpy(d.fields[1].name, "B\"C"); }},
      {"blank in a name", goodField + "Field2Name=\"B C\"\nField2Type=INT32\nField2Size=4\n",
       [](DocumentDefinition& d) { std::strcpy(d.fields[1].name, "B C"); }},
      {"field count beyond the records", goodField,
       [](DocumentDefinition& d) { d.numFields = 3; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The ini form (two fields announced).
    ResetDocumentList();
    // The table announces two fields; when a case gives no Field2Type, a type and size for field 2
    // are appended.
    WriteWholeFile(Path("tables.ini"),
                   "[TABLES]\nNumTables=1\n[TABLE1]\nName=T\nNumFields=2\n" + c.ini +
                       (c.ini.find("Field2Type") == std::string::npos
                            ? "Field2Type=INT32\nField2Size=4\n"
                            : ""));
    // A refused parse loads no document and writes no _TABLES.DAT.
    EXPECT_EQ(ParseTablesFile(Path("tables.ini").c_str()), -1);
    EXPECT_EQ(GetNumDocuments(), 0);
    EXPECT_FALSE(FileExists(Path("_TABLES.DAT")));

    // The binary form.
    DocumentDefinition d = MakeDocument("T", {{"A", FieldTypeInt32, 4}, {"B", FieldTypeInt32, 4}});
    c.change(d);
    std::vector<uint8_t> bytes = {3, 0, 0, 0, 1, 0, 0, 0};
    DocumentDefinition stored = d;
    // The definition record is written with a row size 4 below d's, while the field records come
    // from d unchanged.
    stored.rowSize -= 4;
    AppendDocumentDefinition(bytes, stored);
    // Field records follow the document record, then the extension record and its field
    // extensions.
    for (const FieldDefinition& f : d.fields) AppendFieldDefinition(bytes, f);
    DocumentExtension e = MakeExtension(d);
    AppendDocumentExtension(bytes, e);
    for (const FieldExtension& f : e.fields) AppendFieldExtension(bytes, f);
    WriteWholeFile(Path("_TABLES.DAT"), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(ReadDocumentFormatsFromDisk(), -1);
    EXPECT_EQ(GetNumDocuments(), 0);
    // This is removed so the next case's FileExists check sees only what its own ini parse writes.
    std::filesystem::remove(Path("_TABLES.DAT"));
  }
}

}  // namespace
