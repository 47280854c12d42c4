#include "docstore/field_values.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/byteorder.h"
#include "foundation/dates.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "foundation/utf8.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;

// The number of fields that both the count word and the array vouch for.
size_t UsableFieldCount(const DocumentDefinition& d) {
  if (d.numFields <= 0) return 0;
  return std::min(static_cast<size_t>(d.numFields), d.fields.size());
}

// The field with that number when its bytes lie inside the row image; nullptr otherwise.
const FieldDefinition* FieldAt(const DocumentDefinition* d, int number) {
  if (d == nullptr || number < 0 || static_cast<size_t>(number) >= UsableFieldCount(*d)) {
    return nullptr;
  }
  const FieldDefinition& f = d->fields[static_cast<size_t>(number)];
  if (f.offset < 0 || f.size < 0 || static_cast<int64_t>(f.offset) + f.size > d->rowSize) {
    return nullptr;
  }
  return &f;
}

template <size_t N>
int CopyFieldText(const char (&text)[N], char* buffer, int bufferLength) {
  if (buffer == nullptr || bufferLength < 1) return -1;
  size_t length = strnlen(text, N);
  if (length >= static_cast<size_t>(bufferLength)) {
    buffer[0] = '\0';
    return static_cast<int>(length) + 1;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

constexpr const char* kSignedRange = "from -2147483648 to 2147483647";
constexpr const char* kUnsignedRange = "from 0 to 4294967295";
constexpr const char* kDoubleRange = "from -1.7976931348623157e+308 to 1.7976931348623157e+308";
// A Currency field holds a signed 32-bit count of hundredths.
constexpr const char* kCurrencyRange = "from -21474836.48 to 21474836.47";

bool IsSignedType(int32_t type) { return type >= FieldTypeInteger && type <= FieldTypeInt8; }
bool IsUnsignedType(int32_t type) {
  return (type >= FieldTypeByte && type <= FieldTypeDWord) || type == FieldTypeBLOB;
}

// White space around an optional sign and decimal digits: false for anything else (a
// blank text included); the magnitude stops growing past 2^32, beyond every field.
bool ReadDecimal(const char* text, bool& negative, uint64_t& magnitude) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const unsigned char* digits = p;
  magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) magnitude = std::min<uint64_t>(magnitude * 10 + (*p - '0'), uint64_t{1} << 32);
  const bool anyDigits = p != digits;
  while (std::isspace(*p)) ++p;
  return anyDigits && *p == '\0';
}

// The double of a Floating_Point or Currency text, or why it is none: the number must
// fill the text (white space aside; blank is 0) and be finite.
FieldTextFault ReadDouble(const char* text, double& value) {
  value = 0.0;
  if (IsBlankString(text) == 1) return FieldTextFault::None;
  const char* end = text;
  const std::optional<double> number = ParseFieldDouble(text, &end);
  if (!number || end == text || IsBlankString(end) != 1) return FieldTextFault::NotNumber;
  // Past the largest double the text overflows to infinity: that is no value kept.
  if (!std::isfinite(*number)) return FieldTextFault::OutOfRange;
  value = *number;
  return FieldTextFault::None;
}

// The stored count of hundredths of a Currency amount. A text of whole hundredths can
// multiply out just below its value (0.29 gives 28.999...), so the product is nudged away
// from zero before it is truncated.
FieldTextFault CurrencyCount(double amount, int32_t& count) {
  double hundredths = amount * 100.0;
  hundredths = std::trunc(hundredths + (hundredths >= 0 ? 0.000001 : -0.000001));
  if (!(hundredths >= static_cast<double>(INT32_MIN) && hundredths <= static_cast<double>(INT32_MAX)))
    return FieldTextFault::OutOfRange;
  count = static_cast<int32_t>(hundredths);
  return FieldTextFault::None;
}

