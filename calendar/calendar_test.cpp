/*
 * Checks the date arithmetic, the sun times and the filling of TodayRecord, mostly by looping over
 * tables of cases. Day numbers and weekdays are held both to fixed values and to the standard
 * library's calendar. The sun tests set a date in a TodayRecord, call SetSunTimes and look at the
 * resulting sunrise and sunset. The places here use the fixed daylight-saving rule or none, so the
 * results do not depend on the time zone of the machine.
 */
#include "calendar/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace kestrel {
namespace {

namespace chr = std::chrono;

// Pins the absolute count, which the tests on differences would not notice shifting. 1 January
// 1990 is 726350 + 1 + 497 - 15 = 726833, with the leap terms taken from 1989.
TEST(DayNumberOf, KnownDates) {
  EXPECT_EQ(DayNumberOf(1, 1, 1990), 726833);
  EXPECT_EQ(DayNumberOf(12, 19, 2026), 740334);
  EXPECT_EQ(DayNumberOf(1, 1, 1900), 693961);
  EXPECT_EQ(DayNumberOf(12, 31, 2099), 767009);
}

TEST(DayNumberOf, LeapDaysAndYearEnds) {
  const struct {
    int year;
    long febToMarch;  // days from 28 February to 1 March
  } cases[] = {{1900, 1}, {1993, 1}, {1996, 2}, {2000, 2}, {2100, 1}, {2400, 2}};
  // Century years are the hard cases: 1900 and 2100 have no 29 February, so 1 March follows the
  // 28th directly, while 2000 and 2400 have one and show a gap of 2. The second check crosses the
  // year end, where the count switches from the formula's later-month branch to its January
  // branch.
  for (const auto& c : cases) {
    EXPECT_EQ(DayNumberOf(3, 1, c.year) - DayNumberOf(2, 28, c.year), c.febToMarch) << c.year;
    EXPECT_EQ(DayNumberOf(1, 1, c.year + 1) - DayNumberOf(12, 31, c.year), 1) << c.year;
  }
}

// Every day from year 1 to 3000 against the standard library's proleptic Gregorian
// calendar: consecutive days, month lengths and weekdays all follow.
TEST(DayNumberOf, MatchesTheGregorianCalendarEveryDay) {
  // The two counts start from different days. Their distance is measured once, at 1 January 1990
  // (726833 - 7305 = 719528), and has to hold for every other date.
  const long offset = DayNumberOf(1, 1, 1990) -
                      chr::sys_days(chr::year{1990} / chr::January / 1).time_since_epoch().count();
  int mismatches = 0;
  for (chr::sys_days d = chr::year{1} / chr::January / 1; d <= chr::year{3000} / chr::December / 31;
       d += chr::days{1}) {
    chr::year_month_day ymd{d};
    int year = static_cast<int>(ymd.year());
    int month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    int day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    long expected = d.time_since_epoch().count() + offset;
    // c_encoding counts from 0 for Sunday to 6 for Saturday, the same numbering as WeekdayOf, so
    // the values compare directly.
    int weekday = static_cast<int>(chr::weekday{d}.c_encoding());
    if (DayNumberOf(month, day, year) != expected || WeekdayOf(month, day, year) != weekday) {
      ADD_FAILURE() << year << "-" << month << "-" << day << ": " << DayNumberOf(month, day, year)
                    << " weekday " << WeekdayOf(month, day, year) << ", expected " << expected
                    << " weekday " << weekday;
      // The range covers over a million days, so a broken formula is cut off after five reports.
      if (++mismatches == 5) return;
    }
  }
}

// Includes dates the fixed daylight-saving rule depends on: 1 April 1990 and 31 October 1993 are
// both Sundays, the edge where its weekday offset is 0. 1 March 2000 follows a leap day in a
// century year: 730545 leaves 4 on division by 7, which becomes 3, Wednesday.
TEST(WeekdayOf, KnownDates) {
  const struct {
    int month, day, year, weekday;
  } cases[] = {
      {1, 1, 1990, 1},   {12, 19, 2026, 6}, {4, 1, 1990, 0},
      {10, 31, 1993, 0}, {1, 1, 2000, 6},   {3, 1, 2000, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WeekdayOf(c.month, c.day, c.year), c.weekday)
        << c.month << "/" << c.day << "/" << c.year;
  }
}

TEST(DayNumberOf, UncheckedArgumentsStillGiveANumber) {
  // Day 0 works as the day before the first, since the day is simply added: both sides come to
  // 727928.
  EXPECT_EQ(DayNumberOf(1, 0, 1993), DayNumberOf(12, 31, 1992));
  int weekday = WeekdayOf(13, 40, 1993);
  // Month 13 and day 40 name no real date; only the range of the result is promised here.
  EXPECT_GE(weekday, 0);
  EXPECT_LE(weekday, 6);
}

TEST(ArcCosine, MatchesTheLibraryOverTheWholeRange) {
  // The expected values use 3.14159256, the constant the function is held to, rather than the
  // library's pi. The two differ by about 9e-8, which is why the comparison with std::acos below
  // allows 2e-7.
  EXPECT_DOUBLE_EQ(ArcCosine(0), 3.14159256 / 2);
  EXPECT_DOUBLE_EQ(ArcCosine(-1), 3.14159256);
  EXPECT_DOUBLE_EQ(ArcCosine(1), 0);
  // A step of 1/32 is exact in binary, so x lands on 0 and 1 precisely and the loop ends before
  // std::acos would get an argument above 1.
  for (double x = -1; x <= 1.0001; x += 0.03125) {
    EXPECT_NEAR(ArcCosine(x), std::acos(x), 2e-7) << x;
  }
  // Outside -1..1 it holds to the nearest end rather than giving NaN.
  EXPECT_DOUBLE_EQ(ArcCosine(-1.5), 3.14159256);
  EXPECT_DOUBLE_EQ(ArcCosine(1.5), 0);
}

TEST(Tangent, IsSineOverCosine) {
  EXPECT_NEAR(Tangent(0.5), std::tan(0.5), 1e-12);
  // -2.0 lies where the cosine is negative, so the sign of the quotient is checked too.
  EXPECT_NEAR(Tangent(-2.0), std::tan(-2.0), 1e-12);
}

Place DefaultPlace() {
  Place s;
  s.Latitude = 33.733333;
  s.Longitude = -118.25;
  s.TimeZone = -8;
  s.DaylightSaving = DaylightSavingRule::Fixed;
  return s;
}

TEST(SunTime, DefaultPlace) {
  const struct {
    int year, month, day, dst;
    double sunrise, sunset;
  } cases[] = {
      {1993, 6, 21, 1, 5.713, 20.112},
      {1993, 12, 21, 0, 6.897, 16.808},
      {2026, 12, 19, 0, 6.879, 16.793},
  };
  // The daylight-saving hours are passed in directly here, without consulting any rule. The
  // expected times have three decimals, and 0.0006 hours, about two seconds, covers their
  // rounding.
  for (const auto& c : cases) {
    EXPECT_NEAR(SunTime(SunEvent::Sunrise, c.year, c.month, c.day, 33.733333, -118.25, -8, c.dst),
                c.sunrise, 0.0006)
        << c.year << "-" << c.month << "-" << c.day;
    EXPECT_NEAR(SunTime(SunEvent::Sunset, c.year, c.month, c.day, 33.733333, -118.25, -8, c.dst),
                c.sunset, 0.0006)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(SunTime, DaylightSavingMovesBothTimesByAnHour) {
  Place withDst = DefaultPlace();
  Place withoutDst = DefaultPlace();
  withoutDst.DaylightSaving = DaylightSavingRule::None;
  TodayRecord summer;
  summer.Year = 1993;
  summer.Month = 6;
  summer.Day = 21;
  // Only the date is set, as SetSunTimes reads no other field of the record; the two copies then
  // differ only through the rule of their place.
  TodayRecord a = summer, b = summer;
  SetSunTimes(a, withDst);
  SetSunTimes(b, withoutDst);
  EXPECT_EQ(a.DstHours, 1);
  EXPECT_EQ(b.DstHours, 0);
  EXPECT_NEAR(a.Sunrise, 5.713, 0.0006);
  EXPECT_NEAR(a.Sunset, 20.112, 0.0006);
  EXPECT_NEAR(a.Sunrise - b.Sunrise, 1.0, 1e-9);
  EXPECT_NEAR(a.Sunset - b.Sunset, 1.0, 1e-9);
}

// The limits are strict here and inclusive in Dark, so for finite times exactly one of the two
// holds at each moment, including sunrise and sunset themselves.
bool Light(const TodayRecord& today, double t) {
  return today.Sunrise < t && t < today.Sunset;
}
bool Dark(const TodayRecord& today, double t) {
  return t <= today.Sunrise || t >= today.Sunset;
}

enum class DayKind { AllLight, AllDark, Ordinary };

// Beyond the polar circles the sun may neither set nor rise; the times must then make LIGHT
// and DARK hold for the whole day, one way or the other.
TEST(SunTime, PolarDayAndNight) {
  // Covers both hemispheres, the poles and several longitudes. At latitude 66 the June day is
  // wholly light, yet the December day still has a sunrise and a sunset, so the two solstices are
  // not mirror images.
  const struct {
    double latitude, longitude;
    int timeZone, month, day;
    DayKind kind;
  } cases[] = {
      {66, -118.25, -8, 6, 21, DayKind::AllLight},  {80, -118.25, -8, 6, 21, DayKind::AllLight},
      {69.65, 18.96, 1, 6, 21, DayKind::AllLight},  {-66, 0, 0, 12, 21, DayKind::AllLight},
      {-80, 170, 12, 12, 21, DayKind::AllLight},    {90, 0, 0, 6, 21, DayKind::AllLight},
      {80, -118.25, -8, 12, 21, DayKind::AllDark},  {69.65, 18.96, 1, 12, 21, DayKind::AllDark},
      {-80, 0, 0, 6, 21, DayKind::AllDark},         {-90, 0, 0, 6, 21, DayKind::AllDark},
      {66, -118.25, -8, 12, 21, DayKind::Ordinary}, {-66, 0, 0, 6, 21, DayKind::Ordinary},
  };
  for (const auto& c : cases) {
    Place place;
    place.Latitude = c.latitude;
    place.Longitude = c.longitude;
    place.TimeZone = c.timeZone;
    place.DaylightSaving = DaylightSavingRule::Fixed;
    TodayRecord today;
    today.Year = 2026;
    today.Month = static_cast<std::uint16_t>(c.month);
    today.Day = static_cast<std::uint16_t>(c.day);
    SetSunTimes(today, place);
    SCOPED_TRACE(testing::Message()
                 << "latitude " << c.latitude << " on " << c.month << "/" << c.day << ": sunrise "
                 << today.Sunrise << ", sunset " << today.Sunset);
    // Comparisons with NaN are false, so a time that is not finite would make both Light and Dark
    // fail; the case stops here instead.
    ASSERT_TRUE(std::isfinite(today.Sunrise));
    ASSERT_TRUE(std::isfinite(today.Sunset));
    if (c.kind == DayKind::Ordinary) {
      EXPECT_LT(0, today.Sunrise);
      EXPECT_LT(today.Sunrise, today.Sunset);
      EXPECT_LT(today.Sunset, 24);
      EXPECT_LT(today.Sunset - today.Sunrise, 6);  // a short winter day near the circle
      continue;
    }
    int wrong = 0;
    // Runs through minute 1440, so both ends of the day are tested. As Light excludes its limits,
    // an all-light day needs a sunrise below 0 and a sunset above 24.
    for (int minute = 0; minute <= 24 * 60; ++minute) {
      double t = minute / 60.0;
      bool light = Light(today, t);
      EXPECT_NE(light, Dark(today, t));
      if (light != (c.kind == DayKind::AllLight)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Across a whole year at high latitudes: always finite, and sunrise never after sunset,
// through the days where the sun stops setting or rising.
TEST(SunTime, HighLatitudesAllYear) {
  for (double latitude : {-90.0, -80.0, -66.0, 66.0, 70.0, 80.0, 90.0}) {
    Place place;
    place.Latitude = latitude;
    place.Longitude = 15;
    place.TimeZone = 1;
    place.DaylightSaving = DaylightSavingRule::Fixed;
    for (chr::sys_days d = chr::year{2026} / chr::January / 1;
         d <= chr::year{2026} / chr::December / 31; d += chr::days{1}) {
      chr::year_month_day ymd{d};
      TodayRecord today;
      today.Year = 2026;
      today.Month = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.month()));
      today.Day = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.day()));
      SetSunTimes(today, place);
      ASSERT_TRUE(std::isfinite(today.Sunrise) && std::isfinite(today.Sunset))
          << latitude << " " << today.Month << "/" << today.Day;
      // Equality is allowed because polar night puts both events on one time.
      ASSERT_LE(today.Sunrise, today.Sunset) << latitude << " " << today.Month << "/" << today.Day;
    }
  }
}

TEST(DaylightSavingHours, WholeYears) {
  const struct {
    int year;
    int firstMonth, firstDay, lastMonth, lastDay;
  } cases[] = {
      {1990, 4, 1, 10, 27},
      {1993, 4, 4, 10, 30},
      {2026, 4, 5, 10, 24},
  };
  Place yes;
  yes.DaylightSaving = DaylightSavingRule::Fixed;
  Place no;
  no.DaylightSaving = DaylightSavingRule::None;
  // The bounds follow from weekdays. In 2026, 1 April is a Wednesday (3), so the first day is 7 -
  // 3 + 1 = 5; 31 October is a Saturday (6), so the last day is 31 - 6 - 1 = 24. In 1990, 1 April
  // is itself a Sunday and the whole month counts.
  for (const auto& c : cases) {
    chr::sys_days first = chr::year{c.year} / c.firstMonth / c.firstDay;
    chr::sys_days last = chr::year{c.year} / c.lastMonth / c.lastDay;
    for (chr::sys_days d = chr::year{c.year} / chr::January / 1;
         d <= chr::year{c.year} / chr::December / 31; d += chr::days{1}) {
      chr::year_month_day ymd{d};
      TodayRecord today;
      today.Year = static_cast<std::uint16_t>(c.year);
      today.Month = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.month()));
      today.Day = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.day()));
      // Both end dates belong to daylight time.
      int expected = first <= d && d <= last ? 1 : 0;
      ASSERT_EQ(DaylightSavingHours(today, yes), expected)
          << c.year << "-" << today.Month << "-" << today.Day;
      ASSERT_EQ(DaylightSavingHours(today, no), 0);
    }
  }
}

