#include "calendar/daylight_saving.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "calendar/calendar.h"

namespace kestrel {
namespace {

// Every case names its zone; the process's own TZ is put back afterwards.
class ZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // An unset TZ and an empty one mean different zones, so whether it was set is kept apart from
    // its text.
    hadZone_ = tz != nullptr;
    // Copied, because the pointer from getenv may not survive the setenv calls that follow.
    if (hadZone_) oldZone_ = tz;
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", oldZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Makes the C library take up the restored value, so that later tests in the process do not
    // see the last zone used here.
    tzset();
  }
  // The 1 replaces an existing TZ. tzset is called at once because localtime_r is not required to
  // reread the variable by itself.
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool hadZone_ = false;
  std::string oldZone_;
};

struct Date {
  int year, month, day;
};

TEST_F(ZoneTest, ZoneDatabaseDecidesTheDaysOfChangeAsAWholeDay) {
  const struct {
    const char* zone;
    Date date;
    bool inForce;
  } cases[] = {
      // New York 2026: from Sunday 8 March to Saturday 31 October; the day of the change
      // back counts as standard time, as it does under the fixed rule.
      {"America/New_York", {2026, 3, 7}, false},
      {"America/New_York", {2026, 3, 8}, true},
      {"America/New_York", {2026, 3, 20}, true},
      {"America/New_York", {2026, 10, 28}, true},
      {"America/New_York", {2026, 10, 31}, true},
      {"America/New_York", {2026, 11, 1}, false},
      // Sydney: daylight time in the southern summer, changing on the first Sundays of
      // April and October.
      {"Australia/Sydney", {2026, 1, 15}, true},
      {"Australia/Sydney", {2026, 4, 4}, true},
      {"Australia/Sydney", {2026, 4, 5}, false},
      {"Australia/Sydney", {2026, 7, 1}, false},
      {"Australia/Sydney", {2026, 10, 4}, true},
      {"Europe/London", {2026, 3, 29}, true},
      {"Europe/London", {2026, 10, 25}, false},
  };
  // Noon offsets explain the table. On 7 March 2026 New York is at -18000 seconds, its lowest of
  // the year, so daylight time is off; on 8 March noon is already at -14400, which is higher, so
  // the whole day counts. Sydney in January is at 39600 against a lowest of 36000.
  for (const auto& c : cases) {
    UseZone(c.zone);
    SCOPED_TRACE(testing::Message()
                 << c.zone << " " << c.date.year << "-" << c.date.month << "-" << c.date.day);
    ZoneDay zone = ProbeSystemZone(c.date.year, c.date.month, c.date.day);
    // Without rules the decision would fall back to the fixed dates, and the checks below would no
    // longer be testing the database.
    EXPECT_TRUE(zone.HasRules);
    EXPECT_EQ(zone.InForce, c.inForce);
    EXPECT_EQ(DaylightSavingInForce(DaylightSavingRule::ZoneDatabase, c.date.year, c.date.month,
                                    c.date.day),
              c.inForce);
  }
}

TEST_F(ZoneTest, ZonesWithoutRulesAndTheFixedRuleUseTheFixedDates) {
  // 2026 under the fixed rule: 5 April to 24 October. 20 March and 28 October are not
  // daylight time there, but are in New York.
  const Date dates[] = {{2026, 3, 20},  {2026, 4, 4},   {2026, 4, 5},   {2026, 7, 1},
                        {2026, 10, 24}, {2026, 10, 25}, {2026, 10, 28}, {2026, 1, 15}};
  // Two ways lead to the fixed dates: asking for the database in a zone whose offset stays the
  // same all year, or asking for the fixed rule in a zone that does have changes of its own.
  const struct {
    const char* zone;
    DaylightSavingRule rule;
  } cases[] = {
      {"UTC", DaylightSavingRule::ZoneDatabase},
      {"Asia/Tokyo", DaylightSavingRule::ZoneDatabase},
      {"America/Phoenix", DaylightSavingRule::ZoneDatabase},
      {"America/New_York", DaylightSavingRule::Fixed},
      {"Australia/Sydney", DaylightSavingRule::Fixed},
  };
  for (const auto& c : cases) {
    UseZone(c.zone);
    for (const Date& d : dates) {
      SCOPED_TRACE(testing::Message() << c.zone << " " << d.month << "/" << d.day);
      EXPECT_EQ(RuleInEffect(c.rule, d.year, d.month, d.day), DaylightSavingRule::Fixed);
      EXPECT_EQ(DaylightSavingInForce(c.rule, d.year, d.month, d.day),
                FixedRuleInForce(d.year, d.month, d.day));
    }
  }
  UseZone("America/New_York");
  // None wins although New York is on daylight time on this date.
  EXPECT_FALSE(DaylightSavingInForce(DaylightSavingRule::None, 2026, 7, 1));
  EXPECT_EQ(RuleInEffect(DaylightSavingRule::None, 2026, 7, 1), DaylightSavingRule::None);
  UseZone("UTC");
  EXPECT_FALSE(ProbeSystemZone(2026, 7, 1).HasRules);
  // The edges of 2026: 1 April is a Wednesday, so days after 7 - 3 = 4 count; 31 October is a
  // Saturday, so days before 31 - 6 = 25 count.
  EXPECT_TRUE(FixedRuleInForce(2026, 4, 5));
  EXPECT_FALSE(FixedRuleInForce(2026, 10, 25));
}

