// The CP290's report of a command that went out on the power line (a direct command, a
// timer event, its front buttons): a run of 0xFF, the status, house code x 16 + function,
// units 9..16, units 1..8, the base house code and the sum of those four. The one decoder
// of a report, for the serial link and the hub alike.
#pragma once

#include <cstdint>
#include <optional>

#include "cp290/tables.h"

namespace kestrel {

struct PowerLineReport {
  std::uint8_t Status = 0;
  HouseByte House = 0;
  int Function = 0;         // FunctionOn .. FunctionBright
  std::uint16_t Units = 0;  // unit n at bit 16 - n
  HouseByte BaseHouse = 0;
};

// The report that the 5 bytes after the sync run (status, house and function, units 9..16,
// units 1..8, base house) and the checksum make, when the checksum holds and the function
// is one the CP290 sends.
std::optional<PowerLineReport> DecodeReport(const std::uint8_t body[5], std::uint8_t checksum);
// Whether the report is that of the direct command (its house, function and units).
bool Reports(const PowerLineReport& report, const DirectCommand& command);

// Reads reports out of a stream of bytes; anything else is garbage, counted by bursts.

class ReportDecoder {
 public:
  // Takes one byte; a whole, good report comes back.
  std::optional<PowerLineReport> Feed(std::uint8_t byte);
  // The line fell silent: a report cut short is garbage.
  void Silence();
  // Whether a report has begun and not ended.
  bool InReport() const { return state_ != State::Idle; }
  // Whether a report has begun or garbage has come that silence would end.
  bool Pending() const { return state_ != State::Idle || garbage_ > 0; }
  // The bytes of the garbage burst that has just ended (a good report or silence ended it),
  // 0 when none; each burst is handed out once.
  long TakeGarbage();

 private:
  void Garbage(long bytes);
  enum class State { Idle, Sync, Body };
  State state_ = State::Idle;
  std::uint8_t body_[6] = {};
  int have_ = 0;
  int syncCount_ = 0;
  long garbage_ = 0;
  long ended_ = 0;
};

}  // namespace kestrel