TEST(ReadClock, FillsTodayFromTheClock) {
  const struct {
    int weekday, hour, minute, second;
    int weekdayIndex, weekdayBit;
    double now;
  } cases[] = {
      {1, 10, 15, 29, 0, 1, 10.2667},  {0, 10, 15, 30, 6, 64, 10.2833},
      {6, 23, 59, 45, 5, 32, 24.0167}, {3, 0, 0, 0, 2, 4, 0.0167},
      {5, 12, 59, 30, 4, 16, 13.0167},
  };
  // The date stays the same while the weekday varies: ReadTime takes the weekday from the clock
  // and does not derive it from the date. Second 29 with 99 hundredths still rounds down, and
  // 23:59:45 gives 24.0167 without moving to the next day.
  for (const auto& c : cases) {
    platform::LocalTime t;
    t.Year = 2026;
    t.Month = 12;
    t.Day = 19;
    t.Weekday = c.weekday;
    t.Hour = c.hour;
    t.Minute = c.minute;
    t.Second = c.second;
    t.Hundredths = 99;
    platform::FixedClock clock(t);
    TodayRecord today;
    ReadClock(clock, today);
    EXPECT_EQ(today.Year, 2026);
    EXPECT_EQ(today.Month, 12);
    EXPECT_EQ(today.Day, 19);
    EXPECT_EQ(today.DayNumber, 740334);
    EXPECT_EQ(today.WeekdayIndex, c.weekdayIndex) << c.weekday;
    EXPECT_EQ(today.WeekdayBit, c.weekdayBit) << c.weekday;
    EXPECT_NEAR(today.Now, c.now, 1e-4) << c.hour << ":" << c.minute << ":" << c.second;
  }
}

