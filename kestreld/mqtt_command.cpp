/*
 * Sorts one MQTT message by a chain of checks, on topic, retained flag, module and payload, where
 * the first to fail settles the result. Module pointers in a decision point into the caller's
 * vector and hold only while it stays unchanged.
 */
#include "kestreld/mqtt_command.h"

#include <optional>

#include "platform/text.h"

namespace kestrel::hub {

std::string Shown(std::string_view text) {
  constexpr std::size_t Limit = 60;
  // The limit counts bytes of the raw text: 60 pass whole, 61 lose the last and gain the dots.
  std::string shown = platform::Printable(text.substr(0, Limit));
  if (text.size() > Limit) shown += "...";
  return "\"" + shown + "\"";
}

const MqttModule* FindModule(const std::vector<MqttModule>& modules, std::string_view id) {
  for (const MqttModule& module : modules) {
    if (module.Id == id) return &module;
  }
  // A second pass, so that an Id match anywhere in the list wins over an earlier module's address.
  for (const MqttModule& module : modules) {
    if (Slug(module.Address) == id) return &module;
  }
  return nullptr;
}

CommandDecision DecideCommand(const MqttTopics& topics, const std::vector<MqttModule>& modules,
                              std::string_view topic, std::string_view payload, bool retained,
                              const std::function<UnitState(int)>& stateOf) {
  const std::optional<MqttTopics::Command> parsed = topics.ParseCommand(topic);
  if (!parsed) return NotACommand{};
  // A command kept by the broker would run again at every connection: only live ones count.
  if (retained) {
    return RefusedCommand{parsed->Id,
                          "a retained command is not taken: commands count only as they are sent"};
  }
  const MqttModule* module = FindModule(modules, parsed->Id);
  if (!module) return RefusedCommand{parsed->Id, "no module is called " + Shown(parsed->Id)};
  // Comes before the payload is parsed, so a get is accepted whatever its payload holds.
  if (parsed->What == MqttTopics::Command::Get) return StateWanted{module};
  const std::variant<CommandWish, std::string> wish =
      ParseCommandPayload(payload, parsed->What == MqttTopics::Command::BrightnessSet);
  if (const std::string* reason = std::get_if<std::string>(&wish)) {
    return RefusedCommand{parsed->Id, *reason};
  }
  // The state is read only for an accepted payload; a toggle or brightness step depends on it.
  return ModuleCommand{module, parsed->Id,
                       OrderFor(std::get<CommandWish>(wish), stateOf(module->Index))};
}

}  // namespace kestrel::hub
