// What the hub and a bridge to another system (MQTT) say to each other. The hub tells the
// bridge about the modules, their states and each event of the house; the bridge sends
// direct commands through the hub's queue. Every call in both directions happens on the
// hub's own thread: a bridge that has threads of its own hands their work over through
// the descriptor that Fd() returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cp290/tables.h"
#include "hubwire/event_log.h"
#include "hubwire/messages.h"

namespace kestrel::hub {

using hubwire::HouseEvent;

// The last known state of one unit (module index = house index x 16 + unit - 1).
struct UnitState {
  bool Known = false;
  bool On = false;
  int Level = -1;  // the dim level last set (0..15), -1 when none was
  std::int64_t Since = 0;
  std::string Source;
};

// A module as X10.DAT names it; a unit that the CP290's events address without a name
// is a module too, with an empty name.
struct ModuleInfo {
  int Index = 0;     // house index x 16 + unit - 1
  std::string Name;  // the part of the name before its ":" ("PORCH"), or empty
  std::string Description;
  bool Dimmable = false;  // the schedule (the CP290's events) dims or brightens it
};

struct CommandRequest {
  HouseIndex House = 0;
  std::uint16_t Units = 0;
  int Function = 0;
  int Level = 0;
  std::string Source;  // for the log
  bool Probe = false;  // the hub's own question whether the CP290 answers: its clock is
                       // asked, no command sent
};

// The CP290 as the hub last found it.
struct DeviceState {
  std::string Port;
  bool Open = false;       // the hub holds the port
  bool Answering = false;  // the CP290 answered its last exchange
  std::string Problem;     // why not, when it is not open or not answering
  bool EventsKnown = false;
  int EventsHeld = 0;
  // The CP290's clock as a run through the hub last read it ("MON 17:40, read at
  // 2027-01-04 17:41:03"); empty until one has.
  std::string Clock;
};

// How a queued command ended; the same values go to a client in its CommandDone message.
using CommandResult = hubwire::CommandOutcome;

// The hub, as a bridge sees it.
class HubControl {
 public:
  virtual ~HubControl() = default;
  // Queues a direct command behind the sessions that wait; `done` is called once it has
  // been acknowledged (and reported, where the device reports) or has failed.
  virtual void Enqueue(const CommandRequest& request, std::function<void(CommandResult)> done) = 0;
  virtual std::vector<ModuleInfo> Modules() const = 0;
  virtual UnitState State(int index) const = 0;
  virtual DeviceState Device() const { return {}; }
  // The CP290's events as the hub knows them (empty until they are read).
  virtual EventTable Events() const { return {}; }
  // The event log's file, and an event as the log's line says it.
  virtual std::string EventLogPath() const { return ""; }
  virtual std::string EventText(const HouseEvent&) const { return ""; }
  // Whether the CP290's port is open and the CP290 answers; a hub that cannot tell says so.
  virtual bool CP290Available() const { return true; }
};

// A bridge, as the hub sees it.
class Bridge {
 public:
  virtual ~Bridge() = default;
  virtual void ModulesChanged() = 0;         // X10.DAT read again, or the events reloaded
  virtual void StateChanged(int index) = 0;  // one unit's state changed
  virtual void EventLogged(const HouseEvent& event) = 0;
  virtual void DeviceChanged() {}  // the port opened or closed, or the CP290's answers changed
  // HubControl::CP290Available() changed.
  virtual void CP290Changed() {}
  // The hub's loop waits for this descriptor to be readable (-1: none) for at most
  // TimeoutMs() (-1: no limit) and then calls Service().
  virtual int Fd() const = 0;
  virtual int TimeoutMs() const = 0;
  virtual void Service() = 0;
  // A clean stop: the bridge says goodbye (MQTT: "offline") before the hub exits.
  virtual void Stop() = 0;
};

}  // namespace kestrel::hub
