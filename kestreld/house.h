// What the hub knows about the house: the modules' names, the CP290's events, each unit's
// last known state and the recent events.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cp290/frames.h"
#include "cp290/report.h"
#include "cp290/tables.h"
#include "hubwire/event_log.h"
#include "kestreld/bridge.h"
#include "platform/result.h"

namespace kestrel::hub {

// One exchange that a session had relayed to the CP290, and how it ended.
struct RelayedExchange {
  bool Request = false;      // a request with a reply; else a frame
  std::uint8_t Command = 0;  // the request's command
  Frame Content;             // the frame
  bool Ok = false;           // acknowledged, or the whole reply came
  std::vector<std::uint8_t> Reply;
};

// What a relayed exchange did to the house.
struct RelayOutcome {
  bool Loaded = false;                 // it wrote the CP290's events (a load)
  std::optional<HouseEvent> Happened;  // the direct command it sent
};

class House {
 public:
  House();
  // Reads the names from the module file; a file that is not there leaves them as they
  // are, and so does one that cannot be read (the failure says why).
  Result<> LoadModules(const std::string& path);
  const std::array<std::string, 256>& Names() const { return names_; }
  std::vector<ModuleInfo> Modules() const;

  EventTable& Events() { return events_; }
  const EventTable& Events() const { return events_; }
  bool EventsKnown() const { return eventsKnown_; }
  void SetEventsKnown(bool known) { eventsKnown_ = known; }

  // The event a report of the CP290's own stands for: "timer" when one of its events sends
  // this command to these units (its dim level taken from the event), else "buttons".
  HouseEvent FromReport(const PowerLineReport& report, std::int64_t time) const;
  // Follows what a session's exchange did to the CP290: its events (an upload read, a load
  // begun, a slot written) and the direct command it sent, at `time`, from `source`.
  RelayOutcome Relayed(const RelayedExchange& exchange, std::int64_t time,
                       const std::string& source);
  // Applies an event to the units it addresses; returns the modules whose state changed.
  std::vector<int> Apply(const HouseEvent& event);
  // A DIM or BRIGHT makes the units it addresses dimmable for good (the state file keeps it);
  // true when one of them was not known to be before.
  bool LearnDimmable(const HouseEvent& event);
  const UnitState& State(int index) const { return units_[static_cast<std::size_t>(index & 0xFF)]; }
  const std::deque<std::string>& Recent() const { return recent_; }

  // The state file: one line per known unit and one ("dimmable C3") per dimmable module,
  // written to a temporary and renamed.
  Result<> Save(const std::string& path) const;
  // Reads the state file; none there is no failure: no state is known yet.
  Result<> Load(const std::string& path);
  // The state file's text, and reading one (lines that are not understood are passed over).
  std::string StateText() const;
  void LoadState(std::string_view text);
  // The states and the last events as --status shows them.
  std::string StatusText() const;

 private:
  // The units the CP290's events dim or brighten, and those learned.
  std::array<bool, 256> DimmableUnits() const;

  std::array<std::string, 256> names_;  // the part before ":"
  std::array<std::string, 256> descriptions_;
  std::array<UnitState, 256> units_;
  std::array<bool, 256> dimmable_{};  // dimmed or brightened once, by anyone
  EventTable events_;
  bool eventsKnown_ = false;
  std::deque<std::string> recent_;
};

}  // namespace kestrel::hub