TEST_F(ZoneTest, StandardOffsetAndTheDisagreementForEveryZone) {
  const std::string advice = ")";
  const struct {
    const char* zone;
    int timeZone;
    Date date;
    long standardOffset;  // seconds east
    std::string warning;  // "" for none
    bool daylightSaving = true;
  } cases[] = {
      {"America/New_York", -5, {2026, 7, 1}, -5 * 3600, ""},
      {"America/New_York", -5, {2026, 1, 1}, -5 * 3600, ""},
      {"America/New_York",
       -8,
       {2026, 7, 1},
       -5 * 3600,
       "TimeZone = -8 differs from the system's zone America/New_York (standard -5" + advice},
      {"Australia/Sydney", 10, {2026, 1, 15}, 10 * 3600, ""},
      {"Australia/Adelaide",
       9,
       {2026, 1, 15},
       9 * 3600 + 1800,
       "TimeZone = 9 differs from the system's zone Australia/Adelaide (standard +9:30" + advice},
      // Zones without daylight saving are warned about as well: the CP290 would run on UTC.
      {"UTC",
       -6,
       {2026, 7, 1},
       0,
       "TimeZone = -6 differs from the system's zone UTC (standard +0" + advice},
      {"UTC", 0, {2026, 7, 1}, 0, ""},
      {"Asia/Tokyo", 9, {2026, 7, 1}, 9 * 3600, ""},
      {"Asia/Kolkata",
       5,
       {2026, 7, 1},
       5 * 3600 + 1800,
       "TimeZone = 5 differs from the system's zone Asia/Kolkata (standard +5:30" + advice},
      // Dublin's winter and Casablanca's Ramadan carry the daylight-saving flag at the lower
      // offset: the standard time is the lower offset all the same.
      {"Europe/Dublin", 0, {2026, 1, 15}, 0, ""},
      {"Europe/Dublin", 0, {2026, 7, 1}, 0, ""},
      {"Europe/Dublin",
       1,
       {2026, 7, 1},
       0,
       "TimeZone = 1 differs from the system's zone Europe/Dublin (standard +0" + advice},
      {"Africa/Casablanca", 0, {2026, 1, 15}, 0, ""},
      {"Africa/Casablanca", 0, {2026, 3, 5}, 0, ""},
      // No daylight saving where the zone has it, in winter too: the clock will change.
      {"America/New_York",
       -5,
       {2026, 1, 15},
       -5 * 3600,
       "DaylightSavingsTime = No differs from the system's zone America/New_York, whose clock "
       "changes for daylight saving in 2026",
       false},
      {"UTC", 0, {2026, 7, 1}, 0, "", false},
      {"Asia/Tokyo", 9, {2026, 7, 1}, 9 * 3600, "", false},
  };
  for (const auto& c : cases) {
    UseZone(c.zone);
    SCOPED_TRACE(testing::Message()
                 << c.zone << " " << c.timeZone << " " << c.date.month << "/" << c.date.day);
    EXPECT_EQ(ProbeSystemZone(c.date.year, c.date.month, c.date.day).StandardOffsetSeconds,
              c.standardOffset);
    const auto warning = ZoneDisagreement(c.timeZone, c.daylightSaving, c.date.year, c.date.month,
                                          c.date.day, std::string("the system's zone ") + c.zone);
    if (c.warning.empty()) {
      EXPECT_EQ(warning, std::nullopt);
    } else {
      EXPECT_EQ(warning, c.warning);
    }
  }
}

