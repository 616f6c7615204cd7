/*
 * Works out when a timer event next runs, seen from a given weekday and minute, and orders such
 * results.
 */
#include "cp290/next_run.h"

#include <tuple>

namespace kestrel {

NextRun NextRunOf(const TimerEvent& event, int weekdayIndex, int minuteOfDay) {
  NextRun run;
  run.Hour = event.Hour();
  run.Minute = event.Minute();
  if (event.Hour() > 23 || event.Minute() > 59) return run;
  const int eventMinute = event.Hour() * 60 + event.Minute();
  const bool laterToday = eventMinute > minuteOfDay;
  // Without the security bit, mode 9 takes the same weekly path as mode 8.
  const int when = event.Mode() & ~EventMode::Security;
  if (when == EventMode::Today) {
    run.What = laterToday ? NextRun::Kind::At : NextRun::Kind::Spent;
  } else if (when == EventMode::Tomorrow) {
    run.What = NextRun::Kind::At;
    run.DaysAhead = 1;
  } else if (when == EventMode::Weekly) {
    // On Friday (4) with days 31 and the time passed, offsets 1 and 2 miss and 3 wraps to Monday;
    // offset 7 catches an event whose only day is today.
    for (int ahead = laterToday ? 0 : 1; ahead <= 7; ++ahead) {
      if (event.Days() >> ((weekdayIndex + ahead) % 7) & 1) {
        run.What = NextRun::Kind::At;
        run.DaysAhead = ahead;
        break;
      }
    }
  }
  return run;
}

bool RunsBefore(const NextRun& a, const NextRun& b) {
  // Relies on Kind declaring At, Spent and Never in that order.
  return std::make_tuple(a.What, a.DaysAhead, a.Hour, a.Minute) <
         std::make_tuple(b.What, b.DaysAhead, b.Hour, b.Minute);
}

}  // namespace kestrel
