/*
 * Checks the day-to-day comparison on two levels: AfterMidnight, CompareEvents and ChangeLine on
 * hand-made events, and CheckDays as a whole on short schedules compiled for a fixed start date.
 * The whole runs go through CheckDaysFixture, which records the screen so that the tests can
 * search its text for complete lines.
 */
#include "driver/plan_days.h"

#include <gtest/gtest.h>

#include "cp290/test_events.h"

#include "compiler/lexer/string_source.h"
#include "driver/command_line.h"
#include "platform/run_end.h"

namespace kestrel {
namespace {

using testing_support::TestEvent;

TEST(PlanDays, MidnightDropsTodaysEventsAndMakesTomorrowsToday) {
  // The events at 8:00 and 9:03 are today's and disappear. Those at 6:00 and 6:07 are tomorrow's
  // and come out as today's, mode 2 as 4 and mode 3 as 5.
  const std::vector<TimerEvent> held =
      AfterMidnight({TestEvent(8, 127, 7, 0), TestEvent(4, 0, 8, 0), TestEvent(5, 0, 9, 3),
                     TestEvent(2, 0, 6, 0), TestEvent(3, 0, 6, 7)});
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held[0], TestEvent(8, 127, 7, 0));
  EXPECT_EQ(held[1], TestEvent(4, 0, 6, 0));
  EXPECT_EQ(held[2], TestEvent(5, 0, 6, 7));  // a security event keeps its flag
}

TEST(PlanDays, ComparesSecurityEventsWithoutTheirMinute) {
  // The same security event with another random minute is no change; a weekly event whose
  // minute moved is; a twice-held event that is held once after counts once.
  const EventChanges same = CompareEvents({TestEvent(9, 31, 22, 3)}, {TestEvent(9, 31, 22, 11)});
  EXPECT_TRUE(same.Empty());
  const EventChanges moved = CompareEvents({TestEvent(8, 31, 22, 3)}, {TestEvent(8, 31, 22, 4)});
  ASSERT_EQ(moved.Gone.size(), 1u);
  ASSERT_EQ(moved.Added.size(), 1u);
  EXPECT_EQ(moved.Added[0].Minute(), 4);
  const EventChanges twice =
      CompareEvents({TestEvent(8, 1, 7, 0), TestEvent(8, 1, 7, 0)}, {TestEvent(8, 1, 7, 0)});
  EXPECT_EQ(twice.Gone.size(), 1u);
  EXPECT_TRUE(twice.Added.empty());
  std::array<std::string, 256> names;
  // Entry 16 is the module printed as B1, and only the part of the name before the colon appears
  // in the line.
  names[16] = "HALL:UPSTAIRS HALL";
  EXPECT_EQ(ChangeLine(2026, 12, 25, 4, moved, names),
            "2026-12-25 Fri  gone: B1 HALL On at 2203 MON TUE WED THU FRI  new: B1 HALL On at "
            "2204 MON TUE WED THU FRI");
}

// A test may set `from` before it calls Check; otherwise the run starts on Sunday, 2026-12-20, at
// 00:05.
struct CheckDaysFixture : ::testing::Test {
  platform::RecordingConsole console;
  platform::LocalTime from = *ParseAtTime("2026-12-20 00:05");

  std::string Check(std::vector<std::string> schedule, int days) {
    StringSource lines(std::move(schedule));
    const DaysPlan plan{CompileOptions{}, {}, Place{}, from, days};
    CheckDays(console, plan, lines);
    return console.Text();
  }
};

// The range runs from Thursday to Saturday. Up to 12/24 all three days still lie ahead, so the
// compiled event stays the same; from 12/25 each day drops the weekday just past, until on 12/27
// nothing is left to replace the event.
TEST_F(CheckDaysFixture, DateRangeChangesOnTheDaysItLeavesTheWeekAhead) {
  const std::string out =
      Check({"Hall:upstairs hall *A1", "ON @ 7 PM DAILY BETWEEN 12/24 AND 12/26"}, 30);
  EXPECT_NE(out.find("\n2026-12-25 Fri  gone: A1 HALL On at 1900 THU FRI SAT  new: A1 HALL On at "
                     "1900 FRI SAT\n2026-12-26 Sat  gone: A1 HALL On at 1900 FRI SAT  new: A1 HALL "
                     "On at 1900 SAT\n2026-12-27 Sun  gone: A1 HALL On at 1900 SAT\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nReload needed by 2026-12-25\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\n2026-12-24"), std::string::npos) << out;
}

// 400 days is the most that --days takes and gives 399 comparisons. The note about the minute
// shows that a security event was among those compared.
TEST_F(CheckDaysFixture, FixedWeeklyTimesAndSecurityNeverChange) {
  const std::string out =
      Check({"Hall:upstairs hall *A1", "ON @ 7 PM WEEKDAYS", "OFF ~ 11 PM WEEKENDS"}, 400);
  EXPECT_NE(out.find("\nNo change in 400 days\n"), std::string::npos) << out;
  EXPECT_NE(out.find("compared without their minute"), std::string::npos) << out;
}

TEST_F(CheckDaysFixture, OneTimeEventsNeedTheReloadOfTheirDay) {
  // "Today" events of a daily reload run once; the CP290 loaded the day before lost them.
  from = *ParseAtTime("2026-12-20 06:00");
  const std::string out = Check({"Hall:upstairs hall *A1", "ON @ 7 PM"}, 3);
  // The line has no "gone" part because AfterMidnight has already removed the event of the day
  // before.
  EXPECT_NE(out.find("\n2026-12-21 Mon  new: A1 HALL On at 1900 Today\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\nReload needed by 2026-12-21\n"), std::string::npos) << out;
}

// The bad weekday already fails in the baseline compilation, so the message carries the start
// date.
TEST_F(CheckDaysFixture, AnErrorNamesItsDay) {
  try {
    Check({"Hall:upstairs hall *A1", "ON @ 7 PM NOSUCHDAY"}, 3);
    // Reached only when Check returns without throwing.
    FAIL() << console.Text();
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, 1);
    EXPECT_NE(end.message.find("On 2026-12-20 the schedule does not compile"), std::string::npos)
        << end.message;
  }
}

}  // namespace
}  // namespace kestrel