// Judges the text for the field and, when there is no fault and out is given, writes the
// field's bytes there: the first 4 (8 for floating point) of a number or a date, the text
// with its terminator.
FieldTextFault ReadFieldText(const FieldDefinition& f, std::string_view text, uint8_t* out) {
  if (text.find('\0') != std::string_view::npos) return FieldTextFault::NULInside;
  const std::string value(text);  // terminated for the C parsers
  const char* c = value.c_str();
  if (IsSignedType(f.type) || IsUnsignedType(f.type)) {
    uint32_t word = 0;
    if (IsBlankString(c) != 1) {
      bool outOfRange = false;
      std::optional<uint32_t> number;
      if (!IsSignedType(f.type))
        number = ParseUnsigned32(c, &outOfRange);
      else if (const std::optional<int32_t> signedNumber = ParseSigned32(c, &outOfRange))
        number = static_cast<uint32_t>(*signedNumber);
      if (!number) return outOfRange ? FieldTextFault::OutOfRange : FieldTextFault::NotNumber;
      word = *number;
    }
    if (out != nullptr) PutU32LE(out, word);
    return FieldTextFault::None;
  }
  switch (f.type) {
    case FieldTypeFloatingPoint:
    case FieldTypeCurrency: {
      double number = 0.0;
      if (const FieldTextFault fault = ReadDouble(c, number); fault != FieldTextFault::None) return fault;
      if (f.type == FieldTypeFloatingPoint) {
        if (out != nullptr) PutF64LE(out, number);
        return FieldTextFault::None;
      }
      int32_t count = 0;
      if (const FieldTextFault fault = CurrencyCount(number, count); fault != FieldTextFault::None) return fault;
      if (out != nullptr) PutU32LE(out, static_cast<uint32_t>(count));
      return FieldTextFault::None;
    }
    case FieldTypeString:
    case FieldTypeASCII:
    case FieldTypeUTF8: {
      if (f.type == FieldTypeUTF8 && !IsWellFormedUTF8(text)) return FieldTextFault::NotUTF8;
      const int64_t length = f.type == FieldTypeUTF8 ? static_cast<int64_t>(UTF8CharCount(c))
                                                     : static_cast<int64_t>(text.size());
      // The terminator must lie inside the field too.
      if (length > f.maxLen || static_cast<int64_t>(text.size()) + 1 > f.size) return FieldTextFault::TooLong;
      if (out != nullptr) std::memcpy(out, c, text.size() + 1);
      return FieldTextFault::None;
    }
    case FieldTypeDate: {
      int64_t seconds = 0;
      if (IsBlankString(c) != 1) {
        // The calendar check refuses what normalising would change and what 32 bits of
        // seconds cannot hold.
        std::optional<std::tm> date = ParseDateChecked(c);
        if (!date) return FieldTextFault::NotDate;
        seconds = NormaliseDateTime(*date);
        if (seconds < 0 || seconds > static_cast<int64_t>(UINT32_MAX)) return FieldTextFault::NotDate;
      }
      if (out != nullptr) PutU32LE(out, static_cast<uint32_t>(seconds));
      return FieldTextFault::None;
    }
    default:
      return FieldTextFault::NoTextForm;
  }
}

// Logs why the field was not set from the text.
void LogUnsetField(const DocumentDefinition& d, const FieldDefinition& f, const std::string& text,
                   FieldTextFault fault) {
  std::string why;
  switch (fault) {
    case FieldTextFault::NoTextForm:
      LogMessage(0, "Unknown FieldType for field %s in document %s", f.name, d.name);
      return;
    case FieldTextFault::NULInside:
      why = "holds a NUL byte";
      break;
    case FieldTextFault::NotNumber:
    case FieldTextFault::OutOfRange:
      why = fault == FieldTextFault::NotNumber && !IsSignedType(f.type) && !IsUnsignedType(f.type)
                ? std::string("is not a number")
                : std::string("is not a number ") + FieldRangeText(f.type);
      break;
    case FieldTextFault::TooLong:
      why = "as it is too long";
      break;
    case FieldTextFault::NotUTF8:
      why = "is not valid UTF-8";
      break;
    case FieldTextFault::NotDate:
      why = "does not appear to be a valid date";
      break;
    case FieldTextFault::None:
      return;
  }
  LogMessage(0, "Unable to set field %s in document %s as >%s< %s", f.name, d.name, text.c_str(), why.c_str());
}

bool BrokenDownUTC(uint32_t seconds, std::tm& tm) {
  std::time_t t = static_cast<std::time_t>(seconds);
  return gmtime_r(&t, &tm) != nullptr;
}

// The text forms of FieldAsText: the one for people, and the CSV form, which reads back
// to the same bytes (SetFieldFromCSVString).
enum class TextForm { Display, CSV };

