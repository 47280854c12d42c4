// Field values by type: the typed bytes of one field of a row image set from text and
// shown as text, the definition records' allocation, and field look-ups by name or
// number. A row image holds each field's bytes at its offset; integer-like fields use
// the first 4 bytes of their size, floating point the first 8, text fields hold
// NUL-terminated text. No operation here touches a byte outside the field it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docstore/definition_records.h"

// Definition records. The arrays are zero-filled; records are freed by their owner
// (the unique_ptr, or the list they are placed in).
std::vector<FieldDefinition> AllocFieldDefinitions(int n);
std::vector<FieldExtension> AllocFieldExtensions(int n);
// A definition with n zeroed fields (numFields n); nullptr for a negative n.
std::unique_ptr<DocumentDefinition> CreateDocumentDefinition(int n);
// The same with n zeroed field extensions.
std::unique_ptr<DocumentDefinitionEx> CreateDocumentDefinitionEx(int n);
// Release a definition's field array or an extension's field-extension array.
void FreeFieldDefinitions(DocumentDefinition* definition);
void FreeFieldExtensions(DocumentExtension* extension);

// Field look-ups; names compared without regard to case, numbers from 0.
int GetFieldIndex(const DocumentDefinition* definition, const char* name);
FieldDefinition* GetFieldDefinition(DocumentDefinition* definition, const char* name);
const FieldDefinition* GetFieldDefinition(const DocumentDefinition* definition, const char* name);
// Whether the document is a full-text one: it has a field named exactly "FTS" (byte for
// byte) of type BLOB.
bool TableHasFTSField(const DocumentDefinition* definition);
// Sum of the sizes of the fields before the field named, or numbered when name is
// nullptr; -1 when there is no such field.
int GetFieldOffset(const DocumentDefinition* definition, const char* name, int number);
int GetFieldCount(const DocumentDefinition* definition);
int GetFieldSize(const DocumentDefinition* definition, int number);
int GetFieldMaxLen(const DocumentDefinition* definition, int number);
// The FieldType with MaxLen written out; 0 for a bad number.
int GetFieldTypeAndMaxLen(const DocumentDefinition* definition, int number, int* maxLen);
// Copy a text of the field: its length; length + 1 with an empty buffer when the buffer
// is too small; -1 for bad arguments or a buffer length below 1. The display name falls
// back to the name when empty.
int GetFieldName(const DocumentDefinition* definition, int number, char* buffer, int bufferLength);
int GetFieldDisplayName(const DocumentDefinition* definition, int number, char* buffer,
                        int bufferLength);
int GetFieldComment(const DocumentDefinition* definition, int number, char* buffer,
                    int bufferLength);

// Raw access: 0, or -1 for bad arguments. The source and target hold the field's size.
// A UTF8 field takes only a value that SetFieldFromString would take (well-formed, at
// most MaxLen characters, terminated inside the field); else -1, logged, field unchanged.
int SetFieldValue(const DocumentDefinition* definition, int number, uint8_t* row,
                  const void* source);
int GetFieldValue(const DocumentDefinition* definition, int number, const uint8_t* row,
                  void* target);
// Store into the field's first 4 (8) bytes; -1 when the field is smaller.
int SetFieldInt(const DocumentDefinition* definition, int number, uint8_t* row, int32_t value);
int SetFieldDouble(const DocumentDefinition* definition, int number, uint8_t* row, double value);

// The number parsers of the numeric fields, shared by setting and validating values and
// by a client's search conditions, so that all of them read the same number.
//
// Integers (Integer, Int32, Int16, Int8 signed; Byte, Word, DWord and BLOB unsigned):
// white space around an optional sign and decimal digits whose value the field stores,
// -2147483648 to 2147483647 signed, 0 to 4294967295 unsigned (a minus sign only before a
// zero value). nullopt for anything else, a blank text included; *outOfRange (when
// given) then tells whether the text was a decimal integer outside that range.
std::optional<int32_t> ParseSigned32(const char* text, bool* outOfRange = nullptr);
std::optional<uint32_t> ParseUnsigned32(const char* text, bool* outOfRange = nullptr);
// Floating point (Floating_Point and Currency): strtod's number at the start of the text
// (0.0 when it holds none), *end set where it stopped when end is given; nullopt for NaN,
// which no field takes.
std::optional<double> ParseFieldDouble(const char* text, const char** end);