TEST(SetSunTimes, UsesTheDateAndPlace) {
  platform::LocalTime t;
  t.Year = 2026;
  t.Month = 12;
  t.Day = 19;
  t.Weekday = 6;
  t.Hour = 8;
  platform::FixedClock clock(t);
  TodayRecord today;
  // Must come before SetSunTimes, which works from the date stored in the record.
  ReadClock(clock, today);
  SetSunTimes(today, DefaultPlace());
  EXPECT_EQ(today.DstHours, 0);
  EXPECT_NEAR(today.Sunrise, 6.879, 0.0006);
  EXPECT_NEAR(today.Sunset, 16.793, 0.0006);
}

TEST(DaysInMonth, LeapYearsAndTheLongestMonth) {
  struct Case {
    int month, year, days;
  };
  // Naming the type lets the braced list be deduced. Months 0 and 13 check the fallback of 31, and
  // 1900 against 2000 the century rule.
  for (const Case& c : {Case{1, 2023, 31}, Case{2, 2023, 28}, Case{2, 2024, 29}, Case{2, 1900, 28},
                        Case{2, 2000, 29}, Case{4, 2024, 30}, Case{12, 2024, 31}, Case{0, 2024, 31},
                        Case{13, 2024, 31}}) {
    EXPECT_EQ(DaysInMonth(c.month, c.year), c.days) << c.month << "/" << c.year;
  }
  EXPECT_EQ(LongestMonth(2), 29);
  EXPECT_EQ(LongestMonth(6), 30);
  EXPECT_EQ(LongestMonth(7), 31);
}

}  // namespace
}  // namespace kestrel
