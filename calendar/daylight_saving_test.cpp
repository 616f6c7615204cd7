#include "calendar/daylight_saving.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "calendar/calendar.h"

namespace kestrel {
namespace {

// Every case names its zone; the process's own TZ is put back afterwards.
class ZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadZone_ = tz != nullptr;
    if (hadZone_) oldZone_ = tz;
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", oldZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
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
  for (const auto& c : cases) {
    UseZone(c.zone);
    SCOPED_TRACE(testing::Message()
                 << c.zone << " " << c.date.year << "-" << c.date.month << "-" << c.date.day);
    ZoneDay zone = ProbeSystemZone(c.date.year, c.date.month, c.date.day);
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
  EXPECT_FALSE(DaylightSavingInForce(DaylightSavingRule::None, 2026, 7, 1));
  EXPECT_EQ(RuleInEffect(DaylightSavingRule::None, 2026, 7, 1), DaylightSavingRule::None);
  UseZone("UTC");
  EXPECT_FALSE(ProbeSystemZone(2026, 7, 1).HasRules);
  EXPECT_TRUE(FixedRuleInForce(2026, 4, 5));
  EXPECT_FALSE(FixedRuleInForce(2026, 10, 25));
}

TEST_F(ZoneTest, StandardOffsetAndTheWarningLine) {
  UseZone("America/New_York");
  EXPECT_EQ(ProbeSystemZone(2026, 7, 1).StandardOffsetSeconds, -5 * 3600);
  EXPECT_EQ(ProbeSystemZone(2026, 1, 1).StandardOffsetSeconds, -5 * 3600);
  EXPECT_EQ(ZoneOffsetWarning(DaylightSavingRule::ZoneDatabase, -5, 2026, 7, 1), std::nullopt);
  EXPECT_EQ(ZoneOffsetWarning(DaylightSavingRule::ZoneDatabase, -8, 2026, 7, 1),
            "TimeZone = -8 differs from the system time zone America/New_York (standard time "
            "-5)");
  EXPECT_EQ(ZoneOffsetWarning(DaylightSavingRule::Fixed, -8, 2026, 7, 1), std::nullopt);

  UseZone("Australia/Sydney");
  EXPECT_EQ(ProbeSystemZone(2026, 1, 15).StandardOffsetSeconds, 10 * 3600);
  EXPECT_EQ(ZoneOffsetWarning(DaylightSavingRule::ZoneDatabase, 10, 2026, 1, 15), std::nullopt);
  UseZone("Australia/Adelaide");
  EXPECT_EQ(ZoneOffsetWarning(DaylightSavingRule::ZoneDatabase, 9, 2026, 1, 15),
            "TimeZone = 9 differs from the system time zone Australia/Adelaide (standard time "
            "+9:30)");

  // A zone without daylight saving says nothing about the house's place.
  UseZone("UTC");
  EXPECT_EQ(ZoneOffsetWarning(DaylightSavingRule::ZoneDatabase, -8, 2026, 7, 1), std::nullopt);
}

Place NewYork(DaylightSavingRule rule) {
  Place p;
  p.Latitude = 40.7;
  p.Longitude = -74;
  p.TimeZone = -5;
  p.DaylightSaving = rule;
  return p;
}

int Minutes(double hours) {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.date.month << "/" << c.date.day);
    Place place = NewYork(c.rule);
    SunDay sun = SunDayAt(c.date.year, c.date.month, c.date.day, place);
    EXPECT_EQ(Minutes(sun.Sunset), c.sunsetMinutes);
    EXPECT_NEAR(sun.DayLength, sun.Sunset - sun.Sunrise, 1e-12);
    TodayRecord today;
    today.Year = static_cast<std::uint16_t>(c.date.year);
    today.Month = static_cast<std::uint16_t>(c.date.month);
    today.Day = static_cast<std::uint16_t>(c.date.day);
    SetSunTimes(today, place);
    EXPECT_EQ(today.Sunrise, sun.Sunrise);
    EXPECT_EQ(today.Sunset, sun.Sunset);
    EXPECT_EQ(today.DstHours, sun.DstHours);
  }
  // Daylight saving moves both times, not the length of the day.
  SunDay zone = SunDayAt(2026, 3, 20, NewYork(DaylightSavingRule::ZoneDatabase));
  SunDay fixed = SunDayAt(2026, 3, 20, NewYork(DaylightSavingRule::Fixed));
  EXPECT_NEAR(zone.DayLength, fixed.DayLength, 1e-12);
  EXPECT_EQ(SunDayAt(2026, 7, 1, NewYork(DaylightSavingRule::None)).DstHours, 0);

  // Polar day and night: the length stays within a day.
  Place north = NewYork(DaylightSavingRule::Fixed);
  north.Latitude = 80;
  EXPECT_EQ(SunDayAt(2026, 6, 21, north).DayLength, 24);
  EXPECT_EQ(SunDayAt(2026, 12, 21, north).DayLength, 0);
}

}  // namespace
}  // namespace kestrel
