/*
 * Tests the date helpers. ParseDateChecked and ParseDate read day/month/year text into a std::tm,
 * and AsDate turns that tm back into plain numbers for comparison. NormaliseDateTime is checked
 * against timegm on the same fields, DaysInMonth is checked against known month lengths, and
 * CompareFirstWord is checked through qsort. The tm fields follow the C convention: the year
 * counts from 1900 and the month counts from 0.
 */
#include "foundation/dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

// Plain numbers that an expected result can be written in. A refused parse is represented by
// std::nullopt rather than by a Date.
struct Date {
  int day, month, year;  // month 1-12, full year
};

// Undoes the tm offsets, so tm_mon 1 becomes month 2 and tm_year 124 becomes year 2024. A missing
// tm passes through as nullopt, so refused parses compare equal to refused expectations.
std::optional<Date> AsDate(const std::optional<std::tm>& tm) {
  if (!tm) return std::nullopt;
  return Date{tm->tm_mday, tm->tm_mon + 1, tm->tm_year + 1900};
}

bool operator==(const Date& a, const Date& b) {
  return a.day == b.day && a.month == b.month && a.year == b.year;
}

// Prints "refused" for nullopt, so a failed expectation shows which side parsed and which did not.
std::ostream& operator<<(std::ostream& out, const std::optional<Date>& date) {
  if (!date) return out << "refused";
  return out << date->day << "/" << date->month << "/" << date->year;
}

// Slashed text takes one or two digits for day and month. Undelimited text is read as DDMMYY (six
// digits) or DDMMYYYY (eight digits). Two-digit years pivot at 70, so 69 maps to 2069 and 70 maps
// to 1970. Signs, blanks, extra digits, dashes, a fourth part, empty text and null are all
// refused.
TEST(DatesTest, ParseDateChecked) {
  const struct {
    const char* text;
    std::optional<Date> date;
  } cases[] = {
      {"29/02/2024", Date{29, 2, 2024}},
      {"29/02/2023", std::nullopt},
      {"31/02/2020", std::nullopt},
      {"010203", Date{1, 2, 2003}},
      {"01021999", Date{1, 2, 1999}},
      {"1/2/69", Date{1, 2, 2069}},
      {"1/2/70", Date{1, 2, 1970}},
      {"1/2/1969", std::nullopt},  // before 1970
      {"1/2/0500", std::nullopt},
      {"7/2/2106", Date{7, 2, 2106}},  // the last day that 32 unsigned bits of seconds hold
      {"8/2/2106", std::nullopt},
      {"31/12/9999", std::nullopt},
      {"1/2/3/4", std::nullopt},
      {"0102x3", std::nullopt},
      {"0/2/2020", std::nullopt},
      {"000000", std::nullopt},
      {"1/0/2020", std::nullopt},
      {"1/13/2020", std::nullopt},
      {"011320", std::nullopt},
      {"/2/2020", std::nullopt},  // every part needs a digit
      {"1//2020", std::nullopt},
      {"1/2/", std::nullopt},
      {"1/2/1e3", std::nullopt},
      {"+1/2/2020", std::nullopt},
      {" 1/2/2020", std::nullopt},
      {"001/2/2020", std::nullopt},
      {"1/2/20200", std::nullopt},
      {"0102200", std::nullopt},
      {"01-02-2020", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsDate(ParseDateChecked(c.text)), c.date) << (c.text ? c.text : "(null)");
  }
  // After a checked parse the tm has been normalised. Its weekday is computed (29/02/2024 is a
  // Thursday) and its time of day is midnight.
  std::optional<std::tm> parsed = ParseDateChecked("29/02/2024");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->tm_wday, 4);  // normalised: weekday filled in
  EXPECT_EQ(parsed->tm_hour, 0);
}

