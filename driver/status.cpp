/*
 * Carries out three run modes that talk to the CP290 directly: the status report, setting the
 * clock, and erasing the events. The report and the erasure both start with ReadDevice, which
 * fetches the clock reply and the event table over one connection. DeviceClockOf then turns the
 * raw reply into a weekday and minute, or into nothing, and that optional value decides whether
 * the report can show a clock difference, sort the events by next run and date them. Each mode
 * closes the link before it prints its result.
 */
#include "driver/status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "calendar/calendar.h"
#include "cp290/clock_query.h"
#include "cp290/module_file.h"
#include "cp290/next_run.h"
#include "cp290/upload.h"
#include "driver/check_header.h"
#include "driver/contact.h"
#include "driver/plan_days.h"
#include "platform/paths.h"
#include "platform/run_end.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "ui/status_line.h"
#include "ui/yes_no.h"

namespace kestrel {

namespace {

// The width of ListedEventText's longest form, so that the next-run column lines up.
constexpr std::size_t ListedWidth = 49;

// Takes the raw values of a clock reply as well as checked ones, so a reply without a day bit
// still gives a readable text.
std::string DayTimeText(unsigned dayBits, int hour, int minute) {
  const std::string day = dayBits == 0 ? "no day" : DayBitsName(dayBits);
  return day + " " + platform::TwoDigits(hour) + ":" + platform::TwoDigits(minute);
}

std::string NextRunText(const NextRun& next, const std::optional<DeviceClock>& clock,
                        const TodayRecord& pc) {
  switch (next.What) {
    case NextRun::Kind::Spent:
      return "spent (its time today has passed)";
    case NextRun::Kind::Never:
      return "never runs";
    case NextRun::Kind::At:
      break;
  }
  if (!clock) return "not known (the CP290's clock has no day)";
  int year = 0, month = 0, day = 0;
  // Counts from the date that fits the CP290's own weekday, not from the PC's date, because
  // DaysAhead is relative to the CP290's clock. The weekday wraps the same way: index 5 and 3 days
  // ahead give 8 % 7 = 1.
  DeviceDate(pc, clock->WeekdayIndex, year, month, day);
  AddDays(year, month, day, next.DaysAhead);
  std::string text = "next " +
                     platform::WeekdayAbbreviation((clock->WeekdayIndex + next.DaysAhead) % 7) +
                     " " + DateText(year, month, day) + " " + platform::TwoDigits(next.Hour) + ":" +
                     platform::TwoDigits(next.Minute);
  if (next.DaysAhead == 0) text += " (today)";
  if (next.DaysAhead == 1) text += " (tomorrow)";
  return text;
}

// Contacts the CP290 without comparing clocks and reads its clock and its events. A
// cut-off or damaged upload ends the run (exit 11).
std::unique_ptr<Device> ReadDevice(Run& run, ClockReply& clock, EventTable& events) {
  ui::WriteStatusLine(run.Screen, "Establishing contact with the CP290\n");
  auto cp290 =
      OpenCP290(run.Screen, run.Pacer, run.Config.PortAddress, run.Options.NoTransmit, clock);
  ClearEvents(events);
  ui::WriteStatusLine(run.Screen, "Uploading events from the CP290");
  ReadCP290Events(cp290->Link(), events);
  ui::WriteStatusLine(run.Screen, "");
  return cp290;
}

}  // namespace

std::optional<DeviceClock> DeviceClockOf(const ClockReply& clock) {
  // Exactly one of the seven day bits must be set. Clearing the lowest bit leaves something only
  // when there are more: 0x24 & 0x23 is 0x20 and is refused, 0x04 & 0x03 is 0 and passes. The loop
  // below relies on this to end; for 0x04 it stops at index 2.
  const unsigned days = clock.DayBits & 0x7F;
  if (days == 0 || (days & (days - 1)) != 0 || clock.Hour > 23 || clock.Minute > 59) {
    return std::nullopt;
  }
  DeviceClock result;
  while (!(days >> result.WeekdayIndex & 1)) ++result.WeekdayIndex;
  result.MinuteOfDay = clock.Hour * 60 + clock.Minute;
  return result;
}

std::string ClockDifferenceText(const std::optional<DeviceClock>& clock, const TodayRecord& pc) {
  if (!clock) return "";
  constexpr long Week = 7 * 1440;
  // Now is in hours, and 0.0167 of an hour is about one minute, taken off before rounding: 10.5
  // gives 628.998, so minute 629 of the day, 10:29.
  const long pcMinute = pc.WeekdayIndex * 1440L + std::lround((pc.Now - 0.0167) * 60);
  // Both times are minutes of a week that wraps, and the second % makes a negative remainder
  // positive. With the CP290 at index 0, 00:05 and the PC at index 6, 23:55, 5 - 10075 = -10070
  // becomes 10, ten minutes ahead.
  long diff = ((clock->WeekdayIndex * 1440L + clock->MinuteOfDay - pcMinute) % Week + Week) % Week;
  // Takes the shorter way round the week, so the result lies in -5040..5039; 10070 becomes 10
  // minutes behind.
  if (diff >= Week / 2) diff -= Week;
  if (diff == 0) return "the same as the PC's";
  const long size = diff < 0 ? -diff : diff;
  return std::to_string(size) + (size == 1 ? " minute " : " minutes ") +
         (diff < 0 ? "behind the PC" : "ahead of the PC");
}

void DeviceDate(const TodayRecord& pc, int deviceWeekdayIndex, int& year, int& month, int& day) {
  year = pc.Year;
  month = pc.Month;
  day = pc.Day;
  // The reply carries a weekday but no date, so the date nearest to the PC's with that weekday is
  // taken, at most three days off. PC index 6 and device index 0 give 1, the next day; PC 0 and
  // device 6 give 6, then -1, the day before.
  int shift = ((deviceWeekdayIndex - pc.WeekdayIndex) % 7 + 7) % 7;  // 0..6 ahead
  if (shift > 3) shift -= 7;
  AddDays(year, month, day, shift);
}

std::vector<std::string> StatusEventLines(const EventTable& events,
                                          const std::array<std::string, 256>& names,
                                          const std::optional<DeviceClock>& clock,
                                          const TodayRecord& pc) {
  struct Entry {
    int Slot;
    TimerEvent Event;
    NextRun Next;
  };
  std::vector<Entry> entries;
  for (int slot = 0; slot < 128; ++slot) {
    if (SlotFree(events, slot)) continue;
    // The slot may be dereferenced only because free slots were skipped just above.
    Entry entry{slot, *events.Slots[static_cast<std::size_t>(slot)], {}};
    entry.Next =
        NextRunOf(entry.Event, clock ? clock->WeekdayIndex : 0, clock ? clock->MinuteOfDay : 0);
    entries.push_back(entry);
  }
  if (clock) {
    // Events whose next runs compare equal stay in slot order. Without a clock the whole list
    // does, since there is no time to order by.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return RunsBefore(a.Next, b.Next); });
  }
  std::vector<std::string> lines;
  for (const Entry& entry : entries) {
    std::string text = ListedEventText(entry.Event);
    if (text.size() < ListedWidth) text.resize(ListedWidth, ' ');
    std::string next = NextRunText(entry.Next, clock, pc);
    // Padding only lengthens: the 40-character text for a clock without a day is kept whole and
    // pushes the modules to the right.
    if (next.size() < 36) next.resize(36, ' ');
    lines.push_back("    " + text + "  " + next + "  " +
                    EventModulesText(names, entry.Event, false));
  }
  return lines;
}

int ShowCP290Status(Run& run) {
  ClockReply clock;
  EventTable events;
  auto cp290 = ReadDevice(run, clock, events);
  std::array<std::string, 256> names;
  ReadModuleFileAt(run.ModuleFilePath, names);
  // Through the hub: what it knows of the modules and the house's last events.
  const std::string hubStatus = cp290->Hub() != nullptr ? cp290->Hub()->Status() : "";
  // The hub's status had to be fetched while the link was open; the report below works from values
  // already read.
  cp290->Close();

  const TodayRecord& pc = run.Compiler.Today;
  // Adding 0.5 before the cast rounds to the nearest minute. At Now = 0 the sum is -0.502, which
  // the cast cuts to 0, so just after midnight neither hour nor minute turns negative.
  const long pcMinutes = static_cast<long>((pc.Now - 0.0167) * 60 + 0.5);
  run.Screen.MoveBelowOutput();
  run.Screen.WriteLine("CP290 clock:     " + DayTimeText(clock.DayBits, clock.Hour, clock.Minute) +
                       (clock.Status == 0 ? ", not set since power-up" : ", set since power-up") +
                       " (status " + std::to_string(clock.Status) + ")");
  run.Screen.WriteLine("PC clock:        " +
                       DayTimeText(pc.WeekdayBit, static_cast<int>(pcMinutes / 60 % 24),
                                   static_cast<int>(pcMinutes % 60)) +
                       ", " + DateText(pc.Year, pc.Month, pc.Day));
  const std::optional<DeviceClock> device = DeviceClockOf(clock);
  if (device) run.Screen.WriteLine("Difference:      " + ClockDifferenceText(device, pc));
  std::string house = "not known (clock reply byte " + std::to_string(clock.BaseHouse) + ")";
  if (clock.BaseHouseValid()) {
    house = std::string(1, HouseLetterOf(clock.BaseHouse));
  }
  run.Screen.WriteLine("Base house code: " + house);
  const int used = EventCount(events);
  if (used > 0) {
    run.Screen.WriteLine(device ? "Events, the next to run first:" : "Events:");
    for (const std::string& line : StatusEventLines(events, names, device, pc)) {
      run.Screen.WriteLine(line);
    }
  }
  run.Screen.WriteLine(std::to_string(used) + (used == 1 ? " event, " : " events, ") +
                       std::to_string(128 - used) + " slots free");
  if (!hubStatus.empty()) run.Screen.Write(hubStatus);
  run.Screen.MoveBelowOutput();
  return Exit::Done;
}

int SetClockOnly(Run& run) {
  ui::WriteStatusLine(run.Screen, "Establishing contact with the CP290\n");
  auto cp290 = ContactCP290(run.Screen, run.Keys, run.Pacer, run.Config, run.Compiler.Today,
                            run.Options.NoTransmit);
  SynchronizeClock(run.Screen, run.Pacer, run.PcClock, run.SynchronizeTime);
  // The message below shows the time this call returns, not a second reading of the CP290's clock.
  // The pacer is handed over only when the time is to be synchronized.
  const platform::LocalTime set =
      SetCP290Clock(cp290->Link(), run.PcClock, run.SynchronizeTime ? &run.Pacer : nullptr);
  cp290->Close();
  run.Screen.MoveBelowOutput();
  run.Screen.WriteLine(cp290->Transmits()
                           ? "The CP290's clock is set to " +
                                 DayTimeText(DayBitOfWeekday(set.Weekday), set.Hour, set.Minute)
                           : "The CP290's clock was left as it is (/T)");
  run.Screen.MoveBelowOutput();
  return Exit::Done;
}

int EraseCP290(Run& run) {
  const bool yes = run.Options.Yes;
  // Checked before any contact, so an unattended run without --yes ends with the CP290 untouched.
  if (!yes && !run.Keys.IsTerminal()) {
    throw RunEnd{Exit::ScheduleError,
                 "--erase empties the CP290; with no terminal to ask on, add --yes"};
  }
  ClockReply clock;
  EventTable events;
  // The events are read even with --yes, because the closing message gives their number and
  // nothing is left to count after the erasure.
  auto cp290 = ReadDevice(run, clock, events);
  const int used = EventCount(events);
  run.Screen.MoveBelowOutput();
  if (!yes) {
    if (!ui::AskYesNo(run.Screen, run.Keys,
                      "Erase all " + std::to_string(used) + " events in the CP290?")) {
      run.Screen.WriteLine("Nothing was erased");
      run.Screen.MoveBelowOutput();
      return Exit::Done;
    }
  }
  // This is the step that erases: a CP290 clears its stored events when it is given a base house
  // code. It must stay behind the question above.
  SetBaseHouseCode(cp290->Link(), run.Config);
  cp290->Close();
  // With /T nothing was transmitted, so the count read earlier must not be reported as erased.
  run.Screen.WriteLine(cp290->Transmits() ? "The CP290 is empty: " + std::to_string(used) +
                                                (used == 1 ? " event" : " events") + " erased"
                                          : "Nothing was erased (/T)");
  run.Screen.MoveBelowOutput();
  return Exit::Done;
}

}  // namespace kestrel
