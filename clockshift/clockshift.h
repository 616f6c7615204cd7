// clockshift: moves the PC clock one hour forward ("ON") or back ("OFF") for the changes
// between standard time and daylight-saving time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace kestrel::clockshift {

// +1 for "ON", -1 for "OFF" (any case, the whole word), 0 for anything else.
int ShiftFor(std::string_view word);

// Reads the time of day and sets it again with the shift of the first argument added to the
// hour. The hour does not wrap and the date is never moved: at the ends of the day the
// setting is refused by the clock and the time stays as it was. Returns the exit code, 0.
int ShiftClock(const std::vector<std::string>& arguments, platform::Clock& clock);

}  // namespace kestrel::clockshift
