#include "kestreld/web_chart.h"

#include <gtest/gtest.h>

#include <regex>

namespace kestrel::hub {
namespace {

TimerEvent Event(int mode, int days, int hour, int minute, char house, int unit, int function) {
  TimerEvent event;
  event.SetMode(mode);
  event.SetDays(days);
  event.SetTime(hour, minute);
  event.SetHouse(HouseCodeTable[static_cast<std::size_t>(house - 'A')]);
  event.SetUnits(UnitBit(unit));
  event.SetFunction(function);
  return event;
}

// The days (0 = the first) on which the picture draws `module` on from `from` (minutes of
// the day).
std::vector<int> OnDays(const std::string& svg, const std::string& module, int from) {
  std::vector<int> days;
  const std::regex rect("<rect class=\"on\" data-day=\"(\\d+)\" data-module=\"" + module +
                        "\" data-from=\"(\\d+)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator();
       ++it) {
    if (std::stoi((*it)[2]) == from) days.push_back(std::stoi((*it)[1]));
  }
  return days;
}

TEST(WebChart, TheWeekRepeatsTheWeeklyEventsOnTheirDaysAndATodayEventOnce) {
  EventTable events;
  // Mondays and Wednesdays C3 on 18:30 to 23:00; every day A1 on 00:00 to 06:00 (the first
  // minute of the first day counts); today only B2 on 12:00 to 13:00.
  events.Slots[0] = Event(EventMode::Weekly, 0b0000101, 18, 30, 'C', 3, FunctionOn);
  events.Slots[1] = Event(EventMode::Weekly, 0b0000101, 23, 0, 'C', 3, FunctionOff);
  events.Slots[2] = Event(EventMode::Weekly, 0b1111111, 0, 0, 'A', 1, FunctionOn);
  events.Slots[3] = Event(EventMode::Weekly, 0b1111111, 6, 0, 'A', 1, FunctionOff);
  events.Slots[4] = Event(EventMode::Today, 0, 12, 0, 'B', 2, FunctionOn);
  events.Slots[5] = Event(EventMode::Today, 0, 13, 0, 'B', 2, FunctionOff);
  const std::vector<ModuleInfo> modules = {{2 * 16 + 2, "PORCH", "FRONT LIGHT", false}};
  // Monday 2027-01-04.
  platform::LocalTime monday{2027, 1, 4, 1, 9, 0, 0, 0};
  const Place place{40.0, -75.0, -5, DaylightSavingRule::None};
  const std::vector<DayLoad> loads = WeekLoads(events, modules, monday, place);
  ASSERT_EQ(loads.size(), 7u);
  EXPECT_EQ(loads[0].WeekdayIndex, 0);
  EXPECT_EQ(loads[6].Day, 10);
  EXPECT_EQ(loads[0].Events.size(), 6u);
  EXPECT_EQ(loads[1].Events.size(), 4u);  // the today-only events are the first day's alone
  EXPECT_GT(loads[0].Sunset, loads[0].Sunrise);
  const std::string svg = WeekChartSvg(events, modules, monday, place);
  EXPECT_EQ(OnDays(svg, "C3", 18 * 60 + 30), (std::vector<int>{0, 2}));
  EXPECT_EQ(OnDays(svg, "A1", 0), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(OnDays(svg, "B2", 12 * 60), (std::vector<int>{0}));
  EXPECT_NE(svg.find("Porch"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::hub
