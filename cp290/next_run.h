// When a timer event the CP290 holds runs next, by the CP290's own clock.
#pragma once

#include "cp290/tables.h"

namespace kestrel {

struct NextRun {
  enum class Kind : std::uint8_t {
    At,     // runs DaysAhead days from the clock's day at Hour:Minute
    Spent,  // a one-time event of today whose time has passed: it will not run
    Never,  // no day bits, a time out of range or an unknown mode
  };
  Kind What = Kind::Never;
  int DaysAhead = 0;  // 0 today .. 7 the same weekday next week
  int Hour = 0;
  int Minute = 0;
};

// The next run of `event` after the clock's minute: the CP290 carries out an event when its
// clock reaches the event's minute, so an event of the current minute has already run.
// `weekdayIndex` is the clock's day, 0 Monday .. 6 Sunday; `minuteOfDay` 0..1439.
// Weekly events run on their days, today's once today, tomorrow's once tomorrow.
NextRun NextRunOf(const TimerEvent& event, int weekdayIndex, int minuteOfDay);

// Orders next runs: the soonest first, then spent events, then those that never run.
bool RunsBefore(const NextRun& a, const NextRun& b);

}  // namespace kestrel