// Appends the whole number to the text; the end of what was written.
template <typename T>
char* PutNumber(char* at, char* end, T value) {
  return std::to_chars(at, end, value).ptr;
}

int FieldAsText(const DocumentDefinition* d, int number, const uint8_t* row, char* buffer,
                int bufferLength, TextForm form) {
  if (buffer != nullptr && bufferLength >= 1) buffer[0] = '\0';
  if (row == nullptr || buffer == nullptr || bufferLength < 2) return -1;
  const FieldDefinition* f = FieldAt(d, number);
  if (f == nullptr) return -1;
  const uint8_t* p = row + f->offset;
  char work[1024];
  char* const workEnd = work + sizeof(work) - 1;
  switch (f->type) {
    case FieldTypeInteger:
    case FieldTypeInt32:
    case FieldTypeInt16:
    case FieldTypeInt8:
      *PutNumber(work, workEnd, static_cast<int32_t>(GetU32LE(p))) = '\0';
      break;
    case FieldTypeByte:
    case FieldTypeWord:
    case FieldTypeDWord:
    case FieldTypeBLOB:
      *PutNumber(work, workEnd, GetU32LE(p)) = '\0';
      break;
    case FieldTypeFloatingPoint:
      if (f->size < 8) return -1;
      if (form == TextForm::CSV)
        *PutNumber(work, workEnd, GetF64LE(p)) = '\0';  // the shortest text that reads back the same
      else
        std::snprintf(work, sizeof(work), "%.12G", GetF64LE(p));
      break;
    case FieldTypeString:
    case FieldTypeASCII:
    case FieldTypeUTF8: {
      // Bounded by the field even when a stored text lacks its terminator.
      const char* text = reinterpret_cast<const char*>(p);
      std::string value(text, strnlen(text, static_cast<size_t>(f->size)));
      CopyStringBounded(buffer, value.c_str(),
                        std::min(static_cast<size_t>(bufferLength), static_cast<size_t>(f->size)));
      return 0;
    }
    case FieldTypeDate:
    case FieldTypeTime: {
      std::tm tm{};
      const uint32_t seconds = GetU32LE(p);
      if (!BrokenDownUTC(seconds, tm)) return -1;
      const bool timeOfDay = form == TextForm::CSV && seconds % kSecondsPerDay != 0;
      std::strftime(work, sizeof(work), timeOfDay ? "%d/%m/%Y %H:%M:%S" : "%d/%m/%Y", &tm);
      break;
    }
    case FieldTypeCurrency:
      std::snprintf(work, sizeof(work), "%.2f", static_cast<int32_t>(GetU32LE(p)) / 100.0);
      break;
    default:
      return -1;
  }
  size_t length = std::strlen(work);
  if (length >= static_cast<size_t>(bufferLength)) return static_cast<int>(length) + 1;
  std::memcpy(buffer, work, length + 1);
  return static_cast<int>(length);
}

}  // namespace

std::optional<int32_t> ParseSigned32(const char* text, bool* outOfRange) {
  if (outOfRange != nullptr) *outOfRange = false;
  bool negative = false;
  uint64_t magnitude = 0;
  if (text == nullptr || !ReadDecimal(text, negative, magnitude)) return std::nullopt;
  if (magnitude > (negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX})) {
    if (outOfRange != nullptr) *outOfRange = true;
    return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
}

std::optional<uint32_t> ParseUnsigned32(const char* text, bool* outOfRange) {
  if (outOfRange != nullptr) *outOfRange = false;
  bool negative = false;
  uint64_t magnitude = 0;
  if (text == nullptr || !ReadDecimal(text, negative, magnitude)) return std::nullopt;
  if (magnitude > UINT32_MAX || (negative && magnitude != 0)) {
    if (outOfRange != nullptr) *outOfRange = true;
    return std::nullopt;
  }
  return static_cast<uint32_t>(magnitude);
}

std::optional<double> ParseFieldDouble(const char* text, const char** end) {
  char* stop = nullptr;
  const double value = std::strtod(text, &stop);
  if (end != nullptr) *end = stop;
  if (std::isnan(value)) return std::nullopt;
  return value;
}

