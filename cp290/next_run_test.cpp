#include "cp290/next_run.h"

#include <gtest/gtest.h>

#include <tuple>

namespace kestrel {
namespace {

TimerEvent Event(int mode, int days, int hour, int minute) {
  TimerEvent e;
  e.Mode = static_cast<std::uint8_t>(mode * 17);
  e.Days = static_cast<std::uint8_t>(days);
  e.Hour = static_cast<std::uint8_t>(hour);
  e.Minute = static_cast<std::uint8_t>(minute);
  return e;
}

struct NextRunCase {
  TimerEvent event;
  int weekday, minuteOfDay;  // the CP290's clock: 0 Monday .. 6 Sunday
  NextRun::Kind what;
  int daysAhead;
};

TEST(NextRunTest, ByTheDevicesClock) {
  using K = NextRun::Kind;
  const NextRunCase cases[] = {
      // Weekly: later today, the current minute has already run, the next day it has.
      {Event(8, 127, 19, 30), 2, 18 * 60, K::At, 0},
      {Event(8, 127, 19, 30), 2, 19 * 60 + 30, K::At, 1},
      {Event(8, 31, 7, 0), 4, 8 * 60, K::At, 3},       // Friday after 7: Monday
      {Event(8, 1 << 2, 7, 0), 2, 8 * 60, K::At, 7},   // its only day, time passed: next week
      {Event(8, 1 << 6, 7, 0), 5, 23 * 60, K::At, 1},  // Saturday to Sunday wraps the week
      {Event(9, 31, 7, 5), 0, 7 * 60, K::At, 0},       // a security event likewise
      {Event(8, 0, 7, 0), 0, 0, K::Never, 0},          // no day bits
      {Event(4, 0, 23, 0), 3, 22 * 60, K::At, 0},      // today's, still to come
      {Event(5, 0, 22, 0), 3, 22 * 60, K::Spent, 0},   // today's, its minute has come
      {Event(2, 0, 6, 0), 3, 22 * 60, K::At, 1},       // tomorrow's
      {Event(8, 127, 24, 0), 0, 0, K::Never, 0},       // hour out of range
      {Event(6, 127, 7, 0), 0, 0, K::Never, 0},        // no such mode
  };
  for (const auto& c : cases) {
    const NextRun next = NextRunOf(c.event, c.weekday, c.minuteOfDay);
    EXPECT_EQ(std::make_tuple(next.What, next.DaysAhead), std::make_tuple(c.what, c.daysAhead))
        << int(c.event.Mode) << " " << int(c.event.Days) << " " << int(c.event.Hour) << ":"
        << int(c.event.Minute) << " at " << c.weekday << "/" << c.minuteOfDay;
  }
}

TEST(NextRunTest, SoonestFirstThenSpentThenNever) {
  const NextRun later = NextRunOf(Event(8, 127, 20, 0), 0, 600);
  const NextRun sooner = NextRunOf(Event(8, 127, 11, 0), 0, 600);
  const NextRun tomorrow = NextRunOf(Event(8, 127, 9, 0), 0, 600);
  const NextRun spent = NextRunOf(Event(4, 0, 9, 0), 0, 600);
  const NextRun never = NextRunOf(Event(8, 0, 1, 0), 0, 600);
  EXPECT_TRUE(RunsBefore(sooner, later));
  EXPECT_TRUE(RunsBefore(later, tomorrow));
  EXPECT_TRUE(RunsBefore(tomorrow, spent));
  EXPECT_TRUE(RunsBefore(spent, never));
  EXPECT_FALSE(RunsBefore(later, sooner));
}

}  // namespace
}  // namespace kestrel
