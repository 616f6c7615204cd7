// The CP290's clock: the query that reads it and the names of its day bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cp290/clock_reply.h"
#include "cp290/frames.h"

namespace kestrel {

// Asks for the clock up to `attempts` times; nothing when no whole reply came.
std::optional<ClockReply> QueryClock(Cp290Link& link, int attempts);

// The CP290's day bit of a weekday (0 Sunday .. 6 Saturday).
std::uint8_t DayBitOfWeekday(int weekdaySundayFirst);

// The 3-letter names ("MON".."SUN") of the days in a CP290 day-bit byte, joined by "/";
// "MON" when no day bit is set.
std::string DayBitsName(unsigned dayBits);

}  // namespace kestrel
