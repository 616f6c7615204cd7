// Timer events for the tests, built from the fields that tests vary.
#pragma once

#include "cp290/tables.h"

namespace kestrel::testing_support {

// An ON event of module `unit` of house B (mode 8 weekly, 9 weekly security, 4 today,
// 2 tomorrow).
inline TimerEvent TestEvent(int mode, int days, int hour, int minute, int unit = 1) {
  TimerEvent e;
  e.SetMode(mode);
  e.Days = static_cast<std::uint8_t>(days);
  e.Hour = static_cast<std::uint8_t>(hour);
  e.Minute = static_cast<std::uint8_t>(minute);
  e.UnitsHigh = static_cast<std::uint8_t>(UnitBit(unit) >> 8);
  e.UnitsLow = static_cast<std::uint8_t>(UnitBit(unit) & 0xFF);
  e.House = HouseCodeTable[1];
  e.FunctionLevel = FunctionOn;
  return e;
}

}  // namespace kestrel::testing_support
