/*
 * Tracks the 256 modules under one index, house * 16 + unit - 1, so C3 is 2 * 16 + 3 - 1 = 34.
 * Relayed keeps the copy of the CP290's events in step with what sessions send and read. Apply
 * turns a HouseEvent, such as one from FromReport or Relayed, into unit states and a line of
 * recent events. DimmableUnits joins the stored flags with those the events imply, for both
 * Modules and StateText. StateText and LoadState have to agree on the order of the words in a
 * line.
 */
#include "kestreld/house.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include "cp290/module_file.h"
#include "cp290/upload.h"
#include "platform/files.h"
#include "platform/result.h"
#include "platform/run_end.h"

namespace kestrel::hub {

using hubwire::EventLine;
using hubwire::FunctionText;
using hubwire::LogTime;
using hubwire::OneWord;

namespace {

constexpr std::size_t RecentEvents = 10;

}  // namespace

House::House() {
  ClearEvents(events_);
}

Result<> House::LoadModules(const std::string& path) {
  return Attempt([&]() -> Result<> {
    platform::TextReader file;
    if (!platform::FileExists(path)) return {};
    int err = 0;
    if (!file.Open(path, &err)) return Error{Exit::ReadFailed, path + ": " + std::strerror(err)};
    // The entries go into a local array, so a file that fails to open leaves the names untouched.
    // Once it is read, all 256 places are overwritten, and an empty entry clears the old name and
    // description.
    std::array<std::string, 256> entries;
    ReadModuleFile(file, entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string& entry = entries[i];
      // The first colon divides: "Porch:Lamp: left" gives the name "Porch" and the description
      // "Lamp: left". Without a colon, substr(0, npos) takes the whole entry as the name.
      const std::size_t colon = entry.find(':');
      names_[i] = entry.substr(0, colon);
      descriptions_[i] = colon == std::string::npos ? "" : entry.substr(colon + 1);
    }
    return {};
  });
}

std::array<bool, 256> House::DimmableUnits() const {
  // Works on a copy, so a unit that is dimmable just because of an event is not marked in
  // dimmable_ and drops out when that event goes.
  std::array<bool, 256> dimmable = dimmable_;
  for (const std::optional<TimerEvent>& slot : events_.Slots) {
    if (!slot || slot->Cancelled()) continue;
    if (slot->Function() != FunctionDim && slot->Function() != FunctionBright) continue;
    const int house = HouseIndexOf(slot->House());
    for (int unit = 1; unit <= 16; ++unit) {
      if (slot->Units() & UnitBit(unit))
        dimmable[static_cast<std::size_t>(house * 16 + unit - 1)] = true;
    }
  }
  return dimmable;
}

std::vector<ModuleInfo> House::Modules() const {
  const std::array<bool, 256> dimmable = DimmableUnits();
  std::array<bool, 256> addressed{};
  for (const std::optional<TimerEvent>& slot : events_.Slots) {
    if (!slot || slot->Cancelled()) continue;
    const int house = HouseIndexOf(slot->House());
    for (int unit = 1; unit <= 16; ++unit) {
      if (slot->Units() & UnitBit(unit))
        addressed[static_cast<std::size_t>(house * 16 + unit - 1)] = true;
    }
  }
  std::vector<ModuleInfo> modules;
  for (std::size_t i = 0; i < 256; ++i) {
    // A module is listed when it has a name or when an event that is not cancelled addresses it.
    if (names_[i].empty() && !addressed[i]) continue;
    modules.push_back(ModuleInfo{static_cast<int>(i), names_[i], descriptions_[i], dimmable[i]});
  }
  return modules;
}

HouseEvent House::FromReport(const PowerLineReport& report, std::int64_t time) const {
  HouseEvent event;
  event.Time = time;
  event.House = HouseIndexOf(report.House);
  event.Units = report.Units;
  event.Function = report.Function;
  event.Source = "buttons";
  event.Level = -1;  // the report does not say the level; an event of the CP290's does
  // The first matching slot in table order wins. Units are compared as whole masks, so an event
  // for C3 and C4 does not match a report for C3 alone.
  for (const std::optional<TimerEvent>& slot : events_.Slots) {
    if (!slot || slot->Cancelled()) continue;
    const TimerEvent& e = *slot;
    if (e.House() == report.House && e.Units() == report.Units && e.Function() == report.Function) {
      event.Source = "timer";
      event.Level = e.Level();
      break;
    }
  }
  return event;
}

RelayOutcome House::Relayed(const RelayedExchange& exchange, std::int64_t time,
                            const std::string& source) {
  RelayOutcome outcome;
  // For a request the completeness of the upload reply decides, not Ok: a reply cut short leaves
  // events_ and eventsKnown_ as they were.
  if (exchange.Request) {
    if (exchange.Command == UploadCommand && UploadReplyComplete(exchange.Reply)) {
      ParseUploadReply(exchange.Reply, events_);
      eventsKnown_ = true;
    }
    return outcome;
  }
  // A frame that was not acknowledged is treated as having changed nothing.
  if (!exchange.Ok) return outcome;
  if (KindOf(exchange.Content) == FrameKind::BaseHouse) {
    ClearEvents(events_);  // a full load begins with the base house code
    outcome.Loaded = true;
  } else if (const std::optional<SlotDownload> download = DownloadOf(exchange.Content)) {
    // The slot number is checked before it serves as an index. One out of range stores nothing,
    // yet the exchange still counts as a load.
    if (download->Slot >= 0 && download->Slot < SlotCount) {
      events_.Slots[static_cast<std::size_t>(download->Slot)] = download->Event;
    }
    outcome.Loaded = true;
  } else if (const std::optional<DirectCommand> command = DirectCommandOf(exchange.Content)) {
    HouseEvent event;
    event.Time = time;
    event.House = HouseIndexOf(command->House);
    event.Units = command->Units;
    event.Function = command->Function();
    event.Level = command->Level();
    event.Source = source;
    outcome.Happened = event;
  }
  return outcome;
}

std::vector<int> House::Apply(const HouseEvent& event) {
  std::vector<int> changed;
  for (int unit = 1; unit <= 16; ++unit) {
    if (!(event.Units & UnitBit(unit))) continue;
    const int index = (event.House & 15) * 16 + unit - 1;
    UnitState& state = units_[static_cast<std::size_t>(index)];
    state.Known = true;
    // ON, DIM and BRIGHT leave a unit on; any other function counts as off.
    state.On = event.Function == FunctionOn || event.Function == FunctionDim ||
               event.Function == FunctionBright;
    // A level of -1 means not known, as in a report from the buttons, and then the level stored
    // before stays. ON and OFF instead reset it to -1 below.
    if ((event.Function == FunctionDim || event.Function == FunctionBright) && event.Level >= 0) {
      state.Level = event.Level;
    }
    if (event.Function == FunctionOn || event.Function == FunctionOff) state.Level = -1;
    state.Since = event.Time;
    state.Source = event.Source;
    changed.push_back(index);
  }
  recent_.push_back(EventLine(event, names_));
  while (recent_.size() > RecentEvents) recent_.pop_front();
  return changed;
}

bool House::LearnDimmable(const HouseEvent& event) {
  if (event.Function != FunctionDim && event.Function != FunctionBright) return false;
  bool learned = false;
  for (int unit = 1; unit <= 16; ++unit) {
    if (!(event.Units & UnitBit(unit))) continue;
    bool& dimmable = dimmable_[static_cast<std::size_t>((event.House & 15) * 16 + unit - 1)];
    // The old flag must be read before it is set, or a new unit would not count. With B2 known and
    // B3 new, one DIM for both returns true.
    learned = learned || !dimmable;
    dimmable = true;
  }
  return learned;
}

std::string House::StateText() const {
  std::string text = "# kestreld: the last known state of each unit\n";
  for (std::size_t i = 0; i < 256; ++i) {
    const UnitState& s = units_[i];
    if (!s.Known) continue;
    // A line reads like "C3 on 6 1797783724 timer Porch". LoadState splits at blanks, so an empty
    // source is written as "-" to keep the five words it needs; the name after them is not read
    // back.
    text += ModuleAddress(static_cast<int>(i)) + " " + (s.On ? "on" : "off") + " " +
            std::to_string(s.Level) + " " + std::to_string(s.Since) + " " +
            OneWord(s.Source.empty() ? "-" : s.Source) +
            (names_[i].empty() ? "" : " " + OneWord(names_[i])) + "\n";
  }
  // What the hub knows of the modules, so that the next start shows each as it is before
  // the CP290 has been asked (or when it is away).
  const std::array<bool, 256> dimmable = DimmableUnits();
  // The union is written, not dimmable_ alone, so a unit known just from an event counts as
  // learned once the file is loaded.
  for (std::size_t i = 0; i < 256; ++i) {
    if (dimmable[i]) text += "dimmable " + ModuleAddress(static_cast<int>(i)) + "\n";
  }
  return text;
}

Result<> House::Save(const std::string& path) const {
  return Attempt([&]() -> Result<> {
    platform::TextWriter file;
    int err = 0;
    if (!file.Create(path, &err)) return Error{Exit::WriteFailed, path + ": " + std::strerror(err)};
    file.Write(StateText());
    file.Close();
    return {};
  });
}

void House::LoadState(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string address, on, source;
    if (line.starts_with("dimmable ")) {
      words >> address >> address;
      const int unit = address.size() >= 2 ? std::atoi(address.c_str() + 1) : 0;
      if (unit >= 1 && unit <= 16 && address[0] >= 'A' && address[0] <= 'P') {
        dimmable_[static_cast<std::size_t>((address[0] - 'A') * 16 + unit - 1)] = true;
      }
      continue;
    }
    int level = -1;
    long long since = 0;
    // All five words must be there and both numbers must parse. The heading line drops out here,
    // because its third word, "the", is no level.
    if (!(words >> address >> on >> level >> since >> source)) continue;
    if (address.size() < 2 || address[0] < 'A' || address[0] > 'P') continue;
    const int unit = std::atoi(address.c_str() + 1);
    // Checked before the index is built: C17 would otherwise land on D1.
    if (unit < 1 || unit > 16 || level < -1 || level > 15) continue;
    UnitState& s = units_[static_cast<std::size_t>((address[0] - 'A') * 16 + unit - 1)];
    s.Known = true;
    s.On = on == "on";
    s.Level = level;
    s.Since = since;
    s.Source = source;
  }
}