std::vector<FieldDefinition> AllocFieldDefinitions(int n) {
  return std::vector<FieldDefinition>(n > 0 ? static_cast<size_t>(n) : 0);
}

std::vector<FieldExtension> AllocFieldExtensions(int n) {
  return std::vector<FieldExtension>(n > 0 ? static_cast<size_t>(n) : 0);
}

std::unique_ptr<DocumentDefinition> CreateDocumentDefinition(int n) {
  if (n < 0) return nullptr;
  auto definition = std::make_unique<DocumentDefinition>();
  definition->numFields = n;
  definition->fields = AllocFieldDefinitions(n);
  return definition;
}

std::unique_ptr<DocumentDefinitionEx> CreateDocumentDefinitionEx(int n) {
  if (n < 0) return nullptr;
  auto definition = std::make_unique<DocumentDefinitionEx>();
  definition->definition.numFields = n;
  definition->definition.fields = AllocFieldDefinitions(n);
  definition->extension.fields = AllocFieldExtensions(n);
  return definition;
}

void FreeFieldDefinitions(DocumentDefinition* definition) {
  if (definition != nullptr) std::vector<FieldDefinition>().swap(definition->fields);
}

void FreeFieldExtensions(DocumentExtension* extension) {
  if (extension != nullptr) std::vector<FieldExtension>().swap(extension->fields);
}

