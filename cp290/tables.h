// The CP290's 8-byte timer event, the X10 house and unit encodings, the 128-slot copy of
// the CP290's event memory and the per-module tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

// The modes of a timer event (TimerEvent::Mode holds the mode in both nibbles). Bit 0 is
// the security flag: the event's minute wanders within its hour.
namespace EventMode {
inline constexpr int Security = 1;
inline constexpr int Tomorrow = 2;  // runs once, tomorrow (3 with the security flag)
inline constexpr int Today = 4;     // runs once, today (5 with the security flag)
inline constexpr int Weekly = 8;    // runs on its days every week
inline constexpr int WeeklySecurity = Weekly | Security;
inline constexpr int None = 15;  // compiles to no event: its condition or dates rule it out
}  // namespace EventMode

struct TimerEvent {
  // The mode in both nibbles (0x88 weekly, 0x99 weekly security, 0x44 today, 0x22 tomorrow).
  std::uint8_t Mode = 0;
  std::uint8_t Days = 0;  // bit 0 Monday .. bit 6 Sunday
  std::uint8_t Hour = 0;
  std::uint8_t Minute = 0;
  std::uint8_t UnitsHigh = 0;  // units 1..8
  std::uint8_t UnitsLow = 0;   // units 9..16
  std::uint8_t House = 0;      // HouseCodeTable byte
  std::uint8_t FunctionLevel = 0;

  std::array<std::uint8_t, 8> Bytes() const {
    return {Mode, Days, Hour, Minute, UnitsHigh, UnitsLow, House, FunctionLevel};
  }
  static TimerEvent FromBytes(const std::uint8_t* b) {
    return TimerEvent{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]};
  }
  std::uint16_t Units() const { return static_cast<std::uint16_t>(UnitsHigh << 8 | UnitsLow); }
  // The EventMode value, and setting it into both nibbles of the mode byte.
  int ModeValue() const { return Mode & 0x0F; }
  void SetMode(int mode) { Mode = static_cast<std::uint8_t>((mode & 0x0F) << 4 | (mode & 0x0F)); }
  int Function() const { return FunctionLevel & 0x0F; }
  int Level() const { return FunctionLevel >> 4; }
  bool operator==(const TimerEvent&) const = default;
};

// A command for the power line now: its function and level byte, house byte and unit mask.
struct DirectCommand {
  std::uint8_t FunctionLevel = 0;
  std::uint8_t House = 0;
  std::uint16_t Units = 0;

  int Function() const { return FunctionLevel & 0x0F; }
  int Level() const { return FunctionLevel >> 4; }
  bool operator==(const DirectCommand&) const = default;
};

// House index 0..15 (A..P) to the house byte (X10 code in the high nibble).
inline constexpr std::array<std::uint8_t, 16> HouseCodeTable = {
    0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90, 0x50, 0xD0, 0x70, 0xF0, 0x30, 0xB0, 0x00, 0x80, 0x40, 0xC0};
// X10 code 0..15 (high nibble of a house byte) to house index.
inline constexpr std::array<std::uint8_t, 16> HouseLetterTable = {12, 4, 2, 10, 14, 6, 0, 8,
                                                                  13, 5, 3, 11, 15, 7, 1, 9};
// The letter of a house byte ('B' for the house byte of house B).
constexpr char HouseLetterOf(std::uint8_t house) {
  return static_cast<char>('A' + HouseLetterTable[house >> 4]);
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

struct EventTable {
  std::array<std::array<std::uint8_t, 8>, 128> Slots{};
  int NextSlot = -1;
  bool EventsLoaded = false;
};

void ClearEvents(EventTable& table);
// The slot for the next new event, or -1 when every slot is used (the caller reports it).
int AllocateSlot(EventTable& table);
void StoreEvent(EventTable& table, int slot, const TimerEvent& event);
// The lowest slot holding exactly these 8 bytes, or -1.
int FindEvent(const EventTable& table, const TimerEvent& event);
void FreeSlot(EventTable& table, int slot);
// How many slots are not free.
int EventCount(const EventTable& table);
inline std::uint16_t SlotAddress(int slot) {
  return static_cast<std::uint16_t>(slot * 8);
}
inline bool SlotFree(const EventTable& table, int slot) {
  return table.Slots[slot][0] == 0xFF;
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
