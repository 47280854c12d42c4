// Validating tags: one value against its field, a whole tag text against its document,
// the report they make, and the promise that what validation passes, setting the field
// accepts.
#include "docstore/tag_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docstore/field_values.h"
#include "foundation/byteorder.h"
#include "docstore_fixture.h"

namespace {

// One value check: the text given to ValidateFieldValue, the blank mode passed with it, the
// expected return (1 valid, 0 invalid) and the single report line expected under the field label
// "F".
struct Case {
  const char* value;
  int mode;
  int valid;
  const char* line;  // the report line, "" when none
};

// Each test body rebuilds a one-field document "DOC" with its extension through Field, then hands
// cases to Run. The field is always index 0 and labelled "F".
class ValueValidation : public ::testing::Test {
 protected:
  // One field of the type.
  void Field(int32_t type, int32_t size, int32_t maxLen = 0, uint32_t flags = 0) {
    // Field replaces both d_ and e_, so bounds such as minInt must be set on e_ after each Field
    // call. The flags go onto d_ before MakeExtension reads it.
    d_ = MakeDocument("DOC", {{"F", type, size, maxLen}});
    d_.fields[0].flags = flags;
    e_ = MakeExtension(d_);
  }
  // Each case gets a fresh report and failure count, so lines never carry over between cases. A
  // failing case must leave exactly the header plus one line, for example "VALID:0:Tags
  // invalid\r\nF:Not an integer\r\n", and failed set to 1. A passing case must leave the report
  // empty and failed at 0.
  void Run(const std::vector<Case>& cases, bool strictDate = false) {
    for (const Case& c : cases) {
      std::string report;
      int failed = 0;
      EXPECT_EQ(ValidateFieldValue(&d_, &e_, 0, c.value, c.mode, report, failed, true, false, strictDate), c.valid)
          << c.value;
      const std::string expected = c.line[0] ? std::string("VALID:0:Tags invalid\r\nF:") + c.line + "\r\n" : "";
      EXPECT_EQ(report, expected) << c.value;
      EXPECT_EQ(failed, expected.empty() ? 0 : 1) << c.value;
    }
  }
  DocumentDefinition d_;
  DocumentExtension e_;
};

// With bounds of -10 and 10 the spaces around " 7 " are accepted and 11 fails the range. A blank
// value passes under ValidateLeaveBlanks; under ValidateBlanksFail it is parsed and fails as "Not
// an integer".
TEST_F(ValueValidation, IntegersWithinTheirBounds) {
  Field(FieldTypeInteger, 4, 0, FieldFlagUseMinMax);
  e_.fields[0].minInt = -10;
  e_.fields[0].maxInt = 10;
  Run({{"-5", 0, 1, ""},
       {" 7 ", 0, 1, ""},
       {"11", 0, 0, "Value out of min/max range"},
       {"12a", 0, 0, "Not an integer"},
       {"", ValidateLeaveBlanks, 1, ""},
       {"", ValidateBlanksFail, 0, "Not an integer"}});
  // DWord bounds are inclusive, so 100 passes and 101 fails.
  Field(FieldTypeDWord, 4, 0, FieldFlagUseMinMax);
  e_.fields[0].minInt = 0;
  e_.fields[0].maxInt = 100;
  Run({{"100", 0, 1, ""}, {"101", 0, 0, "Value out of min/max range"}});

  // A required field whose value is only a space reports "Required but not present" rather than a
  // parse failure, even under ValidateBlanksFail.
  Field(FieldTypeInt32, 4, 0, FieldFlagRequired);
  Run({{" ", ValidateBlanksFail, 0, "Required but not present"}});
}

// Byte, Word, DWord and BLOB read their values with one parser: what validation passes,
// setting stores, and what it refuses, setting refuses too.
TEST_F(ValueValidation, UnsignedValuesRunFromZeroTo4294967295) {
  const struct {
    const char* value;
    const char* line;  // the report line, "" when valid
    uint32_t stored;
  } cases[] = {
      {"0", "", 0},
      {"2147483647", "", 2147483647u},
      {"2147483648", "", 2147483648u},
      {" 4294967295 ", "", 4294967295u},
      {"+12", "", 12},
      {"-0", "", 0},
      {"000000000000042", "", 42},
      {"4294967296", "Not an integer from 0 to 4294967295", 0},
      {"99999999999999999999999", "Not an integer from 0 to 4294967295", 0},
      {"-5", "Not an integer from 0 to 4294967295", 0},
      {"-4294967295", "Not an integer from 0 to 4294967295", 0},
      {"12a", "Not an integer", 0},
      {"0x10", "Not an integer", 0},
      {"1 2", "Not an integer", 0},
      {"-", "Not an integer", 0},
  };
  // Each case is checked twice with a size-4 field. Validation runs first, then SetFieldFromString
  // on a row filled with 0xAB. A refused value must leave the first four bytes as 0xABABABAB, so
  // setting writes nothing on failure. A digit string past 2^32-1, such as 4294967296, gets the
  // range message, not "Not an integer". "-0" is stored as 0 but "-5" is refused.
  for (int32_t type : {FieldTypeByte, FieldTypeWord, FieldTypeDWord, FieldTypeBLOB}) {
    Field(type, 4);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(type) + " >" + c.value + "<");
      Run({{c.value, ValidateLeaveBlanks, c.line[0] ? 0 : 1, c.line}});
      std::vector<uint8_t> row(static_cast<size_t>(d_.rowSize), 0xAB);
      const int set = SetFieldFromString(&d_, "F", row.data(), c.value);
      EXPECT_EQ(set, c.line[0] ? -1 : 0);
      // The first four bytes of the row are read as the field, little-endian. For example
      // "000000000000042" must read back as 42.
      EXPECT_EQ(GetU32LE(row.data()), c.line[0] ? 0xABABABABu : c.stored);
    }
  }
  // The bounds of a DWord field compare as unsigned words, past 2147483647 too.
  Field(FieldTypeDWord, 4, 0, FieldFlagUseMinMax);
  // These values exceed int32, so the casts keep their bit patterns as negatives (3000000000
  // becomes -1294967296, 4294967295 becomes -1). The cases show the comparison still treats them
  // as unsigned: 2999999999 falls below the minimum.
  e_.fields[0].minInt = static_cast<int32_t>(3000000000u);
  e_.fields[0].maxInt = static_cast<int32_t>(4294967295u);
  Run({{"3000000000", 0, 1, ""}, {"4294967295", 0, 1, ""}, {"2999999999", 0, 0, "Value out of min/max range"}});
}