int GetFieldIndex(const DocumentDefinition* definition, const char* name) {
  if (definition == nullptr || name == nullptr || name[0] == '\0') return -1;
  size_t length = std::strlen(name);
  size_t count = UsableFieldCount(*definition);
  for (size_t i = 0; i < count; ++i) {
    const char* fieldName = definition->fields[i].name;
    if (strnlen(fieldName, kFieldNameSize) == length &&
        strncasecmp(fieldName, name, length) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

FieldDefinition* GetFieldDefinition(DocumentDefinition* definition, const char* name) {
  int index = GetFieldIndex(definition, name);
  return index < 0 ? nullptr : &definition->fields[static_cast<size_t>(index)];
}

const FieldDefinition* GetFieldDefinition(const DocumentDefinition* definition, const char* name) {
  int index = GetFieldIndex(definition, name);
  return index < 0 ? nullptr : &definition->fields[static_cast<size_t>(index)];
}

int GetFieldOffset(const DocumentDefinition* definition, const char* name, int number) {
  int index = name != nullptr ? GetFieldIndex(definition, name) : number;
  if (definition == nullptr || index < 0 ||
      static_cast<size_t>(index) >= UsableFieldCount(*definition)) {
    return -1;
  }
  int64_t offset = 0;
  for (int i = 0; i < index; ++i) offset += definition->fields[static_cast<size_t>(i)].size;
  return offset < 0 || offset > INT32_MAX ? -1 : static_cast<int>(offset);
}

int GetFieldCount(const DocumentDefinition* definition) {
  return definition ? definition->numFields : -1;
}

int GetFieldSize(const DocumentDefinition* definition, int number) {
  if (definition == nullptr || number < 0 ||
      static_cast<size_t>(number) >= UsableFieldCount(*definition)) {
    return -1;
  }
  return definition->fields[static_cast<size_t>(number)].size;
}

int GetFieldMaxLen(const DocumentDefinition* definition, int number) {
  if (definition == nullptr || number < 0 ||
      static_cast<size_t>(number) >= UsableFieldCount(*definition)) {
    return -1;
  }
  return definition->fields[static_cast<size_t>(number)].maxLen;
}

int GetFieldTypeAndMaxLen(const DocumentDefinition* definition, int number, int* maxLen) {
  if (definition == nullptr || number < 0 ||
      static_cast<size_t>(number) >= UsableFieldCount(*definition)) {
    return 0;
  }
  const FieldDefinition& f = definition->fields[static_cast<size_t>(number)];
  if (maxLen != nullptr) *maxLen = f.maxLen;
  return f.type;
}

int GetFieldName(const DocumentDefinition* definition, int number, char* buffer,
                 int bufferLength) {
  if (definition == nullptr || number < 0 ||
      static_cast<size_t>(number) >= UsableFieldCount(*definition)) {
    return -1;
  }
  return CopyFieldText(definition->fields[static_cast<size_t>(number)].name, buffer, bufferLength);
}

int GetFieldDisplayName(const DocumentDefinition* definition, int number, char* buffer,
                        int bufferLength) {
  if (definition == nullptr || number < 0 ||
      static_cast<size_t>(number) >= UsableFieldCount(*definition)) {
    return -1;
  }
  const FieldDefinition& f = definition->fields[static_cast<size_t>(number)];
  if (f.displayName[0] == '\0') return CopyFieldText(f.name, buffer, bufferLength);
  return CopyFieldText(f.displayName, buffer, bufferLength);
}

int GetFieldComment(const DocumentDefinition* definition, int number, char* buffer,
                    int bufferLength) {
  if (definition == nullptr || number < 0 ||
      static_cast<size_t>(number) >= UsableFieldCount(*definition)) {
    return -1;
  }
  return CopyFieldText(definition->fields[static_cast<size_t>(number)].comment, buffer,
                       bufferLength);
}

int SetFieldValue(const DocumentDefinition* definition, int number, uint8_t* row,
                  const void* source) {
  const FieldDefinition* f = FieldAt(definition, number);
  if (f == nullptr || row == nullptr || source == nullptr) return -1;
  if (f->type == FieldTypeUTF8) {
    // The text ends at its terminator, which must lie inside the field.
    const char* text = static_cast<const char*>(source);
    const std::string value(text, strnlen(text, static_cast<size_t>(f->size)));
    if (const FieldTextFault fault = ReadFieldText(*f, value, nullptr); fault != FieldTextFault::None) {
      LogUnsetField(*definition, *f, value, fault);
      return -1;
    }
  }
  std::memcpy(row + f->offset, source, static_cast<size_t>(f->size));
  return 0;
}

int GetFieldValue(const DocumentDefinition* definition, int number, const uint8_t* row,
                  void* target) {
  const FieldDefinition* f = FieldAt(definition, number);
  if (f == nullptr || row == nullptr || target == nullptr) return -1;
  std::memcpy(target, row + f->offset, static_cast<size_t>(f->size));
  return 0;
}

int SetFieldInt(const DocumentDefinition* definition, int number, uint8_t* row, int32_t value) {
  const FieldDefinition* f = FieldAt(definition, number);
  if (f == nullptr || row == nullptr || f->size < 4) return -1;
  PutU32LE(row + f->offset, static_cast<uint32_t>(value));
  return 0;
}

int SetFieldDouble(const DocumentDefinition* definition, int number, uint8_t* row, double value) {
  const FieldDefinition* f = FieldAt(definition, number);
  if (f == nullptr || row == nullptr || f->size < 8) return -1;
  PutF64LE(row + f->offset, value);
  return 0;
}

FieldTextFault CheckFieldText(const FieldDefinition& field, std::string_view text) {
  return ReadFieldText(field, text, nullptr);
}

const char* FieldRangeText(int32_t type) {
  if (IsSignedType(type)) return kSignedRange;
  if (IsUnsignedType(type)) return kUnsignedRange;
  if (type == FieldTypeFloatingPoint) return kDoubleRange;
  if (type == FieldTypeCurrency) return kCurrencyRange;
  return "";
}

std::optional<std::string> RowImageFault(const DocumentDefinition* definition, const uint8_t* row) {
  if (definition == nullptr || row == nullptr) return std::string("no row");
  for (size_t i = 0; i < UsableFieldCount(*definition); ++i) {
    const FieldDefinition* f = FieldAt(definition, static_cast<int>(i));
    if (f == nullptr) return FormatString("field %zu lies outside the row", i);
    const uint8_t* p = row + f->offset;
    if (IsTextFieldType(f->type)) {
      const char* text = reinterpret_cast<const char*>(p);
      const size_t length = strnlen(text, static_cast<size_t>(f->size));
      const FieldTextFault fault =
          length == static_cast<size_t>(f->size) ? FieldTextFault::TooLong
                                                 : ReadFieldText(*f, std::string_view(text, length), nullptr);
      if (fault == FieldTextFault::NotUTF8) return FormatString("the text of field %s is not valid UTF-8", f->name);
      if (fault != FieldTextFault::None) return FormatString("the text of field %s is longer than it holds", f->name);
    } else if (f->type == FieldTypeFloatingPoint && f->size >= 8 && !std::isfinite(GetF64LE(p))) {
      return FormatString("field %s holds no finite number", f->name);
    }
  }
  return std::nullopt;
}

int SetFieldFromText(const DocumentDefinition* definition, int number, uint8_t* row, std::string_view text) {
  if (definition == nullptr || row == nullptr) return -1;
  const FieldDefinition* f = FieldAt(definition, number);
  const size_t needed = f != nullptr && f->type == FieldTypeFloatingPoint ? 8 : 4;
  if (f == nullptr || (!IsTextFieldType(f->type) && static_cast<size_t>(f->size) < needed)) {
    LogMessage(0, "Field %d of document %s lies outside the row", number, definition->name);
    return -1;
  }
  const FieldTextFault fault = ReadFieldText(*f, text, row + f->offset);
  if (fault == FieldTextFault::None) return 0;
  LogUnsetField(*definition, *f, std::string(text), fault);
  return -1;
}

int SetFieldFromString(const DocumentDefinition* definition, const char* fieldName, uint8_t* row,
                       const char* text) {
  if (definition == nullptr || fieldName == nullptr || row == nullptr || text == nullptr) {
    return -1;
  }
  int number = GetFieldIndex(definition, fieldName);
  if (number < 0) {
    LogMessage(0, "Could not find field %s in document %s to set its value", fieldName,
               definition->name);
    return -1;
  }
  return SetFieldFromText(definition, number, row, text);
}

std::string CutTextToField(const DocumentDefinition* definition, const char* fieldName, std::string_view text) {
  const FieldDefinition* f = GetFieldDefinition(definition, fieldName);
  if (f == nullptr || !IsTextFieldType(f->type)) return std::string(text);
  size_t keep = std::min<size_t>(text.size(), static_cast<size_t>(std::max(0, std::min(f->maxLen, f->size - 1))));
  // Not in the middle of a character: continuation bytes are 10xxxxxx.
  if (f->type == FieldTypeUTF8 && keep < text.size())
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return std::string(text.substr(0, keep));
}

int SetRowColumnValuesFromStringList(const DocumentDefinition* definition, uint8_t* row,
                                     const char* list, size_t length) {
  if (definition == nullptr || row == nullptr || list == nullptr) return -1;
  size_t at = 0;
  while (at < length) {
    size_t entryLength = strnlen(list + at, length - at);
    if (entryLength == 0) break;
    std::string entry(list + at, entryLength);
    at += entryLength + 1;
    size_t colon = entry.find(':');
    if (colon == std::string::npos) {
      LogMessage(0, "SetRowColumnValuesFromStringList:Missing colon");
      return -1;
    }
    entry[colon] = '\0';
    if (SetFieldFromString(definition, entry.c_str(), row, entry.c_str() + colon + 1) != 0) {
      return -1;
    }
  }
  return 0;
}

int GetFieldAsString(const DocumentDefinition* definition, int number, const uint8_t* row,
                     char* buffer, int bufferLength) {
  return FieldAsText(definition, number, row, buffer, bufferLength, TextForm::Display);
}

int GetFieldAsStringForCSV(const DocumentDefinition* definition, int number,
                           const uint8_t* row, char* buffer, int bufferLength) {
  return FieldAsText(definition, number, row, buffer, bufferLength, TextForm::CSV);
}

int SetFieldFromCSVString(const DocumentDefinition* definition, int number, uint8_t* row, std::string_view text) {
  const FieldDefinition* f = FieldAt(definition, number);
  if (f == nullptr || row == nullptr) return -1;
  if (f->type != FieldTypeDate && f->type != FieldTypeTime) return SetFieldFromText(definition, number, row, text);
  if (f->size < 4) return -1;
  if (text.find('\0') != std::string_view::npos) {
    LogUnsetField(*definition, *f, std::string(text), FieldTextFault::NULInside);
    return -1;
  }
  if (text.empty()) {
    PutU32LE(row + f->offset, 0);
    return 0;
  }
  // The date, then the time of day when it is not midnight.
  const std::string value(text);
  const std::string date(value, 0, value.find(' '));
  const char* time = value.c_str() + date.size();
  std::optional<std::tm> tm = ParseDateChecked(date.c_str());
  int64_t seconds = tm ? NormaliseDateTime(*tm) : -1;
  if (seconds >= 0 && *time != '\0') {
    unsigned hours = 0, minutes = 0, secondsOfMinute = 0;
    int used = 0;
    if (std::sscanf(time, " %2u:%2u:%2u%n", &hours, &minutes, &secondsOfMinute, &used) == 3 &&
        time[used] == '\0' && hours < 24 && minutes < 60 && secondsOfMinute < 60)
      seconds += hours * 3600 + minutes * 60 + secondsOfMinute;
    else
      seconds = -1;
  }
  if (seconds < 0 || seconds > static_cast<int64_t>(UINT32_MAX)) {
    LogUnsetField(*definition, *f, value, FieldTextFault::NotDate);
    return -1;
  }
  PutU32LE(row + f->offset, static_cast<uint32_t>(seconds));
  return 0;
}

int32_t GetFieldAsInt(const DocumentDefinition* definition, int number, const uint8_t* row) {
  const FieldDefinition* f = FieldAt(definition, number);
  if (f == nullptr || row == nullptr || f->size < 4) return 0;
  const uint8_t* p = row + f->offset;
  switch (f->type) {
    case FieldTypeInteger:
    case FieldTypeInt32:
    case FieldTypeInt16:
    case FieldTypeInt8:
    case FieldTypeByte:
    case FieldTypeWord:
    case FieldTypeDWord:
    case FieldTypeBLOB:
      return static_cast<int32_t>(GetU32LE(p));
    case FieldTypeCurrency:
      return static_cast<int32_t>(GetU32LE(p)) / 100;
    case FieldTypeFloatingPoint: {
      if (f->size < 8) return 0;
      double value = GetF64LE(p);
      // NaN fails both comparisons and is refused with the out-of-range values.
      if (!(value >= static_cast<double>(INT32_MIN) && value <= static_cast<double>(INT32_MAX))) {
        return 0;
      }
      return static_cast<int32_t>(value);
    }
    default:
      return 0;
  }
}

double GetFieldAsDouble(const DocumentDefinition* definition, int number, const uint8_t* row) {
  const FieldDefinition* f = FieldAt(definition, number);
  if (f == nullptr || row == nullptr || f->size < 4) return 0.0;
  const uint8_t* p = row + f->offset;
  switch (f->type) {
    case FieldTypeInteger:
    case FieldTypeInt32:
    case FieldTypeInt16:
    case FieldTypeInt8:
      return static_cast<int32_t>(GetU32LE(p));
    case FieldTypeByte:
    case FieldTypeWord:
    case FieldTypeDWord:
    case FieldTypeBLOB:
      return GetU32LE(p);
    case FieldTypeFloatingPoint:
      return f->size < 8 ? 0.0 : GetF64LE(p);
    case FieldTypeCurrency:
      return static_cast<int32_t>(GetU32LE(p)) / 100.0;
    default:
      return 0.0;
  }
}

int FormatDateField(const DocumentDefinition* definition, int number, const uint8_t* row,
                    const char* format, char* buffer, int bufferLength) {
  const FieldDefinition* f = FieldAt(definition, number);
  if (f == nullptr || row == nullptr || format == nullptr || buffer == nullptr ||
      bufferLength < 1 || f->size < 4 ||
      (f->type != FieldTypeDate && f->type != FieldTypeTime)) {
    return -1;
  }
  buffer[0] = '\0';
  std::tm tm{};
  if (!BrokenDownUTC(GetU32LE(row + f->offset), tm)) return -1;
  size_t length = std::strftime(buffer, static_cast<size_t>(bufferLength), format, &tm);
  if (length == 0 && format[0] != '\0') {
    buffer[0] = '\0';
    return -1;
  }
  return static_cast<int>(length);
}

int64_t GetDateFieldSeconds(const DocumentDefinition* definition, int number, const uint8_t* row) {
  const FieldDefinition* f = FieldAt(definition, number);
  if (f == nullptr || row == nullptr || f->size < 4) return 0;
  if (f->type != FieldTypeDate && f->type != FieldTypeTime) return -1;
  return GetU32LE(row + f->offset);
}

bool TableHasFTSField(const DocumentDefinition* definition) {
  if (definition == nullptr) return false;
  for (const FieldDefinition& field : definition->fields)
    if (std::strcmp(field.name, "FTS") == 0 && field.type == FieldTypeBLOB) return true;
  return false;
}
