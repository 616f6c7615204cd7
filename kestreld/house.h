// What the hub knows about the house: the modules' names, the CP290's events, each unit's
// last known state, the recent events, and the event log on disk.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "cp290/tables.h"
#include "kestreld/bridge.h"
#include "kestreld/report_decoder.h"

namespace kestrel::hub {

// "2026-12-20 16:22:04" in local time.
std::string LogTime(std::int64_t time);
// "C3", "C1,3,5", "C" (no unit).
std::string AddressText(int house, std::uint16_t units);
// "On", "Off", "Fade", "Dim 40%", "Bright 40%".
std::string FunctionText(int function, int level);
// One line of the event log: "2026-12-20 16:22:04 C3 Porch On timer"; the module names of
// the units that have one come after the address, joined by ",".
std::string EventLine(const HouseEvent& event, const std::array<std::string, 256>& names);

// The event log: one line per event, appended and flushed; once it would grow past
// `maxBytes` it becomes "<path>.1" (the one older file) and a new one begins.
class EventLog {
 public:
  EventLog(std::string path, long maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) {}
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  ~EventLog();
  // "" when written, else why not (the line is then lost, the hub goes on).
  std::string Append(const std::string& line);
  const std::string& Path() const { return path_; }

 private:
  std::string Open();
  std::string path_;
  long maxBytes_;
  std::FILE* file_ = nullptr;
  long size_ = 0;
};

// The lines of the log at `path` (its older file first) whose time is `since` or later
// (`since` as LogTime writes it, or a leading part of that: "2026-12-20"; "" for all).
void ReadEventLog(const std::string& path, const std::string& since,
                  const std::function<void(const std::string&)>& out);

class House {
 public:
  House();
  // Reads the names from the module file; false when it cannot be read (the names stay).
  bool LoadModules(const std::string& path);
  const std::array<std::string, 256>& Names() const { return names_; }
  std::vector<ModuleInfo> Modules() const;

  EventTable& Events() { return events_; }
  const EventTable& Events() const { return events_; }
  bool EventsKnown() const { return eventsKnown_; }
  void SetEventsKnown(bool known) { eventsKnown_ = known; }

  // The event a report of the CP290's own stands for: "timer" when one of its events sends
  // this command to these units (its dim level taken from the event), else "buttons".
  HouseEvent FromReport(const PowerLineReport& report, std::int64_t time) const;
  // Applies an event to the units it addresses; returns the modules whose state changed.
  std::vector<int> Apply(const HouseEvent& event);
  const UnitState& State(int index) const { return units_[static_cast<std::size_t>(index & 0xFF)]; }
  const std::deque<std::string>& Recent() const { return recent_; }

  // The state file: one line per known unit, written to a temporary and renamed.
  std::string Save(const std::string& path) const;
  void Load(const std::string& path);
  // The states and the last events as --status shows them.
  std::string StatusText() const;

 private:
  std::array<std::string, 256> names_;  // the part before ":"
  std::array<std::string, 256> descriptions_;
  std::array<UnitState, 256> units_;
  EventTable events_;
  bool eventsKnown_ = false;
  std::deque<std::string> recent_;
};

}  // namespace kestrel::hub
