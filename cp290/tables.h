// The CP290's 8-byte timer event, the X10 house and unit encodings, the 128-slot copy of
// the CP290's event memory and the per-module tables.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel {

// The modes of a timer event (TimerEvent::Mode). Bit 0 is the security flag: the event's minute
// wanders within its hour.
namespace EventMode {
inline constexpr int Security = 1;
inline constexpr int Tomorrow = 2;  // runs once, tomorrow (3 with the security flag)
inline constexpr int Today = 4;     // runs once, today (5 with the security flag)
inline constexpr int Weekly = 8;    // runs on its days every week
inline constexpr int WeeklySecurity = Weekly | Security;
inline constexpr int None = 15;  // compiles to no event: its condition or dates rule it out
}  // namespace EventMode

// The byte that holds a command's function code (low nibble) and level (high nibble), in a
// direct command and in a timer event alike.
constexpr std::uint8_t FunctionLevelByte(int function, int level) {
  return static_cast<std::uint8_t>((level & 0x0F) << 4 | (function & 0x0F));
}

// A house letter A..P by its index 0..15: how the schedule, a direct command typed or sent
// through the hub, and the hub's event log count houses.
using HouseIndex = int;
// A house letter as the CP290 and the power line code it: a byte of HouseCodeTable, the X10
// code in its high nibble.
using HouseByte = std::uint8_t;

// A command for the power line now: its function and level byte, house byte and unit mask.
struct DirectCommand {
  std::uint8_t FunctionLevel = 0;
  HouseByte House = 0;
  std::uint16_t Units = 0;

  int Function() const { return FunctionLevel & 0x0F; }
  int Level() const { return FunctionLevel >> 4; }
  bool operator==(const DirectCommand&) const = default;
};

// How many bytes a timer event takes in the CP290's memory and on the line.
inline constexpr std::size_t TimerEventSize = 8;
using TimerEventBytes = std::array<std::uint8_t, TimerEventSize>;

// One timer event of the CP290: when it runs (mode, days, time) and what it sends (house,
// units, function and level). Bytes() and FromBytes() are the one place that knows its
// 8-byte layout; every field is kept as the CP290 holds it, so that an event read from the
// device goes back to it unchanged.
class TimerEvent {
 public:
  // The EventMode value. Setting it writes it into both nibbles of the mode byte, as every
  // event this system makes holds it; an event read from the CP290 keeps its byte as read.
  int Mode() const { return mode_ & 0x0F; }
  void SetMode(int mode) {
    const int nibble = mode & 0x0F;
    mode_ = static_cast<std::uint8_t>(nibble << 4 | nibble);
  }
  bool Security() const { return (Mode() & EventMode::Security) != 0; }
  // A whole mode byte of 0: written into its slot, it frees the slot (the cancelling of the
  // event); some devices keep such an event and return it.
  bool Cancelled() const { return mode_ == 0; }

  int Days() const { return days_; }  // bit 0 Monday .. bit 6 Sunday
  void SetDays(int days) { days_ = static_cast<std::uint8_t>(days); }

  // The hour and minute as held: a device may hold values beyond 23 and 59.
  int Hour() const { return hour_; }
  int Minute() const { return minute_; }
  void SetTime(int hour, int minute) {
    hour_ = static_cast<std::uint8_t>(hour);
    minute_ = static_cast<std::uint8_t>(minute);
  }

  std::uint16_t Units() const { return units_; }  // unit n at UnitBit(n)
  void SetUnits(std::uint16_t units) { units_ = units; }
  HouseByte House() const { return house_; }
  void SetHouse(HouseByte house) { house_ = house; }

  // The function code and the level, 4 bits each.
  int Function() const { return functionLevel_ & 0x0F; }
  int Level() const { return functionLevel_ >> 4; }
  void SetFunction(int function) { functionLevel_ = FunctionLevelByte(function, Level()); }
  void SetLevel(int level) { functionLevel_ = FunctionLevelByte(Function(), level); }
  // What the event sends, as a direct command would send it; and setting all of it at once.
  DirectCommand Command() const;
  void SetCommand(const DirectCommand& command);

  TimerEventBytes Bytes() const;
  static TimerEvent FromBytes(const std::uint8_t* bytes);  // TimerEventSize bytes
  static TimerEvent FromBytes(const TimerEventBytes& bytes) { return FromBytes(bytes.data()); }

  // Equal when all 8 bytes are; the order is that of the bytes.
  auto operator<=>(const TimerEvent&) const = default;

 private:
  std::uint8_t mode_ = 0;
  std::uint8_t days_ = 0;
  std::uint8_t hour_ = 0;
  std::uint8_t minute_ = 0;
  std::uint16_t units_ = 0;
  HouseByte house_ = 0;
  std::uint8_t functionLevel_ = 0;  // the level in the high nibble
};

// House index 0..15 (A..P) to the house byte (X10 code in the high nibble).
inline constexpr std::array<HouseByte, 16> HouseCodeTable = {
    0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90, 0x50, 0xD0, 0x70, 0xF0, 0x30, 0xB0, 0x00, 0x80, 0x40, 0xC0};
