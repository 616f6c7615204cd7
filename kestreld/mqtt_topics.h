// The MQTT names of the hub's modules: one topic segment (a slug of the module's name, or its
// address) and one unique id for each, and the topics under the bridge's base topic.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestreld/bridge.h"

namespace kestrel::hub {

// Lower-case letters and digits; every other run of characters becomes one "_", none at
// either end ("FRONT DOOR" -> "front_door", "Porch!" -> "porch"). Empty when nothing is left.
std::string Slug(std::string_view name);

struct MqttModule {
  int Index = 0;        // house index x 16 + unit - 1
  std::string Id;       // the topic segment: "porch", or "c3" for a module without a name
  std::string Name;     // what Home Assistant shows: the name, or the address "C3"
  std::string Address;  // "C3"
  std::string Description;
  bool Dimmable = false;
};

// The modules with their topic segments, in the order given. A name whose slug is empty
// takes the address; names whose slugs coincide (also with another module's address) each
// get their address appended ("porch_c3", "porch_c4"), so every segment names one module.
// A name that is one of the hub's own segments ("status", "events", "bridge", "cp290") takes
// its address too, so that a module's JSON state never lands on the hub's topics.
std::vector<MqttModule> MqttModules(const std::vector<ModuleInfo>& modules);

// The topics of one base topic ("kestrel").
class MqttTopics {
 public:
  explicit MqttTopics(std::string base) : base_(std::move(base)) {}
  const std::string& Base() const { return base_; }
  std::string Status() const { return base_ + "/status"; }
  std::string Events() const { return base_ + "/events"; }
  std::string State(std::string_view id) const { return Join(id, "/state"); }
  std::string Brightness(std::string_view id) const { return Join(id, "/brightness"); }
  std::string Set(std::string_view id) const { return Join(id, "/set"); }
  std::string BrightnessSet(std::string_view id) const { return Join(id, "/brightness/set"); }
  std::string Json(std::string_view id) const { return Join(id, ""); }
  std::string Result(std::string_view id) const { return Join(id, "/result"); }
  std::string Event(std::string_view id) const { return Join(id, "/event"); }
  std::string Action(std::string_view id) const { return Join(id, "/action"); }
  std::string CP290Availability() const { return base_ + "/cp290/availability"; }
  std::string Devices() const { return base_ + "/bridge/devices"; }
  // The subscriptions that carry commands.
  std::vector<std::string> CommandFilters() const {
    return {base_ + "/+/set", base_ + "/+/brightness/set", base_ + "/+/get"};
  }

  struct Command {
    enum Kind { Set, BrightnessSet, Get };
    std::string Id;
    Kind What = Set;
  };
  // The module segment and kind of a command topic; nothing for any other topic.
  std::optional<Command> ParseCommand(std::string_view topic) const;

 private:
  std::string Join(std::string_view id, std::string_view tail) const {
    return base_ + "/" + std::string(id) + std::string(tail);
  }
  std::string base_;
};

// The id Home Assistant keeps for a module: the base topic's slug and the address
// ("kestrel_c3"), so that two hubs on one broker never share one.
std::string UniqueId(std::string_view base, int index);

}  // namespace kestrel::hub