// The hours added are the zone's offset on the date less TimeZone, whatever the zone's own
// daylight-saving flag says.
TEST_F(ZoneTest, HoursAddedFollowTheZonesOffsetNotItsFlag) {
  const struct {
    const char* zone;
    int timeZone;
    Date date;
    int hours;
  } cases[] = {
      {"Europe/London", 0, {2026, 1, 15}, 0},
      {"Europe/London", 0, {2026, 7, 1}, 1},
      {"Europe/Dublin", 0, {2026, 1, 15}, 0},
      {"Europe/Dublin", 0, {2026, 7, 1}, 1},
      {"Europe/Dublin", 0, {2026, 3, 29}, 1},
      {"Europe/Dublin", 0, {2026, 10, 25}, 0},
      // Morocco: +1 all year except the weeks of Ramadan, at +0.
      {"Africa/Casablanca", 0, {2026, 1, 15}, 1},
      {"Africa/Casablanca", 0, {2026, 3, 5}, 0},
      {"Africa/Casablanca", 0, {2026, 7, 1}, 1},
      {"America/New_York", -5, {2026, 7, 1}, 1},
      {"America/New_York", -5, {2026, 1, 15}, 0},
      {"Australia/Sydney", 10, {2026, 1, 15}, 1},
      {"Australia/Sydney", 10, {2026, 7, 15}, 0},
      // A TimeZone that is not the zone's: the sun times still come out in the clock time
      // that the system keeps (and the run warns).
      {"America/Chicago", -5, {2026, 1, 15}, -1},
      {"America/Chicago", -5, {2026, 7, 1}, 0},
  };
  // The hours are the noon offset less TimeZone, rounded to whole hours. Chicago in January is at
  // -21600 seconds; less -18000 for a TimeZone of -5 that leaves -3600, so -1. In July its offset
  // equals the TimeZone and nothing is added.
  for (const auto& c : cases) {
    UseZone(c.zone);
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.date.month << "/" << c.date.day);
    EXPECT_EQ(DaylightSavingHoursOn(DaylightSavingRule::ZoneDatabase, c.timeZone, c.date.year,
                                    c.date.month, c.date.day),
              c.hours);
    // Under None the zone is not consulted, so each case gives 0 even where the database adds or
    // takes an hour.
    EXPECT_EQ(DaylightSavingHoursOn(DaylightSavingRule::None, c.timeZone, c.date.year, c.date.month,
                                    c.date.day),
              0);
  }

  // Dublin gives London's sun times.
  Place place;
  // One place serves both zones, so any difference in the results could come only from the zone in
  // TZ.
  place.Latitude = 53.35;
  place.Longitude = -6.26;
  place.TimeZone = 0;
  place.DaylightSaving = DaylightSavingRule::ZoneDatabase;
  for (const Date& d : {Date{2026, 1, 15}, Date{2026, 7, 1}}) {
    // The zone has to be set before each SunDayAt, which looks up the offset during the call.
    UseZone("Europe/London");
    const SunDay london = SunDayAt(d.year, d.month, d.day, place);
    UseZone("Europe/Dublin");
    const SunDay dublin = SunDayAt(d.year, d.month, d.day, place);
    // Exact equality is fair: with the same place, date and added hours, both calls do the same
    // arithmetic.
    EXPECT_EQ(dublin.Sunset, london.Sunset) << d.month;
    EXPECT_EQ(dublin.Sunrise, london.Sunrise) << d.month;
    EXPECT_EQ(dublin.DstHours, d.month == 7 ? 1 : 0);
  }
}

TEST_F(ZoneTest, TheDaysOnWhichTheClockChanges) {
  const struct {
    const char* zone;
    Date date;
    int hour, minute;  // -1: no change
    long shift;
  } cases[] = {
      {"Europe/London", {2026, 3, 29}, 1, 0, 3600},
      {"Europe/London", {2026, 10, 25}, 2, 0, -3600},
      {"Europe/London", {2026, 3, 28}, -1, 0, 0},
      {"Europe/Dublin", {2026, 10, 25}, 2, 0, -3600},
      {"America/New_York", {2026, 3, 8}, 2, 0, 3600},
      {"America/New_York", {2026, 11, 1}, 2, 0, -3600},
      {"Europe/Athens", {2026, 10, 25}, 4, 0, -3600},
      {"Australia/Sydney", {2026, 4, 5}, 3, 0, -3600},
      {"UTC", {2026, 3, 29}, -1, 0, 0},
  };
  // The hour is what the clock shows just before it moves. In New York on 8 March the change comes
  // 7200 seconds after local midnight, so it is 02:00 with a shift of +3600. In London the clock
  // goes forward at 01:00 but back at 02:00, as the latter is read on summer time.
  for (const auto& c : cases) {
    UseZone(c.zone);
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.date.month << "/" << c.date.day);
    const auto change = ClockChangeOn(c.date.year, c.date.month, c.date.day);
    if (c.hour < 0) {
      EXPECT_FALSE(change.has_value());
      continue;
    }
    // Stops the test when there is no change, as the lines below dereference the result.
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->Hour, c.hour);
    EXPECT_EQ(change->Minute, c.minute);
    EXPECT_EQ(change->ShiftSeconds, c.shift);
  }
}