// Currency accepts surrounding spaces and rejects trailing letters and "nan". A blank with mode 0
// passes.
TEST_F(ValueValidation, NumbersAndTexts) {
  Field(FieldTypeCurrency, 4);
  Run({{" 12.5 ", 0, 1, ""},
       {"12.5x", 0, 0, "Not a floating point number"},
       {"nan", 0, 0, "Not a floating point number"},
       {"", 0, 1, ""}});
  Field(FieldTypeFloatingPoint, 8, 0, FieldFlagUseMinMax);
  e_.fields[0].minDouble = 0.5;
  e_.fields[0].maxDouble = 1.5;
  // 1.5000000001 passes against a maximum of 1.5 while 1.6 fails, so the double bound is not
  // compared exactly.
  Run({{"1.5000000001", 0, 1, ""}, {"1.6", 0, 0, "Value out of min/max range"}});
  // Size 4, maximum length 3: "abc" fits and "abcd" fails.
  Field(FieldTypeString, 4, 3);
  Run({{"abc", 0, 1, ""}, {"abcd", 0, 0, "Value is longer than maximum length"}});
  Field(FieldTypeUTF8, 16, 3);
  // "été" is three characters in five bytes and passes, so maxLen counts characters. For invalid
  // UTF-8 the report lists the bytes in hex, ending with the terminator 00.
  Run({{"\xC3\xA9t\xC3\xA9", 0, 1, ""},
       {"a\xFF", 0, 0, "Value is not valid UTF-8: (61 FF 00 )"},
       // An encoded surrogate is no character a database stores.
       {"\xED\xA0\x80", 0, 0, "Value is not valid UTF-8: (ED A0 80 00 )"}});
  // Three characters of four bytes each do not fit eight bytes with the terminator.
  Field(FieldTypeUTF8, 8, 3);
  // Two four-byte characters make eight bytes, nine with the terminator, which exceeds the 8-byte
  // field. The count of 2 is under maxLen 3, yet the length message is given.
  Run({{"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 0, 0, "Value is longer than maximum length"}});
  Field(FieldTypeTime, 4);
  // Time fields are refused outright as unsupported.
  Run({{"10:00", 0, 0, "Field type unknown or unsupported"}});
}

TEST_F(ValueValidation, DatesTheCalendarDoesNotHaveFailWithOrWithoutTheStrictCheck) {
  Field(FieldTypeDate, 4);
  Run({{"31/02/2021", 0, 0, "Invalid date (dd/mm/yyyy)"},
       {"28/02/2021", 0, 1, ""},
       {"2021-02-01", 0, 0, "Invalid date (dd/mm/yyyy)"},
       {"", 0, 1, ""}});
  // The same bad day gives the generic date message without the strict check and "Day of the month
  // is invalid" with it. A month of 13 stays generic. 29/02/2024 is a leap day and passes, while
  // 29/02/2023 is not.
  Run({{"31/02/2021", 0, 0, "Day of the month is invalid"},
       {"29/02/2023", 0, 0, "Day of the month is invalid"},
       {"01/13/2021", 0, 0, "Invalid date (dd/mm/yyyy)"},
       {"29/02/2024", 0, 1, ""}},
      true);
}

TEST_F(ValueValidation, DateBoundsReachTheLastDateAFieldHolds) {
  Field(FieldTypeDate, 4, 0, FieldFlagUseMinMax);
  // 1 January 2000 to 1 January 2106: beyond 2038 the bounds are unsigned words.
  e_.fields[0].minInt = 946684800;
  // 4291747200 exceeds int32 and is stored as a wrapped negative. 01/01/2105 still passes below
  // it, and 02/01/2106, one day past, fails.
  e_.fields[0].maxInt = static_cast<int32_t>(4291747200u);
  Run({{"15/06/2100", 0, 1, ""},
       {"01/01/2105", 0, 1, ""},
       {"31/12/1999", 0, 0, "Value out of min/max range"},
       {"02/01/2106", 0, 0, "Value out of min/max range"}});
}

// Every value validation passes is one that setting the field takes, over every type.
TEST_F(ValueValidation, WhatValidationPassesSettingAccepts) {
  // The values mix plain numbers, overflows, impossible dates, dates around the last one a field
  // holds, over-long and invalid UTF-8 texts, hex and a lone sign. Each one is tried against every
  // type.
  const std::vector<const char*> values = {"",          "0",          "-1",        "12.5",        "1e9",
                                           "99999999999", "nan",       "inf",       "31/02/2021",  "29/02/2023",
                                           "01/01/2106",  "07/02/2106", "08/02/2106", "abcdefghij", "\xC3\xA9t\xC3\xA9",
                                           "a\xFF",       "  42  ",     "0x10",      "-"};
  // The type codes from FieldTypeInteger to FieldTypeUTF8 are walked as one integer range.
  // FieldTypeTime is skipped because validation always refuses it.
  for (int32_t type = FieldTypeInteger; type <= FieldTypeUTF8; ++type) {
    if (type == FieldTypeTime) continue;
    // Text fields get 12 bytes with maxLen 11, except UTF-8 with maxLen 2. That makes "abcdefghij"
    // fit the others while "été" fails UTF-8 validation and is skipped.
    Field(type, IsTextFieldType(type) ? 12 : 8, IsTextFieldType(type) ? (type == FieldTypeUTF8 ? 2 : 11) : 0);
    for (const char* value : values) {
      std::string report;
      int failed = 0;
      if (ValidateFieldValue(&d_, &e_, 0, value, ValidateLeaveBlanks, report, failed, true, false, false) != 1)
        continue;
      std::vector<uint8_t> row(static_cast<size_t>(d_.rowSize), 0);
      // Only values that validation passed reach this line, so any nonzero return from setting
      // breaks the promise.
      EXPECT_EQ(SetFieldFromString(&d_, "F", row.data(), value), 0) << "type " << type << " value " << value;
    }
  }
}

// Each type at the exact limits of what its field keeps passes validation and is stored
// as given; just past them (and with a NUL byte inside) validation names the fault and
// setting refuses, leaving the field as it was.
TEST_F(ValueValidation, ValuesAtTheLimitsOfTheirFieldPassAndJustPastThemFail) {
  const std::string fits(63, 'a');
  const std::string over(64, 'a');
  // Splitting the literal at "12\0" keeps "\034" from being read as one octal escape. The explicit
  // length 5 keeps the bytes after the NUL.
  const std::string nul("12\0" "34", 5);
  constexpr const char* kSigned = "Not an integer from -2147483648 to 2147483647";
  constexpr const char* kUnsigned = "Not an integer from 0 to 4294967295";
  // These bounds are -2147483648 and 2147483647 divided by 100.
  constexpr const char* kCurrency = "Not a number from -21474836.48 to 21474836.47";
  constexpr const char* kDouble = "Not a number from -1.7976931348623157e+308 to 1.7976931348623157e+308";
  const struct {
    int32_t type;
    int32_t size;
    int32_t maxLen;
    std::string value;
    const char* line;    // the report line, "" when valid
    // For text types the expected value is compared with the raw row bytes instead of the CSV
    // form.
    std::string stored;  // when valid: the field read back in its CSV form
  } cases[] = {
      {FieldTypeInteger, 4, 0, "2147483647", "", "2147483647"},
      {FieldTypeInteger, 4, 0, "-2147483648", "", "-2147483648"},
      {FieldTypeInteger, 4, 0, "2147483648", kSigned, ""},
      {FieldTypeInt8, 4, 0, "-2147483649", kSigned, ""},
      {FieldTypeInt16, 4, 0, nul, "Value holds a NUL byte", ""},
      {FieldTypeDWord, 4, 0, "4294967295", "", "4294967295"},
      {FieldTypeDWord, 4, 0, "4294967296", kUnsigned, ""},
      {FieldTypeBLOB, 4, 0, "-1", kUnsigned, ""},
      {FieldTypeCurrency, 4, 0, "21474836.47", "", "21474836.47"},
      {FieldTypeCurrency, 4, 0, "-21474836.48", "", "-21474836.48"},
      {FieldTypeCurrency, 4, 0, "21474836.48", kCurrency, ""},
      {FieldTypeCurrency, 4, 0, "-21474836.49", kCurrency, ""},
      {FieldTypeCurrency, 4, 0, "inf", kCurrency, ""},
      {FieldTypeCurrency, 4, 0, nul, "Value holds a NUL byte", ""},
      {FieldTypeFloatingPoint, 8, 0, "1.7976931348623157e308", "", "1.7976931348623157e+308"},
      {FieldTypeFloatingPoint, 8, 0, "-1.7976931348623157e308", "", "-1.7976931348623157e+308"},
      {FieldTypeFloatingPoint, 8, 0, "4.9e-324", "", "5e-324"},
      {FieldTypeFloatingPoint, 8, 0, "1.7976931348623159e308", kDouble, ""},
      {FieldTypeFloatingPoint, 8, 0, "1e999", kDouble, ""},
      {FieldTypeFloatingPoint, 8, 0, "inf", kDouble, ""},
      {FieldTypeFloatingPoint, 8, 0, "-inf", kDouble, ""},
      {FieldTypeFloatingPoint, 8, 0, "nan", "Not a floating point number", ""},
      {FieldTypeString, 64, 63, fits, "", fits},
      {FieldTypeString, 64, 63, over, "Value is longer than maximum length", ""},
      {FieldTypeString, 64, 63, "ab" + nul, "Value holds a NUL byte", ""},
      {FieldTypeASCII, 64, 63, fits, "", fits},
      {FieldTypeASCII, 64, 63, over, "Value is longer than maximum length", ""},
      {FieldTypeUTF8, 13, 3, "\xC3\xA9\xC3\xA9\xC3\xA9", "", "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {FieldTypeUTF8, 13, 3, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "Value is longer than maximum length", ""},
      {FieldTypeDate, 4, 0, "01/01/1970", "", "01/01/1970"},
      {FieldTypeDate, 4, 0, "07/02/2106", "", "07/02/2106"},
      {FieldTypeDate, 4, 0, "08/02/2106", "Invalid date (dd/mm/yyyy)", ""},
      {FieldTypeDate, 4, 0, "31/12/1969", "Invalid date (dd/mm/yyyy)", ""},
      {FieldTypeDate, 4, 0, "01/01/2000" + nul, "Value holds a NUL byte", ""},
  };
  // Each case builds a fresh field and checks validation's verdict and report. SetFieldFromText
  // must agree. A refusal must leave every byte of the 0xAB row unchanged. An accepted value is
  // read back to show it was stored as given; for example 4.9e-324 reads back as 5e-324, and
  // 07/02/2106 is the last day within unsigned 32-bit seconds from 1970.
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " >" + c.value + "<");
    Field(c.type, c.size, c.maxLen);
    std::string report;
    int failed = 0;
    EXPECT_EQ(ValidateFieldValue(&d_, &e_, 0, c.value, ValidateLeaveBlanks, report, failed, true, false, false),
              c.line[0] ? 0 : 1);
    EXPECT_EQ(report, c.line[0] ? std::string("VALID:0:Tags invalid\r\nF:") + c.line + "\r\n" : "");
    std::vector<uint8_t> row(static_cast<size_t>(d_.rowSize), 0xAB);
    EXPECT_EQ(SetFieldFromText(&d_, 0, row.data(), c.value), c.line[0] ? -1 : 0);
    if (c.line[0]) {
      EXPECT_EQ(row, std::vector<uint8_t>(row.size(), 0xAB));
      continue;
    }
    char text[128];
    // ASSERT, not EXPECT, because the text buffer is compared below.
    ASSERT_GE(GetFieldAsStringForCSV(&d_, 0, row.data(), text, sizeof text), 0);
    // Reading the row as a C string relies on the stored text ending in a NUL inside the row.
    EXPECT_EQ(IsTextFieldType(c.type) ? std::string(reinterpret_cast<const char*>(row.data())) : std::string(text),
              c.stored);
  }
}

// Each 4000-character line costs label plus 17 bytes: ":" (1), "Not an integer" (14) and "\r\n"
// (2). Only two of the five fit under the limit. failed stays 1 after five failures, so it acts as
// a flag. CheckFieldValue then returns 0 for a non-integer, for a null definition and for field
// index 1, which does not exist.
TEST_F(ValueValidation, AFullReportStopsGrowingButStillFails) {
  Field(FieldTypeInt32, 4);
  std::string report;
  int failed = 0;
  const std::string label(4000, 'L');
  for (int i = 0; i < 5; ++i) AddValidateFailMessage(&d_, report, label.c_str(), "Not an integer", failed);
  EXPECT_LE(report.size(), kValidationReportLimit);
  EXPECT_EQ(report.size(), std::string("VALID:0:Tags invalid\r\n").size() + 2 * (label.size() + 17));
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(CheckFieldValue(&d_, &e_, 0, "x", 0, report, failed), 0);
  EXPECT_EQ(CheckFieldValue(nullptr, &e_, 0, "1", 0, report, failed), 0);
  EXPECT_EQ(CheckFieldValue(&d_, &e_, 1, "1", 0, report, failed), 0);
}

class TagWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    // NUMBER is required and CUSTOMER has a display name, so the tests can see both the required
    // check and display-name labels.
    d_ = MakeDocument("INVOICES", {{"NUMBER", FieldTypeInt32, 4},
                                   {"CUSTOMER", FieldTypeString, 12, 10},
                                   {"DUE", FieldTypeDate, 4},
                                   {"AMOUNT", FieldTypeCurrency, 4}});
    d_.fields[0].flags = FieldFlagRequired;
    std::strcpy(d_.fields[1].displayName, "Customer name");
    e_ = MakeExtension(d_);
  }
  // Calls through the extended form with display names and the strict date check both off by
  // default. The report goes into report_.
  int Validate(std::string_view tags, bool displayNames = false, bool strict = false) {
    return ValidateTagsEx(&d_, &e_, tags, report_, displayNames, strict);
  }
  DocumentDefinition d_;
  DocumentExtension e_;
  std::string report_;
};

