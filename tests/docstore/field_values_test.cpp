/*
 * Checks how a document row's field values are set from text, raw bytes and numbers, read back as
 * text, integers, doubles and dates, and looked up by name or number. Several tests use
 * GuardedRow, which puts the field under test between two guard fields filled with a known byte. A
 * write that strays past its field, or a refused write that still changes bytes, then shows up.
 * Table-driven cases make one call each, and the stored form they check is chosen by which
 * expectation the case fills in. Messages are read with GetLastMessage, so each message check must
 * directly follow the call it is about.
 */
#include "docstore/field_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "docstore_fixture.h"
#include "foundation/log.h"

namespace {

// Fill byte for the whole guarded row. Any byte outside the field that no longer holds it after a
// call shows a write outside the field.
constexpr uint8_t kGuard = 0xAA;

// A row of three fields: a guard before, the field under test, a guard after.
struct GuardedRow {
  // BEFORE and AFTER each take 8 bytes and fields are laid out in order, so VALUE starts at offset
  // 8.
  DocumentDefinition definition;
  // Sized to rowSize and filled with kGuard, so every byte outside VALUE is a guard, including any
  // bytes after AFTER.
  std::vector<uint8_t> row;

  // type, size and maxLen apply to VALUE only. Types without a text length pass maxLen 0.
  GuardedRow(int32_t type, int32_t size, int32_t maxLen)
      : definition(MakeDocument("T", {{"BEFORE", FieldTypeInt32, 8},
                                      {"VALUE", type, size, maxLen},
                                      {"AFTER", FieldTypeInt32, 8}})),
        row(static_cast<size_t>(definition.rowSize), kGuard) {}

