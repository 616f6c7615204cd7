#include "cp290/next_run.h"

#include <gtest/gtest.h>

#include "cp290/test_events.h"

#include <tuple>

namespace kestrel {
namespace {

using testing_support::TestEvent;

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
      {TestEvent(8, 127, 19, 30), 2, 18 * 60, K::At, 0},
      {TestEvent(8, 127, 19, 30), 2, 19 * 60 + 30, K::At, 1},
      {TestEvent(8, 31, 7, 0), 4, 8 * 60, K::At, 3},       // Friday after 7: Monday
      {TestEvent(8, 1 << 2, 7, 0), 2, 8 * 60, K::At, 7},   // its only day, time passed: next week
      {TestEvent(8, 1 << 6, 7, 0), 5, 23 * 60, K::At, 1},  // Saturday to Sunday wraps the week
      {TestEvent(9, 31, 7, 5), 0, 7 * 60, K::At, 0},       // a security event likewise
      {TestEvent(8, 0, 7, 0), 0, 0, K::Never, 0},          // no day bits
      {TestEvent(4, 0, 23, 0), 3, 22 * 60, K::At, 0},      // today's, still to come
      {TestEvent(5, 0, 22, 0), 3, 22 * 60, K::Spent, 0},   // today's, its minute has come
      {TestEvent(2, 0, 6, 0), 3, 22 * 60, K::At, 1},       // tomorrow's
      {TestEvent(8, 127, 24, 0), 0, 0, K::Never, 0},       // hour out of range
      {TestEvent(6, 127, 7, 0), 0, 0, K::Never, 0},        // no such mode
  };
  for (const auto& c : cases) {
    const NextRun next = NextRunOf(c.event, c.weekday, c.minuteOfDay);
    EXPECT_EQ(std::make_tuple(next.What, next.DaysAhead), std::make_tuple(c.what, c.daysAhead))
        << c.event.Mode() << " " << c.event.Days() << " " << c.event.Hour() << ":"
        << c.event.Minute() << " at " << c.weekday << "/" << c.minuteOfDay;
  }
}

TEST(NextRunTest, SoonestFirstThenSpentThenNever) {
  const NextRun later = NextRunOf(TestEvent(8, 127, 20, 0), 0, 600);
  const NextRun sooner = NextRunOf(TestEvent(8, 127, 11, 0), 0, 600);
  const NextRun tomorrow = NextRunOf(TestEvent(8, 127, 9, 0), 0, 600);
  const NextRun spent = NextRunOf(TestEvent(4, 0, 9, 0), 0, 600);
  const NextRun never = NextRunOf(TestEvent(8, 0, 1, 0), 0, 600);
  EXPECT_TRUE(RunsBefore(sooner, later));
  EXPECT_TRUE(RunsBefore(later, tomorrow));
  EXPECT_TRUE(RunsBefore(tomorrow, spent));
  EXPECT_TRUE(RunsBefore(spent, never));
  EXPECT_FALSE(RunsBefore(later, sooner));
}

}  // namespace
}  // namespace kestrel