TEST_F(TagWalk, AValidTextGivesTheNoProblemsReport) {
  // CRLF and LF endings both work, and a line without a colon is skipped. A valid text leaves a
  // report with no trailing line break.
  EXPECT_EQ(Validate("NUMBER:7\r\nCUSTOMER:Alder\nignored line\nDUE:01/02/2021\nAMOUNT: 12.50 "), 1);
  EXPECT_EQ(report_, "VALID:1:No problems");
  // A document with no required field passes an empty tag text.
  DocumentDefinition optional = MakeDocument("NOTES", {{"TEXT", FieldTypeString, 12, 10}});
  DocumentExtension optionalExtension = MakeExtension(optional);
  EXPECT_EQ(ValidateTags(&optional, &optionalExtension, "", report_), 1);
  EXPECT_EQ(report_, "VALID:1:No problems");
}

// The report lists line failures in text order, then required fields still missing after the walk.
// The blank "NUMBER:" is reported as required, not as a bad integer.
TEST_F(TagWalk, EachFailureIsOneLineAndRequiredFieldsComeLast) {
  const std::string tags = "NUMBER:\nCOLOUR:red\nCUSTOMER:far too long a name\nDUE:31/02/2021";
  EXPECT_EQ(Validate(tags), 0);
  EXPECT_EQ(report_,
            "VALID:0:Tags invalid\r\n"
            "COLOUR:Field does not exist\r\n"
            "CUSTOMER:Value is longer than maximum length\r\n"
            "DUE:Invalid date (dd/mm/yyyy)\r\n"
            "NUMBER:Required but not present\r\n");
  // Display names label the field lines; the strict check names the day.
  EXPECT_EQ(Validate(tags, true, true), 0);
  // DUE and NUMBER keep their field names as labels here, next to the display-named CUSTOMER line.
  EXPECT_NE(report_.find("Customer name:Value is longer than maximum length\r\n"), std::string::npos);
  EXPECT_NE(report_.find("DUE:Day of the month is invalid\r\n"), std::string::npos);
  EXPECT_NE(report_.find("NUMBER:Required but not present\r\n"), std::string::npos);
}

