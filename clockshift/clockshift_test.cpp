#include "clockshift/clockshift.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel::clockshift {
namespace {

// A fixed clock that also keeps the last time it was asked to set, refused or not.
class WatchedClock : public platform::FixedClock {
 public:
  using FixedClock::FixedClock;
  bool SetTimeOfDay(int hour, int minute, int second, int hundredths) override {
    requested = {hour, minute, second, hundredths};
    return FixedClock::SetTimeOfDay(hour, minute, second, hundredths);
  }
  std::optional<std::vector<int>> requested;
};

platform::LocalTime At(int hour, int minute, int second, int hundredths) {
  platform::LocalTime t;
  t.Year = 2024;
  t.Month = 3;
  t.Day = 31;
  t.Weekday = 0;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  t.Hundredths = hundredths;
  return t;
}

TEST(ClockShift, MovesTheHourAndKeepsTheRestAndTheDate) {
  struct Case {
    std::vector<std::string> Args;
    platform::LocalTime Before;
    std::vector<int> Requested;  // hour, minute, second, hundredths
    platform::LocalTime After;
  };
  const std::vector<Case> cases = {
      {{"on"}, At(1, 59, 30, 50), {2, 59, 30, 50}, At(2, 59, 30, 50)},
      {{"OFF"}, At(3, 0, 0, 0), {2, 0, 0, 0}, At(2, 0, 0, 0)},
      {{"oFf"}, At(12, 34, 56, 78), {11, 34, 56, 78}, At(11, 34, 56, 78)},
      {{"ON", "OFF"}, At(1, 0, 0, 0), {2, 0, 0, 0}, At(2, 0, 0, 0)},
      // The ends of the day: the hour does not wrap, the clock refuses, nothing changes.
      {{"ON"}, At(23, 30, 0, 0), {24, 30, 0, 0}, At(23, 30, 0, 0)},
      {{"OFF"}, At(0, 15, 0, 0), {-1, 15, 0, 0}, At(0, 15, 0, 0)},
      // Any other word, or none, sets the time just read.
      {{"ONE"}, At(5, 6, 7, 8), {5, 6, 7, 8}, At(5, 6, 7, 8)},
      {{"OF"}, At(5, 6, 7, 8), {5, 6, 7, 8}, At(5, 6, 7, 8)},
      {{"+1"}, At(5, 6, 7, 8), {5, 6, 7, 8}, At(5, 6, 7, 8)},
      {{""}, At(5, 6, 7, 8), {5, 6, 7, 8}, At(5, 6, 7, 8)},
      {{}, At(5, 6, 7, 8), {5, 6, 7, 8}, At(5, 6, 7, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.empty() ? std::string("(none)") : c.Args[0]);
    WatchedClock clock(c.Before);
    EXPECT_EQ(ShiftClock(c.Args, clock), 0);
    ASSERT_TRUE(clock.requested.has_value());
    EXPECT_EQ(*clock.requested, c.Requested);
    EXPECT_EQ(clock.Time.Year, c.After.Year);
    EXPECT_EQ(clock.Time.Month, c.After.Month);
    EXPECT_EQ(clock.Time.Day, c.After.Day);
    EXPECT_EQ(clock.Time.Hour, c.After.Hour);
    EXPECT_EQ(clock.Time.Minute, c.After.Minute);
    EXPECT_EQ(clock.Time.Second, c.After.Second);
    EXPECT_EQ(clock.Time.Hundredths, c.After.Hundredths);
  }
}

// A clock that refuses every setting, as one without the right to set it does.
class RefusingClock : public platform::Clock {
 public:
  platform::LocalTime Now() override { return At(10, 0, 0, 0); }
  bool SetTimeOfDay(int, int, int, int) override {
    ++calls;
    return false;
  }
  int calls = 0;
};

TEST(ClockShift, RefusedSettingStillEndsWithZero) {
  RefusingClock clock;
  EXPECT_EQ(ShiftClock({"ON"}, clock), 0);
  EXPECT_EQ(clock.calls, 1);
}

}  // namespace
}  // namespace kestrel::clockshift
