// The simulated CP290: its battery-backed memory (128 event slots, base house code, clock)
// and how it answers frames and carries out its events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cp290sim/protocol.h"

namespace kestrel::sim {

inline constexpr std::uint8_t DefaultBaseHouse = 0x60;  // house A
// The graphics memory behind the event memory: addresses 0x400..0x7FF. The device keeps
// what other CP290 software stores there (its screen pictures) and does nothing with it
// but send its first 256 two-byte entries back on request (command 6).
inline constexpr int GraphicsStart = 0x400;
inline constexpr int GraphicsSize = 0x400;
using GraphicsArray = std::array<std::uint8_t, GraphicsSize>;
static_assert(GraphicsEntries * GraphicsEntrySize <= GraphicsSize);

struct DeviceMemory {
  SlotArray Slots;           // first byte 0xFF: free
  GraphicsArray Graphics{};  // all 0 until written
  std::uint8_t BaseHouse = DefaultBaseHouse;
  bool ClockSet = false;  // status 1 once the clock has been set
  // The clock runs on from a reference: at host time ClockReference (seconds since the
  // epoch) it read ClockMinuteOfDay on the day ClockDayBits. Keeping the reference rather
  // than a running count lets the clock go on between runs and follow a faked host clock.
  std::uint8_t ClockDayBits = 0;  // 0 until a day is set
  int ClockMinuteOfDay = 0;
  double ClockReference = 0;
  // The device minute (counted from the reference day's midnight) up to which events have
  // been carried out.
  std::int64_t CheckedMinute = 0;

  DeviceMemory() { Clear(0); }
  // A cold start at host time `now`: empty memory, base house A, 00:00, no day, graphics
  // memory 0.
  void Clear(double now);
  // Frees every event slot; the base house and the graphics memory stay.
  void ClearEvents();
  // The clock as after a cold start (status 0, 00:00, no day), running from `now`.
  void ClearClock(double now);
};

struct DeviceTime {
  std::int64_t MinuteCount = 0;  // minutes since the reference day's midnight
  int Hour = 0;
  int Minute = 0;
  std::uint8_t DayBits = 0;
};

// The device's clock at host time `now`. A single day bit advances with the days; any
// other day value (none, or several) is kept as it was set.
DeviceTime ClockAt(const DeviceMemory& memory, double now);
// The reading at a minute count of the current reference.
DeviceTime ClockAtMinute(const DeviceMemory& memory, std::int64_t minuteCount);

// Misbehaviour asked for on the command line.
struct Faults {
  bool NoAnswer = false;
  long AnswerAfter = 0;  // clock requests left unanswered
  long DropAcks = 0;     // acknowledgements of commands 0..3 left unsent
  bool BadUploadChecksum = false;
  bool ShortUpload = false;
  int Status = -1;  // >= 0: the status byte reported, in place of the real one
  bool ExtraAckByte = false;
  bool NoReport = false;  // no report after a command went out on the power line
};

// Slots the short upload still sends before it stops.
inline constexpr int ShortUploadSlots = 3;

// One command sent on the power line, by a direct command (Slot -1) or a timer event.
struct Transmission {
  std::uint8_t House = 0;
  std::uint16_t Units = 0;
  std::uint8_t FunctionLevel = 0;
  int Slot = -1;
  DeviceTime At;
};

// The self-test (command 7) keeps the line silent this long before it answers.
inline constexpr double SelfTestMs = 10000;

struct Answer {
  std::vector<std::uint8_t> Bytes;  // sent at once (after any latency)
  // When above 0: the device is busy and silent this many milliseconds (times the delay
  // scale) before it sends Bytes, and takes no frame meanwhile.
  double SilenceMs = 0;
  std::vector<Transmission> PowerLine;  // carried out; each is followed by its report
  std::vector<std::string> Log;         // "# " lines
  bool MemoryChanged = false;
};

class Device {
 public:
  Device(DeviceMemory memory, Faults faults) : memory_(memory), faults_(faults) {}

  const DeviceMemory& Memory() const { return memory_; }
  std::uint8_t Status() const;

  Answer HandleFrame(const Frame& frame, double now);
  // Carries out the events of every minute the clock passed since the last call; day
  // changes turn tomorrow's events into today's and free today's that did not run.
  Answer Tick(double now);
  // The event in `slot` carried out now, as at its time (a one-time event is used up);
  // nothing when the slot is free.
  Answer RunSlotNow(int slot, double now);
  // A command from the CP290's own front buttons.
  Answer Press(std::uint8_t house, std::uint16_t units, std::uint8_t functionLevel, double now);
  // The report that follows a transmission.
  std::vector<std::uint8_t> Report(const Transmission& t) const;

 private:
  void RollOverDay();
  void RunMinute(std::int64_t minuteCount, Answer& answer);
  // Slot n's event goes out on the power line at `at`, logged with `note`; a one-time event
  // is used up.
  void FireSlot(std::size_t n, const DeviceTime& at, const std::string& note, Answer& answer);

  DeviceMemory memory_;
  Faults faults_;
};

// The memory as a readable table: status, base house, clock, then one line per used slot.
std::string ShowMemory(const DeviceMemory& memory, double now);

}  // namespace kestrel::sim
