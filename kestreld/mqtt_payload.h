// What the bridge reads from and writes to MQTT payloads: ON/OFF, brightness 0..255 and the
// CP290's dim levels, the Home Assistant discovery configs and the event log's JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestreld/bridge.h"
#include "kestreld/mqtt_topics.h"

namespace kestrel::hub {

// Brightness 0..255 and the CP290's dim level 0 (brightest) .. 15 (dimmest), one step of
// level being 17 of brightness: level 0 is 255, level 15 is 0, and a brightness between two
// steps goes to the nearer. LevelFromBrightness(BrightnessFromLevel(l)) == l for every level.
int LevelFromBrightness(int brightness);
int BrightnessFromLevel(int level);

// "ON" or "OFF" (any case, blanks around allowed); nothing for anything else.
std::optional<bool> ParseOnOff(std::string_view payload);
// A whole number 0..255 (blanks around allowed); nothing for anything else.
std::optional<int> ParseBrightness(std::string_view payload);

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
// module, a switch otherwise, both tied to one device, the CP290.
std::string DiscoveryConfig(const MqttTopics& topics, const MqttModule& module);

// Whether a config at `topic` was made by the hub of this base topic: its topic is
// prefix/light|switch/<base slug>_<address>/config and it names the same device.
bool OwnConfig(std::string_view prefix, std::string_view base, std::string_view topic,
               std::string_view payload);

// One event of the hub's log as JSON: its time (local, as the log writes it, and in seconds),
// the house and units with their modules' topic segments, the function, the dim level and
// brightness of a DIM or BRIGHT, and the source.
std::string EventJson(const HouseEvent& event, const std::vector<MqttModule>& modules);

}  // namespace kestrel::hub
