#include "clockshift/clockshift.h"

#include "platform/text.h"

namespace kestrel::clockshift {

int ShiftFor(std::string_view word) {
  const std::string upper = platform::UpperCase(word);
  if (upper == "ON") return 1;
  if (upper == "OFF") return -1;
  return 0;
}

int ShiftClock(const std::vector<std::string>& arguments, platform::Clock& clock) {
  const int shift = arguments.empty() ? 0 : ShiftFor(arguments.front());
  const platform::LocalTime now = clock.Now();
  // A refused setting (hour 24 or -1, or no right to set the clock) is deliberately ignored:
  // the clock simply stays as it was.
  (void)clock.SetTimeOfDay(now.Hour + shift, now.Minute, now.Second, now.Hundredths);
  return 0;
}

}  // namespace kestrel::clockshift