// The unchecked parser accepts a day that overruns its month, such as 31/02 or 99/12. It still
// refuses day 0, month 0 or 13, years outside the range, and malformed text.
TEST(DatesTest, ParseDateSkipsTheCalendarCheck) {
  const struct {
    const char* text;
    std::optional<Date> date;
  } cases[] = {
      {"31/02/2020", Date{31, 2, 2020}},
      {"99/12/2020", Date{99, 12, 2020}},
      {"010203", Date{1, 2, 2003}},
      {"0/1/2020", std::nullopt},
      {"1/13/2020", std::nullopt},
      {"1/0/2020", std::nullopt},
      {"8/2/2106", std::nullopt},
      {"1/2/0500", std::nullopt},
      {"1//2020", std::nullopt},
      {"1/2/3/4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AsDate(ParseDate(c.text)), c.date) << c.text;
}

// Fields may be out of range and carry into the next unit. For example, day 32 of January 2020
// becomes 1 February, and second 60 after 23:59 on 29/02/2024 becomes 1 March. Month 13 rolls into
// the next year, and month -1 rolls back into the previous December.
TEST(DatesTest, NormaliseDateTimeCarriesAndMatchesTheCalendar) {
  const struct {
    int year, month, day, hour, minute, second;  // as given in the record
    Date date;                                   // after normalising
  } cases[] = {
      {120, 0, 32, 0, 0, 0, {1, 2, 2020}},
      {140, 5, 1, 0, 0, 0, {1, 6, 2040}},
      {124, 1, 29, 23, 59, 60, {1, 3, 2024}},
      {100, 0, 1, 48, 0, 0, {3, 1, 2000}},
      {120, 13, 1, 0, 0, 0, {1, 2, 2021}},
      {120, -1, 1, 0, 0, 0, {1, 12, 2019}},
      {5, 0, 1, 0, 0, 0, {1, 1, 2005}},  // two-digit year 05
      {100, 0, 400000, 0, 0, 0, {28, 2, 3095}},
  };
  for (const auto& c : cases) {
    std::tm tm{};
    tm.tm_year = c.year;
    tm.tm_mon = c.month;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    std::tm reference = tm;
    // Years below 70 are two-digit years in the 2000s. The reference moves them by a century
    // before timegm, so year 5 is compared as 2005.
    if (reference.tm_year < 70) reference.tm_year += 100;
    const int64_t expected = static_cast<int64_t>(timegm(&reference));
    EXPECT_EQ(NormaliseDateTime(tm), expected) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(AsDate(tm), c.date);
  }
  // The expected count of seconds is larger than a signed 32-bit value can hold, so the result
  // must come from 64-bit arithmetic.
  std::tm june2040{};
  june2040.tm_year = 140;
  june2040.tm_mon = 5;
  june2040.tm_mday = 1;
  EXPECT_EQ(NormaliseDateTime(june2040), INT64_C(2222121600));
}

// The arguments are a year from 1900 and a zero-based month. Year 100 (2000) has a 29-day
// February. Year 0 gives 28, so here it counts as 1900 without the two-digit shift. Months 12 and
// -1 give 0.
TEST(DatesTest, DaysInMonth) {
  const struct {
    int year, month, days;
  } cases[] = {{120, 1, 29}, {100, 1, 29}, {0, 1, 28}, {123, 1, 28}, {123, 11, 31},
               {123, 3, 30}, {123, 12, 0}, {123, -1, 0}};
  for (const auto& c : cases) EXPECT_EQ(DaysInMonth(c.year, c.month), c.days) << c.year << " " << c.month;
}

// The extreme values would wrap if compared by subtraction. qsort is not stable, so the two rows
// starting with 5 are checked only by their first word.
TEST(DatesTest, CompareFirstWordSortsBySignedFirstWord) {
  int32_t rows[][2] = {{5, 0}, {-3, 1}, {5, 2}, {0x7FFFFFFF, 3}, {-0x7FFFFFFF - 1, 4}};
  qsort(rows, 5, sizeof rows[0], CompareFirstWord);
  const int32_t firstWords[] = {-0x7FFFFFFF - 1, -3, 5, 5, 0x7FFFFFFF};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rows[i][0], firstWords[i]);
}

}  // namespace
