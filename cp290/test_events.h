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

}  // namespace kestrel::testing_support
