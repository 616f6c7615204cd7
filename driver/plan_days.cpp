/*
 * Compiles one schedule for consecutive days at the same clock time and tells on which days the
 * events differ from what the day before's load has become after midnight. CheckDays reads the
 * source once, has CompileDay build each day, ages the day before with AfterMidnight and gives
 * both to CompareEvents; ChangeLine writes what differs. A day that does not compile ends the run
 * through a thrown RunEnd. The sun table is separate: it steps through days too, but compiles
 * nothing.
 */
#include "driver/plan_days.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "compiler/compiler.h"
#include "compiler/lexer/string_source.h"
#include "cp290/update_plan.h"
#include "driver/check_header.h"
#include "driver/compile_first.h"
#include "driver/file_lines.h"
#include "driver/load_steps.h"
#include "driver/plan_options.h"
#include "platform/run_end.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// Only spaces count, not tabs: "  ON   A1 " becomes "ON A1".
std::string CollapseBlanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string EventsText(const std::vector<TimerEvent>& events,
                       const std::array<std::string, 256>& names) {
  constexpr std::size_t Shown = 3;
  std::string text;
  for (std::size_t i = 0; i < events.size() && i < Shown; ++i) {
    if (!text.empty()) text += "; ";
    text +=
        EventModulesText(names, events[i], true) + " " + CollapseBlanks(ListedEventText(events[i]));
  }
  // Five events give the first three and then "; and 2 more".
  if (events.size() > Shown) text += "; and " + std::to_string(events.size() - Shown) + " more";
  return text;
}

}  // namespace

// Each call starts from a fresh Compilation, so nothing declared or computed for one day reaches
// the next.
DayResult CompileDay(const DaysPlan& plan, const std::vector<std::string>& source,
                     const platform::LocalTime& at) {
  const Place& place = plan.Where;
  Compilation comp;
  comp.Options = plan.Options;
  comp.CommandWords = plan.CommandWords;
  ReadTime(at, comp.Today);
  SetSunTimes(comp.Today, place);
  StringSource lines(source);
  CompiledSchedule load = CompileFirst(comp, CompileInput::Lines(lines));
  if (!load.Compiled()) {
    // What the report ended with: the error's line, or the line of a source with nothing
    // to compile.
    std::string last;
    if (!load.Findings.empty()) {
      const Finding& found = load.Findings.back();
      last = found.Code ? ReportLine(*found.Code) : platform::Visible(found.Text);
    }
    // Ends the check at the first day that fails, with the compilation's own exit code. The date
    // is told because the same source may have compiled for earlier days.
    throw RunEnd{load.End, "On " + DateText(at.Year, at.Month, at.Day) +
                               " the schedule does not compile: " + last};
  }
  DayResult result;
  result.Events = EventsInSlotOrder(load.Events);
  result.Frames = load.Frames();
  result.Sends = std::move(load.Sends);
  result.Sunrise = comp.Today.Sunrise;
  result.Sunset = comp.Today.Sunset;
  for (const TimerEvent& event : result.Events) {
    if (event.Security()) result.HasSecurity = true;
  }
  result.Names = load.Names;
  return result;
}

// What a load's events amount to one day later: those for today are over, those for tomorrow have
// become today's, and the others stay. Without this step an event that merely came a day closer
// would be reported as gone and new. The security bit is masked off for the tests and kept in the
// result.
std::vector<TimerEvent> AfterMidnight(const std::vector<TimerEvent>& events) {
  std::vector<TimerEvent> held;
  for (TimerEvent event : events) {
    const int when = event.Mode() & ~EventMode::Security;
    if (when == EventMode::Today) continue;
    if (when == EventMode::Tomorrow) {
      event.SetMode((event.Mode() & EventMode::Security) | EventMode::Today);
    }
    held.push_back(event);
  }
  return held;
}

// Security events at 18:23 and 18:47 both become 18:00 and count as equal, but 18:59 and 19:01
// still differ by their hour.
TimerEvent ComparedEvent(const TimerEvent& event) {
  TimerEvent compared = event;
  if (event.Security()) compared.SetTime(event.Hour(), 0);
  return compared;
}

// Pairs events one to one, wherever they stand in the two lists: two equal events before and one
// after leave one in Gone. The result holds the events with their real minutes, not the compared
// copies.
EventChanges CompareEvents(const std::vector<TimerEvent>& before,
                           const std::vector<TimerEvent>& after) {
  EventChanges changes;
  std::vector<bool> matched(after.size(), false);
  for (const TimerEvent& event : before) {
    bool found = false;
    for (std::size_t i = 0; i < after.size() && !found; ++i) {
      if (!matched[i] && ComparedEvent(after[i]) == ComparedEvent(event)) {
        matched[i] = true;
        found = true;
      }
    }
    if (!found) changes.Gone.push_back(event);
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (!matched[i]) changes.Added.push_back(after[i]);
  }
  return changes;
}

std::string ChangeLine(int year, int month, int day, int weekdayIndex, const EventChanges& changes,
                       const std::array<std::string, 256>& names) {
  std::string line = DateText(year, month, day) + " " + platform::WeekdayAbbreviation(weekdayIndex);
  if (!changes.Gone.empty()) line += "  gone: " + EventsText(changes.Gone, names);
  if (!changes.Added.empty()) line += "  new: " + EventsText(changes.Added, names);
  return line;
}