// A NUL byte in a tag text ends neither the value nor the name that holds it.
TEST_F(TagWalk, ANULInsideAValueOrANameFailsItsLine) {
  // The explicit length 40 keeps all three NUL bytes. "AMOUNT\0x" matches no field and is reported
  // under the label up to the NUL.
  EXPECT_EQ(Validate(std::string("NUMBER:12\0" "34\nCUSTOMER:Al\0der\nAMOUNT\0x:1\n", 40)), 0);
  EXPECT_EQ(report_,
            "VALID:0:Tags invalid\r\n"
            "NUMBER:Value holds a NUL byte\r\n"
            "CUSTOMER:Value holds a NUL byte\r\n"
            "AMOUNT:Field does not exist\r\n");
}

// A later blank line for NUMBER makes it missing even after a value, and a later value rescues an
// earlier blank.
TEST_F(TagWalk, TheLastLineForAFieldDecidesWhetherItIsPresent) {
  EXPECT_EQ(Validate("NUMBER:5\nNUMBER:  "), 0);
  EXPECT_EQ(report_, "VALID:0:Tags invalid\r\nNUMBER:Required but not present\r\n");
  EXPECT_EQ(Validate("NUMBER:\nNUMBER:5"), 1);
}

TEST_F(TagWalk, ValidationLeavesTheTextAsItWas) {
  // Carriage returns, an impossible date and a bad amount under the strict check give validation
  // every chance to alter the text.
  std::string tags = "NUMBER:1\r\nDUE:31/02/2021\r\nAMOUNT:x\r\n";
  const std::string before = tags;
  EXPECT_EQ(Validate(tags, false, true), 0);
  EXPECT_EQ(tags, before);
}

TEST_F(TagWalk, AFullReportStopsGrowingButTheTagsStayInvalid) {
  std::string tags;
  // 400 unknown fields would far exceed the limit. The report must stop within it, yet come within
  // 64 bytes of it.
  for (int i = 0; i < 400; ++i) tags += "UNKNOWN_FIELD_WITH_A_LONG_NAME_" + std::to_string(i) + ":1\n";
  EXPECT_EQ(Validate(tags), 0);
  EXPECT_LE(report_.size(), kValidationReportLimit);
  EXPECT_GT(report_.size(), kValidationReportLimit - 64);
  EXPECT_TRUE(report_.starts_with("VALID:0:Tags invalid\r\n"));
  // A null definition or a null extension returns -1, apart from the 0 and 1 of a real verdict.
  EXPECT_EQ(ValidateTags(nullptr, &e_, "", report_), -1);
  EXPECT_EQ(ValidateTags(&d_, nullptr, "", report_), -1);
}

}  // namespace
