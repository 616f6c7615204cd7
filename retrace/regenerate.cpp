#include "retrace/regenerate.h"

#include <algorithm>
#include <numeric>

#include "platform/text.h"

#include "platform/clock.h"

namespace kestrel::retrace {
namespace {

constexpr int DaysDaily = 127, DaysWeekends = 96, DaysWeekdays = 31;

bool HasUnit(std::uint16_t mask, int unit) {
  return (mask & UnitBit(unit)) != 0;
}

int LowestUnit(std::uint16_t mask) {
  for (int unit = 1; unit <= 16; ++unit) {
    if (HasUnit(mask, unit)) return unit;
  }
  return 0;
}

// The days in the words of the schedule language; Sunday first, as the CP290 lists them.
std::string DaysText(int days) {
  days &= 0x7F;  // bit 7 names no day
  if (days == DaysDaily) return "Daily";
  if (days == DaysWeekends) return "Weekends";
  if (days == DaysWeekdays) return "Weekdays";
  std::string text;
  for (int bit : {6, 0, 1, 2, 3, 4, 5}) {
    if (days & (1 << bit)) {
      text += platform::WeekdayAbbreviation(bit);
      text += ' ';
    }
  }
  return text;
}

std::string PercentText(int level) {
  return FormatPercent(PercentFromLevel(level)) + "% ";
}

// The statement line of a weekly event. An event that no statement can express (a function
// code outside ON..BRIGHT, no day at all, which a day clause cannot say, or an hour or a
// minute out of range, such as 07:75) is kept as a comment, so that the file still
// compiles and loads nothing the CP290 did not hold.
std::string EventLine(const TimerEvent& event) {
  const int function = event.Function();
  const int level = event.Level();
  const std::string name = FunctionName(function);
  bool expressible = !name.empty();
  std::string command = expressible ? name + " " : "Function " + std::to_string(function) + " ";
  if (function == FunctionDim || function == FunctionBright) command += PercentText(level);
  std::string body = command + (event.Security() ? "~" : "@ ") + platform::TwoDigits(event.Hour()) +
                     platform::TwoDigits(event.Minute()) + "   ";
  if (event.Hour() > 23 || event.Minute() > 59) expressible = false;
  if ((event.Days() & 0x7F) == 0) {
    body += "(no days) ";
    expressible = false;
  } else {
    body += DaysText(event.Days());
  }
  if (expressible) return "    " + body + "\n";
  if (body.back() != ' ') body += ' ';
  return "    { " + body + "}\n";
}

bool IsWeekly(const TimerEvent& event) {
  return (event.Mode() & ~EventMode::Security) == EventMode::Weekly;
}

bool IsWordCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\\';
}

// The words that begin a statement line.
bool IsStatementWord(const std::string& word) {
  const std::string upper = platform::UpperCase(word);
  for (const char* statement : {"ON", "OFF", "FADE", "DIM", "BRIGHT", "CANCEL"}) {
    if (upper == statement) return true;
  }
  return false;
}

}  // namespace

std::string DeclarationText(const std::string& entry) {
  std::string text = entry;
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      c = ' ';
    } else if (c == '{') {
      c = '(';
    } else if (c == '}') {
      c = ')';
    }
  }
  // A name of 80 characters or more fills the entry and leaves no room for its ":".
  const std::size_t colon = text.find(':');
  std::string name = colon == std::string::npos ? text : text.substr(0, colon);
  std::string description = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  for (char& c : description) {
    if (c == '#' || c == '*') c = ' ';
  }
  const std::size_t start = name.find_first_not_of(' ');
  if (start != std::string::npos && IsWordCharacter(name[start]) &&
      !(name[start] >= '0' && name[start] <= '9')) {
    std::size_t end = start;
    while (end < name.size() && IsWordCharacter(name[end])) ++end;
    if (IsStatementWord(name.substr(start, end - start))) name.insert(start, "_");
  }
  return name + ":" + description;
}

NameTable DefaultNames() {
  NameTable names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = "Unknown:Unit " + std::to_string(i);
  return names;
}

std::string ScheduleAddressText(int houseIndex, std::uint16_t unitMask) {
  std::string text(1, static_cast<char>('A' + houseIndex));
  bool first = true;
  for (int unit = 1; unit <= 16; ++unit) {
    if (!HasUnit(unitMask, unit)) continue;
    int last = unit;
    while (last < 16 && HasUnit(unitMask, last + 1)) ++last;
    if (!first) text += '&';
    first = false;
    text += std::to_string(unit);
    if (last > unit) text += ".." + std::to_string(last);
    unit = last;
  }
  return text;
}

bool IsMultipleAddress(std::uint16_t unitMask) {
  for (int unit = 1; unit < 16; ++unit) {
    if (HasUnit(unitMask, unit) && HasUnit(unitMask, unit + 1)) return true;
  }
  return false;
}

std::vector<int> SortedSlots(const EventTable& table, int lastUsed) {
  const int count = std::clamp(lastUsed + 1, 0, static_cast<int>(table.Slots.size()));
  std::vector<int> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  // A free slot sorts as an event of house byte 0 without units: the numbers of the
  // "Multiple:Module" blocks count the free slots before them.
  std::stable_sort(order.begin(), order.end(), [&table](int a, int b) {
    const TimerEvent ea = table.Slots[static_cast<std::size_t>(a)].value_or(TimerEvent{});
    const TimerEvent eb = table.Slots[static_cast<std::size_t>(b)].value_or(TimerEvent{});
    if (HouseIndexOf(ea.House()) != HouseIndexOf(eb.House())) {
      return HouseIndexOf(ea.House()) < HouseIndexOf(eb.House());
    }
    return ea.Units() > eb.Units();
  });
  return order;
}

std::string RegenerateSchedule(const EventTable& table, int lastUsed, const NameTable& names) {
  if (lastUsed < 0) return "{ The CP290 holds no events. }\n";
  const std::vector<int> order = SortedSlots(table, lastUsed);

  std::string text;
  bool blockOpen = false;
  int blockHouse = 0;
  std::uint16_t blockUnits = 0;
  for (std::size_t position = 0; position < order.size(); ++position) {
    const int slot = order[position];
    if (SlotFree(table, slot)) continue;
    const TimerEvent& event = *table.Slots[static_cast<std::size_t>(slot)];
    const std::uint16_t units = event.Units();
    if (units == 0) continue;
    const int house = HouseIndexOf(event.House());

    if (!blockOpen || house != blockHouse || units != blockUnits) {
      blockOpen = true;
      blockHouse = house;
      blockUnits = units;
      if (IsMultipleAddress(units)) {
        text += "Multiple:Module " + std::to_string(position);
      } else {
        text +=
            DeclarationText(names[static_cast<std::size_t>(house * 16 + LowestUnit(units) - 1)]);
      }
      text += " #" + ScheduleAddressText(house, units) + "\n";
    }
    if (IsWeekly(event)) text += EventLine(event);
  }
  return text;
}

}  // namespace kestrel::retrace
