// Day numbers, weekdays, sunrise and sunset, and the record of today's date and time.
#pragma once

#include <cstdint>
#include <string>

#include "calendar/daylight_saving.h"
#include "platform/clock.h"

namespace kestrel {

// Running count of days; differences are whole days.
long DayNumberOf(int month, int day, int year);
// 0 Sunday .. 6 Saturday.
int WeekdayOf(int month, int day, int year);
// WeekdayOf's count (0 Sunday .. 6 Saturday) as a weekday index (0 Monday .. 6 Sunday).
constexpr int WeekdayIndexOf(int weekday) {
  return weekday == 0 ? 6 : weekday - 1;
}

bool IsLeapYear(int year);
// The days of month 1..12 in `year`; 31 for a month outside 1..12.
int DaysInMonth(int month, int year);
// The most days month 1..12 can have in any year (29 for February); 31 outside 1..12.
int LongestMonth(int month);

// Moves the date by `days` (negative: back).
void AddDays(int& year, int& month, int& day, int days);
// A date as "YYYY-MM-DD".
std::string DateText(int year, int month, int day);

// A local clock time in hours as "HH:MM", to the nearest minute, folded into 00:00..23:59 as
// the compiler folds event times.
std::string ClockTimeText(double hours);

enum class SunEvent : std::uint8_t { Sunrise = 0, Sunset = 1 };

double Tangent(double x);
double ArcCosine(double x);

// Local clock time of the event, hours, not reduced to 0..24.
double SunTime(SunEvent event, int year, int month, int day, double latitude, double longitude,
               int timeZone, int dstHours);

// The control program's record of the current date and time.
struct TodayRecord {
  std::uint16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t Day = 0;
  std::uint16_t WeekdayIndex = 0;  // 0 Monday .. 6 Sunday
  std::uint16_t WeekdayBit = 0;    // 1 << WeekdayIndex
  double DayNumber = 0;
  double Now = 0;               // hours, rounded to the minute within the zone's rules, plus 0.0167
  platform::LocalTime Reading;  // the clock reading that Now was rounded from
  std::int16_t DstHours = 0;
  double Sunrise = 0;
  double Sunset = 0;
};

// Where the house is: what the sun times and daylight saving depend on.
struct Place {
  double Latitude = 0.0;   // degrees, north positive
  double Longitude = 0.0;  // degrees, east positive
  int TimeZone = 0;        // hours from Greenwich, west negative (-8 for Los Angeles)
  DaylightSavingRule DaylightSaving = DaylightSavingRule::None;
};

// Fills the date and time of `today` from the clock's reading.
void ReadTime(const platform::LocalTime& now, TodayRecord& today);
void ReadClock(platform::Clock& clock, TodayRecord& today);
int DaylightSavingHours(const TodayRecord& today, const Place& place);
void SetSunTimes(TodayRecord& today, const Place& place);

// A date's sun times as a run on that date compiles with them: the same place and the
// same daylight-saving decision.
struct SunDay {
  int DstHours = 0;
  double Sunrise = 0;    // local clock time, hours
  double Sunset = 0;     // local clock time, hours
  double DayLength = 0;  // hours, 0..24
};
SunDay SunDayAt(int year, int month, int day, const Place& place);

}  // namespace kestrel
