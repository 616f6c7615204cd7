// What the bridge reads from and writes to MQTT payloads: ON/OFF, brightness 0..255 and the
// CP290's dim levels, the Home Assistant discovery configs and the event log's JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestreld/bridge.h"
#include "kestreld/mqtt_topics.h"

namespace kestrel::hub {

// Brightness 0..255 and the CP290's dim level 0 (brightest) .. 15 (dimmest), one step of
// level being 17 of brightness: level 0 is 255, level 15 is 0, and a brightness between two
// steps goes to the nearer. LevelFromBrightness(BrightnessFromLevel(l)) == l for every level.
int LevelFromBrightness(int brightness);
int BrightnessFromLevel(int level);

// The dim level that a brightness of 1..255 asks for, never the dark level 15: a lamp told
// any brightness at all stays lit, at level 14 (brightness 17) at the least.
int LitLevelFromBrightness(int brightness);

// The largest command payload taken.
inline constexpr std::size_t MaxCommandPayload = 4096;

// What a command payload asks for, before the module's state is known.
struct CommandWish {
  enum class Switch { None, On, Off, Toggle };
  Switch State = Switch::None;
  std::optional<int> Brightness;  // 0..255
  std::optional<int> Step;        // -255..255, relative to the brightness the module is at
};

// The wish of a payload on a `set` topic, or on a `brightness/set` topic (`brightness`): the
// words ON, OFF and TOGGLE in any case, true and false, 1 and 0, a percentage ("50%"), a
// brightness 0..255 (on `brightness/set`), or a JSON object with "state" and/or "brightness"
// or "brightness_step". Anything else: the reason it is refused.
std::variant<CommandWish, std::string> ParseCommandPayload(std::string_view payload,
                                                           bool brightness);

// The function and level that carry out a wish on a module in `state`: a brightness of 0 is
// OFF, 1..255 a DIM to the level that lights; TOGGLE is OFF for a module known to be on, ON
// otherwise; a step moves from the brightness the module is at (0 when off), within 0..255.
struct Order {
  int Function = 0;
  int Level = 0;
};
Order OrderFor(const CommandWish& wish, const UnitState& state);

// The payloads of one unit's state topics: "ON"/"OFF", and for a dimmable module the
// brightness while it is on (empty when there is none to say).
struct StatePayloads {
  std::string State;
  std::string Brightness;
};
std::optional<StatePayloads> StatePayloadsOf(const UnitState& state, bool dimmable);

// The discovery topic of a module under `prefix` ("homeassistant/light/kestrel_c3/config").
std::string DiscoveryTopic(std::string_view prefix, std::string_view base,
                           const MqttModule& module);
// The retained config that makes Home Assistant show the module: a light for a dimmable
// module, a switch otherwise, both tied to one device, the CP290 (named `device`), available
// while both the hub and the CP290 say "online".
std::string DiscoveryConfig(const MqttTopics& topics, const MqttModule& module,
                            std::string_view device = "Kestrel CP290");

// Every retained discovery config of one module ({topic, payload}): its light or switch
// (DiscoveryConfig), its event entity (event types on, off, dim, bright) and its device
// triggers, turned_on, turned_off and dimmed, each with the subtype timer, buttons or other.
std::vector<std::pair<std::string, std::string>> ModuleConfigs(std::string_view prefix,
                                                               const MqttTopics& topics,
                                                               const MqttModule& module,
                                                               std::string_view device);

// What one event of the house says on each module it addresses: the payload of its action
// topic, which fires the device trigger of the same payload ("turned_on_timer"), and of its
// event topic ({"event_type":"dim","source":"timer","level":6,"brightness":153}). Nothing
// for a function that is none of ON, OFF, DIM and BRIGHT.
struct ModuleActivity {
  std::string Action;
  std::string Event;
};
std::optional<ModuleActivity> ActivityOf(const HouseEvent& event);

// A module's state as one retained JSON object: "state", "brightness" (dimmable modules that
// are on), "address", "source" and "changed" (ISO 8601, local time with its offset).
std::string StateJson(const MqttModule& module, const UnitState& state);
// Every module: name, address, topic segment, description, dimmable.
std::string DevicesJson(const std::vector<MqttModule>& modules);
// A command's answer: {"status":"ok"} or {"status":"error","reason":...}.
std::string ResultJson(const std::string& error);

// Whether a config at `topic` was made by the hub of this base topic: its topic is
// prefix/light|switch|event/<base slug>_<address>/config or
// prefix/device_automation/<base slug>_<address>/<trigger>/config and it names the same
// device.
bool OwnConfig(std::string_view prefix, std::string_view base, std::string_view topic,
               std::string_view payload);

// One event of the hub's log as JSON: its time (local, as the log writes it, and in seconds),
// the house and units with their modules' topic segments, the function, the dim level and
// brightness of a DIM or BRIGHT, and the source.
std::string EventJson(const HouseEvent& event, const std::vector<MqttModule>& modules);

}  // namespace kestrel::hub
