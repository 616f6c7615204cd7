// What each module does over a run of days, worked out from each day's load: the events a
// load on that day leaves in the CP290, which it repeats by its own clock until the next
// day's load replaces them, and the commands the load sends at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cp290/tables.h"

namespace kestrel {

// One day's load, compiled as a full load on that day at the chart's time of day.
struct DayLoad {
  int Year = 0, Month = 0, Day = 0;
  int WeekdayIndex = 0;            // 0 Monday .. 6 Sunday
  double Sunrise = 0, Sunset = 0;  // local clock hours, as the compilation used them
  // What the load leaves, in slot order. A security event carries the minute that starts
  // its window (the compilation drew none).
  std::vector<TimerEvent> Events;
  // The commands the load sends to the power line at once (statements without a time), in
  // the order they were sent.
  std::vector<DirectCommand> Commands;
  std::array<std::string, 256> Names;  // "NAME:DESCRIPTION" of each declared module
};

enum class ChartState : std::uint8_t { Unknown, Off, Dim, On };

// A stretch of one module's day line. Minutes count from the midnight that starts the
// chart's first day.
struct ChartSpan {
  int Start = 0;
  int End = 0;  // exclusive
  ChartState State = ChartState::Unknown;
  int Percent = 0;  // the brightness of a dim state, 0..100
  // A security event's window: the module takes on State at some minute within it.
  bool Window = false;
  int Event = -1;  // the index in Chart::Events of the event that began it; -1 before any
};

// One event that the chart draws, on one run.
struct ChartEvent {
  int Start = 0;   // the minute it runs, or the first minute of a security event's window
  int Length = 1;  // 15 for a security event
  int Function = FunctionOn;
  int Percent = 100;  // for DIM and BRIGHT
  bool Security = false;
  bool AtLoad = false;       // a command the load sends at once
  std::vector<int> Modules;  // module indexes, as rows address them
  ChartState State() const;
};

struct ChartRow {
  int Module = 0;  // module index 0..255
  std::string Label;
  std::vector<ChartSpan> Spans;  // back to back over the whole chart
};

struct ChartDay {
  int Year = 0, Month = 0, Day = 0;
  int WeekdayIndex = 0;
  double Sunrise = 0, Sunset = 0;
};

struct Chart {
  std::vector<ChartDay> Days;
  int LoadMinute = 0;              // the time of day each load runs, minutes from midnight
  std::vector<ChartEvent> Events;  // in time order
  std::vector<ChartRow> Rows;      // modules that have an event, by module index
  std::vector<std::string> Idle;   // labels of declared modules that have none
  int Minutes() const { return static_cast<int>(Days.size()) * 1440; }
};

// The chart of `loads` (one a day, from the first day on) each loaded at `loadMinute`.
// Before the first load nothing is known; each load's events run after its minute (an
// event of the load's own minute has run before it) up to and including the next load's
// minute, and the last load's to the end of the chart.
Chart BuildChart(const std::vector<DayLoad>& loads, int loadMinute);

// The state at `minute` of a row, and whether it is a security window.
const ChartSpan& SpanAt(const ChartRow& row, int minute);

// The command as the chart names it: "On", "Off", "Fade", "Dim 40%", "Bright 80%".
std::string ChartCommandText(const ChartEvent& event);

// A module's name in the case of ordinary text: "PORCH" becomes "Porch" (the first letter
// kept, the rest lower case).
std::string CasedName(const std::string& name);

// "Porch", "Living room A3": the module's name in the case of ordinary text, with its
// address when another module has the same name; the address alone when it has none.
std::string ModuleLabel(const std::array<std::string, 256>& names, int module);

// "HH:MM" for a minute of the day 0..1440 ("24:00" at the end of a day).
std::string MinuteText(int minuteOfDay);

}  // namespace kestrel