// Why a field cannot keep a text exactly. Setting a field from text refuses every such
// text rather than cut, saturate, wrap or round it past its range, and validation
// reports each, so no road stores a value other than the one it was given. Decimal text
// into a Floating_Point field becomes the nearest double (rounding, not loss); a
// Currency text keeps whole hundredths, a third decimal and beyond truncated toward zero.
enum class FieldTextFault {
  None,
  NULInside,   // a NUL byte inside the text, which no field keeps
  NotNumber,   // a numeric field: not a number of its kind (blank counts as 0)
  OutOfRange,  // a numeric field: a number past what its type stores (FieldRangeText)
  TooLong,     // a text field: more than MaxLen characters, or more bytes than its Size holds
  NotUTF8,     // a UTF8 field: not well-formed UTF-8
  NotDate,     // a Date field: no date of the calendar from 1970 to 2106 (blank counts as 0)
  NoTextForm,  // Time and unknown types are not set from text
};
// The one judge of a text for its field, for every road that sets fields from text.
FieldTextFault CheckFieldText(const FieldDefinition& field, std::string_view text);
// The values a numeric type stores, for messages ("from 0 to 4294967295"); "" for the
// other types.
const char* FieldRangeText(int32_t type);

// Why a row image that came whole (an updated row from a client) cannot be kept as it
// stands: the first field whose bytes its field cannot keep exactly, named with the
// reason (a text without its terminator inside the field, longer than MaxLen or, in a
// UTF8 field, not well-formed; a floating-point value that is not finite, which the row
// store cannot keep). nullopt when every field can.
std::optional<std::string> RowImageFault(const DocumentDefinition* definition, const uint8_t* row);

// Sets field number from text by its type; 0, or -1 (logged) for a text CheckFieldText
// faults or a field that does not fit the row. A failure leaves the field unchanged.
int SetFieldFromText(const DocumentDefinition* definition, int number, uint8_t* row, std::string_view text);
// The same for the field named (without regard to case); -1 (logged) when there is none.
int SetFieldFromString(const DocumentDefinition* definition, const char* fieldName, uint8_t* row,
                       const char* text);

// A message or a name cut to what the named text field keeps (MaxLen, and Size with the
// terminator; a UTF8 field's text at a character's start), for the rows that record a
// failure, where part of such a text serves better than no row. A value of a document is
// never cut: setting a field refuses it whole. The text as it is for a field that is not
// a text field.
std::string CutTextToField(const DocumentDefinition* definition, const char* fieldName, std::string_view text);

// Sets every field named in a list of NUL-terminated "name:value" strings, ended by an
// empty string or by the end of the `length` bytes, in list order; stops with -1 at the
// first failure (fields set before it stay set).
int SetRowColumnValuesFromStringList(const DocumentDefinition* definition, uint8_t* row,
                                     const char* list, size_t length);

// The field as text: the text's length; length + 1 when the buffer is too small (the
// buffer is left empty); 0 for the text types; -1 for bad arguments, a buffer length
// below 2 or a type outside 1..15.
int GetFieldAsString(const DocumentDefinition* definition, int number, const uint8_t* row,
                     char* buffer, int bufferLength);
// The same in the CSV form, which SetFieldFromCSVString reads back to the same bytes:
// floating point in the shortest text that reads back to the same double, dates and
// times "dd/mm/yyyy" followed by " hh:mm:ss" (UTC) when the time of day is not midnight.
int GetFieldAsStringForCSV(const DocumentDefinition* definition, int number,
                           const uint8_t* row, char* buffer, int bufferLength);
// Sets field number from its CSV text: Date and Time fields take "dd/mm/yyyy" with an
// optional " hh:mm:ss" ("" is 0); every other type as SetFieldFromText. 0 or -1
// (logged); a failure leaves the field unchanged.
int SetFieldFromCSVString(const DocumentDefinition* definition, int number, uint8_t* row, std::string_view text);

// The field as a 32-bit integer; 0 for bad arguments and non-numeric types.
int32_t GetFieldAsInt(const DocumentDefinition* definition, int number, const uint8_t* row);
// The field as a double; 0.0 for bad arguments and non-numeric types.
double GetFieldAsDouble(const DocumentDefinition* definition, int number, const uint8_t* row);

// A Date or Time field's seconds formatted as UTC with a strftime format: the length
// written; -1 for bad arguments, other types, or a buffer too small for the result.
int FormatDateField(const DocumentDefinition* definition, int number, const uint8_t* row,
                    const char* format, char* buffer, int bufferLength);
// A Date or Time field's seconds; -1 for other types; 0 for bad arguments.
int64_t GetDateFieldSeconds(const DocumentDefinition* definition, int number, const uint8_t* row);
