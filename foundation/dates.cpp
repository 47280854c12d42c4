/*
 * Turns day/month/year text into a broken-down UTC time and turns broken-down times into seconds
 * since 1970 by counting days on the proleptic Gregorian calendar. ParseDateText only splits and
 * range-checks the text. NormaliseDateTime carries overflowing fields into larger ones and
 * rewrites the record from the seconds. ParseDateChecked refuses any date that normalising
 * changes, while ParseDate keeps the text's fields as written; both refuse a result outside
 * unsigned 32-bit seconds.
 */
#include "foundation/dates.h"

#include <cstring>

#include "foundation/strings.h"

namespace {

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int64_t kDaysPer400Years = 146097;
constexpr int64_t kLastUnsigned32 = 0xFFFFFFFFLL;

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t MonthLength(int64_t yearSince1900, int64_t month) {
  // month is 0-11 and indexes the table directly, so callers keep it in range; the year is offset
  // by 1900.
  return kMonthDays[month] + (month == 1 && IsLeapYear(yearSince1900 + 1900) ? 1 : 0);
}

// Rounds toward negative infinity: FloorDiv(-1, 12) is -1 where -1 / 12 is 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// Days from 1970-01-01 to the first of the month (month 1-12), proleptic Gregorian.
int64_t DaysFromCivil(int64_t year, int64_t month) {
  // Counting years from March puts the leap day at the end of the year, so January and February
  // belong to the previous year.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t monthIndex = (month + 9) % 12;  // March is 0
  // Days before the month, counted from March: April (index 1) gives 155 / 5 = 31.
  const int64_t dayOfYear = (153 * monthIndex + 2) / 5;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Traced for January 1970: era 4, dayOfEra 135080, giving 584388 + 135080 - 719468 = 0.
  return era * kDaysPer400Years + dayOfEra - 719468;
}

// Reads 1 to maxDigits decimal digits and nothing else.
bool ReadDigits(const char* text, size_t length, size_t maxDigits, int& out) {
  // At most 4 digits keeps the value well within int.
  if (length == 0 || length > maxDigits) return false;
  int value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The day/month/year forms shared by both parsers, as a broken-down time at 00:00:00.
// Every part must be digits; the day must be at least 1 and the month 1-12.
std::optional<std::tm> ParseDateText(const char* text) {
  if (text == nullptr) return std::nullopt;
  char buffer[128];
  CopyStringBounded(buffer, text, sizeof buffer);
  const size_t length = strlen(buffer);

  int day = 0;
  int month = 0;
  int year = 0;
  const char* firstSlash = strchr(buffer, '/');
  if (firstSlash != nullptr) {
    const char* secondSlash = strchr(firstSlash + 1, '/');
    if (secondSlash == nullptr || strchr(secondSlash + 1, '/') != nullptr) return std::nullopt;
    if (!ReadDigits(buffer, static_cast<size_t>(firstSlash - buffer), 2, day) ||
        !ReadDigits(firstSlash + 1, static_cast<size_t>(secondSlash - firstSlash - 1), 2, month) ||
        !ReadDigits(secondSlash + 1, strlen(secondSlash + 1), 4, year)) {
      return std::nullopt;
    }
  } else if ((length == 6 || length == 8) && IsDigit(buffer[2]) && IsDigit(buffer[4])) {
    if (!ReadDigits(buffer, 2, 2, day) || !ReadDigits(buffer + 2, 2, 2, month) ||
        !ReadDigits(buffer + 4, length - 4, 4, year)) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (day < 1 || month < 1 || month > 12) return std::nullopt;
  // Years 0-69 become 2000-2069 and 70-99 become 1900-1999; a four-digit "0005" also becomes 2005.
  if (year < 70) {
    year += 2000;
  } else if (year < 100) {
    year += 1900;
  }

  std::tm tm{};
  tm.tm_mday = day;
  tm.tm_mon = month - 1;
  tm.tm_year = year - 1900;
  return tm;
}

// Dates are stored as unsigned 32-bit seconds; anything outside that cannot be kept.
bool FitsUnsigned32(int64_t seconds) { return seconds >= 0 && seconds <= kLastUnsigned32; }

}  // namespace

int DaysInMonth(int yearSince1900, int month0to11) {
  if (month0to11 < 0 || month0to11 > 11) return 0;
  return static_cast<int>(MonthLength(yearSince1900, month0to11));
}

int64_t NormaliseDateTime(std::tm& tm) {
  int64_t year = tm.tm_year;
  if (year < 70) year += 100;
  int64_t second = tm.tm_sec;
  int64_t minute = tm.tm_min;
  int64_t hour = tm.tm_hour;
  int64_t day = tm.tm_mday;
  int64_t month = tm.tm_mon;
  if (second >= 60) {
    minute += second / 60;
    second %= 60;
  }
  if (minute >= 60) {
    hour += minute / 60;
    minute %= 60;
  }
  if (hour >= 24) {
    day += hour / 24;
    hour %= 24;
  }
  // Months outside 0-11 move the year either way, so the month tables are never read
  // outside their bounds.
  if (month < 0 || month >= 12) {
    // Month 14 becomes month 2 of the next year; month -1 becomes month 11 of the year before.
    year += FloorDiv(month, 12);
    month -= FloorDiv(month, 12) * 12;
  }
  // Whole 400-year cycles first: they always hold the same number of days.
  if (day > kDaysPer400Years) {
    // (day - 1) keeps the day at 1 or more: day 146098 leaves day 1 and adds 400 years.
    const int64_t cycles = (day - 1) / kDaysPer400Years;
    day -= cycles * kDaysPer400Years;
    year += cycles * 400;
  }
  // Day 31 of February 2025 becomes day 3 of March.
  while (day > MonthLength(year, month)) {
    day -= MonthLength(year, month);
    if (++month == 12) {
      month = 0;
      ++year;
    }
  }

  // DaysFromCivil counts to the first of the month, hence day - 1.
  const int64_t days = DaysFromCivil(year + 1900, month + 1) + day - 1;
  const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;

  const time_t asTime = static_cast<time_t>(seconds);
  if (gmtime_r(&asTime, &tm) == nullptr) tm = std::tm{};
  return seconds;
}

std::optional<std::tm> ParseDateChecked(const char* text) {
  std::optional<std::tm> parsed = ParseDateText(text);
  if (!parsed) return std::nullopt;
  std::tm normalised = *parsed;
  const int64_t seconds = NormaliseDateTime(normalised);
  // A day, month or year that normalising changed means the text named no real date: 31/02/2025
  // becomes 3 March.
  if (normalised.tm_mday != parsed->tm_mday || normalised.tm_mon != parsed->tm_mon ||
      normalised.tm_year != parsed->tm_year || !FitsUnsigned32(seconds)) {
    return std::nullopt;
  }
  return normalised;
}

std::optional<std::tm> ParseDate(const char* text) {
  std::optional<std::tm> parsed = ParseDateText(text);
  if (!parsed) return std::nullopt;
  std::tm normalised = *parsed;
  if (!FitsUnsigned32(NormaliseDateTime(normalised))) return std::nullopt;
  // The parse as written is returned, so 31/02 keeps day 31 and month 1.
  return parsed;
}

int CompareFirstWord(const void* a, const void* b) {
  int32_t first;
  int32_t second;
  memcpy(&first, a, sizeof first);
  memcpy(&second, b, sizeof second);
  // Compares rather than subtracts, so INT32_MIN against 1 still gives -1.
  return first < second ? -1 : (first > second ? 1 : 0);
}
