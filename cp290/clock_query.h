// The CP290's clock: the query that reads it and the names of its day bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cp290/frames.h"

namespace kestrel {

// What the CP290 answers to the clock query (command 4).
struct Cp290ClockReading {
  int Status = 0;  // 0 after a power failure: the CP290 has lost its clock and events
  int Minute = 0;
  int Hour = 0;
  int DayBits = 0;  // one bit, 1 Monday .. 64 Sunday
};

// Asks for the clock up to `attempts` times; nothing when no whole reply came.
std::optional<Cp290ClockReading> QueryClock(Cp290Link& link, int attempts);

// The CP290's day bit of a weekday (0 Sunday .. 6 Saturday).
std::uint8_t DayBitOfWeekday(int weekdaySundayFirst);

// The 3-letter names ("MON".."SUN") of the days in a CP290 day-bit byte, joined by "/";
// "MON" when no day bit is set.
std::string DayBitsName(unsigned dayBits);

}  // namespace kestrel
