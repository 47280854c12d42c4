// Checking values against their fields before they become a row: one routine judges a
// single value (type, Required, UseMinMax bounds, length, UTF-8 form, calendar date) and
// adds what is wrong to a plain-text validation report.
//
// The report: empty while nothing failed; on the first failure "VALID:0:Tags invalid\r\n",
// then one "<label>:<message>\r\n" line per failure, as long as the report stays within
// kValidationReportLimit bytes (a line that does not fit is only logged).
#pragma once

#include <cstddef>
#include <string>

#include "docstore/definition_records.h"

inline constexpr size_t kValidationReportLimit = 9999;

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
// strictDate refuses a date that the calendar does not have (31/02).
int ValidateFieldValue(const DocumentDefinition* definition, const DocumentExtension* extension, int field,
                       const char* value, int mode, std::string& report, int& failed, bool stopOnTooLong,
                       bool useDisplayName, bool strictDate);

// ValidateFieldValue labelled with field names, a too-long text only a warning, no strict
// date check.
int CheckFieldValue(const DocumentDefinition* definition, const DocumentExtension* extension, int field,
                    const char* value, int mode, std::string& report, int& failed);
