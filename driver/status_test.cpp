/*
 * Pins down the CP290 status tools with literal clocks, dates and event tables. The first tests
 * take the steps singly: a clock reply becomes a weekday and a minute, that pair is compared with
 * the PC's time, and the weekday picks the date to count from. The listing test then joins them
 * and checks whole lines. The last test covers the refusal to erase.
 */
#include "driver/status.h"

#include <gtest/gtest.h>

#include "cp290/test_events.h"

#include <tuple>

#include "driver/command_line.h"
#include "platform/run_end.h"

namespace kestrel {
namespace {

using testing_support::TestEvent;

// The parse result is dereferenced at once, so `at` has to be a well-formed date and time.
TodayRecord Pc(const char* at) {
  TodayRecord today;
  ReadTime(*ParseAtTime(at), today);
  return today;
}

TEST(Status, DeviceClockNeedsOneDayAndATimeInRange) {
  // Day bits 4 is bit 2 alone, hence weekday 2, Wednesday; 20:05 is minute 1205.
  const auto wednesday = DeviceClockOf(ClockReply{1, 5, 20, 4, 0x60});
  ASSERT_TRUE(wednesday);
  EXPECT_EQ(std::make_tuple(wednesday->WeekdayIndex, wednesday->MinuteOfDay),
            std::make_tuple(2, 20 * 60 + 5));
  // In turn: no day bit, two day bits (3 is Monday and Tuesday), minute 60 and hour 24.
  for (const ClockReply bad : {ClockReply{0, 0, 0, 0, 0}, ClockReply{1, 0, 0, 3, 0},
                               ClockReply{1, 60, 1, 1, 0}, ClockReply{1, 0, 24, 1, 0}}) {
    EXPECT_FALSE(DeviceClockOf(bad)) << int(bad.DayBits) << " " << int(bad.Hour);
  }
}

TEST(Status, ClockDifferenceOverTheWeek) {
  const TodayRecord pc = Pc("2026-03-01 23:59");  // Sunday
  auto at = [](int weekday, int minute) { return DeviceClock{weekday, minute}; };
  EXPECT_EQ(ClockDifferenceText(at(6, 23 * 60 + 59), pc), "the same as the PC's");
  EXPECT_EQ(ClockDifferenceText(at(6, 23 * 60 + 56), pc), "3 minutes behind the PC");
  // Sunday 23:59 is minute 10079 of a 10080-minute week and Monday 00:00 is minute 0, so the raw
  // difference of -10079 wraps to +1.
  EXPECT_EQ(ClockDifferenceText(at(0, 0), pc), "1 minute ahead of the PC");  // over the week's end
  EXPECT_EQ(ClockDifferenceText(at(5, 23 * 60 + 59), pc), "1440 minutes behind the PC");
  EXPECT_EQ(ClockDifferenceText(std::nullopt, pc), "");
}

TEST(Status, DeviceDateIsTheNearestDateWithTheDevicesWeekday) {
  const TodayRecord pc = Pc("2026-03-01 12:00");  // a Sunday
  int y = 0, m = 0, d = 0;
  DeviceDate(pc, 6, y, m, d);  // the same day
  EXPECT_EQ(std::make_tuple(y, m, d), std::make_tuple(2026, 3, 1));
  DeviceDate(pc, 5, y, m, d);  // Saturday: the day before, in February
  EXPECT_EQ(std::make_tuple(y, m, d), std::make_tuple(2026, 2, 28));
  // Weekday 2 less 6 is -4, outside -3..+3, so a week is added to give +3. Thursday below gives -3
  // and stays.
  DeviceDate(pc, 2, y, m, d);  // Wednesday: three days on
  EXPECT_EQ(std::make_tuple(y, m, d), std::make_tuple(2026, 3, 4));
  DeviceDate(pc, 3, y, m, d);  // Thursday: three days back
  EXPECT_EQ(std::make_tuple(y, m, d), std::make_tuple(2026, 2, 26));
}

TEST(Status, EventLinesSoonestFirstWithTheirNextRunAndNames) {
  EventTable events;
  ClearEvents(events);
  StoreEvent(events, 0, TestEvent(8, 31, 19, 30, 3));  // weekdays 19:30
  StoreEvent(events, 1, TestEvent(4, 0, 18, 0, 3));    // today 18:00, passed
  StoreEvent(events, 2, TestEvent(2, 0, 6, 0, 4));     // tomorrow 06:00
  StoreEvent(events, 3, TestEvent(4, 0, 21, 0, 4));    // today 21:00
  StoreEvent(events, 4, TestEvent(8, 0, 1, 0, 3));     // no days
  std::array<std::string, 256> names;
  // House B is the second row of sixteen names and unit 3 has offset 2, so index 18 is B3.
  names[16 + 2] = "HALL:UPSTAIRS HALL";
  // The CP290 says Friday 20:00, the PC Thursday 2026-03-05: the CP290's today is Friday.
  const std::vector<std::string> lines = StatusEventLines(
      events, names, DeviceClockOf(ClockReply{1, 0, 20, 16, 0x60}), Pc("2026-03-05 20:00"));
  ASSERT_EQ(lines.size(), 5u);
  // The listing text in 49 columns, the next run in 36, then the modules.
  const std::vector<std::string> expected = {
      "    On         at 2100   Today                         "
      "next Fri 2026-03-06 21:00 (today)     B4",
      "    On         at 0600   Tomorrow                      "
      "next Sat 2026-03-07 06:00 (tomorrow)  B4",
      "    On         at 1930       MON TUE WED THU FRI       "
      "next Mon 2026-03-09 19:30             B3 HALL:UPSTAIRS HALL",
      "    On         at 1800   Today                         "
      "spent (its time today has passed)     B3 HALL:UPSTAIRS HALL",
      "    On         at 0100                                 "
      "never runs                            B3 HALL:UPSTAIRS HALL",
  };
  // The CP290's Friday is one day after the PC's Thursday, so its today is 2026-03-06. At 20:00
  // the 19:30 weekday event has passed, and its next run skips the weekend to Monday the 9th.
  EXPECT_EQ(lines, expected);
  // Without a day on the CP290's clock nothing is dated and the slots keep their order.
  const std::vector<std::string> undated =
      StatusEventLines(events, names, std::nullopt, Pc("2026-03-05 20:00"));
  ASSERT_EQ(undated.size(), 5u);
  EXPECT_NE(undated[0].find("at 1930"), std::string::npos);
  EXPECT_NE(undated[0].find("not known"), std::string::npos);
}

TEST(Status, EraseUnattendedWithoutYesIsRefusedBeforeAnyContact) {
  platform::RecordingConsole console;
  platform::ScriptedKeyboard keyboard;
  platform::SilentPacer pacer;
  platform::FixedClock clock{platform::LocalTime{}};
  kestrel::Run run{console, keyboard, pacer, clock};
  run.Config.PortAddress = 7;  // no such port: a contact would end with diagnostic 26
  // FAIL is reached only if the call returns. Exit code 1 with --yes in the message tells the
  // refusal from a failed contact.
  try {
    EraseCP290(run);
    FAIL() << "not refused";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, 1);
    EXPECT_NE(end.message.find("--yes"), std::string::npos);
  }
  EXPECT_EQ(console.Text(), "");
}

}  // namespace
}  // namespace kestrel
