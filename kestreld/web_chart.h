// The week ahead as the CP290 will run it, for the web page: the events the CP290 holds,
// drawn by the chart layer as kestrel --chart draws a schedule's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "chart/model.h"
#include "cp290/tables.h"
#include "kestreld/bridge.h"

namespace kestrel::hub {

inline constexpr int WebChartDays = 7;

// The loads of the chart: one for each of the days from `firstDay` on, each holding the
// CP290's events as they stand (it repeats its weekly events by its own clock). An event
// for today only or for tomorrow only is in the first day's load alone: the CP290 runs it
// once. The sun times are the place's, for the night's shading.
std::vector<DayLoad> WeekLoads(const EventTable& events, const std::vector<ModuleInfo>& modules,
                               const platform::LocalTime& firstDay, const Place& place);

// The picture of those loads from midnight of `firstDay`.
std::string WeekChartSvg(const EventTable& events, const std::vector<ModuleInfo>& modules,
                         const platform::LocalTime& firstDay, const Place& place);

}  // namespace kestrel::hub
