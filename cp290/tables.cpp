/*
 * Turns timer events into their 8 bytes and back, words them for listings, and keeps the slot
 * table and the per-module tables in the caller's structs. A new event takes its slot number from
 * AllocateSlot and occupies it only through StoreEvent. Commands noted by RecordLastCommand come
 * out again through RestoreCommands, one for each module that has one. Nothing here talks to the
 * device, and the functions hold no state of their own between calls.
 */
#include "cp290/tables.h"

#include <cmath>
#include <cstdio>

#include "platform/clock.h"
#include "platform/text.h"

namespace kestrel {

// The event's bytes: mode, days, hour, minute, units 1..8, units 9..16, house, then the level
// in the high nibble and the function in the low one.
TimerEventBytes TimerEvent::Bytes() const {
  return {mode_,
          days_,
          hour_,
          minute_,
          static_cast<std::uint8_t>(units_ >> 8),
          static_cast<std::uint8_t>(units_ & 0xFF),
          house_,
          functionLevel_};
}

// The inverse of Bytes(): the pointer must give 8 readable bytes, and no value is checked or
// normalised. Units come high byte first, so 0x80, 0x00 becomes 0x8000, which is unit 1.
TimerEvent TimerEvent::FromBytes(const std::uint8_t* b) {
  TimerEvent event;
  event.mode_ = b[0];
  event.days_ = b[1];
  event.hour_ = b[2];
  event.minute_ = b[3];
  event.units_ = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
  event.house_ = b[6];
  event.functionLevel_ = b[7];
  return event;
}

DirectCommand TimerEvent::Command() const {
  return DirectCommand{functionLevel_, house_, units_};
}

void TimerEvent::SetCommand(const DirectCommand& command) {
  functionLevel_ = command.FunctionLevel;
  house_ = command.House;
  units_ = command.Units;
}

int LevelFromPercent(double percent) {
  // 40 percent gives 60 x 15 / 100 = level 9. Above 100 percent the result is negative: 110 gives
  // -1.5, rounded to -2, of which FunctionLevelByte keeps the low four bits, 14.
  const double level = std::round((100.0 - percent) * 15.0 / 100.0);
  // Converting a NaN or an infinity to int is undefined, so both become level 0, which is 100
  // percent.
  if (!std::isfinite(level)) return 0;
  // Only the low four bits are ever used; a level too large for an int keeps those bits.
  if (std::fabs(level) > 1e9) return static_cast<int>(std::fmod(level, 16.0));
  return static_cast<int>(level);
}

double PercentFromLevel(int level) {
  return 100.0 - level * 100.0 / 15.0;
}

std::string FormatPercent(double percent) {
  // No decimals, halves away from zero, at least two characters.
  double rounded = std::round(percent);
  if (rounded == 0) rounded = 0;  // no "-0"
  // The first call only measures. The buffer then gets one more character for the terminating
  // zero, which the final resize drops.
  const int length = std::snprintf(nullptr, 0, "%2.0f", rounded);
  if (length <= 0) return "";
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%2.0f", rounded);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string FunctionName(int function) {
  switch (function) {
    case FunctionOn:
      return "On";
    case FunctionOff:
      return "Off";
    case FunctionFade:
      return "Fade";
    case FunctionDim:
      return "Dim";
    case FunctionBright:
      return "Bright";
    default:
      return "";
  }
}

static std::string CommandText(int function, double percent, bool column) {
  std::string text = FunctionName(function);
  if (text.empty()) return "";
  const bool withPercent = function == FunctionDim || function == FunctionBright;
  if (column) {
    // Dim and Bright stop at 7 because a two-digit percentage with its "% " adds 4, reaching the
    // same 11 columns as the other commands.
    text.resize(withPercent ? 7 : 11, ' ');
  } else {
    text += ' ';
  }
  if (withPercent) text += FormatPercent(percent) + "% ";
  return text;
}

std::string DayText(int dayBit) {
  return platform::UpperCase(platform::WeekdayAbbreviation(dayBit));
}

std::string ShortCommandText(int function, double percent) {
  return CommandText(function, percent, false);
}

std::string ListedCommandText(int function, double percent) {
  return CommandText(function, percent, true);
}

std::string ListedEventText(const TimerEvent& event, double percent) {
  std::string line = ListedCommandText(event.Function(), percent);
  line += event.Security() ? "  ~" : "at ";
  line += platform::TwoDigits(event.Hour()) + platform::TwoDigits(event.Minute()) + "   ";
  // Without the security bit, 3 compares as Tomorrow and 5 as Today. Every other mode lists its
  // days.
  const int when = event.Mode() & ~EventMode::Security;
  if (when == EventMode::Today) {
    line += "Today";
  } else if (when == EventMode::Tomorrow) {
    line += "Tomorrow";
  } else {
    // Bit 6 is Sunday, hence the order: days 0x41 print SUN and MON, then five blank columns.
    for (int i : {6, 0, 1, 2, 3, 4, 5}) {
      line += (event.Days() >> i & 1) ? DayText(i) + " " : "    ";
    }
  }
  return line;
}

std::string ListedEventText(const TimerEvent& event) {
  return ListedEventText(event, PercentFromLevel(event.Level()));
}

void ClearEvents(EventTable& table) {
  for (auto& slot : table.Slots) slot.reset();
  // With -1 the next AllocateSlot starts its search at slot 0.
  table.NextSlot = -1;
  table.EventsLoaded = false;
}

int AllocateSlot(EventTable& table) {
  int start = table.NextSlot;
  if (start < 0 || start >= static_cast<int>(table.Slots.size())) start = 0;
  // From the slot last handed out upward, then once more from the bottom.
  for (int from : {start, 0}) {
    for (int slot = from; slot < static_cast<int>(table.Slots.size()); ++slot) {
      if (SlotFree(table, slot)) {
        // The slot is remembered but stays free until StoreEvent fills it, so a second call before
        // that returns the same number.
        table.NextSlot = slot;
        return slot;
      }
    }
  }
  return -1;
}

static bool ValidSlot(const EventTable& table, int slot) {
  return slot >= 0 && slot < static_cast<int>(table.Slots.size());
}

void StoreEvent(EventTable& table, int slot, const TimerEvent& event) {
  // A slot outside the table is ignored, so the -1 of a full table stores nothing.
  if (ValidSlot(table, slot)) table.Slots[static_cast<std::size_t>(slot)] = event;
}

int FindEvent(const EventTable& table, const TimerEvent& event) {
  for (int slot = 0; slot < static_cast<int>(table.Slots.size()); ++slot) {
    // A free slot holds no value and so equals no event, not even one whose bytes are all 0.
    if (table.Slots[static_cast<std::size_t>(slot)] == event) return slot;
  }
  return -1;
}

void FreeSlot(EventTable& table, int slot) {
  // NextSlot stays where it is: with NextSlot at 5, a freed slot 2 is found only once 5 to 127 are
  // all used.
  if (ValidSlot(table, slot)) table.Slots[static_cast<std::size_t>(slot)].reset();
}

int EventCount(const EventTable& table) {
  int used = 0;
  for (int slot = 0; slot < static_cast<int>(table.Slots.size()); ++slot) {
    if (!SlotFree(table, slot)) ++used;
  }
  return used;
}

void ClearModules(ModuleTables& modules) {
  for (auto& name : modules.Names) name.clear();
  // A fresh entry carries NoRecordedTime, not 0, which is what keeps a cleared module out of
  // RestoreCommands.
  for (auto& state : modules.State) state = ModuleStateEntry{};
}

bool DeclareModule(ModuleTables& modules, int index, const std::string& text) {
  if (index < 0 || index >= static_cast<int>(modules.Names.size())) return false;
  std::string& entry = modules.Names[index];
  // The first text stays. Declaring an empty text succeeds but leaves the entry open for a later
  // one.
  if (!entry.empty()) return false;
  // At most 80 characters; a UTF-8 sequence is one character and is never split.
  std::size_t end = 0;
  for (int count = 0; count < 80 && end < text.size(); ++count) {
    end += platform::Utf8SequenceLength(text, end);
  }
  entry = text.substr(0, end);
  return true;
}

void RecordLastCommand(ModuleTables& modules, int index, double time,
                       const DirectCommand& command) {
  if (index < 0 || index >= static_cast<int>(modules.State.size())) return;
  ModuleStateEntry& entry = modules.State[index];
  // Calls may come in any order of time, since only a strictly later one replaces the entry. At
  // equal times the command recorded first stays.
  if (entry.LastTime < time) {
    entry.LastTime = time;
    entry.LastCommand = command;
  }
}

std::vector<RestoreCommand> RestoreCommands(const ModuleTables& modules) {
  std::vector<RestoreCommand> restores;
  for (int index = 0; index < static_cast<int>(modules.State.size()); ++index) {
    const ModuleStateEntry& state = modules.State[static_cast<std::size_t>(index)];
    // An entry takes part in the restore once a command has been recorded for it.
    if (state.LastTime > NoRecordedTime) restores.push_back({index, state.LastCommand});
  }
  return restores;
}

std::string ModuleAddress(int index) {
  // The index wraps at 256, so the letter stays within A to P: 17 gives "B2", 256 gives "A1".
  index &= 0xFF;
  return std::string(1, static_cast<char>('A' + index / 16)) + std::to_string(index % 16 + 1);
}

}  // namespace kestrel

namespace kestrel {

std::string EventModulesText(const std::array<std::string, 256>& names, const TimerEvent& event,
                             bool shortNames) {
  const int house = HouseIndexOf(event.House());
  std::string text;
  for (int unit = 1; unit <= 16; ++unit) {
    if (!(event.Units() & UnitBit(unit))) continue;
    // House B, unit 3 is 1 x 16 + 3 - 1 = 18, the index that ModuleAddress turns back into "B3".
    const int index = house * 16 + unit - 1;
    if (!text.empty()) text += ", ";
    text += ModuleAddress(index);
    std::string name = names[static_cast<std::size_t>(index)];
    // For a name without a colon, find gives npos and substr keeps the whole name.
    if (shortNames) name = name.substr(0, name.find(':'));
    if (!name.empty()) text += " " + name;
  }
  return text.empty() ? std::string(1, static_cast<char>('A' + house)) : text;
}

}  // namespace kestrel
