/*
 * Turns dates and clock readings into the figures held in TodayRecord. DayNumberOf reduces a date
 * to a running count, from which WeekdayOf takes the weekday. ReadTime fills the date and time of
 * the record; SetSunTimes then needs that date in place, because it passes it through SunDayAt,
 * where the daylight-saving hours are settled first and added to both sun times. No state is kept
 * here, but under the zone database rule the results depend on the process's time zone.
 */
#include "calendar/calendar.h"

#include <cmath>
#include <cstdio>

#include "calendar/daylight_saving.h"

namespace kestrel {

namespace {
constexpr int MonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}  // namespace

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int month, int year) {
  // Keeps the table index below within 0..11.
  if (month < 1 || month > 12) return 31;
  if (month == 2 && IsLeapYear(year)) return 29;
  return MonthLengths[month - 1];
}

std::string DateText(int year, int month, int day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

int LongestMonth(int month) {
  // Only February varies, so any year serves for the other months.
  return month == 2 ? 29 : DaysInMonth(month, 2001);
}

// Whole-number forms of the day count: trunc(0.4 * month + 2.3) is (4 * month + 23) / 10
// and trunc(0.75 * (c + 1)) is 3 * (c + 1) / 4.
long DayNumberOf(int month, int day, int year) {
  long m = month;
  long y = year;
  // Uses the full year, so it must come before y is lowered for the leap-day count.
  long n = 365 * y + day + 31 * (m - 1);
  if (m < 3) {
    // In January and February this year's leap day is still ahead, so leap days are counted up to
    // the year before.
    y -= 1;
  } else {
    // Takes back what 31 days a month overcounts: for March 35 / 10 = 3, leaving 62 - 3 = 59 days
    // before it.
    n -= (4 * m + 23) / 10;
  }
  return n + y / 4 - 3 * (y / 100 + 1) / 4;
}

int WeekdayOf(int month, int day, int year) {
  long n = DayNumberOf(month, day, year);
  // The second remainder keeps a negative count in 0..6. For 8 March 2026, n is 740048 and r is 1,
  // a Sunday, returned as 0.
  int r = static_cast<int>(((n % 7) + 7) % 7);  // 0 Saturday, 1 Sunday .. 6 Friday
  return r == 0 ? 6 : r - 1;
}

void AddDays(int& year, int& month, int& day, int days) {
  for (; days > 0; --days) {
    if (++day > DaysInMonth(month, year)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  for (; days < 0; ++days) {
    if (--day < 1) {
      if (--month < 1) {
        month = 12;
        --year;
      }
      // Month and year have already been stepped back, so this is the earlier month's length: a
      // day before 1 March 2024 is 29 February.
      day = DaysInMonth(month, year);
    }
  }
}

std::string ClockTimeText(double hours) {
  // The bound also keeps the product within what lround can return as a long.
  if (!std::isfinite(hours) || std::fabs(hours) > 1e6) return "--:--";
  long minutes = std::lround(hours * 60) % 1440;
  // The remainder keeps the sign: -0.5 hours gives -30, then 1410, shown as 23:30.
  if (minutes < 0) minutes += 1440;
  char text[8];
  std::snprintf(text, sizeof text, "%02ld:%02ld", minutes / 60, minutes % 60);
  return text;
}

void ReadClock(platform::Clock& clock, TodayRecord& today) {
  ReadTime(clock.Now(), today);
}

void ReadTime(const platform::LocalTime& now, TodayRecord& today) {
  today.Year = static_cast<std::uint16_t>(now.Year);
  today.Month = static_cast<std::uint16_t>(now.Month);
  today.Day = static_cast<std::uint16_t>(now.Day);
  const int index = WeekdayIndexOf(now.Weekday);
  today.WeekdayIndex = static_cast<std::uint16_t>(index);
  today.WeekdayBit = static_cast<std::uint16_t>(1u << index);
  today.DayNumber = static_cast<double>(DayNumberOf(now.Month, now.Day, now.Year));
  today.Reading = now;
  // The nearest minute, halves up, as the clock shows it then: a minute that the clock
  // skips or repeats is not shown. Past midnight the date stays today's and Now is not
  // folded (24.0167).
  const platform::LocalTime rounded = RoundedToMinute(now);
  if (rounded.Year == now.Year && rounded.Month == now.Month && rounded.Day == now.Day) {
    today.Now = rounded.Minute / 60.0 + rounded.Hour + 0.0167;
  } else {
    // Reached only when rounding up crossed midnight: 23:59:45 gives 60 / 60 + 23, so 24.0167.
    const int minutes = now.Minute + 1;
    today.Now = minutes / 60.0 + now.Hour + 0.0167;
  }
}

int DaylightSavingHours(const TodayRecord& today, const Place& place) {
  return DaylightSavingHoursOn(place.DaylightSaving, place.TimeZone, today.Year, today.Month,
                               today.Day);
}

SunDay SunDayAt(int year, int month, int day, const Place& place) {
  TodayRecord date;
  date.Year = static_cast<std::uint16_t>(year);
  date.Month = static_cast<std::uint16_t>(month);
  date.Day = static_cast<std::uint16_t>(day);
  SunDay sun;
  sun.DstHours = DaylightSavingHours(date, place);
  // Both events get the same shift, so daylight saving cancels out of the day length.
  sun.Sunrise = SunTime(SunEvent::Sunrise, year, month, day, place.Latitude, place.Longitude,
                        place.TimeZone, sun.DstHours);
  sun.Sunset = SunTime(SunEvent::Sunset, year, month, day, place.Latitude, place.Longitude,
                       place.TimeZone, sun.DstHours);
  // Polar day puts the events a day either side of the date and polar night on one time.
  double length = sun.Sunset - sun.Sunrise;
  sun.DayLength = length < 0 ? 0 : length > 24 ? 24 : length;
  return sun;
}

void SetSunTimes(TodayRecord& today, const Place& place) {
  SunDay sun = SunDayAt(today.Year, today.Month, today.Day, place);
  today.DstHours = static_cast<std::int16_t>(sun.DstHours);
  today.Sunrise = sun.Sunrise;
  today.Sunset = sun.Sunset;
}

}  // namespace kestrel
