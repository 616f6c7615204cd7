// The PC clock: read with clock_gettime and localtime_r only (so faketime can set the date
// for a test), set with clock_settime after the values are checked.
#pragma once

#include <memory>
#include <string>

namespace kestrel::platform {

struct LocalTime {
  int Year = 0;
  int Month = 0;    // 1..12
  int Day = 0;      // 1..31
  int Weekday = 0;  // 0 Sunday .. 6 Saturday
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Hundredths = 0;
  // Whether daylight-saving time was in force at the reading (1), not (0), or not known
  // (-1): it tells the two passes through an hour that the clock repeats apart.
  int Dst = -1;
};

// The local time of a moment (seconds since the epoch), by localtime_r; hundredths 0.
LocalTime LocalTimeAt(long long seconds);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  // Sets today's time of day; false (and nothing changed) when a value is out of range
  // (hour 0..23, minute and second 0..59, hundredths 0..99) or the system refuses.
  virtual bool SetTimeOfDay(int hour, int minute, int second, int hundredths) = 0;
};

std::unique_ptr<Clock> MakeSystemClock();

// Milliseconds on the monotonic clock, for deadlines and intervals that the wall clock's
// steps must not move.
long MonotonicMs();

// The weekday's name, 0 Monday .. 6 Sunday ("?" for any other index): the one table of
// weekday names; the CP290's "MON" and the schedule's "Mon" are its first three letters.
std::string WeekdayName(int weekdayIndex);
// Its first three letters: "Mon" .. "Sun".
std::string WeekdayAbbreviation(int weekdayIndex);

// A clock that stands still at a given time, for tests.
class FixedClock : public Clock {
 public:
  explicit FixedClock(LocalTime t) : Time(t) {}
  LocalTime Now() override { return Time; }
  bool SetTimeOfDay(int hour, int minute, int second, int hundredths) override;
  LocalTime Time;
  int SetCalls = 0;
};

}  // namespace kestrel::platform
