#include "docstore/field_values.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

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

int32_t SaturateToInt32(long long v) {
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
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

// Whether a text may enter a UTF8 field: well-formed UTF-8 (as the row store stores it),
// at most MaxLen characters, and room for its terminator in the field's Size (which may
// be below four bytes a character). Logs why not.
bool FitsUTF8Field(const DocumentDefinition& d, const FieldDefinition& f, const char* text,
                   size_t length) {
  if (!IsWellFormedUTF8(std::string_view(text, length))) {
    LogMessage(0, "Unable to set field %s in document %s as >%s< is not valid UTF-8", f.name,
               d.name, text);
    return false;
  }
  if (UTF8CharCount(text) > f.maxLen || length + 1 > static_cast<size_t>(f.size)) {
    LogMessage(0, "Unable to set field %s in document %s as >%s< as it is too long", f.name,
               d.name, text);
    return false;
  }
  return true;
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

int32_t ParseSigned32(const char* text) { return SaturateToInt32(std::strtoll(text, nullptr, 10)); }

std::optional<uint32_t> ParseUnsigned32(const char* text, bool* outOfRange) {
  if (outOfRange != nullptr) *outOfRange = false;
  if (text == nullptr) return std::nullopt;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const unsigned char* digits = p;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = std::min<uint64_t>(value * 10 + (*p - '0'), uint64_t{UINT32_MAX} + 1);
  const bool anyDigits = p != digits;
  while (std::isspace(*p)) ++p;
  if (!anyDigits || *p != '\0') return std::nullopt;
  if (value > UINT32_MAX || (negative && value != 0)) {
    if (outOfRange != nullptr) *outOfRange = true;
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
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
    const size_t length = strnlen(text, static_cast<size_t>(f->size));
    const std::string value(text, length);
    if (!FitsUTF8Field(*definition, *f, value.c_str(), length)) return -1;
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
  const FieldDefinition* f = FieldAt(definition, number);
  if (f == nullptr || f->size < 4) {
    LogMessage(0, "Field %s in document %s lies outside the row", fieldName, definition->name);
    return -1;
  }
  uint8_t* p = row + f->offset;
  const char* name = f->name;
  const char* document = definition->name;
  switch (f->type) {
    case FieldTypeInteger:
    case FieldTypeInt32:
    case FieldTypeInt16:
    case FieldTypeInt8:
      PutU32LE(p, static_cast<uint32_t>(ParseSigned32(text)));
      return 0;
    case FieldTypeByte:
    case FieldTypeWord:
    case FieldTypeDWord:
    case FieldTypeBLOB: {
      const std::optional<uint32_t> value = IsBlankString(text) == 1 ? std::optional<uint32_t>(0) : ParseUnsigned32(text);
      if (!value) {
        LogMessage(0, "Unable to set field %s in document %s as >%s< is not a number from 0 to 4294967295", name,
                   document, text);
        return -1;
      }
      PutU32LE(p, *value);
      return 0;
    }
    case FieldTypeFloatingPoint: {
      const std::optional<double> value = ParseFieldDouble(text, nullptr);
      if (!value || f->size < 8) {
        LogMessage(0, "Unable to set field %s in document %s as >%s< is not a number", name,
                   document, text);
        return -1;
      }
      PutF64LE(p, std::clamp(*value, -DBL_MAX, DBL_MAX));
      return 0;
    }
    case FieldTypeString: {
      int64_t bound = std::min<int64_t>(static_cast<int64_t>(f->maxLen) + 1, f->size);
      if (bound < 1) return -1;
      CopyStringBounded(reinterpret_cast<char*>(p), text, static_cast<size_t>(bound));
      return 0;
    }
    case FieldTypeDate: {
      if (text[0] == '\0') {
        PutU32LE(p, 0);
        return 0;
      }
      std::optional<std::tm> date = ParseDateChecked(text);
      int64_t seconds = -1;
      if (date) seconds = NormaliseDateTime(*date);
      if (seconds < 0 || seconds > static_cast<int64_t>(UINT32_MAX)) {
        LogMessage(0,
                   "Unable to set field %s in document %s as >%s< does not appear to be a "
                   "valid date",
                   name, document, text);
        return -1;
      }
      PutU32LE(p, static_cast<uint32_t>(seconds));
      return 0;
    }
    case FieldTypeCurrency: {
      const std::optional<double> value = ParseFieldDouble(text, nullptr);
      if (!value) {
        LogMessage(0, "Unable to set field %s in document %s as >%s< is not a number", name,
                   document, text);
        return -1;
      }
      // A text of whole hundredths can multiply out just below its value (0.29 gives
      // 28.999...), so the product is nudged away from zero before it is truncated;
      // beyond 32 bits the count saturates.
      double hundredths = *value * 100.0;
      hundredths += hundredths >= 0 ? 0.000001 : -0.000001;
      hundredths = std::clamp(hundredths, static_cast<double>(INT32_MIN),
                              static_cast<double>(INT32_MAX));
      PutU32LE(p, static_cast<uint32_t>(static_cast<int32_t>(hundredths)));
      return 0;
    }
    case FieldTypeASCII: {
      size_t length = std::strlen(text);
      if (f->maxLen < 0 || length > static_cast<size_t>(f->maxLen) ||
          length + 1 > static_cast<size_t>(f->size)) {
        LogMessage(0, "Unable to set field %s in document %s as >%s< as it is too long", name,
                   document, text);
        return -1;
      }
      std::memcpy(p, text, length + 1);
      return 0;
    }
    case FieldTypeUTF8: {
      size_t length = std::strlen(text);
      if (!FitsUTF8Field(*definition, *f, text, length)) return -1;
      std::memcpy(p, text, length + 1);
      return 0;
    }
    default:
      LogMessage(0, "Unknown FieldType for field %s in document %s", name, document);
      return -1;
  }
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

int SetFieldFromCSVString(const DocumentDefinition* definition, int number, uint8_t* row, const char* text) {
  const FieldDefinition* f = FieldAt(definition, number);
  if (f == nullptr || row == nullptr || text == nullptr) return -1;
  if (f->type != FieldTypeDate && f->type != FieldTypeTime) return SetFieldFromString(definition, f->name, row, text);
  if (f->size < 4) return -1;
  if (text[0] == '\0') {
    PutU32LE(row + f->offset, 0);
    return 0;
  }
  // The date, then the time of day when it is not midnight.
  const std::string date(text, strcspn(text, " "));
  const char* time = text + date.size();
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
    LogMessage(0, "Unable to set field %s in document %s as >%s< does not appear to be a valid date", f->name,
               definition->name, text);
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