// A clock reading: date, time and whether daylight time was in force (-1: not known).
platform::LocalTime Reading(Date date, int hour, int minute, int second, int dst = -1) {
  platform::LocalTime t;
  t.Year = date.year;
  t.Month = date.month;
  t.Day = date.day;
  t.Weekday = WeekdayOf(date.month, date.day, date.year);
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  t.Dst = dst;
  return t;
}

TEST_F(ZoneTest, ARunBeforeTheChangeSaysToLoadAgainAfterIt) {
  const std::string forwardAt1 =
      "The clock goes forward at 01:00 today (to 02:00), and the CP290 keeps its time:\n  load "
      "the schedule again after the change (kestrel --update at 03:05)";
  const std::string forwardAt2 =
      "The clock goes forward at 02:00 today (to 03:00), and the CP290 keeps its time:\n  load "
      "the schedule again after the change (kestrel --update at 03:05)";
  const std::string backAt2 =
      "The clock goes back at 02:00 today (to 01:00), and the CP290 keeps its time:\n  load the "
      "schedule again after the change (kestrel --update at 03:05)";
  const struct {
    const char* zone;
    platform::LocalTime now;
    std::string note;
  } cases[] = {
      {"Europe/London", Reading({2026, 3, 29}, 0, 5, 0), forwardAt1},
      {"America/New_York", Reading({2026, 11, 1}, 0, 5, 0), backAt2},
      // Where the clock changes after 03:00, the reload is later.
      {"Europe/Athens", Reading({2026, 3, 29}, 0, 5, 0),
       "The clock goes forward at 03:00 today (to 04:00), and the CP290 keeps its time:\n  load "
       "the schedule again after the change (kestrel --update at 04:05)"},
      // Up to the last second before the change, though the minute rounds up to it.
      {"America/New_York", Reading({2026, 3, 8}, 1, 59, 29, 0), forwardAt2},
      {"America/New_York", Reading({2026, 3, 8}, 1, 59, 30, 0), forwardAt2},
      {"America/New_York", Reading({2026, 3, 8}, 1, 59, 59, 0), forwardAt2},
      {"America/New_York", Reading({2026, 11, 1}, 1, 59, 50, 1), backAt2},
      // The repeated hour's second pass is after the change; a reading that does not say
      // which pass it is counts as the first.
      {"America/New_York", Reading({2026, 11, 1}, 1, 30, 0, 0), ""},
      {"America/New_York", Reading({2026, 11, 1}, 1, 30, 0), backAt2},
      // After the change, or on another day, nothing.
      {"America/New_York", Reading({2026, 3, 8}, 3, 0, 0, 1), ""},
      {"Europe/London", Reading({2026, 3, 29}, 3, 5, 0), ""},
      {"Europe/London", Reading({2026, 3, 28}, 0, 5, 0), ""},
      {"UTC", Reading({2026, 3, 29}, 0, 5, 0), ""},
  };
  for (const auto& c : cases) {
    UseZone(c.zone);
    SCOPED_TRACE(testing::Message()
                 << c.zone << " " << c.now.Month << "/" << c.now.Day << " " << c.now.Hour << ":"
                 << c.now.Minute << ":" << c.now.Second << " dst " << c.now.Dst);
    const auto note = ClockChangeNote(c.now);
    if (c.note.empty()) {
      EXPECT_EQ(note, std::nullopt);
    } else {
      EXPECT_EQ(note, c.note);
    }
  }
}