Result<> House::Load(const std::string& path) {
  return Attempt([&]() -> Result<> {
    platform::TextReader file;
    int err = 0;
    if (!platform::FileExists(path)) return {};
    if (!file.Open(path, &err)) return Error{Exit::ReadFailed, path + ": " + std::strerror(err)};
    std::string text, line;
    while (file.ReadLine(line)) text += line + "\n";
    LoadState(text);
    return {};
  });
}

std::string House::StatusText() const {
  std::string text = "Module states (kestreld):\n";
  bool any = false;
  for (std::size_t i = 0; i < 256; ++i) {
    const UnitState& s = units_[i];
    if (!s.Known) continue;
    any = true;
    char line[160];
    // Off is tested first, so a level still stored for a unit that is off is not shown. A level of
    // -1 gives a plain "On".
    const std::string state = !s.On          ? "Off"
                              : s.Level >= 0 ? "On, " + FunctionText(FunctionDim, s.Level)
                                             : "On";
    std::snprintf(line, sizeof line, "  %-4s %-16s %-14s since %s  %s\n",
                  ModuleAddress(static_cast<int>(i)).c_str(), names_[i].substr(0, 16).c_str(),
                  state.c_str(), LogTime(s.Since).c_str(), s.Source.c_str());
    text += line;
  }
  if (!any) text += "  none known yet\n";
  text += "Last events:\n";
  if (recent_.empty()) text += "  none yet\n";
  for (const std::string& line : recent_) text += "  " + line + "\n";
  return text;
}

}  // namespace kestrel::hub
