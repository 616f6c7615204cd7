/*
 * Asks the CP290 for its clock, and turns weekdays into its day bits and day bits into names.
 */
#include "cp290/clock_query.h"

#include <vector>

namespace kestrel {

std::optional<ClockReply> QueryClock(Cp290Link& link, int attempts) {
  std::vector<std::uint8_t> reply;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (link.RequestReply(ClockRequestCommand, 6, reply)) return ParseClockReply(reply);
  }
  return std::nullopt;
}

std::uint8_t DayBitOfWeekday(int weekdaySundayFirst) {
  // Shifts a week that starts on Sunday to one that starts on Monday: Sunday 0 gives 13 % 7 = 6,
  // bit 64, and Wednesday 3 gives 16 % 7 = 2, bit 4.
  return static_cast<std::uint8_t>(1u << (((weekdaySundayFirst % 7) + 13) % 7));
}

std::string DayBitsName(unsigned dayBits) {
  std::string name;
  for (int day = 0; day < 7; ++day) {
    if ((dayBits & (1u << day)) == 0) continue;
    if (!name.empty()) name += "/";
    name += DayText(day);
  }
  return name.empty() ? DayText(0) : name;
}

}  // namespace kestrel