void CheckDays(platform::Console& screen, const DaysPlan& plan, LineSource& lines) {
  std::vector<std::string> source;
  for (std::string line; lines.ReadLine(line);) source.push_back(line);
  platform::LocalTime at = plan.From;
  const int days = plan.Days;

  screen.WriteLine("Changes over " + std::to_string(days) + " days from " +
                   DateText(at.Year, at.Month, at.Day) + ", each compiled at " +
                   platform::TwoDigits(at.Hour) + ":" + platform::TwoDigits(at.Minute) + ":");
  DayResult previous = CompileDay(plan, source, at);
  bool security = previous.HasSecurity;
  std::string firstChange;
  // The day count includes the first, which has nothing to be compared with: 7 days mean six
  // comparisons, and 1 day means none.
  for (int n = 1; n < days; ++n) {
    AddDays(at.Year, at.Month, at.Day, 1);
    // AddDays is given only the date, so the weekday has to be worked out again before the day is
    // compiled.
    at.Weekday = WeekdayOf(at.Month, at.Day, at.Year);
    DayResult today = CompileDay(plan, source, at);
    security = security || today.HasSecurity;
    const EventChanges changes = CompareEvents(AfterMidnight(previous.Events), today.Events);
    if (!changes.Empty()) {
      // Names of both days: an event that went may belong to a section the day lacks.
      std::array<std::string, 256> names = previous.Names;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (!today.Names[i].empty()) names[i] = today.Names[i];
      }
      screen.WriteLine(
          ChangeLine(at.Year, at.Month, at.Day, WeekdayIndexOf(at.Weekday), changes, names));
      // Each day is compared with the one before, so until the first change the first load still
      // gives the same events as a new one. Later changes must not overwrite this date.
      if (firstChange.empty()) firstChange = DateText(at.Year, at.Month, at.Day);
    }
    previous = std::move(today);
  }
  if (security) {
    screen.WriteLine(
        "Security events are compared without their minute, which each load "
        "draws at random.");
  }
  screen.WriteLine(firstChange.empty() ? "No change in " + std::to_string(days) + " days"
                                       : "Reload needed by " + firstChange);
}

int CheckDaysMode(Run& run) {
  platform::TextReader source;
  FileLineSource lines(source);
  // With /S no source is opened: the run ends below, once the check's top is on the screen.
  if (!run.Options.Immediate) {
    OpenSource(run, source);
    ReadToday(run);
  }
  WriteCheckTop(run);
  if (run.Options.Immediate) {
    throw RunEnd{Exit::ScheduleError, "--days needs a schedule, not /S"};
  }
  const DaysPlan plan{run.Compiler.Options, run.Compiler.CommandWords, PlaceOf(run.Config),
                      run.PcClock.Now(), run.Options.Days};
  CheckDays(run.Screen, plan, lines);
  return Exit::Done;
}

// Starts from run.Compiler.Today as it stands, so today's record must be filled before this is
// called.
int SunTable(Run& run) {
  WriteSunTable(run.Screen, PlaceOf(run.Config), run.Compiler.Today,
                run.Options.Days > 0 ? run.Options.Days : DefaultSunTableDays);
  run.Screen.MoveBelowOutput();
  return Exit::Done;
}

void WriteSunTable(platform::Console& screen, const Place& place, const TodayRecord& today,
                   int days) {
  int year = today.Year, month = today.Month, day = today.Day;
  char text[160];
  std::snprintf(text, sizeof text, "Sun times at latitude %.3f, longitude %.3f, time zone %+d",
                place.Latitude, place.Longitude, place.TimeZone);
  screen.WriteLine(text);
  // The blanks line up with the row format below; a width has to change in both.
  screen.WriteLine("Date        Day  Sunrise  Sunset   Length  Daylight saving");
  for (int n = 0; n < days; ++n) {
    const SunDay sun = SunDayAt(year, month, day, place);
    // The length in hours is rounded to whole minutes before it is split, so 9.999 hours give 600
    // minutes and 10:00, not 9:60.
    const long length = std::lround(sun.DayLength * 60);
    // The hours added to TimeZone: +1 on days of daylight time, other values where TimeZone
    // is not the system zone's standard time (which the run warns about).
    const std::string added =
        sun.DstHours == 0 ? std::string("none")
                          : (sun.DstHours > 0 ? "+" : "") + std::to_string(sun.DstHours) +
                                (sun.DstHours == 1 || sun.DstHours == -1 ? " hour" : " hours");
    std::snprintf(
        text, sizeof text, "%s  %s  %s    %s    %2ld:%02ld   %s",
        DateText(year, month, day).c_str(),
        platform::WeekdayAbbreviation(WeekdayIndexOf(WeekdayOf(month, day, year))).c_str(),
        ClockTimeText(sun.Sunrise).c_str(), ClockTimeText(sun.Sunset).c_str(), length / 60,
        length % 60, added.c_str());
    screen.WriteLine(text);
    AddDays(year, month, day, 1);
  }
}

}  // namespace kestrel
