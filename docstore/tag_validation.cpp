#include "docstore/tag_validation.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "docstore/field_values.h"
#include "foundation/dates.h"
#include "foundation/log.h"
#include "foundation/strings.h"

namespace {

constexpr const char* kReportInvalid = "VALID:0:Tags invalid\r\n";
constexpr double kDoubleSlack = 0.000001;
constexpr int64_t kSecondsPerDay = 86400;
// Bytes of a value shown in the UTF-8 failure message.
constexpr size_t kShownBytes = 60;

bool IsIntegerLike(int32_t type) {
  return (type >= FieldTypeInteger && type <= FieldTypeDWord) || type == FieldTypeBLOB;
}

bool IsSignedInteger(int32_t type) { return type >= FieldTypeInteger && type <= FieldTypeInt8; }

bool Blank(const char* value) { return IsBlankString(value) == 1; }

// The value's first bytes as hexadecimal, its terminator included when it is short.
std::string HexBytes(const char* value) {
  std::string hex;
  const size_t length = std::strlen(value);
  for (size_t i = 0; i <= length && i < kShownBytes; ++i)
    hex += FormatString("%02X ", static_cast<unsigned char>(value[i]));
  return hex;
}

}  // namespace

void AddValidateFailMessage(const DocumentDefinition* definition, std::string& report, const char* label,
                            const char* message, int& failed) {
  LogMessage(0, "AddValidateFailMessage:%s:%s:%s", definition ? definition->name : "", label, message);
  if (!failed) report = kReportInvalid;
  failed = 1;
  if (report.size() + std::strlen(label) + std::strlen(message) + 3 > kValidationReportLimit) return;
  report += label;
  report += ':';
  report += message;
  report += "\r\n";
}

int ValidateFieldValue(const DocumentDefinition* definition, const DocumentExtension* extension, int field,
                       const char* value, int mode, std::string& report, int& failed, bool stopOnTooLong,
                       bool useDisplayName, bool strictDate) {
  if (definition == nullptr || extension == nullptr || value == nullptr || field < 0 ||
      static_cast<size_t>(field) >= definition->fields.size() || static_cast<size_t>(field) >= extension->fields.size())
    return 0;
  const FieldDefinition& f = definition->fields[static_cast<size_t>(field)];
  const FieldExtension& bounds = extension->fields[static_cast<size_t>(field)];
  const char* label = useDisplayName && f.displayName[0] ? f.displayName : f.name;
  auto fail = [&](const char* message) {
    AddValidateFailMessage(definition, report, label, message, failed);
    return 0;
  };
  const bool useMinMax = (f.flags & FieldFlagUseMinMax) != 0;
  const bool blank = Blank(value);
  if (mode == ValidateBlanksFail && blank && (f.flags & FieldFlagRequired)) return fail("Required but not present");

  if (IsIntegerLike(f.type)) {
    if (blank && mode == ValidateLeaveBlanks) return 1;
    if (!IsIntegerString(value)) return fail("Not an integer");
    if (useMinMax && IsSignedInteger(f.type)) {
      const int32_t number = ParseSigned32(value);
      if (number < bounds.minInt || number > bounds.maxInt) return fail("Value out of min/max range");
    } else if (useMinMax && f.type != FieldTypeBLOB) {
      const uint32_t number = ParseUnsigned32(value);
      if (number < static_cast<uint32_t>(bounds.minInt) || number > static_cast<uint32_t>(bounds.maxInt))
        return fail("Value out of min/max range");
    }
    return 1;
  }
  switch (f.type) {
    case FieldTypeFloatingPoint:
    case FieldTypeCurrency: {
      if (blank) return 1;
      char* end = nullptr;
      const double number = std::strtod(value, &end);
      if (end == value || !Blank(end)) return fail("Not a floating point number");
      if (useMinMax && (number < bounds.minDouble - kDoubleSlack || number > bounds.maxDouble + kDoubleSlack))
        return fail("Value out of min/max range");
      return 1;
    }
    case FieldTypeString:
    case FieldTypeASCII:
    case FieldTypeUTF8: {
      int64_t length = static_cast<int64_t>(std::strlen(value));
      if (f.type == FieldTypeUTF8) {
        if (!IsValidUTF8(value)) {
          const std::string message = "Value is not valid UTF-8: (" + HexBytes(value) + ")";
          return fail(message.c_str());
        }
        length = UTF8CharCount(value);
      }
      if (length > f.maxLen) {
        fail("Value is longer than maximum length");
        if (stopOnTooLong) return 0;
      }
      if (useMinMax && (length < bounds.minInt || length > bounds.maxInt)) return fail("Value out of min/max range");
      return 1;
    }
    case FieldTypeDate: {
      if (blank) return 1;
      std::optional<std::tm> parsed = ParseDate(value);
      if (!parsed) return fail("Invalid date");
      std::tm date = *parsed;
      const int64_t seconds = NormaliseDateTime(date);
      const int64_t rounded = (seconds + kSecondsPerDay - 1) / kSecondsPerDay * kSecondsPerDay;
      if (strictDate) {
        const time_t t = static_cast<time_t>(rounded);
        std::tm broken{};
        if (gmtime_r(&t, &broken) == nullptr) return fail("Invalid date");
        if (broken.tm_mday != parsed->tm_mday) return fail("Day of the month is invalid");
        if (broken.tm_mon != parsed->tm_mon) return fail("Month is invalid");
        if (broken.tm_year != parsed->tm_year) return fail("Year is invalid");
      }
      if (useMinMax && (rounded < bounds.minInt || rounded > bounds.maxInt)) return fail("Value out of min/max range");
      return 1;
    }
    default:
      return fail("Field type unknown or unsupported");
  }
}

int CheckFieldValue(const DocumentDefinition* definition, const DocumentExtension* extension, int field,
                    const char* value, int mode, std::string& report, int& failed) {
  return ValidateFieldValue(definition, extension, field, value, mode, report, failed, false, false, false);
}
