#include "kestreld/mqtt_payload.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "cp290/tables.h"
#include "hubwire/event_log.h"
#include "platform/version.h"

namespace kestrel::hub {

namespace {

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string FunctionName(int function) {
  switch (function) {
    case FunctionOn:
      return "ON";
    case FunctionOff:
      return "OFF";
    case FunctionFade:
      return "FADE";
    case FunctionDim:
      return "DIM";
    case FunctionBright:
      return "BRIGHT";
  }
  return std::to_string(function);
}

}  // namespace

int LevelFromBrightness(int brightness) {
  if (brightness < 0) brightness = 0;
  if (brightness > 255) brightness = 255;
  return (255 - brightness + 8) / 17;
}

int BrightnessFromLevel(int level) {
  if (level < 0) level = 0;
  if (level > 15) level = 15;
  return 255 - level * 17;
}

std::optional<bool> ParseOnOff(std::string_view payload) {
  const std::string word = [&] {
    std::string w(Trimmed(payload));
    for (char& c : w) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return w;
  }();
  if (word == "ON") return true;
  if (word == "OFF") return false;
  return std::nullopt;
}

std::optional<int> ParseBrightness(std::string_view payload) {
  const std::string_view text = Trimmed(payload);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  if (value < 0 || value > 255) return std::nullopt;
  return value;
}

std::optional<StatePayloads> StatePayloadsOf(const UnitState& state, bool dimmable) {
  if (!state.Known) return std::nullopt;
  StatePayloads payloads;
  payloads.State = state.On ? "ON" : "OFF";
  if (dimmable && state.On) {
    payloads.Brightness = std::to_string(state.Level >= 0 ? BrightnessFromLevel(state.Level) : 255);
  }
  return payloads;
}

std::string DiscoveryTopic(std::string_view prefix, std::string_view base,
                           const MqttModule& module) {
  return std::string(prefix) + (module.Dimmable ? "/light/" : "/switch/") +
         UniqueId(base, module.Index) + "/config";
}

std::string DiscoveryConfig(const MqttTopics& topics, const MqttModule& module) {
  nlohmann::json config = {
      {"name", module.Name},
      {"unique_id", UniqueId(topics.Base(), module.Index)},
      {"command_topic", topics.Set(module.Id)},
      {"state_topic", topics.State(module.Id)},
      {"payload_on", "ON"},
      {"payload_off", "OFF"},
      {"availability_topic", topics.Status()},
      {"payload_available", "online"},
      {"payload_not_available", "offline"},
      {"qos", 1},
      {"retain", false},
      {"optimistic", false},
      {"device",
       {{"identifiers", {Slug(topics.Base()) + "_cp290"}},
        {"name", "Kestrel CP290"},
        {"manufacturer", "X10"},
        {"model", "CP290"},
        {"sw_version", std::string(platform::KestrelVersion)}}},
  };
  if (module.Dimmable) {
    config["schema"] = "basic";
    config["brightness_command_topic"] = topics.BrightnessSet(module.Id);
    config["brightness_state_topic"] = topics.Brightness(module.Id);
    config["brightness_scale"] = 255;
    // One power-line command for each change: turning on or setting the brightness sends
    // the brightness alone (a DIM to its level), never an ON besides.
    config["on_command_type"] = "brightness";
  } else {
    config["state_on"] = "ON";
    config["state_off"] = "OFF";
  }
  return config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool OwnConfig(std::string_view prefix, std::string_view base, std::string_view topic,
               std::string_view payload) {
  const std::string own = Slug(base) + "_";
  for (std::string_view component : {"/light/", "/switch/"}) {
    const std::string head = std::string(prefix) + std::string(component) + own;
    if (!topic.starts_with(head) || !topic.ends_with("/config")) continue;
    const std::string_view address =
        topic.substr(head.size(), topic.size() - head.size() - std::string_view("/config").size());
    bool isAddress = false;
    for (int index = 0; index < 256 && !isAddress; ++index) {
      isAddress = address == Slug(ModuleAddress(index));
    }
    if (!isAddress) return false;
    const nlohmann::json config = nlohmann::json::parse(payload, nullptr, false);
    if (!config.is_object() || !config.contains("device") || !config["device"].is_object()) {
      return false;
    }
    const nlohmann::json& ids = config["device"].value("identifiers", nlohmann::json());
    return ids.is_array() && std::find(ids.begin(), ids.end(), own + "cp290") != ids.end();
  }
  return false;
}

std::string EventJson(const HouseEvent& event, const std::vector<MqttModule>& modules) {
  nlohmann::json units = nlohmann::json::array();
  nlohmann::json ids = nlohmann::json::array();
  for (int unit = 1; unit <= 16; ++unit) {
    if (!(event.Units & UnitBit(unit))) continue;
    units.push_back(unit);
    const int index = event.House * 16 + unit - 1;
    std::string id = Slug(ModuleAddress(index));
    for (const MqttModule& module : modules) {
      if (module.Index == index) id = module.Id;
    }
    ids.push_back(id);
  }
  nlohmann::json json = {
      {"time", hubwire::LogTime(event.Time)},
      {"timestamp", event.Time},
      {"house", std::string(1, static_cast<char>('A' + (event.House & 15)))},
      {"units", units},
      {"modules", ids},
      {"function", FunctionName(event.Function)},
      {"source", event.Source},
  };
  if (event.Function == FunctionDim || event.Function == FunctionBright) {
    json["level"] = event.Level;
    json["brightness"] = BrightnessFromLevel(event.Level);
  }
  // Bytes that are not UTF-8 (a name from an old module file) are replaced, not thrown on.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrel::hub