// The time a run goes by is the reading rounded to the minute as the zone's clock shows
// that instant: never a minute that the clock skips.
TEST_F(ZoneTest, TheMinuteIsRoundedWithinTheZonesRules) {
  const struct {
    const char* zone;
    platform::LocalTime now;
    const char* shown;  // Today.Now as a clock time
    double hours;       // Today.Now less its 0.0167
  } cases[] = {
      {"America/New_York", Reading({2026, 3, 8}, 1, 59, 29, 0), "01:59", 1 + 59 / 60.0},
      {"America/New_York", Reading({2026, 3, 8}, 1, 59, 30, 0), "03:00", 3},
      {"America/New_York", Reading({2026, 11, 1}, 1, 59, 50, 1), "01:00", 1},
      {"America/New_York", Reading({2026, 11, 1}, 1, 59, 50, 0), "02:00", 2},
      {"America/New_York", Reading({2026, 6, 1}, 10, 15, 30), "10:16", 10 + 16 / 60.0},
      // At midnight the date stays and the time is not folded.
      {"America/New_York", Reading({2026, 6, 1}, 23, 59, 45), "00:00", 24},
      {"UTC", Reading({2026, 3, 29}, 0, 59, 30), "01:00", 1},
  };
  for (const auto& c : cases) {
    UseZone(c.zone);
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.now.Month << "/" << c.now.Day << " "
                                    << c.now.Hour << ":" << c.now.Minute << ":" << c.now.Second);
    TodayRecord today;
    ReadTime(c.now, today);
    EXPECT_EQ(ClockTimeText(today.Now - 0.0167), c.shown);
    EXPECT_NEAR(today.Now, c.hours + 0.0167, 1e-9);
    EXPECT_EQ(today.Day, c.now.Day);
  }
}

Place NewYork(DaylightSavingRule rule) {
  Place p;
  p.Latitude = 40.7;
  p.Longitude = -74;
  // The standard offset, so the hour of daylight saving has to come from the rule passed in.
  p.TimeZone = -5;
  p.DaylightSaving = rule;
  return p;
}

int Minutes(double hours) {
  // Rounds to the nearest minute, so that the table can state sunsets as clock times without a
  // tolerance.
  return static_cast<int>(std::lround(hours * 60));
}

TEST_F(ZoneTest, SunDayIsWhatARunOnTheDateCompilesWith) {
  UseZone("America/New_York");
  const struct {
    Date date;
    DaylightSavingRule rule;
    int sunsetMinutes;
  } cases[] = {
      {{2026, 3, 20}, DaylightSavingRule::ZoneDatabase, 19 * 60 + 8},
      {{2026, 10, 28}, DaylightSavingRule::ZoneDatabase, 17 * 60 + 58},
      {{2026, 3, 20}, DaylightSavingRule::Fixed, 18 * 60 + 8},
      {{2026, 10, 28}, DaylightSavingRule::Fixed, 16 * 60 + 58},
  };
  // Both dates lie in the weeks where the database has New York on daylight time and the fixed
  // rule does not. The same sunset is therefore an hour apart: 19:08 against 18:08 on 20 March.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.date.month << "/" << c.date.day);
    Place place = NewYork(c.rule);
    SunDay sun = SunDayAt(c.date.year, c.date.month, c.date.day, place);
    EXPECT_EQ(Minutes(sun.Sunset), c.sunsetMinutes);
    // Holds because a day at this latitude is well within 0..24 and the length is not clamped.
    EXPECT_NEAR(sun.DayLength, sun.Sunset - sun.Sunrise, 1e-12);
    TodayRecord today;
    today.Year = static_cast<std::uint16_t>(c.date.year);
    today.Month = static_cast<std::uint16_t>(c.date.month);
    today.Day = static_cast<std::uint16_t>(c.date.day);
    SetSunTimes(today, place);
    // Compared exactly, as SetSunTimes copies its values from SunDayAt; a separate calculation in
    // either would show up here.
    EXPECT_EQ(today.Sunrise, sun.Sunrise);
    EXPECT_EQ(today.Sunset, sun.Sunset);
    EXPECT_EQ(today.DstHours, sun.DstHours);
  }
  // Daylight saving moves both times, not the length of the day.
  SunDay zone = SunDayAt(2026, 3, 20, NewYork(DaylightSavingRule::ZoneDatabase));
  // The zone is still New York, so this date differs from the one above by one added hour. It
  // cancels out in sunset minus sunrise, apart from floating-point rounding.
  SunDay fixed = SunDayAt(2026, 3, 20, NewYork(DaylightSavingRule::Fixed));
  EXPECT_NEAR(zone.DayLength, fixed.DayLength, 1e-12);
  EXPECT_EQ(SunDayAt(2026, 7, 1, NewYork(DaylightSavingRule::None)).DstHours, 0);

  // Polar day and night: the length stays within a day.
  Place north = NewYork(DaylightSavingRule::Fixed);
  north.Latitude = 80;
  // The events fall more than a day apart, and the clamp returns exactly 24, so no tolerance is
  // needed.
  EXPECT_EQ(SunDayAt(2026, 6, 21, north).DayLength, 24);
  EXPECT_EQ(SunDayAt(2026, 12, 21, north).DayLength, 0);
}

}  // namespace
}  // namespace kestrel
