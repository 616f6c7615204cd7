// Where compiled timer events and direct commands go: the compiled load that kestrel sends
// once the compilation is through, the CP290 over its link, a list that keeps them, or
// whatever else the caller of the compiler chooses.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cp290/tables.h"

namespace kestrel {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // A command for the power line (a statement without a time).
  virtual void Direct(std::uint8_t functionLevel, std::uint8_t house, std::uint16_t unitMask) = 0;
  // A timer event for the slot.
  virtual void Store(int slot, const TimerEvent& event) = 0;
  // The end of the event held in the slot (a CANCEL).
  virtual void Cancel(int slot, const TimerEvent& event) = 0;
  // Reads the events the target holds into `table`; the first free slot then (-1 when every
  // slot is used), or nothing when the target holds no events to read (the table is kept).
  virtual std::optional<int> ReadEvents(EventTable& table) = 0;
};

// Keeps everything it is given, in order; it holds no events to read back.
class CollectingSink : public EventSink {
 public:
  enum class Kind : std::uint8_t { Direct, Store, Cancel };
  struct Entry {
    Kind What = Kind::Direct;
    int Slot = -1;  // Store and Cancel
    // The event; for a direct command only its house, units and function level are set.
    TimerEvent Event;
    bool operator==(const Entry&) const = default;
  };

  void Direct(std::uint8_t functionLevel, std::uint8_t house, std::uint16_t unitMask) override {
    TimerEvent command;
    command.House = house;
    command.UnitsHigh = static_cast<std::uint8_t>(unitMask >> 8);
    command.UnitsLow = static_cast<std::uint8_t>(unitMask & 0xFF);
    command.FunctionLevel = functionLevel;
    Entries.push_back({Kind::Direct, -1, command});
  }
  void Store(int slot, const TimerEvent& event) override {
    Entries.push_back({Kind::Store, slot, event});
  }
  void Cancel(int slot, const TimerEvent& event) override {
    Entries.push_back({Kind::Cancel, slot, event});
  }
  std::optional<int> ReadEvents(EventTable&) override { return std::nullopt; }

  std::vector<Entry> Entries;
};

}  // namespace kestrel
