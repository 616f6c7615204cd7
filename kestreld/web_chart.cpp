#include "kestreld/web_chart.h"

#include <ctime>

#include "chart/svg.h"

namespace kestrel::hub {

namespace {

// The date `days` after `day`, with its weekday (0 Monday .. 6 Sunday).
DayLoad DayAfter(const platform::LocalTime& day, int days) {
  std::tm t{};
  t.tm_year = day.Year - 1900;
  t.tm_mon = day.Month - 1;
  t.tm_mday = day.Day + days;
  t.tm_hour = 12;  // noon: a daylight-saving change never moves it to another date
  t.tm_isdst = -1;
  std::mktime(&t);
  DayLoad load;
  load.Year = t.tm_year + 1900;
  load.Month = t.tm_mon + 1;
  load.Day = t.tm_mday;
  load.WeekdayIndex = (t.tm_wday + 6) % 7;
  return load;
}

}  // namespace

std::vector<DayLoad> WeekLoads(const EventTable& events, const std::vector<ModuleInfo>& modules,
                               const platform::LocalTime& firstDay, const Place& place) {
  std::array<std::string, 256> names;
  for (const ModuleInfo& module : modules) {
    if (module.Name.empty()) continue;
    names[static_cast<std::size_t>(module.Index & 0xFF)] = module.Name + ":" + module.Description;
  }
  std::vector<DayLoad> loads;
  for (int k = 0; k < WebChartDays; ++k) {
    DayLoad load = DayAfter(firstDay, k);
    const SunDay sun = SunDayAt(load.Year, load.Month, load.Day, place);
    load.Sunrise = sun.Sunrise;
    load.Sunset = sun.Sunset;
    load.Names = names;
    for (const std::optional<TimerEvent>& slot : events.Slots) {
      if (!slot || slot->Cancelled()) continue;
      const bool weekly = (slot->Mode() & ~EventMode::Security) == EventMode::Weekly;
      if (weekly || k == 0) load.Events.push_back(*slot);
    }
    loads.push_back(std::move(load));
  }
  return loads;
}

std::string WeekChartSvg(const EventTable& events, const std::vector<ModuleInfo>& modules,
                         const platform::LocalTime& firstDay, const Place& place) {
  // Each day's load at midnight: the first day's events of its first minute are drawn too.
  const Chart chart = BuildChart(WeekLoads(events, modules, firstDay, place), -1);
  return ChartSvg(chart, "The week as the CP290 will run it");
}

}  // namespace kestrel::hub
