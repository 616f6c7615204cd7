/*
 * Compares the header lines with exact text for a fixed date and place, under two daylight-saving
 * rules, and checks how clock times outside the day are shown.
 */
#include "driver/check_header.h"

#include <gtest/gtest.h>

#include "driver/command_line.h"

namespace kestrel {
namespace {

TEST(CheckHeader, SaysWhatTheCompilationAssumed) {
  TodayRecord today;
  ReadTime(*ParseAtTime("2026-07-04 21:07:40"), today);  // rounds to 21:08
  Place place{40.7, -74.0, -5, DaylightSavingRule::Fixed};
  SetSunTimes(today, place);
  const std::vector<std::string> lines =
      CheckHeaderLines(today, place, {"HOLIDAY", "PARTY"}, "Etc/Test");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Check as of Saturday 2026-07-04 21:08");
  // The minutes are compared through the same formatter; only the sunrise hour is pinned, below.
  EXPECT_EQ(lines[1], "  Sunrise " + ClockTimeText(today.Sunrise) + ", sunset " +
                          ClockTimeText(today.Sunset));
  EXPECT_EQ(lines[1].substr(0, 12), "  Sunrise 05");  // daylight time: 05:xx, not 04:xx
  EXPECT_EQ(lines[2], "  Latitude 40.700, longitude -74.000, time zone -5");
  EXPECT_EQ(lines[3],
            "  Daylight saving: the fixed rule (first Sunday of April to last Sunday of "
            "October), 1 hour");
  EXPECT_EQ(lines[4], "  Command words: HOLIDAY PARTY");

  place.DaylightSaving = DaylightSavingRule::None;
  // Needed again after the rule changes: today still holds the sun times and hours of the fixed
  // rule.
  SetSunTimes(today, place);
  const std::vector<std::string> plain = CheckHeaderLines(today, place, {}, "Etc/Test");
  EXPECT_EQ(plain[3], "  Daylight saving: none (standard time all year), 0 hours");
  EXPECT_EQ(plain[4], "  Command words: none");
}

TEST(CheckHeader, ClockTimesFoldIntoTheDay) {
  EXPECT_EQ(ClockTimeText(7.5), "07:30");
  // 23.999 hours is 1439.94 minutes, which rounds to 1440 and so shows as midnight; -0.25 hours is
  // 15 minutes before midnight.
  EXPECT_EQ(ClockTimeText(23.999), "00:00");
  EXPECT_EQ(ClockTimeText(-0.25), "23:45");
  EXPECT_EQ(ClockTimeText(24.5), "00:30");
}

}  // namespace
}  // namespace kestrel