// X10 code 0..15 (high nibble of a house byte) to house index.
inline constexpr std::array<std::uint8_t, 16> HouseLetterTable = {12, 4, 2, 10, 14, 6, 0, 8,
                                                                  13, 5, 3, 11, 15, 7, 1, 9};
// The house index 0..15 (A..P) of a house byte.
constexpr HouseIndex HouseIndexOf(HouseByte house) {
  return HouseLetterTable[house >> 4];
}
// The letter of a house byte ('B' for the house byte of house B).
constexpr char HouseLetterOf(HouseByte house) {
  return static_cast<char>('A' + HouseIndexOf(house));
}

// Function codes.
inline constexpr int FunctionOn = 2, FunctionOff = 3, FunctionFade = 4, FunctionDim = 5,
                     FunctionBright = 6;

// Unit n (1..16) at bit 16 - n.
constexpr std::uint16_t UnitBit(int unit) {
  return static_cast<std::uint16_t>(1u << (16 - unit));
}

// The function's name as messages and logs write it ("On", "Off", "Fade", "Dim", "Bright"), or
// "" for any other code.
std::string FunctionName(int function);

// Level from a percentage: (100 - p) x 15 / 100, rounded half away from zero (not reduced).
int LevelFromPercent(double percent);
// Percentage shown for a level: 100 - level x 100 / 15.
double PercentFromLevel(int level);
// The percentage as the listings write it: no decimals, at least 2 characters ("47", " 0").
std::string FormatPercent(double percent);
// The CP290's name of the day of day bit `dayBit` (0 Monday .. 6 Sunday): "MON" .. "SUN".
std::string DayText(int dayBit);

// A direct command as the console echoes it: "On ", "Dim 40% " and so on. The percentage is
// used by DIM and BRIGHT only; any other function code gives "".
std::string ShortCommandText(int function, double percent);
// The command column of listings and reports: ON, OFF and FADE padded to 11 characters, DIM
// and BRIGHT padded to 7 and followed by the percentage ("Dim    40% "); "" for any other code.
std::string ListedCommandText(int function, double percent);

// A timer event as the listings show it after their first column: the command, "at " (or
// "  ~" for a security event), the time as HHMM, then "Today", "Tomorrow" or the days, Sunday
// first ("SUN MON ... SAT ", each missing day as 4 blanks). `percent` is shown for DIM and
// BRIGHT.
std::string ListedEventText(const TimerEvent& event, double percent);
// The same with the percentage the event's level stands for.
std::string ListedEventText(const TimerEvent& event);

inline constexpr int SlotCount = 128;

// The copy of the CP290's event memory: each slot's event, an empty slot free.
struct EventTable {
  std::array<std::optional<TimerEvent>, SlotCount> Slots{};
  int NextSlot = -1;
  bool EventsLoaded = false;
};

void ClearEvents(EventTable& table);
// The slot for the next new event, or -1 when every slot is used (the caller reports it).
int AllocateSlot(EventTable& table);
void StoreEvent(EventTable& table, int slot, const TimerEvent& event);
// The lowest slot holding exactly this event (all 8 bytes), or -1.
int FindEvent(const EventTable& table, const TimerEvent& event);
void FreeSlot(EventTable& table, int slot);
// How many slots are not free.
int EventCount(const EventTable& table);
// The CP290 address of a slot's first byte.
inline std::uint16_t SlotAddress(int slot) {
  return static_cast<std::uint16_t>(slot * TimerEventSize);
}
inline bool SlotFree(const EventTable& table, int slot) {
  return !table.Slots[static_cast<std::size_t>(slot)].has_value();
}

// The time of a module that no command was recorded for: -168.1 hours, a week and a little
// before the start of today, earlier than any past run of the week.
inline constexpr double NoRecordedTime = -168.1;

struct ModuleStateEntry {
  double LastTime = NoRecordedTime;
  DirectCommand LastCommand;
};

struct ModuleTables {
  std::array<std::string, 256> Names;  // "NAME:DESCRIPTION", at most 80 characters
  std::array<ModuleStateEntry, 256> State;
};

void ClearModules(ModuleTables& modules);
// Stores the text (cut to 80 characters) in an empty entry; false when it is not empty.
bool DeclareModule(ModuleTables& modules, int index, const std::string& text);
void RecordLastCommand(ModuleTables& modules, int index, double time, const DirectCommand& command);
// A module's command for the restore after a power failure: the latest one of the weekly
// events that have run, sent to the module alone.
struct RestoreCommand {
  int Module = 0;  // 0..255, A1..P16
  DirectCommand Command;
  bool operator==(const RestoreCommand&) const = default;
};
// The modules with a recorded latest command, in module order, each with that command.
std::vector<RestoreCommand> RestoreCommands(const ModuleTables& modules);
// "A1", "P16" for module index 0..255.
std::string ModuleAddress(int index);
// The modules an event or command addresses: each unit's address with its name from `names`
// when it has one ("B3 HALL:UPSTAIRS HALL"), joined by ", "; only the part of a name before
// its ":" when `shortNames`. The house alone ("B") when no unit bit is set.
std::string EventModulesText(const std::array<std::string, 256>& names, const TimerEvent& event,
                             bool shortNames);

}  // namespace kestrel
