// Checking one value against its field, and the report the failures make.
#include "docstore/tag_validation.h"

#include <gtest/gtest.h>

#include <string>

#include "docstore_fixture.h"

namespace {

struct Case {
  const char* value;
  int mode;
  int valid;
  const char* line;  // the report line, "" when none
};

class TagValidation : public ::testing::Test {
 protected:
  // One field of the type, with bounds when min < max.
  void Field(int32_t type, int32_t size, int32_t maxLen = 0, uint32_t flags = 0) {
    d_ = MakeDocument("DOC", {{"F", type, size, maxLen}});
    d_.fields[0].flags = flags;
    e_ = MakeExtension(d_);
  }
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

TEST_F(TagValidation, Integers) {
  Field(FieldTypeInteger, 4, 0, FieldFlagUseMinMax);
  e_.fields[0].minInt = -10;
  e_.fields[0].maxInt = 10;
  Run({{"-5", 0, 1, ""},
       {" 7 ", 0, 1, ""},
       {"11", 0, 0, "Value out of min/max range"},
       {"12a", 0, 0, "Not an integer"},
       {"", ValidateLeaveBlanks, 1, ""},
       {"", ValidateBlanksFail, 0, "Not an integer"}});
  Field(FieldTypeDWord, 4, 0, FieldFlagUseMinMax);
  e_.fields[0].minInt = 0;
  e_.fields[0].maxInt = 100;
  Run({{"100", 0, 1, ""}, {"101", 0, 0, "Value out of min/max range"}});
  Field(FieldTypeInt32, 4, 0, FieldFlagRequired);
  Run({{" ", ValidateBlanksFail, 0, "Required but not present"}});
}

TEST_F(TagValidation, NumbersTextsAndDates) {
  Field(FieldTypeCurrency, 4);
  Run({{" 12.5 ", 0, 1, ""}, {"12.5x", 0, 0, "Not a floating point number"}, {"", 0, 1, ""}});
  Field(FieldTypeFloatingPoint, 8, 0, FieldFlagUseMinMax);
  e_.fields[0].minDouble = 0.5;
  e_.fields[0].maxDouble = 1.5;
  Run({{"1.5000000001", 0, 1, ""}, {"1.6", 0, 0, "Value out of min/max range"}});
  Field(FieldTypeString, 4, 3);
  Run({{"abc", 0, 1, ""}, {"abcd", 0, 0, "Value is longer than maximum length"}});
  Field(FieldTypeUTF8, 16, 3);
  Run({{"\xC3\xA9t\xC3\xA9", 0, 1, ""}, {"a\xFF", 0, 0, "Value is not valid UTF-8: (61 FF 00 )"}});
  Field(FieldTypeDate, 4);
  Run({{"31/02/2021", 0, 1, ""}, {"2021-02-01", 0, 0, "Invalid date"}, {"", 0, 1, ""}});
  Run({{"31/02/2021", 0, 0, "Day of the month is invalid"}, {"28/02/2021", 0, 1, ""}}, true);
  Field(FieldTypeTime, 4);
  Run({{"10:00", 0, 0, "Field type unknown or unsupported"}});
}

TEST_F(TagValidation, AFullReportStopsGrowingButStillFails) {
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

}  // namespace
