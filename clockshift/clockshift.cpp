#include "clockshift/clockshift.h"

#include <cerrno>
#include <cstring>

#include "platform/text.h"

namespace kestrel::clockshift {

int ShiftFor(std::string_view word) {
  const std::string upper = platform::UpperCase(word);
  if (upper == "ON") return 1;
  if (upper == "OFF") return -1;
  return 0;
}

int ShiftClock(const std::vector<std::string>& arguments, platform::Clock& clock,
               std::ostream& errors) {
  const int shift = arguments.empty() ? 0 : ShiftFor(arguments.front());
  // Setting the time just read would step the clock back by the part of a hundredth and, as
  // root, disturb the time keeping for nothing.
  if (shift == 0) return 0;
  const platform::LocalTime now = clock.Now();
  const int hour = now.Hour + shift;
  // The hour does not wrap: a shift across midnight is no shift.
  if (hour < 0 || hour > 23) return 0;
  errno = 0;
  if (clock.SetTimeOfDay(hour, now.Minute, now.Second, now.Hundredths)) return 0;
  const int reason = errno;
  errors << "clockshift: the clock was not set: "
         << (reason != 0 ? std::strerror(reason) : "refused by the system")
         << " (setting the clock needs root or the CAP_SYS_TIME capability)\n";
  return 1;
}

}  // namespace kestrel::clockshift
