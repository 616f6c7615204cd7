// Timer events for the tests, built from the fields that tests vary.
#pragma once

#include "cp290/tables.h"

namespace kestrel::testing_support {

// An ON event of module `unit` of house B (mode 8 weekly, 9 weekly security, 4 today,
// 2 tomorrow).
inline TimerEvent TestEvent(int mode, int days, int hour, int minute, int unit = 1) {
  TimerEvent e;
  e.SetMode(mode);
  e.SetDays(days);
  e.SetTime(hour, minute);
  e.SetUnits(UnitBit(unit));
  e.SetHouse(HouseCodeTable[1]);
  e.SetFunction(FunctionOn);
  return e;
}

// A weekly event of every day that sends `command`.
inline TimerEvent DailyEvent(int hour, int minute, const DirectCommand& command) {
  TimerEvent e;
  e.SetMode(EventMode::Weekly);
  e.SetDays(0x7F);
  e.SetTime(hour, minute);
  e.SetCommand(command);
  return e;
}

}  // namespace kestrel::testing_support
