// clockshift: moves the PC clock one hour forward ("ON") or back ("OFF") for the changes
// between standard time and daylight-saving time.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace kestrel::clockshift {

// +1 for "ON", -1 for "OFF" (any case, the whole word), 0 for anything else.
int ShiftFor(std::string_view word);

// Sets the time of day again with the shift of the first argument added to the hour. Any
// other first word, or none, leaves the clock alone. The hour does not wrap and the date is
// never moved: at the ends of the day nothing is set and nothing is said (exit code 0). A
// setting that the system refuses (no right to set the clock) is reported on `errors`, with
// the exit code 1.
int ShiftClock(const std::vector<std::string>& arguments, platform::Clock& clock,
               std::ostream& errors);

}  // namespace kestrel::clockshift
