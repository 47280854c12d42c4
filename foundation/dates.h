// Date parsing and normalisation for date fields and searches.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

// Days of the month (0-11) in the year (since 1900); 0 for a month outside 0-11.
int DaysInMonth(int yearSince1900, int month0to11);

// Makes a broken-down UTC time valid and returns its seconds since 1970 (64 bits).
// Years below 70 are 2000-2069; seconds, minutes, hours, days and months carry over.
// The record is rewritten from the result (zero-filled when it cannot be broken down).
int64_t NormaliseDateTime(std::tm& tm);

// d/m/yyyy (1-2, 1-2 and 1-4 digits) or ddmmyy / ddmmyyyy. Refused (nullopt): any
// other form, a day below 1, a month outside 1-12, a date that normalising would
// change (31/02), and a date outside 0 .. 2^32-1 seconds since 1970.
std::optional<std::tm> ParseDateChecked(const char* text);

// The same forms and year rule without the calendar check (31/02 passes).
std::optional<std::tm> ParseDate(const char* text);

// qsort comparison of two records by their first signed 32-bit word.
int CompareFirstWord(const void* a, const void* b);
