// Checking tags against their document before they become a row: one routine judges a
// single value (type, Required, UseMinMax bounds, length, UTF-8 form, calendar date), one
// walks a whole tag text, and both add what is wrong to a plain-text validation report.
//
// What validation passes, setting the value (docstore/field_values.h) accepts: both judge
// a value with CheckFieldText, so a value its field cannot keep exactly fails both: a
// NUL byte inside ("Value holds a NUL byte"), a number past its type's range ("Not an
// integer from 0 to 4294967295", "Not a number from -21474836.48 to 21474836.47", an
// infinite one too), a text too long for the field, a date the calendar does not have
// (31/02). Validation never changes the tag text.
//
// The report: empty while nothing failed; on the first failure "VALID:0:Tags invalid\r\n",
// then one "<label>:<message>\r\n" line per failure, as long as the report stays within
// kValidationReportLimit bytes (a line that does not fit is only logged). A walk with no
// failure leaves exactly "VALID:1:No problems".
//
// Tag text: lines separated by LF (a CR ending a line is ignored); a line is a field name,
// a colon and a value, the name being everything before the first colon, taken exactly.
// Lines without a colon are ignored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "docstore/definition_records.h"

inline constexpr size_t kValidationReportLimit = 9999;
inline constexpr const char* kValidationPassed = "VALID:1:No problems";

// Modes of ValidateFieldValue.
enum ValidationMode : int {
  // A blank value of an integer-like field is valid; the Required test is the caller's.
  ValidateLeaveBlanks = 0,
  // A blank value in a Required field fails ("Required but not present"), and a blank
  // value of an integer-like field fails as "Not an integer".
  ValidateBlanksFail = 1,
};

// Adds one failure line to the report and sets failed to 1; always logs
// "AddValidateFailMessage:<document>:<label>:<message>".
void AddValidateFailMessage(const DocumentDefinition* definition, std::string& report, const char* label,
                            const char* message, int& failed);

// Checks one value of field number `field`: 1 valid, 0 invalid (a message was added) or
// 0 for missing arguments. stopOnTooLong makes a text longer than MaxLen invalid (else it
// is only a warning line); useDisplayName labels lines with the field's display name;
// strictDate names the part of a date the calendar does not have (day, month, year)
// where a plain check says "Invalid date (dd/mm/yyyy)".
int ValidateFieldValue(const DocumentDefinition* definition, const DocumentExtension* extension, int field,
                       std::string_view value, int mode, std::string& report, int& failed, bool stopOnTooLong,
                       bool useDisplayName, bool strictDate);

// ValidateFieldValue labelled with field names, a too-long text only a warning, no strict
// date check.
int CheckFieldValue(const DocumentDefinition* definition, const DocumentExtension* extension, int field,
                    std::string_view value, int mode, std::string& report, int& failed);

// Walks a tag text: every named field must exist and its value fit (each checked in mode
// 0, a too-long text invalid), and every Required field must have a value that is not
// blank in the last line naming it. 1 when every tag is valid (the report is then
// "VALID:1:No problems"), 0 when the report lists failures, -1 for a missing definition
// or extension.
int ValidateTagsEx(const DocumentDefinition* definition, const DocumentExtension* extension, std::string_view tags,
                   std::string& report, bool useDisplayNames, bool strictDates);
// ValidateTagsEx with field names as labels and no strict date check.
int ValidateTags(const DocumentDefinition* definition, const DocumentExtension* extension, std::string_view tags,
                 std::string& report);
