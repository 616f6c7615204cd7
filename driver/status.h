// The CP290 tools of kestrel that replace a load: --status (look, change nothing),
// --set-clock (the clock alone) and --erase (empty the CP290).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cp290/clock_reply.h"
#include "cp290/tables.h"
#include "driver/run.h"

namespace kestrel {

// The CP290's clock as a day and a minute, when it shows one day and a time in range.
struct DeviceClock {
  int WeekdayIndex = 0;  // 0 Monday .. 6 Sunday
  int MinuteOfDay = 0;
};
std::optional<DeviceClock> DeviceClockOf(const ClockReply& clock);

// How far the CP290's clock is from the PC's, over the week: "3 minutes behind the PC",
// "1 minute ahead of the PC", "the same as the PC's"; "" without a device clock.
std::string ClockDifferenceText(const std::optional<DeviceClock>& clock, const TodayRecord& pc);

// The date the CP290 takes for its today: the PC's date moved by the fewest days (-3..+3)
// that give the CP290's weekday.
void DeviceDate(const TodayRecord& pc, int deviceWeekdayIndex, int& year, int& month, int& day);

// One line for each event the table holds, soonest next run first (then spent, then never),
// ties in slot order: the listing text, the next run by the CP290's clock, and the modules
// with their names. Without a clock (no single day, a time out of range) nothing can be
// dated and the events stay in slot order.
std::vector<std::string> StatusEventLines(const EventTable& events,
                                          const std::array<std::string, 256>& names,
                                          const std::optional<DeviceClock>& clock,
                                          const TodayRecord& pc);

// The run modes of the CP290 tools; each returns the exit code.
// --status: contacts the CP290 (no clock comparison, no question), reads its clock and its
// events and prints them. Sends nothing but the clock request and the upload.
int ShowCP290Status(Run& run);

// --set-clock: the contact of a full load (with its clock question) and the clock frame,
// with the synchronisation setting; nothing else is sent.
int SetClockOnly(Run& run);

// --erase: empties the CP290 with the base house frame. Unless --yes, it asks on a terminal
// and refuses (exit 1) without one.
int EraseCP290(Run& run);

}  // namespace kestrel
