#include "docstore/tag_validation.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "docstore/field_values.h"
#include "foundation/dates.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "foundation/utf8.h"

namespace {

constexpr const char* kReportInvalid = "VALID:0:Tags invalid\r\n";
// A date that does not read names the form that does: whoever gave it learns how to
// write it.
constexpr const char* kInvalidDate = "Invalid date (dd/mm/yyyy)";
constexpr double kDoubleSlack = 0.000001;
constexpr int64_t kDaySeconds = 86400;
// Bytes of a value shown in the UTF-8 failure message.
constexpr size_t kShownBytes = 60;

bool IsIntegerLike(int32_t type) {
  return (type >= FieldTypeInteger && type <= FieldTypeDWord) || type == FieldTypeBLOB;
}

bool IsSignedInteger(int32_t type) { return type >= FieldTypeInteger && type <= FieldTypeInt8; }

// Empty or white space only; a value holding a NUL byte is never blank.
bool Blank(std::string_view value) {
  return value.find('\0') == std::string_view::npos && IsBlankString(std::string(value).c_str()) == 1;
}

// The value's first bytes as hexadecimal, its terminator included when it is short.
std::string HexBytes(const char* value) {
  std::string hex;
  const size_t length = std::strlen(value);
  for (size_t i = 0; i <= length && i < kShownBytes; ++i)
    hex += FormatString("%02X ", static_cast<unsigned char>(value[i]));
  return hex;
}

// Dates are unsigned seconds up to 2106, so their bounds compare as unsigned words.
bool OutsideDateBounds(int64_t seconds, const FieldExtension& bounds) {
  return seconds < static_cast<uint32_t>(bounds.minInt) || seconds > static_cast<uint32_t>(bounds.maxInt);
}

// The failure of a date value, or nullptr when it is one that setting the field takes.
const char* DateFailure(const char* value, bool strictDate, const FieldExtension& bounds, bool useMinMax) {
  const std::optional<std::tm> parsed = ParseDate(value);
  if (!parsed) return kInvalidDate;
  std::tm date = *parsed;  // normalising rewrites the record it is given
  const int64_t seconds = NormaliseDateTime(date);
  const int64_t rounded = (seconds + kDaySeconds - 1) / kDaySeconds * kDaySeconds;
  if (strictDate) {
    const time_t t = static_cast<time_t>(rounded);
    std::tm broken{};
    if (rounded < 0 || gmtime_r(&t, &broken) == nullptr) return kInvalidDate;
    if (broken.tm_mday != parsed->tm_mday) return "Day of the month is invalid";
    if (broken.tm_mon != parsed->tm_mon) return "Month is invalid";
    if (broken.tm_year != parsed->tm_year) return "Year is invalid";
  }
  // Setting the field parses with the calendar check and keeps 32 bits of seconds.
  if (!ParseDateChecked(value)) return kInvalidDate;
  if (useMinMax && OutsideDateBounds(rounded, bounds)) return "Value out of min/max range";
  return nullptr;
}

// The field number and value of one tag line; false for a line without a colon.
bool SplitTagLine(std::string_view line, std::string& name, std::string& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name.assign(line.substr(0, colon));
  value.assign(line.substr(colon + 1));
  return true;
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
                       std::string_view value, int mode, std::string& report, int& failed, bool stopOnTooLong,
                       bool useDisplayName, bool strictDate) {
  if (definition == nullptr || extension == nullptr || field < 0 ||
      static_cast<size_t>(field) >= definition->fields.size() || static_cast<size_t>(field) >= extension->fields.size())
    return 0;
  const FieldDefinition& f = definition->fields[static_cast<size_t>(field)];
  const FieldExtension& bounds = extension->fields[static_cast<size_t>(field)];
  const char* label = useDisplayName && f.displayName[0] ? f.displayName : f.name;
  auto fail = [&](const std::string& message) {
    AddValidateFailMessage(definition, report, label, message.c_str(), failed);
    return 0;
  };
  const bool useMinMax = (f.flags & FieldFlagUseMinMax) != 0;
  const bool blank = Blank(value);
  if (mode == ValidateBlanksFail && blank && (f.flags & FieldFlagRequired)) return fail("Required but not present");
  // What setting the field would refuse, judged once for every road (see
  // CheckFieldText); the checks below word it as validation reports it.
  const FieldTextFault fault = CheckFieldText(f, value);
  if (fault == FieldTextFault::NULInside) return fail("Value holds a NUL byte");
  const std::string text(value);
  const char* c = text.c_str();

  if (IsIntegerLike(f.type)) {
    if (blank && mode == ValidateLeaveBlanks) return 1;
    const std::string outOfRange = std::string("Not an integer ") + FieldRangeText(f.type);
    if (IsSignedInteger(f.type)) {
      if (!IsIntegerString(c)) return fail(fault == FieldTextFault::OutOfRange ? outOfRange : "Not an integer");
      const int32_t number = ParseSigned32(c).value_or(0);
      if (useMinMax && (number < bounds.minInt || number > bounds.maxInt)) return fail("Value out of min/max range");
      return 1;
    }
    const std::optional<uint32_t> number = ParseUnsigned32(c);
    if (!number) return fail(fault == FieldTextFault::OutOfRange ? outOfRange : "Not an integer");
    // BLOB handles have no range of their own.
    if (useMinMax && f.type != FieldTypeBLOB &&
        (*number < static_cast<uint32_t>(bounds.minInt) || *number > static_cast<uint32_t>(bounds.maxInt)))
      return fail("Value out of min/max range");
    return 1;
  }
  switch (f.type) {
    case FieldTypeFloatingPoint:
    case FieldTypeCurrency: {
      if (blank) return 1;
      if (fault == FieldTextFault::NotNumber) return fail("Not a floating point number");
      if (fault == FieldTextFault::OutOfRange) return fail(std::string("Not a number ") + FieldRangeText(f.type));
      const double number = ParseFieldDouble(c, nullptr).value_or(0.0);
      if (useMinMax && (number < bounds.minDouble - kDoubleSlack || number > bounds.maxDouble + kDoubleSlack))
        return fail("Value out of min/max range");
      return 1;
    }
    case FieldTypeString:
    case FieldTypeASCII:
    case FieldTypeUTF8: {
      if (fault == FieldTextFault::NotUTF8) return fail("Value is not valid UTF-8: (" + HexBytes(c) + ")");
      const int64_t length =
          f.type == FieldTypeUTF8 ? static_cast<int64_t>(UTF8CharCount(c)) : static_cast<int64_t>(text.size());
      // Longer than MaxLen, or more bytes than the field holds with its terminator.
      if (fault == FieldTextFault::TooLong) {
        fail("Value is longer than maximum length");
        if (stopOnTooLong) return 0;
      }
      if (useMinMax && (length < bounds.minInt || length > bounds.maxInt)) return fail("Value out of min/max range");
      return 1;
    }
    case FieldTypeDate: {
      if (blank) return 1;
      const char* failure = DateFailure(c, strictDate, bounds, useMinMax);
      return failure ? fail(failure) : 1;
    }
    default:
      return fail("Field type unknown or unsupported");
  }
}

int CheckFieldValue(const DocumentDefinition* definition, const DocumentExtension* extension, int field,
                    std::string_view value, int mode, std::string& report, int& failed) {
  return ValidateFieldValue(definition, extension, field, value, mode, report, failed, false, false, false);
}

int ValidateTagsEx(const DocumentDefinition* definition, const DocumentExtension* extension, std::string_view tags,
                   std::string& report, bool useDisplayNames, bool strictDates) {
  if (definition == nullptr || extension == nullptr) return -1;
  report.clear();
  int failed = 0;
  std::vector<bool> present(definition->fields.size(), false);
  std::string name;
  std::string value;
  while (!tags.empty()) {
    const size_t end = tags.find('\n');
    std::string_view line = tags.substr(0, end);
    tags = end == std::string_view::npos ? std::string_view() : tags.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!SplitTagLine(line, name, value)) continue;
    // A name holding a NUL byte names no field, whatever stands before the NUL.
    const int field = name.find('\0') == std::string::npos ? GetFieldIndex(definition, name.c_str()) : -1;
    if (field < 0) {
      AddValidateFailMessage(definition, report, name.c_str(), "Field does not exist", failed);
      continue;
    }
    const bool blank = Blank(value);
    present[static_cast<size_t>(field)] = !blank;
    const bool required = (definition->fields[static_cast<size_t>(field)].flags & FieldFlagRequired) != 0;
    if (!required || !blank)
      ValidateFieldValue(definition, extension, field, value, ValidateLeaveBlanks, report, failed, true,
                         useDisplayNames, strictDates);
  }
  for (size_t i = 0; i < definition->fields.size(); ++i) {
    const FieldDefinition& f = definition->fields[i];
    if ((f.flags & FieldFlagRequired) && !present[i])
      AddValidateFailMessage(definition, report, f.name, "Required but not present", failed);
  }
  if (failed) return 0;
  report = kValidationPassed;
  return 1;
}

int ValidateTags(const DocumentDefinition* definition, const DocumentExtension* extension, std::string_view tags,
                 std::string& report) {
  return ValidateTagsEx(definition, extension, tags, report, false, false);
}