  // Offset 8 follows from BEFORE's 8-byte size. Changing the guard fields' sizes means changing
  // this too.
  const uint8_t* Field() const { return row.data() + 8; }
  // Copies the field's first 4 bytes with memcpy, which avoids an unaligned or type-punned read.
  // Numeric cases compare this word.
  uint32_t Word() const {
    uint32_t v;
    std::memcpy(&v, Field(), 4);
    return v;
  }
  // Same as Word, but for the 8 bytes of a floating-point field.
  double Double() const {
    double v;
    std::memcpy(&v, Field(), 8);
    return v;
  }
  // strnlen bounds the read at size, so a text that fills the field with no terminator still
  // yields at most size bytes.
  std::string Text(int32_t size) const {
    const char* p = reinterpret_cast<const char*>(Field());
    return std::string(p, strnlen(p, static_cast<size_t>(size)));
  }
  // size is the field's size in bytes. Bytes from 8 up to 8 plus size are skipped, and every other
  // byte must still hold kGuard.
  bool GuardsIntact(int32_t size) const {
    for (size_t i = 0; i < row.size(); ++i) {
      bool inField = i >= 8 && i < 8 + static_cast<size_t>(size);
      if (!inField && row[i] != kGuard) return false;
    }
    return true;
  }
  // Used after a refused call. Every byte of the field must still be kGuard, which shows that a
  // refusal writes nothing, not even part of a value.
  bool FieldUntouched(int32_t size) const {
    for (int32_t i = 0; i < size; ++i) {
      if (Field()[i] != kGuard) return false;
    }
    return true;
  }
};

// One case: the field to build, the text to set, and what should follow. Only one expectation is
// checked, in this order: a refusal, then stored text when stored is set, then a double for
// floating point, then the first word.
struct SetCase {
  int32_t type;
  int32_t size;
  int32_t maxLen = 0;
  const char* text;
  // 0 for success, -1 for a refusal. The default lets success cases leave it out.
  int result = 0;
  uint32_t word = 0;             // numeric types: the stored first word
  const char* stored = nullptr;  // text types: the stored text
  double real = 0;               // floating point: the stored double
};

TEST(FieldValues, SetFieldFromStringByType) {
  // Largest value a 4-byte unsigned field takes, expected back from the DWord maximum.
  const uint32_t kMax = 0xFFFFFFFF;
  // Dates read day/month/year into one 4-byte word of seconds. 31/02/2020 is no real day, and
  // 1/1/2107 is past what an unsigned 4-byte count of seconds from 01/01/1970 reaches, so both are
  // refused. String and ASCII refuse a text longer than MaxLen rather than cut it. UTF8 counts
  // MaxLen in characters, but the bytes plus a terminator must also fit the size. So four two-byte
  // characters, 8 bytes, are refused in an 8-byte field, while three, 6 bytes, fit.
  const SetCase cases[] = {
      {.type = FieldTypeCurrency, .size = 4, .text = "0"},
      {.type = FieldTypeCurrency, .size = 4, .text = "1.005", .word = 100},
      {.type = FieldTypeCurrency, .size = 4, .text = "12.345", .word = 1234},
      {.type = FieldTypeCurrency, .size = 4, .text = "-0.015", .word = static_cast<uint32_t>(-1)},
      {.type = FieldTypeCurrency, .size = 4, .text = "-2.5", .word = static_cast<uint32_t>(-250)},
      {.type = FieldTypeCurrency, .size = 4, .text = "0.29", .word = 29},
      // A value the field cannot keep is refused, never saturated or cut.
      {.type = FieldTypeCurrency, .size = 4, .text = "1e12", .result = -1},
      {.type = FieldTypeCurrency, .size = 4, .text = "-1e300", .result = -1},
      {.type = FieldTypeCurrency, .size = 4, .text = "nan", .result = -1},
      {.type = FieldTypeCurrency, .size = 4, .text = "12x", .result = -1},
      {.type = FieldTypeCurrency, .size = 4, .text = " "},
      {.type = FieldTypeInt8, .size = 4, .text = "300", .word = 300},
      {.type = FieldTypeInteger, .size = 4, .text = "  -42 ", .word = static_cast<uint32_t>(-42)},
      {.type = FieldTypeInteger, .size = 4, .text = "  -42abc", .result = -1},
      {.type = FieldTypeInt16, .size = 4, .text = "abc", .result = -1},
      {.type = FieldTypeInt16, .size = 4, .text = ""},
      {.type = FieldTypeInt32, .size = 8, .text = "99999999999", .result = -1},
      {.type = FieldTypeInt32, .size = 4, .text = "-99999999999", .result = -1},
      // Unsigned fields hold 0 to 4294967295 and nothing else: no wrapping, no saturation.
      {.type = FieldTypeDWord, .size = 4, .text = "4294967295", .word = kMax},
      {.type = FieldTypeDWord, .size = 4, .text = "2147483648", .word = 0x80000000},
      {.type = FieldTypeWord, .size = 4, .text = "4294967296", .result = -1},
      {.type = FieldTypeByte, .size = 4, .text = "-5", .result = -1},
      {.type = FieldTypeByte, .size = 4, .text = " -0 "},
      {.type = FieldTypeDWord, .size = 4, .text = ""},
      {.type = FieldTypeBLOB, .size = 4, .text = "  123x", .result = -1},
      {.type = FieldTypeBLOB, .size = 8, .text = " +123 ", .word = 123},
      {.type = FieldTypeDate, .size = 8, .text = ""},
      {.type = FieldTypeDate, .size = 4, .text = "29/02/2024", .word = 1709164800},
      {.type = FieldTypeDate, .size = 4, .text = "31/02/2020", .result = -1},
      {.type = FieldTypeDate, .size = 4, .text = "1/1/2107", .result = -1},
      {.type = FieldTypeTime, .size = 4, .text = "01/01/2000", .result = -1},
      {.type = FieldTypeFloatingPoint, .size = 8, .text = "2.5", .real = 2.5},
      {.type = FieldTypeFloatingPoint, .size = 8, .text = "junk", .result = -1},
      {.type = FieldTypeFloatingPoint, .size = 8, .text = "", .real = 0.0},
      {.type = FieldTypeFloatingPoint, .size = 8, .text = "1e999", .result = -1},
      {.type = FieldTypeFloatingPoint, .size = 8, .text = "nan", .result = -1},
      // Decimal text becomes the nearest double; below the smallest, that is 0.
      {.type = FieldTypeFloatingPoint, .size = 8, .text = "0.1", .real = 0.1},
      {.type = FieldTypeFloatingPoint, .size = 8, .text = "1e-400", .real = 0.0},
      {.type = FieldTypeString, .size = 8, .maxLen = 5, .text = "abcdefgh", .result = -1},
      {.type = FieldTypeString, .size = 8, .maxLen = 5, .text = "abcde", .stored = "abcde"},
      {.type = FieldTypeString, .size = 8, .maxLen = 5, .text = "abc", .stored = "abc"},
      {.type = FieldTypeASCII, .size = 8, .maxLen = 5, .text = "abcdefgh", .result = -1},
      {.type = FieldTypeASCII, .size = 8, .maxLen = 5, .text = "abcde", .stored = "abcde"},
      {.type = FieldTypeUTF8, .size = 24, .maxLen = 5, .text = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       .stored = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {.type = FieldTypeUTF8, .size = 24, .maxLen = 5, .text = "abcdef", .result = -1},
      {.type = FieldTypeUTF8, .size = 24, .maxLen = 5, .text = "\xC3\x41", .result = -1},
      // Within MaxLen characters but more bytes than the field holds: refused.
      {.type = FieldTypeUTF8, .size = 8, .maxLen = 5, .text = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       .result = -1},
      {.type = FieldTypeUTF8, .size = 8, .maxLen = 5, .text = "\xC3\xA9\xC3\xA9\xC3\xA9",
       .stored = "\xC3\xA9\xC3\xA9\xC3\xA9"},
      // What a database refuses as UTF-8 is refused here: overlong forms, surrogates.
      {.type = FieldTypeUTF8, .size = 24, .maxLen = 5, .text = "\xC0\xAF", .result = -1},
      {.type = FieldTypeUTF8, .size = 24, .maxLen = 5, .text = "\xED\xA0\x80", .result = -1},
      {.type = FieldTypeUTF8, .size = 24, .maxLen = 5, .text = "\xF4\x90\x80\x80", .result = -1},
  };
  for (const SetCase& c : cases) {
    // The table has no case names, so the trace shows each case's type and text when it fails.
    SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + " text >" + c.text + "<");
    // A fresh row per case, so one case's writes never reach the next.
    GuardedRow r(c.type, c.size, c.maxLen);
    // ASSERT ends the whole test on the first wrong result, because the checks below would
    // otherwise read a value the case did not expect.
    ASSERT_EQ(SetFieldFromString(&r.definition, "value", r.row.data(), c.text), c.result);
    // Checked for refusals and successes alike: no case may write outside VALUE.
    EXPECT_TRUE(r.GuardsIntact(c.size));
    if (c.result != 0) {
      EXPECT_TRUE(r.FieldUntouched(c.size));
    } else if (c.stored != nullptr) {
      // Compares the stored text up to the first NUL within the field.
      EXPECT_EQ(r.Text(c.size), c.stored);
    } else if (c.type == FieldTypeFloatingPoint) {
      EXPECT_EQ(r.Double(), c.real);
    } else {
      // Signed results are compared as their 32-bit pattern, so -42 is expected as 0xFFFFFFD6.
      EXPECT_EQ(r.Word(), c.word);
      // Integer-like values use the first 4 bytes only.
      for (int32_t i = 4; i < c.size; ++i) EXPECT_EQ(r.Field()[i], kGuard);
    }
  }
}

TEST(FieldValues, SetFieldFromStringMessages) {
  // Clears earlier log state, so each GetLastMessage below reflects only the call just before it.
  ResetLogState();
  GuardedRow r(FieldTypeDate, 4, 0);
  // A name that matches no field is refused before the text is parsed, and the message repeats the
  // name as given.
  EXPECT_EQ(SetFieldFromString(&r.definition, "MISSING", r.row.data(), "1"), -1);
  EXPECT_EQ(GetLastMessage(), "Could not find field MISSING in document T to set its value");
  EXPECT_EQ(SetFieldFromString(&r.definition, "VALUE", r.row.data(), "31/02/2020"), -1);
  EXPECT_EQ(GetLastMessage(),
            "Unable to set field VALUE in document T as >31/02/2020< does not appear to be a "
            "valid date");
  GuardedRow t(FieldTypeTime, 4, 0);
  // Time fields are not set from text: any text gets the unknown-type message.
  EXPECT_EQ(SetFieldFromString(&t.definition, "VALUE", t.row.data(), "1"), -1);
  EXPECT_EQ(GetLastMessage(), "Unknown FieldType for field VALUE in document T");
  // An ASCII field of 4 bytes with MaxLen 3, so four characters are over MaxLen even though they
  // fit the bytes.
  GuardedRow a(FieldTypeASCII, 4, 3);
  EXPECT_EQ(SetFieldFromString(&a.definition, "VALUE", a.row.data(), "abcd"), -1);
  EXPECT_EQ(GetLastMessage(), "Unable to set field VALUE in document T as >abcd< as it is too long");
  GuardedRow u(FieldTypeUTF8, 8, 1);
  // A lone 0xFF byte cannot start any UTF-8 sequence. The message repeats the raw byte between the
  // angle brackets.
  EXPECT_EQ(SetFieldFromString(&u.definition, "VALUE", u.row.data(), "\xFF"), -1);
  EXPECT_EQ(GetLastMessage(),
            "Unable to set field VALUE in document T as >\xFF< is not valid UTF-8");
  // What the field cannot keep is named with the range of its type.
  const struct {
    int32_t type;
    const char* text;
    const char* message;
  } refusals[] = {
      {FieldTypeInt16, "2147483648", "Unable to set field VALUE in document T as >2147483648< is not a number from "
                                     "-2147483648 to 2147483647"},
      {FieldTypeByte, "x", "Unable to set field VALUE in document T as >x< is not a number from 0 to 4294967295"},
      {FieldTypeCurrency, "21474836.48", "Unable to set field VALUE in document T as >21474836.48< is not a number "
                                         "from -21474836.48 to 21474836.47"},
      {FieldTypeCurrency, "12x", "Unable to set field VALUE in document T as >12x< is not a number"},
      {FieldTypeFloatingPoint, "-inf", "Unable to set field VALUE in document T as >-inf< is not a number from "
                                       "-1.7976931348623157e+308 to 1.7976931348623157e+308"},
  };
  for (const auto& refusal : refusals) {
    // Size 8 for every type, so the floating-point field has room for its double.
    GuardedRow n(refusal.type, 8, 0);
    EXPECT_EQ(SetFieldFromString(&n.definition, "VALUE", n.row.data(), refusal.text), -1);
    EXPECT_EQ(GetLastMessage(), refusal.message);
  }
  // A NUL byte inside a text is refused, not taken as its end.
  GuardedRow nul(FieldTypeString, 8, 7);
  // SetFieldFromText takes a length, so the NUL at index 2 lies inside the 5-byte view. Field
  // number 1 is VALUE, and the message shows the text only up to the NUL.
  EXPECT_EQ(SetFieldFromText(&nul.definition, 1, nul.row.data(), std::string_view("12\0" "34", 5)), -1);
  EXPECT_EQ(GetLastMessage(), "Unable to set field VALUE in document T as >12< holds a NUL byte");
  EXPECT_TRUE(nul.FieldUntouched(8));
  // A null definition or a null text is refused with -1.
  EXPECT_EQ(SetFieldFromString(nullptr, "VALUE", u.row.data(), "x"), -1);
  EXPECT_EQ(SetFieldFromString(&u.definition, "VALUE", u.row.data(), nullptr), -1);
}

// The server's own texts (messages, user names) are cut to their field, never past a
// character of a UTF8 field; a field that holds no text takes the text as it is.
TEST(FieldValues, ServerTextsAreCutToTheirField) {
  // S is cut at MaxLen 5. U is cut to at most 4 bytes and then back to a whole character. The
  // letter a plus two two-byte characters is 5 bytes, and keeping 4 would split the second
  // character, so 3 bytes remain.
  DocumentDefinition d = MakeDocument("T", {{"S", FieldTypeString, 8, 5},
                                           {"U", FieldTypeUTF8, 8, 4},
                                           {"N", FieldTypeInt32, 4}});
  const struct {
    const char* field;
    const char* text;
    const char* cut;
  } cases[] = {
      {"S", "abcdefgh", "abcde"},
      {"s", "abc", "abc"},
      {"U", "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},
      {"U", "a\xC3\xA9\xC3\xA9", "a\xC3\xA9"},
      {"N", "123456789", "123456789"},
      {"NONE", "abcdefgh", "abcdefgh"},
  };
  // Field names match regardless of case, as the lower-case s shows. N, a numeric field, and NONE,
  // no field at all, return the text unchanged.
  for (const auto& c : cases) EXPECT_EQ(CutTextToField(&d, c.field, c.text), c.cut) << c.field << " " << c.text;
}

// A whole row image from a client: each field must hold what its field keeps as it stands.
TEST(FieldValues, RowImagesThatCannotBeKeptAsTheyStandAreNamed) {
  const DocumentDefinition d = MakeDocument("T", {{"S", FieldTypeString, 8, 5},
                                                 {"U", FieldTypeUTF8, 8, 4},
                                                 {"F", FieldTypeFloatingPoint, 8},
                                                 {"I", FieldTypeInt32, 4}});
  const struct {
    int field;
    std::string bytes;  // put at the field's offset
    const char* fault;  // nullptr when the row can be kept
  } cases[] = {
      {0, "abcde", nullptr},
      {1, "\xC3\xA9\xC3\xA9", nullptr},
      {3, "\xFF\xFF\xFF\xFF", nullptr},
      {0, "abcdef", "the text of field S is longer than it holds"},
      {0, "abcdefgh", "the text of field S is longer than it holds"},
      {1, "\xFF", "the text of field U is not valid UTF-8"},
      {2, std::string("\0\0\0\0\0\0\xF0\x7F", 8), "field F holds no finite number"},
      {2, std::string("\0\0\0\0\0\0\xF8\x7F", 8), "field F holds no finite number"},
  };
  for (const auto& c : cases) {
    // A zeroed row per case, so every other field stays zero. The cases expecting no refusal show
    // that zero fields are accepted.
    std::vector<uint8_t> row(static_cast<size_t>(d.rowSize), 0);
    // The field is chosen by its position in the definition, not by name. S at 8 bytes with MaxLen
    // 5 refuses six characters even though they fit the bytes.
    std::memcpy(row.data() + d.fields[static_cast<size_t>(c.field)].offset, c.bytes.data(), c.bytes.size());
    // An empty optional means the row can be kept as it stands; otherwise the text names what is
    // wrong.
    const std::optional<std::string> fault = RowImageFault(&d, row.data());
    EXPECT_EQ(fault.value_or("none"), c.fault ? c.fault : "none") << c.field << " " << c.bytes;
  }
}

// SetFieldValue copies a field's raw bytes. For a UTF8 field, the bytes up to the terminator must
// be valid UTF-8, no more than MaxLen characters, and leave room for the terminator in the field.
TEST(FieldValues, RawValuesOfUTF8FieldsAreCheckedToo) {
  const struct {
    const char* value;  // the field's bytes up to its terminator
    int result;
  } cases[] = {
      {"\xC3\xA9t\xC3\xA9", 0},
      {"", 0},
      {"\xE9t\xE9", -1},                // Latin-1, not UTF-8
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", -1},  // 8 bytes: no room for the terminator
      {"abcdef", -1},                    // more than MaxLen characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    GuardedRow r(FieldTypeUTF8, 8, 5);
    // A zeroed source of the field's 8 bytes. A value of 8 bytes fills it and leaves no
    // terminator.
    uint8_t source[8] = {};
    // The copy is bounded by the source's size, so no case writes past it.
    std::memcpy(source, c.value, std::min<size_t>(std::strlen(c.value), sizeof source));
    // Field number 1 is VALUE, between the guards.
    ASSERT_EQ(SetFieldValue(&r.definition, 1, r.row.data(), source), c.result);
    EXPECT_TRUE(r.GuardsIntact(8));
    if (c.result == 0) {
      EXPECT_EQ(r.Text(8), c.value);
    } else {
      EXPECT_TRUE(r.FieldUntouched(8));
    }
  }
  // 8-bit text fields take any bytes.
  GuardedRow s(FieldTypeString, 8, 5);
  const uint8_t latin1[8] = {0xE9, 't', 0xE9, 0, 0, 0, 0, 0};
  EXPECT_EQ(SetFieldValue(&s.definition, 1, s.row.data(), latin1), 0);
  EXPECT_EQ(s.Text(8), "\xE9t\xE9");
}

// Each entry is name:value ended by a NUL, and an empty entry ends the list, so ignored:1 is never
// read. The value runs from the first colon to the end of the entry, so Notes takes a:b. Names
// match regardless of case.
TEST(FieldValues, StringListSetsFieldsInOrder) {
  DocumentDefinition d = MakeDocument(
      "T", {{"Notes", FieldTypeString, 16, 15}, {"Count", FieldTypeInt32, 4}});
  std::vector<uint8_t> row(static_cast<size_t>(d.rowSize), 0);
  const char list[] = "Notes:a:b\0count:5\0\0ignored:1";
  // The length covers the whole array, including the bytes past the empty entry.
  ASSERT_EQ(SetRowColumnValuesFromStringList(&d, row.data(), list, sizeof(list)), 0);
  char text[32];
  EXPECT_EQ(GetFieldAsString(&d, 0, row.data(), text, sizeof(text)), 0);
  EXPECT_STREQ(text, "a:b");
  EXPECT_EQ(GetFieldAsInt(&d, 1, row.data()), 5);

  // Entries apply one at a time. Count is set before the entry with no colon stops the list, and
  // Notes after it is never reached.
  const char failing[] = "Count:7\0Nothing here\0Notes:zz\0";
  EXPECT_EQ(SetRowColumnValuesFromStringList(&d, row.data(), failing, sizeof(failing)), -1);
  EXPECT_EQ(GetLastMessage(), "SetRowColumnValuesFromStringList:Missing colon");
  EXPECT_EQ(GetFieldAsInt(&d, 1, row.data()), 7);  // set before the failure, kept
  GetFieldAsString(&d, 0, row.data(), text, sizeof(text));
  EXPECT_STREQ(text, "a:b");

  // A list cut off without its terminators ends at its length.
  const char unterminated[] = {'C', 'o', 'u', 'n', 't', ':', '9'};
  EXPECT_EQ(SetRowColumnValuesFromStringList(&d, row.data(), unterminated, sizeof(unterminated)),
            0);
  EXPECT_EQ(GetFieldAsInt(&d, 1, row.data()), 9);
}

// Numeric and date fields return the text length, and text fields return 0. When a number does not
// fit the buffer, the buffer is emptied and the return is the size needed with its terminator, so
// -7 gives 3. A size of 1 and a field number past the end give -1.
TEST(FieldValues, FieldAsStringBufferContract) {
  DocumentDefinition d = MakeDocument("T", {{"I", FieldTypeInteger, 4},
                                           {"S", FieldTypeString, 12, 11},
                                           {"D", FieldTypeDate, 4},
                                           {"C", FieldTypeCurrency, 4},
                                           {"F", FieldTypeFloatingPoint, 8},
                                           {"U", FieldTypeDWord, 4}});
  std::vector<uint8_t> row(static_cast<size_t>(d.rowSize), 0);
  ASSERT_EQ(SetFieldInt(&d, 0, row.data(), -7), 0);
  ASSERT_EQ(SetFieldFromString(&d, "S", row.data(), "hello world"), 0);
  // -199 hundredths is read back as -1.99. The DWord's -1 is kept as its 32-bit pattern and read
  // back as 4294967295.
  ASSERT_EQ(SetFieldInt(&d, 3, row.data(), -199), 0);
  ASSERT_EQ(SetFieldDouble(&d, 4, row.data(), 3e9), 0);
  ASSERT_EQ(SetFieldInt(&d, 5, row.data(), -1), 0);

  char buffer[64];
  // Starts non-empty, so the check below shows the buffer was emptied.
  std::strcpy(buffer, "xx");
  EXPECT_EQ(GetFieldAsString(&d, 0, row.data(), buffer, 2), 3);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(GetFieldAsString(&d, 0, row.data(), buffer, 3), 2);
  EXPECT_STREQ(buffer, "-7");
  EXPECT_EQ(GetFieldAsString(&d, 0, row.data(), buffer, 1), -1);
  EXPECT_EQ(GetFieldAsString(&d, 6, row.data(), buffer, 64), -1);

  EXPECT_EQ(GetFieldAsString(&d, 1, row.data(), buffer, 64), 0);
  EXPECT_STREQ(buffer, "hello world");
  // Text is cut to the buffer size minus one for the terminator: a size of 6 keeps five characters
  // and still returns 0.
  EXPECT_EQ(GetFieldAsString(&d, 1, row.data(), buffer, 6), 0);  // text is cut, not refused
  EXPECT_STREQ(buffer, "hello");

  // A zero date reads 01/01/1970, day first, 10 characters.
  EXPECT_EQ(GetFieldAsString(&d, 2, row.data(), buffer, 64), 10);
  EXPECT_STREQ(buffer, "01/01/1970");
  EXPECT_EQ(GetFieldAsString(&d, 3, row.data(), buffer, 64), 5);
  EXPECT_STREQ(buffer, "-1.99");
  GetFieldAsString(&d, 4, row.data(), buffer, 64);
  EXPECT_STREQ(buffer, "3000000000");
  // CSV takes the shortest text that reads back to the same double.
  GetFieldAsStringForCSV(&d, 4, row.data(), buffer, 64);
  EXPECT_STREQ(buffer, "3e+09");
  GetFieldAsString(&d, 5, row.data(), buffer, 64);
  EXPECT_STREQ(buffer, "4294967295");

  // A stored text without its terminator is read only within its field.
  std::memset(row.data() + d.fields[1].offset, 'z', 12);
  EXPECT_EQ(GetFieldAsString(&d, 1, row.data(), buffer, 64), 0);
  EXPECT_STREQ(buffer, "zzzzzzzzzzz");
}

TEST(FieldValues, NumericReadings) {
  DocumentDefinition d = MakeDocument("T", {{"F", FieldTypeFloatingPoint, 8},
                                           {"C", FieldTypeCurrency, 4},
                                           {"U", FieldTypeDWord, 4},
                                           {"D", FieldTypeDate, 4},
                                           {"S", FieldTypeString, 8, 7}});
  std::vector<uint8_t> row(static_cast<size_t>(d.rowSize), 0);
  const struct {
    double value;
    int32_t asInt;
  } doubles[] = {{3e9, 0}, {-3e9, 0}, {-2.7, -2}, {2147483647.0, 2147483647}, {NAN, 0},
                 {INFINITY, 0}};
  for (const auto& c : doubles) {
    SetFieldDouble(&d, 0, row.data(), c.value);
    EXPECT_EQ(GetFieldAsInt(&d, 0, row.data()), c.asInt) << c.value;
  }
  SetFieldInt(&d, 1, row.data(), -199);
  // -199 hundredths is -1.99, which as an int is cut to -1.
  EXPECT_EQ(GetFieldAsInt(&d, 1, row.data()), -1);
  EXPECT_DOUBLE_EQ(GetFieldAsDouble(&d, 1, row.data()), -1.99);
  SetFieldInt(&d, 2, row.data(), -1);
  EXPECT_EQ(GetFieldAsDouble(&d, 2, row.data()), 4294967295.0);
  // 4000000000 does not fit int32_t, so it is passed as its bit pattern, and the date field keeps
  // it unsigned.
  SetFieldInt(&d, 3, row.data(), static_cast<int32_t>(4000000000u));
  // GetFieldAsInt gives 0 for a value past the 32-bit signed range, while GetDateFieldSeconds
  // returns the full unsigned value.
  EXPECT_EQ(GetFieldAsInt(&d, 3, row.data()), 0);
  EXPECT_EQ(GetDateFieldSeconds(&d, 3, row.data()), 4000000000LL);
  // A non-date field reads -1, and a field number past the definition reads 0.
  EXPECT_EQ(GetDateFieldSeconds(&d, 2, row.data()), -1);
  EXPECT_EQ(GetDateFieldSeconds(&d, 9, row.data()), 0);
  // A text field reads as 0 whether asked for an int or a double.
  EXPECT_EQ(GetFieldAsInt(&d, 4, row.data()), 0);
  EXPECT_EQ(GetFieldAsDouble(&d, 4, row.data()), 0.0);

  char buffer[32];
  // Returns the formatted length, 10 for a year-month-day date.
  EXPECT_EQ(FormatDateField(&d, 3, row.data(), "%Y-%m-%d", buffer, sizeof(buffer)), 10);
  EXPECT_STREQ(buffer, "2096-10-02");
  // A 4-byte buffer cannot hold the 10 characters, so the call returns -1 rather than a cut date.
  EXPECT_EQ(FormatDateField(&d, 3, row.data(), "%Y-%m-%d", buffer, 4), -1);
  EXPECT_EQ(FormatDateField(&d, 2, row.data(), "%Y", buffer, sizeof(buffer)), -1);
}

TEST(FieldValues, LookupsAndRawAccess) {
  DocumentDefinition d = MakeDocument("T", {{"First", FieldTypeInt32, 4},
                                           {"Second", FieldTypeString, 10, 9},
                                           {"Third", FieldTypeFloatingPoint, 8}});
  // Only fields 1 and 2 are given a display name and a comment.
  std::strcpy(d.fields[1].displayName, "Second field");
  std::strcpy(d.fields[2].comment, "a double");
  // Lookups ignore case. An empty or unknown name gives -1.
  EXPECT_EQ(GetFieldIndex(&d, "SECOND"), 1);
  EXPECT_EQ(GetFieldIndex(&d, ""), -1);
  EXPECT_EQ(GetFieldIndex(&d, "Fourth"), -1);
  EXPECT_EQ(GetFieldDefinition(&d, "third"), &d.fields[2]);
  // Offsets are the sum of earlier sizes: First's 4 plus Second's 10 gives 14 for Third. A given
  // name is used in place of the number 0.
  EXPECT_EQ(GetFieldOffset(&d, "third", 0), 14);
  EXPECT_EQ(GetFieldOffset(&d, nullptr, 1), 4);
  // With no name the number is used, and 3 is past the last field.
  EXPECT_EQ(GetFieldOffset(&d, nullptr, 3), -1);
  EXPECT_EQ(GetFieldCount(&d), 3);
  EXPECT_EQ(GetFieldCount(nullptr), -1);
  EXPECT_EQ(GetFieldSize(&d, 2), 8);
  EXPECT_EQ(GetFieldMaxLen(&d, 1), 9);
  EXPECT_EQ(GetFieldSize(&d, -1), -1);
  int maxLen = -5;
  // The -5 start shows that maxLen is written through the pointer.
  EXPECT_EQ(GetFieldTypeAndMaxLen(&d, 1, &maxLen), FieldTypeString);
  EXPECT_EQ(maxLen, 9);
  // An unknown field number returns type 0.
  EXPECT_EQ(GetFieldTypeAndMaxLen(&d, 3, &maxLen), 0);

  char buffer[16];
  // Name getters return the text length. A buffer too small for the text gets an empty string and
  // the size needed with its terminator: the 12-character display name gives 13.
  EXPECT_EQ(GetFieldName(&d, 0, buffer, sizeof(buffer)), 5);
  EXPECT_STREQ(buffer, "First");
  EXPECT_EQ(GetFieldDisplayName(&d, 0, buffer, sizeof(buffer)), 5);  // falls back to the name
  EXPECT_STREQ(buffer, "First");
  EXPECT_EQ(GetFieldDisplayName(&d, 1, buffer, 12), 13);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(GetFieldComment(&d, 2, buffer, sizeof(buffer)), 8);
  EXPECT_STREQ(buffer, "a double");
  // A buffer size of 0 gives -1.
  EXPECT_EQ(GetFieldName(&d, 0, buffer, 0), -1);

  std::vector<uint8_t> row(static_cast<size_t>(d.rowSize), 0);
  // SetFieldValue and GetFieldValue copy the field's full 10 bytes, so the whole arrays compare
  // equal.
  const char source[10] = "raw text";
  ASSERT_EQ(SetFieldValue(&d, 1, row.data(), source), 0);
  char target[10] = {};
  ASSERT_EQ(GetFieldValue(&d, 1, row.data(), target), 0);
  EXPECT_EQ(std::memcmp(source, target, 10), 0);
  EXPECT_EQ(SetFieldValue(&d, 3, row.data(), source), -1);

  // A field whose layout reaches past the row image is never touched.
  d.fields[2].offset = d.rowSize - 4;
  EXPECT_EQ(SetFieldDouble(&d, 2, row.data(), 1.0), -1);
  EXPECT_EQ(SetFieldFromString(&d, "Third", row.data(), "1"), -1);
}

TEST(FieldValues, DefinitionAllocation) {
  // Gives numFields fields with zero sizes, an empty list for 0 and null for a negative count. The
  // Ex form gives a definition and an extension of the same count.
  auto d = CreateDocumentDefinition(3);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->numFields, 3);
  ASSERT_EQ(d->fields.size(), 3u);
  EXPECT_EQ(d->fields[2].size, 0);
  EXPECT_EQ(CreateDocumentDefinition(0)->fields.size(), 0u);
  EXPECT_EQ(CreateDocumentDefinition(-1), nullptr);
  auto ex = CreateDocumentDefinitionEx(2);
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(ex->definition.fields.size(), 2u);
  EXPECT_EQ(ex->extension.fields.size(), 2u);
  // The free functions empty the field lists, and a null definition is accepted.
  FreeFieldDefinitions(&ex->definition);
  FreeFieldExtensions(&ex->extension);
  EXPECT_TRUE(ex->definition.fields.empty());
  EXPECT_TRUE(ex->extension.fields.empty());
  FreeFieldDefinitions(nullptr);
  EXPECT_EQ(AllocFieldExtensions(4).size(), 4u);
  EXPECT_TRUE(AllocFieldDefinitions(-3).empty());
}

}  // namespace
