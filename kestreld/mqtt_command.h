// What a message on one of the bridge's command topics asks for, decided before anything is
// sent or published: the bridge carries the decision out, and the fuzzer checks it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestreld/bridge.h"
#include "kestreld/mqtt_payload.h"
#include "kestreld/mqtt_topics.h"

namespace kestrel::hub {

// Not a command topic of this hub: nothing to do.
struct NotACommand {};
// Refused with its reason, answered on the result topic of `Id`.
struct RefusedCommand {
  std::string Id;
  std::string Reason;
};
// `…/get`: the module's state published again.
struct StateWanted {
  const MqttModule* Module = nullptr;
};
// A command for the line.
struct ModuleCommand {
  const MqttModule* Module = nullptr;
  std::string Id;  // the topic segment it came on, answered on its result topic
  Order What;
};
using CommandDecision = std::variant<NotACommand, RefusedCommand, StateWanted, ModuleCommand>;

// A payload or topic as a log line may show it: control characters as "?", cut short.
std::string Shown(std::string_view text);

// The module that a topic segment names: by its name's segment, or by its address ("a2"),
// which a rename never moves.
const MqttModule* FindModule(const std::vector<MqttModule>& modules, std::string_view id);

CommandDecision DecideCommand(const MqttTopics& topics, const std::vector<MqttModule>& modules,
                              std::string_view topic, std::string_view payload, bool retained,
                              const std::function<UnitState(int)>& stateOf);

}  // namespace kestrel::hub
