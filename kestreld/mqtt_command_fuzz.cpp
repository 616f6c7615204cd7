// Arbitrary MQTT messages on the bridge's topics, as any client of the broker may publish
// them, through the decision that the bridge carries out (a pure function of the message and
// the module's state, so that a refused message cannot change anything): a refusal says why
// in a reason that a log line and a JSON answer can carry; a command taken asks the line for
// a function and level the CP290 has, and a brightness never becomes a dark lamp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cp290/tables.h"
#include "kestreld/mqtt_command.h"
#include "kestreld/mqtt_payload.h"

namespace {

using namespace kestrel;
using namespace kestrel::hub;

void Check(bool condition) {
  if (!condition) std::abort();
}

ModuleInfo Info(int index, std::string name, bool dimmable) {
  ModuleInfo info;
  info.Index = index;
  info.Name = std::move(name);
  info.Dimmable = dimmable;
  return info;
}

// The house the messages speak to, made once: a lamp, an appliance, a module without a
// name, and two modules of one name.
const std::vector<MqttModule>& Modules() {
  static const std::vector<MqttModule> modules = MqttModules(
      {Info(2 * 16 + 2, "PORCH", true), Info(0, "KETTLE", false), Info(16 + 1, "", true),
       Info(5 * 16 + 3, "HALL", false), Info(5 * 16 + 4, "HALL", true)});
  return modules;
}

const char* const Tails[] = {"/set", "/brightness/set", "/get", ""};

bool HasControl(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const MqttTopics topics("kestrel");
  const std::vector<MqttModule>& modules = Modules();
  // The first byte: retained or not (bit 0), the module (bits 1-3; 7: a topic of the input's
  // own, up to a NUL), by its name or its address (bit 5), the topic's kind (bits 6-7). The
  // second: the module's state (known, on, its dim level).
  const std::uint8_t flags = data[0];
  UnitState state;
  state.Known = data[1] & 0x40;
  state.On = data[1] & 0x80;
  state.Level = (data[1] & 0x1F) % 17 - 1;
  const bool retained = flags & 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string topic;
  if ((flags >> 1 & 7) == 7) {
    const std::size_t cut = rest.find('\0');
    topic = std::string(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  } else {
    const MqttModule& module = modules[(flags >> 1 & 7) % modules.size()];
    topic = "kestrel/" + ((flags & 0x20) ? Slug(module.Address) : module.Id) + Tails[flags >> 6];
  }
  const std::string_view payload = rest;

  const CommandDecision decision =
      DecideCommand(topics, modules, topic, payload, retained, [&](int) { return state; });
  if (const auto* refused = std::get_if<RefusedCommand>(&decision)) {
    Check(!refused->Reason.empty());
    Check(!HasControl(refused->Reason));
    const nlohmann::json answer = nlohmann::json::parse(ResultJson(refused->Reason));
    Check(answer["status"] == "error");
  } else if (const auto* command = std::get_if<ModuleCommand>(&decision)) {
    Check(!retained);
    Check(payload.size() <= MaxCommandPayload);
    const int function = command->What.Function;
    const int level = command->What.Level;
    Check(function == FunctionOn || function == FunctionOff || function == FunctionDim);
    Check(level >= 0 && level <= 15);
    // A dim is to a level that lights.
    if (function == FunctionDim) Check(level <= 14);
    Check(!command->Id.empty());
  } else if (const auto* wanted = std::get_if<StateWanted>(&decision)) {
    Check(wanted->Module != nullptr && !retained);
  }
  return 0;
}
