#include "clockshift/clockshift.h"

#include <cerrno>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel::clockshift {
namespace {

// A fixed clock that also keeps the last time it was asked to set, refused or not.
class WatchedClock : public platform::FixedClock {
 public:
  using FixedClock::FixedClock;
  // Records the request before passing it on, so a test can tell a call with wrong values from no
  // call at all, which leaves `requested` empty.
  bool SetTimeOfDay(int hour, int minute, int second, int hundredths) override {
    requested = {hour, minute, second, hundredths};
    return FixedClock::SetTimeOfDay(hour, minute, second, hundredths);
  }
  std::optional<std::vector<int>> requested;
};

// The date is fixed on the last day of a month, so an hour carried past midnight would show in
// both the day and the month.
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
    std::optional<std::vector<int>> Requested;  // hour, minute, second, hundredths
    platform::LocalTime After;
  };
  const std::vector<Case> cases = {
      {{"on"}, At(1, 59, 30, 50), std::vector<int>{2, 59, 30, 50}, At(2, 59, 30, 50)},
      {{"OFF"}, At(3, 0, 0, 0), std::vector<int>{2, 0, 0, 0}, At(2, 0, 0, 0)},
      {{"oFf"}, At(12, 34, 56, 78), std::vector<int>{11, 34, 56, 78}, At(11, 34, 56, 78)},
      {{"ON", "OFF"}, At(1, 0, 0, 0), std::vector<int>{2, 0, 0, 0}, At(2, 0, 0, 0)},
      {{"ON"}, At(22, 59, 59, 99), std::vector<int>{23, 59, 59, 99}, At(23, 59, 59, 99)},
      {{"OFF"}, At(1, 0, 0, 0), std::vector<int>{0, 0, 0, 0}, At(0, 0, 0, 0)},
      // The ends of the day: the hour does not wrap, and nothing is set.
      {{"ON"}, At(23, 30, 0, 0), std::nullopt, At(23, 30, 0, 0)},
      {{"OFF"}, At(0, 15, 0, 0), std::nullopt, At(0, 15, 0, 0)},
      // Any other word, or none, leaves the clock alone.
      {{"ONE"}, At(5, 6, 7, 8), std::nullopt, At(5, 6, 7, 8)},
      {{"OF"}, At(5, 6, 7, 8), std::nullopt, At(5, 6, 7, 8)},
      {{"+1"}, At(5, 6, 7, 8), std::nullopt, At(5, 6, 7, 8)},
      {{""}, At(5, 6, 7, 8), std::nullopt, At(5, 6, 7, 8)},
      {{}, At(5, 6, 7, 8), std::nullopt, At(5, 6, 7, 8)},
  };
  // Exit code 0 covers both a clock that was set and one left alone, so the request and the call
  // count tell the two apart.
  for (const Case& c : cases) {
    // An empty argument list has no element 0 to name the case by.
    SCOPED_TRACE(c.Args.empty() ? std::string("(none)") : c.Args[0]);
    WatchedClock clock(c.Before);
    std::ostringstream errors;
    EXPECT_EQ(ShiftClock(c.Args, clock, errors), 0);
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(clock.requested, c.Requested);
    // Tests whether a request is expected, not its values: {0, 0, 0, 0} still counts as one call.
    EXPECT_EQ(clock.SetCalls, c.Requested ? 1 : 0);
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
  explicit RefusingClock(platform::LocalTime now) : now_(now) {}
  platform::LocalTime Now() override { return now_; }
  bool SetTimeOfDay(int, int, int, int) override {
    ++calls;
    // ShiftClock clears errno before the call and reads it straight after; EPERM gives the
    // "Operation not permitted" expected below, where 0 would give "refused by the system".
    errno = EPERM;
    return false;
  }
  int calls = 0;

 private:
  platform::LocalTime now_;
};

TEST(ClockShift, ARefusedSettingIsReportedWithExitCodeOne) {
  RefusingClock clock(At(10, 0, 0, 0));
  std::ostringstream errors;
  EXPECT_EQ(ShiftClock({"ON"}, clock, errors), 1);
  EXPECT_EQ(clock.calls, 1);
  EXPECT_EQ(errors.str(),
            "clockshift: the clock was not set: Operation not permitted (setting the clock needs "
            "root or the CAP_SYS_TIME capability)\n");
  // Where nothing is to be set, nothing is refused.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"XYZ"}, {}}) {
    // A new stream, since `errors` still holds the refusal message.
    std::ostringstream quiet;
    EXPECT_EQ(ShiftClock(args, clock, quiet), 0);
    EXPECT_EQ(quiet.str(), "");
  }
  // 23 + 1 is 24, past the last hour, so ShiftClock returns 0 before it asks the clock.
  RefusingClock lateEvening(At(23, 10, 0, 0));
  std::ostringstream quiet;
  EXPECT_EQ(ShiftClock({"ON"}, lateEvening, quiet), 0);
  EXPECT_EQ(quiet.str(), "");
  EXPECT_EQ(lateEvening.calls, 0);
  // Still the one call from the first "ON".
  EXPECT_EQ(clock.calls, 1);
}

}  // namespace
}  // namespace kestrel::clockshift
