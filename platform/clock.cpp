/*
 * Reads the system's clocks and sets the time of day. A reading goes through LocalTimeAt, which
 * fills the calendar fields, and Now() then adds the hundredths. The system clock and the fixed
 * one share a range check, made before either changes anything.
 */
#include "platform/clock.h"

#include <ctime>

namespace kestrel::platform {

LocalTime LocalTimeAt(long long seconds) {
  const auto moment = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&moment, &local);
  LocalTime t;
  t.Year = local.tm_year + 1900;
  t.Month = local.tm_mon + 1;
  t.Day = local.tm_mday;
  // Counts from Sunday as 0, while WeekdayName counts from Monday: convert with (Weekday + 6) % 7,
  // which turns Sunday's 0 into 6.
  t.Weekday = local.tm_wday;
  t.Hour = local.tm_hour;
  t.Minute = local.tm_min;
  t.Second = local.tm_sec;
  t.Dst = local.tm_isdst > 0 ? 1 : local.tm_isdst == 0 ? 0 : -1;
  return t;
}

namespace {

bool TimeOfDayInRange(int hour, int minute, int second, int hundredths) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
         hundredths >= 0 && hundredths <= 99;
}

// Only clock_gettime and localtime_r, so that faketime can stand in for the date and time.
class SystemClock : public Clock {
 public:
  LocalTime Now() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    LocalTime t = LocalTimeAt(now.tv_sec);
    // A hundredth is 10,000,000 ns; the division truncates, so 987,654,321 ns gives 98 and the
    // result stays within 0..99.
    t.Hundredths = static_cast<int>(now.tv_nsec / 10000000L);
    return t;
  }

  bool SetTimeOfDay(int hour, int minute, int second, int hundredths) override {
    if (!TimeOfDayInRange(hour, minute, second, hundredths)) return false;
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    std::tm local{};
    if (localtime_r(&now.tv_sec, &local) == nullptr) return false;
    // The date fields keep today's values from localtime_r, so only the time of day moves.
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // let mktime decide for the new time of day
    const time_t seconds = mktime(&local);
    if (seconds == static_cast<time_t>(-1)) return false;
    const timespec wanted{seconds, hundredths * 10000000L};
    return clock_settime(CLOCK_REALTIME, &wanted) == 0;
  }
};

}  // namespace

long MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::unique_ptr<Clock> MakeSystemClock() {
  return std::make_unique<SystemClock>();
}

bool FixedClock::SetTimeOfDay(int hour, int minute, int second, int hundredths) {
  if (!TimeOfDayInRange(hour, minute, second, hundredths)) return false;
  // Counts accepted settings only; a refused one has already returned.
  ++SetCalls;
  Time.Hour = hour;
  Time.Minute = minute;
  Time.Second = second;
  Time.Hundredths = hundredths;
  return true;
}

std::string WeekdayName(int weekdayIndex) {
  static constexpr const char* Names[7] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                           "Friday", "Saturday", "Sunday"};
  return weekdayIndex >= 0 && weekdayIndex < 7 ? Names[weekdayIndex] : "?";
}

std::string WeekdayAbbreviation(int weekdayIndex) {
  return WeekdayName(weekdayIndex).substr(0, 3);
}

}  // namespace kestrel::platform
