/*
 * Checks that both clocks refuse values out of range, and that the system clock passes the right
 * moment to clock_settime. The replacement clock_settime records each wall-clock request in
 * settimeCalls and fails with settimeError when that isn't zero. The fixture resets both before
 * each of its tests, so a test sees only its own calls.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>
#include <vector>

#include <gtest/gtest.h>

// This test program's own clock_settime takes the place of the C library's for every call
// linked into it, so the system clock below never sets the machine's clock.
namespace {
std::vector<timespec> settimeCalls;
int settimeError = 0;
}  // namespace

// C linkage and the same signature let this definition satisfy the linker in place of the
// library's.
extern "C" int clock_settime(clockid_t clock, const timespec* value) noexcept {
  if (clock != CLOCK_REALTIME) {
    errno = EINVAL;
    return -1;
  }
  // Recorded before the error is applied, so a refused request still counts as a call.
  settimeCalls.push_back(*value);
  if (settimeError != 0) {
    errno = settimeError;
    return -1;
  }
  return 0;
}

namespace kestrel::platform {
namespace {

struct TimeOfDay {
  int hour, minute, second, hundredths;
};

// Each row puts one field a single step outside its range and keeps the others valid, so a missing
// bound shows up as one accepted row.
const TimeOfDay OutOfRange[] = {
    {24, 0, 0, 0},  {-1, 0, 0, 0},  {12, 60, 0, 0},  {12, -1, 0, 0},
    {12, 0, 60, 0}, {12, 0, -1, 0}, {12, 0, 0, 100}, {12, 0, 0, -1},
};

TEST(FixedClockTest, RefusesValuesOutOfRangeWithoutChangingAnything) {
  const LocalTime start{2024, 3, 10, 0, 8, 15, 30, 50};
  FixedClock clock(start);
  for (const TimeOfDay& t : OutOfRange) {
    EXPECT_FALSE(clock.SetTimeOfDay(t.hour, t.minute, t.second, t.hundredths))
        << t.hour << ":" << t.minute << ":" << t.second << "." << t.hundredths;
  }
  // The counter shows that no refused call got as far as storing a value.
  EXPECT_EQ(clock.SetCalls, 0);
  EXPECT_EQ(clock.Now().Hour, 8);
  EXPECT_EQ(clock.Now().Minute, 15);
}

TEST(FixedClockTest, SetsTheTimeOfDayAndKeepsTheDate) {
  FixedClock clock(LocalTime{2024, 3, 10, 0, 8, 15, 30, 50});
  // Midnight and 23:59:59.99 are the two ends of the accepted range.
  EXPECT_TRUE(clock.SetTimeOfDay(0, 0, 0, 0));
  EXPECT_TRUE(clock.SetTimeOfDay(23, 59, 59, 99));
  EXPECT_EQ(clock.SetCalls, 2);
  const LocalTime now = clock.Now();
  EXPECT_EQ(now.Year, 2024);
  EXPECT_EQ(now.Month, 3);
  EXPECT_EQ(now.Day, 10);
  EXPECT_EQ(now.Hour, 23);
  EXPECT_EQ(now.Minute, 59);
  EXPECT_EQ(now.Second, 59);
  EXPECT_EQ(now.Hundredths, 99);
}

class SystemClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settimeCalls.clear();
    settimeError = 0;
  }
};

TEST_F(SystemClockTest, RefusesValuesOutOfRangeBeforeAnyCall) {
  auto clock = MakeSystemClock();
  for (const TimeOfDay& t : OutOfRange) {
    EXPECT_FALSE(clock->SetTimeOfDay(t.hour, t.minute, t.second, t.hundredths));
  }
  EXPECT_TRUE(settimeCalls.empty());
}

TEST_F(SystemClockTest, SetsTodaysDateWithTheNewTimeOfDay) {
  auto clock = MakeSystemClock();
  // Read before and after the call, so that a change of day in between can be noticed.
  const LocalTime before = clock->Now();
  ASSERT_TRUE(clock->SetTimeOfDay(3, 4, 5, 67));
  ASSERT_EQ(settimeCalls.size(), 1u);
  const timespec& wanted = settimeCalls[0];
  // 67 hundredths x 10000000 ns.
  EXPECT_EQ(wanted.tv_nsec, 670000000L);
  std::tm local{};
  // Converted back to local time, since the request holds epoch seconds that depend on the time
  // zone.
  ASSERT_NE(localtime_r(&wanted.tv_sec, &local), nullptr);
  EXPECT_EQ(local.tm_hour, 3);
  EXPECT_EQ(local.tm_min, 4);
  EXPECT_EQ(local.tm_sec, 5);
  const LocalTime after = clock->Now();
  // Today's date, unless the test ran across midnight.
  if (before.Day == after.Day) {
    EXPECT_EQ(local.tm_year + 1900, before.Year);
    EXPECT_EQ(local.tm_mon + 1, before.Month);
    EXPECT_EQ(local.tm_mday, before.Day);
  }
}

TEST_F(SystemClockTest, ReportsARefusalOfTheSystem) {
  // EPERM is what the system answers when the process lacks the privilege to set the clock.
  settimeError = EPERM;
  EXPECT_FALSE(MakeSystemClock()->SetTimeOfDay(12, 0, 0, 0));
  // One recorded call shows that the refusal came from clock_settime and not from the range check.
  EXPECT_EQ(settimeCalls.size(), 1u);
}

TEST_F(SystemClockTest, ReadsTheLocalTime) {
  const LocalTime t = MakeSystemClock()->Now();
  // The real clock allows only bounds here; a year without the 1900 added would fall far below
  // this one.
  EXPECT_GE(t.Year, 2020);
  EXPECT_GE(t.Month, 1);
  EXPECT_LE(t.Month, 12);
  EXPECT_GE(t.Day, 1);
  EXPECT_LE(t.Day, 31);
  EXPECT_GE(t.Weekday, 0);
  EXPECT_LE(t.Weekday, 6);
  EXPECT_GE(t.Hundredths, 0);
  EXPECT_LE(t.Hundredths, 99);
}

}  // namespace
}  // namespace kestrel::platform
