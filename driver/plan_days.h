// Planning with the schedule over many days: the days on which a reload changes what the
// CP290 holds (--check --days) and a table of the sun times (--sun-table).
#pragma once

#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "compiler/lexer/tokenizer.h"
#include "cp290/frames.h"
#include "cp290/sends.h"
#include "cp290/tables.h"
#include "driver/run.h"

namespace kestrel {

// What a CP290 loaded with `events` holds after its clock passes midnight: today's one-time
// events are gone (run or not), tomorrow's have become today's.
std::vector<TimerEvent> AfterMidnight(const std::vector<TimerEvent>& events);

// Events as they are compared from day to day: a security event's minute is drawn at random
// on every load, so it is left out (set to 0).
TimerEvent ComparedEvent(const TimerEvent& event);

// The events one side has and the other lacks, compared as above; each list keeps the order
// of its side, and an event that appears twice on one side and once on the other counts once.
struct EventChanges {
  std::vector<TimerEvent> Gone;   // in `before` only
  std::vector<TimerEvent> Added;  // in `after` only
  bool Empty() const { return Gone.empty() && Added.empty(); }
};
EventChanges CompareEvents(const std::vector<TimerEvent>& before,
                           const std::vector<TimerEvent>& after);

// One line for a day with changes: the date and weekday, then what went and what came.
std::string ChangeLine(int year, int month, int day, int weekdayIndex, const EventChanges& changes,
                       const std::array<std::string, 256>& names);

// What --check --days compiles with: the run's options and command words, the place, the
// first day and time, and the number of days.
struct DaysPlan {
  CompileOptions Options;
  std::vector<std::string> CommandWords;
  Place Where;
  platform::LocalTime From;
  int Days = 0;
};

// One day's compilation of the schedule as a full load.
struct DayResult {
  std::vector<TimerEvent> Events;  // in slot order
  std::vector<Send> Sends;         // everything the load sends, in order, as typed records
  std::vector<Frame> Frames;       // the same as frames
  std::array<std::string, 256> Names;
  double Sunrise = 0, Sunset = 0;  // as the compilation used them
  bool HasSecurity = false;
};

// Compiles `source` as a full load at `at` with the plan's options, command words and place
// (CompileFirst); the listing and any diagnostics go to a console of their own, never shown. A
// compile error ends the run (exit 1) with the day and the diagnostic of the compilation's
// findings.
DayResult CompileDay(const DaysPlan& plan, const std::vector<std::string>& source,
                     const platform::LocalTime& at);

// Compiles the schedule (its lines already open in `lines`) for each of plan.Days days from
// plan.From's date at its time, prints a line for each day whose events differ from what the
// CP290 loaded the day before then holds, and ends with the first such day or "No change in
// N days". A compile error on any day ends the run (exit 1) with that day's diagnostic.
void CheckDays(platform::Console& screen, const DaysPlan& plan, LineSource& lines);

// One line a day for `days` days from today's date: the date, sunrise, sunset and day
// length as the compiler uses them.
void WriteSunTable(platform::Console& screen, const Place& place, const TodayRecord& today,
                   int days);

// The run modes: --check --days N (the check's header, then CheckDays) and --sun-table.
int CheckDaysMode(Run& run);
int SunTable(Run& run);

}  // namespace kestrel
